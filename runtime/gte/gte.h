// Geometry transformation engine: commands and register moves on the
// context's gte_data / gte_ctrl words. Entry points translated code, the
// interpreter and the core call.
#pragma once
#include <cstdint>

struct CPUState;

void gte_execute(CPUState* ctx, uint32_t command);
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value);
uint32_t gte_read_data(CPUState* ctx, uint32_t reg);
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value);
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg);
// Precision hook for a GTE store (SWC2) to a RAM word.
void gte_precision_store_word(CPUState* ctx, uint32_t addr, uint32_t reg);
// Drops the precision shadow of a word changed by DMA or the host.
void pgxp_invalidate_word(uint32_t addr);
