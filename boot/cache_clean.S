@ The routines behind caches_clean_range, under the register contract of cpu_table.S.
@ In:   r0 = start, r11 = end, r9 = MIDR, and CACHES_NOT_ON in r4.
@
@ After a move they run from the old place, so they must stay close behind finish_and_unpack.

#include "boot/image_layout.h"
#include "runtime/assembly.inc"

@ The data cache of a 94x core, as DCCISW addresses it.
#define MPU_V4_SEGMENT          (1 << 5)
#define MPU_V4_LAST_SEGMENT     (7 * MPU_V4_SEGMENT)
#define MPU_V4_INDEX            (1 << 26)
#define MPU_V4_LAST_INDEX       (63 * MPU_V4_INDEX)

@ The data cache in the CTR of ARMv4 and ARMv5, and what is assumed of a core without a CTR.
#define CTR_V4_SIZE_SHIFT       18
#define CTR_V4_SIZE_MASK        7
#define CTR_V4_HALF_MORE        (1 << 14)
#define CTR_V4_LINE_SHIFT       12
#define CTR_V4_LINE_MASK        3
#define V4_SMALLEST_WINDOW      1024
#define V4_SMALLEST_LINE        8
#define V4_LARGEST_LINE         64
#define V4_DEFAULT_WINDOW       0x10000
#define V4_DEFAULT_LINE         32

@ The smallest data-cache line in the CTR of ARMv7, as a power of two in words.
#define CTR_V7_LINE_SHIFT       16
#define CTR_V7_LINE_MASK        0xF

.macro return_if_caches_not_on
        tst         r4, #CACHES_NOT_ON
        return      ne
.endm

        .section    .text.cache_clean, "ax"

@ The cache writes through, so there is nothing to write back.
function mpu_v3_cache_clean
        return_if_caches_not_on
        mov         r0, #0
        write_cp15  r0, UCIALL_V3
        return

function mpu_v4_cache_clean
        return_if_caches_not_on
        mov         r1, #MPU_V4_LAST_SEGMENT
1:      orr         r0, r1, #MPU_V4_LAST_INDEX
2:      write_cp15  r0, DCCISW
        subs        r0, r0, #MPU_V4_INDEX
        bhs         2b
        subs        r1, r1, #MPU_V4_SEGMENT
        bhs         1b
        b           .Linvalidate_code_and_drain

function faraday_cache_clean
        return_if_caches_not_on
        mov         r0, #0
        write_cp15  r0, DCCIALL
        b           .Linvalidate_code_and_drain

function v5tej_cache_clean
        return_if_caches_not_on
1:      read_cp15   APSR_nzcv, DCTCI
        bne         1b
.Linvalidate_code_and_drain:
        mov         r0, #0
        write_cp15  r0, ICIALLU
        write_cp15  r0, CP15DSB
        return

@ These cores cannot be told to clean. Reading enough other memory evicts every dirty line.
function v4_cache_clean
        return_if_caches_not_on
        mov         r1, #V4_DEFAULT_WINDOW
        mov         r2, #V4_DEFAULT_LINE
        read_cp15   r3, CTR
        teq         r3, r9                      @ A core without a CTR answers with its MIDR.
        beq         1f

        mov         r0, r3, lsr #CTR_V4_SIZE_SHIFT
        and         r0, r0, #CTR_V4_SIZE_MASK
        mov         r1, #V4_SMALLEST_WINDOW
        mov         r1, r1, lsl r0
        tst         r3, #CTR_V4_HALF_MORE
        addne       r1, r1, r1, lsr #1
        mov         r0, r3, lsr #CTR_V4_LINE_SHIFT
        and         r0, r0, #CTR_V4_LINE_MASK
        mov         r2, #V4_SMALLEST_LINE
        mov         r2, r2, lsl r0

1:      adr         r0, v4_cache_clean
        bic         r0, r0, #(V4_LARGEST_LINE - 1)
2:      ldr         r3, [r0], r2
        subs        r1, r1, r2
        bne         2b
        write_cp15  r1, ICIALLU
        write_cp15  r1, DCIALL
        write_cp15  r1, CP15DSB
        return

function v6_cache_clean
        mov         r0, #0
        tst         r4, #CACHES_NOT_ON
        write_cp15  r0, DCCIALL, eq
        write_cp15  r0, ICIALLU
        write_cp15  r0, UCCIALL, eq
        write_cp15  r0, CP15DSB
        return

function v7_cache_clean
        mov         r12, lr
        bl          v7_enable_barriers
        mov         r10, #0
        tst         r4, #CACHES_NOT_ON
        bne         3f
        read_cp15   r1, ID_MMFR1
        tst         r1, #ID_MMFR1_L1HVD
        beq         1f
        write_cp15  r10, DCCIALL
        b           3f

1:      read_cp15   r1, CTR
        mov         r1, r1, lsr #CTR_V7_LINE_SHIFT
        and         r1, r1, #CTR_V7_LINE_MASK
        mov         r2, #4
        mov         r2, r2, lsl r1              @ The line size.
        sub         r1, r2, #1
        bic         r0, r0, r1
        subs        r11, r11, r0                @ Count bytes: an end at 4 GiB reads as 0.
        beq         3f
2:      write_cp15  r0, DCCIMVAC
        add         r0, r0, r2
        subs        r11, r11, r2
        bhi         2b

3:      write_cp15  r10, CP15DSB
        write_cp15  r10, ICIALLU
        write_cp15  r10, CP15DSB
        write_cp15  r10, CP15ISB
        mov         pc, r12

@ Makes CP15DSB and CP15ISB usable. On an ARMv6 core, which has no ISB, the bit always reads as set.
@ Changes only r1.
function v7_enable_barriers
        read_cp15   r1, SCTLR
        tst         r1, #SCTLR_CP15BEN
        return      ne
        orr         r1, r1, #SCTLR_CP15BEN
        write_cp15  r1, SCTLR
        armv7       isb
        return
