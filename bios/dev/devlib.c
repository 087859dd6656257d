/*
 * The kernel's hooks into the devices (bios_dev_init at boot,
 * bios_dev_kernel_reset after SetConf) and helpers shared by the device
 * modules: interrupt chain membership and a bounded string copy.
 */
#include "bios/dev/dev.h"

#define kExcbTable 0x80000100u
#define kChainWalkMax 64

static dev_intrp *chain_head(int prio) {
  uint32_t base = *(volatile uint32_t *)kExcbTable;
  if (base == 0) return 0;
  return *(dev_intrp *volatile *)(base + 8u * (uint32_t)prio);
}

static int chain_has(int prio, dev_intrp *elem) {
  dev_intrp *e = chain_head(prio);
  for (int i = 0; e && i < kChainWalkMax; i++, e = e->next)
    if (e == elem) return 1;
  return 0;
}

void dev_chain_add(int prio, dev_intrp *elem) {
  if (!chain_has(prio, elem)) SysEnqIntRP(prio, elem);
}

void dev_chain_remove(int prio, dev_intrp *elem) {
  if (chain_has(prio, elem)) SysDeqIntRP(prio, elem);
}

uint32_t dev_strlcpy(char *dst, const char *src, uint32_t cap) {
  uint32_t i = 0;
  if (cap == 0) return 0;
  for (; i + 1 < cap && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
  return i;
}


void bios_dev_init(void) {
  dev_files_init();
  card_init();
  cd_init();
}

void bios_dev_kernel_reset(void) {
  cd_kernel_reset();
  pad_relink();
}
