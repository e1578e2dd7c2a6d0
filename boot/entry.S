@ From a boot loader's jump to the kernel's first instruction.
@
@ boot_entry sets up these registers. From then on, every step and every routine keeps them:
@   r4    the kernel destination, with CACHES_NOT_ON in bit 0
@   r5    0, except within self_relocate
@   r7    the board type
@   r8    the device tree
@   sp    the stack top
@   SPSR  the CPSR at entry, which decides the mode that the kernel starts in
@
@ The order matters. A move leaves behind what lies before placement_check, and the kernel may
@ overwrite what lies before finish_and_unpack.

#include "boot/image_layout.h"
#include "runtime/assembly.inc"

#define RAM_GUESS_MASK          0xF8000000
#define MONITOR_CALL            0x123456
#define MONITOR_ENTER_SVC       0x17

@ A destination less than this above the zero-initialised data puts the caches off until
@ finish_and_unpack: the section table, just below the destination, might land on the image.
#define EARLY_CACHE_HEADROOM    0x103FF8

@ The offset in the file, which is also the address as linked. Spelt as a distance from this code,
@ so that the build can tell it from an address that was left in by mistake.
#define LINK_ADDRESS(symbol)    (symbol - boot_entry + IMAGE_HEADERS_SIZE)

        .section    .text.entry, "ax"

@ In:   r1 = board type, r2 = device tree or 0; any mode; MMU and caches off.
function boot_entry
        mrs         r5, cpsr                    @ Not r8 or r9 yet: FIQ mode has its own.
        bl          hyp_stub_setup
        mov         r7, r1
        mov         r6, r2

        tst         r5, #PSR_MODE_PRIVILEGED
        bne         1f
        mov         r0, #MONITOR_ENTER_SVC
        svc         #MONITOR_CALL
1:      test_hyp_mode cpsr, r0
        bleq        hyp_drop_to_svc
        msr         cpsr_c, #PSR_SVC_MASKED
        msr         spsr_cxsf, r5
        mov         r8, r6

        and         r4, pc, #RAM_GUESS_MASK
        bl          reset_stack
        read_cp15   r0, MIDR
        and         r0, r0, #MIDR_ARCHITECTURE
        cmp         r0, #MIDR_ARMV5TE           @ libfdt runs on nothing older.
        blo         2f
        bl          stack_guard_install
        mov         r0, r4
        mov         r1, r8
        bl          dt_ram_start
        mov         r4, r0
2:      add         r4, r4, #KERNEL_LOAD_OFFSET

        ldr         r1, .Lto_early_cache_limit
.Learly_cache_test:
        mov         r0, pc
        add         r1, r0, r1
        cmp         r0, r4
        cmplo       r4, r1
        orrlo       r4, r4, #CACHES_NOT_ON
        blhs        caches_enable
        @ Falls through.

@ Moves the image if the kernel or its section table would overwrite what is still needed.
@ In:   r4, r7, r8, SPSR.
function placement_check
        bl          reset_stack
        adr         r0, .Lto_stack_top
        ldr         r6, .Lto_data_end
        add         r6, r6, r0
        bl          find_kernel_end
        mov         r5, #0

        add         r0, sp, #(BOOT_HEAP_SIZE + SECTION_MAP_SIZE)
        cmp         r4, r0
        bhs         finish_and_unpack           @ Both lie above the heap.
        adr         r0, finish_and_unpack
        cmp         r1, r0
        bls         finish_and_unpack           @ Both lie below the code that is yet to run.
        @ Falls through.

@ Copies the image to just above the kernel's end and goes on at placement_check in the copy.
@ In:   r1 = the kernel's end, r6 = the end of the initialised data, and the carried registers.
function self_relocate
        add         r9, r1, #RELOCATION_MARGIN
        bic         r9, r9, #(RELOCATION_ALIGN - 1)     @ To here,
        adr         r5, placement_check
        bic         r5, r5, #(RELOCATION_STEP - 1)      @ from here.

        test_hyp_mode spsr, r0
        bne         1f
        run_address r0, hyp_stub_table
        sub         r0, r0, r5
        add         r0, r0, r9
        bl          hyp_set_vector_base

1:      sub         r0, r6, r5
        add         r0, r0, #(RELOCATION_STEP - 1)
        bic         r0, r0, #(RELOCATION_STEP - 1)
        add         r6, r5, r0
        add         r9, r9, r0
2:      ldmdb       r6!, {r0-r3, r10-r12, lr}           @ Top down, as the two may overlap.
        stmdb       r9!, {r0-r3, r10-r12, lr}
        cmp         r6, r5
        bhi         2b

        sub         r6, r9, r5                          @ The distance moved.
        mov         r0, r9
        add         r1, sp, r6
        bl          caches_clean_range
        adr         r0, placement_check
        add         pc, r0, r6

@ Makes the compiled code runnable, unpacks the kernel and enters it. The hand-back joins here.
@ In:   the carried registers.
function finish_and_unpack
        adr         r0, boot_layout_words
        ldm         r0, {r1-r3, r6, r9}
        subs        r0, r0, r1                  @ The load offset.
        add         r2, r2, r0                  @ The zero-initialised data is [r2, r3).
        add         r3, r3, r0
        add         r6, r6, r0                  @ The offset table is [r6, r9).
        add         r9, r9, r0
        beq         2f

1:      ldr         r1, [r6]
        add         r1, r1, r0
        str         r1, [r6], #4
        cmp         r6, r9
        blo         1b

2:      mov         r0, #0
3:      str         r0, [r2], #4
        cmp         r2, r3
        blo         3b

        tst         r4, #CACHES_NOT_ON
        bic         r4, r4, #CACHES_NOT_ON
        blne        caches_enable

        mov         r0, r4
        mov         r1, sp
        add         r2, sp, #BOOT_HEAP_SIZE
        bl          unpack_kernel

        bl          find_kernel_end
        mov         r0, r4
        bl          caches_clean_range

        @ A line of ours left dirty could later be written back over what the kernel keeps there.
        adr         r0, boot_layout_words
        ldr         r1, boot_layout_words
        sub         r0, r0, r1
        ldr         r1, .Lgot_start
        add         r0, r0, r1
        add         r1, sp, #BOOT_HEAP_SIZE
        bl          caches_clean_range
        bl          caches_disable

        test_hyp_mode spsr, r0
        bne         jump_to_kernel
        adr         r0, hyp_boot_vectors
        bl          hyp_set_vector_base         @ Does not return if this is HYP mode already.
        armv7       hvc 0
        b           .

@ In:   HYP mode, r4, r7, r8.
function hyp_mmu_off_and_jump
        read_cp15   r0, HSCTLR
        bic         r0, r0, #(SCTLR_M | SCTLR_C)
        write_cp15  r0, HSCTLR
        armv7       isb
        @ Falls through.

@ In:   r4, r7, r8.
function jump_to_kernel
        mov         r0, #0
        mov         r1, r7
        mov         r2, r8
        mov         pc, r4

@ Out:  sp = the stack top. Changes r0.
function reset_stack
        ldr         r0, .Lto_stack_top
        adr         sp, .Lto_stack_top
        add         sp, sp, r0
        return

@ Out:  r1 = r4 + unpacked_size_word, which may lie on any byte boundary. Changes r0 and r2.
function find_kernel_end
        adr         r0, .Lto_size_word
        ldr         r1, [r0]
        add         r0, r0, r1
        mov         r1, r4
        .irp        shift, 0, 8, 16, 24
        ldrb        r2, [r0], #1
        add         r1, r1, r2, lsl #\shift
        .endr
        return

landmark boot_layout_words
        .word       LINK_ADDRESS(boot_layout_words)
        .word       LINK_ADDRESS(bss_start)
        .word       LINK_ADDRESS(bss_end)
.Lgot_start:
        .word       LINK_ADDRESS(decompressor_got)
        .word       LINK_ADDRESS(decompressor_got_end)
.Lto_stack_top:
        .word       stack_top - .
.Lto_data_end:
        .word       data_end - .Lto_stack_top
.Lto_early_cache_limit:
        .word       bss_end + EARLY_CACHE_HEADROOM - (.Learly_cache_test + 8)
.Lto_size_word:
        .word       unpacked_size_word - .

landmark entry_literal_pool
        .ltorg

@ The way back into HYP mode, for a kernel whose image was entered in it.
        .balign     HYP_VECTORS_ALIGN
landmark hyp_boot_vectors
        b           .                           @ Not used
        b           .                           @ Undefined instruction
        b           hyp_mmu_off_and_jump        @ HVC from HYP mode
        b           .                           @ Prefetch abort
        b           .                           @ Data abort
        b           jump_to_kernel              @ HVC from SVC mode
        b           .                           @ IRQ
        b           .                           @ FIQ
