#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the C interface's header, the library's exports and the Debian symbols file disagree: every
function the header declares is exported (under version node ORVANE_CAMERA_C_1 on ELF, by its plain name
from a DLL) and listed in the symbols file under that node, and nothing else of the interface is.
Usage: check_c_interface.py <orvane_camera.h> <symbols file> (--elf <nm> | --dll <objdump>) <library>"""
import re
import subprocess
import sys

NODE = "ORVANE_CAMERA_C_1"

header_path, symbols_path, kind, tool, library = sys.argv[1:6]
with open(header_path, encoding="utf-8") as header:
    declared = set(re.findall(r"^ORVANE_C_API\b[^(;]*?\b(orvane_[a-z_]+)\(", header.read(), re.M))

with open(symbols_path, encoding="utf-8") as symbols:
    listed = set(re.findall(rf"^ (orvane_[a-z_]+)@{NODE} ", symbols.read(), re.M))

if kind == "--elf":
    table = subprocess.run([tool, "-D", "--defined-only", library], check=True, capture_output=True, text=True)
    names = [line.split()[-1] for line in table.stdout.splitlines() if line.strip()]
    exported = {name.split("@")[0] for name in names if name.endswith("@@" + NODE)}
    elsewhere = {name for name in names if name.startswith("orvane_") and not name.endswith("@@" + NODE)}
else:
    table = subprocess.run([tool, "-p", library], check=True, capture_output=True, text=True).stdout
    section = table.split("[Ordinal/Name Pointer] Table", 1)[-1].split("\n\n", 1)[0]
    exported = {line.split()[-1] for line in section.splitlines()[1:] if line.split()}
    exported = {name for name in exported if name.startswith("orvane_")}
    elsewhere = set()

failures = []
if not declared:
    failures.append(f"no function declared in {header_path}")
for name in sorted(declared - exported):
    failures.append(f"declared, not exported: {name}")
for name in sorted(exported - declared):
    failures.append(f"exported, not declared: {name}")
for name in sorted(declared - listed):
    failures.append(f"declared, not in the symbols file: {name}")
for name in sorted(listed - declared):
    failures.append(f"in the symbols file, not declared: {name}")
for name in sorted(elsewhere):
    failures.append(f"exported outside {NODE}: {name}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"C interface: {len(declared)} functions declared, exported and listed")
