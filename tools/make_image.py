"""Wraps a flat kernel binary in a boot image. `make image` runs this after the target build."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from elftools.elf.elffile import ELFFile

TARGET_BUILD = Path(__file__).resolve().parents[1] / "build/target"

# One thread and a fixed preset make the same bytes everywhere. These context bits suit A32 code.
XZ_OPTIONS = ["--threads=1", "--check=crc32", "--arm", "--lzma2=preset=6,lc=1,lp=2,pb=2,dict=32MiB"]

# The linker script has the exact limit. This one spares compressing a kernel that has no chance.
HOPELESS_KERNEL_SIZE = 256 << 20

# Changes every byte of an address but the lowest, and keeps the page alignment.
SECOND_LINK_BASE = 0x5A5A5000


class ImageError(Exception):
    """Why no image was made, in words for the user."""


@dataclass
class Image:
    data: bytes
    elf: bytes
    symbols: dict[str, int]  # As linked, which is also the offset in the file.
    section_sizes: dict[str, int]


def run(*command, **options):
    # Settings in the environment would change what the encoder writes.
    environment = {name: value for name, value in os.environ.items() if not name.startswith("XZ_")}
    result = subprocess.run(command, capture_output=True, env=environment, **options)
    if result.returncode != 0:
        raise ImageError(result.stderr.decode(errors="replace").strip())
    return result.stdout


def link(work, base, kernel_size, bss_size, extra_objects):
    """Links around work/payload.xz."""
    libraries = (TARGET_BUILD / "boot/libraries.txt").read_text().splitlines()
    values = {"link_base": base, "kernel_size": kernel_size, "kernel_bss_size": bss_size}
    run(
        "arm-none-eabi-ld",
        *("--gc-sections", "--orphan-handling=error", "--fatal-warnings"),
        *("--no-warn-rwx-segments", "-z", "noexecstack"),
        *(f"--defsym={name}={value}" for name, value in values.items()),
        *("--script", TARGET_BUILD / "boot/image.lds", "--output", "image.elf"),
        *("--format=binary", "payload.xz", "--format=default", *extra_objects),
        *("--start-group", *libraries, "--end-group"),
        cwd=work,
    )
    run("arm-none-eabi-objcopy", "--output-target=binary", "image.elf", "image", cwd=work)
    with open(work / "image.elf", "rb") as file:
        elf = ELFFile(file)
        symbols = {s.name: s["st_value"] for s in elf.get_section_by_name(".symtab").iter_symbols()}
        sizes = {section.name: section["sh_size"] for section in elf.iter_sections()}
    return Image((work / "image").read_bytes(), (work / "image.elf").read_bytes(), symbols, sizes)


def check_position_independent(image, moved):
    """Only the offset table is patched at run time, so only it may depend on the link base."""
    table_start = image.symbols["decompressor_got"]
    table_end = image.symbols["decompressor_got_end"]
    for start, end in (0, table_start), (table_end, len(image.data)):
        if image.data[start:end] != moved.data[start:end]:
            offset = next(i for i in range(start, end) if image.data[i] != moved.data[i])
            named = ((at, name) for name, at in image.symbols.items() if not name.startswith("$"))
            _, owner = max(entry for entry in named if entry[0] <= offset)
            raise ImageError(f"absolute address outside the offset table: {offset:#x}, in {owner}")


def link_image(payload, kernel_size, bss_size=0, extra_objects=()):
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        (work / "payload.xz").write_bytes(payload)
        image = link(work, 0, kernel_size, bss_size, extra_objects)
        moved = link(work, SECOND_LINK_BASE, kernel_size, bss_size, extra_objects)
    check_position_independent(image, moved)
    return image


def compress(kernel):
    return run("xz", *XZ_OPTIONS, input=kernel)


def make_image(kernel, bss_size=0):
    return link_image(compress(kernel), len(kernel), bss_size)


def read_kernel(path):
    with open(path, "rb") as file:
        kernel = file.read(HOPELESS_KERNEL_SIZE)
    if not kernel:
        raise ImageError(f"the kernel {path} is empty")
    if len(kernel) == HOPELESS_KERNEL_SIZE:
        raise ImageError(f"the kernel {path} is too large: it must fit in 256 MiB")
    return kernel


def parse_size(text):
    match = re.fullmatch(r"0[xX]([0-9a-fA-F]+)|([0-9]+)", text)
    if not match:
        raise ImageError(f"KERNEL_BSS_SIZE is no decimal or 0x number: '{text}'")
    size = int(match[1], 16) if match[1] else int(match[2])
    if size >= 1 << 32:
        raise ImageError(f"KERNEL_BSS_SIZE does not fit in 32 bits: {text}")
    return size


def write_whole(path, data):
    """Leaves either the whole new file at `path`, or what was there before."""
    if path.exists() and not path.is_file():
        raise ImageError(f"{path} is not a regular file")
    path.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=path.parent) as folder:
        partial = Path(folder) / path.name
        partial.write_bytes(data)
        partial.replace(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--bss-size", required=True)
    parser.add_argument("--image", required=True)
    arguments = parser.parse_args()
    try:
        if not arguments.kernel or not arguments.image:
            raise ImageError("usage: make image KERNEL=file [KERNEL_BSS_SIZE=n] IMAGE=file")
        bss_size = parse_size(arguments.bss_size or "0")
        output = Path(arguments.image).resolve()
        if output.exists() and output.samefile(arguments.kernel):
            raise ImageError(f"KERNEL and IMAGE are the same file: {output}")
        image = make_image(read_kernel(arguments.kernel), bss_size)
        write_whole(output, image.data)
    except ImageError as error:
        sys.exit(f"make image: {error}")
    except OSError as error:
        sys.exit(f"make image: {error.filename}: {error.strerror}")
    print(f"{arguments.image}: {len(image.data)} bytes")


if __name__ == "__main__":
    main()
