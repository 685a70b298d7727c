#!/usr/bin/env python3
"""Keeps the folders of src/ in their layers.

Lowest first: src/util/, src/platform/, src/core/, the service folders of src/services/ in the
order of README's subsystem table, src/commands/, src/app/ (the composition root), src/shell/
(the window, which the root's setup hook is handed to), and src/main.cpp on top. A file may
include headers of its own folder and of the layers below it, never above, however the include is
spelled (beside the file, through "..", in angle brackets): each is judged by the file it reaches.
Prints each wrong include and exits 1.

    tools/layers/check_layers.py [ROOT]
"""
import os
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
readme = (root / "README.md").read_text(encoding="utf-8")

services_order = []
for line in readme.splitlines():
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) < 2 or not line.lstrip().startswith("|"):
        continue
    m = re.fullmatch(r"`([a-z_]+)/`", cells[1])
    if m:
        services_order.append(m.group(1))

src = root / "src"
services = src / "services"
folders = sorted(p.name for p in services.iterdir() if p.is_dir())
missing = [f for f in folders if f not in services_order]
if missing:
    print(f"README's subsystem table lacks the service folders: {', '.join(missing)}")
    sys.exit(1)

# Each layer by the path an include names it with, lowest first.
layers = ["util", "platform", "core"]
layers += [f"services/{f}" for f in services_order if f in folders]
layers += ["commands", "app", "shell"]
rank = {name: i for i, name in enumerate(layers)}
rank["main.cpp"] = len(layers)


def layer_of(parts):
    """The layer a path under src/ (split in parts) belongs to, or None."""
    if parts[0] == "services":
        return f"services/{parts[1]}" if len(parts) > 2 else None
    return parts[0] if parts[0] in rank else None


unplaced = sorted(
    str(p.relative_to(root)) for p in src.iterdir() if p.name not in rank and p.name != "services"
)
if unplaced:
    print(f"src/ holds what no layer names: {', '.join(unplaced)}")
    sys.exit(1)

include = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


def reached(path, quoted, spelled):
    """The file under src/ an include reaches, found as the compiler finds it: a quoted name beside
    the including file first, then on the include path (src/); an angled name on the include path
    only. None for a header from outside src/ (the system's, a library's)."""
    for base in ([path.parent] if quoted else []) + [src]:
        candidate = pathlib.Path(os.path.normpath(base / spelled))
        if src in candidate.parents and candidate.is_file():
            return candidate.relative_to(src)
    return None


wrong = []
files = 0
for path in sorted(src.rglob("*")):
    if path.suffix not in (".cpp", ".hpp", ".h", ".inc", ".mm"):
        continue
    files += 1
    own = layer_of(path.relative_to(src).parts)
    for quoted_name, angled_name in include.findall(path.read_text(encoding="utf-8")):
        spelled = quoted_name or angled_name
        target = reached(path, bool(quoted_name), spelled)
        to = layer_of(target.parts) if target else None
        if to is None or own is None or to == own:
            continue
        if rank[to] > rank[own]:
            named = spelled if spelled == target.as_posix() else f"{spelled} ({target.as_posix()})"
            wrong.append(f"{path.relative_to(root)}: includes {named}, a layer above {own}/")

for line in wrong:
    print(line)
print(f"layers: {len(layers)} layers, {files} files, {len(wrong)} wrong includes")
sys.exit(1 if wrong else 0)
