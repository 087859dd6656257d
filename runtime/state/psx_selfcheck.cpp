// Determinism self-check (see psx_selfcheck.h).
//
// A load ends in psx_scheduler_resume_at, a long jump back to the scheduler:
// the frames on that path hold plain values and fixed buffers only.
#include "runtime/state/psx_selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/state/netplay_digest.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/sio/pad_record.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/state/savestate.h"

namespace {

// Sizes the per-frame arrays below; psx_selfcheck_init limits s_span to it, which keeps each frame
// index in range.
constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kFirstWindow = 900;
constexpr uint32_t kArmFrames = 10;
constexpr int kPorts = 8;
constexpr int kSioPads = 4;

// A window runs armed, recording, load pending, replaying, then alternates between the last two
// until the final pass returns it to idle. The order matters: the query functions below test
// ranges such as kArmed to kReplaying, so a new phase has to be placed with them in mind.
enum Phase { kOff = 0, kIdle, kArmed, kRecording, kLoadPending, kReplaying };

// The digest words of one frame, in record order.
enum Word {
  // The position is also the bit number in difference masks, so kWordNames must keep the same
  // order. The first six must match the word list in make_load, and kSio0 to kSio4 must stay
  // adjacent because netplay_sio_digest_parts writes through a pointer to the first.
  kCpu, kClk, kTim, kRam, kDirty, kMod, kCore, kAv, kAux, kCd, kSpad, kDma,
  kSio0, kSio1, kSio2, kSio3, kSio4, kWords
};
const char* const kWordNames[kWords] = {"cpu", "clk", "tim", "ram", "dirty", "mod", "core", "av", "aux",
                                        "cd",  "spad", "dma", "sioR", "sioP", "sioC", "sioB", "sioT"};

struct DigestRecord {
  // Per port: buttons low byte, buttons high byte, lx, ly, rx, ry, type, and 1 when the port was
  // noted in that frame.
  uint8_t pads[kPorts][8];
  uint32_t w[kWords];
};

// What a replayed frame leaves besides its digests, for the divergence lines.
struct FrameInfo {
  uint32_t r[32];
  uint32_t pc;
  uint32_t csv;
  uint64_t cycles;
  uint64_t host_frame;
};

// ---- settings -----------------------------------------------------------------------
int s_phase;
CPUState* s_cpu;
uint32_t s_bios_checksum, s_entry_pc;
uint32_t s_interval = 600, s_span = 32, s_prime = 1, s_mash_rate = 75, s_mash_seed = 12648430u;
int s_fault, s_mash;
int (*s_netplay_probe)() = nullptr;

// ---- masher -------------------------------------------------------------------------
uint32_t s_mash_rng = 12648430u;
uint16_t s_mash_word = 0xFFFF;
int s_mash_latched;
uint32_t s_mash_boundary;
uint32_t s_mash_hold;
uint32_t s_mash_edges;

// ---- window -------------------------------------------------------------------------
uint32_t s_boundary, s_next_window = kFirstWindow, s_arm_deadline, s_window_no;
// Owned here and released with std::free; kept through all passes of a window because each one
// loads it again.
uint8_t* s_blob;
size_t s_blob_len;
uint32_t s_snap_boundary, s_snap_csv;
uint64_t s_snap_host_frame;
uint8_t s_staged[kPorts][8];
// The pad input the guest saw when the snapshot was taken: the machine-state
// stream leaves the host-fed pad words out, and the rest of the snapshot
// frame must read the same input in every replay.
struct LivePad {
  int buttons;
  uint8_t sticks[4];
  uint8_t negcon[3];
};
LivePad s_snap_pads[kSioPads];
// s_rec holds the recorded run. s_r1 holds the previous counted pass and is overwritten by passes
// 1 and 2, so pass 2 is compared with pass 1 and pass 3 with pass 2.
DigestRecord s_rec[kMaxSpan], s_r1[kMaxSpan];
FrameInfo s_info1[kMaxSpan];
uint32_t s_replay_idx, s_pass, s_prime_left;
int s_warming;
// Drift is pass 1 against the recording, cold is pass 2 against pass 1, and s_mismatches is pass 3
// against pass 2. The last one alone decides pass or fail.
uint32_t s_drift, s_drift_first, s_drift_parts;
uint32_t s_cold_mismatches, s_cold_first;
uint32_t s_mismatches, s_first_mismatch;
uint32_t s_windows_pass, s_windows_fail;
int s_load_after_present;
int s_freeze;
// Digests right after the first counted pass's load, compared after later loads.
NetplayCoreDigestParts s_post_load;
uint64_t s_post_load_cycles, s_post_load_host_frame;
uint32_t s_post_load_pc;

// Block edges poll while a snapshot or a load waits for one.
void sync_poll_flag() {
  const bool want = s_phase == kArmed || (s_phase == kLoadPending && !s_load_after_present);
  // Changes bit 1 and leaves the other bits of the shared flag as they are. A load that waits for
  // the present does not need the block-edge poll, so it leaves the bit clear.
  g_psx_savestate_pending = (g_psx_savestate_pending & ~2u) | (want ? 2u : 0u);
}

bool netplay_on() { return s_netplay_probe ? s_netplay_probe() != 0 : psx_sim_locked() != 0; }

// Unset or empty gives the fallback, but text without a leading number gives 0, which the caller's
// limits then handle: an interval of "abc" becomes 120.
uint32_t env_u32(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return uint32_t(std::strtoul(v, nullptr, 10));
}
int env_flag(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v && std::strtoul(v, nullptr, 10) != 0) ? 1 : 0;
}

// May be called with nothing held: freeing null does nothing, and clearing the pointer makes a
// repeat harmless.
void free_blob() {
  std::free(s_blob);
  s_blob = nullptr;
  s_blob_len = 0;
}

void set_freeze(int on) {
  s_freeze = on;
  overlay_loader_set_load_freeze(on);
}

// Common end of a finished or aborted window. The next one is timed from here, not from the start
// of this one: ending at boundary 1100 with an interval of 600 makes 1700 the earliest.
void to_idle() {
  free_blob();
  set_freeze(0);
  s_warming = 0;
  s_load_after_present = 0;
  s_phase = kIdle;
  s_next_window = s_boundary + s_interval;
}

// An aborted window counts as neither pass nor fail.
void abort_window(const char* reason) {
  std::fprintf(stderr, "tolvane: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
  to_idle();
}

// Every load of a window is made right after the frame is presented, where
// the recording's snapshot frame also ended: a load made at a later block
// edge of the next frame replays with a different sound-unit state.
void to_load_pending(int after_present) {
  s_phase = kLoadPending;
  s_load_after_present = after_present;
  s_arm_deadline = s_boundary + kArmFrames;
}

// Comma-separated names of the words that differ ("pads" for the input).
void part_names(uint32_t mask, char* out, size_t size) {
  // For a nonzero size, n stays below size, so the space passed to snprintf is never zero; a name
  // that does not fit is cut and ends the list. Mask 0x9 gives "cpu,ram".
  size_t n = 0;
  out[0] = 0;
  for (int i = 0; i <= kWords; i++) {
    if (!(mask & (1u << i))) continue;
    const char* name = i == kWords ? "pads" : kWordNames[i];
    int k = std::snprintf(out + n, size - n, "%s%s", n ? "," : "", name);
    if (k < 0 || size_t(k) >= size - n) break;
    n += size_t(k);
  }
  if (!out[0]) std::snprintf(out, size, "none");
}

// Bit i is set when digest word i differs, and bit kWords (17) when the pad bytes do; 0 means
// equal.
uint32_t diff_mask(const DigestRecord& a, const DigestRecord& b) {
  uint32_t m = 0;
  for (int i = 0; i < kWords; i++)
    if (a.w[i] != b.w[i]) m |= 1u << i;
  if (std::memcmp(a.pads, b.pads, sizeof a.pads) != 0) m |= 1u << kWords;
  return m;
}

// The pads are stored as passed, not read back from the machine; the words are taken from the live
// state, so the caller must be at the frame boundary it wants recorded.
void compute_record(DigestRecord* rec, const uint8_t pads[kPorts][8]) {
  std::memcpy(rec->pads, pads, sizeof rec->pads);
  NetplayCoreDigestParts core{};
  netplay_core_digest_parts(s_cpu, &core);
  rec->w[kCpu] = core.cpu;
  rec->w[kClk] = core.clk;
  rec->w[kTim] = core.tim;
  rec->w[kRam] = core.ram;
  rec->w[kDirty] = core.dirty;
  rec->w[kMod] = core.mod;
  rec->w[kCore] = core.core;
  rec->w[kAv] = netplay_av_digest();
  rec->w[kAux] = netplay_aux_digest();
  rec->w[kCd] = netplay_cdrom_digest();
  rec->w[kSpad] = netplay_spad_digest();
  rec->w[kDma] = netplay_dma_digest();
  netplay_sio_digest_parts(&rec->w[kSio0]);
}

void note_info(FrameInfo* f) {
  std::memcpy(f->r, s_cpu->r, sizeof f->r);
  f->pc = s_cpu->pc;
  f->csv = interrupts_get_cycles_since_vblank();
  f->cycles = psx_get_cycle_count();
  f->host_frame = s_frame_count;
}

// "tolvane: selfcheck <label> gpr_diff n=<count> r<i>=<then>/<now> ...".
void register_dump(const char* label, const FrameInfo& then, const FrameInfo& now) {
  // Six entries of at most 22 characters take 132 bytes, so they fit; further differences are
  // still counted and shown as " ...".
  char list[160];
  size_t n = 0;
  int count = 0, shown = 0;
  list[0] = 0;
  for (int i = 1; i < 32; i++) {
    if (then.r[i] == now.r[i]) continue;
    count++;
    if (shown >= 6) continue;
    int k = std::snprintf(list + n, sizeof list - n, " r%d=%08x/%08x", i, then.r[i], now.r[i]);
    if (k > 0 && size_t(k) < sizeof list - n) n += size_t(k), shown++;
  }
  std::fprintf(stderr, "tolvane: selfcheck %s gpr_diff n=%d%s%s\n", label, count, list, count > shown ? " ..." : "");
}

// ---- masher ---------------------------------------------------------------------------
constexpr uint16_t kMashButtons[12] = {16, 64, 128, 32, 4096, 8192, 16384, 32768, 1024, 2048, 256, 512};

// A 32-bit xorshift step. A state of 0 would stay 0 for good, which is why psx_selfcheck_init
// turns a zero seed into 1.
uint32_t mash_next() {
  uint32_t x = s_mash_rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return s_mash_rng = x;
}

void mash_reset() {
  s_mash_rng = s_mash_seed;
  s_mash_word = 0xFFFF;
  s_mash_latched = 0;
  s_mash_boundary = 0;
  s_mash_hold = 0;
  s_mash_edges = 0;
}

// Runs at most once per frame boundary, through psx_selfcheck_mash_override. While s_mash_hold
// lasts the word is kept and no random number is drawn; a hold of 2 keeps a press for three frames
// in all.
void mash_step() {
  if (s_mash_hold) {
    s_mash_hold--;
    return;
  }
  const uint32_t r = mash_next();
  // Rate 75 presses for remainders 0 to 74: a draw of 180 leaves 80 and releases everything.
  if (r % 100u >= s_mash_rate) {
    s_mash_word = 0xFFFF;
    return;
  }
  uint16_t pressed = kMashButtons[(r >> 8) % 12u];
  const uint32_t r2 = mash_next();
  // One draw in four adds a second button; it can be the same as the first, which the OR absorbs.
  if ((r2 & 3u) == 0) pressed |= kMashButtons[(r2 >> 4) % 12u];
  s_mash_hold = (r2 >> 12) % 3u;
  s_mash_word = uint16_t(~pressed);
  s_mash_edges++;
}

// ---- load -----------------------------------------------------------------------------
void make_load(const char* via) {
  s_load_after_present = 0;
  uint64_t tot_chk = 0;
  uint32_t dispatches = 0, in_exc = 0;
  uint64_t cooldown = 0, exc_total = 0, exc_reentry = 0;
  psx_get_freeze_diag(&tot_chk, &dispatches, &in_exc, &cooldown, &exc_total, &exc_reentry);
  // s_pass is raised after the load, so the number logged here is one ahead; 0 marks a priming
  // pass.
  const int pass_no = s_warming ? 0 : int(s_pass + 1);
  std::fprintf(stderr,
               "tolvane: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
               "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
               "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
               s_window_no, pass_no, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
               psx_last_irq_check_pc(), (unsigned long long)psx_last_irq_check_cycle(), (unsigned long long)tot_chk,
               psx_interrupt_fast_maintenance(), 0u, (unsigned long long)g_guest_store_count,
               (unsigned long long)g_irqctx_seq, g_ls_suppress_record, g_ls_mode, psx_idle_skip_enabled(),
               overlay_loader_load_freeze(), 0u, 0ull, 0ull);
  if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, s_cpu)) {
    abort_window("snap load failed");
    return;
  }
  // Must follow the load: they realign the cycle and interrupt bookkeeping with the restored
  // state, which the digests and cycle count read below depend on.
  psx_cycles_resync_after_restore(s_cpu);
  interrupts_resync_after_restore();
  for (int slot = 0; slot < kSioPads; slot++) {
    const LivePad& p = s_snap_pads[slot];
    sio_set_pad_state_slot(slot, uint16_t(p.buttons));
    sio_set_pad_sticks(slot, p.sticks[0], p.sticks[1], p.sticks[2], p.sticks[3]);
    sio_set_pad_negcon(slot, p.negcon[0], p.negcon[1], p.negcon[2]);
  }
  overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  s_phase = kReplaying;
  s_replay_idx = 0;
  const uint32_t pc = s_cpu->pc;
  if (s_warming) {
    std::fprintf(stderr, "tolvane: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                 pc, s_span, via);
  } else {
    s_pass++;
    NetplayCoreDigestParts now{};
    netplay_core_digest_parts(s_cpu, &now);
    const uint64_t cycles = psx_get_cycle_count();
    // Passes 2 and 3 compare their post-load state with pass 1, which tells a load that restored
    // differently from a run that diverged later.
    if (s_pass == 1) {
      s_post_load = now;
      s_post_load_cycles = cycles;
      s_post_load_host_frame = s_frame_count;
      s_post_load_pc = pc;
      std::fprintf(stderr,
                   "tolvane: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                   "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                   s_window_no, pc, s_span, now.core, now.ram, now.cpu, now.clk, (unsigned long long)cycles,
                   (unsigned long long)s_frame_count, overlay_loader_load_freeze(), s_freeze);
    } else {
      const NetplayCoreDigestParts& ref = s_post_load;
      // Same order as bits 0 to 5 of Word, so part_names can name the mask. The core word is
      // printed but has no bit here.
      const uint32_t words_ref[6] = {ref.cpu, ref.clk, ref.tim, ref.ram, ref.dirty, ref.mod};
      const uint32_t words_now[6] = {now.cpu, now.clk, now.tim, now.ram, now.dirty, now.mod};
      uint32_t mask = 0;
      for (int i = 0; i < 6; i++)
        if (words_ref[i] != words_now[i]) mask |= 1u << i;
      char parts[128];
      part_names(mask, parts, sizeof parts);
      std::fprintf(stderr,
                   "tolvane: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                   "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu "
                   "ovl=%d freeze=%d\n",
                   s_window_no, int(s_pass), pc, s_span, mask ? "MISMATCH" : "MATCH", parts, ref.core, now.core,
                   ref.ram, now.ram, ref.cpu, now.cpu, ref.clk, now.clk, (unsigned long long)s_post_load_cycles,
                   (unsigned long long)cycles, (unsigned long long)s_post_load_host_frame,
                   (unsigned long long)s_frame_count, overlay_loader_load_freeze(), s_freeze);
      if (pc != s_post_load_pc)
        std::fprintf(stderr, "tolvane: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, s_post_load_pc,
                     pc);
    }
  }
  // Done here as well because the jump below skips the sync that the public wrappers make after
  // their body.
  sync_poll_flag();
  psx_scheduler_resume_at(pc);
}

// ---- snapshot ---------------------------------------------------------------------------
bool resume_acceptable(uint32_t pc) {
  // Refuses null, misaligned addresses and the exception vectors, where a resume would not
  // continue the interrupted code.
  if (!pc || (pc & 3u) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
  if (!psx_is_dispatchable(pc)) return false;
  if (pc >= 0xBFC00000u && pc < 0xBFD00000u) return true;
  // Drops the segment bits so that cached and uncached views compare alike: 0x80010000 and
  // 0xA0010000 both give 0x00010000. The first 4 KB of RAM is refused.
  const uint32_t phys = pc & 0x1FFFFFFFu;
  return phys < g_psx_ram_size && phys >= 0x1000u;
}

void take_snapshot(CPUState* ctx, uint32_t hint) {
  // Tried in order of preference; the caller's pc comes first, and the log adds "(picked)" when
  // another one was used.
  const uint32_t candidates[5] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->r[31], ctx->pc};
  uint32_t pc = 0;
  for (uint32_t c : candidates)
    if (resume_acceptable(c)) {
      pc = c;
      break;
    }
  // The phase stays armed, so the next poll tries again until the deadline.
  if (!pc) return;
  // The loader stores the GTE registers in their canonical form; the live
  // context gets the same form first (the guest reads only derived values of
  // those words), so the recording and the replays start alike.
  gte_cpu_canonicalize_backing(ctx);
  // Just the saved copy gets the chosen pc; the live context runs on with its own.
  CPUState copy = *ctx;
  copy.pc = pc;
  free_blob();
  if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
    abort_window("snap save failed");
    return;
  }
  for (int slot = 0; slot < kSioPads; slot++) {
    LivePad& p = s_snap_pads[slot];
    p.buttons = sio_get_pad_buttons_slot(slot);
    sio_get_pad_sticks(slot, p.sticks);
    sio_get_pad_negcon(slot, p.negcon);
  }
  // The frame in progress is number 1 of the recording: with a snapshot at boundary 905, boundary
  // 906 fills s_rec[0] and, for a span of 32, boundary 937 fills s_rec[31].
  s_snap_boundary = s_boundary;
  s_snap_csv = interrupts_get_cycles_since_vblank();
  s_snap_host_frame = s_frame_count;
  s_phase = kRecording;
  std::fprintf(stderr, "tolvane: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
               s_window_no, s_boundary, pc, s_blob_len, s_span, s_snap_csv, (unsigned long long)s_snap_host_frame,
               pc != hint ? " (picked)" : "");
}

// ---- replayed frames ----------------------------------------------------------------------
void replay_frame() {
  // Called at the end of each replayed frame: applies that frame's recorded input, takes its
  // digests and compares them with the reference for the current pass. The last frame of a pass
  // asks for another load or closes the window.
  const DigestRecord& recorded = s_rec[s_replay_idx];
  for (int port = 0; port < kPorts; port++) {
    const uint8_t* p = recorded.pads[port];
    if (!p[7]) continue;
    PsxNetPad pad;
    pad.buttons = uint16_t(p[0] | (p[1] << 8));
    pad.lx = p[2];
    pad.ly = p[3];
    pad.rx = p[4];
    pad.ry = p[5];
    pad.type = p[6];
    pad.valid = 1;
    psx_pad_apply_to_sio(port, pad);
  }
  DigestRecord now;
  compute_record(&now, recorded.pads);
  const uint32_t idx = s_replay_idx++;
  const bool end = s_replay_idx >= s_span;
  // Priming passes run the frames without comparing them; when the last one ends, s_pass is 0 so
  // that the next load starts counted pass 1.
  if (s_warming) {
    if (!end) return;
    if (s_prime_left) s_prime_left--;
    if (s_prime_left) {
      std::fprintf(stderr, "tolvane: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                   s_prime_left);
    } else {
      std::fprintf(stderr, "tolvane: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                   s_window_no);
      s_warming = 0;
      s_pass = 0;
    }
    to_load_pending(1);
    return;
  }
  FrameInfo info;
  note_info(&info);
  char parts[160];
  if (s_pass == 1) {
    const uint32_t m = diff_mask(now, s_rec[idx]);
    if (m) {
      if (!s_drift) s_drift_first = idx, s_drift_parts = m;
      s_drift++;
    }
  } else if (s_pass == 2) {
    // s_r1 still holds pass 1 here; the store further down replaces it with this pass, so the
    // comparison has to come first.
    const uint32_t m = diff_mask(now, s_r1[idx]);
    if (m) {
      if (!s_cold_mismatches) {
        s_cold_first = idx;
        part_names(m, parts, sizeof parts);
        std::fprintf(stderr, "tolvane: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, idx,
                     parts, s_info1[idx].pc, info.pc);
        register_dump("COLD", s_info1[idx], info);
      }
      s_cold_mismatches++;
    }
  } else {
    const DigestRecord& prev = s_r1[idx];
    const uint32_t m = diff_mask(now, prev);
    if (m) {
      // Details are logged for the first mismatch of the window; later ones are counted.
      if (!s_mismatches) {
        s_first_mismatch = idx;
        part_names(m, parts, sizeof parts);
        const FrameInfo& then = s_info1[idx];
        std::fprintf(stderr,
                     "tolvane: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                     "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                     "host_f=%llu raw_pc=%08x/%08x\n",
                     s_window_no, idx, parts, prev.w[kCore], now.w[kCore], prev.w[kRam], now.w[kRam], prev.w[kCpu],
                     now.w[kCpu], prev.w[kClk], now.w[kClk], prev.w[kAv], now.w[kAv], prev.w[kCd], now.w[kCd],
                     prev.w[kSio4], now.w[kSio4], (unsigned long long)then.cycles, (unsigned long long)info.cycles,
                     (long long)(info.cycles - then.cycles), then.csv, info.csv, (unsigned long long)info.host_frame,
                     then.pc, info.pc);
        register_dump("DIVERGE", then, info);
      }
      s_mismatches++;
    }
  }
  // Passes 1 and 2 become the reference of the next pass.
  if (s_pass < 3) {
    s_r1[idx] = now;
    s_info1[idx] = info;
  }
  if (!end) return;
  // Flips one bit of pass 1's stored RAM digest at the middle frame, index 16 for a span of 32,
  // just before pass 2 compares against it.
  if (s_pass == 1 && s_fault) {
    const uint32_t at = s_span / 2;
    s_r1[at].w[kRam] ^= 1u;
    std::fprintf(stderr, "tolvane: selfcheck win#%u fault injected idx=%u\n", s_window_no, at);
  }
  if (s_pass < 3) {
    to_load_pending(1);
    return;
  }
  char drift[200];
  if (s_drift) {
    part_names(s_drift_parts, parts, sizeof parts);
    std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span, s_drift_first,
                  parts);
  } else {
    std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
  }
  if (s_mismatches) {
    s_windows_fail++;
    std::fprintf(stderr,
                 "tolvane: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                 "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                 s_window_no, s_mismatches, s_span, s_first_mismatch, s_cold_mismatches, s_span, s_cold_first, drift,
                 s_windows_pass, s_windows_fail);
  } else {
    s_windows_pass++;
    std::fprintf(stderr,
                 "tolvane: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                 "(pass=%u fail=%u)",
                 s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail);
  }
  if (s_mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
  std::fprintf(stderr, "\n");
  to_idle();
}

}  // namespace

// Can be called again: it first drops the snapshot, the freeze and the phase, so a return before
// kIdle is set leaves the check off.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  free_blob();
  if (s_freeze) set_freeze(0);
  s_phase = kOff;
  sync_poll_flag();
  const char* on = std::getenv("PSX_RB_SELFCHECK");
  if (!on || !on[0] || on[0] == '0') return;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "tolvane: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
    return;
  }
  s_cpu = cpu;
  s_bios_checksum = bios_checksum;
  s_entry_pc = entry_pc;
  s_interval = env_u32("PSX_RB_SELFCHECK_INTERVAL", 600);
  if (s_interval < 120) s_interval = 120;
  if (s_interval > 1000000) s_interval = 1000000;
  s_span = env_u32("PSX_RB_SELFCHECK_SPAN", 32);
  if (s_span < 4) s_span = 4;
  if (s_span > kMaxSpan) s_span = kMaxSpan;
  s_fault = env_flag("PSX_RB_SELFCHECK_FAULT");
  s_prime = env_u32("PSX_RB_SELFCHECK_PRIME", 1);
  if (s_prime > 4) s_prime = 4;
  s_mash = env_flag("PSX_RB_SELFCHECK_MASH");
  s_mash_rate = env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75);
  if (s_mash_rate == 0) s_mash_rate = 1;
  if (s_mash_rate > 100) s_mash_rate = 100;
  s_mash_seed = env_u32("PSX_RB_SELFCHECK_MASH_SEED", 12648430u);
  if (s_mash_seed == 0) s_mash_seed = 1;
  mash_reset();
  s_boundary = 0;
  s_window_no = 0;
  s_windows_pass = s_windows_fail = 0;
  s_warming = 0;
  s_load_after_present = 0;
  s_pass = 0;
  std::memset(s_staged, 0, sizeof s_staged);
  // Read the switch before the check is on: while on, it reads as off.
  const int idle_skip = psx_idle_skip_is_enabled();
  s_phase = kIdle;
  s_next_window = kFirstWindow;
  if (idle_skip) {
    g_idle_skip_enabled = 0;
    std::fprintf(stderr, "tolvane: selfcheck \xE2\x80\x94 idle_skip forced off\n");
  }
  sync_poll_flag();
  std::fprintf(stderr, "tolvane: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
               s_interval, s_span, s_fault, s_prime, s_mash, s_mash_rate, s_mash_seed);
}

int psx_selfcheck_enabled() { return s_phase != kOff; }
// True for the whole window, including while a snapshot is awaited; the next two start at the
// recording.
int psx_selfcheck_defer_present() { return s_phase >= kArmed && s_phase <= kReplaying; }
int psx_selfcheck_resim_active() { return s_phase >= kRecording && s_phase <= kReplaying; }
int psx_selfcheck_input_locked() { return s_phase >= kRecording && s_phase <= kReplaying; }
int psx_selfcheck_replay_input() { return s_phase == kLoadPending || s_phase == kReplaying; }

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type) {
  if (s_phase != kArmed && s_phase != kRecording) return;
  if (port < 0 || port >= kPorts) return;
  uint8_t* p = s_staged[port];
  p[0] = uint8_t(buttons);
  p[1] = uint8_t(buttons >> 8);
  p[2] = lx;
  p[3] = ly;
  p[4] = rx;
  p[5] = ry;
  p[6] = (type >= 0 && type < 4) ? uint8_t(type) : 0;
  p[7] = 1;
}

int psx_selfcheck_mash_override(uint16_t* word) {
  // Nothing is drawn while loads and replays run, so they do not advance the random sequence. The
  // word is untouched when 0 is returned.
  if (!s_mash || !word || s_phase == kOff || s_phase == kLoadPending || s_phase == kReplaying) return 0;
  // One step per frame: further calls in the same frame get the same word. The latch covers the
  // first call, when both boundary values are still 0.
  if (!s_mash_latched || s_mash_boundary != s_boundary) {
    s_mash_latched = 1;
    s_mash_boundary = s_boundary;
    mash_step();
  }
  *word = s_mash_word;
  return 1;
}

static void poll_body(CPUState* ctx, uint32_t resume_pc) {
  if ((s_phase != kArmed && s_phase != kLoadPending) || !ctx || netplay_on()) return;
  if (s_phase == kArmed) {
    take_snapshot(ctx, resume_pc);
    return;
  }
  if (s_load_after_present) return;
  if (!s_blob) {
    abort_window("no snap blob");
    return;
  }
  make_load("poll");
}

static void flush_load_body() {
  if (s_phase != kLoadPending || !s_load_after_present || netplay_on()) return;
  if (!s_blob) {
    abort_window("no snap blob");
    return;
  }
  if (!s_cpu) {
    abort_window("load with null cpu");
    return;
  }
  make_load("present");
}

static void finish_frame_body(bool multitap_pads) {
  if (s_phase == kOff) return;
  // Netplay turns the check off until the next init, where an abort would have scheduled another
  // window.
  if (netplay_on()) {
    std::fprintf(stderr, "tolvane: selfcheck off (netplay active)\n");
    free_blob();
    set_freeze(0);
    s_phase = kOff;
    return;
  }
  if (s_phase == kReplaying) psx_scheduler_top_level_resume_clear();
  s_boundary++;
  switch (s_phase) {
    case kIdle:
      // If a condition fails, s_next_window stays put and the test is repeated at each following
      // boundary.
      if (s_boundary >= s_next_window && !multitap_pads && fntrace_is_game_started() && !gpu_display_is_depth24() &&
          !savestate_pending()) {
        s_window_no++;
        std::memset(s_staged, 0, sizeof s_staged);
        s_drift = s_cold_mismatches = s_mismatches = 0;
        s_drift_first = s_cold_first = s_first_mismatch = s_drift_parts = 0;
        s_pass = 0;
        // Held for the whole window and released by to_idle.
        set_freeze(1);
        s_phase = kArmed;
        s_arm_deadline = s_boundary + kArmFrames;
      }
      break;
    case kArmed:
      // Input staged before the snapshot's own frame is dropped, so the first record holds that
      // frame's notes alone.
      std::memset(s_staged, 0, sizeof s_staged);
      // Armed at boundary 900, the deadline is 910 and the window is given up at 911.
      if (s_boundary > s_arm_deadline) abort_window("no BB-edge save opportunity");
      break;
    case kRecording: {
      if (savestate_pending()) {
        abort_window("user savestate during record");
        break;
      }
      const uint32_t e = s_boundary - s_snap_boundary;
      if (e >= 1 && e <= s_span) compute_record(&s_rec[e - 1], s_staged);
      std::memset(s_staged, 0, sizeof s_staged);
      if (e >= s_span) {
        s_pass = 0;
        s_prime_left = s_prime;
        s_warming = s_prime != 0;
        to_load_pending(1);
      }
      break;
    }
    case kLoadPending:
      if (s_boundary > s_arm_deadline) abort_window("no BB-edge load opportunity");
      break;
    case kReplaying:
      if (savestate_pending()) {
        abort_window("user savestate during replay");
        break;
      }
      replay_frame();
      break;
    default:
      break;
  }
}

// The values are matched to PsxSelfcheckStatus by position, so a field added there needs its value
// at the same place here.
void psx_selfcheck_get_status(PsxSelfcheckStatus* out) {
  if (!out) return;
  *out = PsxSelfcheckStatus{s_phase,     s_interval,  s_span,         s_prime,  s_mash_rate,    s_mash_seed,
                            s_fault,     s_mash,      s_boundary,     s_next_window, s_window_no, s_pass,
                            s_warming,   s_windows_pass, s_windows_fail, s_mash_edges};
}

// Null goes back to the psx_sim_locked test.
void psx_selfcheck_set_netplay_probe(int (*active)()) { s_netplay_probe = active; }

// The flag is synced after the body because the body may change the phase; a successful load jumps
// away and has synced already.
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc) {
  poll_body(ctx, resume_pc);
  sync_poll_flag();
}

// The machine core asks for the check's snapshots and loads at its safe
// points, and whether it runs (no idle skipping, same-thread restores then);
// the devices ask whether it re-runs frames.
static const bool s_core_hooks_installed = [] {
  // Runs at static initialisation. Until psx_selfcheck_init turns the check on, s_phase is kOff
  // and the registered functions report 0 or leave the machine alone.
  psx_safe_point_register(kSafePointSelfcheck, psx_selfcheck_poll);
  g_psx_state_hooks.selfcheck_enabled = psx_selfcheck_enabled;
  g_psx_state_hooks.selfcheck_resim_active = psx_selfcheck_resim_active;
  g_psx_state_hooks.selfcheck_input_locked = psx_selfcheck_input_locked;
  g_psx_state_hooks.selfcheck_mash_override = psx_selfcheck_mash_override;
  g_psx_state_hooks.selfcheck_note_pad = psx_selfcheck_note_pad;
  return true;
}();

void psx_selfcheck_flush_load() {
  flush_load_body();
  sync_poll_flag();
}

void psx_selfcheck_finish_frame(bool multitap_pads) {
  finish_frame_body(multitap_pads);
  sync_poll_flag();
}
