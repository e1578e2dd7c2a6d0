/* A flat binary that begins with its entry point. */

SECTIONS
{
  .flat 0 : {
    KEEP(*(.text.start))
    *(.text .text.* .rodata .rodata.*)
  }
  .got : { *(.got .got.plt) }
  .data : {
    *(.data .data.* .bss .bss.*)
    . = ALIGN(4);
    kernel_end = .;
  }
  /DISCARD/ : { *(.ARM.exidx*) }
}
