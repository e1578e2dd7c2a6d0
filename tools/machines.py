"""Runs images on QEMU's machines, for `make run`, `make bench` and the tests.

Every process started here has a time limit and is ended when its `with` block is left.
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
from contextlib import ExitStack
from pathlib import Path

import pexpect

from tools.make_image import TARGET_BUILD

EDK2_CODE = Path("/usr/share/AAVMF/AAVMF32_CODE.fd")
EDK2_VARIABLES = Path("/usr/share/AAVMF/AAVMF32_VARS.fd")
U_BOOT = Path("/usr/lib/u-boot/qemu_arm/u-boot.bin")

MIB = 1 << 20
VIRT_RAM = 0x40000000
TIME_LIMIT = 120  # Seconds.

KERNEL_SIZE_WORD = 4  # Offsets of what tests/kernel/ leaves for us to fill in.
LOADER_PARAMETERS = 12


def sample_kernel(appendix=b""):
    """The sample kernel, grown by bytes that its checksum then covers too."""
    kernel = bytearray((TARGET_BUILD / "tests/kernel/sample_kernel.bin").read_bytes() + appendix)
    struct.pack_into("<I", kernel, KERNEL_SIZE_WORD, len(kernel))
    return bytes(kernel)


def loader(entry, r0=0, r1=0, r2=0, cpsr=0, mmu=False):
    """A boot loader that jumps to `entry`. A `cpsr` of 0 leaves the mode as it is."""
    code = bytearray((TARGET_BUILD / "tests/kernel/loader.bin").read_bytes())
    struct.pack_into("<6I", code, LOADER_PARAMETERS, r0, r1, r2, entry, cpsr, mmu)
    return bytes(code)


class Machine(ExitStack):
    """One QEMU run: set it up, start() it, talk to its `console`, and finish() it.

    Its RAM is a file, so it can still be read after the kernel has ended the machine.
    """

    def __init__(self, board="virt,highmem=off", cpu="cortex-a15", ram_size=512 * MIB):
        super().__init__()
        self.folder = Path(self.enter_context(tempfile.TemporaryDirectory()))
        self.ram_start = 0 if board == "none" else VIRT_RAM
        self.console = None
        self._ram = self.folder / "ram"
        self._log = self.folder / "console"
        self._arguments = [
            *("-machine", f"{board},memory-backend=ram", "-cpu", cpu, "-m", f"{ram_size}B"),
            *(
                "-object",
                f"memory-backend-file,id=ram,size={ram_size},mem-path={self._ram},share=on",
            ),
            *("-nodefaults", "-display", "none", "-serial", "stdio", "-semihosting", "-no-reboot"),
        ]

    def add(self, *arguments):
        self._arguments += map(str, arguments)

    def file(self, name, data):
        path = self.folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    def place(self, address, data, start_here=False):
        path = self.file(f"at-{address:x}", data)
        start = ",cpu-num=0" if start_here else ""
        self.add("-device", f"loader,file={path},addr={address:#x},force-raw=on{start}")

    def add_edk2(self):
        variables = shutil.copy(EDK2_VARIABLES, self.folder)
        self.add("-drive", f"if=pflash,format=raw,readonly=on,file={EDK2_CODE}")
        self.add("-drive", f"if=pflash,format=raw,file={variables}")
        self.add("-boot", "menu=on,splash-time=0")

    def add_disk(self, files):
        for name, data in files.items():
            self.file(f"disk/{name}", data)
        self.add("-drive", f"file=fat:rw:{self.folder}/disk,format=raw,if=virtio")

    def add_tpm(self):
        """Returns the log in which the TPM dumps each command that it receives."""
        socket, log = self.folder / "tpm.socket", self.folder / "tpm.log"
        tpm = subprocess.Popen(
            ["swtpm", "socket", "--tpm2", "--terminate", "--tpmstate", f"dir={self.folder}"]
            + ["--ctrl", f"type=unixio,path={socket}", "--log", f"file={log},level=20"]
        )
        self.callback(tpm.wait)
        self.callback(tpm.kill)
        deadline = time.monotonic() + TIME_LIMIT
        while not socket.exists():
            if tpm.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("swtpm did not start")
            time.sleep(0.01)
        self.add("-chardev", f"socket,id=tpm,path={socket}")
        self.add("-tpmdev", "emulator,id=tpm,chardev=tpm", "-device", "tpm-tis-device,tpmdev=tpm")
        return log

    def start(self):
        self.console = pexpect.spawn("qemu-system-arm", self._arguments, timeout=TIME_LIMIT)
        self.callback(self.console.close, force=True)
        self.console.logfile_read = self.enter_context(open(self._log, "wb"))

    def finish(self):
        """Waits for the sample kernel to end the machine, and returns its report."""
        if self.console is None:
            self.start()
        ended = self.console.expect([pexpect.TIMEOUT, pexpect.EOF])
        self.console.close(force=True)
        if not ended or self.console.exitstatus != 0 or "kernel:" not in self.output:
            raise RuntimeError(f"the kernel did not end the machine. The console:\n{self.output}")
        lines = re.findall(r'kernel:[^"\n]*', self.output)  # Without the quoted command line.
        fields = re.findall(r"([\w-]+)=(\w+)", "\n".join(lines))
        return {name: int(value, 16) if value[:2] == "0x" else value for name, value in fields}

    @property
    def output(self):
        """All that the console has shown, as plain lines."""
        text = re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", self._log.read_text(errors="replace"))
        return re.sub(r"\n+", "\n", text)

    def read(self, address, size):
        with open(self._ram, "rb") as ram:
            return os.pread(ram.fileno(), size, address - self.ram_start)
