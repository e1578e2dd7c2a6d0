@ The routines behind caches_enable and caches_disable, under the register contract of cpu_table.S.
@ The order of the barriers, invalidations and register writes in each is part of its job.

#include "boot/image_layout.h"
#include "runtime/assembly.inc"

@ A first-level section descriptor.
#define SECTION_TO_ENTRY_SHIFT  18          /* From a section's base to its offset in the table. */
#define SECTION_TYPE            0x02
#define SECTION_B               (1 << 2)
#define SECTION_C               (1 << 3)
#define SECTION_BIT4            (1 << 4)    /* Before ARMv6 it must be set; in ARMv7 it is XN. */
#define SECTION_FULL_ACCESS     (3 << 10)
#define SECTION_UNCACHED        (SECTION_TYPE | SECTION_BIT4)
#define SECTION_CACHED_V7       (SECTION_TYPE | SECTION_B | SECTION_C)
#define SECTION_CACHED_V4       (SECTION_CACHED_V7 | SECTION_BIT4)

#define SECTION_MAP_ALIGN_BITS  14
#define WINDOW_ALIGN_BITS       18

#define DACR_ALL_MANAGERS       0xFFFFFFFF
#define DACR_DOMAIN0_CLIENT     0xFFFFFFFD  /* Only a client is held to XN. */

#define TTBCR_N                 7
#define TTBCR_PD0               (1 << 4)
#define TTBCR_EAE               (1 << 31)

#define MPU_WHOLE_MEMORY        0x3F        /* Base 0, 4 GiB, enabled. */
#define MPU_ONLY_REGION7        (1 << 7)
#define MPU_REGION7_FULL_ACCESS (3 << 14)

.macro clear_low_bits to, from, count
        mov         \to, \from, lsr #\count
        mov         \to, \to, lsl #\count
.endm

@ Clears `bits` in SCTLR. Leaves r0 = 0, for the operations that follow.
.macro switch_off bits
        read_cp15   r0, SCTLR
        bic         r0, r0, #\bits
        write_cp15  r0, SCTLR
        mov         r0, #0
.endm

        .section    .text.cache_switch, "ax"

@ Maps every address to itself, uncached except for the window and the running code.
@ In:   r4 = kernel destination, r6 = the attributes of a cached section.
@ Out:  r3 = the table. Changes r0-r2 and r9.
function build_section_map
        sub         r3, r4, #SECTION_MAP_SIZE
        clear_low_bits r3, r3, SECTION_MAP_ALIGN_BITS
        clear_low_bits r9, r3, WINDOW_ALIGN_BITS        @ The window's first byte,
        adds        r2, r9, #CACHED_WINDOW_SIZE
        movcs       r2, #0
        sub         r2, r2, #1                          @ and its last, at most 0xFFFFFFFF.

        mov         r1, #0
1:      cmp         r1, r9
        cmphs       r2, r1
        orr         r0, r1, #SECTION_FULL_ACCESS
        orrhs       r0, r0, r6
        orrlo       r0, r0, #SECTION_UNCACHED
        str         r0, [r3, r1, lsr #SECTION_TO_ENTRY_SHIFT]
        adds        r1, r1, #SECTION_SIZE
        bcc         1b

        @ The code begins at boot_entry and is shorter than a section, so two sections hold it.
        run_address r1, boot_entry
        clear_low_bits r1, r1, SECTION_SHIFT
        orr         r0, r1, #SECTION_FULL_ACCESS
        orr         r0, r0, r6
        str         r0, [r3, r1, lsr #SECTION_TO_ENTRY_SHIFT]
        add         r0, r0, #SECTION_SIZE
        adds        r1, r1, #SECTION_SIZE
        strcc       r0, [r3, r1, lsr #SECTION_TO_ENTRY_SHIFT]
        return

@ Turns on the MMU, the data cache and the write buffer of a core before ARMv7.
@ In:   r3 = section table, r0 = the rest of the new SCTLR. Changes r0 and r1.
function mmu_enable_common
        orr         r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        mov         r1, #DACR_ALL_MANAGERS
        write_cp15  r3, TTBR0
        write_cp15  r1, DACR
        b           1f
        .balign     32                          @ One cache line: no fetch falls into the switch.
1:      write_cp15  r0, SCTLR
        read_cp15   r0, SCTLR
        sub         pc, lr, r0, lsr #32         @ Subtracts 0, but has to wait for the read.

function mmu_v6_enable
        read_cp15   r0, SCTLR
        bic         r0, r0, #SCTLR_A
        orr         r0, r0, #SCTLR_U
        write_cp15  r0, SCTLR
        @ Falls through.

function mmu_v4_enable
        mov         r12, lr
        mov         r6, #SECTION_CACHED_V4
        bl          build_section_map
        mov         r2, #0
        write_cp15  r2, CP15DSB
        write_cp15  r2, TLBIALL
        read_cp15   r0, SCTLR
        orr         r0, r0, #(SCTLR_I | SCTLR_RR)
        orr         r0, r0, #(SCTLR_P | SCTLR_D)
        bl          mmu_enable_common
        write_cp15  r2, TLBIALL
        mov         pc, r12

function mmu_faraday_enable
        mov         r12, lr
        mov         r6, #SECTION_CACHED_V4
        bl          build_section_map
        mov         r2, #0
        write_cp15  r2, IDCIALL
        write_cp15  r2, CP15DSB
        write_cp15  r2, TLBIALL
        read_cp15   r0, SCTLR
        orr         r0, r0, #SCTLR_I
        bl          mmu_enable_common
        write_cp15  r2, TLBIALL
        mov         pc, r12

function mmu_v4_disable
        switch_off  (SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15  r0, IDCIALL
        write_cp15  r0, TLBIALL
        return

@ On a core without an MMU it turns on the caches alone.
function mmu_v7_enable
        mov         r12, lr
        bl          v7_enable_barriers
        read_cp15   r11, ID_MMFR0
        mov         r6, #SECTION_CACHED_V7
        tst         r11, #ID_MMFR0_VMSA
        blne        build_section_map

        mov         r2, #0
        write_cp15  r2, CP15DSB
        tst         r11, #ID_MMFR0_VMSA
        write_cp15  r2, TLBIALL, ne
        read_cp15   r0, SCTLR
        bic         r0, r0, #SCTLR_TRE
        bic         r0, r0, #SCTLR_A
        orr         r0, r0, #(SCTLR_I | SCTLR_RR)
        orr         r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
        orr         r0, r0, #SCTLR_U
        beq         1f

        orr         r0, r0, #SCTLR_M
        read_cp15   r9, TTBCR
        bic         r9, r9, #(TTBCR_EAE | TTBCR_PD0 | TTBCR_N)  @ Short descriptors, all in TTBR0.
        mov         r1, #DACR_DOMAIN0_CLIENT
        write_cp15  r3, TTBR0
        write_cp15  r1, DACR
        write_cp15  r9, TTBCR

1:      write_cp15  r2, CP15ISB
        write_cp15  r0, SCTLR
        read_cp15   r0, SCTLR
        write_cp15  r2, CP15ISB
        mov         pc, r12

function mmu_v7_disable
        switch_off  (SCTLR_M | SCTLR_C)
        write_cp15  r0, TLBIALL
        write_cp15  r0, BPIALL
        write_cp15  r0, CP15DSB
        write_cp15  r0, CP15ISB
        return

@ Region 7, which outranks the others, makes all memory cached, buffered and accessible.
function mpu_v4_enable
        mov         r0, #MPU_WHOLE_MEMORY
        write_cp15  r0, MPU_D_REGION7
        write_cp15  r0, MPU_I_REGION7
        mov         r0, #MPU_ONLY_REGION7
        write_cp15  r0, MPU_D_CACHEABLE
        write_cp15  r0, MPU_I_CACHEABLE
        write_cp15  r0, MPU_BUFFERABLE
        mov         r0, #MPU_REGION7_FULL_ACCESS
        write_cp15  r0, MPU_I_ACCESS
        write_cp15  r0, MPU_D_ACCESS

        mov         r1, #0
        write_cp15  r1, CP15DSB
        write_cp15  r1, ICIALLU
        write_cp15  r1, DCIALL
        read_cp15   r0, SCTLR
        orr         r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
        orr         r0, r0, #SCTLR_I
        write_cp15  r0, SCTLR
        write_cp15  r1, ICIALLU
        write_cp15  r1, DCIALL
        return

function mpu_v4_disable
        switch_off  (SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15  r0, CP15DSB
        write_cp15  r0, DCIALL
        write_cp15  r0, ICIALLU
        return

@ As mpu_v4_enable, for one unified cache.
function mpu_v3_enable
        mov         r0, #MPU_WHOLE_MEMORY
        write_cp15  r0, MPU_D_REGION7
        mov         r0, #MPU_ONLY_REGION7
        write_cp15  r0, MPU_D_CACHEABLE
        write_cp15  r0, MPU_BUFFERABLE
        mov         r0, #MPU_REGION7_FULL_ACCESS
        write_cp15  r0, MPU_D_ACCESS

        mov         r1, #0
        write_cp15  r1, UCIALL_V3
        read_cp15   r0, SCTLR
        orr         r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15  r0, SCTLR
        write_cp15  r1, UCIALL_V3
        return

function mpu_v3_disable
        switch_off  (SCTLR_M | SCTLR_C | SCTLR_W)
        write_cp15  r0, UCIALL_V3
        return
