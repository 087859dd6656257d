// Geometry transformation engine (coprocessor 2): commands and register moves
// on the CPU context's gte_data / gte_ctrl words, the perspective transform
// with its field-of-view and display-aspect options, NCLIP sign helpers and
// statistics, the precision timeline and the projection-scale configuration.
//
// Translated code, the interpreter and the core call the entry points at the
// top; everything runs on the emulation thread except
// gte_postfx_projection_read, which the render or present thread may call.
// With every option at its default the results are the console's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

struct CPUState;

// ---- Entry points of translated code and the interpreter ----------------

// COP2 command: runs it and charges its latency.
void gte_execute(CPUState* ctx, uint32_t command);
// The same without the latency charge.
void psx_hle_gte_execute(CPUState* ctx, uint32_t command);
void gte_execute_impl(CPUState* ctx, uint32_t command, int charge_latency);
// Commands run since start, by every caller (the debug server's gte_state
// shows it): a plain counter, as the command path is hot.
extern uint64_t g_gte_exec_count;

// MTC2/LWC2 and MFC2/SWC2 (data registers), CTC2 and CFC2 (control registers).
// Register numbers are taken from the low 8 bits; 32-255 read 0, writes ignored.
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value);
uint32_t gte_read_data(CPUState* ctx, uint32_t reg);
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value);
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg);
// Brings directly stored backing words into their read form and moves the
// precision timeline (the state loader calls it after a restore).
void gte_canonicalize_cpu_state(CPUState* ctx);
void gte_cpu_canonicalize_backing(CPUState* ctx);
// LZCR of an LZCS value: its count of leading bits equal to the sign bit
// (32 for 0 and -1).
uint32_t gte_lzcr_of(uint32_t lzcs);

// Precision hook after an SWC2 stored data register `reg` to guest `addr`.
void gte_precision_store_word(CPUState* ctx, uint32_t addr, uint32_t reg);
// Drops the precision shadow of a word changed by DMA or the host.
void pgxp_invalidate_word(uint32_t addr);

// Render-pass projection hook: called for RTPS/RTPT with the context, the
// command word and the charge-latency flag; non-zero when it replaced control
// words 0-7 for this command (they are restored afterwards).
typedef int (*psx_projection_command_fn)(CPUState* ctx, uint32_t command, int charge_latency);
extern psx_projection_command_fn g_psx_projection_command;

// ---- Perspective transform options ---------------------------------------

// Camera pose of a render pass (176 bytes).
struct GteRenderPose {
  int32_t size;           // 176; 0 switches the pose rotation off
  int32_t rotation[9];    // row-major, 4096 = 1.0
  int32_t view[3];        // GTE translation units
  int32_t projective;     // project with the pose's own scales
  uint32_t h_ref;         // H the scales hold for; 0 = absolute
  int32_t x_scale, y_scale;    // 16.16
  int32_t x_offset, y_offset;  // 16.16, added to OFX / OFY
  int32_t use_double;
  double rotation_d[9];
  double view_d[3];
};
static_assert(sizeof(GteRenderPose) == 176, "render pose record size");

void gte_set_fov_scale(int num, int den);
void gte_set_display_aspect(int num, int den);
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int sz);
int gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far);
void gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_configure_dome_sites(const uint32_t* sites, int n);
// Guest return address of the GTE command's call (dome sites and probe key on it).
void gte_set_caller_ra(uint32_t ra);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(uint32_t* addresses, int* counts, int* max_sz, int n);
void gte_render_pose_set(const GteRenderPose* pose);
void gte_render_pose_get(GteRenderPose* pose);
void gte_render_view_set(const int32_t v[3]);
void gte_render_view_get(int32_t v[3]);
uint32_t gte_postfx_projection_enable(int on);
// Lock-free read of the last published (H, OFX, OFY); 1 on success.
int gte_postfx_projection_read(int32_t out[3]);

// ---- NCLIP signs and statistics ------------------------------------------

// One statistics item: key, total, second and third counter, frame of the last note.
struct GteNclipStat {
  uint32_t key, total, second, third, frame;
};

int gte_nclip_exact_sign(int32_t mac0, uint32_t site);
int gte_nclip_native_wide_sign(int32_t mac0, int* out);
int gte_nclip_native_wide_previous_sign(int32_t mac0, int* out);
int gte_nclip_zero_positive(int32_t mac0, uint32_t site);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipStat* items, int n);
int gte_nclip_site_stats(GteNclipStat* items, int n);
void gte_nclip_stats_reset();
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled();
// Notes lost because a statistics table was full (by function, by site).
int gte_nclip_stats_dropped(int* func_dropped, int* site_dropped);

// ---- Precision timeline, geometry correction, frame-generation sources ----

void gte_precision_timeline_invalidate();
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
int gte_replay_side_effects_begin();
uint32_t gte_replay_side_effects_end();
void gte_precision_tracking_set(int on);
void gte_precision_invalidate_word();
int gte_precision_load_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
uint32_t gte_geometry_correction_hits();
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrec,
                                   uint32_t* miss_ambig);
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x_out, int32_t* y_out);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x_out, int32_t* y_out);
void gte_fg_source_set(int on);
int gte_fg_source_enabled();
// out: two records of (hash, address, x, y, z, hs); returns how many were filled.
int gte_fg_source_lookup(uint32_t sxy, uint32_t out[12]);
void gte_precision_checkpoint_begin();
void gte_precision_checkpoint_rollback();

// ---- Projection scale configuration and debug entries --------------------

// [video] fov_scale of a TOML file; 1.0 when absent or invalid.
double psx_projection_scale_load_config(const std::filesystem::path& path);

uint64_t gte_get_exec_count();
uint32_t gte_rtp_ring_total();
uint32_t gte_latch_total();
uint32_t gte_intpl_ring_total();
// Which entries a ring dump writes: at most `count` entries (frames for the
// frame statistics), newest first when `newest` is not 0, skipping `offset`
// entries, and only those of `frame` / render pass `render` when either is 0
// or more (-1: any).
struct GteDumpSelect {
  int count = 64;
  int newest = 1;
  int frame = -1;
  int offset = 0;
  int render = -1;
};
// Each writes the chosen entries as JSON objects separated by commas into buf
// (NUL-terminated within cap) and returns how many it wrote.
int gte_rtp_ring_dump_json(char* buf, size_t cap, const GteDumpSelect& sel);
int gte_latch_dump_json(char* buf, size_t cap, const GteDumpSelect& sel);
int gte_intpl_ring_dump_json(char* buf, size_t cap, const GteDumpSelect& sel);
int gte_fstat_dump_json(char* buf, size_t cap, const GteDumpSelect& sel);
