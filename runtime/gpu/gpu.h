// GPU command processing: GP0 drawing packets, GP1 display control,
// GPUSTAT and GPUREAD, VRAM and the VBlank present.
//
// Entry points the machine core calls (register routing, DMA channel 2,
// the VBlank event). Every call is on the emulation thread.
#pragma once
#include "runtime/core/core_hooks.h"
#include <cstddef>
#include <cstdint>

constexpr int kGpuVramWidth = 1024;   // 16-bit words per line
constexpr int kGpuVramHeight = 512;   // lines
constexpr uint32_t kGpuVramWords = (uint32_t)kGpuVramWidth * kGpuVramHeight;

// The console's VRAM, row-major, 1024 words per line. The software renderer
// draws straight into it.
extern uint16_t vram[kGpuVramWords];

void gpu_init();
// Fills the GPU's register window in the core's device table (gpu_init does it).
void gpu_attach_to_core();
void gpu_reset();
void gpu_shutdown();

void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
// Called with every GP1 word before it takes effect (the debug server's GP1 trace).
typedef void (*gpu_gp1_write_fn)(uint32_t word);
extern gpu_gp1_write_fn g_gpu_gp1_write_hook;
// Called with the rectangle of each CPU-to-VRAM transfer once the renderer
// has it (start-up points it at the text translation's VRAM patches).
typedef void (*gpu_vram_upload_fn)(int x, int y, int w, int h);
extern gpu_vram_upload_fn g_gpu_vram_upload_hook;
// Brings the CPU VRAM up to date with what the selected renderer drew on its
// own images (start-up points it at the OpenGL renderer's read-back while
// its images are the authority). Everything that reads VRAM words directly
// (save states, thumbnails, display reads of the host and the debug tools)
// calls gpu_vram_sync_cpu first.
typedef void (*gpu_vram_sync_fn)();
extern gpu_vram_sync_fn g_gpu_vram_sync_hook;
void gpu_vram_sync_cpu();
uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();

// Source address of the next GP0 word (register, RAM or GPU data window).
void gpu_set_gp0_source(uint32_t addr);
// The linked-list node DMA is currently feeding.
void gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t word_count);

// Called once per raised VBlank: field toggle, display tracking, host frame.
void gpu_vblank_tick();
void gpu_vblank_flush_present();
void gpu_vblank_clear_deferred_present();
// Vertical drawing offsets set by GP0 E5h in the last frame that set any:
// smallest, largest and the number of such commands (all 0 before the first).
void gpu_get_frame_draw_offset_y(int* min, int* max, uint32_t* count);

// Render passes: register reads and guest stores made while a pass re-runs guest code.
// (RenderPassStoreTarget is the machine core's, in core_hooks.h.)
// Classes of dropped stores (the index of their counter); -1 performed.
enum RenderPassMmioClass : int {
  kRenderPassAllowed = -1,
  kRenderPassClassSpu = 0,
  kRenderPassClassCdrom = 1,
  kRenderPassClassTimers = 2,
  kRenderPassClassDma = 3,
  kRenderPassClassGpu = 4,
  kRenderPassClassOther = 5,
};
// 1 when the read may touch the device; 0 records an abort reason (the caller returns 0).
int render_pass_mmio_read_allowed(uint32_t phys, int size);
// A new render-pass session: the frame trace rereads its environment, takes
// the host's millisecond clock and starts empty.
void render_pass_reset_session();
// Whether plain passes and stereo pairs may run during netplay (read by the
// renderer's availability queries).
int render_pass_netplay_enabled();
// The class of a device-register store at physical address `phys`.
int render_pass_mmio_class(uint32_t phys, uint32_t value, int size);
// Performs the store (-1) or drops it and gives its class (0-5).
int render_pass_store_to(const RenderPassStoreTarget* target, uint32_t addr, uint32_t value, int size);
// Non-zero while the renderer draws projected triangles for a render pass.
int gpu_render_projective_enabled();
// Projective rendering for render passes (a mod's switch); an eye opens the
// precision layer's projective scope (0 only when that fails) and closes it.
void psx_mod_set_render_projective(int on);
int gpu_render_projective_begin();
void gpu_render_projective_end();
// The GPU core's part of a render-pass checkpoint: its registers and packet
// state (at most 512 words), VRAM and the CLUT cache, copied aside (1) and
// put back; the hash covers the same state with VRAM as one more word.
int gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
uint64_t gpu_pass_state_hash();
// Re-arms the GPU-side re-derivation of precise vertices and re-decides
// whether the precision shadow is on: with texture correction, else with
// precise NCLIP or GTE geometry correction.
void gpu_pgxp_rederive_enable();
// Perspective-correct texturing from precise vertices; switches the
// precision shadow on with it (withdrawn when the shadow cannot be had).
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
// The host's frame callback, run from the VBlank (null removes it).
void gpu_set_vblank_callback(void (*fn)(void* user), void* user);
// While the guard is held a VBlank only arms a deferred present, which
// gpu_vblank_flush_present performs once the guard is released.
void gpu_vblank_hold_present_flush_guard();
void gpu_vblank_release_present_flush_guard();

// ---- the packet being executed and the drawing state ------------------------------
extern uint32_t gp0_cmd_buf[16];
extern uint32_t gp0_words_needed;
extern uint32_t gp0_cmd_source_addr;  // 0xFFFFFFFF: not from guest memory
extern int texpage_x, texpage_y, texpage_colors, semi_transparency;
extern int draw_offset_x, draw_offset_y;
extern int draw_area_left, draw_area_right, draw_area_top, draw_area_bottom;

// Words of the GP0 packet that starts with `first` (polylines: the words up
// to their second vertex; the terminator ends them).
uint32_t gp0_command_word_count(uint32_t first);
// Sign-extended 11-bit x (bits 0-10) and y (bits 16-26) of a vertex word.
void parse_vertex(uint32_t word, int* x, int* y);

// ---- display --------------------------------------------------------------------------
struct GpuDisplayInfo {
  int x, y;           // display origin in VRAM (words, lines)
  int width, height;  // pixels (0 when unknown)
  int depth24;
  int interlace;
  int pal;
  int display_disabled;
  int screen_x, screen_y;  // offset of the picture on screen against the standard start, in pixels/lines
};

void gpu_get_display_info(GpuDisplayInfo* out);
// The display registers as GP1 set them.
struct GpuDisplayRegs {
  int x, y;                       // display origin in VRAM
  int h_start, h_end;             // horizontal display range (GPU clocks)
  int v_start, v_end;             // vertical display range (lines)
  int nominal_width, cycles_per_pixel;
  int mode368, pal, interlace, depth24, disabled;
};
void gpu_get_display_regs(GpuDisplayRegs* out);
int gpu_display_is_depth24();
// ARGB8888 of one display pixel: line relative to the origin, column of the
// visible window that starts at clock 260h, so VRAM column x + c - screen_x
// (black where that lies left of the origin).
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t column, uint32_t line);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t column, uint32_t line, uint8_t* r, uint8_t* g,
                           uint8_t* b);
void gpu_display_pixel_rgb_in(const uint16_t* vram_words, const GpuDisplayInfo* info, uint32_t column,
                              uint32_t line, uint8_t* r, uint8_t* g, uint8_t* b);

// The television the display read imitates: 0 raw, 1 "crt", 2 "composite",
// 3 "trinitron"; other values mean 0. PSX_SCREEN, when it names a kind, wins.
void gpu_set_screen_kind(int kind);
int gpu_screen_kind();  // the kind in effect
struct ColorLut;
// The colour table 15-bit display pixels go through, built at the first call
// after a change; null for the plain conversion.
const ColorLut* gpu_display_lut();

// ---- renderer binding -----------------------------------------------------------------
uint16_t* gpu_get_vram();
// Pushes the whole drawing state into the selected renderer (after a switch).
void gpu_resync_render_state();

// ---- inspection -----------------------------------------------------------------------
uint16_t gpu_vram_peek(int x, int y);
uint64_t gpu_get_gp0_count();
uint64_t gpu_get_opcode_count(uint8_t op);
struct GpuGp0Stats {
  uint64_t nop, fill, draw, copy, env;
};
void gpu_get_gp0_stats(GpuGp0Stats* out);

// Histories of the newest 64 CPU-to-VRAM (GP0 A0h) and VRAM-to-CPU (GP0 C0h)
// copies, index 0 the oldest kept. The guest state at each copy comes from
// the copy hook (null leaves it 0).
constexpr int kGpuCopyHistory = 64;
struct GpuCopyRect {
  uint32_t x, y, w, h;
  uint32_t fw0, fw1;  // the command's position and size words
  uint32_t words;     // data words of the copy (reads: words read so far)
};
struct GpuCopyGuest {
  uint32_t func, sp, ra, s1, s2, a0, a1, frame;
  uint32_t stk[10];  // guest stack words from sp
};
typedef void (*gpu_copy_guest_fn)(GpuCopyGuest* out);
extern gpu_copy_guest_fn g_gpu_copy_guest_hook;
int gpu_get_a0_count();
// False when i is not a kept copy.
bool gpu_get_a0_history(int i, GpuCopyRect* out);
bool gpu_get_a0_extra(int i, GpuCopyGuest* out);
// The ten stack words of copy i (zeros when i is not kept).
const uint32_t* gpu_get_a0_src(int i);
int gpu_get_c0_count();
uint64_t gpu_get_c0_total();
bool gpu_get_c0_history(int i, GpuCopyRect* rect, GpuCopyGuest* guest);
uint32_t gpu_get_c0_frame(int i);
void gpu_get_draw_area(int* left, int* top, int* right, int* bottom, int* offset_x, int* offset_y);
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2);
int gpu_debug_json(char* buf, size_t cap);

// The GP0 history ring is not kept; these answer as an empty ring.
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, uint32_t* out, uint32_t max_words);
void gpu_gp0_ring_frame_span(uint64_t* first, uint64_t* last);
uint32_t gpu_gp0_ring_max_words();  // 12: the longest fixed-size packet

// Capture of the Gouraud-shaded quads drawn after arming: per quad four
// vertices (x, y after the drawing offset) and four 0xBBGGRR colours.
struct GpuShadedQuad {
  int32_t x[4], y[4];
  uint32_t colour[4];
};
constexpr uint32_t kGpuShadedQuadCapacity = 256;
void gpu_arm_shaded_quad_capture();
// Stops the capture; *out points at the captured quads. Returns their count.
uint32_t gpu_get_shaded_quad_capture(const GpuShadedQuad** out);

// ---- VRAM row tracking ------------------------------------------------------------------
// Every VRAM write through the renderer front marks the lines it may touch
// (a superset: a primitive marks its whole line span), so a snapshot can copy
// only the lines written since the last clear.
int gpu_vram_dirty_tracking();          // 1: tracking is always on
uint32_t gpu_vram_dirty_row_count();    // lines marked since the last clear
const uint64_t* gpu_vram_dirty_mask();  // 512 bits, bit n for line n, in 8 words
int gpu_vram_dirty_verify_enabled();    // 0: captures trust the marks
void gpu_vram_dirty_clear();
// Marks lines y .. y + h - 1, wrapping at 512 (h is capped at 512).
void gpu_vram_mark_rows(int y, int h);

// ---- save-state section -----------------------------------------------------------------
uint32_t gpu_snapshot_bytes();
uint32_t gpu_snapshot_write(uint8_t* buf);  // bytes written, 0 on failure
// Checks the whole section before applying anything; 1 on success, 0 when
// refused (the GPU is then unchanged).
int gpu_snapshot_read(const uint8_t* data, uint32_t len);
// 1 when a section of n bytes has a length this build reads (the current
// version or the one before, without the widescreen words).
int gpu_snapshot_len_ok(uint32_t n);
