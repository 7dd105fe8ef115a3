#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages with ./scripts/package, checks what each holds and depends on and runs lintian
# on them (no error or warning that is not overridden with its reason), unpacks the source package, builds
# them a second time in another folder and compares the two byte for byte, then installs them with dpkg into
# an empty root (its own package database, which knows only the system packages ours depend on, copied from
# this machine's) in stages: the library and the MVS camera type alone, driven by orvane-grab; then the
# Galaxy type beside it; then everything, with the source package's autopkgtest (debian/tests) run against
# them: the host of tests/host built through the CMake package and through pkg-config, run, and its output
# compared with tests/host/expected_output.txt, and no flag of the stand-ins for a host that asks for the
# library alone; pip show sees the Python package. The programs see the root's /usr over the machine's
# through a read-only overlay in a mount namespace of their own; nothing is installed into the machine's
# /usr. Needs root and mount namespaces; exits 77 (skipped) without.
# Usage: run_package_test.sh <source dir> <work dir> <build jobs>
set -euo pipefail
# Built as a distribution builds them: flags that a sanitizer stage exports for its own builds are not theirs.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS ASAN_OPTIONS UBSAN_OPTIONS
fail() { echo "$*" >&2; exit 1; }

if [ "${1:-}" = --in-root ]; then
    # Inside the mount namespace: the root's files appear in /usr, and /usr/local (where an earlier
    # `cmake --install` may have put the library) is hidden.
    shift
    stage=$1 source=$2 work=$3 multiarch=$4 expected=$5
    mount -t overlay orvane-packages -o "lowerdir=$work/root/usr:/usr" /usr
    mount -t tmpfs orvane-no-local /usr/local
    types() {   # the camera types the library loads, as orvane-grab --version names them
        orvane-grab --version | sed -n 's/.*(camera types: \(.*\))$/\1/p'
    }
    grab() {   # <TYPE:SN>: one frame on the software trigger
        orvane-grab grab --sn "$1" >"$work/grab.out" 2>&1 || { cat "$work/grab.out" >&2; fail "grab $1 failed"; }
        grep -q '^frame 0: 2448x2048' "$work/grab.out" || { cat "$work/grab.out" >&2; fail "grab $1: no frame"; }
    }
    case $stage in
        mvs)
            [ "$(types)" = "$expected" ] || fail "library and MVS type alone: types $(types), not $expected"
            grab mvs:MVS-EMU-GIGE-001
            echo "library and MVS type alone: types $(types), an MVS camera delivers"
            ;;
        galaxy)
            [ "$(types)" = "$expected" ] || fail "with the Galaxy type: types $(types), not $expected"
            grab galaxy:GX-EMU-MONO-0001
            grab mvs:MVS-EMU-GIGE-001
            echo "with the Galaxy type: types $(types), both SDKs' cameras deliver"
            ;;
        all)
            # The source package's autopkgtest, as a tester runs it against the installed packages.
            mkdir -p "$work/autopkgtest"
            (cd "$source" && AUTOPKGTEST_TMP=$work/autopkgtest debian/tests/installed-host) \
                || fail "the autopkgtest installed-host failed against the installed packages"
            /usr/bin/python3 -m pip show orvane >"$work/pip-show.out" 2>&1 \
                && grep -qx 'Version: 1.0.0' "$work/pip-show.out" \
                || { cat "$work/pip-show.out" >&2; fail "pip show does not see the Python package orvane"; }
            /usr/bin/python3 -c 'import orvane' || fail "the Python package orvane does not import"
            echo "python3-orvane: pip show sees orvane 1.0.0, which imports"

            man -l /usr/share/man/man1/orvane-grab.1.gz 2>/dev/null | grep -q 'orvane-grab' \
                || zcat /usr/share/man/man1/orvane-grab.1.gz | grep -q '^\.TH ORVANE-GRAB 1' \
                || fail "no manual page of orvane-grab"
            [ -f "/usr/share/doc/liborvanecameradll-doc/html/classCtrlFrameGrabber.html" ] \
                || fail "no API reference of CtrlFrameGrabber"
            echo "everything installed: manual page and API reference in place"
            ;;
    esac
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
"$source/scripts/ensure-packages" lintian >/dev/null

# The packaging build stays between runs, so a second run builds only what changed.
mkdir -p "$work"
rm -rf "$work/root" "$work/extract" "$work/autopkgtest" "$work/first"
ORVANE_BUILD_DIR=$work/build ORVANE_JOBS=$jobs "$source/scripts/package" >"$work/package.log" 2>&1 \
    || { cat "$work/package.log" >&2; fail "scripts/package failed"; }
packages=$work/build/packages
debs=()
declare -A deb_of
for deb in "$packages"/*.deb; do
    name=$(dpkg-deb -f "$deb" Package)
    deb_of[$name]=$deb
    [[ $name == *-dbgsym ]] || debs+=("$deb")
done
ours=" ${!deb_of[*]} "
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The camera types, from their rows: "<number> <name> <module or -> <stand-in or ->" a line, by number.
mapfile -t type_rows < <(cmake -DORVANE_TYPES_PRINT=rows -P "$source/cmake/OrvaneCameraTypes.cmake")
[ ${#type_rows[@]} -gt 0 ] || fail "no camera type rows"
module_types=()
for row in "${type_rows[@]}"; do
    read -r _ name module _ <<<"$row"
    [ "$module" = - ] || module_types+=("$name")
done
# The names orvane-grab lists with the named module types installed: those and the types built into the core.
types_with() {
    local row name module listed=()
    for row in "${type_rows[@]}"; do
        read -r _ name module _ <<<"$row"
        [[ $module == - || " $* " == *" $name "* ]] && listed+=("$name")
    done
    local IFS=,
    echo "${listed[*]}" | sed 's/,/, /g'
}

# What each package must hold. No package puts a library under a vendor's name into the system's library
# path, and no file holds the path it was built in.
lib=./usr/lib/$multiarch
private=$lib/orvane-camera/standins
modules=$lib/orvane-camera/1
doc=./usr/share/doc
declare -A holds=(
    [liborvanecameradll1]="$lib/libOrvaneCameraDll.so.1 $private/libhalconcpp.so.1 $doc/liborvanecameradll1/copyright
        $doc/liborvanecameradll1/changelog.Debian.gz"
    [liborvanecameradll-dev]="./usr/include/orvane/orvane_ctrl_frame_grabber.h
        ./usr/include/orvane/camera_adapter.h ./usr/include/orvane/halcon/HalconCpp.h $lib/libOrvaneCameraDll.so
        $lib/pkgconfig/orvane-camera.pc $lib/pkgconfig/orvane-camera-standins.pc
        $lib/cmake/OrvaneCameraDll/OrvaneCameraDllConfig.cmake
        $lib/cmake/OrvaneCameraDll/OrvaneCameraHalconStandInTargets.cmake"
    [liborvanecameradll-doc]="$doc/liborvanecameradll-doc/html/index.html"
    [orvane-camera-standins]="$private/libMVCameraControl.so.1 $private/libGxIAPICPPEx.so.1
        $private/libOrvaneCameraEmu.so.1 $private/libOrvaneCameraEmuJournal.so.1
        ./usr/include/orvane/emulation/emu_bench.h $lib/cmake/OrvaneCameraDll/OrvaneCameraStandInsTargets.cmake"
    [orvane-grab]="./usr/bin/orvane-grab ./usr/share/man/man1/orvane-grab.1.gz"
    [liborvanecameradll1-dbgsym]="./usr/lib/debug/.build-id"
    [python3-orvane]="./usr/lib/python3/dist-packages/orvane/__init__.py
        ./usr/lib/python3/dist-packages/orvane-1.0.0.dist-info/METADATA"
    [python3-orvane-dbgsym]="./usr/lib/debug/.build-id"
)
for row in "${type_rows[@]}"; do   # each type's module in its package
    read -r _ name module _ <<<"$row"
    [ "$module" = - ] || holds[orvane-camera-$name]="$modules/libOrvaneCamera$module.so"
done
for package in "${!holds[@]}"; do
    [ -n "${deb_of[$package]:-}" ] || fail "no package $package among: $ours"
    contents=$(dpkg-deb -c "${deb_of[$package]}" | awk '{print $6}')
    for path in ${holds[$package]}; do
        grep -qx -- "$path/\?" <<<"$contents" || fail "$package lacks $path"
    done
done
for package in "${!deb_of[@]}"; do
    mkdir -p "$work/extract/$package"
    dpkg-deb -x "${deb_of[$package]}" "$work/extract/$package"
    contents=$(dpkg-deb -c "${deb_of[$package]}" | awk '{print $6}')
    outside=$(grep -v '^\./usr/' <<<"$contents" | grep -vx './' || true)
    [ -z "$outside" ] && grep -q '^\./usr/' <<<"$contents" || fail "$package installs outside /usr: $outside"
    if grep -vE '/orvane-camera/standins/|^\./usr/lib/debug/' <<<"$contents" \
        | grep -E '/lib(halconcpp|MVCameraControl|GxIAPICPPEx)\.so'; then
        fail "$package ships a library under a vendor's name outside the stand-ins' folder"
    fi
done
if grep -rlF -e "$work" -e "$source" "$work/extract" >&2; then
    fail "these packaged files hold a build path"
fi

# Each package's Depends, as package names; then every library its programs and libraries need must come
# from itself or from a package it depends on.
depends_of() {
    dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed -E 's/^ *//; s/[ (].*//; s/:any$//' | grep -v '^$' || true
}
for package in "${!deb_of[@]}"; do
    [[ $package == *-dbgsym ]] && continue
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
# Relations a user relies on: the demo's GenICam camera is Aravis's fake one; the Python package takes its
# interpreter and NumPy from dh_python3 and only recommends the camera types, which it can go without.
relation() {   # <package> <field>: the field's relations, one a line, without versions
    dpkg-deb -f "${deb_of[$1]}" "$2" | tr ',' '\n' | sed -E 's/^ *//; s/ *$//; s/[ (].*//; s/:any$//' | grep -v '^$' || true
}
relation orvane-grab Suggests | grep -qx aravis-tools || fail "orvane-grab does not suggest aravis-tools"
python_depends=$(dpkg-deb -f "${deb_of[python3-orvane]}" Depends)
for needed in 'python3 (>= 3.[0-9]*~)' 'python3 (<< 3.*)' 'python3-numpy'; do
    [[ ", $python_depends, " == *", "$needed", "* ]] || fail "python3-orvane does not depend on $needed: $python_depends"
done
for type in "${module_types[@]}"; do
    relation python3-orvane Depends | grep -qx "orvane-camera-$type" \
        && fail "python3-orvane depends on orvane-camera-$type, which it only needs for that type's cameras"
    relation python3-orvane Recommends | grep -qx "orvane-camera-$type" \
        || fail "python3-orvane does not recommend orvane-camera-$type"
done
echo "packages: contents and relations as expected (${!deb_of[*]})"

# The source package unpacks into the tree it was made of, with its autopkgtest.
dsc=$(ls "$packages"/orvane-camera_*.dsc)
grep -qx 'Format: 3.0 (quilt)' "$dsc" || fail "${dsc##*/} is not of format 3.0 (quilt)"
rm -rf "$work/source-unpacked"
dpkg-source --no-check -x "$dsc" "$work/source-unpacked" >"$work/dpkg-source.log" 2>&1 \
    || { cat "$work/dpkg-source.log" >&2; fail "dpkg-source -x ${dsc##*/} failed"; }
tree_files=$(cd "$source" && git ls-files --cached --others --exclude-standard \
                 | while IFS= read -r f; do [ -e "$f" ] && echo "$f"; done | sort)
unpacked_files=$(cd "$work/source-unpacked" && find . ! -type d ! -path './.pc/*' -printf '%P\n' | sort)
diff -u <(echo "$tree_files") <(echo "$unpacked_files") >&2 \
    || fail "the source package's files (+) are not the tree's (-)"
while IFS= read -r f; do
    cmp -s "$source/$f" "$work/source-unpacked/$f" || fail "$f differs in the source package"
done <<<"$tree_files"
[ -x "$work/source-unpacked/debian/tests/installed-host" ] || fail "the source package has no autopkgtest"
echo "source package: ${dsc##*/} unpacks into the tree it was made of"

# lintian, pedantic tags included: every tag that is not an overridden one (with its reason in the package's
# override file) and not information alone fails.
lintian --pedantic --fail-on error,warning,pedantic "$packages"/*.changes >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log" >&2; fail "lintian reports tags"; }
# The source package too, but for two tags: the project has no homepage to name (pedantic), and the changelog
# keeps the entry of the native package 1.0.0 that came before the source package.
lintian --fail-on error,warning --suppress-tags odd-historical-debian-changelog-version "$packages"/*.dsc \
    >"$work/lintian-source.log" 2>&1 \
    || { cat "$work/lintian-source.log" >&2; fail "lintian reports tags on the source package"; }
echo "lintian: no error, warning or pedantic tag on the binary packages, no error or warning on the source"

# A second build of the same commit in another folder gives the same bytes, as a distribution builds wherever
# it likes; that packaging tree stays between runs too.
elsewhere=$work/build-elsewhere
ORVANE_BUILD_DIR=$elsewhere ORVANE_JOBS=$jobs "$source/scripts/package" >"$work/package-again.log" 2>&1 \
    || { cat "$work/package-again.log" >&2; fail "the second scripts/package failed"; }
for file in "$packages"/*.deb "$packages"/*.dsc "$packages"/*.tar.*; do
    cmp -s "$file" "$elsewhere/packages/${file##*/}" || fail "${file##*/} differs between builds in two folders"
done
echo "reproducible: two builds in two folders give the same ${#deb_of[@]} packages and source package byte for byte"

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
# python3-orvane's maintainer scripts byte-compile the package with the root's interpreter, and the root has
# neither a shell nor an interpreter to run them: it is unpacked, its files in place, and left unconfigured.
install_debs() {   # <stage> <packages...>
    local stage=$1 expected=$2 files=() unpack=()
    shift 2
    for package in "$@"; do
        if [ "$package" = python3-orvane ]; then unpack+=("${deb_of[$package]}"); else files+=("${deb_of[$package]}"); fi
    done
    dpkg --root="$work/root" --log=/dev/null -i "${files[@]}" >"$work/dpkg-$stage.log" 2>&1 \
        || { cat "$work/dpkg-$stage.log" >&2; fail "dpkg -i $* into the scratch root failed"; }
    if [ ${#unpack[@]} -gt 0 ]; then
        dpkg --root="$work/root" --log=/dev/null --unpack "${unpack[@]}" >>"$work/dpkg-$stage.log" 2>&1 \
            || { cat "$work/dpkg-$stage.log" >&2; fail "dpkg --unpack ${unpack[*]##*/} into the scratch root failed"; }
    fi
    unshare --mount --propagation private "$0" --in-root "$stage" "$source" "$work" "$multiarch" "$expected"
}
install_debs mvs "$(types_with mvs)" liborvanecameradll1 orvane-camera-standins orvane-camera-mvs orvane-grab
install_debs galaxy "$(types_with mvs galaxy)" orvane-camera-galaxy
mapfile -t everything < <(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done)
install_debs all "$(types_with "${module_types[@]}")" "${everything[@]}"
unpacked=$(find "$work/root" -mindepth 1 -maxdepth 1 -printf '%f ')
[ "$unpacked" = "usr var " ] || [ "$unpacked" = "var usr " ] \
    || fail "the root holds more than usr and var: $unpacked"
echo "dpkg: installed ${debs[*]##*/} into the scratch root"
