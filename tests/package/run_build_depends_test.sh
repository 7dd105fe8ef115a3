#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that debian/control's Build-Depends name everything the package's build looks for: in a clean root of
# this machine's Debian release, made by mmdebstrap (variant buildd: the essential packages, build-essential
# and apt), apt-get build-dep installs what the source package names and nothing else is added; there dh
# loads its sequence add-ons, the package's own configure step (debian/rules override_dh_auto_configure)
# runs with every optional dependency required, so that one missing from Build-Depends fails it, and setup.py
# writes the Python package's dist-info as the install step does. Every build dependency is looked for when
# configuring, which takes seconds where a build takes minutes. The root's packages come from this machine's
# apt cache where it has them (hard links, nothing is copied), and what the root downloads goes back into
# that cache, so a second run downloads nothing. The root is thrown away at the end. Needs root and the
# Debian archive; exits 77 (skipped) without root.
# Usage: run_build_depends_test.sh <source dir> <work dir>
set -euo pipefail
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS ASAN_OPTIONS UBSAN_OPTIONS
fail() { echo "$*" >&2; exit 1; }
cache=/var/cache/apt/archives

if [ "${1:-}" = --in-root ]; then
    # mmdebstrap's customize hook: the root is built, its apt cache still holds what it installed.
    root=$2 source=$3
    mkdir -p "$root/build/src"
    git -C "$source" ls-files -z --cached --others --exclude-standard \
        | (cd "$source" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' _) \
        | tar -C "$source" --null -T - -cf - | tar -xf - -C "$root/build/src"
    in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
                    DEBIAN_FRONTEND=noninteractive sh -c "cd /build/src && $1"; }
    status=0
    in_root 'apt-get build-dep -y --no-install-recommends ./' >"$root/build/build-dep.log" 2>&1 \
        || { cat "$root/build/build-dep.log" >&2; echo "apt-get build-dep failed" >&2; status=1; }
    # What the root downloaded goes into the machine's cache for the next run.
    cp -nl "$root$cache"/*.deb "$cache/" 2>/dev/null || cp -n "$root$cache"/*.deb "$cache/" 2>/dev/null || true
    [ $status -eq 0 ] || exit 1
    echo "apt-get build-dep: $(grep -c '^Setting up ' "$root/build/build-dep.log") packages set up"
    # dh's sequence as debian/rules gives it, nothing run: the add-ons it names must load.
    in_root 'DH_NO_ACT=1 debian/rules binary' >"$root/build/dh.log" 2>&1 && grep -q 'dh_python3' "$root/build/dh.log" \
        || { cat "$root/build/dh.log" >&2; fail "dh cannot make its sequence with the python3 add-on"; }
    # Optional where a developer configures by hand; the package's build needs each of them.
    required="-DCMAKE_REQUIRE_FIND_PACKAGE_Python3=ON -DCMAKE_REQUIRE_FIND_PACKAGE_pybind11=ON -DORVANE_WITH_ARAVIS=ON"
    in_root "ORVANE_BUILD_DIR=/build/cmake ORVANE_CONFIGURE_ARGS='$required' debian/rules override_dh_auto_configure" \
        >"$root/build/configure.log" 2>&1 \
        || { tail -n 40 "$root/build/configure.log" >&2; fail "the package's configure step failed in the clean root"; }
    grep -q 'Python package orvane: installs into' "$root/build/configure.log" \
        || { cat "$root/build/configure.log" >&2; fail "the clean root's configure step leaves the Python package out"; }
    in_root 'mkdir -p /build/dist && python3 setup.py -q dist_info --output-dir /build/dist' \
        >"$root/build/dist-info.log" 2>&1 \
        || { cat "$root/build/dist-info.log" >&2; fail "setup.py cannot write the dist-info in the clean root"; }
    echo "clean root: dh, the configure step with every optional dependency and the dist-info succeed"
    exit 0
fi

source=$1 work=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root, to make a clean root with mmdebstrap and install the build dependencies there"
    exit 77
fi
"$source/scripts/ensure-packages" mmdebstrap >/dev/null
. /etc/os-release
suite=${VERSION_CODENAME:?no release codename in /etc/os-release}
mkdir -p "$work" "$cache"
# The root lies in the work folder: beside the apt cache on one file system, its packages are hard links.
# A snapshot of the archive may be past its Release files' validity; the signatures are checked all the same.
TMPDIR=$work mmdebstrap --mode=root --variant=buildd --skip=download/empty --skip=essential/unlink \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    --setup-hook="mkdir -p \"\$1$cache\"; cp -l $cache/*.deb \"\$1$cache/\" 2>/dev/null || true" \
    --customize-hook="\"$(realpath "$0")\" --in-root \"\$1\" \"$source\"" \
    "$suite" /dev/null \
    "deb http://deb.debian.org/debian $suite main" \
    "deb http://deb.debian.org/debian $suite-updates main" \
    "deb http://deb.debian.org/debian-security $suite-security main" >"$work/mmdebstrap.log" 2>&1 \
    || { cat "$work/mmdebstrap.log" >&2; fail "the clean root's check failed"; }
grep -E '^(apt-get build-dep|clean root):' "$work/mmdebstrap.log"
