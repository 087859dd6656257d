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

// Widescreen ranking of a GPU linked-list walk (DMA channel 2).
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t start_addr);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t word_count);
