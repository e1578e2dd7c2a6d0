"""The boot loader's road, on QEMU's cores."""

import functools
import random
import struct
from dataclasses import dataclass

import pexpect
import pytest

from common import (
    FIQ,
    HYP,
    IRQ_FIQ_MASKED,
    KERNEL_LOAD_OFFSET,
    NO_BOARD_TYPE,
    SVC,
    SYSTEM,
    USER,
    check_hand_off,
    tree_with_ram,
)
from tools.machines import MIB, U_BOOT, VIRT_RAM, Machine, loader, sample_kernel
from tools.make_image import compress, link_image, make_image

BOARD = 0x8E0
HYP_BOARD = "virt,virtualization=on"

# On `virt` the first MiB holds QEMU's own tree, so these boots use the RAM from the next guess on.
VIRT_BASE = VIRT_RAM + 128 * MIB
TREE, LOADER = 120 * MIB, 121 * MIB


@functools.cache
def kernel_and_image(size):
    code = U_BOOT.read_bytes()
    appendix = {
        "tiny": b"",
        "medium": code[:200_001],
        "large": code + random.Random(1).randbytes(300_000) + bytes(24 * MIB) + code,
    }[size]
    kernel = sample_kernel(appendix)
    return kernel, make_image(kernel)


@dataclass
class Boot:
    """Addresses count from the first guess at the start of RAM."""

    load: int = KERNEL_LOAD_OFFSET
    size: str = "medium"
    cpu: str = "cortex-a15"
    board: str = "none"
    mode: int = SVC
    bank: int | None = None  # Where the tree says that RAM begins; None for no tree.
    ram_start: int = 0  # Where the kernel should find it.


OLD_CORES = "sa1100 sa1110 ti925t".split()
CORES = (
    "arm926 arm946 arm1026 pxa270 arm1136 arm1176 cortex-a8 cortex-a9 cortex-a7 cortex-a15".split()
)

BOOTS = {
    # Each is moved. An old core keeps its guess, which lies outside the bank.
    **{cpu: Boot(cpu=cpu, bank=MIB) for cpu in OLD_CORES},
    **{cpu: Boot(cpu=cpu, bank=MIB, load=2 * MIB + 0x9000, ram_start=2 * MIB) for cpu in CORES},
    "as linked": Boot(load=0, size="tiny"),
    "just below, caches put off": Boot(load=0x1000),
    "just below, on an old core": Boot(load=0x1020, cpu="sa1110"),
    "below, caches put off, not moved": Boot(
        load=15 * MIB + 0x80000, bank=16 * MIB, ram_start=16 * MIB
    ),
    "far below": Boot(load=0x20, bank=16 * MIB, ram_start=16 * MIB),
    "guess confirmed": Boot(bank=0),
    "just above": Boot(load=0xB000, size="tiny"),
    "far above": Boot(load=64 * MIB),
    "outside the window, across a section": Boot(
        load=384 * MIB - 0x1100, bank=2 * MIB, ram_start=2 * MIB
    ),
    "large, inside": Boot(load=20 * MIB + 0x20, size="large"),
    "FIQ mode": Boot(mode=FIQ, bank=0),
    "system mode": Boot(mode=SYSTEM),
    "user mode": Boot(mode=USER, bank=0),
    "user mode on an old core": Boot(mode=USER, cpu="sa1100"),
    "HYP mode": Boot(mode=HYP, board=HYP_BOARD, load=64 * MIB),
    "HYP mode, moved": Boot(mode=HYP, board=HYP_BOARD, load=0x1020, bank=0),
    "HYP mode, moved, GICv3": Boot(mode=HYP, board=HYP_BOARD + ",gic-version=3", cpu="max"),
}


@pytest.mark.parametrize("boot", BOOTS.values(), ids=BOOTS)
def test_boot(boot):
    kernel, image = kernel_and_image(boot.size)
    base = 0 if boot.board == "none" else VIRT_BASE
    tree = 0 if boot.bank is None else base + TREE
    with Machine(boot.board, boot.cpu) as machine:
        machine.place(base + boot.load, image.data)
        if tree:
            machine.place(tree, tree_with_ram(base + boot.bank))
        # In user mode the loader must be at the vectors, to be the debug monitor as well.
        start = loader(base + boot.load, r0=9, r1=BOARD, r2=tree, cpsr=boot.mode)
        machine.place(0 if boot.mode == USER else base + LOADER, start, start_here=True)
        report = machine.finish()
    mode = HYP if boot.mode == HYP else SVC
    check_hand_off(report, kernel, base + boot.ram_start, BOARD, tree, mode)


def test_a_malformed_tree_keeps_the_guess(kernel, image):
    tree = bytearray(tree_with_ram(16 * MIB))
    length_word = tree.index(b"memory\0", tree.index(b"memory\0") + 1) - 8  # Of device_type.
    struct.pack_into(">i", tree, length_word, -12)  # Leads libfdt back to the same property.
    with Machine("none") as machine:
        machine.place(64 * MIB, image.data)
        machine.place(TREE, tree)
        machine.place(LOADER, loader(64 * MIB, r1=BOARD, r2=TREE), start_here=True)
        report = machine.finish()
        assert machine.read(TREE, len(tree)) == tree
    check_hand_off(report, kernel, 0, BOARD, TREE, SVC)


@pytest.mark.parametrize("mode", [SVC, HYP])
@pytest.mark.parametrize("mmu", [False, True])
def test_hand_back(kernel, image, mode, mmu):
    load, tree = VIRT_BASE + 64 * MIB, VIRT_BASE + TREE
    entry = load + image.symbols["uefi_continue_boot"]
    with Machine(HYP_BOARD if mode == HYP else "virt") as machine:
        machine.place(load, image.data)
        start = loader(
            entry, VIRT_BASE + KERNEL_LOAD_OFFSET, tree, 0x100, mode | IRQ_FIQ_MASKED, mmu
        )
        machine.place(VIRT_BASE + LOADER, start, start_here=True)
        report = machine.finish()
        built_own_table = any(machine.read(VIRT_BASE + 0x4000, 16))
    check_hand_off(report, kernel, VIRT_BASE, NO_BOARD_TYPE, tree, mode)
    assert built_own_table != mmu


def damaged(payload):
    return payload[:1000] + bytes([payload[1000] ^ 1]) + payload[1001:]


HALT = ["\n\n", "XZ-compressed data is corrupt", "\n\n -- System halted"]


@pytest.mark.parametrize(
    "spoil, size_error, texts",
    [(bytes, 0, [" done, booting the kernel.\n"]), (damaged, 0, HALT), (bytes, -1, HALT)],
    ids=["sound", "damaged", "longer than its size word"],
)
def test_texts_and_halt(kernel, spoil, size_error, texts):
    image = link_image(spoil(compress(kernel)), len(kernel) + size_error)
    load = 64 * MIB
    with Machine("none") as machine:
        machine.place(load, image.data, start_here=True)
        machine.add("-d", "cpu,nochain", "-dfilter", f"{load + image.symbols['boot_print']:#x}+4")
        machine.start()
        for text in ["Uncompressing Tavik...", *texts]:
            machine.console.expect(r"R00=(\w{8})")
            address = int(machine.console.match[1], 16)
            assert machine.read(address, len(text) + 1) == text.encode() + b"\0"
        if texts is HALT:
            assert machine.console.expect([pexpect.TIMEOUT, "kernel:|R00=", pexpect.EOF], 1) == 0
        else:
            machine.finish()


@pytest.mark.parametrize("board, mode", [("virt,highmem=off", SVC), (HYP_BOARD, HYP)])
def test_qemus_own_loader(kernel, image, board, mode):
    with Machine(board) as machine:
        machine.add("-kernel", machine.file("image", image.data))
        report = machine.finish()
        assert machine.read(report["r2"], 4) == b"\xD0\x0D\xFE\xED"
    check_hand_off(report, kernel, VIRT_RAM, NO_BOARD_TYPE, report["r2"], mode)


def test_u_boot_from_its_prompt(kernel, image):
    load = VIRT_BASE + 16 * MIB
    with Machine() as machine:
        machine.add("-bios", U_BOOT)
        machine.place(load, image.data)
        machine.start()
        machine.console.expect("autoboot")
        machine.console.send(" ")
        machine.console.expect("=> ")
        machine.console.sendline(f"bootz {load:#x} - $fdtcontroladdr")
        report = machine.finish()
        assert machine.read(report["r2"], 4) == b"\xD0\x0D\xFE\xED"
    check_hand_off(report, kernel, VIRT_BASE, 0, report["r2"], SVC)
