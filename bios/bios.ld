/*
 * Layout of the BIOS ROM image (512 KB at 0xBFC00000).
 *
 * ROM: the reset code at 0xBFC00000, the header text at 0xBFC00100, the
 * kernel's load image at the fixed offset 0xCF40, then the code that runs
 * from ROM (boot, shell, the A0 library, the devices) and its read-only
 * data.
 *
 * Kernel RAM (0x200..0xE000): the A0 function table at 0x200, the kernel
 * code from 0x500 (every object whose file name starts with "kernel_"), the
 * kernel's read-only data and all initialised data. The reset code copies
 * its load image to RAM (symbols __kernel_*). All .bss of the BIOS follows
 * it in RAM and is cleared by the reset code.
 * 0xDF00..0xE000 stays free: games write their kernel patches there, and
 * the exception handler names 0xDF30 as its early card handler.
 * Kernel memory for control blocks (alloc_kernel_memory) is 0xE000..0x10000.
 */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
  rom  (rx)  : ORIGIN = 0xBFC00000, LENGTH = 512K
  kram (rwx) : ORIGIN = 0x80000200, LENGTH = 0xDE00
}

SECTIONS
{
  .reset : {
    KEEP(*(.reset))
    . = 0x100;
    KEEP(*(.romheader))
    . = 0x180;
    KEEP(*(.romvec))
    /* The kernel's load image stays at this ROM offset however the code
       that runs from ROM grows: that code follows the image. */
    . = 0xCF40;
  } > rom

  .kernel : ALIGN(4) {
    __kernel_start = .;
    KEEP(*(.a0table))
    . = 0x300;
    __kernel_text_start = .;
    *kernel_*(.text .text.*)
    . = ALIGN(4);
    __kernel_text_end = .;
    *kernel_*(.rodata .rodata.* .rodata1)
    . = ALIGN(4);
    __kernel_tables_start = .;
    KEEP(*(.b0table))
    __kernel_b0_end = .;
    KEEP(*(.c0table))
    __kernel_tables_end = .;
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
    __kernel_end = .;
  } > kram AT > rom

  __kernel_load = LOADADDR(.kernel);


  .bss (NOLOAD) : ALIGN(8) {
    __bss_start = .;
    *(.sbss .sbss.* .scommon .bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > kram

  .text LOADADDR(.kernel) + SIZEOF(.kernel) : ALIGN(16) {
    *(EXCLUDE_FILE(*kernel_*) .text .text.*)
  } > rom

  .rodata : ALIGN(4) {
    *(EXCLUDE_FILE(*kernel_*) .rodata .rodata.* .rodata1)
    . = ALIGN(4);
  } > rom

  __rom_end = .;

  ASSERT(__bss_end <= 0x8000DF00, "the BIOS's RAM part overlaps the patch area at 0xDF00 (games' code, then kernel memory at 0xE000)")
  ASSERT(__kernel_text_start == 0x80000500, "the kernel code must start at 0x500")

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
    *(.eh_frame*) *(.gnu.attributes) *(.note*) *(.gnu.hash) *(.hash)
    *(.dynsym) *(.dynstr) *(.dynamic) *(.interp) *(.rel.*) *(.got*)
  }
}
