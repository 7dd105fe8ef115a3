#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the Debian symbols file's word-size variants disagree: every symbol listed for 64-bit
architectures only (an int64_t parameter is "long" there) must have its 32-bit twin, the same signature with
each int64_t as "long long", and no other 32-bit line may stand alone. dpkg-gensymbols checks only the
lines of the architecture it builds on, so a malformed 32-bit line would fail first on a 32-bit build."""
import re
import sys

pattern = re.compile(r'^ \(c\+\+\|arch-bits=(32|64)\)"(.*)" (\S+)$')
lines = {"32": {}, "64": {}}
with open(sys.argv[1], encoding="utf-8") as symbols:
    for number, line in enumerate(symbols, 1):
        match = pattern.match(line.rstrip("\n"))
        if match:
            lines[match.group(1)][match.group(2)] = number

failures = []
expected32 = {}
for signature, number in lines["64"].items():
    # Only whole "long" parameter types, as int64_t and int64_t& spell on LP64.
    twin = re.sub(r"(?<=[(,] )long(?=[&,)])|(?<=\()long(?=[&,)])", "long long", signature)
    if twin == signature:
        failures.append(f"line {number}: a 64-bit-only symbol without a 64-bit integer: {signature}")
    expected32[twin] = number
for twin, number in expected32.items():
    if twin not in lines["32"]:
        failures.append(f"line {number}: no 32-bit twin {twin}")
for signature, number in lines["32"].items():
    if signature not in expected32:
        failures.append(f"line {number}: a 32-bit symbol without its 64-bit twin: {signature}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"symbols file: {len(expected32)} word-size pairs agree")
