#!/usr/bin/env python3
"""Static checks of the native sources: clang-tidy over every file of src/ in the debug build's
compile database, the bug classes a reader misses and the tests may not reach (a value used after
it was moved away, a view of a temporary).

Parsing a file is nearly all of clang-tidy's time, so each file's pass is kept under
build/debug/tidy-cache, keyed by everything clang-tidy reads: the file as its compiler
preprocesses it (line markers included, so the path and text of every header), the file's compile
commands, clang-tidy's version, the checks and their arguments, and any .clang-tidy file above
it. A file whose key is kept is not read again; every other file is checked. Only passes are kept,
so a finding is told on every run.

Prints clang-tidy's findings, then one line "clang-tidy: N files, N checked, N kept from an earlier
run, N with findings"; exits non-zero on a finding.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

TIDY = "clang-tidy-16"
# The compiler of the same release, for the text the key is made of.
CLANG = "clang++-16"
CHECKS = "-*,bugprone-use-after-move,bugprone-dangling-handle,bugprone-move-forwarding-reference"
# WORKAROUND(clang-libstdc++-expected): clang 16 does not know -std=c++23 by that name and
# announces concepts older than the ones libstdc++ 12 asks for before it defines std::expected;
# both are told what GCC 12 compiles with. Remove with a clang that does.
EXTRA = ["-std=c++2b", "-U__cpp_concepts", "-D__cpp_concepts=202002L"]
# Only the checks above count: the compiler's own warnings are GCC's to give (the build has
# -Wall -Wextra), and clang's differ on GCC-only pragmas and code compiled for one build only.
EXTRA += ["-w"]


def preprocess_args(entry):
    """The entry's command as clang-tidy runs it, made to print the preprocessed text instead."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = [CLANG]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a != "-c" and a != entry["file"]:
            out.append(a)
    return out + EXTRA + ["-E", entry["file"]]


def config_files(file):
    """The .clang-tidy files clang-tidy would read for `file` (their options may change a check)."""
    found = []
    folder = os.path.dirname(file)
    while True:
        candidate = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(candidate):
            found.append(candidate)
        parent = os.path.dirname(folder)
        if parent == folder:
            return found
        folder = parent


def key_of(file, entries, tidy_version, header_filter):
    h = hashlib.sha256()
    for part in (tidy_version, CHECKS, header_filter, *EXTRA):
        h.update(part.encode() + b"\0")
    for config in config_files(file):
        with open(config, "rb") as f:
            h.update(config.encode() + b"\0" + f.read() + b"\0")
    for entry in entries:
        h.update(entry.get("command", " ".join(entry.get("arguments", []))).encode() + b"\0")
        pre = subprocess.run(preprocess_args(entry), cwd=entry["directory"], capture_output=True)
        if pre.returncode != 0:
            return None  # clang-tidy tells what is wrong with the file
        h.update(pre.stdout)
    return h.hexdigest()


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build", "debug"))
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    opts = parser.parse_args()

    database = os.path.join(opts.build, "compile_commands.json")
    src = os.path.join(root, "src") + "/"
    header_filter = "^" + src
    by_file = {}
    with open(database) as f:
        for entry in json.load(f):
            if entry["file"].startswith(src):
                by_file.setdefault(entry["file"], []).append(entry)
    tidy_version = subprocess.run([TIDY, "--version"], capture_output=True, text=True, check=True).stdout
    cache = os.path.join(opts.build, "tidy-cache")
    os.makedirs(cache, exist_ok=True)

    def check(file):
        key = key_of(file, by_file[file], tidy_version, header_filter)
        if key is not None and os.path.exists(os.path.join(cache, key)):
            return key, True, 0, ""
        run = subprocess.run(
            [TIDY, "-p", opts.build, "--quiet", f"--checks={CHECKS}", f"--warnings-as-errors={CHECKS}",
             f"--header-filter={header_filter}", *[f"--extra-arg={a}" for a in EXTRA], file],
            capture_output=True, text=True)
        if run.returncode == 0 and key is not None:
            tmp = os.path.join(cache, f".{key}.{os.getpid()}.{os.urandom(4).hex()}")
            with open(tmp, "w") as f:
                f.write(os.path.relpath(file, root) + "\n")
            os.replace(tmp, os.path.join(cache, key))
        return key, False, run.returncode, run.stdout + run.stderr

    failed = 0
    kept = 0
    used = set()
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        for key, hit, rc, output in pool.map(check, sorted(by_file)):
            used.add(key)
            kept += hit
            if rc != 0:
                failed += 1
                sys.stdout.write(output)
    # Only the keys of the present files stay, so the cache holds one entry per file.
    for name in os.listdir(cache):
        if name not in used:
            os.remove(os.path.join(cache, name))
    print(f"clang-tidy: {len(by_file)} files, {len(by_file) - kept} checked, "
          f"{kept} kept from an earlier run, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
