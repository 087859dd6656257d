// Rewind history and browser (see psx_rewind.h).
//
// psx_rewind_poll may end in psx_scheduler_resume_at, a long jump back to the
// scheduler: no object with a destructor is alive in its frames.
#include "runtime/state/psx_rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/state/rbe_snap_ring.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/state/capture_ring.h"
#include "runtime/state/panel_draw.h"
#include "runtime/state/savestate.h"
#include "runtime/state/state_host_hooks.h"

StateHostHooks g_state_host_hooks;

namespace {


// Marks that no capture has been taken yet, which makes the next counted frame due at once.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kPanelBg = 0xE0101218u;
constexpr uint32_t kAmber = 0xFFFFD24Du;

// ---- settings ---------------------------------------------------------------------------
int s_enabled = -1;
// The preferences stay -1 until their setter runs. resolve reads them once; after that the setters
// also write the live values.
int s_enabled_pref = -1;
int s_interval_pref = -1;
int s_depth_pref = -1;
int s_env_enabled_set = 0;  // PSX_REWIND was set and not empty at resolution
uint32_t s_interval = 15;
uint32_t s_fmv_interval = 4;
uint32_t s_depth = 50;

// ---- history ----------------------------------------------------------------------------
RbeSnapRing* s_ring = nullptr;
// Runs parallel to s_thumb_of, oldest entry at index 0; the first s_count elements are in use.
uint32_t* s_ticks = nullptr;
RewindThumb* s_thumbs = nullptr;
// Entry i's picture is s_thumbs[s_thumb_of[i]]; the map is a permutation of
// the storage, so an evicted or dropped entry's picture buffer is reused
// instead of moving pictures around.
uint32_t* s_thumb_of = nullptr;
uint32_t s_capacity = 0;  // entries the arrays and the ring were made for
int s_count = 0;
int s_sel = 0;
// Counts the frames psx_rewind_note_frame accepts and doubles as the tick a snapshot is stored
// under. A load sets it back to the loaded tick.
uint32_t s_frame = 0;
uint32_t s_last_capture_frame = kNone;
// Stays set until a capture succeeds, so an unsuitable moment postpones a capture and does not
// lose it.
int s_capture_due = 0;
int s_configured = 0;
int s_title_blocked = 0;
uint32_t s_bios = 0, s_entry = 0;
int s_panel_dirty = 1;

// ---- browser ----------------------------------------------------------------------------
int s_open = 0;
// 1 while sliding in, -1 while sliding out, 0 at rest. A start time of 0 means the next present
// tick has still to stamp it.
int s_anim_dir = 0;
uint32_t s_anim_t0 = 0;
float s_slide = 0.0f;
// Set by an accepted selection and carried out later by psx_rewind_poll, where the machine can be
// replaced.
int s_load_pending = 0;
uint32_t s_load_tick = 0;
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0;
int s_rep_dir = 0;
uint32_t s_rep_next = 0;
uint32_t s_panel[kRewindPanelW * kRewindPanelH];

// Rounds to one of 1, 4, 8, 12 or 15 frames: 7 becomes 8, and anything from 14 up becomes 15.
uint32_t snap_interval(long v) {
  if (v <= 2) return 1;
  if (v <= 6) return 4;
  if (v <= 10) return 8;
  if (v <= 13) return 12;
  return 15;
}

// Rounds to 50, 100, 150 or 200 entries: 80 becomes 100.
uint32_t snap_depth(long v) {
  if (v <= 75) return 50;
  if (v <= 125) return 100;
  if (v <= 175) return 150;
  return 200;
}

// The variable's integer value (a malformed number reads as 0); 0 when
// unset or empty, with *set telling which.
long env_number(const char* name, int* set) {
  const char* v = std::getenv(name);
  *set = v && v[0];
  if (!*set) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (end == v || *end) ? 0 : n;
}

// Runs once, while s_enabled is still -1. A non-empty environment variable wins over the stored
// preference, and the preference over the default.
void resolve() {
  if (s_enabled != -1) return;
  const char* on = std::getenv("PSX_REWIND");
  s_env_enabled_set = on && on[0];
  // Just the first character counts: a value starting with '0' switches rewind off, any other
  // non-empty value switches it on.
  s_enabled = s_env_enabled_set ? (on[0] != '0') : (s_enabled_pref > 0);

  int set = 0;
  long interval = s_interval_pref > 0 ? s_interval_pref : 15;
  const long env_interval = env_number("PSX_REWIND_INTERVAL", &set);
  // 0, and so also a malformed number, means every frame. Negative or too large values become 60,
  // which the rounding then turns into 15.
  if (set) interval = env_interval == 0 ? 1 : (env_interval < 0 || env_interval > 60) ? 60 : env_interval;
  s_interval = snap_interval(interval);

  const long fmv = env_number("PSX_REWIND_FMV_INTERVAL", &set);
  // Clamped to 1 to 16 but, unlike the normal interval, not rounded to a fixed set.
  s_fmv_interval = !set ? 4 : fmv == 0 ? 1 : (fmv < 0 || fmv > 16) ? 16 : uint32_t(fmv);

  long depth = s_depth_pref > 0 ? s_depth_pref : 50;
  const long env_depth = env_number("PSX_REWIND_DEPTH", &set);
  // The lower bound of 4 still ends up as 50 after rounding.
  if (set) depth = (env_depth < 0 || env_depth > 200) ? 200 : env_depth < 4 ? 4 : env_depth;
  s_depth = snap_depth(depth);
}

int active() { return s_enabled == 1 && s_configured && s_ring; }

// The flag is derived from four variables, so this must run after a change to any of them. A due
// capture is held back while the browser is open or the title blocks it; a pending load is not.
void update_pending() {
  g_psx_rewind_pending = (s_load_pending || (s_capture_due && !s_open && !s_title_blocked)) ? 1u : 0u;
}

// Leaves s_slide alone so that the present ticks can slide the panel out. Since it also refreshes
// the pending flag, a load has to be marked pending before this call.
void close_browser() {
  s_open = 0;
  s_anim_dir = -1;
  s_anim_t0 = 0;
  update_pending();
}

// Also cleans up after psx_rewind_configure when some of its allocations failed, so single
// pointers may be null here. Settings and the frame counter are kept.
void free_history() {
  rbe_snap_ring_destroy(s_ring);
  std::free(s_thumbs);
  std::free(s_ticks);
  std::free(s_thumb_of);
  s_thumb_of = nullptr;
  s_ring = nullptr;
  s_thumbs = nullptr;
  s_ticks = nullptr;
  s_capacity = 0;
  s_count = 0;
  s_configured = 0;
  s_open = 0;
  s_slide = 0.0f;
  s_anim_dir = 0;
  s_load_pending = 0;
  s_capture_due = 0;
  update_pending();
}

int resume_pc_ok(uint32_t pc) { return savestate_resume_pc_ok(pc); }

// Nearest-neighbour reduction of the displayed area; all zero while the
// display is off.
void build_thumb(RewindThumb* t, uint32_t tick) {
  t->tick = tick;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (d.display_disabled) {
    std::memset(t->pixels, 0, sizeof t->pixels);
    return;
  }
  const uint32_t w = d.width > 0 ? uint32_t(d.width) : 320, h = d.height > 0 ? uint32_t(d.height) : 240;
  if (!d.depth24) gpu_vram_sync_cpu();
  for (uint32_t y = 0; y < uint32_t(kRewindThumbH); y++) {
    const uint32_t line = y * h / kRewindThumbH;
    uint32_t* row = t->pixels + y * kRewindThumbW;
    // The shift divides by 128: with a 320-pixel display, column 64 reads source column 160. It
    // covers the full width as long as kRewindThumbW is 128.
    for (uint32_t x = 0; x < uint32_t(kRewindThumbW); x++)
      row[x] = gpu_display_pixel_argb(&d, (x * w) >> 7, line) | 0xFF000000u;
  }
}

// Every early return leaves s_capture_due set, so a later poll tries again, under whatever s_frame
// is by then.
void capture_step(CPUState* ctx, uint32_t hint) {
  if (!ctx || !s_ring) return;
  const uint32_t tick = s_frame;
  const uint32_t pc = savestate_resolve_resume_pc(ctx, hint);
  if (!pc || !psx_irq_resume_context_snapshot_safe_at(pc) || !psx_is_dispatchable(pc)) return;
  // The resume address goes into a copy, so the running context keeps its own pc.
  CPUState copy = *ctx;
  copy.pc = pc;
  if (!psx_capture_ring_save(s_ring, tick, &copy, s_bios, s_entry)) return;

  int index = -1;
  // The tick can already be present when a capture that was due before a load runs right after it,
  // as the load sets s_frame back. That entry is then refreshed in place.
  for (int i = 0; i < s_count; i++)
    if (s_ticks[i] == tick) index = i;
  if (index < 0) {
    if (uint32_t(s_count) == s_capacity) {
      // The oldest entry goes; its picture buffer takes the new one.
      const uint32_t oldest = s_thumb_of[0];
      // With 50 entries, 1 to 49 move down to 0 to 48 and the new one takes index 49. The map
      // shifts with the ticks, while the pictures themselves stay put.
      std::memmove(s_ticks, s_ticks + 1, sizeof(uint32_t) * size_t(s_count - 1));
      std::memmove(s_thumb_of, s_thumb_of + 1, sizeof(uint32_t) * size_t(s_count - 1));
      index = s_count - 1;
      s_thumb_of[index] = oldest;
    } else {
      index = s_count++;
    }
    s_ticks[index] = tick;
    s_sel = index;
  }
  build_thumb(&s_thumbs[s_thumb_of[index]], tick);
  s_panel_dirty = 1;
  s_capture_due = 0;
  s_last_capture_frame = s_frame;
  update_pending();
}

void do_load(CPUState* ctx, uint32_t hint) {
  const uint32_t pc = savestate_resolve_resume_pc(ctx, hint);
  // Returns with the load still pending, so it is tried again at a later poll. Past this point the
  // request is used up, and a failure drops it.
  if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
  s_load_pending = 0;
  const uint32_t tick = s_load_tick;
  s_open = 0;
  s_anim_dir = -1;
  update_pending();
  if (!ctx || !s_ring) return;
  // The last step resumes through the scheduler, so this is checked before any state is touched.
  if (!psx_hle_scheduler_enabled()) {
    std::fputs("tolvane: rewind load needs HLE scheduler\n", stderr);
    return;
  }
  size_t size = 0;
  const uint8_t* snap = rbe_snap_ring_peek(s_ring, tick, &size);
  if (!snap || !size) return;
  uint8_t* backup = nullptr;
  size_t backup_size = 0;
  // A refused load can leave the machine partly overwritten, so its present state is saved first.
  // Without that backup the load is not attempted.
  if (!boot_state_save_buffer_raw(ctx, s_bios, s_entry, &backup, &backup_size)) {
    std::free(backup);
    return;
  }
  if (!boot_state_load_buffer_checked(snap, size, s_bios, s_entry, ctx, resume_pc_ok)) {
    const int restored = boot_state_load_buffer_quiet(backup, backup_size, s_bios, s_entry, ctx);
    std::free(backup);
    if (!restored)
      psx_core_fatal_halt("tolvane: a refused rewind load could not be rolled back; stopping rather than running a "
                     "half-restored machine");
    return;
  }
  // Has to be freed before the resume at the end, which jumps away and would leak it.
  std::free(backup);
  // Snapshots later than the loaded tick belong to a future that is now abandoned.
  rbe_snap_ring_drop_after(s_ring, tick);
  // Keep the entries up to the tick in order; the dropped ones' pictures
  // move behind them for reuse.
  int kept = 0, dropped = 0;
  uint32_t* spare = s_thumb_of + s_capacity;  // scratch half of the map's allocation
  // With ticks 15, 30, 45, 60 and a load of 30, two entries are kept and the pictures of 45 and 60
  // go to map slots 2 and 3. Slots past the old count are not touched, so the map remains a
  // permutation.
  for (int i = 0; i < s_count; i++) {
    if (s_ticks[i] > tick) {
      spare[dropped++] = s_thumb_of[i];
      continue;
    }
    s_ticks[kept] = s_ticks[i];
    s_thumb_of[kept++] = s_thumb_of[i];
  }
  for (int i = 0; i < dropped; i++) s_thumb_of[kept + i] = spare[i];
  s_count = kept;
  if (s_sel >= s_count) s_sel = s_count > 0 ? s_count - 1 : 0;
  // Turning both back keeps the ticks ascending and makes the next capture due one full interval
  // after the loaded tick.
  s_frame = s_last_capture_frame = tick;
  s_panel_dirty = 1;
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  state_savestate_loaded();
  state_osd_push("Rewind loaded", 1200);
  // Everything the load must finish stands above this call, because control does not come back
  // here.
  psx_scheduler_resume_at(ctx->pc);
}

void step_selection(int delta) {
  if (s_count <= 0) return;
  int sel = s_sel + delta;
  sel = sel < 0 ? 0 : sel > s_count - 1 ? s_count - 1 : sel;
  s_sel = sel;
  s_panel_dirty = 1;
}

// ---- panel drawing ----------------------------------------------------------------------
const PanelCanvas kCanvas = {s_panel, kRewindPanelW, kRewindPanelH};
void put(int x, int y, uint32_t c) { panel_put(kCanvas, x, y, c); }
void text(int x, int y, const char* s, uint32_t c) { panel_text(kCanvas, x, y, s, c); }
void fill(int x0, int y0, int x1, int y1, uint32_t c) { panel_fill(kCanvas, x0, y0, x1, y1, c); }
void disc(int cx, int cy, int radius, uint32_t c) { panel_disc(kCanvas, cx, cy, radius, c); }
void stroke(int x0, int y0, int x1, int y1, uint32_t c) { panel_stroke(kCanvas, x0, y0, x1, y1, c); }

// The corners are inclusive and the border grows inward from them.
void frame(int x0, int y0, int x1, int y1, int width, uint32_t c) {
  fill(x0, y0, x1, y0 + width - 1, c);
  fill(x0, y1 - width + 1, x1, y1, c);
  fill(x0, y0, x0 + width - 1, y1, c);
  fill(x1 - width + 1, y0, x1, y1, c);
}

// Nearest-neighbour scaling from the stored thumbnail size to w x h.
void picture(const RewindThumb& t, int x, int y, int w, int h) {
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) put(x + c, y + r, t.pixels[(r * kRewindThumbH / h) * kRewindThumbW + c * kRewindThumbW / w]);
}

void draw_entry(int i) {
  // The selected entry sits at x 260, the one before it at 154 and the one after it at 390. The
  // extra 24 makes up for the selected picture being 120 wide where the others are 96.
  const int x = 260 + (i - s_sel) * 106 + (i > s_sel ? 24 : 0);
  if (i == s_sel) {
    if (x >= kRewindPanelW || x < -120) return;
    frame(x - 3, 17, x + 122, 112, 3, kAmber);
    picture(s_thumbs[s_thumb_of[i]], x, 20, 120, 90);
  } else {
    if (x >= kRewindPanelW || x < -96) return;
    frame(x - 1, 27, x + 96, 100, 1, 0xFF3A3A3Au);
    picture(s_thumbs[s_thumb_of[i]], x, 28, 96, 72);
  }
}

void redraw_panel() {
  for (uint32_t& p : s_panel) p = kPanelBg;
  text(12, 8, "REWIND", kAmber);
  char line[64];
  if (s_count > 0) {
    std::snprintf(line, sizeof line, "%d / %u   F%u", s_sel + 1, unsigned(s_count), unsigned(s_ticks[s_sel]));
    text(120, 8, line, 0xFFE8E8E8u);
  } else {
    text(120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
  }
  constexpr uint32_t kHelp = 0xFFE2E5EBu;
  fill(19, 156, 23, 170, 0xFFD7DCE6u);
  fill(14, 161, 28, 165, 0xFFD7DCE6u);
  text(36, 159, "SEEK", kHelp);
  stroke(120, 158, 130, 168, 0xFF5FA8FFu);
  stroke(130, 158, 120, 168, 0xFF5FA8FFu);
  text(140, 159, "LOAD", kHelp);
  disc(225, 163, 8, 0xFFFF6B6Bu);
  disc(225, 163, 5, kPanelBg);
  text(240, 159, "CLOSE", kHelp);
  char label[33];
  state_shortcut_label(kStateShortcutRewind, label, sizeof label);
  // Falls back to F8 when the host supplies no label for the shortcut.
  std::snprintf(line, sizeof line, "%s MENU", label[0] ? label : "F8");
  text(512, 159, line, 0xFFAAAAAAu);
  if (s_count > 0) {
    for (int i = 0; i <= s_sel; i++) draw_entry(i);
    for (int i = s_sel + 1; i < s_count; i++) draw_entry(i);
  }
}

}  // namespace

// ---- settings and history ---------------------------------------------------------

void psx_rewind_set_enabled(int on) {
  s_enabled_pref = on != 0;
  // A value from the environment keeps priority. Switching on here does not build a history: if
  // psx_rewind_configure ran while rewind was off, active() stays 0 until it runs again.
  if (s_enabled != -1 && !s_env_enabled_set) s_enabled = s_enabled_pref;
}

void psx_rewind_set_depth(uint32_t depth) {
  // Takes effect for the history made at the next configure; the arrays
  // and the ring keep the size they were made with.
  s_depth_pref = int(snap_depth(long(depth)));
  if (s_enabled != -1) s_depth = uint32_t(s_depth_pref);
}

// Called before resolve, this loses to the environment variable; called after it, it replaces even
// a value taken from there. The next counted frame uses it.
void psx_rewind_set_interval(uint32_t interval) {
  s_interval_pref = int(snap_interval(interval > 60 ? 60 : long(interval)));
  if (s_enabled != -1) s_interval = uint32_t(s_interval_pref);
}

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
  resolve();
  if (s_enabled != 1) return;
  // Each call while rewind is enabled starts from an empty history, even with the same arguments.
  free_history();
  s_bios = bios_checksum;
  s_entry = entry_pc;
  s_ring = rbe_snap_ring_create(s_depth);
  s_thumbs = static_cast<RewindThumb*>(std::calloc(s_depth, sizeof(RewindThumb)));
  s_ticks = static_cast<uint32_t*>(std::calloc(s_depth, sizeof(uint32_t)));
  // Twice the depth: the first half is the map, the second half is scratch space for do_load.
  s_thumb_of = static_cast<uint32_t*>(std::calloc(size_t(s_depth) * 2, sizeof(uint32_t)));
  if (!s_ring || !s_thumbs || !s_ticks || !s_thumb_of) {
    free_history();
    std::fputs("tolvane: rewind alloc failed \xE2\x80\x94 disabled\n", stderr);
    s_enabled = 0;
    return;
  }
  s_capacity = s_depth;
  for (uint32_t i = 0; i < s_capacity; i++) s_thumb_of[i] = i;
  s_configured = 1;
  s_frame = 0;
  s_last_capture_frame = kNone;
  s_count = 0;
  s_sel = 0;
  s_panel_dirty = 1;
  // The defaults give 15 * 50 / 60 = 12.5 seconds of history at 60 frames per second.
  std::fprintf(stderr, "tolvane: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) \xE2\x80\x94 F8 / View / L3\n",
               s_interval, s_fmv_interval, s_depth, double(s_interval) * double(s_depth) / 60.0);
}

int psx_rewind_note_frame() {
  resolve();
  // The frame counter stands still while the browser is open, the simulation is locked or the
  // title blocks rewind, so such time does not count towards the interval.
  if (!active() || s_open) return 0;
  if (psx_sim_locked() || s_title_blocked) return 0;
  s_frame++;
  uint32_t cadence = s_interval;
  if (gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active())
    cadence = s_fmv_interval < s_interval ? s_fmv_interval : s_interval;
  if (s_last_capture_frame == kNone || s_frame - s_last_capture_frame >= cadence) s_capture_due = 1;
  update_pending();
  return s_capture_due;
}

// Empties the history but keeps the arrays and the picture map for reuse. Returns how many entries
// were dropped.
int psx_rewind_discard_history() {
  if (!s_configured || !s_ring) return 0;
  const int former = s_count;
  rbe_snap_ring_clear(s_ring);
  s_count = s_sel = 0;
  s_load_pending = 0;
  s_last_capture_frame = kNone;
  s_panel_dirty = 1;
  update_pending();
  return former;
}

void psx_rewind_shutdown() { free_history(); }

int psx_rewind_enabled() {
  resolve();
  return active();
}

int psx_rewind_snap_count() { return s_count; }

int psx_rewind_set_title_blocked(int blocked) {
  s_title_blocked = blocked != 0;
  if (s_title_blocked) {
    // A capture that was due is dropped, not postponed; a load already accepted stays pending.
    s_capture_due = 0;
    if (s_open) close_browser();
  }
  update_pending();
  return s_title_blocked;
}

int psx_rewind_title_blocked() { return s_title_blocked; }
uint32_t psx_rewind_interval() { return s_interval; }
uint32_t psx_rewind_fmv_interval() { return s_fmv_interval; }
uint32_t psx_rewind_depth() { return s_depth; }

// ---- browser ------------------------------------------------------------------------

int psx_rewind_toggle() {
  resolve();
  if (!active()) {
    // Rewind is switched on among the mods, not in Settings: the message
    // names that place.
    state_osd_push("Rewind is off \xE2\x80\x94 enable it in Mods > Rewind", 1800);
    return 0;
  }
  if (psx_sim_locked()) {
    state_osd_push("Rewind off during netplay", 1500);
    return 0;
  }
  if (s_open) {
    close_browser();
    return 1;
  }
  if (s_title_blocked) {
    state_osd_push("Rewind is off in this mode", 1500);
    return 0;
  }
  s_open = 1;
  s_anim_dir = 1;
  s_anim_t0 = 0;
  // Starts with every button counted as held, so one still down from opening the browser has no
  // effect until it is released and pressed again.
  s_left_was = s_right_was = s_acc_was = s_can_was = 1;
  s_rep_dir = 0;
  update_pending();
  if (s_count > 0) s_sel = s_count - 1;
  state_osd_push(s_count > 0 ? "Rewind" : "Rewind (no snaps yet)", 1200);
  s_panel_dirty = 1;
  return 1;
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now) {
  if (!s_open) return;
  left = left != 0;
  right = right != 0;
  accept = accept != 0;
  cancel = cancel != 0;
  const int left_edge = left && !s_left_was, right_edge = right && !s_right_was;
  const int acc_edge = accept && !s_acc_was, can_edge = cancel && !s_can_was;
  // Stored before the early returns below, so a button held through them is not taken for a new
  // press next time.
  s_left_was = left;
  s_right_was = right;
  s_acc_was = accept;
  s_can_was = cancel;
  // Cancel is tested first and wins when both are pressed together.
  if (can_edge) {
    close_browser();
    return;
  }
  if (acc_edge) {
    if (s_count > 0) {
      s_load_tick = s_ticks[s_sel];
      s_load_pending = 1;
      close_browser();
    }
    return;
  }
  if (left_edge) {
    step_selection(-1);
    s_rep_dir = -1;
    // The first repeat comes 280 after the press and later ones 70 apart: a press at 1000 moves at
    // once, then at 1280 and 1350 if called at those times.
    s_rep_next = now + 280;
  } else if (right_edge) {
    step_selection(1);
    s_rep_dir = 1;
    s_rep_next = now + 280;
  } else if (left || right) {
    const int dir = left ? -1 : 1;
    // The direction must match the last press. If left is released while right is still held,
    // nothing moves until right is pressed anew.
    if (s_rep_dir == dir && now >= s_rep_next) {
      step_selection(dir);
      s_rep_next = now + 70;
    }
  } else {
    s_rep_dir = 0;
  }
}

int psx_rewind_move(int delta) {
  if (!s_open) return 0;
  if (s_count > 0) {
    long sel = long(s_sel) + delta;
    s_sel = int(sel < 0 ? 0 : sel > s_count - 1 ? s_count - 1 : sel);
    s_panel_dirty = 1;
  }
  return s_count;
}

// Queues the load and closes the browser; the machine changes later, in psx_rewind_poll. Returns 0
// when closed or with no history.
int psx_rewind_accept() {
  if (!s_open || s_count <= 0) return 0;
  s_load_tick = s_ticks[s_sel];
  s_load_pending = 1;
  close_browser();
  return 1;
}

int psx_rewind_cancel() {
  if (!s_open) return 0;
  close_browser();
  return 1;
}

int psx_rewind_is_open() { return s_open; }
int psx_rewind_selected() { return s_sel; }

void psx_rewind_present_tick(uint32_t now) {
  if (!s_anim_dir) return;
  // 0 is reserved for a start not yet stamped, so a clock reading of 0 is stored as 1.
  if (!s_anim_t0) s_anim_t0 = now ? now : 1;
  float p = float(uint32_t(now - s_anim_t0)) / 180.0f;
  if (p > 1.0f) p = 1.0f;
  // Eases out: halfway through the 180 units p is 0.5 and e is 0.75, so the slide is 0.75 when
  // opening and 0.25 when closing.
  const float e = 1.0f - (1.0f - p) * (1.0f - p);
  const int was_visible = s_slide > 0.01f;
  if (s_anim_dir > 0) {
    s_slide = e;
    if (e >= 0.999f) {
      s_anim_dir = 0;
      s_anim_t0 = 0;
      s_slide = 1.0f;
    }
  } else {
    s_slide = 1.0f - e;
    if (s_slide <= 0.001f) {
      s_anim_dir = 0;
      s_anim_t0 = 0;
      s_slide = 0.0f;
    }
  }
  if (!was_visible && s_slide > 0.01f) s_panel_dirty = 1;
}

float psx_rewind_slide() { return s_slide; }

int psx_rewind_needs_present() { return s_slide > 0.01f || s_open || s_anim_dir != 0; }

int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  const int shown = s_slide > 0.01f;
  // Redraws lazily: several changes between two presents cost one redraw, and changes while hidden
  // wait until the panel shows.
  if (shown && s_panel_dirty) {
    redraw_panel();
    s_panel_dirty = 0;
  }
  // Points at the static panel, whose contents a later call may redraw. Each output pointer may be
  // null.
  if (pixels) *pixels = shown ? s_panel : nullptr;
  if (width) *width = shown ? kRewindPanelW : 0;
  if (height) *height = shown ? kRewindPanelH : 0;
  return shown;
}

void psx_rewind_poll(CPUState* ctx, uint32_t hint) {
  resolve();
  if (!active()) return;
  if (!s_load_pending && !s_capture_due) return;
  // Both requests stay set here, so the next poll takes them up again.
  if (!psx_mod_snapshot_ready()) return;
  // A load goes before a due capture, which stays due.
  if (s_load_pending) {
    do_load(ctx, hint);
    return;
  }
  // Checked again because the browser, the lock or the title block may have changed since the
  // capture became due.
  if (!s_open && !psx_sim_locked() && !s_title_blocked) capture_step(ctx, hint);
}

// The machine core takes captures and loads at its safe points.
// The core asks for rewind's captures and loads at its safe points; the
// pads ask whether the browser is open.
static const bool s_safe_point_registered = [] {
  psx_safe_point_register(kSafePointRewind, psx_rewind_poll);
  g_psx_state_hooks.rewind_open = psx_rewind_is_open;
  return true;
}();

// ---- inspection ---------------------------------------------------------------------

uint32_t psx_rewind_tick_at(int index) { return index >= 0 && index < s_count ? s_ticks[index] : 0; }
// The pointer refers to reusable storage: a later capture may overwrite the picture, and
// psx_rewind_configure or shutdown may free it.
const RewindThumb* psx_rewind_thumb_at(int index) {
  return index >= 0 && index < s_count ? &s_thumbs[s_thumb_of[index]] : nullptr;
}
RbeSnapRing* psx_rewind_ring() { return s_ring; }
int psx_rewind_load_pending() { return s_load_pending; }

void psx_rewind_reset_for_test() {
  free_history();
  // Setting s_enabled back to -1 makes the next resolve read the environment and preferences
  // afresh.
  s_enabled = s_enabled_pref = s_interval_pref = s_depth_pref = -1;
  s_env_enabled_set = 0;
  s_interval = 15;
  s_fmv_interval = 4;
  s_depth = 50;
  s_sel = 0;
  s_frame = 0;
  s_last_capture_frame = kNone;
  s_title_blocked = 0;
  s_bios = s_entry = 0;
  s_panel_dirty = 1;
  s_anim_t0 = 0;
  s_left_was = s_right_was = s_acc_was = s_can_was = 0;
  s_rep_dir = 0;
  s_rep_next = 0;
}
