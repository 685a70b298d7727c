#!/bin/sh
# The layer check refuses an include planted one layer up: a copy of the tree whose core/log.cpp
# includes a service header must fail the check, naming that include.
#   layers_refuse_test.sh SOURCE_DIR PYTHON
set -u
src=$1
python=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp -r "$src/README.md" "$src/src" "$tree"/
echo '#include "services/updates/update.hpp"' >> "$tree/src/core/log.cpp"
"$python" "$src/tools/layers/check_layers.py" "$tree" > "$tree/out"
status=$?
cat "$tree/out"
[ "$status" = 1 ] || { echo "the check passed a tree with an upward include"; exit 1; }
grep -q '^src/core/log.cpp: includes services/updates/update.hpp, a layer above core/$' "$tree/out" ||
  { echo "the check did not name the planted include"; exit 1; }
