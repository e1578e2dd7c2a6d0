@ The image works in SVC mode, but a kernel that was given HYP mode must get it back. This stub
@ stays behind in HYP mode and does one thing on request: point HVBAR at other vectors.

#include "boot/image_layout.h"
#include "runtime/assembly.inc"

#define HYP_REQ_SET_HVBAR       0

#define HDCR_HPMN               0x1F        /* The performance counters that lower modes may use. */
#define ICC_HSRE_SRE            (1 << 0)    /* The GIC is reached through system registers. */
#define ICC_HSRE_ENABLE         (1 << 3)    /* Lower modes may choose that for themselves. */

        .section    .text.hyp_stub, "ax"

        .balign     HYP_VECTORS_ALIGN
landmark hyp_stub_table
        b           .                           @ Not used
        b           .                           @ Undefined instruction
        b           .                           @ HVC from HYP mode
        b           .                           @ Prefetch abort
        b           .                           @ Data abort
        b           hyp_stub_trap               @ HVC from SVC mode
        b           .                           @ IRQ
        b           .                           @ FIQ

@ In:   r0 = request, r1 = argument.
@ Out:  r0 = 0; an unknown request does nothing and stays in r0.
function hyp_stub_trap
        teq         r0, #HYP_REQ_SET_HVBAR
        write_cp15  r1, HVBAR, eq
        armv7       eret

@ Has the stub set HVBAR = r0. Out: r0 = 0. Changes r1.
@ In HYP mode the call goes to the current vectors instead, at offset 0x08.
function hyp_set_vector_base
        mov         r1, r0
        mov         r0, #HYP_REQ_SET_HVBAR
        armv7       hvc 0
        return

@ In HYP mode, installs the stub and lets lower modes run undisturbed; else does nothing.
@ Changes r4 and r7. Needs no stack.
function hyp_stub_setup
        test_hyp_mode cpsr, r4
        return      ne

        adr         r7, hyp_stub_table
        write_cp15  r7, HVBAR

        mov         r4, #0
        write_cp15  r4, HCR                     @ No traps,
        write_cp15  r4, HCPTR
        write_cp15  r4, HSTR
        write_cp15  r4, HSCTLR                  @ no MMU or caches, and A32 little-endian vectors.
        read_cp15   r7, HDCR
        and         r7, r7, #HDCR_HPMN
        write_cp15  r7, HDCR

        read_cp15   r7, SCTLR
        orr         r7, r7, #SCTLR_CP15BEN
        bic         r7, r7, #(SCTLR_ITD | SCTLR_SED)
        bic         r7, r7, #(SCTLR_WXN | SCTLR_UWXN)
        write_cp15  r7, SCTLR

        read_cp15   r7, MIDR                    @ Lower modes read these two copies.
        write_cp15  r7, VPIDR
        read_cp15   r7, MPIDR
        write_cp15  r7, VMPIDR

        read_cp15   r7, ID_PFR1
        tst         r7, #ID_PFR1_GIC
        return      eq
        read_cp15   r7, ICC_HSRE
        orr         r7, r7, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
        write_cp15  r7, ICC_HSRE
        armv7       isb
        read_cp15   r7, ICC_HSRE                @ Secure firmware may not allow it.
        tst         r7, #ICC_HSRE_SRE
        return      eq
        write_cp15  r4, ICH_HCR                 @ Virtual interface off.
        return

@ Called in HYP mode; returns in SVC mode with IRQ, FIQ and asynchronous aborts masked. Changes r0.
function hyp_drop_to_svc
        mrs         r0, cpsr
        bic         r0, r0, #PSR_CONTROL_BYTE
        orr         r0, r0, #PSR_SVC_MASKED
        orr         r0, r0, #PSR_A
        msr         spsr_cxsf, r0
        armv7       msr ELR_hyp, lr
        armv7       eret
