// Save-state slots, scopes, files and the request poll (see savestate.h).
//
// savestate_poll may end in psx_scheduler_resume_at, a long jump back to the
// scheduler: no object with a destructor is alive at that call (the poll's
// frames hold plain buffers only).
#include "runtime/state/savestate.h"
#include "runtime/state/psx_savestate_menu.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/core/core_hooks.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/state/netplay_digest.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_time.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/state/state_host_hooks.h"

namespace {

// Queues save and load requests and carries them out later, when the machine core calls
// savestate_poll at a safe point. A request passes admit, sets a pending slot and raises bit 0 of
// g_psx_savestate_pending; the poll then looks for a resume pc and writes or restores the state.
// File names are put together from the configured folder, entry pc, disc token and content token
// each time they are needed, so savestate_configure has to come first and a scope change points
// the same slot number at other files. Outcomes are reported through take-once flags, a status
// record and host notifications.
constexpr size_t kPathBytes = 512;
// The path buffers in this file hold kPathBytes + 128 = 640 bytes, so for them this limit is
// reached before the buffer is full.
constexpr size_t kSlotPathLimit = 600;  // a slot name this long or longer is no path
constexpr char kMarkerName[] = ".pst_bios_isolated";

// ---- configuration ------------------------------------------------------------------
int s_configured;
uint32_t s_bios_checksum, s_entry_pc;
char s_root[kPathBytes], s_dir[kPathBytes];
char s_bios_token[32];
uint32_t s_openbios_wordsum;
// Fits the longest token: "_disc" is 5 characters, a positive int has at most 10 digits, and the
// terminator makes 16.
char s_disc_token[16];
char s_content_token[72];  // "_mods_" and 64 digits
// Starts valid with an empty token: having no content scope is a proper state, unlike a malformed
// one.
int s_content_valid = 1;
int s_title_blocked;
// The root handled last in this process, so configuring the same root again does not scan it
// again.
char s_migrated_root[kPathBytes];

// ---- requests -------------------------------------------------------------------------
int s_save_pending = -1, s_load_pending = -1;
// The slot whose save has already been put off once; it tells the first refusal, which starts the
// clock, from the later ones.
int s_save_defer_slot = -1;
uint64_t s_save_defer_t0;
// Owned here and released by drop_blob. When it is not null, the pending load is served from it
// instead of from a slot file.
uint8_t* s_load_blob;
size_t s_load_blob_len;
int s_save_failed, s_load_failed, s_load_completed;
// Zero unless the latest save request succeeded; queueing, failing and cancelling reset it.
uint32_t s_last_save_pc;
uint32_t s_status_generation;
int s_status_last_ok, s_status_last_load, s_status_last_slot = -1;
uint32_t s_status_polls;
const char* s_status_wait = "";
uint32_t s_load_trace_generation;

// Why the last save or load failed, in a few words for the player; empty
// after one that worked.
char s_failure[48];

// Null selects the platform clock, whose nanoseconds now_ms divides down to milliseconds.
uint64_t (*s_clock_ms)() = nullptr;

uint64_t now_ms() { return s_clock_ms ? s_clock_ms() : plat_time_ns() / 1000000u; }

uint32_t le32(const uint8_t* p) {
  // Built byte by byte, so the result depends neither on the alignment of p nor on the host's byte
  // order.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Cuts text that is too long but still terminates it; null is copied as an empty string.
void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Creates the folder and every missing parent; errors are ignored (the
// write that needs it reports them).
void make_dir(const char* path) {
  // Makes a single level only; ensure_dir supplies the parents one after the other. Passing the
  // error code keeps a failure from throwing.
  std::error_code ec;
  std::filesystem::create_directory(path, ec);
}

void ensure_dir(const char* path) {
  char p[kPathBytes];
  copy_text(p, sizeof p, path);
  size_t n = std::strlen(p);
  while (n > 1 && is_sep(p[n - 1])) p[--n] = 0;
  // An empty path stands for the current folder, as in slot_file, so there is nothing to create.
  if (!n) return;
  // Cuts the path at each separator in turn and restores it afterwards: "/a/b" makes "/a", then
  // "/a/b". Starting at 1 keeps a leading separator from producing an empty path.
  for (size_t i = 1; i < n; i++) {
    if (!is_sep(p[i])) continue;
    if (i == 2 && p[1] == ':') continue;  // drive prefix
    char keep = p[i];
    p[i] = 0;
    make_dir(p);
    p[i] = keep;
  }
  make_dir(p);
}

bool slot_ok(int slot) { return slot >= 0 && slot < kSavestateSlots; }

// The slot's file with extension ext; false when unconfigured, the scope
// is invalid, the slot is out of range or the name does not fit.
bool slot_file(int slot, const char* ext, char* out, size_t size) {
  if (!out || !size) return false;
  out[0] = 0;
  if (!s_configured || !s_content_valid || !slot_ok(slot)) return false;
  // With folder "saves", entry 0x80010000, disc 2, no content token and slot 3, this gives
  // saves/state_80010000_disc2_slot03.pst. An empty folder drops the slash too, so the name does
  // not turn into one at the file system's root.
  int n = std::snprintf(out, size, "%s%sstate_%08X%s%s_slot%02d.%s", s_dir, s_dir[0] ? "/" : "", s_entry_pc,
                        s_disc_token, s_content_token, slot, ext);
  // snprintf returns the length it wanted to write, which is how a cut name is noticed. The output
  // is emptied so that no caller opens a shortened path by mistake.
  if (n < 0 || size_t(n) >= kSlotPathLimit || size_t(n) >= size) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Whole file of 1 byte to limit bytes in a new buffer.
bool read_file(const char* path, size_t limit, uint8_t** out, size_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  int64_t size = 0;
  // The size is checked before anything is allocated, so an oversized file costs no memory.
  if (!plat_file_stat(path, &size, nullptr) || size < 1 || uint64_t(size) > limit) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(size)));
  // Anything other than the full size counts as failure, which covers a file that shrank after the
  // size was read.
  bool ok = data && std::fread(data, 1, size_t(size), f) == size_t(size);
  std::fclose(f);
  if (!ok) {
    std::free(data);
    return false;
  }
  *out = data;
  *out_len = size_t(size);
  return true;
}

// ---- old files ---------------------------------------------------------------------------
// "state_", 1 to 8 hexadecimal digits, "_slot", two decimal digits, ".pst".
bool legacy_name(const std::string& n) {
  // The whole name has to match. A disc or content token between the digits and "_slot" makes it
  // fail, so files named by the present scheme with such a token are not taken for old ones.
  if (n.compare(0, 6, "state_") != 0) return false;
  size_t i = 6, digits = 0;
  while (i < n.size() && std::isxdigit(static_cast<unsigned char>(n[i]))) i++, digits++;
  if (digits < 1 || digits > 8) return false;
  // i is at most n.size() here, so compare cannot throw; a name that ends after the digits simply
  // does not match.
  if (n.compare(i, 5, "_slot") != 0) return false;
  i += 5;
  if (i + 2 > n.size() || !std::isdigit(static_cast<unsigned char>(n[i])) ||
      !std::isdigit(static_cast<unsigned char>(n[i + 1])))
    return false;
  return n.compare(i + 2, std::string::npos, ".pst") == 0;
}

// Picks the BIOS folder for an old file from its first 12 bytes. "openbios" needs the magic, a
// second word from 7 to 10 and a third word equal to the configured sum; a short or unreadable
// file, or a configured sum of 0, gives "scph1001".
const char* legacy_target(const std::filesystem::path& file) {
  uint8_t h[12] = {};
  FILE* f = std::fopen(file.c_str(), "rb");
  size_t got = f ? std::fread(h, 1, sizeof h, f) : 0;
  if (f) std::fclose(f);
  if (got == sizeof h && le32(h) == kBootStateMagic && le32(h + 4) >= 7 && le32(h + 4) <= 10 &&
      s_openbios_wordsum != 0 && le32(h + 8) == s_openbios_wordsum)
    return "openbios";
  return "scph1001";
}

// Moves old files from the root into a folder for each BIOS. It is held to one run by two guards:
// s_migrated_root within this process and the marker file across runs.
void migrate_legacy(const char* root) {
  namespace fs = std::filesystem;
  if (!std::strcmp(s_migrated_root, root)) return;
  copy_text(s_migrated_root, sizeof s_migrated_root, root);
  std::error_code ec;
  const fs::path base(root);
  const fs::path marker = base / kMarkerName;
  if (fs::exists(marker, ec)) return;
  int moved = 0, skipped = 0;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || !legacy_name(it->path().filename().string())) continue;
    const fs::path folder = base / legacy_target(it->path());
    ensure_dir(folder.c_str());
    const fs::path target = folder / it->path().filename();
    std::error_code e2;
    // A file already in the folder wins: the rename could replace it, so the old file stays where
    // it is and counts as skipped.
    if (fs::exists(target, e2)) {
      skipped++;
      continue;
    }
    fs::rename(it->path(), target, e2);
    if (e2)
      skipped++;
    else
      moved++;
  }
  char text[96];
  int n = std::snprintf(text, sizeof text, "tolvane-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
  // Written after the loop, so a run that is interrupted starts over next time. It is written
  // whatever the counts are, so files skipped now are not tried again while the marker exists.
  plat_file_replace(marker.string(), text, size_t(n), nullptr);
  if (moved || skipped)
    std::printf("tolvane: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                skipped, root);
}

// Only counts and prints; no file is renamed or moved.
void note_unscoped_files() {
  namespace fs = std::filesystem;
  std::error_code ec;
  int count = 0;
  for (fs::directory_iterator it(fs::path(s_dir[0] ? s_dir : "."), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // "state_" and ".pst" take 10 characters, so a longer name has something between them. The
    // size test comes first because it also keeps n.size() - 4 from wrapping round.
    if (n.size() > 10 && n.compare(0, 6, "state_") == 0 && n.compare(n.size() - 4, 4, ".pst") == 0 &&
        n.find("_disc") == std::string::npos)
      count++;
  }
  if (count)
    std::printf("tolvane: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                "which disc they were taken on, so rename with the disc token to use one.\n",
                count, s_dir);
}

// ---- requests ------------------------------------------------------------------------------
void drop_blob() {
  std::free(s_load_blob);
  s_load_blob = nullptr;
  s_load_blob_len = 0;
}

void update_pending() {
  const uint32_t queued = (s_save_pending >= 0 || s_load_pending >= 0) ? 1u : 0u;
  // Only bit 0 belongs to this code and the other bits are kept: with nothing queued, a value of 3
  // becomes 2.
  g_psx_savestate_pending = (g_psx_savestate_pending & ~1u) | queued;
  if (!queued) s_status_wait = "";
}

// A scope or title change: whatever was queued fails.
void cancel_requests() {
  // The failure flags are set from the slots before these are reset below; the other way round,
  // the lost request would go unreported.
  if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = 1;
  // Covers blob loads as well, because they wait with s_load_pending at 0.
  if (s_load_pending >= 0) s_load_failed = 1;
  s_save_pending = s_load_pending = -1;
  s_save_defer_slot = -1;
  drop_blob();
  s_last_save_pc = 0;
  update_pending();
}

// Closes a request in the status record. The generation moves for good and bad results alike, so a
// watcher can tell that something finished even when the result is the same as before.
void finish_op(int ok) {
  s_status_generation++;
  s_status_last_ok = ok ? 1 : 0;
}

// kind is 0 for a save and 1 for a load. Nothing in the queue or the failure flags changes, so a
// request already waiting stays as it was.
void refuse(int kind, int slot, const char* message) {
  std::fprintf(stderr, "savestate: %s\n", message);
  state_savestate_refused(kind, slot, message);
}

void set_failure(const char* why) { std::snprintf(s_failure, sizeof s_failure, "%s", why ? why : ""); }

// A failed write, by the system's error number: the folder or the disk.
const char* write_failure(int os_error) {
  if (os_error == ENOSPC
#ifdef EDQUOT
      || os_error == EDQUOT
#endif
  )
    return "the disk is full";
  // Error number 0 means that the save failed without a system error being reported.
  return os_error ? "the folder is not writable" : "the state could not be taken";
}

// A state the loader refused, by what the check finds in it: another BIOS
// or disc (the title's entry), another build, or a file that is damaged.
const char* load_failure(const uint8_t* data, size_t length) {
  if (!data) return "the file cannot be read";
  char reason[256];
  // Runs only after the loader has refused the data, so a check that finds nothing wrong is still
  // answered with damage.
  if (boot_state_check_buffer(data, length, s_bios_checksum, s_entry_pc, reason, sizeof reason))
    return "the file is damaged";
  auto has = [&](const char* what) { return std::strstr(reason, what) != nullptr; };
  // Damage is looked for first, because the other fields of a broken file mean little. A reason
  // that matches none of these tests ends up as another version.
  if (has("magic=") || has("missing_or_truncated") || has("too_large")) return "the file is damaged";
  if (has("bios=")) return "it was made with another BIOS";
  if (has("entry=")) return "it was made on another disc";
  return "it was made by another version";
}

const char* kScopeMessage = "Save states require a verified content plan";
const char* kBlockedMessage = "Save states are unavailable in this game mode";

// Steps shared by every request; 1 when it may be queued.
int admit(int kind, int slot, int protocol, int blob) {
  // A blob belongs to no slot, so the host hook is given -1.
  const int hook_slot = blob ? -1 : slot;
  // Requests of the protocol kind pass this lock, since they are the synchronised path that the
  // message points to. The later checks apply to them too.
  if (!protocol && psx_sim_locked()) {
    std::fprintf(stderr, psx_core_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                               : "savestate: netplay guest cannot save/load (host-only)\n");
    return 0;
  }
  if (!s_content_valid) return refuse(kind, hook_slot, kScopeMessage), 0;
  if (s_title_blocked) return refuse(kind, hook_slot, kBlockedMessage), 0;
  if (!psx_mod_netplay_savestates_supported()) {
    const char* m = !s_content_valid  ? kScopeMessage
                    : s_title_blocked ? kBlockedMessage
                                      : "Save states are unavailable in this netplay mode";
    return refuse(kind, hook_slot, m), 0;
  }
  if (!s_configured) {
    // Before configuration a blob load is refused with a log line only, while a slot request also
    // tells the host.
    if (blob) {
      std::fprintf(stderr, "savestate: load_blob \xE2\x80\x94 not configured\n");
      return 0;
    }
    std::fprintf(stderr, "savestate: not configured\n");
    return refuse(kind, slot, "Save states are not available yet"), 0;
  }
  // An out-of-range slot is turned away without any message. Blobs skip the test, as their slot
  // number has no meaning.
  if (!blob && !slot_ok(slot)) return 0;
  return 1;
}

// Loads need the HLE scheduler: only it can resume the guest at a state's pc.
int admit_scheduler(int slot, int blob) {
  if (psx_hle_scheduler_enabled()) return 1;
  if (blob)
    std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
  else
    std::fprintf(stderr,
                 "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                 "states.\n");
  state_savestate_refused(1, blob ? -1 : slot, "Cannot load: this run uses the legacy thread scheduler");
  return 0;
}

void queue(int kind, int slot) {
  if (kind == 0) {
    // Old results are cleared so that a flag taken later speaks of this request, not of an earlier
    // one.
    s_save_failed = 0;
    s_last_save_pc = 0;
    // Asking again restarts the waiting time, even for the slot that is already being put off.
    s_save_defer_slot = -1;
    s_save_pending = slot;
  } else {
    s_load_failed = 0;
    s_load_completed = 0;
    s_load_pending = slot;
  }
  s_status_wait = "boundary";
  s_status_polls = 0;
  s_status_last_load = kind;
  s_status_last_slot = slot;
  // This only raises the bit; update_pending lowers it once neither slot is waiting.
  g_psx_savestate_pending |= 1u;
}

int request(int kind, int slot, int protocol) {
  if (!admit(kind, slot, protocol, 0)) return 0;
  if (kind == 1 && !admit_scheduler(slot, 0)) return 0;
  // serve_load looks at the blob first, so one left over from an earlier request would be loaded
  // in place of this slot's file.
  if (kind == 1 && protocol) drop_blob();
  queue(kind, slot);
  return 1;
}

// ---- poll ------------------------------------------------------------------------------------
bool same_addr(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// The environment is read once and remembered; only the exact value "1" turns tracing on.
int load_trace_enabled() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_NETPLAY_LOAD_TRACE");
    cached = v && !std::strcmp(v, "1");
  }
  return cached;
}

void load_trace(const char* stage, uint32_t gen, const char* source, int slot, const CPUState* cpu) {
  // Leaves before any digest is computed, so a run without tracing does not pay for hashing the
  // machine.
  if (!load_trace_enabled()) return;
  NetplayCoreDigestParts core{};
  netplay_core_digest_parts(cpu, &core);
  std::fprintf(stderr,
               "savestate: load_trace gen=%u stage=%s source=%s slot=%d sim=%u pc=%08x core=%08x cpu=%08x clk=%08x "
               "timers=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
               gen, stage, source, slot, psx_core_netplay_sim_tick(), cpu ? cpu->pc : 0, core.core, core.cpu, core.clk,
               core.tim, core.ram, core.dirty, netplay_av_digest(), netplay_cdrom_digest(), netplay_spu_digest(),
               netplay_mdec_digest(), netplay_aux_digest());
  // Flushed at each stage, so the lines are out before control jumps back to the scheduler.
  std::fflush(stderr);
}

void print_no_pc(const char* head, int slot, const CPUState* cpu, uint32_t hint, int safe) {
  std::fprintf(stderr,
               "savestate: %s slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
               "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
               head, slot, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
               psx_core_netplay_snapshot_resume_pc(), cpu->r[31], safe, int(psx_irq_resume_context_snapshot_site()));
}

// After a save: the residency file beside the slot, or none.
void save_residency(int slot) {
  char path[kPathBytes + 128];
  if (!slot_file(slot, "hdres", path, sizeof path)) return;
  uint8_t* data = nullptr;
  size_t length = 0;
  if (gpu_hd_textures_residency_save(&data, &length) && data && length) {
    // When there is nothing to write or the write fails, the old file is removed. Otherwise a
    // later load would pair the new state with the residency of an earlier one.
    if (!plat_file_replace(path, data, length, nullptr)) std::remove(path);
  } else {
    std::remove(path);
  }
  std::free(data);
}

void load_residency(int slot) {
  char path[kPathBytes + 128];
  if (!slot_file(slot, "hdres", path, sizeof path)) return;
  uint8_t* data = nullptr;
  size_t length = 0;
  // A missing file is normal and ends quietly. Problems here leave the load itself successful.
  if (!read_file(path, kSavestateMaxBlobBytes, &data, &length)) return;
  if (!gpu_hd_textures_residency_load(data, length))
    std::fprintf(stderr,
                 "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                 "resume on new uploads\n",
                 slot);
  std::free(data);
}

// The queued save; false when it waits for a safe pc.
bool serve_save(CPUState* cpu, uint32_t hint) {
  const int slot = s_save_pending;
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  const int safe = psx_irq_resume_context_snapshot_safe_at(pc);
  // The pc must be non-zero, dispatchable and safe for a snapshot. Without a hint it must also be
  // the address the CPU stands at: if the resolver had to fall back to, say, the return address in
  // r31, the save waits instead.
  if (!(pc && psx_is_dispatchable(pc) && safe && (hint || same_addr(pc, cpu->pc)))) {
    // The first refusal starts the clock and prints one line. Later polls stay silent until the
    // time is up, so a long wait does not flood the log.
    if (s_save_defer_slot != slot) {
      s_save_defer_slot = slot;
      s_save_defer_t0 = now_ms();
      print_no_pc("deferring", slot, cpu, hint, safe);
      return false;
    }
    // The save gives up once the wait has reached kSavestateSaveDeferMs, at the first poll from
    // then on; without polls no time-out is noticed.
    if (now_ms() - s_save_defer_t0 < kSavestateSaveDeferMs) return false;
    s_save_pending = -1;
    s_save_defer_slot = -1;
    s_save_failed = 1;
    s_last_save_pc = 0;
    finish_op(0);
    update_pending();
    print_no_pc("SAVE FAILED", slot, cpu, hint, safe);
    // Set before the notification, so a host that asks for the reason from inside the hook gets
    // this one.
    set_failure("the game never reached a safe point");
    state_savestate_notify(0, slot, 0);
    return true;
  }
  // The request is taken off the queue before the write, so a write that fails is reported once
  // and not tried again at the next poll.
  s_save_pending = -1;
  s_save_defer_slot = -1;
  update_pending();
  if (!hint) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", slot, pc);
  char path[kPathBytes + 128];
  int ok = 0, os_error = 0;
  if (slot_file(slot, "pst", path, sizeof path)) {
    ensure_dir(s_dir);
    // The chosen pc goes into a copy; the running CPU keeps its own registers and carries on
    // undisturbed.
    CPUState copy = *cpu;
    copy.pc = pc;
    ok = boot_state_save(&copy, s_bios_checksum, s_entry_pc, path, &os_error);
  } else {
    copy_text(path, sizeof path, "(no path)");
  }
  if (ok) {
    s_last_save_pc = pc;
    // The picture and the residency file follow only a state that was written, so a failed save
    // leaves the old ones in place. Their own failures do not turn the save into a failed one.
    savestate_capture_thumb(slot);
    save_residency(slot);
    set_failure("");
  } else {
    s_last_save_pc = 0;
    s_save_failed = 1;
    set_failure(write_failure(os_error));
  }
  finish_op(ok);
  std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
  state_savestate_notify(0, slot, ok);
  return true;
}

void serve_load(CPUState* cpu, uint32_t hint) {
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  // An unsafe pc leaves the load queued for the next poll, with no time limit as there is for
  // saves. This pc serves only for the test; the game resumes at the pc the state brings.
  if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
  const uint32_t gen = ++s_load_trace_generation;
  const int blob = s_load_blob != nullptr;
  const char* source = blob ? "blob" : "file";
  const int slot = s_load_pending;
  // Cleared before the work starts, because a successful load may not come back here and would
  // otherwise be served again.
  s_load_pending = -1;
  update_pending();
  const uint64_t t0 = plat_time_ns();

  uint8_t* rollback = nullptr;
  size_t rollback_len = 0;
  // The present machine is captured first, since a load can fail after it has changed part of it.
  // If this copy cannot be made, the load is not attempted at all.
  if (!boot_state_save_buffer_raw(cpu, s_bios_checksum, s_entry_pc, &rollback, &rollback_len)) {
    drop_blob();
    s_load_failed = 1;
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
    set_failure("out of memory");
    state_savestate_notify(1, slot, 0);
    finish_op(0);
    return;
  }
  load_trace("before_apply", gen, source, slot, cpu);

  char path[kPathBytes + 128];
  int have_path = 0, ok = 0;
  // Kept for the log line below, as drop_blob resets the stored length.
  const size_t blob_len = s_load_blob_len;
  if (blob) {
    ok = boot_state_load_buffer_checked(s_load_blob, s_load_blob_len, s_bios_checksum, s_entry_pc, cpu,
                                        savestate_resume_pc_ok);
    // Reads the blob once more to find the reason, so it has to come before drop_blob.
    if (!ok) set_failure(load_failure(s_load_blob, s_load_blob_len));
    drop_blob();
  } else if ((have_path = slot_file(slot, "pst", path, sizeof path)) != 0) {
    ok = boot_state_load_checked(path, s_bios_checksum, s_entry_pc, cpu, savestate_resume_pc_ok);
    if (!ok) {
      uint8_t* data = nullptr;
      size_t length = 0;
      // The file is read again only to name the reason. If that fails, data stays null and the
      // answer is that the file cannot be read.
      read_file(path, kSavestateMaxSlotBytes, &data, &length);
      set_failure(load_failure(data, length));
      std::free(data);
    }
  } else {
    set_failure("the slot has no file name");
  }
  if (ok) set_failure("");
  const uint64_t t_boot = plat_time_ns();

  if (!ok) {
    if (blob)
      std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", blob_len, s_entry_pc);
    else if (have_path)
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    else
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    s_load_failed = 1;
    state_savestate_notify(1, slot, 0);
    // Puts back the machine captured above. If that fails as well, the game must not go on with a
    // mixture of two states, hence the halt.
    const int restored = boot_state_load_buffer_quiet(rollback, rollback_len, s_bios_checksum, s_entry_pc, cpu);
    std::free(rollback);
    if (!restored)
      psx_core_fatal_halt("savestate: a failed load could not be rolled back; stopping rather than running a "
                     "half-restored machine");
    finish_op(0);
    return;
  }

  load_trace("after_restore", gen, source, slot, cpu);
  // Freed before the resume at the end, which may not return; a later free would never run and the
  // whole buffer would leak.
  std::free(rollback);
  // The loader has replaced the machine's state, so the cycle and interrupt bookkeeping is brought
  // into line before the guest runs again.
  psx_cycles_resync_after_restore(cpu);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  finish_op(1);
  // The flags, the status and the notification all have to be settled before the resume below, as
  // nothing after it can be relied on to run.
  s_load_completed = 1;
  update_pending();
  state_savestate_loaded();
  // A blob has no slot of its own, and its pending number 0 would pick up the residency file of
  // slot 0.
  if (!blob) load_residency(slot);
  const uint64_t t_end = plat_time_ns();
  std::fprintf(stderr,
               "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
               slot, cpu->pc, double(t_boot - t0) / 1e6, double(t_end - t_boot) / 1e6, double(t_end - t0) / 1e6,
               blob ? " [blob]" : "");
  state_savestate_notify(1, slot, 1);
  load_trace("before_resume", gen, source, slot, cpu);
  // Uses the pc of the loaded state, not the one worked out at the top. It must stay the last
  // step.
  psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

// ---- configuration ---------------------------------------------------------------------------

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
  // Set even when the root is empty. Slot names then carry no folder and refer to the current
  // directory.
  s_configured = 1;
  s_bios_checksum = bios_checksum;
  s_entry_pc = entry_pc;
  // Cleared first, so a second configuration that returns early keeps no folder from the one
  // before.
  s_root[0] = s_dir[0] = 0;
  s_bios_token[0] = 0;
  s_openbios_wordsum = 0;
  if (!root || !root[0]) return;
  // Without a BIOS token the slots lie directly in the root and no old files are moved.
  if (!bios_token || !bios_token[0]) {
    copy_text(s_root, sizeof s_root, root);
    copy_text(s_dir, sizeof s_dir, root);
    ensure_dir(s_dir);
    plat_file_sweep_stale_temps_in(s_dir, "state_");  // left by saves killed mid-write
    return;
  }
  copy_text(s_root, sizeof s_root, root);
  size_t n = std::strlen(s_root);
  while (n > 1 && is_sep(s_root[n - 1])) s_root[--n] = 0;
  copy_text(s_bios_token, sizeof s_bios_token, bios_token);
  // Has to be set before migrate_legacy, because legacy_target compares the old files with it.
  s_openbios_wordsum = openbios_wordsum;
  ensure_dir(s_root);
  migrate_legacy(s_root);
  int len = std::snprintf(s_dir, sizeof s_dir, "%s/%s", s_root, s_bios_token);
  // If the joined path does not fit, the slots go to the root rather than to a folder with a cut
  // name.
  if (len < 0 || size_t(len) >= sizeof s_dir) copy_text(s_dir, sizeof s_dir, s_root);
  ensure_dir(s_dir);
  plat_file_sweep_stale_temps_in(s_dir, "state_");  // left by saves killed mid-write
  // Without a disc token, names lacking "_disc" are the current ones and need no notice.
  if (s_disc_token[0]) note_unscoped_files();
}

void savestate_set_disc_scope(int disc_index) {
  // Zero and negative numbers mean no token. Queued requests are kept, and since paths are built
  // on use, they take the token in force when they are served.
  if (disc_index > 0)
    std::snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", disc_index);
  else
    s_disc_token[0] = 0;
  psx_savestate_menu_note_slots_changed();  // other slot files now
}

int savestate_set_content_scope(const char* hex) {
  int valid = 1;
  // Built on the side and compared first, so that setting the same scope again does not cancel
  // waiting requests.
  char token[sizeof s_content_token] = "";
  if (hex && hex[0]) {
    size_t n = std::strlen(hex);
    bool digits = n == 64;
    // Takes exactly 64 digits in lower case. Anything else, such as upper case A to F, makes the
    // scope invalid, and admit and slot_file then refuse until a valid one is set. Null or empty
    // text is valid and means no token.
    for (size_t i = 0; digits && i < n; i++) digits = (hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'a' && hex[i] <= 'f');
    if (digits)
      std::snprintf(token, sizeof token, "_mods_%s", hex);
    else
      valid = 0;
  }
  if (valid != s_content_valid || std::strcmp(token, s_content_token) != 0) {
    s_content_valid = valid;
    copy_text(s_content_token, sizeof s_content_token, token);
    cancel_requests();
  }
  return s_content_valid;
}

void savestate_set_title_blocked(int on) {
  const int was = s_title_blocked;
  s_title_blocked = on ? 1 : 0;
  // Only the change from free to blocked cancels; repeating the block or lifting it leaves the
  // queue alone.
  if (s_title_blocked && !was) cancel_requests();
}
int savestate_title_blocked() { return s_title_blocked; }
const char* savestate_dir() { return s_dir; }
const char* savestate_root_dir() { return s_root; }
const char* savestate_bios_token() { return s_bios_token; }
uint32_t savestate_openbios_wordsum() { return s_openbios_wordsum; }
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
  if (bios_checksum) *bios_checksum = s_bios_checksum;
  if (entry_pc) *entry_pc = s_entry_pc;
}

// ---- slot files -------------------------------------------------------------------------------

int savestate_slot_path(int slot, char* buffer, size_t size) { return slot_file(slot, "pst", buffer, size) ? 1 : 0; }

int savestate_slot_exists(int slot) {
  char path[kPathBytes + 128];
  int64_t size = 0;
  // An empty file counts as no state.
  return slot_file(slot, "pst", path, sizeof path) && plat_file_stat(path, &size, nullptr) && size > 0;
}

int savestate_slot_mtime(int slot, int64_t* out_time) {
  char path[kPathBytes + 128];
  int64_t size = 0, mtime = 0;
  if (!out_time || !slot_file(slot, "pst", path, sizeof path) || !plat_file_stat(path, &size, &mtime) || size <= 0)
    return 0;
  *out_time = mtime;
  return 1;
}

int savestate_read_slot(int slot, uint8_t** out, size_t* out_length) {
  if (!out || !out_length) return 0;
  *out = nullptr;
  *out_length = 0;
  char path[kPathBytes + 128];
  if (!slot_file(slot, "pst", path, sizeof path)) return 0;
  // On success the caller owns the buffer and releases it with free; on failure both outputs stay
  // null and 0.
  return read_file(path, kSavestateMaxSlotBytes, out, out_length) ? 1 : 0;
}

int savestate_write_slot(int slot, const uint8_t* data, size_t length) {
  if (!data || length == 0) return 0;
  char path[kPathBytes + 128];
  if (!slot_file(slot, "pst", path, sizeof path)) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                 s_dir, s_configured);
    return 0;
  }
  // The folder may have been removed since configuration, so it is made again before the write.
  ensure_dir(s_dir);
  std::string err;
  if (!plat_file_replace(path, data, length, &err)) {
    std::fprintf(stderr, "savestate: write_slot replace('%s') failed: %s\n", path, err.c_str());
    return 0;
  }
  return 1;
}

int savestate_slot_compatible(int slot, char* reason, size_t reason_size) {
  if (reason && reason_size) reason[0] = 0;
  if (!s_configured) {
    if (reason && reason_size) copy_text(reason, reason_size, "not_configured");
    return 0;
  }
  uint8_t* data = nullptr;
  size_t length = 0;
  if (!savestate_read_slot(slot, &data, &length)) {
    // "missing" also stands for a slot out of range, an empty file and one above the size limit,
    // because the read reports them alike.
    if (reason && reason_size) copy_text(reason, reason_size, "missing");
    return 0;
  }
  int ok = boot_state_check_buffer(data, length, s_bios_checksum, s_entry_pc, reason, reason_size);
  std::free(data);
  return ok;
}

int savestate_capture_thumb(int slot) {
  char path[kPathBytes + 128];
  if (!slot_file(slot, "thumb", path, sizeof path)) return 0;
  uint8_t* file = static_cast<uint8_t*>(std::malloc(kSavestateThumbBytes));
  if (!file) return 0;
  // The file starts with 12 bytes, the magic, width and height as little-endian words, followed by
  // 4 bytes per pixel, row by row.
  put_le32(file, kSavestateThumbMagic);
  put_le32(file + 4, kSavestateThumbW);
  put_le32(file + 8, kSavestateThumbH);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // Falls back to 320 by 240 when the display reports no size, which keeps the scaling below
  // defined.
  const uint32_t w = d.width > 0 ? uint32_t(d.width) : 320, h = d.height > 0 ? uint32_t(d.height) : 240;
  // The CPU copy of video memory is brought up to date before its pixels are read. A disabled
  // display reads no pixels, so it needs no sync.
  if (!d.display_disabled && !d.depth24) gpu_vram_sync_cpu();
  uint8_t* p = file + 12;
  for (uint32_t r = 0; r < uint32_t(kSavestateThumbH); r++)
    for (uint32_t c = 0; c < uint32_t(kSavestateThumbW); c++, p += 4) {
      // Takes the nearest source pixel by integer scaling. The last column, kSavestateThumbW - 1,
      // still lands below w, and the same holds for rows. A disabled display gives 0, which the
      // next step turns into opaque black.
      uint32_t px = d.display_disabled ? 0 : gpu_display_pixel_argb(&d, c * w / kSavestateThumbW, r * h / kSavestateThumbH);
      put_le32(p, px | 0xFF000000u);
    }
  ensure_dir(s_dir);
  int ok = plat_file_replace(path, file, kSavestateThumbBytes, nullptr) ? 1 : 0;
  std::free(file);
  return ok;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int w, int h) {
  if (!pixels || w != kSavestateThumbW || h != kSavestateThumbH) return 0;
  char path[kPathBytes + 128];
  if (!slot_file(slot, "thumb", path, sizeof path)) return 0;
  uint8_t* data = nullptr;
  size_t length = 0;
  if (!read_file(path, kSavestateThumbBytes, &data, &length)) return 0;
  // The length is tested first, so the header words are read only from a file of the full size.
  // The stored width and height must match too, since the pixels are copied without scaling.
  int ok = length == kSavestateThumbBytes && le32(data) == kSavestateThumbMagic &&
           le32(data + 4) == uint32_t(kSavestateThumbW) && le32(data + 8) == uint32_t(kSavestateThumbH);
  if (ok)
    for (size_t i = 0; i < size_t(kSavestateThumbW) * kSavestateThumbH; i++) pixels[i] = le32(data + 12 + 4 * i);
  std::free(data);
  return ok;
}

// ---- requests -----------------------------------------------------------------------------------

int savestate_request_save(int slot) { return request(0, slot, 0); }
int savestate_request_load(int slot) { return request(1, slot, 0); }
// The last argument marks the protocol kind, which is let through while the simulation is locked.
int savestate_request_save_protocol(int slot) { return request(0, slot, 1); }
int savestate_request_load_protocol(int slot) { return request(1, slot, 1); }

int savestate_request_load_blob_protocol(const uint8_t* data, size_t length) {
  if (!admit(1, 0, 1, 1)) return 0;
  if (!data || length == 0 || length > kSavestateMaxBlobBytes) return 0;
  if (!admit_scheduler(0, 1)) return 0;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
  if (!copy) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", length);
    return 0;
  }
  // A copy is taken, so the caller may release its data as soon as this returns.
  std::memcpy(copy, data, length);
  // The waiting blob is dropped only after the new copy exists; running out of memory leaves the
  // earlier request intact.
  drop_blob();
  s_load_blob = copy;
  s_load_blob_len = length;
  s_load_failed = 0;
  s_load_completed = 0;
  // Slot 0 merely marks a load as waiting; the blob pointer decides what is loaded.
  s_load_pending = 0;
  g_psx_savestate_pending |= 1u;
  return 1;
}

const char* savestate_last_failure() { return s_failure; }

int savestate_pending() { return (s_save_pending >= 0 || s_load_pending >= 0) ? 1 : 0; }

void savestate_get_status(SavestateStatus* out) {
  if (!out) return;
  *out = SavestateStatus{s_status_generation, savestate_pending(), s_status_last_ok, s_status_last_load,
                         s_status_last_slot};
}

int savestate_status_json(char* buffer, size_t size) {
  if (!buffer || !size) return 0;
  const int pending = savestate_pending();
  // Writes the members without enclosing braces, so the caller can place them inside an object of
  // its own.
  int n = std::snprintf(buffer, size,
                        "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                        "\"polls\":%u,\"wait\":\"%s\"",
                        s_status_generation, pending, s_status_last_ok, s_status_last_load ? "load" : "save",
                        s_status_last_slot, s_status_polls, pending ? s_status_wait : "");
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  // Returns the characters actually stored: if the text needs 150 and size is 64, the result is 63
  // and the buffer holds a cut but terminated string.
  return size_t(n) < size ? n : int(size - 1);
}

// Reading clears the flag, as in the two functions below, so each outcome is handed out once and a
// second reader gets 0.
int savestate_take_load_completed() {
  int v = s_load_completed;
  s_load_completed = 0;
  return v;
}
int savestate_take_load_failed() {
  int v = s_load_failed;
  s_load_failed = 0;
  return v;
}
int savestate_take_save_failed() {
  int v = s_save_failed;
  s_save_failed = 0;
  return v;
}
uint32_t savestate_last_save_pc() { return s_last_save_pc; }

int savestate_resume_pc_ok(uint32_t pc) {
  // The three fixed addresses are refused even when they could be dispatched. Instructions are 4
  // bytes long, so an address such as 0x80010002 is refused as well.
  return pc && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u && !(pc & 3u) && psx_is_dispatchable(pc);
}

uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint) {
  // Holds the longest list: the snapshot site, the hint, two values from cpu and three remembered
  // addresses.
  uint32_t candidates[7];
  int n = 0;
  if (psx_irq_resume_context_snapshot_site()) candidates[n++] = psx_irq_resume_context_snapshot_pc();
  candidates[n++] = hint;
  if (cpu) candidates[n++] = cpu->pc;
  candidates[n++] = psx_compiled_irq_resume_pc();
  candidates[n++] = psx_last_irq_check_pc();
  candidates[n++] = psx_core_netplay_snapshot_resume_pc();
  if (cpu) candidates[n++] = cpu->r[31];
  // The order of the list is the order of preference. With no snapshot site, a hint of 0 and a
  // usable cpu->pc, the result is cpu->pc; r31 is tried last. 0 means that no candidate will do.
  for (int i = 0; i < n; i++)
    if (savestate_resume_pc_ok(candidates[i])) return candidates[i];
  return 0;
}

void savestate_poll(CPUState* cpu, uint32_t hint) {
  if (s_save_pending < 0 && s_load_pending < 0) return;
  if (!cpu) return;
  s_status_polls++;
  // While a mod callback is active nothing is served; the request stays queued and the wait text
  // tells the status reader why.
  if (psx_mod_function_entry_active()) {
    s_status_wait = "mod_callback";
    return;
  }
  if (!psx_mod_snapshot_ready()) {
    s_status_wait = "mod_snapshot";
    return;
  }
  s_status_wait = "resume_pc";
  // The save goes first and holds back a waiting load until it is settled, so a load cannot
  // replace the machine that was to be saved. A save that failed for good lets the load go ahead.
  if (s_save_pending >= 0 && !serve_save(cpu, hint)) return;
  if (s_load_pending >= 0) serve_load(cpu, hint);
}

// The machine core serves the requests at its safe points; the drive names
// the disc the slots belong to.
static const bool s_safe_point_registered = [] {
  // Runs during static initialisation, so the poll is hooked up without any call from start-up
  // code.
  psx_safe_point_register(kSafePointSavestate, savestate_poll);
  g_psx_state_hooks.savestate_disc_scope = savestate_set_disc_scope;
  return true;
}();

// Null brings back the platform clock.
void savestate_set_clock_ms(uint64_t (*now)()) { s_clock_ms = now; }

void savestate_reset_for_test() {
  s_configured = 0;
  s_bios_checksum = s_entry_pc = 0;
  s_root[0] = s_dir[0] = s_bios_token[0] = s_disc_token[0] = s_content_token[0] = 0;
  s_migrated_root[0] = 0;
  s_openbios_wordsum = 0;
  s_content_valid = 1;
  s_title_blocked = 0;
  s_save_pending = s_load_pending = s_save_defer_slot = -1;
  drop_blob();
  s_save_failed = s_load_failed = s_load_completed = 0;
  s_last_save_pc = 0;
  s_failure[0] = 0;
  s_status_generation = 0;
  s_status_last_ok = s_status_last_load = 0;
  s_status_last_slot = -1;
  s_status_polls = 0;
  // Comes after the slots are reset, because it derives bit 0 from them. A clock set by
  // savestate_set_clock_ms stays in place.
  update_pending();
}
