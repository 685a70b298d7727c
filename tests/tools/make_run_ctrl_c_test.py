#!/usr/bin/env python3
# Ctrl+C on `make run` at a terminal: the application quits and the shell sees make end with 0.
# A copy of the project's run recipe (make calling scripts/run.sh) starts the real application in a
# terminal of its own (a pseudo-terminal); once the application writes its first log line, the
# terminal's Ctrl+C is typed. The release build is not needed: build/release/nuvak of the copy is
# the program given.
#
#   make_run_ctrl_c_test.py SOURCE_DIR PROGRAM
import os
import pty
import re
import select
import shutil
import signal
import sys
import tempfile
import time

SKIP = 77


def main() -> int:
    source, program = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run through scripts/test.sh (Xvfb)")
        return SKIP
    with open(os.path.join(source, "Makefile"), encoding="utf-8") as f:
        recipe = re.search(r"^run:.*\n(?:\t.*\n)*?\t(@scripts/run\.sh.*)$", f.read(), re.M)
    if not recipe:
        print("the Makefile's run target does not call scripts/run.sh")
        return 1
    work = tempfile.mkdtemp(prefix="nuvak-make-run-")
    try:
        os.makedirs(os.path.join(work, "scripts"))
        shutil.copy(os.path.join(source, "scripts/run.sh"), os.path.join(work, "scripts/run.sh"))
        os.makedirs(os.path.join(work, "build/release"))
        os.symlink(os.path.abspath(program), os.path.join(work, "build/release/nuvak"))
        with open(os.path.join(work, "Makefile"), "w", encoding="utf-8") as f:
            f.write("run:\n\t" + recipe.group(1) + "\n")
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_STATE_HOME=home + "/state",
                   XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache")
        return drive(work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def drive(work: str, env: dict) -> int:
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvpe("make", ["make", "--no-print-directory", "run"], env)
    out = b""
    guard = time.monotonic() + 120
    # The application is up once it has written a log line.
    while b"] [rust:" not in out:
        if time.monotonic() > guard:
            os.kill(pid, signal.SIGKILL)
            print("the application wrote nothing:\n" + out.decode(errors="replace"))
            return 1
        ready, _, _ = select.select([fd], [], [], 1)
        if ready:
            try:
                out += os.read(fd, 4096)
            except OSError:
                break
    os.write(fd, b"\x03")  # the terminal's Ctrl+C
    while True:
        ready, _, _ = select.select([fd], [], [], 1)
        if time.monotonic() > guard:
            os.kill(pid, signal.SIGKILL)
            print("make did not end after Ctrl+C:\n" + out.decode(errors="replace")[-4000:])
            return 1
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    text = out.decode(errors="replace")
    if code != 0 or "make: ***" in text:
        print(f"make ended with {code} (a negative number is the signal that killed it):\n{text[-4000:]}")
        return 1
    print("make run ended with 0 after Ctrl+C")
    return 0


if __name__ == "__main__":
    sys.exit(main())
