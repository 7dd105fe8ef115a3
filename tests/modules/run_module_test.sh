#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix, builds the host of host/ against it, and runs it on the whole
# installation, then with the MVS SDK's library taken away, then with the Galaxy module taken away too.
# Usage: run_module_test.sh <build dir> <work dir> <host source dir> <libdir> <type numbers> <module names>
# (the numbers of the types the build makes and their modules' name parts, from the types' rows)
set -euo pipefail
build=$1 work=$2 host=$3 libdir=$4 numbers=$5 module_names=$6
fail() { echo "$*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install failed"; }
lib=$prefix/$libdir
core=$lib/libOrvaneCameraDll.so.1
modules=$lib/orvane-camera/1

# The core alone: neither what it links nor what those link is an SDK, Aravis or GLib.
vendor='lib(MVCameraControl|GxIAPICPPEx|aravis|glib|gobject|gio|gmodule|usb)'
needed=$(ldd "$core") || fail "ldd $core failed"
! grep -E "$vendor" <<<"$needed" || fail "the core loads an SDK, Aravis or GLib library"
for module in $module_names; do
    [ -f "$modules/libOrvaneCamera$module.so" ] || fail "no module $modules/libOrvaneCamera$module.so"
done
# The types the host lists: every one the build makes, but for those named.
types_but() {
    local number listed=""
    for number in $numbers; do
        [[ " $* " == *" $number "* ]] || listed+=" $number"
    done
    echo "types$listed"
}
echo "core: loads no SDK, Aravis or GLib library; the modules are in ${modules#"$prefix"/}"

cmake -S "$host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/host.log" 2>&1 \
    && cmake --build "$work/host" >>"$work/host.log" 2>&1 || { cat "$work/host.log" >&2; fail "host build failed"; }

# run <name> <types...>: the host's output, line numbers of the library's lines left out.
run() {
    local name=$1
    shift
    "$work/host/module_host" "$@" | sed -E 's/\[([A-Za-z0-9_.]+):[0-9]+\]/[\1:N]/g' >"$work/$name.out" \
        || fail "$name: the host failed"
}
expect() {   # <name> <line>: the output holds the line
    grep -qxF -- "$2" "$work/$1.out" || { cat "$work/$1.out" >&2; fail "$1: no line '$2'"; }
}

run all 0 1 3
expect all "$(types_but)"
expect all "type 0 frame 0 0 2448x2048"
expect all "type 1 frame 0 0 2448x2048"
expect all "type 3 connect 0"
! grep -q ERROR "$work/all.out" || fail "all: $(cat "$work/all.out")"
echo "installed: every type is listed and its cameras deliver"

# A core found through a relative library path, in a host that changes its working folder before its first
# call: the modules still come from beside the core, and a library planted at the same relative place in the
# new working folder never runs.
plant=$work/plant
mkdir -p "$plant/orvane-camera/1"
printf '%s\n' '#include <stdio.h>' \
    '__attribute__((constructor)) static void Planted(void) { printf("planted module ran\n"); }' >"$work/planted.c"
cc -shared -fPIC -o "$plant/orvane-camera/1/libOrvaneCameraMvs.so" "$work/planted.c"
(cd "$prefix" && LD_LIBRARY_PATH=$libdir "$work/host/module_host" --chdir "$plant" 0 1 3) \
    | sed -E 's/\[([A-Za-z0-9_.]+):[0-9]+\]/[\1:N]/g' >"$work/relative.out" || fail "relative: the host failed"
expect relative "$(types_but)"
expect relative "type 0 frame 0 0 2448x2048"
! grep -q -e planted -e ERROR "$work/relative.out" || fail "relative: $(cat "$work/relative.out")"
# A core reached through a symlink in another folder finds its modules beside the file the link names.
links=$work/links
mkdir -p "$links"
ln -s "$core" "$links/libOrvaneCameraDll.so.1"
LD_LIBRARY_PATH="$links:$lib/orvane-camera/standins" "$work/host/module_host" 0 1 3 \
    | sed -E 's/\[([A-Za-z0-9_.]+):[0-9]+\]/[\1:N]/g' >"$work/symlink.out" || fail "symlink: the host failed"
expect symlink "$(types_but)"
expect symlink "type 1 frame 0 0 2448x2048"
echo "relative library path and symlinked core: the modules beside the core, nothing from the working folder"

# A module without its entry: the ERROR line names the file once.
cp "$modules/libOrvaneCameraGalaxy.so" "$work/galaxy-module.so"
cp "$plant/orvane-camera/1/libOrvaneCameraMvs.so" "$modules/libOrvaneCameraGalaxy.so"
run no-entry 1
grep -q -F "planted module ran" "$work/no-entry.out" || fail "no-entry: the module was not loaded"
entryless=$(grep ERROR "$work/no-entry.out" | head -n 1)
[ "$(grep -o -F "libOrvaneCameraGalaxy.so" <<<"$entryless" | wc -l)" = 1 ] || fail "no-entry: $entryless"
grep -q -F "OrvaneCameraModuleRow" <<<"$entryless" || fail "no-entry: $entryless"
# A module whose entry is there but which needs a function nothing provides is refused when it loads, not
# when the missing function is first called.
printf '%s\n' 'void OrvaneMissingFunction(void);' 'void Later(void) { OrvaneMissingFunction(); }' \
    'const void* OrvaneCameraModuleRow(int coreInterface) { (void)coreInterface; return 0; }' >"$work/unresolved.c"
cc -shared -fPIC -Wl,-z,lazy -o "$modules/libOrvaneCameraGalaxy.so" "$work/unresolved.c"
run unresolved 1
expect unresolved "type 1 connect -97957"
grep -q -F "libOrvaneCameraGalaxy.so: undefined symbol: OrvaneMissingFunction" "$work/unresolved.out" \
    || fail "unresolved: $(cat "$work/unresolved.out")"
# A module that answers the row of another type: the MVS module in the Galaxy module's place.
cp "$modules/libOrvaneCameraMvs.so" "$modules/libOrvaneCameraGalaxy.so"
run other-type 1
expect other-type "type 1 connect -97957"
grep -q -F "libOrvaneCameraGalaxy.so: built for another version of the library" "$work/other-type.out" \
    || fail "other-type: $(cat "$work/other-type.out")"
cp "$work/galaxy-module.so" "$modules/libOrvaneCameraGalaxy.so"
echo "a module without its entry, with an unresolved symbol, or answering another type's row:" \
     "TYPE_NOT_INSTALLED naming the file once"

# The MVS stand-in gone: the module cannot be loaded, and says why, on each call.
rm "$lib"/orvane-camera/standins/libMVCameraControl.so.1*
run no-mvs-sdk 0 1 3
reason="$modules/libOrvaneCameraMvs.so: libMVCameraControl.so.1: cannot open shared object file: No such file or directory"
expect no-mvs-sdk "$(types_but 0)"
expect no-mvs-sdk "[ERROR] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::enumDevicesSN:   camera type 0 (mvs) is not installed: $reason"
expect no-mvs-sdk "type 0 enum -97957 serials 0"
expect no-mvs-sdk "[ERROR] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   camera type 0 (mvs) is not installed: $reason"
expect no-mvs-sdk "type 0 connect -97957"
expect no-mvs-sdk "type 1 frame 0 0 2448x2048"
expect no-mvs-sdk "type 3 connect 0"
[ "$(grep -c ERROR "$work/no-mvs-sdk.out")" = 2 ] || fail "no-mvs-sdk: $(cat "$work/no-mvs-sdk.out")"
echo "MVS SDK missing: TYPE_NOT_INSTALLED with the loader's reason; Galaxy and simulated cameras work"

# The Galaxy module gone as well.
rm "$modules/libOrvaneCameraGalaxy.so"
run no-galaxy-module 1 3
expect no-galaxy-module "$(types_but 0 1)"
expect no-galaxy-module "[ERROR] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   camera type 1 (galaxy) is not installed: $modules/libOrvaneCameraGalaxy.so: cannot open shared object file: No such file or directory"
expect no-galaxy-module "type 1 connect -97957"
expect no-galaxy-module "type 3 connect 0"
echo "Galaxy module missing: TYPE_NOT_INSTALLED naming the file; the simulated camera works"
