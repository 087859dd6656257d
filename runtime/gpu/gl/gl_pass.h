// Render-pass transactions of the OpenGL renderer: a span of guest code
// re-run to draw an extra view inside a checkpoint-and-rollback transaction.
// The start saves every VRAM copy the pass can change (the pass rectangle of
// the internal-resolution surface with its stencil, of the native 16-bit
// copy, of the native-wide surface and of the CPU VRAM, and the coherence
// bookkeeping) into the backup below; what the pass writes outside its
// rectangle is journaled on the way (pass_journal_snapshot); the end puts it
// all back exactly (transaction_restore_ex).
//
// Everything runs on the thread that owns the renderer's context.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_funcs.h"

struct PassGenEntry;

// What the last pass allocation, texture reservation or capture left
// behind: GL errors drained before and after, the framebuffer status and
// a reason text ("" none).
struct GlPassDiag {
  GLenum before_error;
  GLenum after_error;
  GLenum fbo_status;
  const char* reason;
};
extern GlPassDiag s_pass_diag;

// The pass rectangle and its flags live with the drawing state
// (gl_internal.h); a local view leaves its picture shown.
extern int s_pass_local;
// GL allocations made for passes, the restore check (PSX_RENDER_PASS_VERIFY,
// read by the start; -1 not read) and its verdict.
extern uint64_t s_pass_allocs;
extern int s_pass_verify;
extern int s_pv_ok;

// The backup the start fills. The colour framebuffers hold the pass
// rectangle at (0, 0): internal resolution with its stencil, native words,
// and the rows of the native-wide surface whose framebuffer was s_pb_wide_src.
struct GlPassBackup {
  GLuint hr_tex, hr_rb, hr_fbo;
  int hr_w, hr_h;
  GLuint raw_tex, raw_fbo;
  int raw_w, raw_h;
  GLuint wide_tex, wide_rb, wide_fbo;
  int wide_w, wide_h;
  GLuint wide_src;
  int x, y, w, h, scale;
};
extern GlPassBackup s_pb;
// The rectangle's CPU VRAM rows: w words per row, rows y .. y + h - 1.
extern uint16_t* s_pb_cpu;
extern size_t s_pb_cpu_cap;  // words
// The bookkeeping at the start.
extern DirtyRect s_pb_cpu_dirty, s_pb_pack_dirty;
extern UpRect s_pb_up_rects[16];
extern int s_pb_up_n;
extern uint64_t s_pb_present_dirty[32];
extern int s_pb_gpu_dirty, s_pb_stencil_valid, s_pb_force_present;
extern int s_pb_last_path, s_pb_last_dx, s_pb_last_dy, s_pb_last_dw, s_pb_last_dh;
extern int s_pb_valid;

// The pass write journal beside the CPU journal s_pj_cpu: per entry the
// saved internal-resolution copy (texture, depth-stencil, framebuffer), the
// saved native copy (texture, framebuffer) and their sizes.
struct GlPassJournalEntry {
  GLuint hr_tex, hr_rb, hr_fbo;
  GLuint raw_tex, raw_fbo;
  int hr_w, hr_h, raw_w, raw_h;
};
extern GlPassJournalEntry s_pj[64];

// Verification images taken at the start and the CPU VRAM hash.
extern uint8_t* s_pv_hr;
extern size_t s_pv_hr_cap;
extern uint16_t* s_pv_raw;
extern size_t s_pv_raw_cap;
extern uint64_t s_pv_cpu_hash;

// Generation and stereo dumps: the folder (checked by whoever arms it), the
// running generation number and the dumps still wanted.
extern char s_pdump_dir[400];
extern uint64_t s_pdump_gen;
extern int s_pdump_left;
extern char s_stereo_dump_dir[400];
extern int s_stereo_dump_left;

// One stereo pair as the dump sees it.
struct GlStereoDumpPair {
  GLuint left, right;
  int w, h;
  uint64_t seq;
  uint32_t next;
  uint32_t words[4];
  uint64_t stamp;
};
struct GlStereoCapture {
  uint64_t seq;
  uint32_t next;
  int32_t w, h;
  uint32_t words[4];
  uint64_t stamp;
};
static_assert(sizeof(GlStereoCapture) == 48, "capture records are 48 bytes");
extern GlStereoCapture s_stereo_captures[100];
extern int s_stereo_capture_count;

// Makes (or keeps, when the size is unchanged) a colour framebuffer with an
// optional depth24-stencil8 renderbuffer. 1 ready, 0 failed (sizes 0, the
// errors and status in s_pass_diag).
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* w_slot, int* h_slot, int w, int h,
                        GLint internal, GLenum format, GLenum type);
// A 1:1 nearest blit of w x h from (sx, sy) to (dx, dy) with the buffer mask,
// after the queued tile work is drawn; both bindings left at 0.
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask);
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int dx, int dy, int w, int h, GLbitfield mask);
// Reads the pass rectangle: the internal-resolution surface as RGBA bytes and
// the native copy as words, growing the buffers (a failed growth leaves
// capacity 0 and reads nothing).
void pass_verify_read(uint8_t** hr, size_t* hr_cap, uint16_t** raw, size_t* raw_cap);
// Copies the picture a generation stands for into tex (at (0, 0)).
void pass_capture_into(GLuint tex, const PassGenEntry* entry);
// Ends the transaction: journal undone, backup put back (with keep the
// pass's colour stays on the internal-resolution surface and its rectangle
// is marked for presentation), bookkeeping restored, pass no longer active;
// without keep and with the check on, s_pv_ok says whether everything is
// byte-identical to the start.
void transaction_restore_ex(int keep);
// The hash of the CPU VRAM the check compares (0 without VRAM).
uint64_t pass_cpu_vram_hash(const uint16_t* vram);
// PNG dumps into the armed folders.
void pass_dump_generation(int index);
void stereo_dump(const GlStereoDumpPair* pair);

// Saves the internal-resolution surface's and the native copy's pixels of a
// VRAM rectangle for the pass's journal entry. 1 on success, 0 when the
// snapshot cannot be made (the write is then refused).
int pass_journal_snapshot(int entry, int x, int y, int w, int h);
// Deletes the backup, journal and verification objects (context release).
void gl_pass_release();

// The last VRAM present's rectangle, kept by the present paths; the restore
// puts the one saved at the start back.
void gl_present_last_rect(int* x, int* y, int* w, int* h);
void gl_present_set_last_rect(int x, int y, int w, int h);
