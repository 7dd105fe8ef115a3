#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when docs/layout.md and the tree part: the page's drawn tree (its first fenced block; two spaces of
indent a level, a folder's name ending in "/", a line indented further than any name carries a description
on) must name every folder the tree tracks down to src/types/<name>/ and tests/types/<name>/, and every
folder and file it names must exist. A file may be named without its ending for its header and source."""
import pathlib
import subprocess
import sys

DEPTH = 3  # src/types/<name>/ is three folders down
INDENT = 2  # spaces a level
DEEPEST_NAME = 12  # a line indented further carries on the description above it
SKIPPED = {".git", "out", ".cache", "__pycache__"}  # never tracked: the build's and the tools' own


def tracked_files(root):
    """The tree's tracked files; without git (an unpacked tarball), every file outside build folders."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], check=True, capture_output=True)
        return [name for name in listed.stdout.decode("utf-8").split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for path in root.rglob("*"):
            parts = path.relative_to(root).parts
            ignored = any(p in SKIPPED or p.startswith("build") or p.endswith(".egg-info") for p in parts)
            if path.is_file() and not ignored:
                files.append("/".join(parts))
        return files


def drawn_tree(page):
    lines = page.read_text(encoding="utf-8").splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("```"))
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("```"))
    names = []
    parents = []
    for number in range(start + 1, end):
        line = lines[number]
        indent = len(line) - len(line.lstrip(" "))
        if not line.strip() or indent > DEEPEST_NAME:
            continue
        if indent % INDENT:
            raise SystemExit(f"docs/layout.md:{number + 1}: indent of {indent} spaces is no level")
        level = indent // INDENT
        if level > len(parents):
            raise SystemExit(f"docs/layout.md:{number + 1}: indented below a line that is no folder")
        del parents[level:]
        name = line.split()[0]
        path = "".join(parents) + name
        names.append((number + 1, path))
        # A file has no children: a name drawn below one is marked, and reported.
        parents.append(name if name.endswith("/") else "\0")
    return names


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    files = set(tracked_files(root))
    folders = set()
    for name in files:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folders.add("/".join(parts[:depth]) + "/")
    stems = {name.rsplit(".", 1)[0] for name in files if "." in name.rsplit("/", 1)[-1]}
    failures = []
    named = set()
    for number, path in drawn_tree(root / "docs" / "layout.md"):
        if "\0" in path:
            failures.append(f"docs/layout.md:{number}: {path.split(chr(0))[-1]} is drawn inside a file")
        elif path.endswith("/"):
            named.add(path)
            if path not in folders:
                failures.append(f"docs/layout.md:{number}: {path} is no folder of the tree")
        elif path not in files and path not in stems:
            failures.append(f"docs/layout.md:{number}: {path} is no file of the tree")
    for folder in sorted(folders):
        if folder.count("/") <= DEPTH and folder not in named:
            failures.append(f"docs/layout.md: the folder {folder} is not on the page")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
