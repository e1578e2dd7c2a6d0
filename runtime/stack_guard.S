@ The stack guard that libfdt checks; see stack_guard.h.

#include "runtime/assembly.inc"

        .text

@ Changes r0-r2.
function stack_guard_install
        adr         r2, .Ldistances
        ldm         r2, {r0, r1}
        add         r1, r1, r2
        str         r1, [r0, r2]
        return

.Ldistances:
        .word       __stack_chk_guard(GOT_PREL)
        .word       __stack_chk_guard - .Ldistances

        .data
        .balign     4

@ Nothing random is to be had this early. These are the bytes that end a runaway string.
landmark __stack_chk_guard
        .byte       0x00, '\n', '\r', 0xFF
