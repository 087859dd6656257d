// Overlay capture (see overlay_capture.h).
//
// Threads: the emulation thread (DMA hooks, the tick, synchronous
// snapshots, configuration and status); at most one autocapture writer
// ("overlay-capture-write"), which owns its job while the write state is 1
// and hands it back by setting 2; the preserve writer
// ("overlay-preserve-write") draining a queue under s_preserve_mutex.
// s_commit_mutex serialises history naming and the capture file's
// replacement; s_history_mutex the history lines. Snapshots copy RAM and the
// live bitmaps on the emulation thread before any other thread sees them.
#include "runtime/overlay/overlay_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "runtime/checksum/crc32.h"
#include "runtime/checksum/fnv1a.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/debug/host_span.h"
#include "runtime/disc/cdrom.h"
#include "runtime/overlay/code_provider.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/platform_time.h"

namespace {

constexpr uint64_t kFnvStart = 0x14650FB0739D0383ull;
// Size of the RAM pages the capture works in. The word bitmaps hold one bit per 4-byte word, so
// one 32-bit bitmap word covers 128 bytes and a page takes kPage / 128 = 32 of them.
constexpr uint32_t kPage = 4096;
// Limits the number of distinct transfer addresses. When all slots are taken, a transfer to a new
// address is not recorded, while addresses already held are still updated.
constexpr int kWindowSlots = 4096;

// A self-contained copy of RAM and records that another thread can write out while the game runs
// on. It has one owner at a time: the autocapture job slot or the preserve queue, which links its
// items through next.
struct CaptureSnapshot {
  std::vector<uint8_t> ram;
  std::vector<uint32_t> disp, seg, exec, pages;  // seg: the three planes one after another
  uint64_t signature = 0, seq = 0, retry_frame = 0;
  uint32_t attempts = 0;
  CaptureSnapshot* next = nullptr;
};

// What a snapshot is written from: its copies, or the live records.
struct View {
  // Nothing here is owned. The pointers stay valid as long as the snapshot, or the page vector
  // passed to live_view, exists.
  const uint8_t* ram;
  const uint32_t* disp;
  const uint32_t* seg[3];
  const uint32_t* exec;
  const uint32_t* pages;
  uint32_t ram_size;
};

struct WindowEntry {
  uint32_t addr, len;
  // Owned array of len bytes, replaced when the same address receives different content.
  uint8_t* bytes;
};

// s_active is raised by the first transfer seen after the game has started and is not lowered
// again here. Until then no outgoing code is preserved and no autocapture sample is taken.
int s_enabled, s_active;
// Numbers snapshots in the order they were taken, starting at 1, so that commits finishing out of
// order can still be ranked.
std::atomic<uint64_t> s_snapshot_seq{0};
// Meaningful only once s_have_commit is set. Both are used under s_commit_mutex.
uint64_t s_latest_commit_seq;
bool s_have_commit;
std::string s_capture_path = "overlay_captures.json";
// The locks and the condition outlive every thread that may still wait on
// them when the process ends (never destroyed).
std::mutex& s_commit_mutex = *new std::mutex;
std::mutex& s_history_mutex = *new std::mutex;

WindowEntry s_entries[kWindowSlots];
int s_count;

int s_history_enabled;
std::string s_history_game_id = "UNKNOWN", s_history_session, s_history_persist_dir, s_history_addendum;
uint32_t s_history_sequence;
// Compared only when s_history_written is set, so the initial 0 does not count as an earlier
// signature.
uint64_t s_history_last_sig;
bool s_history_written;

int s_autocap_enabled;
// 0 means no writer thread, 1 running, 2 finished and waiting to be joined.
std::atomic<int> s_autocap_write_state{0};
// Non-null with write state 0 means that a write failed, or its thread did not start, and the job
// waits for its retry frame. It must be kept then, since the live records it was copied from have
// been cleared.
CaptureSnapshot* s_autocap_write_job;
PlatThread* s_autocap_write_thread;
int s_autocap_gate_hit;
uint64_t s_autocap_last_check, s_autocap_last_check_ms, s_autocap_last_sample_ms;
bool s_autocap_sampled;
uint64_t s_autocap_last_disp, s_autocap_last_delta, s_autocap_last_insns, s_autocap_last_insns_delta;
uint64_t s_autocap_next_ok, s_autocap_next_ok_ms;
// Signature of a committed snapshot that has not been offered to the code provider yet; 0 means
// nothing is pending.
uint64_t s_autocap_provider_sig_pending, s_autocap_provider_retry_frame;
uint32_t s_autocap_provider_attempts;
uint64_t s_autocap_sig_at_req;
// Starts at -1, which no registered count equals, so the first request cannot be taken for a
// repeat.
int64_t s_autocap_reg_at_req = -1;
uint32_t s_autocap_backoff = 1, s_autocap_futile, s_autocap_triggers;

std::mutex& s_preserve_mutex = *new std::mutex;
std::condition_variable& s_preserve_cond = *new std::condition_variable;
// FIFO of snapshots owned by the queue. Head, tail and the stop flag are used under
// s_preserve_mutex; the tail must become null together with the head.
CaptureSnapshot *s_preserve_head, *s_preserve_tail;
bool s_preserve_stop;
PlatThread* s_preserve_thread;

uint64_t (*s_clock)();
uint64_t now_ms() { return s_clock ? s_clock() : plat_time_ns() / 1000000ull; }
uint64_t frame() { return s_frame_count; }

uint32_t ram_pages() { return g_psx_ram_size / kPage; }
uint32_t page_words() { return (ram_pages() + 31) / 32; }
bool bit(const uint32_t* b, uint32_t i) { return (b[i >> 5] >> (i & 31)) & 1u; }

// Page bits of [start, end) from an executed-word bitmap.
void executed_pages(const uint32_t* exec, uint32_t start, uint32_t end, bool extend, uint32_t* pages) {
  // The caller's array needs page_words() entries. It is cleared first, so an empty or
  // out-of-range interval gives no pages.
  memset(pages, 0, page_words() * 4);
  if (end > g_psx_ram_size) end = g_psx_ram_size;
  if (start >= end) return;
  uint32_t p0 = start / kPage, p1 = (end - 1) / kPage;
  // Adds one neighbour page on each side where RAM has one. For start 0x1F00 and end 0x2100 the
  // pages 1 and 2 become 0 to 3. A page is still marked only if something in it was executed.
  if (extend) {
    if (start >= kPage) p0--;
    if (p1 + 1 < ram_pages()) p1++;
  }
  for (uint32_t p = p0; p <= p1; p++) {
    const uint32_t* w = exec + p * (kPage / 4 / 32);
    for (uint32_t i = 0; i < kPage / 4 / 32; i++)
      if (w[i]) {
        pages[p >> 5] |= 1u << (p & 31);
        break;
      }
  }
}

// Here p1 is the last page, inclusive, unlike the exclusive p1 of append_window.
bool any_bits(const uint32_t* words, uint32_t p0, uint32_t p1) {
  for (uint32_t i = p0 * (kPage / 128); i < (p1 + 1) * (kPage / 128); i++)
    if (words[i]) return true;
  return false;
}

void append_b64(std::string& out, const uint8_t* b, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  // A remainder of one or two bytes is padded to a full group of four characters, so 4 input bytes
  // give 8 characters, the last two being "==".
  if (n - i == 1) {
    const uint32_t v = uint32_t(b[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
}

// The words of [w0, w1) whose bit is set in a (and in b when given), OR base.
void append_pcs(std::string& out, const uint32_t* a, const uint32_t* b, uint32_t w0, uint32_t w1, uint32_t base) {
  out += '[';
  bool first = true;
  char item[16];
  for (uint32_t w = w0; w < w1; w++) {
    if (!bit(a, w) || (b && !bit(b, w))) continue;
    // The bit index is a word index, so word 0x4000 is byte address 0x10000 and base 0x80000000
    // makes it 0x80010000.
    snprintf(item, sizeof item, "\"0x%08X\"", (w * 4) | base);
    if (!first) out += ", ";
    out += item;
    first = false;
  }
  out += ']';
}

void append_window(std::string& out, const View& v, uint32_t p0, uint32_t p1) {
  const uint32_t start = p0 * kPage, len = (p1 - p0) * kPage;
  // Up to the end of RAM the window carries one extra word after its last page, and "size"
  // includes it. Pages 16 and 17 give load address 0x80010000 and size 8192 + 4 = 8196. The
  // address lists stop at the page end and leave the guard word out.
  const uint32_t guard = start + len + 4 <= v.ram_size ? 4 : 0;
  const uint32_t w0 = start / 4, w1 = (start + len) / 4;
  char head[200];
  snprintf(head, sizeof head,
           "  {\n    \"schema\": \"tolvane overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n"
           "    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
           (start & 0x7FFFFFu) | 0x80000000u, len + guard, guard);
  out += head;
  append_b64(out, v.ram + start, len + guard);
  out += "\",\n    \"executed_pcs\": ";
  append_pcs(out, v.exec, nullptr, w0, w1, 0x80000000u);
  out += ",\n    \"dispatch_entry_pcs\": ";
  append_pcs(out, v.disp, nullptr, w0, w1, 0x80000000u);
  out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
  // The same dispatch addresses are split by the segment they were entered through, each plane
  // getting its own base. An address entered through two segments appears in both lists.
  append_pcs(out, v.disp, v.seg[0], w0, w1, 0);
  out += ", \"kseg0\": ";
  append_pcs(out, v.disp, v.seg[1], w0, w1, 0x80000000u);
  out += ", \"kseg1\": ";
  append_pcs(out, v.disp, v.seg[2], w0, w1, 0xA0000000u);
  out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
  append_pcs(out, v.disp, nullptr, w0, w1, 0x80000000u);
  out += "\n  }";
}

// Turns each run of marked pages into one window, with runs cut at page 16 (64 KiB) and at the
// overlay region floor. With a floor of 0x98000, which is page 152, a marked run from 150 to 153
// becomes two windows, 150-151 and 152-153. Without marked pages the result is an empty array.
std::string snapshot_json(const View& v) {
  std::string out = "[\n";
  const uint32_t pages = v.ram_size / kPage;
  uint32_t floor = g_overlay_region_floor / kPage;
  // Clamping keeps the four bounds ascending. A floor at or below page 16 just makes the middle
  // region empty.
  if (floor < 16) floor = 16;
  if (floor > pages) floor = pages;
  const uint32_t bounds[4] = {0, 16 < pages ? 16 : pages, floor, pages};
  bool first = true;
  for (int r = 0; r < 3; r++) {
    uint32_t p = bounds[r];
    while (p < bounds[r + 1]) {
      if (!bit(v.pages, p)) {
        p++;
        continue;
      }
      uint32_t q = p;
      while (q < bounds[r + 1] && bit(v.pages, q)) q++;
      if (any_bits(v.exec, p, q - 1) || any_bits(v.disp, p, q - 1)) {
        if (!first) out += ",\n";
        append_window(out, v, p, q);
        first = false;
      }
      p = q;
    }
  }
  out += "\n]\n";
  return out;
}

// Points straight at RAM and the records being updated, so it must be used on the emulation thread
// and finished before the game continues.
View live_view(const uint32_t* pages) {
  return View{memory_get_ram_ptr(),
              g_dirty_ram_dispatch_pc_bitmap,
              {g_dirty_ram_dispatch_seg_bitmap[0], g_dirty_ram_dispatch_seg_bitmap[1], g_dirty_ram_dispatch_seg_bitmap[2]},
              g_dirty_ram_exec_pc_bitmap,
              pages,
              g_psx_ram_size};
}

View snap_view(const CaptureSnapshot& s) {
  // The three segment planes lie one after another in a single vector, each
  // kDirtyRamWordBitmapWords long, in the order make_snapshot copied them.
  const uint32_t n = kDirtyRamWordBitmapWords;
  return View{s.ram.data(), s.disp.data(), {s.seg.data(), s.seg.data() + n, s.seg.data() + 2 * n}, s.exec.data(),
              s.pages.data(), uint32_t(s.ram.size())};
}

// Returns null when memory runs out, with nothing left allocated. The nothrow new covers only the
// object itself; the vectors throw, which is why the copying sits in a try block. The caller owns
// the result.
CaptureSnapshot* make_snapshot(uint32_t start, uint32_t end, bool extend) {
  CaptureSnapshot* s = new (std::nothrow) CaptureSnapshot;
  if (!s) return nullptr;
  try {
    const uint8_t* ram = memory_get_ram_ptr();
    s->ram.assign(ram, ram + g_psx_ram_size);
    s->disp.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + kDirtyRamWordBitmapWords);
    s->seg.assign(&g_dirty_ram_dispatch_seg_bitmap[0][0], &g_dirty_ram_dispatch_seg_bitmap[0][0] + 3 * kDirtyRamWordBitmapWords);
    s->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + kDirtyRamWordBitmapWords);
    s->pages.assign(page_words(), 0);
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  // Works from the copied bitmap, so the page bits agree with the executed words stored in the
  // same snapshot.
  executed_pages(s->exec.data(), start, end, extend, s->pages.data());
  s->seq = ++s_snapshot_seq;
  return s;
}

// ---- history -------------------------------------------------------------------------------

// The JSON with every whitespace character outside strings removed; false
// when it ends inside a string.
bool squeeze(const std::string& in, std::string* out) {
  // Strings are copied unchanged, and esc keeps an escaped quote from ending one. Removing the
  // line breaks between tokens lets the whole snapshot fit into one line of the history file.
  bool str = false, esc = false;
  for (char c : in) {
    if (str) {
      *out += c;
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') str = false;
    } else if (c == '"') {
      str = true;
      *out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      *out += c;
    }
  }
  return !str;
}

void escape_json(std::string& out, const std::string& text) {
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and be
  // escaped as control characters. This way they pass through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += char(c);
    else if (c < 0x20) {
      char u[8];
      snprintf(u, sizeof u, "\\u%04X", c);
      out += u;
    } else out += char(c);
  }
}

bool append_line(const std::string& line) {
  FILE* f = fopen(s_history_addendum.c_str(), "a+b");
  if (!f) return false;
  bool ok = true;
  // If the file ends without a newline, as after an interrupted append, one is added first so that
  // the new record does not join the broken line. The seek after fgetc is required by C between
  // reading and writing the same stream.
  if (fseek(f, 0, SEEK_END) == 0 && ftell(f) > 0) {
    fseek(f, -1, SEEK_END);
    const int last = fgetc(f);
    fseek(f, 0, SEEK_END);
    if (last != '\n') ok = fputc('\n', f) != EOF;
  }
  // The line counts as appended only after it was flushed and synced to disk.
  ok = ok && fwrite(line.data(), 1, line.size(), f) == line.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
  // fclose comes first in the condition so that the file is closed even when an earlier step
  // failed.
  return fclose(f) == 0 && ok;
}

// Appends one history line per change of content. With a persist folder the snapshot goes to a
// file of its own and the line just names it; without one, or when that file cannot be written,
// the line carries the whole JSON.
void history_step(const std::string& json, const char* reason, uint64_t sig, const std::string& history_file) {
  std::lock_guard<std::mutex> g(s_history_mutex);
  // Only the previous signature is compared, so the contents A, A, B, A give three lines.
  if (!s_history_enabled || (s_history_written && s_history_last_sig == sig)) return;
  // Advances for each attempt, failed ones included, so gaps in the numbering are possible.
  s_history_sequence++;
  char fnv[20];
  snprintf(fnv, sizeof fnv, "%016llX", (unsigned long long)sig);
  std::string head = ",\"game\":\"" + s_history_game_id + "\",\"session\":\"" + s_history_session +
                     "\",\"sequence\":" + std::to_string(s_history_sequence) + ",\"reason\":\"" + reason +
                     "\",\"fnv64\":\"" + fnv + "\",";
  bool persist_failed = false;
  if (!s_history_persist_dir.empty()) {
    char name[1400];
    snprintf(name, sizeof name, "%s/%s_%s_%04u_%016llX.json", s_history_persist_dir.c_str(), s_history_game_id.c_str(),
             s_history_session.c_str(), s_history_sequence, (unsigned long long)sig);
    if (plat_file_replace(name, json.data(), json.size())) {
      std::string line = "{\"schema\":\"tolvane overlay capture addendum v2\"" + head + "\"snapshot\":\"";
      escape_json(line, name);
      line += "\"}\n";
      if (append_line(line)) {
        s_history_written = true;
        s_history_last_sig = sig;
      } else {
        fprintf(stderr, "tolvane: failed to append overlay capture history %s\n", s_history_addendum.c_str());
      }
      // Returns even when the append failed. The signature is not remembered then, so the next
      // commit of the same content tries again.
      return;
    }
    fprintf(stderr, "tolvane: failed to persist overlay capture snapshot %s\n", name);
    persist_failed = true;
  }
  (void)history_file;
  std::string body;
  if (!squeeze(json, &body) ||
      !append_line("{\"schema\":\"tolvane overlay capture addendum v1\"" + head + "\"captures\":" + body + "}\n")) {
    fprintf(stderr, "tolvane: failed to append overlay capture history %s\n", s_history_addendum.c_str());
    return;
  }
  // After a failed persist the inline line exists but the signature stays unrecorded, so a later
  // identical snapshot gets another chance at its own file.
  if (!persist_failed) {
    s_history_written = true;
    s_history_last_sig = sig;
  }
}

// ---- write and commit ----------------------------------------------------------------------

// Writes a snapshot's JSON: its signature, 0 when it failed.
uint64_t write_commit(const std::string& json, uint64_t seq, const char* reason) {
  const uint64_t sig = fnv1a64(kFnvStart, json.data(), json.size());
  // 0 is the failure value for the callers, so it cannot also serve as a signature.
  if (!sig) return 0;
  std::string history_file;
  bool history_ok = true;
  {
    std::lock_guard<std::mutex> g(s_commit_mutex);
    const std::string folder = s_capture_path + ".d";
    // The result is ignored because the folder usually exists already; a real failure shows up
    // when the file is written.
    mkdir(folder.c_str(), 0755);
    // Identical content reuses its existing file. If the name is taken by different or unreadable
    // content, the next suffix is tried: -1, then -2 and so on, so no earlier snapshot is
    // overwritten.
    for (unsigned k = 0;; k++) {
      char name[1400];
      if (k) snprintf(name, sizeof name, "%s/%016llX-%u.json", folder.c_str(), (unsigned long long)sig, k);
      else snprintf(name, sizeof name, "%s/%016llX.json", folder.c_str(), (unsigned long long)sig);
      std::string existing;
      struct stat st;
      if (stat(name, &st) != 0) {
        if (!plat_file_replace(name, json.data(), json.size())) {
          fprintf(stderr, "tolvane: ERROR: additive capture history write failed: %s\n", name);
          history_ok = false;
        }
        history_file = name;
        break;
      }
      if (plat_file_read_all(name, &existing) && existing == json) {
        history_file = name;
        break;
      }
    }
    // An older snapshot never replaces a newer one.
    if (!s_have_commit || seq >= s_latest_commit_seq) {
      if (plat_file_replace(s_capture_path, json.data(), json.size())) {
        s_latest_commit_seq = seq;
        s_have_commit = true;
      } else {
        fprintf(stderr, "tolvane: ERROR: latest capture write failed: %s\n", s_capture_path.c_str());
      }
    }
  }
  if (!history_ok) return 0;
  // Called after s_commit_mutex is released, so the two locks are not held together here.
  history_step(json, reason, sig, history_file);
  return sig;
}

uint64_t write_snapshot(CaptureSnapshot* s, const char* reason) {
  return write_commit(snapshot_json(snap_view(*s)), s->seq, reason);
}

// A synchronous snapshot from the live records.
uint64_t write_live(uint32_t start, uint32_t end, bool extend, const char* reason) {
  std::vector<uint32_t> pages;
  try {
    pages.assign(page_words(), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  executed_pages(g_dirty_ram_exec_pc_bitmap, start, end, extend, pages.data());
  const uint64_t seq = ++s_snapshot_seq;
  return write_commit(snapshot_json(live_view(pages.data())), seq, reason);
}

// ---- preserve writer -----------------------------------------------------------------------

void preserve_main(void*) {
  plat_thread_lower_priority();
  std::unique_lock<std::mutex> g(s_preserve_mutex);
  for (;;) {
    // Waking on the stop flag alone is not enough to leave: the thread returns only when the queue
    // is empty, so a shutdown first drains what is waiting.
    s_preserve_cond.wait(g, [] { return s_preserve_head || s_preserve_stop; });
    if (!s_preserve_head) return;
    CaptureSnapshot* s = s_preserve_head;
    s_preserve_head = s->next;
    if (!s_preserve_head) s_preserve_tail = nullptr;
    s->next = nullptr;
    // Writing happens without the lock, so the emulation thread can queue further snapshots during
    // slow disk access.
    g.unlock();
    const uint64_t sig = write_snapshot(s, "preserve-outgoing");
    g.lock();
    if (!sig) {
      s->attempts++;
      // While the game runs, a failed snapshot is retried without limit. Once stop is set, it is
      // given up when its attempts reach 5, which lets the shutdown join finish. Attempts made
      // before the stop count too.
      if (!(s_preserve_stop && s->attempts >= 5)) {
        // The failed snapshot goes to the back, so the others get their turn before it is tried
        // again.
        if (s_preserve_tail) s_preserve_tail->next = s;
        else s_preserve_head = s;
        s_preserve_tail = s;
        // Waits 100, 200 and 300 ms after the first three failures and 1 s after later ones.
        const uint32_t ms = s->attempts <= 3 ? s->attempts * 100 : 1000;
        g.unlock();
        plat_sleep_us(uint64_t(ms) * 1000);
        g.lock();
        continue;
      }
      fprintf(stderr, "tolvane: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
    }
    delete s;
  }
}

bool ensure_preserve_writer() {
  if (s_preserve_thread) return true;
  {
    std::lock_guard<std::mutex> g(s_preserve_mutex);
    // Clears the flag left by overlay_capture_wait_pending; otherwise a restarted thread would end
    // as soon as its queue was empty.
    s_preserve_stop = false;
  }
  s_preserve_thread = plat_thread_start(preserve_main, nullptr, "overlay-preserve-write");
  return s_preserve_thread != nullptr;
}

// At most this many snapshots wait for the preserve writer: a further one is
// written synchronously, so a failing disk cannot make the queue grow for good.
constexpr int kPreserveQueueMax = 4;

// On true the queue owns the snapshot and the caller must not touch it again; on false it still
// belongs to the caller.
bool queue_preserve(CaptureSnapshot* s) {
  if (!ensure_preserve_writer()) return false;
  std::lock_guard<std::mutex> g(s_preserve_mutex);
  int waiting = 0;
  // The snapshot being written has left the list and is not counted, so up to five can be held
  // after this call. Retries requeued by the writer do not pass this check.
  for (CaptureSnapshot* q = s_preserve_head; q; q = q->next) waiting++;
  if (waiting >= kPreserveQueueMax) return false;
  s->next = nullptr;
  if (s_preserve_tail) s_preserve_tail->next = s;
  else s_preserve_head = s;
  s_preserve_tail = s;
  s_preserve_cond.notify_one();
  return true;
}

// ---- autocapture ---------------------------------------------------------------------------

uint64_t retry_delay(uint32_t attempts) { return attempts * 6 < 60 ? attempts * 6 : 60; }

void writer_main(void* job) {
  plat_thread_lower_priority();
  CaptureSnapshot* s = static_cast<CaptureSnapshot*>(job);
  s->signature = write_snapshot(s, "autocap");
  // Must be the last access to the job. The atomic store makes the signature visible to the
  // emulation thread, which may take the job back as soon as it reads 2.
  s_autocap_write_state = 2;
}

bool start_writer(CaptureSnapshot* s) {
  // Set before the thread starts, because a fast writer could otherwise store 2 and have it
  // overwritten with 1.
  s_autocap_write_state = 1;
  s_autocap_write_job = s;
  s_autocap_write_thread = plat_thread_start(writer_main, s, "overlay-capture-write");
  if (s_autocap_write_thread) return true;
  // The job pointer is left set. The retry path relies on that to try again later; the path for a
  // fresh snapshot clears it and deletes the snapshot.
  s_autocap_write_state = 0;
  return false;
}

void clear_all_records() {
  memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  // The range is given in RAM words, 32 for each bitmap word, so this covers the full bitmap.
  dirty_ram_decoded_forget(0, kDirtyRamWordBitmapWords * 32);
  memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// Offers the pending signature to the provider. While the provider is busy the signature simply
// stays pending and the next tick asks again.
void try_provider_request() {
  if (!s_autocap_provider_sig_pending || frame() < s_autocap_provider_retry_frame) return;
  const CodeProvider* p = code_provider_active();
  if (p->busy && p->busy()) return;
  const int64_t registered = int64_t(overlay_loader_registered_count());
  // The same content with the same number of registered shards as at the last accepted request
  // means that nothing has changed since, so the request is dropped and the wait grows.
  if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && registered == s_autocap_reg_at_req) {
    s_autocap_futile++;
    // The factor doubles up to 64. The first futile request sets it to 2, which is 600 frames or
    // 10 s; at 64 it is 19200 frames or 320 s. An accepted request resets it to 1.
    if (s_autocap_backoff <= 63) s_autocap_backoff *= 2;
    s_autocap_next_ok = frame() + uint64_t(s_autocap_backoff) * 300;
    s_autocap_next_ok_ms = now_ms() + uint64_t(s_autocap_backoff) * 5000;
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
    return;
  }
  if (p->request && p->request()) {
    s_autocap_triggers++;
    s_autocap_backoff = 1;
    s_autocap_sig_at_req = s_autocap_provider_sig_pending;
    s_autocap_reg_at_req = registered;
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
  } else {
    s_autocap_provider_attempts++;
    s_autocap_provider_retry_frame = frame() + retry_delay(s_autocap_provider_attempts);
  }
}

void join_writer() {
  if (s_autocap_write_thread) plat_thread_join(s_autocap_write_thread);
  s_autocap_write_thread = nullptr;
}

// Moves one capture through writing, retry and provider request, usually one stage per call. Each
// stage returns early, so no new snapshot is taken until the previous one is written and its
// request is accepted or dropped. The gate number records which stage stopped this call.
void tick() {
  if (s_autocap_write_state == 2) {
    s_autocap_gate_hit = 1;
    // The join comes before the job is read or freed, so the thread has ended by then.
    join_writer();
    s_autocap_write_state = 0;
    CaptureSnapshot* job = s_autocap_write_job;
    // The job stays in its slot after a failure, and the branch below restarts it once its retry
    // frame is reached.
    if (!job->signature) {
      job->attempts++;
      job->retry_frame = frame() + retry_delay(job->attempts);
      return;
    }
    s_autocap_write_job = nullptr;
    s_autocap_provider_sig_pending = job->signature;
    s_autocap_provider_retry_frame = frame();
    s_autocap_provider_attempts = 0;
    delete job;
    try_provider_request();
    return;
  }
  if (s_autocap_write_job) {
    s_autocap_gate_hit = 2;
    CaptureSnapshot* job = s_autocap_write_job;
    // A nonzero state here means the writer still owns the job, so not even its retry frame may be
    // read; the order of the two tests matters.
    if (s_autocap_write_state != 0 || frame() < job->retry_frame) return;
    job->signature = 0;
    if (!start_writer(job)) {
      job->attempts++;
      job->retry_frame = frame() + retry_delay(job->attempts);
    }
    return;
  }
  if (s_autocap_provider_sig_pending) {
    s_autocap_gate_hit = 3;
    try_provider_request();
    return;
  }
  if (!s_autocap_enabled || !s_active) {
    s_autocap_gate_hit = 4;
    return;
  }
  if (s_autocap_write_state != 0) {
    s_autocap_gate_hit = 5;
    return;
  }
  const uint64_t f = frame(), ms = now_ms();
  // Either clock is enough: a sample is due after 120 frames or 2000 ms, so a slow frame rate does
  // not hold sampling back.
  if (s_autocap_sampled && f - s_autocap_last_check < 120 && ms - s_autocap_last_check_ms < 2000) {
    s_autocap_gate_hit = 6;
    return;
  }
  s_autocap_sampled = true;
  s_autocap_last_check = f;
  s_autocap_last_check_ms = s_autocap_last_sample_ms = ms;
  s_autocap_gate_hit = 0;
  // Deltas are updated at each sample, before the later conditions can return, so they measure
  // activity since the last sample and not since the last capture.
  s_autocap_last_delta = g_dirty_window_dispatches - s_autocap_last_disp;
  s_autocap_last_disp = g_dirty_window_dispatches;
  s_autocap_last_insns_delta = g_dirty_ram_insns_run - s_autocap_last_insns;
  s_autocap_last_insns = g_dirty_ram_insns_run;
  // One kind of activity suffices: 50 dispatches with 200000 interpreted instructions pass, while
  // 100 dispatches with 50000 do not.
  if (s_autocap_last_delta < 128 && s_autocap_last_insns_delta < 100000) return;
  if (cdrom_load_in_progress()) return;
  const CodeProvider* p = code_provider_active();
  if (p->busy && p->busy()) return;
  // Waits only while both limits lie ahead; reaching the frame or the time limit is enough.
  if (f < s_autocap_next_ok && ms < s_autocap_next_ok_ms) return;
  // Set before the snapshot is made, so a failed allocation or thread start also waits before the
  // next try.
  s_autocap_next_ok = f + 300;
  s_autocap_next_ok_ms = ms + 5000;
  CaptureSnapshot* s = make_snapshot(0, g_psx_ram_size, true);
  if (!s) return;
  // Records are cleared only once the writer has its copy. If the thread did not start they stay,
  // and a later sample can still capture them.
  if (start_writer(s)) clear_all_records();
  else {
    s_autocap_write_job = nullptr;
    delete s;
  }
}

void set_path_locked(const std::string& path) {
  std::lock_guard<std::mutex> g(s_commit_mutex);
  s_capture_path = path;
}

}  // namespace

// ---- interface -------------------------------------------------------------------------------

int overlay_capture_set_path(const char* path) {
  const std::string p = path && path[0] ? path : "overlay_captures.json";
  // A longer path is refused and the previous one stays in use. The limit keeps the additive file
  // names, with hash and suffix, within their 1400-byte buffer.
  if (p.size() > 767) {
    fprintf(stderr, "tolvane: overlay capture path is too long (%zu bytes)\n", p.size());
    return 0;
  }
  set_path_locked(p);
  // Starts the thread ahead of need. A failure here is not fatal, since queue_preserve tries
  // again.
  ensure_preserve_writer();
  return 1;
}

void overlay_capture_init(const char* folder) { overlay_capture_set_out_dir(folder); }
void overlay_capture_set_out_dir(const char* folder) {
  overlay_capture_set_path((std::string(folder ? folder : ".") + "/overlay_captures.json").c_str());
}

void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }

// Starts a new history session, numbering from 1 again. The addendum is placed beside the current
// capture path, so the path must be set first; changing it later does not move the addendum.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
  std::lock_guard<std::mutex> g(s_history_mutex);
  s_history_sequence = 0;
  s_history_written = false;
  s_history_last_sig = 0;
  s_history_persist_dir.clear();
  s_history_enabled = enabled != 0;
  std::string id;
  // The id goes into file names and, without escaping, into JSON, so other characters become
  // underscores: "AB 12:x" turns into "AB_12_x". At most 63 characters are kept.
  for (const char* c = game_id ? game_id : ""; *c && id.size() < 63; c++)
    id += (isalnum((unsigned char)*c) || *c == '-') ? *c : '_';
  s_history_game_id = id.empty() ? "UNKNOWN" : id;
  char stamp[32];
  const time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  // The process id separates two runs started within the same second.
  s_history_session = std::string(stamp) + "-p" + std::to_string(getpid());
  if (persist_dir && persist_dir[0]) s_history_persist_dir = persist_dir;
  const size_t cut = s_capture_path.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? "." : s_capture_path.substr(0, cut);
  if (folder.size() > 511) folder.resize(511);
  s_history_addendum = folder + "/overlay_captures.addendum.jsonl";
  if (s_history_enabled) {
    printf("tolvane: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum.c_str(),
           s_history_persist_dir.empty() ? "" : "; immutable dir=", s_history_persist_dir.c_str());
    fflush(stdout);
  }
}

void overlay_autocapture_set_enabled(int on) { s_autocap_enabled = on != 0; }

// Must run before the transfer overwrites RAM, while the bytes still belong to the recorded
// addresses. It saves the outgoing code and then forgets the records of the touched pages, so that
// old addresses are not paired with new bytes.
void overlay_capture_before_dma(uint32_t addr, uint32_t bytes) {
  if (!s_enabled || !s_active || !bytes) return;
  const uint64_t t0 = psx_trace_span_begin();
  const uint32_t o = addr & g_psx_ram_mask & 0x7FFFFFu;
  if (o >= g_psx_ram_size) return;
  // Computed in 64 bits so that a large length cannot wrap around before it is clamped to RAM.
  uint64_t end = uint64_t(o) + bytes;
  if (end > g_psx_ram_size) end = g_psx_ram_size;
  const uint32_t p0 = o / kPage, p1 = uint32_t((end - 1) / kPage);
  if (!any_bits(g_dirty_ram_exec_pc_bitmap, p0, p1)) return;
  // The snapshot may include a neighbour page on each side, but the clearing below covers only the
  // pages the transfer touches, so the neighbours keep their records.
  CaptureSnapshot* s = make_snapshot(o, uint32_t(end), true);
  // A full queue, a missing thread or a failed allocation leads to a synchronous write from the
  // live records, which are still intact at this point.
  if (!s || !queue_preserve(s)) {
    delete s;
    if (!write_live(o, uint32_t(end), true, "preserve-sync-fallback"))
      fprintf(stderr, "tolvane: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
  }
  // Whole pages are cleared even if the transfer covers part of them. For offset 0x10800 and
  // 0x1000 bytes, pages 16 and 17 give bitmap words 512 up to 576, which is 2048 RAM words from
  // word 16384.
  const uint32_t w0 = p0 * (kPage / 128), w1 = (p1 + 1) * (kPage / 128);
  memset(g_dirty_ram_exec_pc_bitmap + w0, 0, (w1 - w0) * 4);
  dirty_ram_decoded_forget(w0 * 32, (w1 - w0) * 32);
  memset(g_dirty_ram_dispatch_pc_bitmap + w0, 0, (w1 - w0) * 4);
  for (auto& plane : g_dirty_ram_dispatch_seg_bitmap) memset(plane + w0, 0, (w1 - w0) * 4);
  for (uint32_t p = p0; p <= p1; p++) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
  psx_trace_span_end(kHostSpanCaptureBeforeDma, t0, addr);
}

// Keeps the latest bytes for each transfer address; ram points at the transferred bytes
// themselves. Addresses must match exactly, so overlapping transfers with different starts have
// separate entries.
void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* ram) {
  if (!s_enabled || !bytes || !ram) return;
  if (!s_active) {
    if (!fntrace_is_game_started()) return;
    s_active = 1;
  }
  const uint64_t t0 = psx_trace_span_begin();
  for (int i = 0; i < s_count; i++) {
    WindowEntry& e = s_entries[i];
    if (e.addr != addr) continue;
    // Unchanged content returns early, so the loader is asked to check its cache only for new or
    // changed bytes.
    if (e.len == bytes && !memcmp(e.bytes, ram, bytes)) return;
    // The new copy is made before the old one is freed, so a failed allocation leaves the entry as
    // it was.
    uint8_t* copy = new (std::nothrow) uint8_t[bytes];
    if (!copy) return;
    memcpy(copy, ram, bytes);
    delete[] e.bytes;
    e.bytes = copy;
    e.len = bytes;
    overlay_loader_check_cache(addr, bytes);
    psx_trace_span_end(kHostSpanCaptureOnDma, t0, addr);
    return;
  }
  if (s_count >= kWindowSlots) return;
  uint8_t* copy = new (std::nothrow) uint8_t[bytes];
  if (!copy) return;
  memcpy(copy, ram, bytes);
  s_entries[s_count++] = WindowEntry{addr, bytes, copy};
  overlay_loader_check_cache(addr, bytes);
  psx_trace_span_end(kHostSpanCaptureOnDma, t0, addr);
}

void overlay_autocapture_tick() { tick(); }

uint64_t overlay_capture_write_json() {
  if (!s_active) return 0;
  return write_live(0, g_psx_ram_size, false, "shutdown-or-manual");
}

void overlay_autocapture_shutdown() {
  // State 0 with a job means a retry is waiting; that job is left for
  // overlay_capture_wait_pending. Otherwise the join must come before the delete, because the
  // writer is still using the job.
  if (s_autocap_write_state != 0) {
    join_writer();
    delete s_autocap_write_job;
    s_autocap_write_job = nullptr;
    s_autocap_write_state = 0;
  }
}

// Finishes pending writes at shutdown. An unwritten autocapture job is passed to the preserve
// writer before the stop flag is set, so that it is part of the final drain. Its earlier attempts
// count towards the limit of 5.
void overlay_capture_wait_pending() {
  if (CaptureSnapshot* job = s_autocap_write_job) {
    join_writer();
    s_autocap_write_job = nullptr;
    s_autocap_write_state = 0;
    if (job->signature) delete job;
    else if (!queue_preserve(job)) {
      fprintf(stderr, "tolvane: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
      delete job;
    }
  }
  if (s_preserve_thread) {
    {
      std::lock_guard<std::mutex> g(s_preserve_mutex);
      s_preserve_stop = true;
      s_preserve_cond.notify_all();
    }
    plat_thread_join(s_preserve_thread);
    // With the handle cleared, a later snapshot can start a new writer.
    s_preserve_thread = nullptr;
  }
}

int overlay_capture_count() { return s_count; }

void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta) {
  if (enabled) *enabled = s_autocap_enabled;
  if (triggers) *triggers = s_autocap_triggers;
  if (last_delta) *last_delta = s_autocap_last_delta;
}
uint64_t overlay_autocapture_last_insns_delta() { return s_autocap_last_insns_delta; }
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile) {
  if (backoff) *backoff = s_autocap_backoff;
  if (futile) *futile = s_autocap_futile;
}
const char* overlay_autocapture_gate_name() {
  // Indexed by the gate number set in tick, so both must keep the same order. "none" also covers a
  // sample that was taken but led to no capture.
  static const char* const kNames[] = {"none", "write-join", "write-retry", "provider-pending",
                                       "disabled", "write-busy", "interval"};
  return s_autocap_gate_hit >= 0 && s_autocap_gate_hit <= 6 ? kNames[s_autocap_gate_hit] : "none";
}
uint64_t overlay_autocapture_ms_since_sample() {
  const uint64_t now = now_ms();
  // The comparison prevents an unsigned wrap when the clock has not advanced or was replaced by an
  // earlier one.
  return s_autocap_sampled && now > s_autocap_last_sample_ms ? now - s_autocap_last_sample_ms : 0;
}
void overlay_autocapture_get_gates(int* active, int* write_state, int* write_job, uint32_t* write_attempts,
                                   int* provider_pending, uint32_t* provider_attempts) {
  if (active) *active = s_active;
  if (write_state) *write_state = s_autocap_write_state;
  if (write_job) *write_job = s_autocap_write_job != nullptr;
  if (write_attempts) *write_attempts = s_autocap_write_job ? s_autocap_write_job->attempts : 0;
  if (provider_pending) *provider_pending = s_autocap_provider_sig_pending != 0;
  if (provider_attempts) *provider_attempts = s_autocap_provider_attempts;
}

uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size) {
  // Zero-filled, so bytes not covered by an entry enter the checksum as 0. One byte is allocated
  // for size 0.
  uint8_t* buf = new (std::nothrow) uint8_t[size ? size : 1]();
  if (!buf) return 0;
  for (int i = 0; i < s_count; i++) {
    const WindowEntry& e = s_entries[i];
    // Entries that begin before start are skipped even if they reach into the region. Subtracting,
    // instead of adding a length to an address, avoids overflow.
    if (e.addr < start || e.addr - start >= size) continue;
    // The copy is cut at the region's end: with start 0x1000 and size 0x100, an entry at 0x10C0 of
    // 0x80 bytes contributes 0x40 bytes at offset 0xC0.
    const uint32_t at = e.addr - start, n = e.len < size - at ? e.len : size - at;
    memcpy(buf + at, e.bytes, n);
  }
  const uint32_t crc = crc32_compute(buf, size);
  delete[] buf;
  return crc;
}

// Hands out a malloc'ed, terminated text that the caller must free. The returned length excludes
// the terminator; 0 with a null pointer means the allocation failed.
size_t overlay_capture_snapshot_json(uint32_t start, uint32_t end, int extend, char** out) {
  std::vector<uint32_t> pages(page_words());
  executed_pages(g_dirty_ram_exec_pc_bitmap, start, end, extend != 0, pages.data());
  const std::string json = snapshot_json(live_view(pages.data()));
  *out = static_cast<char*>(malloc(json.size() + 1));
  if (!*out) return 0;
  memcpy(*out, json.c_str(), json.size() + 1);
  return json.size();
}

void overlay_capture_test_set_clock(uint64_t (*now)()) { s_clock = now; }
// Takes the normal commit path with a sequence number chosen by the test, so out-of-order commits
// can be produced without threads.
uint64_t overlay_capture_test_commit(const char* json, uint64_t seq, const char* reason) {
  return write_commit(json, seq, reason);
}
