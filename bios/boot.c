/*
 * Boot: hardware to a known state, the kernel, the devices, the title
 * screen, then the disc. While no disc boots, the "no disc" screen shows
 * and the disc boot is tried again every two seconds.
 */
#include "bios/kernel.h"
#include "bios/shell.h"

void k_kernel_init(void);

static void hardware_init(void) {
  K_I_MASK = 0;
  K_I_STAT = 0;
  K_REG32(0xBF8010F4u) = 0;           /* DICR: DMA interrupts off */
  K_REG32(0xBF8010F0u) = 0x07654321u; /* DPCR: default priorities, channels off */
  for (uint32_t t = 0; t < 3; t++) K_REG32(0xBF801104u + t * 16) = 0;
  K_REG16(0xBF801DAAu) = 0;           /* SPU off */
  K_GP1 = 0;                          /* GPU reset */
}

/* The shell entry is called through a pointer the compiler cannot fold, so
   the call is a real transfer to its ROM address. */
static int (*volatile s_shell)(void) = bios_shell_entry;

void bios_boot(void) __attribute__((noreturn));
void bios_boot(void) {
  hardware_init();
  k_kernel_init();
  /* Exception vectors in RAM from here on; interrupts stay off. */
  __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(0x40000400u));
  if (bios_dev_init) bios_dev_init();
  s_shell();
  for (;;) {
    if (bios_boot_disc) bios_boot_disc();
    shell_no_disc(120);
  }
}
