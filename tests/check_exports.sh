#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when the library exports any symbol besides the controller's and the camera interface's (version node
# ORVANE_CAMERA_1), the C interface's (node ORVANE_CAMERA_C_1, all named orvane_*) and what it lends its
# camera-type modules (node ORVANE_CAMERA_MODULE_2, all in namespace OrvaneCore), or when a module exports
# anything but its entry.
# Usage: check_exports.sh <library> [<module>...]
set -euo pipefail
library=$1
shift
symbols=$(nm -D --defined-only -C "$library" | awk '$2 != "A" { $1=""; $2=""; sub(/^  /, ""); print }')
[ -n "$symbols" ] || { echo "no exported symbols in $library"; exit 1; }
public=$(printf '%s\n' "$symbols" | sed -n 's/@@ORVANE_CAMERA_1$//p')
lent=$(printf '%s\n' "$symbols" | sed -n 's/@@ORVANE_CAMERA_MODULE_2$//p')
c_interface=$(printf '%s\n' "$symbols" | sed -n 's/@@ORVANE_CAMERA_C_1$//p')
unversioned=$(printf '%s\n' "$symbols" | grep -v -E '@@ORVANE_CAMERA_(1|C_1|MODULE_2)$' || true)
[ -z "$unversioned" ] || { echo "exports outside the library's version nodes:"; printf '%s\n' "$unversioned"; exit 1; }
unexpected=$(printf '%s\n' "$public" | grep -v -E '^(CtrlFrameGrabber::|CameraAdapter::|(typeinfo|typeinfo name|vtable) for CameraAdapter$)' || true)
unexpected+=$(printf '%s\n' "$lent" | grep -v -E '^(OrvaneCore::|(typeinfo|typeinfo name|vtable) for OrvaneCore::)' || true)
unexpected+=$(printf '%s\n' "$c_interface" | grep -v -E '^orvane_[a-z_]+$' || true)
if [ -n "$unexpected" ]; then
    echo "unexpected exports from $library:"
    printf '%s\n' "$unexpected"
    exit 1
fi
for wanted in 'CtrlFrameGrabber::getInstance()' 'CtrlFrameGrabber::connectCam(int, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&, int)' 'CameraAdapter::CameraAdapter()' 'CtrlFrameGrabber::setFrameDelivery(int, unsigned int)' 'CtrlFrameGrabber::getFrameDelivery(int, unsigned int&)'; do
    printf '%s\n' "$public" | grep -q -F -x "$wanted" || { echo "missing export: $wanted"; exit 1; }
done
printf '%s\n' "$c_interface" | grep -q -F -x 'orvane_open' || { echo "missing export: orvane_open"; exit 1; }
printf '%s\n' "$lent" | grep -q -F -x 'OrvaneCore::FramePool::instance()' ||
    { echo "missing export for the modules: OrvaneCore::FramePool::instance()"; exit 1; }
for module in "$@"; do
    exported=$(nm -D --defined-only "$module" | awk '{ print $3 }')
    [ "$exported" = OrvaneCameraModuleRow ] || { echo "${module##*/} exports: $exported"; exit 1; }
done
echo "exports ok: $(printf '%s\n' "$public" | wc -l) for hosts, $(printf '%s\n' "$c_interface" | wc -l) in C," \
     "$(printf '%s\n' "$lent" | wc -l) for modules," \
     "$# modules with their entry alone"
