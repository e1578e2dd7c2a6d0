@ What loaders read: the boot header, the PE/COFF headers and the parameter table.
@ The linker script computes the offsets and sizes.

#include "boot/image_layout.h"
#include "runtime/assembly.inc"

#define PE_MACHINE_ARM_MIXED        0x01C2
#define PE_FILE_EXECUTABLE          0x0002
#define PE_FILE_NO_LINE_NUMBERS     0x0004
#define PE_FILE_32BIT               0x0100
#define PE_FILE_NO_DEBUG            0x0200
#define PE32_MAGIC                  0x010B
#define PE_SUBSYSTEM_EFI_APP        10
#define PE_DATA_DIRECTORIES         6
#define PE_SECTION_CODE             0x00000020
#define PE_SECTION_DATA             0x00000040
#define PE_SECTION_EXECUTE          0x20000000
#define PE_SECTION_READ             0x40000000
#define PE_SECTION_WRITE            0x80000000

@ A section lies at the same offset in the file as in memory.
.macro pe_section name, offset, memory_size, file_size, flags
1:      .ascii      "\name"
        .org        1b + 8
        .word       \memory_size                @ VirtualSize
        .word       \offset                     @ VirtualAddress
        .word       \file_size                  @ SizeOfRawData
        .word       \offset                     @ PointerToRawData
        .word       0, 0                        @ PointerToRelocations, PointerToLinenumbers
        .short      0, 0                        @ NumberOfRelocations, NumberOfLinenumbers
        .word       \flags                      @ Characteristics
.endm

        .section    .header, "ax"

@ Where a boot loader jumps; boot_entry has the contract. Changes no register.
function image_start
        eor         r5, r5, #0x4D000            @ Its first two bytes read "MZ",
        eor         r5, r5, #0x4D000            @ and this undoes it.
        .rept       6
        mov         r0, r0
        .endr
        b           boot_entry

        .word       BOOT_HEADER_MAGIC
        .word       0                           @ Start address: none, it runs anywhere.
        .word       data_end - image_start      @ The file's length.
        .word       BOOT_HEADER_ENDIAN
        .word       PARAM_TABLE_PRESENT
        .word       parameter_table - image_start
        .word       .Lpe_signature - image_start

.Lpe_signature:
        .ascii      "PE\0\0"
        .short      PE_MACHINE_ARM_MIXED        @ Machine
        .short      2                           @ NumberOfSections
        .word       0                           @ TimeDateStamp
        .word       0, 0                        @ PointerToSymbolTable, NumberOfSymbols
        .short      .Lsections - .Loptional     @ SizeOfOptionalHeader
        .short      PE_FILE_EXECUTABLE | PE_FILE_NO_LINE_NUMBERS | PE_FILE_32BIT | PE_FILE_NO_DEBUG

.Loptional:
        .short      PE32_MAGIC
        .byte       0x02, 0x14                  @ Linker version
        .word       pe_text_size                @ SizeOfCode
        .word       pe_data_memory_size         @ SizeOfInitializedData
        .word       0                           @ SizeOfUninitializedData
        .word       uefi_image_entry - image_start  @ AddressOfEntryPoint
        .word       IMAGE_HEADERS_SIZE          @ BaseOfCode
        .word       pe_data_offset              @ BaseOfData
        .word       0                           @ ImageBase
        .word       PE_SECTION_ALIGN            @ SectionAlignment
        .word       PE_FILE_ALIGN               @ FileAlignment
        .short      0, 0                        @ Operating system version
        .short      3, 0                        @ Image version
        .short      0, 0                        @ Subsystem version
        .word       0                           @ Win32VersionValue
        .word       image_end - image_start     @ SizeOfImage
        .word       IMAGE_HEADERS_SIZE          @ SizeOfHeaders
        .word       0                           @ CheckSum
        .short      PE_SUBSYSTEM_EFI_APP        @ Subsystem
        .short      0                           @ DllCharacteristics
        .word       0, 0, 0, 0                  @ Stack and heap: reserve and commit
        .word       0                           @ LoaderFlags
        .word       PE_DATA_DIRECTORIES         @ NumberOfRvaAndSizes
        .space      8 * PE_DATA_DIRECTORIES     @ Signing fills in the certificate directory.

.Lsections:
        pe_section  .text, IMAGE_HEADERS_SIZE, pe_text_size, pe_text_size, \
                    (PE_SECTION_CODE | PE_SECTION_EXECUTE | PE_SECTION_READ)
        pe_section  .data, pe_data_offset, pe_data_memory_size, pe_data_file_size, \
                    (PE_SECTION_DATA | PE_SECTION_READ | PE_SECTION_WRITE)

        armv7       nop
        armv7       nop
        .org        IMAGE_HEADERS_SIZE

        .section    .parameters, "a"
        .balign     4

@ Tagged records, each led by its length in words.
landmark parameter_table
        .word       (.Lrecord_end - parameter_table) / 4
        .word       PARAM_TAG_KERNEL_SIZES
        .word       size_word_offset
landmark kernel_bss_size_word
        .word       kernel_bss_size
        .word       KERNEL_LOAD_OFFSET
        .word       BOOT_HEAP_SIZE
.Lrecord_end:
        .word       0                           @ No further record.
