/*
 * Layout of a bare-metal guest program: one image in KSEG0 main RAM starting
 * at 0x80010000 (the first 64 KB belong to the kernel area and the exception
 * vectors), sections in the order .text .rodata .data .bss.
 *
 * elf2psexe turns the loadable segments into one contiguous PS-X EXE image,
 * so everything loadable must sit in one run of addresses from _text_start
 * on. The image ends at _image_end; .bss follows it and is cleared by crt0,
 * not stored in the file. The stack grows down from _stack_top (override
 * with -Wl,--defsym=_stack_top=...); 0x801FFF00 keeps the top 256 bytes of
 * the 2 MB of RAM free, where some loaders leave their own data.
 *
 * Symbols read by elf2psexe: _start (entry), _gp, _bss_start/_bss_end,
 * _stack_top.
 */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PROVIDE(_stack_top = 0x801FFF00);

SECTIONS
{
  . = 0x80010000;
  _text_start = .;

  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }

  .rodata : ALIGN(4) {
    *(.rodata .rodata.*)
  }

  .data : ALIGN(4) {
    _data_start = .;
    *(.data .data.*)
    /* Programs are built with -G0, so these stay empty; kept here so an
       object built without it still links into the one image. */
    *(.sdata .sdata.*)
    . = ALIGN(4);
    _data_end = .;
  }

  _image_end = .;
  /* $gp is set for completeness: -G0 code never addresses through it. */
  _gp = ALIGN(16) + 0x7FF0;

  .bss (NOLOAD) : ALIGN(4) {
    _bss_start = .;
    *(.sbss .sbss.* .scommon)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _bss_end = .;
  }

  _end = .;

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
    *(.eh_frame*) *(.gnu.attributes) *(.note*) *(.gnu.hash) *(.hash)
    *(.dynsym) *(.dynstr) *(.dynamic) *(.interp) *(.rel.*) *(.got*)
  }
}
