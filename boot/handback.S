@ Where the UEFI stub hands the processor back, in whatever state the firmware left it.

#include "boot/image_layout.h"
#include "runtime/assembly.inc"

#define NO_BOARD_TYPE   0xFFFFFFFF

        .section    .text.handback, "ax"

@ Sets up the registers that entry.S carries, and joins it at finish_and_unpack.
@ In:   r0 = kernel destination, r1 = device tree, r2 = its size; SVC or HYP mode, MMU on or off.
function uefi_continue_boot
        mov         r4, r0
        mov         r8, r1
        add         r6, r1, r2                  @ The tree's end; every call below keeps r6.

        @ In HYP mode it is HSCTLR that enables the barriers of the cache routines.
        test_hyp_mode cpsr, r0
        bne         1f
        read_cp15   r0, HSCTLR
        orr         r0, r0, #SCTLR_CP15BEN
        write_cp15  r0, HSCTLR
        armv7       isb

        @ The firmware loaded this code through the cache, and it runs on after the MMU goes off.
1:      run_address r0, finish_and_unpack
        run_address r1, entry_code_end
        bl          caches_clean_range

        mrs         r0, cpsr
        msr         spsr_cxsf, r0
        test_hyp_mode cpsr, r0
        bne         .Lin_svc
        read_cp15   r0, HSCTLR
        tst         r0, #SCTLR_M
        beq         .Lin_hyp_without_mmu

        @ Stay in HYP mode under the firmware's mapping, until hyp_mmu_off_and_jump.
        bic         r0, r0, #SCTLR_TE
        write_cp15  r0, HSCTLR
        run_address r0, hyp_boot_vectors
        write_cp15  r0, HVBAR
        armv7       isb
        b           .Ljoin

.Lin_hyp_without_mmu:                           @ As if a boot loader had entered in HYP mode.
        mov         r5, r4
        bl          hyp_stub_setup
        bl          hyp_drop_to_svc
        mov         r0, #PSR_MODE_HYP
        msr         spsr_cxsf, r0
        orr         r4, r5, #CACHES_NOT_ON
        b           .Ljoin

.Lin_svc:
        read_cp15   r0, SCTLR
        tst         r0, #SCTLR_M
        orreq       r4, r4, #CACHES_NOT_ON

.Ljoin:
        mov         r0, r8
        mov         r1, r6
        bl          caches_clean_range
        bl          reset_stack
        mov         r5, #0
        mov         r7, #NO_BOARD_TYPE
        b           finish_and_unpack
