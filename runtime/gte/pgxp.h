// PGXP precision shadow: the calls the GTE makes into it.
//
// The shadow keeps sub-pixel vertex positions beside the console's integer
// ones. Until it is built these are do-nothing bodies with the shadow off
// (nothing tracked, nothing precise to answer); the GTE behaves exactly as the
// console's then. All calls are on the emulation thread.
#pragma once
#include <cstdint>

// One MVMVA as the precision shadow sees it, in this order.
struct PgxpMvmvaRecord {
  int32_t mx, v, cv, shift;
  int16_t matrix[9];       // the entries actually used, row-major
  int16_t vector[3];
  int64_t translation[3];  // already << 12; zeros for cv = 3
  int32_t mac[3];
  int32_t ir[3];
  uint32_t flag;
};

void pgxp_set_enabled(int on);
int pgxp_active();
void pgxp_invalidate_all();
int pgxp_preserve_projection();
int pgxp_culling();
int pgxp_position_fallback();
int pgxp_projection_tracking();
void pgxp_suppress_begin();
void pgxp_suppress_end();
void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// A data register 12-15 (SXY FIFO) was written by a register move.
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
// End of every GTE command, with its function number.
void pgxp_gte_op_end(uint32_t function);
void pgxp_gte_mvmva(const PgxpMvmvaRecord* rec);
// A projected vertex: 16.16 screen position, its depth and the SXY word.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t sz, uint32_t sxy);
// 2 precise and unclamped, 1 precise (needs acceptance), 0 none.
int pgxp_project_precise(int64_t x, int64_t y, int64_t z, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t hs, int32_t ofx, int32_t ofy, int64_t factor_num,
                         int64_t factor_den, int32_t* px, int32_t* py);
int pgxp_ppp_accept(int32_t px, int32_t py, uint32_t sxy);
void pgxp_gte_mark_unclamped(int32_t z);
void pgxp_gte_set_projection(float x, float y, float z, float w);
// 1 and the precise 64-bit area of the three SXY words, else 0.
int pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* area);
void pgxp_note_nclip(int repaired, int culling);
// 1 and the precise 16.16 position of SXY register i (0-3), else 0.
int pgxp_get_gte_sxy_checked(int i, uint32_t word, int compare, int32_t* x, int32_t* y);
// 1 and the homogeneous projection (x, y, w, spare) of SXY register i, else 0.
int pgxp_get_gte_projection(int i, uint32_t word, float out[4]);
// An SWC2 stored data register `reg` to guest address `addr`.
void pgxp_store_gte_reg(uint32_t addr, uint32_t reg);
int pgxp_load_precise_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
// Where the store records take their pc and frame number (0 when a pointer is null).
void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame);
