@ The sample kernel's first instructions: they note what arrived before anything can change it.

#include "runtime/assembly.inc"

#define ID_PFR1_GENERIC_TIMER   (0xF << 16)
#define SEMIHOSTING_CALL        0x123456

        .section    .text.start, "ax"

@ In:   whatever the boot image hands over, in any mode. The stack lies below the kernel.
function kernel_start
        b           1f
        .word       kernel_end - kernel_start   @ Whoever appends to the kernel updates this.

1:      mov         r8, #0
        read_cp15   r7, MIDR
        and         r7, r7, #MIDR_ARCHITECTURE
        teq         r7, #MIDR_ARCHITECTURE      @ Only these cores have ID_PFR1.
        bne         2f
        read_cp15   r7, ID_PFR1
        tst         r7, #ID_PFR1_GENERIC_TIMER
        beq         2f
        armv7       mrrc p15, 1, r8, r7, c14    @ CNTVCT

2:      adr         r3, kernel_start
        mrs         r4, cpsr
        read_cp15   r5, SCTLR
        mov         r6, #0
        test_hyp_mode cpsr, r7
        bne         3f
        read_cp15   r6, HSCTLR
3:      mov         sp, r3
        push        {r0-r6, r8}                 @ A struct arrival.
        mov         r0, sp
        b           kernel_main

@ Asks the emulator for operation r0 with argument r1. Changes r0.
function semihosting_call
        svc         #SEMIHOSTING_CALL
        return
