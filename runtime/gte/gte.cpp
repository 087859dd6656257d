// GTE (plain register moves until the GTE lands).
#include "runtime/gte/gte.h"

#include "runtime/core/psx_cpu.h"

void gte_execute(CPUState*, uint32_t) {}
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value) { ctx->gte_data[reg & 31] = value; }
uint32_t gte_read_data(CPUState* ctx, uint32_t reg) { return ctx->gte_data[reg & 31]; }
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value) { ctx->gte_ctrl[reg & 31] = value; }
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg) { return ctx->gte_ctrl[reg & 31]; }
void gte_precision_store_word(CPUState*, uint32_t, uint32_t) {}
void pgxp_invalidate_word(uint32_t) {}
void gpu_ws_begin_linked_list() {}
void gpu_ws_end_linked_list() {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
