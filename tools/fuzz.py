"""Runs the fuzzers side by side for a number of seconds. Their corpora grow under build/fuzz/."""

import re
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from tools.machines import U_BOOT
from tools.make_image import run

FUZZERS = Path("build/host/tests/fuzz")
WORK = Path("build/fuzz")

STREAM_HEADER_SIZE = 12


def xz_seeds():
    """Whole streams, taken apart as tests/fuzz/xz.cpp puts them together."""
    code = U_BOOT.read_bytes()
    for options, plain in [
        (["--check=crc32", "--arm", "--lzma2=lc=1,lp=2"], code[8192:9216]),
        (["--check=none", "--lzma2=lc=4,pb=0,dict=4KiB"], code[:300] * 20),
        (["--check=none", "--block-size=100", "--threads=2"], bytes(range(250))),
    ]:
        stream = run("xz", *options, input=plain)[STREAM_HEADER_SIZE:]
        fields, rest = stream[1 : 4 * stream[0]], stream[4 * stream[0] + 4 :]
        yield struct.pack(
            "<BHB", "--check=crc32" in options, len(plain), len(fields)
        ) + fields + rest


def load_options_seeds():
    for line in [
        'quiet efi="debug,novamap" video=efifb:mode=0x1,800x600-rgb,1x1-8,auto,list -- é😀',
        "dtb=a dtb=/b/c dtb=a " + "x " * 510,
    ]:
        yield line.encode("utf-16-le")


def device_tree_seeds():
    """Small, because libfdt gives the fuzzer no coverage to steer by."""
    for root in [
        'm { reg = <0x100000 1>; device_type = "memory"; };',
        """#address-cells = <2>; #size-cells = <2>;
        chosen { bootargs = "a"; tavik,uefi-mmap-size; tavik,usable-memory-range = <0 0 1 0>; };
        m { device_type = "memory"; tavik,usable-memory = <0 0x100000 0 1>; };""",
    ]:
        source = f"/dts-v1/; /memreserve/ 1 1; / {{ {root} }};".encode()
        for version in "3", "16", "17":
            yield run("dtc", "-q", "-O", "dtb", "-V", version, input=source)


SEEDS = {
    "xz": xz_seeds,
    "load_options": load_options_seeds,
    "tpm_log": list,
    "device_tree": device_tree_seeds,
}


def fuzz(name, seconds):
    corpus = WORK / name
    corpus.mkdir(parents=True, exist_ok=True)
    for number, seed in enumerate(SEEDS[name]()):
        (corpus / f"seed-{number}").write_bytes(seed)
    options = [f"-max_total_time={seconds}", "-timeout=10", f"-artifact_prefix={corpus}-"]
    result = subprocess.run([FUZZERS / f"fuzz_{name}", *options, corpus], capture_output=True)
    log = result.stderr.decode(errors="replace")
    if result.returncode != 0:
        print(log[-8000:], f"{name}: FAILED", sep="\n")
        return False
    executions = int(re.search(r"Done (\d+) runs", log)[1])
    print(f"{name}: {executions:,} executions in {seconds} s, nothing found")
    return True


def main():
    seconds = int(sys.argv[1])
    if seconds < 1:
        sys.exit("FUZZ_SECONDS must be at least 1")  # libFuzzer would take 0 for no limit.
    with ThreadPoolExecutor() as pool:
        sys.exit(not all(list(pool.map(lambda name: fuzz(name, seconds), SEEDS))))


if __name__ == "__main__":
    main()
