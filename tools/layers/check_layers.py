#!/usr/bin/env python3
"""Keeps the service folders in their layers.

The README's subsystem table lists the folders of src/services/ lowest layer first. A file of one
folder may include another folder's headers only when that folder stands in an earlier row;
src/core/, src/util/ and src/platform/ are below every service, and no service includes the
composition root (src/app/) or a command file. Prints each wrong include and exits 1.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
readme = (root / "README.md").read_text(encoding="utf-8")

order = []
for line in readme.splitlines():
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) < 2 or not line.lstrip().startswith("|"):
        continue
    m = re.fullmatch(r"`([a-z_]+)/`", cells[1])
    if m:
        order.append(m.group(1))

services = root / "src" / "services"
folders = sorted(p.name for p in services.iterdir() if p.is_dir())
missing = [f for f in folders if f not in order]
if missing:
    print(f"README's subsystem table lacks the service folders: {', '.join(missing)}")
    sys.exit(1)

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
wrong = []
for folder in folders:
    rank = order.index(folder)
    for path in sorted((services / folder).rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        for target in include.findall(path.read_text(encoding="utf-8")):
            parts = target.split("/")
            where = path.relative_to(root)
            if parts[0] in ("app", "commands", "shell"):
                wrong.append(f"{where}: includes {target} (services never include {parts[0]}/)")
            elif parts[0] == "services" and len(parts) > 2 and parts[1] != folder:
                if parts[1] not in order or order.index(parts[1]) > rank:
                    wrong.append(f"{where}: includes {target}, a layer above {folder}/")

for line in wrong:
    print(line)
print(f"layers: {len(folders)} service folders, {len(wrong)} wrong includes")
sys.exit(1 if wrong else 0)
