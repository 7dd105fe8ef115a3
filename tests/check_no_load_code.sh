#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when a library runs code of its own at load: a static initialiser (the compiler's _GLOBAL__sub_I_
# functions, which build static objects and register their destructors with __cxa_atexit).
# Usage: check_no_load_code.sh <library>...
set -euo pipefail
status=0
for library in "$@"; do
    initialisers=$(nm -C "$library" | awk '$3 ~ /^_GLOBAL__sub_I_/ { print $3 }')
    if [ -n "$initialisers" ]; then
        echo "${library##*/} runs code at load: $initialisers"
        status=1
    fi
done
[ "$status" -ne 0 ] || echo "no load-time code in $# libraries"
exit "$status"
