#!/usr/bin/env python3
# The layer check judges an include by the file it reaches, however it is spelled: beside the
# including file, up and back through "..", or in angle brackets on the include path. Each case
# plants one include in a small tree of its own and runs the check on it.
#
#   layers_spelling_test.py SOURCE_DIR
import pathlib
import subprocess
import sys
import tempfile

README = """# T

| Subsystem | Service folder (`src/services/`) |
|---|---|
| Engine | `engine/` |
| HBYS | `hbys/` |
"""

# The tree every case starts from: core/, and two service folders, engine/ below hbys/.
FILES = [
    "src/core/log.hpp",
    "src/core/log.cpp",
    "src/services/engine/sidecar.hpp",
    "src/services/engine/sidecar.cpp",
    "src/services/hbys/session_gate.hpp",
    "src/services/hbys/session_gate.cpp",
]

# (what, file the include is planted in, the include line, the wrong include the check names or None)
CASES = [
    ("the plain spelling up", "src/core/log.cpp", '#include "services/engine/sidecar.hpp"',
     "src/core/log.cpp: includes services/engine/sidecar.hpp, a layer above core/"),
    ("up through ..", "src/core/log.cpp", '#include "../services/engine/sidecar.hpp"',
     "src/core/log.cpp: includes ../services/engine/sidecar.hpp (services/engine/sidecar.hpp), a layer above core/"),
    ("in angle brackets", "src/core/log.cpp", "#include <services/hbys/session_gate.hpp>",
     "src/core/log.cpp: includes services/hbys/session_gate.hpp, a layer above core/"),
    ("a winding path", "src/core/log.cpp", '#  include "./../services/hbys/../engine/sidecar.hpp"',
     "src/core/log.cpp: includes ./../services/hbys/../engine/sidecar.hpp (services/engine/sidecar.hpp), a layer above core/"),
    ("a service beside reaches one above it", "src/services/engine/sidecar.cpp", '#include "../hbys/session_gate.hpp"',
     "src/services/engine/sidecar.cpp: includes ../hbys/session_gate.hpp (services/hbys/session_gate.hpp), a layer above services/engine/"),
    ("a header of its own folder by its bare name", "src/core/log.cpp", '#include "log.hpp"', None),
    ("down through ..", "src/services/hbys/session_gate.cpp", '#include "../../core/log.hpp"', None),
    ("a service below, beside", "src/services/hbys/session_gate.cpp", '#include "../engine/sidecar.hpp"', None),
    ("down in angle brackets", "src/services/hbys/session_gate.cpp", "#include <services/engine/sidecar.hpp>", None),
    ("a system header", "src/core/log.cpp", "#include <vector>", None),
]


def main() -> int:
    check = pathlib.Path(sys.argv[1]) / "tools/layers/check_layers.py"
    failed = 0
    for what, planted, line, expected in CASES:
        with tempfile.TemporaryDirectory(prefix="nuvak-layers-") as tmp:
            tree = pathlib.Path(tmp)
            (tree / "README.md").write_text(README, encoding="utf-8")
            for name in FILES:
                (tree / name).parent.mkdir(parents=True, exist_ok=True)
                (tree / name).write_text("#pragma once\n" if name.endswith(".hpp") else "", encoding="utf-8")
            with open(tree / planted, "a", encoding="utf-8") as f:
                f.write(line + "\n")
            run = subprocess.run([sys.executable, str(check), str(tree)], capture_output=True, text=True)
            wrong = [l for l in run.stdout.splitlines() if ": includes " in l]
            want = [expected] if expected else []
            if wrong != want or run.returncode != (1 if expected else 0):
                failed += 1
                print(f"FAIL {what}: exit {run.returncode}, wanted {want}, got {wrong}\n{run.stdout}{run.stderr}")
            else:
                print(f"ok   {what}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
