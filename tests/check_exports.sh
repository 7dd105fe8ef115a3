#!/usr/bin/env bash
# Fails when the library exports any symbol besides the controller's and the camera interface's. A Windows
# DLL's export table is read with the objdump of its toolchain, given second.
set -euo pipefail
library=$1
case "$library" in
    *.dll)
        symbols=$("${2:-objdump}" -p "$library" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                  awk 'NR > 1 && NF { print $NF }' | c++filt)
        ;;
    *)
        symbols=$(nm -D --defined-only -C "$library" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }')
        ;;
esac
[ -n "$symbols" ] || { echo "no exported symbols in $library"; exit 1; }
unexpected=$(printf '%s\n' "$symbols" | grep -v -E '^(CtrlFrameGrabber::|CameraAdapter::|(typeinfo|typeinfo name|vtable) for CameraAdapter$)' || true)
if [ -n "$unexpected" ]; then
    echo "unexpected exports from $library:"
    printf '%s\n' "$unexpected"
    exit 1
fi
for wanted in 'CtrlFrameGrabber::getInstance()' 'CtrlFrameGrabber::connectCam(int, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&, int)' 'CameraAdapter::CameraAdapter()'; do
    printf '%s\n' "$symbols" | grep -q -F -x "$wanted" || { echo "missing export: $wanted"; exit 1; }
done
echo "exports ok: $(printf '%s\n' "$symbols" | wc -l) symbols"
