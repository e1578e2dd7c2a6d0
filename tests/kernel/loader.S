@ A boot loader for tests: puts the processor in a chosen state and jumps. It starts in SVC mode,
@ or in HYP mode if the machine has that, and runs at any address.

#include "runtime/assembly.inc"

#define TABLE_OFFSET            0x4000      /* From the loader, which is then 16 KiB aligned. */
#define SECTION_SIZE            0x100000
#define SECTION_CACHED          0xC0E
#define BLOCK_SIZE              0x40000000
#define BLOCK_ACCESSED          0x441
#define HTCR                    4, c2, c0, 2
#define HMAIR0                  4, c10, c2, 0
#define HTCR_RES1               0x80800000
#define MAIR_WRITE_BACK         0xFF
#define MONITOR_CALL_OPCODE     0xEF123456
#define MONITOR_ENTER_SVC       0x17

        .section    .text.start, "ax"

@ At address 0 these are the exception vectors, which makes the loader a debug monitor too.
function loader_start
        b           .Lstart
        b           .
        b           .Lmonitor

@ Filled in by tools/machines.py.
.Lparameters:
        .word       0, 0, 0                     @ r0-r2
        .word       0                           @ r3: where to jump
        .word       0                           @ r4: the CPSR's low byte, or 0 to leave it
        .word       0                           @ r5: not 0 to turn the MMU on, as firmware would

.Lstart:
        adr         r6, .Lparameters
        ldm         r6, {r0-r5}
        teq         r5, #0
        blne        .Lmap_flat
        teq         r4, #0
        msrne       cpsr_c, r4
        mov         pc, r3

@ Answers the one request that the image makes by returning in SVC mode. Changes r0.
.Lmonitor:
        teq         r0, #MONITOR_ENTER_SVC
        bne         .
        ldr         r0, [lr, #-4]
        ldr         sp, =MONITOR_CALL_OPCODE
        teq         r0, sp
        bne         .
        return

@ Maps all memory to itself, and turns on the current mode's MMU and caches. Changes r6-r9.
.Lmap_flat:
        adr         r6, loader_start
        add         r6, r6, #TABLE_OFFSET
        mov         r8, r6
        mov         r9, #0
        test_hyp_mode cpsr, r7
        beq         2f

        ldr         r7, =SECTION_CACHED
1:      str         r7, [r8], #4
        adds        r7, r7, #SECTION_SIZE
        bcc         1b
        write_cp15  r6, TTBR0
        mvn         r7, #0
        write_cp15  r7, DACR
        read_cp15   r7, SCTLR
        orr         r7, r7, #(SCTLR_M | SCTLR_C)
        write_cp15  r7, SCTLR
        return

2:      ldr         r7, =BLOCK_ACCESSED
3:      stm         r8!, {r7, r9}
        adds        r7, r7, #BLOCK_SIZE
        bcc         3b
        mov         r7, #MAIR_WRITE_BACK
        write_cp15  r7, HMAIR0
        ldr         r7, =HTCR_RES1
        write_cp15  r7, HTCR
        armv7       mcrr p15, 4, r6, r9, c2     @ HTTBR
        ldr         r7, =(SCTLR_M | SCTLR_C | SCTLR_I | SCTLR_TE)
        write_cp15  r7, HSCTLR
        return
