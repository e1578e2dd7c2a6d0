@ See processor.h. Each routine returns its register in r0 and changes nothing else.

#include "runtime/assembly.inc"

        .text

function read_cpsr
        mrs         r0, cpsr
        return

function read_sctlr
        read_cp15   r0, SCTLR
        return

function read_hsctlr
        read_cp15   r0, HSCTLR
        return

function read_id_mmfr0
        read_cp15   r0, ID_MMFR0
        return
