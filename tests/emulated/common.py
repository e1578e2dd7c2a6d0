"""What the tests on emulated machines share."""

import zlib

from tools.make_image import run

KERNEL_LOAD_OFFSET = 0x8000
NO_BOARD_TYPE = 0xFFFFFFFF

USER, FIQ, SVC, HYP, SYSTEM = 0x10, 0x11, 0x13, 0x1A, 0x1F
MODE_MASK = 0x1F
IRQ_FIQ_MASKED = 0xC0
MMU_AND_DATA_CACHE = 0x5


def compile_tree(root):
    return run("dtc", "-q", "-O", "dtb", input=f"/dts-v1/; / {{ {root} }};".encode())


def tree_with_ram(start, size=0x4000000):
    return compile_tree(f'memory {{ device_type = "memory"; reg = <{start} {size}>; }};')


def check_hand_off(report, kernel, ram_start, board, tree, mode):
    """Holds the sample kernel's report against all that a kernel is promised."""
    assert (report["size"], report["crc32"]) == (len(kernel), zlib.crc32(kernel))
    assert report["pc"] == ram_start + KERNEL_LOAD_OFFSET
    assert (report["r0"], report["r1"], report["r2"]) == (0, board, tree)
    assert report["cpsr"] & (MODE_MASK | IRQ_FIQ_MASKED) == mode | IRQ_FIQ_MASKED
    assert (report["sctlr"] | report["hsctlr"]) & MMU_AND_DATA_CACHE == 0
