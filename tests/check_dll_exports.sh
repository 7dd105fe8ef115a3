#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_exports.sh for a Windows build: OrvaneCameraDll.dll's export table holds the controller's and the
# camera interface's names, the C interface's (orvane_*) and what the core lends its camera-type modules (all
# in namespace OrvaneCore), nothing else, and each module's holds its entry alone. A DLL has no version nodes:
# the sets are told apart by their names.
# Usage: check_dll_exports.sh <objdump of the toolchain> <library> [<module>...]
set -euo pipefail
objdump=$1
library=$2
shift 2
exports() {
    "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NR > 1 && NF { print $NF }'
}
symbols=$(exports "$library" | c++filt)
[ -n "$symbols" ] || { echo "no exported symbols in $library"; exit 1; }
public_names='^(CtrlFrameGrabber::|CameraAdapter::|(typeinfo|typeinfo name|vtable) for CameraAdapter$|orvane_[a-z_]+$)'
lent_names='^(OrvaneCore::|(typeinfo|typeinfo name|vtable) for OrvaneCore::)'
public=$(printf '%s\n' "$symbols" | grep -E "$public_names" || true)
lent=$(printf '%s\n' "$symbols" | grep -E "$lent_names" || true)
unexpected=$(printf '%s\n' "$symbols" | grep -v -E "$public_names" | grep -v -E "$lent_names" || true)
if [ -n "$unexpected" ]; then
    echo "unexpected exports from $library:"
    printf '%s\n' "$unexpected"
    exit 1
fi
for wanted in 'orvane_open' 'CtrlFrameGrabber::getInstance()' 'CtrlFrameGrabber::connectCam(int, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&, int)' 'CameraAdapter::CameraAdapter()' 'CtrlFrameGrabber::setFrameDelivery(int, unsigned int)' 'CtrlFrameGrabber::getFrameDelivery(int, unsigned int&)'; do
    printf '%s\n' "$public" | grep -q -F -x "$wanted" || { echo "missing export: $wanted"; exit 1; }
done
modules=0
for module in "$@"; do
    [ -n "$module" ] || continue  # a type this build lacks
    exported=$(exports "$module")
    [ "$exported" = OrvaneCameraModuleRow ] || { echo "${module##*/} exports: $exported"; exit 1; }
    modules=$((modules + 1))
done
echo "exports ok: $(printf '%s\n' "$public" | wc -l) for hosts, $(printf '%s\n' "$lent" | wc -l) for modules," \
     "$modules modules with their entry alone"
