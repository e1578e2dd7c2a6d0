"""Runs the image under Unicorn with CP15 played by the test, so that any core can be imitated and
each cache operation seen. QEMU's own machines model no caches."""

import struct

import unicorn
from unicorn import arm_const

from common import MODE_MASK, SVC
from tools.machines import MIB

RETURN = 0x7FFFF000
TIME_LIMIT_US = 60_000_000

ISB = 0xF57FF06F
FLAG_Z = 1 << 30

# Registers and operations are named "CRn,CRm,opc2", with "h" in front for those of HYP mode.
MIDR, CTR, SCTLR, HSCTLR = "0,0,0", "0,0,1", "1,0,0", "h1,0,0"
ID_MMFR0, ID_MMFR1 = "0,1,4", "0,1,5"
CLEAN_LINE, TEST_AND_CLEAN = "7,14,1", "7,14,3"

CORTEX_A15 = {MIDR: 0x412FC0F1, CTR: 0x8444C004, ID_MMFR0: 0x10201105, ID_MMFR1: 0x20000000}
A15_LINE = 64


def register(name):
    return getattr(arm_const, f"UC_ARM_REG_{name.upper()}")


def condition_holds(instruction, cpsr):
    zero = bool(cpsr & FLAG_Z)
    return {0x0: zero, 0x1: not zero, 0xE: True}[instruction >> 28]


class PlayedCore:
    """`log` lists each CP15 write as (name, value), each read as its name, and each ISB."""

    def __init__(self, image, load, cp15, mode=SVC):
        self.image, self.load, self.cp15, self.mode = image, load, dict(cp15), mode
        self.log = []
        self.on_write = lambda name, value: None
        self.dirty_rounds = 3  # How often TEST_AND_CLEAN finds more to do.
        self.cpu = unicorn.Uc(unicorn.UC_ARCH_ARM, unicorn.UC_MODE_ARM)
        # Nothing lies at the addresses that the image is linked for, so using one faults.
        self.cpu.mem_map(MIB, (1 << 32) - MIB)
        self.cpu.mem_write(load, image.data)
        self.play_cp15_at(load)

    def play_cp15_at(self, load):
        """Watches the hand-written code of a copy of the image."""
        begin, end = (load + self.image.symbols[name] for name in ("boot_entry", "entry_code_end"))
        self.cpu.hook_add(unicorn.UC_HOOK_CODE, self._step, begin=begin, end=end - 1)

    def address(self, symbol):
        return self.load + self.image.symbols[symbol]

    def __getitem__(self, name):
        return self.cpu.reg_read(register(name))

    def __setitem__(self, name, value):
        self.cpu.reg_write(register(name), value)

    def words(self, address, count):
        return list(struct.unpack(f"<{count}I", self.cpu.mem_read(address, 4 * count)))

    def run(self, symbol, until=RETURN, **registers):
        for name, value in {"lr": RETURN, **registers}.items():
            self[name] = value
        self.cpu.emu_start(self.address(symbol), until, timeout=TIME_LIMIT_US)
        assert self["pc"] == until

    def watch(self, kind, callback, **span):
        self.cpu.hook_add(kind, lambda _, *details: callback(*details[:-1]), **span)

    def _step(self, _, address, _size, _data):
        (instruction,) = self.words(address, 1)
        target = f"r{instruction >> 12 & 15}"
        if instruction == ISB:
            self.log.append("isb")
        elif instruction & 0xFFFF0FFF == 0xE10F0000:  # MRS from CPSR: Unicorn has no HYP mode.
            self[target] = self["cpsr"] & ~MODE_MASK | self.mode
        elif instruction & 0x0F000F10 == 0x0E000F10:
            if condition_holds(instruction, self["cpsr"]):
                self._access_cp15(instruction, target)
        else:
            return
        self["pc"] = address + 4

    def _access_cp15(self, instruction, target):
        prefix = {0: "", 4: "h"}[instruction >> 21 & 7]
        name = f"{prefix}{instruction >> 16 & 15},{instruction & 15},{instruction >> 5 & 7}"
        if not instruction & 1 << 20:
            self.cp15[name] = self[target]
            self.log.append((name, self[target]))
            self.on_write(name, self[target])
            return
        self.log.append(name)
        if name == TEST_AND_CLEAN:
            self.dirty_rounds -= 1
            self["cpsr"] = self["cpsr"] & ~FLAG_Z | (0 if self.dirty_rounds else FLAG_Z)
        else:
            self[target] = self.cp15.get(name, 0)
