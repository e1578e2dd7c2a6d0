"""`make image`, and the file that it makes."""

import lzma
import struct
import subprocess
from pathlib import Path

import pefile
import pytest

from tools.make_image import ImageError, compress, link_image, run

PROJECT = Path(__file__).resolve().parents[2]


def make(**variables):
    command = [
        "make",
        "--silent",
        "image",
        *(f"{name}={value}" for name, value in variables.items()),
    ]
    return subprocess.run(command, cwd=PROJECT, capture_output=True, text=True, timeout=120)


def words(data, offset, count):
    return struct.unpack_from(f"<{count}I", data, offset)


@pytest.mark.parametrize(
    "kernel, bss_size",
    [(b"\1", "0x38DDC"), (bytes(range(256)) * 9999, "010")],
    ids=["a byte", "2 MiB"],
)
def test_boot_header_parameters_and_payload(tmp_path, kernel, bss_size):
    source, result = tmp_path / 'a $(kernel)\'s "name"', tmp_path / "new folder/image"
    source.write_bytes(kernel)
    assert make(KERNEL=source, KERNEL_BSS_SIZE=bss_size, IMAGE=result).returncode == 0
    data = result.read_bytes()

    assert words(data, 0, 9) == (0xE2255A4D,) * 2 + (0xE1A00000,) * 6 + (0xEA0003F6,)
    *fields, table, pe_offset = words(data, 0x24, 7)
    assert (*fields, pe_offset) == (0x016F2818, 0, len(data), 0x04030201, 0x45454545, 0x40)
    assert data[0x138:0x1000] == struct.pack("<2I", 0xE320F000, 0xE320F000).ljust(0xEC8, b"\0")

    size_word = words(data, table, 3)[2]
    bss = {"0x38DDC": 0x38DDC, "010": 10}[bss_size]
    assert words(data, table, 7) == (6, 0x5A534C4B, size_word, bss, 0x8000, 0x10000, 0)
    assert words(data, size_word, 1) == (len(kernel),)
    stream = compress(kernel)  # Also shows that compressing twice gives the same bytes.
    assert data[:size_word].endswith(stream) and lzma.decompress(stream) == kernel
    data_offset = size_word + 4 + 0xFFF & ~0xFFF
    assert not any(data[size_word + 4 : data_offset]) and len(data) == data_offset + 0x200
    assert str(PROJECT).encode() not in data


def test_pe_headers(image):
    at = image.symbols
    data_offset, end = at["decompressor_got"], at["stack_top"] + 0x10000 + 0x1FF & ~0x1FF
    pe = pefile.PE(data=image.data)

    def nonzero(header):
        fields = {name: getattr(header, name) for name, *_ in header.__keys__}
        return {name: value for name, value in fields.items() if value}

    assert nonzero(pe.FILE_HEADER) == dict(
        Machine=0x1C2, NumberOfSections=2, SizeOfOptionalHeader=0x90, Characteristics=0x306
    )
    assert nonzero(pe.OPTIONAL_HEADER) == dict(
        Magic=0x10B,
        MajorLinkerVersion=2,
        MinorLinkerVersion=0x14,
        SizeOfCode=data_offset - 0x1000,
        SizeOfInitializedData=end - data_offset,
        AddressOfEntryPoint=at["uefi_image_entry"],
        BaseOfCode=0x1000,
        BaseOfData=data_offset,
        SectionAlignment=0x1000,
        FileAlignment=0x200,
        MajorImageVersion=3,
        SizeOfImage=end,
        SizeOfHeaders=0x1000,
        Subsystem=10,
        NumberOfRvaAndSizes=6,
    )
    assert not any(
        entry.Size or entry.VirtualAddress for entry in pe.OPTIONAL_HEADER.DATA_DIRECTORY
    )
    sections = [
        (
            s.Name,
            s.VirtualAddress,
            s.PointerToRawData,
            s.Misc_VirtualSize,
            s.SizeOfRawData,
            s.Characteristics,
        )
        for s in pe.sections
    ]
    assert sections == [
        (b".text\0\0\0", 0x1000, 0x1000, data_offset - 0x1000, data_offset - 0x1000, 0x60000020),
        (b".data\0\0\0", data_offset, data_offset, end - data_offset, 0x200, 0xC0000040),
    ]


@pytest.mark.parametrize(
    "kernel_size, bss_size, complaint",
    [
        (None, "0", "No such file"),
        (0, "0", "is empty"),
        (1 << 32, "0", "too large"),
        (1, "12k", "no decimal or 0x number"),
        (1, "-1", "no decimal or 0x number"),
        (1, "0x100000000", "32 bits"),
    ],
)
def test_bad_input_leaves_no_image(tmp_path, kernel_size, bss_size, complaint):
    source, output = tmp_path / "kernel", tmp_path / "output"
    output.mkdir()
    if kernel_size is not None:
        with open(source, "wb") as file:
            file.truncate(kernel_size)
    result = make(KERNEL=source, KERNEL_BSS_SIZE=bss_size, IMAGE=output / "image")
    assert result.returncode != 0 and complaint in result.stderr
    assert not list(output.iterdir())


@pytest.mark.parametrize("name", ["kernel", "missing/../kernel", "symbolic", "hard"])
def test_the_image_never_replaces_the_kernel(tmp_path, name):
    source = tmp_path / "kernel"
    source.write_bytes(b"precious")
    (tmp_path / "symbolic").symlink_to(source)
    (tmp_path / "hard").hardlink_to(source)
    result = make(KERNEL=source, IMAGE=tmp_path / name)
    assert result.returncode != 0 and "same file" in result.stderr
    assert source.read_bytes() == b"precious"


def test_the_moved_image_must_fit_the_window():
    footprint = link_image(b"x", 1).symbols["image_end"] - 0x1000
    largest = (256 << 20) - 0x8000 - 0x900 - footprint
    link_image(b"x", largest)
    with pytest.raises(ImageError, match="too large"):
        link_image(b"x", largest + 1)


def test_an_absolute_address_fails_the_build(tmp_path):
    source = b'.section .parameters, "a"\n culprit: .word boot_fatal\n'
    run("arm-none-eabi-as", "-o", tmp_path / "pointer.o", input=source)
    with pytest.raises(ImageError, match="absolute address.*culprit"):
        link_image(b"x", 1, extra_objects=[tmp_path / "pointer.o"])
