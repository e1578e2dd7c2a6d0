"""Whole boots on a played Cortex-A15: where the image goes, what it writes, and what it cleans."""

import random

import pytest
import unicorn

from common import HYP, KERNEL_LOAD_OFFSET, SVC, tree_with_ram
from played_core import A15_LINE, CLEAN_LINE, CORTEX_A15, HSCTLR, MIDR, SCTLR, PlayedCore
from tools.make_image import make_image

RAM = 0x40200000
DESTINATION = RAM + KERNEL_LOAD_OFFSET
TREE = 0x41000000
STACK, HEAP, SECTION_MAP = 0x1000, 0x10000, 0x4000
KERNEL = b"tiny!"


@pytest.fixture(scope="module")
def image():
    return make_image(KERNEL)


class WriteBackCache:
    """Keeps the lines written while the data cache is on, until they are cleaned."""

    def __init__(self, core, control=SCTLR):
        self.core, self.control = core, control
        self.dirty, self.cleaned, self.written = set(), set(), set()
        core.watch(unicorn.UC_HOOK_MEM_WRITE, self.store)
        core.on_write = self.operate

    @property
    def on(self):
        return self.core.cp15.get(self.control, 0) & 4

    def store(self, _, address, *__):
        self.written.add(address)
        if self.on:
            self.dirty.add(address & -A15_LINE)

    def operate(self, name, value):
        if name == CLEAN_LINE:
            self.dirty.discard(value)
            self.cleaned.add(value)


def boot(image, load, kernel, moved_to=None):
    """Returns whether the caches went on late."""
    core = PlayedCore(image, load, CORTEX_A15)
    core.cpu.mem_write(load + len(image.data), b"\xA5" * (STACK + HEAP))
    core.cpu.mem_write(TREE, tree_with_ram(RAM))
    final = load if moved_to is None else moved_to
    if moved_to is not None:
        core.play_cp15_at(final)
    cache = WriteBackCache(core)
    on_at = {}
    for step in "finish_and_unpack", "unpack_kernel":
        at = final + image.symbols[step]
        core.watch(
            unicorn.UC_HOOK_CODE,
            lambda *_, step=step: on_at.update({step: cache.on}),
            begin=at,
            end=at,
        )
    core.run("image_start", until=DESTINATION, r0=9, r1=0x123, r2=TREE)

    assert (core["r0"], core["r1"], core["r2"]) == (0, 0x123, TREE)
    assert core.cpu.mem_read(DESTINATION, len(kernel)) == kernel
    assert core["sp"] == final + image.symbols["stack_top"]
    assert not cache.dirty and not cache.on
    allowed = [
        range(DESTINATION - SECTION_MAP, DESTINATION + len(kernel)),
        range(load + image.symbols["decompressor_got"], load + image.symbols["stack_top"]),
        range(final + image.symbols["boot_entry"], core["sp"] + HEAP),
    ]
    assert all(any(address in span for span in allowed) for address in cache.written)
    assert on_at["unpack_kernel"]
    return not on_at["finish_and_unpack"]


def base_after_move(image, kernel_end):
    return (kernel_end + 0x900 & ~0xFF) - (image.symbols["placement_check"] & ~0x1F)


def test_each_side_of_each_threshold(image):
    at = image.symbols

    def either_side(distance):
        """The last load with the destination at least this far into the image, and the next."""
        load = DESTINATION - distance & ~31
        return load, load + 32

    far_below, put_off = either_side(at["bss_end"] + 0x103FF8)
    clear, crowded = either_side(at["stack_top"] + HEAP + SECTION_MAP)
    overlapping, above = either_side(at["finish_and_unpack"] - len(KERNEL) + 1)
    moved = base_after_move(image, DESTINATION + len(KERNEL))
    for load, moved_to, late in [
        (far_below, None, False),
        (put_off, None, True),
        (clear, None, True),
        (crowded, moved, True),
        (DESTINATION - 0x2000, moved, True),
        (overlapping, moved, True),
        (above, None, True),
        (DESTINATION - 0xFE0, None, False),
    ]:
        assert boot(image, load, KERNEL, moved_to) == late, hex(load)


@pytest.mark.parametrize("overlap", [1, 0xFF, 0x100, 0x3001])
def test_a_move_spares_the_code_that_makes_it(image, overlap):
    """The copy lands closest to the running code when the kernel only just reaches it."""
    load = DESTINATION + 0x100 - image.symbols["finish_and_unpack"] % 0x100 // 32 * 32
    size = load + image.symbols["finish_and_unpack"] - DESTINATION + overlap
    kernel = random.Random(overlap).randbytes(size)
    assert not boot(make_image(kernel), load, kernel, base_after_move(image, DESTINATION + size))


def test_an_old_core_keeps_the_guess_without_entering_libfdt(image):
    core = PlayedCore(image, 0x42000000, {MIDR: 0x41129200})
    core.cpu.mem_write(TREE, tree_with_ram(RAM))
    core.run("image_start", until=0x40008000, r2=TREE)
    assert core["r2"] == TREE


@pytest.mark.parametrize("mode, control", [(SVC, SCTLR), (HYP, HSCTLR)])
def test_hand_back_cleans_all_that_is_used_with_the_mmu_off(image, mode, control):
    core = PlayedCore(image, 0x5F000000, CORTEX_A15 | {control: 0x40001005}, mode)
    cache = WriteBackCache(core, control)
    cache.dirty.update(range(TREE, TREE + 0x10040, A15_LINE))
    core.run(
        "uefi_continue_boot",
        until=core.address("unpack_kernel"),
        r0=DESTINATION,
        r1=TREE + 8,
        r2=0x10000,
    )
    if mode == HYP:  # Barriers on before anything needs them, and exceptions in A32 state.
        assert core.log[:3] == [HSCTLR, (HSCTLR, 0x40001025), "isb"]
        assert (core.cp15[HSCTLR], core.cp15["h12,0,0"]) == (
            0x1025,
            core.address("hyp_boot_vectors"),
        )
    needed = range(core.address("finish_and_unpack"), core.address("entry_code_end"), 4)
    assert {at & -A15_LINE for at in needed} <= cache.cleaned
    assert not any(line < core.load for line in cache.dirty)


def test_a_division_by_zero_halts_with_its_text_before_the_offset_table_is_patched(image):
    core = PlayedCore(image, 0x5F000000, CORTEX_A15)
    texts = []

    def printed(*_):
        texts.append(core.cpu.mem_read(core["r0"], 64).partition(b"\0")[0])

    hook = core.address("boot_print")
    core.watch(unicorn.UC_HOOK_CODE, printed, begin=hook, end=hook)
    core["r0"], core["r1"], core["sp"] = 48, 0, RAM
    core.cpu.emu_start(core.address("__aeabi_uidiv"), 0, count=1000)
    assert texts == [b"\n\n", b"Attempting division by 0!", b"\n\n -- System halted"]
