"""What each row of the processor table does to CP15, operation by operation."""

import pytest
import unicorn

from common import HYP, SVC
from played_core import (
    CLEAN_LINE,
    CORTEX_A15,
    CTR,
    HSCTLR,
    ID_MMFR0,
    ID_MMFR1,
    MIDR,
    SCTLR,
    TEST_AND_CLEAN,
    PlayedCore,
)

LOAD = 0x52000000
DESTINATION = 0x50008000
TABLE = 0x50004000
START, END = 0x7FFFFFB0, 0x80000041

TTBR0, TTBCR, DACR = "2,0,0", "2,0,2", "3,0,0"
DSB, CP15_ISB, TLB, PREDICTORS = ("7,10,4", 0), ("7,5,4", 0), ("8,7,0", 0), ("7,5,6", 0)
I_CACHE, D_CACHE, BOTH_CACHES, UNIFIED = ("7,5,0", 0), ("7,6,0", 0), ("7,7,0", 0), ("7,0,0", 0)
CLEAN_DATA, CLEAN_UNIFIED = ("7,14,0", 0), ("7,15,0", 0)

# The routines start from these values of SCTLR, which show what they set and what they clear.
BEFORE_ENABLE = 0x10000002
BEFORE_DISABLE = 0xFFFFFFFF


def switch_on(control):
    return [(TTBR0, TABLE), (DACR, 0xFFFFFFFF), (SCTLR, control), SCTLR, TLB]


MMU_V4_ON = [DSB, TLB, SCTLR, *switch_on(0x1000503F)]
MMU_V6_ON = [SCTLR, (SCTLR, 0x10400000), DSB, TLB, SCTLR, *switch_on(0x1040503D)]
FARADAY_ON = [BOTH_CACHES, DSB, TLB, SCTLR, *switch_on(0x1000100F)]
BARRIERS_ON = [SCTLR, (SCTLR, 0x10000022), "isb"]
MMU_V7_ON = [
    *BARRIERS_ON,
    *(ID_MMFR0, DSB, TLB, SCTLR, TTBCR, (TTBR0, TABLE), (DACR, 0xFFFFFFFD), (TTBCR, 0x7FFFFFE8)),
    *(CP15_ISB, (SCTLR, 0x0040503D), SCTLR, CP15_ISB),
]
MPU_V4_ON = [
    *(("6,7,0", 0x3F), ("6,7,1", 0x3F), ("2,0,0", 0x80), ("2,0,1", 0x80), ("3,0,0", 0x80)),
    *(("5,0,1", 0xC000), ("5,0,0", 0xC000), DSB, I_CACHE, D_CACHE),
    *(SCTLR, (SCTLR, 0x1000102F), I_CACHE, D_CACHE),
]
MPU_V3_ON = [
    *(("6,7,0", 0x3F), ("2,0,0", 0x80), ("3,0,0", 0x80), ("5,0,0", 0xC000), UNIFIED),
    *(SCTLR, (SCTLR, 0x1000000F), UNIFIED),
]

MMU_V4_OFF = [SCTLR, (SCTLR, 0xFFFFFFF2), BOTH_CACHES, TLB]
MMU_V7_OFF = [SCTLR, (SCTLR, 0xFFFFFFFA), TLB, PREDICTORS, DSB, CP15_ISB]
MPU_V4_OFF = [SCTLR, (SCTLR, 0xFFFFFFF2), DSB, D_CACHE, I_CACHE]
MPU_V3_OFF = [SCTLR, (SCTLR, 0xFFFFFFF2), UNIFIED]

# Each clean with the caches on, and with them not yet on.
NO_CLEAN = [], []
V4_CLEAN = [CTR, I_CACHE, D_CACHE, DSB], []
V5TEJ_CLEAN = [TEST_AND_CLEAN] * 3 + [I_CACHE, DSB], []
FARADAY_CLEAN = [CLEAN_DATA, I_CACHE, DSB], []
V6_CLEAN = [CLEAN_DATA, I_CACHE, CLEAN_UNIFIED, DSB], [I_CACHE, DSB]
V7_TAIL = [DSB, I_CACHE, DSB, CP15_ISB]
V7_LINES = [(CLEAN_LINE, line) for line in (0x7FFFFF80, 0x7FFFFFC0, 0x80000000, 0x80000040)]
V7_CLEAN = [*BARRIERS_ON, ID_MMFR1, CTR, *V7_LINES, *V7_TAIL], [*BARRIERS_ON, *V7_TAIL]
MPU_V4_ENTRIES = [("7,14,2", n << 26 | s << 5) for s in range(8)[::-1] for n in range(64)[::-1]]
MPU_V4_CLEAN = [*MPU_V4_ENTRIES, I_CACHE, DSB], []
MPU_V3_CLEAN = [UNIFIED], []

# Where it can, each ID would also match a later row with other routines.
CORES = {
    "before ARM7": (0x41560610, [], [], NO_CLEAN),
    "ARM710": (0x41057100, [], [], NO_CLEAN),
    "ARM720T": (0x41807204, MMU_V4_ON, MMU_V4_OFF, NO_CLEAN),
    "ARM740T": (0x41807401, MPU_V3_ON, MPU_V3_OFF, MPU_V3_CLEAN),
    "ARM946": (0x41059461, MPU_V4_ON, MPU_V4_OFF, MPU_V4_CLEAN),
    "ARM926": (0x41169265, MMU_V4_ON, MMU_V4_OFF, V5TEJ_CLEAN),
    "other ARM7": (0x54027001, [], [], NO_CLEAN),
    "SA-1100": (0x4401A11B, MMU_V4_ON, MMU_V4_OFF, V4_CLEAN),
    "SA-1110": (0x6901B119, MMU_V4_ON, MMU_V4_OFF, V4_CLEAN),
    "Marvell 69x": (0x560569F3, MMU_V4_ON, MMU_V4_OFF, V4_CLEAN),
    "Marvell 8xx": (0x56158400, MMU_V4_ON, MMU_V4_OFF, V5TEJ_CLEAN),
    "other Marvell": (0x56251311, MMU_V4_ON, MMU_V4_OFF, V5TEJ_CLEAN),
    "FA526": (0x66055261, FARADAY_ON, MMU_V4_OFF, FARADAY_CLEAN),
    "ARMv4T": (0x41129200, MMU_V4_ON, MMU_V4_OFF, V4_CLEAN),
    "ARMv5TE": (0x69054117, MMU_V4_ON, MMU_V4_OFF, V4_CLEAN),
    "ARMv5TEJ": (0x4106A262, MMU_V4_ON, MMU_V4_OFF, V5TEJ_CLEAN),
    "ARM1136": (0x4117B363, MMU_V6_ON, MMU_V4_OFF, V6_CLEAN),
    "Cortex-A7": (0x410FC075, MMU_V7_ON, MMU_V7_OFF, V7_CLEAN),
    "unknown": (0x41038100, [], [], NO_CLEAN),
}


def operate(core, operation, destination=DESTINATION, start=START, end=END):
    """Checks the register contract, and returns the log after the read of MIDR."""
    kept = {"r4": destination, "r5": 0x55, "r7": 0x77, "r8": 0x88, "sp": 0}
    if operation != "caches_enable":
        kept["r6"] = 0x66
    core.run(operation, r0=start, r1=end, **kept)
    assert {name: core[name] for name in kept} == kept
    assert core.log[0] == MIDR
    return core.log[1:]


def new_core(image, load=LOAD, **changes):
    registers = {**CORTEX_A15, SCTLR: BEFORE_ENABLE, TTBCR: 0xFFFFFFFF}
    return PlayedCore(image, load, registers | changes)


def section_table(cached_sections, attributes):
    return [i << 20 | 0xC00 | (attributes if i in cached_sections else 0x12) for i in range(4096)]


@pytest.mark.parametrize("midr, enable, disable, cleans", CORES.values(), ids=CORES)
def test_row(image, midr, enable, disable, cleans):
    core = new_core(image, **{MIDR: midr})
    assert operate(core, "caches_enable") == enable
    attributes = 0x0E if enable is MMU_V7_ON else 0x1E
    table = section_table(range(0x500, 0x600), attributes) if TLB in enable else [0] * 4096
    assert core.words(TABLE, 4096) == table

    core = new_core(image, **{MIDR: midr, SCTLR: BEFORE_DISABLE})
    assert operate(core, "caches_disable") == disable

    for caches_not_on, clean in enumerate(cleans):
        core = new_core(image, **{MIDR: midr})
        assert operate(core, "caches_clean_range", DESTINATION | caches_not_on) == clean


@pytest.mark.parametrize(
    "ram, load, cached",
    [
        (0xF8000000, 0xF9000000, range(0xF80, 0x1000)),
        (0xF0000000, 0xFFF00000, range(0xF00, 0x1000)),
        (0x00200000, 0x30000000, [*range(0x002, 0x102), 0x300, 0x301]),
        # The entry code lies in one section, and the routine that maps it in the next.
        (0x00200000, 0x300FEF00, [*range(0x002, 0x102), 0x300, 0x301]),
    ],
)
def test_cached_sections(image, ram, load, cached):
    core = new_core(image, load)
    operate(core, "caches_enable", ram + 0x8000)
    assert core.words(ram + 0x4000, 4097) == section_table(cached, 0x0E) + [0]


def test_v7_without_an_mmu_turns_on_only_the_caches(image):
    core = new_core(image, **{ID_MMFR0: 0x30, SCTLR: 0x20})
    expected = [SCTLR, ID_MMFR0, DSB, SCTLR, CP15_ISB, (SCTLR, 0x0040503C), SCTLR, CP15_ISB]
    assert operate(core, "caches_enable") == expected
    assert not any(core.words(TABLE, 4096))


@pytest.mark.parametrize(
    "changes, start, end, work",
    [
        ({ID_MMFR1: 0x00020000}, START, END, [CLEAN_DATA]),
        ({}, 0x1000, 0x1000, [CTR]),
        (
            {CTR: 0x83338003},
            0xFFFFFFDF,
            0,
            [CTR, (CLEAN_LINE, 0xFFFFFFC0), (CLEAN_LINE, 0xFFFFFFE0)],
        ),
    ],
)
def test_v7_clean_variants(image, changes, start, end, work):
    core = new_core(image, **{SCTLR: 0x20}, **changes)
    log = operate(core, "caches_clean_range", start=start, end=end)
    assert log == [SCTLR, ID_MMFR1, *work, *V7_TAIL]


@pytest.mark.parametrize(
    "ctr, window, stride",
    [(0x4401A11B, 0x10000, 32), (0x0D152152, 0x8000, 32), (0x0D0C5000, 0x3000, 16)],
)
def test_v4_clean_reads_enough_to_evict_the_cache(image, ctr, window, stride):
    core = new_core(image, **{MIDR: 0x4401A11B, CTR: ctr})
    start = core.address("v4_cache_clean") & ~63
    reads = []
    core.watch(unicorn.UC_HOOK_MEM_READ, lambda _, at, *__: reads.append(at), begin=start, end=~0)
    operate(core, "caches_clean_range")
    assert reads == list(range(start, start + window, stride))


HYP_SETUP = [
    *(("h1,1,0", 0), ("h1,1,2", 0), ("h1,1,3", 0), (HSCTLR, 0), "h1,1,1", ("h1,1,1", 0x1F)),
    *(SCTLR, (SCTLR, 0xFFE7FE7F), MIDR, ("h0,0,0", 0x412FC0F1), "0,0,5", ("h0,0,5", 0x80000102)),
    "0,1,1",
]
ICC_HSRE = "h12,9,5"
GIC_SETUP = [ICC_HSRE, (ICC_HSRE, 0x9), "isb", ICC_HSRE]


@pytest.mark.parametrize(
    "mode, gic, sre_sticks, expected",
    [
        (SVC, 1, True, None),
        (HYP, 0, True, HYP_SETUP),
        (HYP, 1, True, [*HYP_SETUP, *GIC_SETUP, ("h12,11,0", 0)]),
        (HYP, 1, False, [*HYP_SETUP, *GIC_SETUP]),
    ],
)
def test_hyp_stub_setup(image, mode, gic, sre_sticks, expected):
    registers = {SCTLR: 0xFFFFFFDF, "h1,1,1": 0xFFFFFFFF, "0,0,5": 0x80000102, "0,1,1": gic << 28}
    core = PlayedCore(image, LOAD, CORTEX_A15 | registers, mode)
    if not sre_sticks:
        core.on_write = lambda *_: core.cp15.pop(ICC_HSRE, None)
    kept = {f"r{n}": 0x100 + n for n in (0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12)}
    core.run("hyp_stub_setup", **kept)
    assert {name: core[name] for name in kept} == kept
    assert core.log == (
        [("h12,0,0", core.address("hyp_stub_table")), *expected] if expected else []
    )
