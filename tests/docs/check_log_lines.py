#!/usr/bin/env python3
"""Every log line quoted in docs/ must exist in the code.

A quoted log line is a code span holding msg="...". Parts written <like this> or ...
vary; every other fragment of the message must stand literally in a source file
under src/ or opcua/src/."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
sources = "\n".join(
    p.read_text(encoding="utf-8", errors="replace")
    for d in ("src", "opcua/src")
    for p in (root / d).rglob("*")
    if p.suffix in (".cpp", ".h")
)

missing = []
checked = 0
for doc in sorted((root / "docs").glob("*.md")):
    for lineno, line in enumerate(doc.read_text(encoding="utf-8").splitlines(), 1):
        for span in re.findall(r"`([^`]*msg=\"[^`]*)`", line):
            message = re.search(r'msg="(.*)"', span).group(1)
            fragments = [f.strip() for f in re.split(r"<[^>]*>|\.\.\.", message)]
            for fragment in fragments:
                if len(fragment) < 3:
                    continue
                checked += 1
                # In C++ sources a double quote inside a literal is written \"
                if fragment not in sources and fragment.replace('"', '\\"') not in sources:
                    missing.append(f"{doc.name}:{lineno}: {fragment!r} (from {span})")

if missing:
    print("Log lines quoted in the documentation but not found in the code:")
    print("\n".join(missing))
    print(f"0 passed, {len(missing)} failed")
    sys.exit(1)
print(f"{checked} quoted log-line fragments found in the code")
