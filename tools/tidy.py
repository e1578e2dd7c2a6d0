"""Runs clang-tidy on each C++ source as its build compiles it, and compiles each header alone."""

import json
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ARM_TARGET = ["--target=arm-none-eabi", "-march=armv4", "-ffreestanding"]


def compile_commands(build):
    entries = json.loads(Path("build", build, "compile_commands.json").read_text())
    return {Path(entry["file"]).resolve(): shlex.split(entry["command"]) for entry in entries}


def portable_flags(command):
    """Of GCC's flags, those that clang needs in order to read the same text."""
    system_includes = [f"-isystem{b}" for a, b in zip(command, command[1:]) if a == "-isystem"]
    return [flag for flag in command if flag.startswith(("-I", "-D", "-std="))] + system_includes


def check(file, host, target):
    if file.suffix == ".h":
        command = ["clang++", "-std=c++20", "-I.", "-fsyntax-only", "-x", "c++-header", file]
    elif file in host:
        command = ["clang-tidy", "--quiet", file, "--", *portable_flags(host[file])]
    else:
        command = ["clang-tidy", "--quiet", file, "--", *ARM_TARGET, *portable_flags(target[file])]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout + result.stderr, end="")
    return result.returncode == 0


def main():
    host, target = compile_commands("host"), compile_commands("target")
    files = [Path(name).resolve() for name in sys.argv[1:]]
    with ThreadPoolExecutor() as pool:
        sys.exit(not all(list(pool.map(lambda file: check(file, host, target), files))))


if __name__ == "__main__":
    main()
