"""The firmware's road on EDK II and U-Boot, judged by what the kernel finds in memory."""

import hashlib
import random
import re
import struct
import zlib
from uuid import UUID

import libfdt
import pytest

from common import (
    HYP,
    KERNEL_LOAD_OFFSET,
    MODE_MASK,
    NO_BOARD_TYPE,
    SVC,
    check_hand_off,
    compile_tree,
)
from tools.machines import MIB, U_BOOT, Machine
from tools.make_image import make_image, run

MEMRESERVE = UUID("888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2")
MEMORY_MAP = UUID("800f683f-d08b-423a-a293-965c3c6fe2b4")
PROCESSOR_STATE = UUID("ef79e4aa-3c3d-4989-b902-07a943e550d2")
RANDOM_SEED = UUID("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b")
TPM_LOG = UUID("fe3cbdea-6ae0-42bc-b030-3766115ee0cd")
INITRD = UUID("5568e427-68fc-4f3d-ac74-ca555231cc68")
FRAMEBUFFER = UUID("e03fc20a-85dc-406e-b90e-4ab502371d95")

LOADER_DATA = 2
RUNTIME = 1 << 63
PAGE = 0x1000
SYSTEM_TABLE_ENTRIES = 64  # The offset of their count and their address.

FILE_TREE = compile_tree('model = "from a file";')
DISK = "PciRoot(0x0)/Pci(0x1,0x0)/HD(1,MBR,0xBE1AFDFA,0x3F,0xFBFC1)"


class Handover:
    """Lets the machine boot, checks what any boot must hand over, and reads the rest on demand."""

    def __init__(self, machine, kernel, mode=SVC):
        self.machine = machine
        self.report = machine.finish()
        tree, base = self.report["r2"], self.report["pc"] & -2 * MIB
        check_hand_off(self.report, kernel, base, NO_BOARD_TYPE, tree, mode)

        self.tree = libfdt.Fdt(machine.read(tree, self.unpack(tree + 4, ">I")[0]))
        start, size, stride = (
            self.chosen_number(f"mmap-{n}") for n in ("start", "size", "desc-size")
        )
        # Each is: type, physical start, virtual start, pages, attributes.
        self.regions = [self.unpack(at, "<I4x4Q") for at in range(start, start + size, stride)]
        self.runtime_regions = [region for region in self.regions if region[4] & RUNTIME]
        assert self.is_loader_data(base + 0x3000, 32 * MIB) and self.is_loader_data(tree, 2 * MIB)

        count, entries = self.unpack(
            self.chosen_number("system-table") + SYSTEM_TABLE_ENTRIES, "<2I"
        )
        entries = machine.read(self.physical(entries), 20 * count)
        self.tables = {UUID(bytes_le=guid): at for guid, at in struct.iter_unpack("<16sI", entries)}
        assert self.tables[MEMORY_MAP] + 24 == start
        assert self.table(MEMORY_MAP, "<3I") == (size, stride, self.chosen_number("mmap-desc-ver"))
        assert self.table(MEMRESERVE, "<2Q") == (0, 0)
        first_cpsr, first_control, last_cpsr, last_control = self.table(PROCESSOR_STATE, "<4I")
        assert first_cpsr & MODE_MASK == last_cpsr & MODE_MASK == mode
        assert first_control & last_control & 1

    def unpack(self, address, layout):
        return struct.unpack(layout, self.machine.read(address, struct.calcsize(layout)))

    def table(self, guid, layout):
        return self.unpack(self.tables[guid], layout)

    def property(self, path, name):
        return bytes(self.tree.getprop(self.tree.path_offset(path), name))

    def chosen_number(self, name):
        return int.from_bytes(self.property("/chosen", f"tavik,uefi-{name}"), "big")

    def physical(self, address):
        for _, start, virtual, pages, _ in self.runtime_regions:
            if virtual <= address < virtual + pages * PAGE:
                return address - virtual + start
        return address

    def is_loader_data(self, address, size):
        return any(
            kind == LOADER_DATA and start <= address and address + size <= start + pages * PAGE
            for kind, start, _, pages, _ in self.regions
        )

    def initrd(self):
        base, size = self.table(INITRD, "<2I")
        assert self.is_loader_data(base, size)
        assert base + size <= self.report["pc"] - KERNEL_LOAD_OFFSET + 512 * MIB
        return self.machine.read(base, size)


@pytest.fixture
def edk2():
    with Machine(ram_size=1024 * MIB) as machine:
        machine.add_edk2()
        yield machine


def boot_directly(machine, image, command_line):
    machine.add("-kernel", machine.file("image", image.data), "-append", command_line)


def boot_from_shell(machine, files, *commands):
    script = "".join(f"{command}\r\n" for command in ["fs0:", *commands])
    machine.add_disk({"startup.nsh": script.encode(), **files})
    machine.start()
    machine.console.expect("startup.nsh")
    machine.console.send(" ")  # Cuts the countdown short.


def pcr9_digests(tpm_log):
    """The SHA-256 digests of the PCR_Extend commands for PCR 9 that reached the TPM."""
    dumps = re.findall(r"SWTPM_IO_Read: length \d+\n((?:[ 0-9A-F]+\n)+)", tpm_log.read_text())
    commands = [bytes.fromhex(dump) for dump in dumps]
    extends = [command for command in commands if command[6:14] == struct.pack(">2I", 0x182, 9)]
    return [re.search(rb"\x00\x0B(.{32})", command[27:], re.S)[1] for command in extends]


def test_edk2_with_every_device(edk2, kernel, image):
    ram_disk = random.Random(1).randbytes(100_001)
    tpm_log = edk2.add_tpm()
    edk2.add(
        "-device", "virtio-rng-pci", "-device", "ramfb", "-initrd", edk2.file("disk", ram_disk)
    )
    boot_directly(edk2, image, "video=efifb:640x480")
    found = Handover(edk2, kernel)

    line = "video=efifb:640x480 initrd=initrd"  # The firmware adds the last word.
    assert found.property("/chosen", "bootargs") == f"{line}\0".encode()
    assert b"virt" in found.property("/", "compatible")
    assert found.initrd() == ram_disk
    size, seed = found.table(RANDOM_SEED, "<I32s")
    assert size == 32 and len(set(seed)) > 16
    display_type, *geometry, base, size, line_length = found.table(FRAMEBUFFER, "<15xB2x3H2I4xH")
    assert (display_type, geometry, size, line_length) == (0x70, [640, 480, 32], 2560 * 480, 2560)
    assert any(start == base for _, start, *_ in found.regions)
    _, start, virtual, *_ = found.runtime_regions[0]
    assert virtual == 512 * MIB + start % 0x10000

    digests = [
        hashlib.sha256(data).digest() for data in (f"{line}\0".encode("utf-16-le"), ram_disk)
    ]
    assert pcr9_digests(tpm_log) == digests
    size, _, version = found.table(TPM_LOG, "<2IB")
    log = edk2.read(found.tables[TPM_LOG] + 9, size)
    assert version == 2 and log[32:47] == b"Spec ID Event03"
    assert digests[0] in log and log.endswith(b"LOADED_IMAGE::LoadOptions\0")


def test_edk2_shell_with_files(edk2, kernel, image):
    files = {"tavik.efi": image.data, "t.dtb": FILE_TREE, "a": b"A" * 5000, "dir/b": b"B" * 5000}
    boot_from_shell(
        edk2,
        files,
        "tavik.efi dtb=missing",
        "echo returned %lasterror%",
        f"tavik.efi dtb={DISK}/\\t.dtb initrd=a initrd=/dir/b",
    )
    found = Handover(edk2, kernel)
    assert re.search(
        r"Failed to open file: missing\n.*Failed to load device tree!\n.*^returned 0x80000001$",
        edk2.output,
        re.S | re.M,
    )
    assert found.property("/", "model") == b"from a file\0"
    assert found.initrd() == files["a"] + files["dir/b"]


def test_edk2_shell_with_a_directory(edk2, kernel, image):
    boot_from_shell(
        edk2,
        {"tavik.efi": image.data, "dir/t.dtb": FILE_TREE},
        f"tavik.efi dtb={DISK}/dir/t.dtb",  # Only the first node after the device counts.
        "echo returned %lasterror%",
        f"tavik.efi dtb={DISK}/\\dir\\t.dtb initrd=dir",
    )
    found = Handover(edk2, kernel)
    assert re.search(
        r"Failed to read file\n.*Failed to load device tree!\n.*^returned 0x80000001$"
        r".*Failed to read file\n.*Failed to load initrd: 0x80000001$",
        edk2.output,
        re.S | re.M,
    )
    assert found.property("/", "model") == b"from a file\0"
    assert INITRD not in found.tables


@pytest.mark.parametrize(
    "options, mastering", [("novamap,disable_early_pci_dma", "off"), ("novamap", "on")]
)
def test_edk2_quiet_with_a_device_behind_a_bridge(edk2, kernel, image, options, mastering):
    edk2.add(
        "-device",
        "pci-bridge,id=bridge,chassis_nr=1",
        "-device",
        "virtio-rng-pci,bus=bridge,addr=1",
    )
    boot_directly(edk2, image, f"quiet efi={options}")
    found = Handover(edk2, kernel)
    assert found.report["bus-master"] == mastering
    assert "EFI stub" not in edk2.output
    assert found.runtime_regions and all(
        start == virtual for _, start, virtual, *_ in found.runtime_regions
    )


def test_edk2_refuses_a_kernel_whose_data_would_not_fit(edk2, kernel):
    boot_directly(edk2, make_image(kernel, 32 * MIB - 0x5000 - len(kernel) + 1), "")
    edk2.start()
    edk2.console.expect("Unable to allocate memory for uncompressed kernel.*Failed to relocate")


def shell_variable(name, vendor, data):
    """A lasting, authenticated variable, as the shell's `dmpstore` loads it."""
    name = f"{name}\0".encode("utf-16-le")
    record = struct.pack("<2I", len(name), len(data)) + name + UUID(vendor).bytes_le
    record += struct.pack("<I", 0x27) + data
    return record + struct.pack("<I", zlib.crc32(record))


def test_edk2_under_secure_boot(edk2, kernel, image):
    edk2.file("image", image.data)
    for command in [
        "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=test -keyout key -out cert",
        "cert-to-efi-sig-list cert list",
        "sign-efi-sig-list -k key -c cert db list db",
        "sign-efi-sig-list -k key -c cert PK list PK",
        "sbsign --key key --cert cert --output signed image",
    ]:
        run(*command.split(), cwd=edk2.folder)
    db, pk, signed = ((edk2.folder / name).read_bytes() for name in ("db", "PK", "signed"))
    keys = shell_variable("db", "d719b2cb-3d3a-4596-a3bc-dad00e67656f", db)
    keys += shell_variable("PK", "8be4df61-93ca-11d2-aa0d-00e098032b8c", pk)

    files = {"keys": keys, "tavik.efi": signed, "t.dtb": FILE_TREE}
    boot_from_shell(edk2, files, "dmpstore -all -l keys", "tavik.efi dtb=t.dtb")
    found = Handover(edk2, kernel)
    assert "UEFI Secure Boot is enabled.\nEFI stub: ERROR: Ignoring DTB from" in edk2.output
    assert b"virt" in found.property("/", "compatible")


@pytest.mark.parametrize("virtualization, mode", [("off", SVC), ("on", HYP)])
def test_u_boot(kernel, image, virtualization, mode):
    with Machine(f"virt,highmem=off,virtualization={virtualization}") as machine:
        machine.add("-bios", U_BOOT, "-device", "virtio-rng-pci")
        machine.add_disk({"EFI/BOOT/BOOTARM.EFI": image.data})
        found = Handover(machine, kernel, mode)
        assert found.table(RANDOM_SEED, "<I") == (32,)
