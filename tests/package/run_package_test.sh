#!/usr/bin/env bash
# Builds the Debian packages with ./scripts/package, checks what each holds and depends on, installs them
# with dpkg into an empty root (its own package database, which knows only the system packages ours depend
# on, copied from this machine's), then builds the host of tests/host against them twice, through the CMake
# package and through pkg-config, runs it and compares its output with tests/host/expected_output.txt.
# The host builds see the root's /usr over the machine's through a read-only overlay in a mount namespace
# of their own; nothing is installed into the machine's /usr. Needs root and mount namespaces; exits 77
# (skipped) without.
# Usage: run_package_test.sh <source dir> <work dir> <build jobs>
set -euo pipefail
# Built as a distribution builds them: flags that a sanitizer stage exports for its own builds are not theirs.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

if [ "${1:-}" = --hosts ]; then
    # Inside the mount namespace: the root's files appear in /usr, and /usr/local (where an earlier
    # `cmake --install` may have put the library) is hidden.
    shift
    source=$1 work=$2 multiarch=$3
    mount -t overlay orvane-packages -o "lowerdir=$work/root/usr:/usr" /usr
    mount -t tmpfs orvane-no-local /usr/local
    expected=$source/tests/host/expected_output.txt
    check_output() {   # <name> <host program>
        "$2" | sed -E 's/\[([A-Za-z0-9_.]+):[0-9]+\]/[\1:N]/g' >"$work/$1.out"
        diff -u "$expected" "$work/$1.out" || { echo "$1: host output differs from $expected" >&2; exit 1; }
        echo "$1: host output as expected"
    }

    cmake -S "$source/tests/host" -B "$work/host-cmake" -G Ninja >"$work/host-cmake.log" 2>&1 \
        || { cat "$work/host-cmake.log" >&2; exit 1; }
    found=$(sed -n 's/^OrvaneCameraDll_DIR:PATH=//p' "$work/host-cmake/CMakeCache.txt")
    if [ "$found" != "/usr/lib/$multiarch/cmake/OrvaneCameraDll" ]; then
        echo "cmake host: found the CMake package in $found, not in the installed package" >&2
        exit 1
    fi
    cmake --build "$work/host-cmake" >>"$work/host-cmake.log" 2>&1 \
        || { cat "$work/host-cmake.log" >&2; exit 1; }
    check_output cmake "$work/host-cmake/orvane_host"

    mkdir -p "$work/host-pkgconfig"
    flags=$(pkg-config --cflags --libs orvane-camera)
    read -ra flags <<<"$flags"
    c++ -std=c++17 -o "$work/host-pkgconfig/orvane_host" "$source/tests/host/main.cpp" "${flags[@]}"
    check_output pkg-config "$work/host-pkgconfig/orvane_host"

    listed=$(orvane-grab list --type mvs 2>"$work/grab.err") || { cat "$work/grab.err" >&2; exit 1; }
    grep -qx 'mvs:MVS-EMU-GIGE-001' <<<"$listed" \
        || { echo "orvane-grab list: unexpected '$listed'" >&2; exit 1; }
    echo "orvane-grab: lists the emulated cameras"
    exit 0
fi

source=$1 work=$2 jobs=$3
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root, to install the packages into a scratch root with dpkg and to give the host" \
         "builds a mount namespace"
    exit 77
fi
if ! unshare --mount true 2>/dev/null; then
    echo "skipped: the host builds need a mount namespace of their own, which this machine refuses"
    exit 77
fi
fail() { echo "$*" >&2; exit 1; }

# The packaging build stays between runs, so a second run builds only what changed.
mkdir -p "$work"
rm -rf "$work/root" "$work/extract" "$work/host-cmake" "$work/host-pkgconfig"
ORVANE_BUILD_DIR=$work/build ORVANE_JOBS=$jobs "$source/scripts/package" >"$work/package.log" 2>&1 \
    || { cat "$work/package.log" >&2; fail "scripts/package failed"; }
debs=("$work"/build/packages/*.deb)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A deb_of
for deb in "${debs[@]}"; do
    deb_of[$(dpkg-deb -f "$deb" Package)]=$deb
done
ours=" ${!deb_of[*]} "

# What each package must hold. No package puts a library under a vendor's name in the system's library path.
lib=./usr/lib/$multiarch
private=$lib/orvane-camera/standins
declare -A holds=(
    [liborvanecameradll1]="$lib/libOrvaneCameraDll.so.1 $private/libhalconcpp.so.1"
    [orvane-camera-mvs]="$lib/orvane-camera/1/libOrvaneCameraMvs.so"
    [orvane-camera-galaxy]="$lib/orvane-camera/1/libOrvaneCameraGalaxy.so"
    [liborvanecameradll-dev]="./usr/include/orvane/orvane_ctrl_frame_grabber.h
        ./usr/include/orvane/camera_adapter.h ./usr/include/orvane/halcon/HalconCpp.h $lib/libOrvaneCameraDll.so
        $lib/pkgconfig/orvane-camera.pc
        $lib/cmake/OrvaneCameraDll/OrvaneCameraDllConfig.cmake"
    [orvane-camera-standins]="$private/libMVCameraControl.so.1 $private/libGxIAPICPPEx.so.1
        $private/libOrvaneCameraEmu.so.1 $private/libOrvaneCameraEmuJournal.so.1
        ./usr/include/orvane/emulation/emu_bench.h
        $lib/cmake/OrvaneCameraDll/OrvaneCameraStandInsTargets.cmake"
    [orvane-grab]="./usr/bin/orvane-grab"
)
for package in "${!holds[@]}"; do
    [ -n "${deb_of[$package]:-}" ] || fail "no package $package among: $ours"
    contents=$(dpkg-deb -c "${deb_of[$package]}" | awk '{print $6}')
    for path in ${holds[$package]}; do
        grep -qx -- "$path" <<<"$contents" || fail "$package lacks $path"
    done
    outside=$(grep -v '^\./usr/' <<<"$contents" | grep -vx './' || true)
    [ -z "$outside" ] && grep -q '^\./usr/' <<<"$contents" || fail "$package installs outside /usr: $outside"
    if grep -vE '/orvane-camera/standins/' <<<"$contents" | grep -E '/lib(halconcpp|MVCameraControl|GxIAPICPPEx)\.so'; then
        fail "$package ships a library under a vendor's name outside the stand-ins' folder"
    fi
done

# Each package's Depends, as package names; then every library its programs and libraries need must come
# from itself or from a package it depends on.
depends_of() {
    dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed -E 's/^ *//; s/[ (].*//' | grep -v '^$' || true
}
for package in "${!deb_of[@]}"; do
    mkdir -p "$work/extract/$package"
    dpkg-deb -x "${deb_of[$package]}" "$work/extract/$package"
done
for package in "${!deb_of[@]}"; do
    depends=" $(depends_of "${deb_of[$package]}" | tr '\n' ' ') $package "
    while IFS= read -r file; do
        for needed in $(objdump -p "$file" | awk '$1 == "NEEDED" {print $2}'); do
            owners=""
            for other in "${!deb_of[@]}"; do
                [ -z "$(find "$work/extract/$other" -name "$needed")" ] || owners+=" $other"
            done
            if [ -z "$owners" ]; then
                owners=$( (dpkg-query -S "*/$needed" 2>/dev/null || true) | sed -E 's/[:,].*//' | sort -u)
            fi
            [ -n "$owners" ] || fail "$package: ${file##*/} needs $needed, which no package provides"
            satisfied=""
            for owner in $owners; do
                [[ $depends == *" $owner "* ]] && satisfied=1
            done
            [ -n "$satisfied" ] \
                || fail "$package: ${file##*/} needs $needed from $owners, not in Depends:$depends"
        done
    done < <(find "$work/extract/$package" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
done
echo "packages: contents and Depends as expected (${!deb_of[*]})"

# An empty root whose database knows, besides our packages, only the system packages they depend on, as
# this machine has them: dpkg checks every dependency and version, and nothing is forced.
admin=$work/root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
for name in $(for deb in "${debs[@]}"; do depends_of "$deb"; done | sort -u); do
    [[ $ours == *" $name "* ]] && continue
    dpkg-query -s "$name" >>"$admin/status" 2>/dev/null || continue   # an alternative this machine lacks
    echo >>"$admin/status"
    for instance in $(dpkg-query -W -f='${binary:Package}\n' "$name"); do
        touch "$admin/info/$instance.list"   # the files it has on this machine are none of the root's
    done
done
dpkg --root="$work/root" --log=/dev/null -i "${debs[@]}" >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log" >&2; fail "dpkg -i into the scratch root failed"; }
unpacked=$(find "$work/root" -mindepth 1 -maxdepth 1 -printf '%f ')
[ "$unpacked" = "usr var " ] || [ "$unpacked" = "var usr " ] \
    || fail "the root holds more than usr and var: $unpacked"
echo "dpkg: installed ${!deb_of[*]} into the scratch root"

unshare --mount --propagation private "$0" --hosts "$source" "$work" "$multiarch"
