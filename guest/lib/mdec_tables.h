/*
 * The MDEC's tables for guest programs: a reset, then the quantisation
 * table of tools/mdec_still.h for luminance and colour (command 2) and the
 * IDCT scale table (command 3), written through the data port.
 */
#ifndef KESTROVA_GUEST_MDEC_TABLES_H
#define KESTROVA_GUEST_MDEC_TABLES_H

#include "guest/lib/testlib.h"
#include "tools/mdec_still.h"

#define GUEST_MDEC_DATA 0xBF801820u
#define GUEST_MDEC_CTRL 0xBF801824u

static inline void guest_mdec_load_tables(void) {
  guest_write32(GUEST_MDEC_CTRL, 0x80000000u);
  guest_write32(GUEST_MDEC_DATA, 0x40000001u);
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i += 4)
      guest_write32(GUEST_MDEC_DATA, kMdecStandardQuant[i] | kMdecStandardQuant[i + 1] << 8 |
                                         kMdecStandardQuant[i + 2] << 16 | (uint32_t)kMdecStandardQuant[i + 3] << 24);
  guest_write32(GUEST_MDEC_DATA, 0x60000000u);
  for (int i = 0; i < 64; i += 2)
    guest_write32(GUEST_MDEC_DATA, kMdecIdctScale[i] | (uint32_t)kMdecIdctScale[i + 1] << 16);
}

#endif
