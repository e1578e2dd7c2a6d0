"""Counts the instructions of a boot and the bytes of the image, and holds both to a budget."""

import sys
import zlib
from collections import Counter

from tools.machines import MIB, U_BOOT, VIRT_RAM, Machine, loader, sample_kernel
from tools.make_image import make_image

INSTRUCTIONS_PER_BYTE_BUDGET = 85
SIZE_BUDGET = 55_296

INSTRUCTIONS_PER_TICK = 16  # Of the generic timer, when each instruction takes one nanosecond.


def count_instructions(image, kernel):
    """From reset, which is a dozen instructions before the image, to the kernel's entry."""
    load = VIRT_RAM + 192 * MIB
    with Machine() as machine:
        machine.add("-icount", "shift=0,sleep=off")
        machine.place(load, image.data)
        machine.place(load - MIB, loader(load), start_here=True)
        report = machine.finish()
    if report["crc32"] != zlib.crc32(kernel) or report["ticks"] == 0:
        sys.exit(f"the boot went wrong: {report}")
    return report["ticks"] * INSTRUCTIONS_PER_TICK


def component_sizes(image):
    """The linker script names its sections .text.COMPONENT and .rodata.COMPONENT."""
    sizes = Counter()
    for section, size in image.section_sizes.items():
        if section.startswith((".text.", ".rodata.")):
            sizes[section.rpartition(".")[2]] += size
    total = image.symbols["payload_start"] - image.symbols["boot_entry"]
    sizes["parameters, padding"] = total - sizes.total()
    return sizes


def main():
    kernel = sample_kernel(U_BOOT.read_bytes())  # A large sample of real A32 code.
    image = make_image(kernel)

    instructions = count_instructions(image, kernel)
    per_byte = instructions / len(kernel)
    print(f"Speed: {instructions:,} instructions for a kernel of {len(kernel):,} bytes")
    print(f"  {per_byte:6.1f}  per byte (budget {INSTRUCTIONS_PER_BYTE_BUDGET})")

    sizes = component_sizes(image)
    print("Size: bytes between the headers and the payload")
    for component, size in sizes.most_common():
        print(f"  {size:6,}  {component}")
    print(f"  {sizes.total():6,}  in all (budget {SIZE_BUDGET:,})")

    if per_byte > INSTRUCTIONS_PER_BYTE_BUDGET or sizes.total() > SIZE_BUDGET:
        sys.exit("over budget")


if __name__ == "__main__":
    main()
