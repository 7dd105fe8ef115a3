#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a relative link in the user documentation (README.md, docs/*.md, bench/README.md) points at a
file that does not exist, or at an anchor that no heading of the linked page makes. Links inside code (fenced
blocks and inline spans) are text, not links; links to other sites are not followed. Anchors are made as
GitHub makes them: the heading's text in lower case, without punctuation, spaces as hyphens, a repeated one
numbered."""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose(text, spans=False):
    """The page's lines outside fenced code, with inline code spans removed (or, with spans, only their
    backticks: GitHub keeps a heading's code as words of its anchor)."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        marker = re.match(r"^\s*(`{3,}|~{3,})", line)
        if marker:
            if fence is None:
                fence = marker.group(1)
            elif marker.group(1).startswith(fence):
                fence = None
            continue
        if fence is None:
            yield number, re.sub(r"(`+)(.*?)\1", r"\2" if spans else "", line)


def anchors(text):
    made = {}
    found = set()
    for _, line in prose(text, spans=True):
        match = HEADING.match(line)
        if not match:
            continue
        title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", match.group(2)).lower()
        slug = re.sub(r"[^\w\- ]", "", title).replace(" ", "-")
        count = made.get(slug, 0)
        made[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = [root / "README.md", root / "bench" / "README.md"] + sorted((root / "docs").glob("*.md"))
    found = {}

    def anchors_of(path):
        if path not in found:
            found[path] = anchors(path.read_text(encoding="utf-8"))
        return found[path]

    failures = []
    for page in pages:
        if not page.exists():
            continue
        for number, line in prose(page.read_text(encoding="utf-8")):
            for match in LINK.finditer(line):
                target = match.group(1)
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
                    continue
                where = f"{page.relative_to(root)}:{number}: {target}"
                path_part, _, anchor = target.partition("#")
                linked = (page.parent / path_part).resolve() if path_part else page
                if not linked.exists():
                    failures.append(f"{where}: no such file")
                elif anchor and linked.suffix == ".md" and anchor not in anchors_of(linked):
                    failures.append(f"{where}: no heading makes the anchor #{anchor}")
                elif anchor and linked.suffix != ".md":
                    failures.append(f"{where}: an anchor into a file that is no page")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
