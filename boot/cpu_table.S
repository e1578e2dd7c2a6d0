@ The three cache operations, and the table that picks each core's routine for them.
@
@ Every operation and routine takes r4 = the kernel destination, may change r0-r3 and r9-r12, keeps
@ all other registers unless it says otherwise, and needs no stack.

#include "runtime/assembly.inc"

@ The layout of a cpu_ops_row. A slot is one instruction: a branch, or a return.
#define ROW_ENABLE_SLOT     8
#define ROW_DISABLE_SLOT    12
#define ROW_CLEAN_SLOT      16
#define ROW_SIZE            20

.macro cpu_ops_row value, mask, enable, disable, clean
        .word       \value, \mask
        .irp        routine, \enable, \disable, \clean
        .ifc        \routine, none
        return
        .else
        b           \routine
        .endif
        .endr
.endm

        .section    .text.cpu_table, "ax"

@ Turns on the caches, and the MMU or protection unit that they need. Also changes r6.
@ In:   CACHES_NOT_ON clear in r4.
function caches_enable
        mov         r3, #ROW_ENABLE_SLOT
        b           cpu_ops_dispatch

@ Turns off the MMU or protection unit and the data cache. The instruction cache stays on.
function caches_disable
        mov         r3, #ROW_DISABLE_SLOT
        b           cpu_ops_dispatch

@ Writes back at least [r0, r1) and invalidates the instruction cache. With CACHES_NOT_ON set in r4
@ it leaves the data cache alone, and before ARMv6 does nothing at all.
function caches_clean_range
        mov         r11, r1
        mov         r3, #ROW_CLEAN_SLOT
        @ Falls through.

@ Jumps to slot r3 of the first row that matches this core, with r9 = MIDR. Keeps r0, r11 and lr.
function cpu_ops_dispatch
        read_cp15   r9, MIDR
        adr         r12, cpu_ops_table
1:      ldm         r12, {r1, r2}
        eor         r1, r1, r9
        tst         r1, r2
        addeq       pc, r12, r3
        add         r12, r12, #ROW_SIZE
        b           1b

landmark cpu_ops_table
        @ ARM cores with the ID format from before the ARM7
        cpu_ops_row 0x41000000, 0xFF00F000, none, none, none
        @ ARM7 cores of architecture ARMv3
        cpu_ops_row 0x41007000, 0xFFF8FE00, none, none, none
        @ ARM720T
        cpu_ops_row 0x41807200, 0xFFFFFF00, mmu_v4_enable, mmu_v4_disable, none
        @ ARM74x
        cpu_ops_row 0x41007400, 0xFF00FF00, mpu_v3_enable, mpu_v3_disable, mpu_v3_cache_clean
        @ ARM94x
        cpu_ops_row 0x41009400, 0xFF00FF00, mpu_v4_enable, mpu_v4_disable, mpu_v4_cache_clean
        @ ARM926EJ-S
        cpu_ops_row 0x41069260, 0xFF0FFFF0, mmu_v4_enable, mmu_v4_disable, v5tej_cache_clean
        @ Any other core with the ARM7 ID format, which has no architecture field
        cpu_ops_row 0x00007000, 0x0000F000, none, none, none
        @ StrongARM SA-110 and SA-1100
        cpu_ops_row 0x4401A100, 0xFFFFFFE0, mmu_v4_enable, mmu_v4_disable, v4_cache_clean
        @ StrongARM SA-1110
        cpu_ops_row 0x6901B110, 0xFFFFFFF0, mmu_v4_enable, mmu_v4_disable, v4_cache_clean
        @ Marvell ARMv5TE: variant 0 with parts 0x69x, variant 1 with parts 0x8xx, and the rest
        cpu_ops_row 0x56056900, 0xFFFFFF00, mmu_v4_enable, mmu_v4_disable, v4_cache_clean
        cpu_ops_row 0x56158000, 0xFFFFF000, mmu_v4_enable, mmu_v4_disable, v5tej_cache_clean
        cpu_ops_row 0x56050000, 0xFF0F0000, mmu_v4_enable, mmu_v4_disable, v5tej_cache_clean
        @ Faraday FA526
        cpu_ops_row 0x66015261, 0xFF01FFF1, mmu_faraday_enable, mmu_v4_disable, faraday_cache_clean
        @ Any ARMv4T
        cpu_ops_row 0x00020000, 0x000F0000, mmu_v4_enable, mmu_v4_disable, v4_cache_clean
        @ Any ARMv5TE
        cpu_ops_row 0x00050000, 0x000F0000, mmu_v4_enable, mmu_v4_disable, v4_cache_clean
        @ Any ARMv5TEJ
        cpu_ops_row 0x00060000, 0x000F0000, mmu_v4_enable, mmu_v4_disable, v5tej_cache_clean
        @ The ARM11 family
        cpu_ops_row 0x0007B000, 0x000FF000, mmu_v6_enable, mmu_v4_disable, v6_cache_clean
        @ Cores that describe themselves in ID registers: ARMv7 and later, and some ARMv6
        cpu_ops_row 0x000F0000, 0x000F0000, mmu_v7_enable, mmu_v7_disable, v7_cache_clean
        @ Any other core runs uncached
        cpu_ops_row 0x00000000, 0x00000000, none, none, none
