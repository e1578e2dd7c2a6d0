"""Boots the sample kernel on both roads and shows the console. Keeps the image for a debugger."""

import re
from pathlib import Path

from tools.machines import Machine, sample_kernel
from tools.make_image import make_image

OUTPUT = Path("build/run")


def show(title, machine):
    machine.finish()
    print(f"\n== {title}")
    print(*re.findall(r"(?:EFI stub|kernel): .*", machine.output), sep="\n")


def main():
    image = make_image(sample_kernel())
    OUTPUT.mkdir(exist_ok=True)
    (OUTPUT / "tavik.elf").write_bytes(image.elf)
    path = OUTPUT / "tavik.img"
    path.write_bytes(image.data)
    print(f"{path}: {len(image.data)} bytes")

    with Machine() as machine:
        machine.add("-kernel", path)
        show("From a boot loader (QEMU's own)", machine)

    with Machine() as machine:
        machine.add_edk2()
        machine.add_tpm()
        machine.add("-device", "virtio-rng-pci", "-device", "ramfb")
        machine.add("-kernel", path, "-initrd", machine.file("initrd", b"a sample RAM disk"))
        machine.add("-append", "console=ttyAMA0 video=efifb:auto")
        show("From UEFI firmware (EDK II)", machine)


if __name__ == "__main__":
    main()
