// Native overlay shard loader and dispatch (see overlay_loader.h).
//
// Candidates live in a fixed table and are never removed; an entry index
// (open addressing, Fibonacci hash) chains the candidates of one physical
// entry by tier. A candidate runs only after validation: the page-generation
// sum of its ranges decides without hashing while nothing was loaded over
// them, else the CRC-32 of the live bytes must equal the manifest's and
// every branch's delay slot must lie inside the hashed ranges.
//
// Lazy loads search the manifests of the cached shards (indexed by exact
// entry) for one compiled from the code now in RAM; a target that found
// nothing is remembered in the miss cache until code is written, a shard is
// registered or a state is loaded.
#include "runtime/overlay/overlay_loader.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>
#include <set>

#include "runtime/checksum/crc32.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/traps.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/overlay/psx_precise_slice.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/dirty_ram_xprobe.h"
#include "runtime/platform/json_out.h"
#include "runtime/overlay/overlay_path_canon.h"
#include "runtime/overlay/overlay_posix.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/platform/platform_dl.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/platform_time.h"

// One bit per aligned word of the 8 MB physical window. For 0x10084 that is word 0x10084 >> 7 =
// 0x201, bit (0x10084 >> 2) & 31 = 1. set_exact sets bits for indexed manifest entries and for
// registered candidates; nothing here clears one, so a set bit means an entry was known at some
// time, not that its code is in RAM now.
uint32_t g_overlay_exact_entry_bitmap[(8u << 20) / 4 / 32];
int g_overlay_loader_active;
// The cycle flush of the shard that is running, or null. native_call and the shadow check swap it
// around a shard's call and put the outer one back afterwards; the escape fixups take it, clear it
// and then call it.
void (*g_overlay_flush_pending_cycles)();
int32_t g_call_unit_depth;
// Set by psx_native_bad_entry while a shard runs. native_call reads and clears it straight after
// the shard returns and then reports the call as not handled.
int g_native_bad_entry;

namespace {

constexpr uint32_t kCandMax = 0x8000;
// Twice kCandMax, so the open-addressed entry index is at most half full and a probe reaches an
// empty slot. It is also the number of values idx_hash can give, since that keeps 16 bits.
constexpr uint32_t kIdxSlots = 0x10000;
constexpr uint32_t kRowsMax = 4096;
constexpr uint32_t kOwnersMax = 4096;
constexpr uint32_t kLazyMax = 0x10000;
constexpr uint32_t kMissSlots = 0x4000;
constexpr uint32_t kRingRecords = 0x4000;
constexpr uint32_t kBlockMax = 64;
constexpr uint32_t kActiveMax = 64;
constexpr uint32_t kCheckedMax = 256;
constexpr uint32_t kRamLimit = 0x800000;

// Drops the segment bits: 0x80012340 and 0xA0012340 both become 0x00012340. The tables are keyed
// by this form, and the segment is compared separately.
inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint32_t seg_of(uint32_t a) { return a & 0xE0000000u; }
inline bool seg_ok(uint32_t s) { return s == 0 || s == 0x80000000u || s == 0xA0000000u; }

// One native function of one shard. entry and start hold physical addresses and segment holds the
// top three bits of the manifest's entry, so code compiled for one segment isn't run for a call
// through another. val_gen is the page-generation sum at the last hash, and state is only
// meaningful together with it. next links the candidates of the same entry, highest tier first.
struct Candidate {
  uint32_t entry, segment;
  void (*fn)(CPUState*);
  uint32_t start[16], len[16];
  int32_t count;
  uint32_t crc;
  int32_t val_gen;
  int32_t state;  // 0 valid, 1 stale, 2 blacklisted
  uint32_t diff_passes;  // shadow checks passed in a row (at most 32)
  int32_t device_touch;  // failed or escaped a shadow check: always interpreted
  int32_t owner;
  uint8_t tier;
  int32_t next;
};
Candidate s_cand[kCandMax];
uint32_t s_cand_n, s_valid_count;

// A slot of the entry index: the physical entry and the first candidate of its chain. An entry of
// 0 marks a free slot and ends a probe.
struct IdxSlot {
  uint32_t entry;
  int32_t first;
};
IdxSlot s_idx[kIdxSlots];

// Range index: per 4 KB page the candidates whose ranges touch it.
constexpr uint32_t kPages = 2048;
// Room for eight pages per candidate on average (0x8000 * 8). When it runs out,
// s_range_index_overflow is set and overlay_find_by_range walks the whole candidate table instead.
constexpr uint32_t kLinksMax = 0x40000;
struct RangeLink {
  int32_t cand, next;
};
int32_t s_range_page_head[kPages];
RangeLink s_range_links[kLinksMax];
uint32_t s_range_link_n;
int s_range_index_overflow;
// Raised with each registered candidate, skipping 0. A cached range result from an older
// generation isn't used, so a newly registered candidate of a higher tier gets its chance.
uint32_t s_range_candidate_generation = 1;
struct RangeCacheEntry {
  uint32_t key, gen;
  int32_t result;
};
RangeCacheEntry s_range_pc_cache[0x4000];

// Cache rows.
struct Row {
  // region and region_crc are parsed from the file name, segment comes from its directory. man_fns
  // counts the manifest's functions and indexed those that got a lazy entry; the two must be equal
  // before the shard counts as complete. failed, suppressed and loaded each take the row out of
  // the lazy search.
  uint32_t region, region_crc, segment;
  int64_t mtime;
  int32_t man_fns, indexed;
  uint8_t tier, man_read, failed, suppressed, loaded, resident;
  int32_t lazy_first;  // its lazy entries are lazy_first .. lazy_first + indexed - 1
  std::string path;
  ShardManifest man;
};
std::vector<Row> s_rows;

// Lazy manifest entries by exact physical entry.
struct Lazy {
  int32_t row;
  int32_t fn;  // index into the row's manifest
  int32_t val_gen;
  uint8_t state;  // 255 unknown, 0 matched, 1 mismatched
  int32_t next;   // same hash
};
// Entries refer to rows and manifest functions by index, and val_gen and state cache the last
// comparison with RAM. rebuild_lazy_index makes the whole vector anew, because a rescan reads the
// manifests again and may add rows.
std::vector<Lazy> s_lazy;
int32_t s_lazy_head[kIdxSlots];
int s_lazy_overflow;

// A target that found no native code, with the three generations in force at that moment. The slot
// counts as a hit only while the target and all three are unchanged, so raising one generation
// drops the remembered misses without touching the table.
struct Miss {
  uint32_t target, code_gen, watched_gen, loader_gen;
};
Miss s_miss[kMissSlots];
uint32_t s_lazy_watched_code_gen = 1, s_lazy_loader_gen = 1;

// A registered module and its cycle flush, found through Candidate::owner. Candidates keep raw
// function pointers into the module, so a shard that registered something stays open.
struct Owner {
  PlatLibrary* lib;
  void (*flush)();
};
Owner s_owners[kOwnersMax];
uint32_t s_ndlls;
std::vector<std::string> s_loaded_paths;
// What a fully registered shard with a pair id contained. A later file with the same id, tier,
// provenance and functions is treated as an alias and uses up no candidate slots.
struct LoadedPair {
  uint64_t pair_id;
  uint8_t tier;
  int provenance;
  std::vector<ShardManifestFn> fns;
};
std::vector<LoadedPair> s_pairs;

// One native call. seq is the value of s_nring_pos after the increment, so the first record has 1
// and a 0 marks a slot not yet written. returned stays 0 when the shard was left without returning
// to native_call.
struct RingRecord {
  uint32_t addr, crc, frame;
  uint64_t seq;
  int32_t returned;
};
RingRecord s_nring[kRingRecords];
uint64_t s_nring_pos;

// The candidates whose native code is on the host stack, innermost last. The code-write check
// walks it to find running code that is being overwritten, and overlay_ci_at_wrapper looks at the
// top. Calls nested deeper than kActiveMax run without being noted.
int32_t s_active_stack[kActiveMax];
uint32_t s_active_depth;
uint32_t s_native_inprogress;
// Hot native entries (PSX_RUNTIME_PERF_DIAG): 256 buckets; another entry takes a bucket over.
struct HotBucket {
  uint32_t entry;
  uint64_t count;
};
HotBucket s_native_hot[256];
int s_hot_on;
uint32_t s_native_block[kBlockMax];
uint32_t s_native_block_n;
uint64_t s_native_block_hits;
int s_native_exec = 1;
int s_load_freeze;
// Shadow checks (see run_shadow_diff).
int s_diff_mode;
uint32_t s_diff_addr;
int s_in_shadow;
// The candidate under shadow check, or -1. run_by_range lets this one continue natively although
// native execution is switched off during the check.
int32_t s_shadow_cand = -1;
uint64_t s_diffgate_interp;
uint64_t s_segment_native, s_segment_alias_interp;
uint32_t s_checked[kCheckedMax];
uint32_t s_nchecked;
int s_last_file_found;
uint32_t s_last_crc;

// Interrupt gating.
int s_irq_no_cdrom, s_irq_defer_cdrom, s_irq_post_pump, s_unit_irq_defer = -1, s_unit_defer = -1;
uint32_t s_irq_budget;
uint64_t s_irq_last_pass_cycle;
int s_irq_passed_once;
uint64_t s_ci_skip_unit;
int s_irq_suppress;
uint32_t s_irq_ratelimit;
uint64_t s_irq_callcount, s_irq_suppressed, s_ci_enter, s_ci_skip_none, s_ci_skip_sr, s_ci_skip_deliv;

uint64_t s_native_calls_total, s_disp_native, s_disp_interp, s_lazy_loads, s_lazy_fail, s_misses, s_miss_hits,
    s_rehashes, s_gen_fastpath, s_invalidations, s_revalidations, s_stale_blocked, s_rehash_miss,
    s_would_run_native, s_bad_entry_count, s_pair_aliases, s_cand_overflow, s_no_manifest, s_refusals;
uint64_t s_load_us_last, s_load_us_max, s_load_us_total;
int32_t s_bad_owner;
uint32_t s_bad_pc;

// Image warming: boot-region shards are checked and mapped by a background
// thread ahead of use (the same checks as any load: nothing unchecked runs).
struct WarmSlot {
  // The emulation thread and the warm thread decide by compare-exchange on this state who owns
  // module. Cancelling turns 1 into 3; the warm thread's step from 1 to 2 then fails and it closes
  // what it opened.
  std::atomic<int> state;  // 0 idle, 1 queued, 2 loaded by the warm thread, 3 cancelled, -1 failed
  PlatLibrary* module;
};
WarmSlot s_image_warm[kRowsMax];
// Copies of all the warm thread needs. It must not read s_rows, which the emulation thread may
// grow during a rescan; the row number is used for the slot in s_image_warm alone.
struct WarmJob {
  uint32_t row;
  std::string path;
  std::vector<uint32_t> entries, crcs;
  uint64_t pair_id;
  int has_pair;
};
// Filled before the warm thread starts and left alone once it runs, so it needs no lock.
std::vector<WarmJob> s_warm_jobs;
std::atomic<int> g_overlay_image_warm_pending, g_overlay_image_warm_loaded;
uint64_t s_warm_not_before_ns;
int s_image_warm_on = 1;

// Continuation probe (the range path of continuation mode fills it).
uint32_t s_cps_addr, s_cps_chosen;
uint64_t s_cps_hits;
int32_t s_cps_ci = -2, s_cps_nranges = -1, s_cps_matched = -1, s_cps_outcome, s_cps_in_range = -1;

char s_root[512], s_title[64];
uint32_t s_config_hash;
char s_last_msg[256];
std::set<std::string> s_printed;
ShardCallbacks s_callbacks;

void loader_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Keeps only the latest text, for overlay_loader_last_msg and the status JSON; nothing is printed.
// The buffer is shared and has no lock, which is why the publish thread's path passes log = false
// to canonical_root.
void loader_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
}
// A refusal: the loader's message, and once per text on standard error.
void loader_refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void loader_refuse(const char* fmt, ...) {
  char full[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(full, sizeof full, fmt, ap);
  va_end(ap);
  snprintf(s_last_msg, sizeof s_last_msg, "%s", full);
  s_refusals++;
  // The full text is the key, so the same refusal repeated by further load attempts shows once on
  // standard error, while s_refusals counts each of them.
  if (s_printed.insert(full).second) fprintf(stderr, "tolvane: overlay: %s\n", full);
}

// Advances a generation that stamps the miss cache. At the wrap, old stamps could match again, so
// the table is wiped. 0 is skipped because a wiped slot holds 0 in its stamps: were 0 ever
// current, an empty slot could pass for a remembered miss.
void gen_bump(uint32_t* g) {
  if (++*g == 0) {
    memset(s_miss, 0, sizeof s_miss);
    *g = 1;
  }
}

inline uint32_t idx_hash(uint32_t p) { return (uint16_t)(p * 0x9E3779B1u); }
void set_exact(uint32_t p) {
  if (p < kRamLimit && !(p & 3)) g_overlay_exact_entry_bitmap[p >> 7] |= 1u << ((p >> 2) & 31);
}

// True when the range lies in the first 8 MB and, after mirroring by the RAM mask, doesn't run
// past the end of RAM. With 2 MB of RAM, 0x3FF000 and a length of 0x1000 maps to 0x1FF000 and
// fits; a length of 0x2000 doesn't. The 64-bit sum keeps a huge length from wrapping.
bool range_in_ram(uint32_t start, uint32_t len) {
  if ((start & 0x1F800000u) || !len) return false;
  uint32_t off = start & g_psx_ram_mask;
  return (uint64_t)off + len <= g_psx_ram_size;
}

// The sum of the write generations of the pages under the ranges. An equal sum is taken to mean
// nothing was written since the last hash. Ranges outside RAM add nothing here; ranges_crc is what
// rejects them.
int32_t pagegen_sum(const uint32_t* start, const uint32_t* len, int32_t n) {
  int32_t s = 0;
  for (int32_t i = 0; i < n; i++)
    if (range_in_ram(start[i], len[i])) s += overlay_watch_pagegen_sum(start[i], len[i]);
  return s;
}

uint32_t ram_word(uint32_t p) {
  uint32_t w;
  memcpy(&w, memory_get_ram_ptr() + (p & g_psx_ram_mask), 4);
  return w;
}

// Whether the whole word at p lies in one of the ranges. For start 0x10000 and length 0x20,
// 0x1001C is inside (0x1C + 4 = 0x20) and 0x10020 is not. The starts go through phys, so both
// manifest and candidate ranges can be passed.
bool inside(uint32_t p, const uint32_t* start, const uint32_t* len, int32_t n) {
  for (int32_t i = 0; i < n; i++)
    if (p >= phys(start[i]) && p - phys(start[i]) + 4 <= len[i]) return true;
  return false;
}

// Branch-likely, coprocessor branches and unknown REGIMM forms: never native.
bool bad_branch(uint32_t w) {
  // Opcodes 20 to 23 are the branch-likely forms (0x50400002 has opcode 20), 16 to 19 with rs 8
  // the coprocessor branches. Of REGIMM only BLTZ, BGEZ, BLTZAL and BGEZAL (rt 0, 1, 16, 17) are
  // accepted.
  uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
  if (op >= 20 && op <= 23) return true;
  if (op >= 16 && op <= 19 && rs == 8) return true;
  if (op == 1 && !(rt == 0 || rt == 1 || rt == 16 || rt == 17)) return true;
  return false;
}
bool is_branch(uint32_t w) {
  // JR and JALR, which are function codes 8 and 9 of opcode 0, and opcodes 1 to 7: REGIMM, J, JAL,
  // BEQ, BNE, BLEZ and BGTZ. Each of them has a delay slot.
  uint32_t op = w >> 26;
  if (op == 0) return (w & 63) == 8 || (w & 63) == 9;
  return (op >= 1 && op <= 7);
}

// One running CRC over all ranges in the given order, equal to the CRC-32 of their bytes joined
// together. Order therefore matters: the same ranges listed differently give another value. A
// range outside RAM gives 0 and in_ram false, which callers must test, since 0 is also a possible
// CRC.
uint32_t ranges_crc(const uint32_t* start, const uint32_t* len, int32_t n, bool* in_ram) {
  uint32_t c = 0xFFFFFFFFu;
  *in_ram = true;
  for (int32_t i = 0; i < n; i++) {
    if (!range_in_ram(phys(start[i]), len[i])) {
      *in_ram = false;
      return 0;
    }
    c = crc32_update(c, memory_get_ram_ptr() + (phys(start[i]) & g_psx_ram_mask), len[i]);
  }
  return ~c;
}

// Validation of a candidate against live RAM (see the file comment).
bool validate(Candidate& k) {
  const int32_t sum = pagegen_sum(k.start, k.len, k.count);
  // No page under the ranges changed since the last hash, so the last verdict stands: stale stays
  // stale, valid stays valid. A new candidate has state -1 and falls through to be hashed even if
  // its sum is 0.
  if (sum == k.val_gen) {
    if (k.state == 1) return false;
    if (k.state == 0) {
      s_gen_fastpath++;
      return true;
    }
  }
  bool in_ram;
  const uint32_t c = ranges_crc(k.start, k.len, k.count, &in_ram);
  // Recorded for a failed comparison too, so stale code isn't hashed again on each dispatch, only
  // after one of its pages changed.
  k.val_gen = sum;
  s_last_crc = in_ram ? c : 0;
  s_rehashes++;
  const bool ok = in_ram && c == k.crc && ranges_delay_slots_hashed(k.start, k.len, k.count);
  if (ok) {
    // A title may load the same overlay again: a stale candidate whose bytes are back becomes
    // valid and is counted again. The first validation of a new candidate comes from state -1, and
    // load_dll does the counting for that one.
    if (k.state == 1) {
      s_revalidations++;
      s_valid_count++;
    }
    k.state = 0;
  } else {
    if (k.state == 0) {
      s_invalidations++;
      if (s_valid_count) s_valid_count--;
    }
    k.state = 1;
    s_rehash_miss++;
    s_stale_blocked++;
  }
  return ok;
}

// The same test for a manifest function whose shard isn't loaded, with the verdict cached in the
// lazy entry. The state 255 forces the first hash, because a sum of 0 could equal the initial
// val_gen.
bool validate_lazy(Lazy& z) {
  const ShardManifestFn& f = s_rows[z.row].man.fns[z.fn];
  const int32_t sum = pagegen_sum(f.start, f.len, f.count);
  if (sum == z.val_gen && z.state != 255) return z.state == 0;
  bool in_ram;
  const uint32_t c = ranges_crc(f.start, f.len, f.count, &in_ram);
  z.val_gen = sum;
  z.state = in_ram && c == f.crc && ranges_delay_slots_hashed(f.start, f.len, f.count) ? 0 : 1;
  return z.state == 0;
}

bool blocked(uint32_t p) {
  for (uint32_t i = 0; i < s_native_block_n; i++)
    if (s_native_block[i] == p) return true;
  return false;
}


// ---- image warming ----------------------------------------------------------------------

void warm_main(void*) {
  // Warming runs at lower priority and waits until s_warm_not_before_ns, five seconds after it was
  // queued, so that it doesn't compete with start-up.
  plat_thread_lower_priority();
  while (plat_time_ns() < s_warm_not_before_ns) plat_sleep_us(50000);
  for (const WarmJob& j : s_warm_jobs) {
    WarmSlot& w = s_image_warm[j.row];
    if (w.state.load() == 1) {
      OverlayShardExpect e{j.pair_id, j.has_pair, (uint32_t)j.entries.size(), j.entries.data(), j.crcs.data()};
      std::string why;
      PlatLibrary* lib = psx_overlay_posix_library_open(j.path.c_str(), s_root, e, nullptr, &why);
      int queued = 1;
      if (lib) {
        // The module is stored before the state becomes 2, because the other side reads it as soon
        // as it sees 2. If the exchange fails, the row was cancelled while the file was being
        // opened, and the module is closed here.
        w.module = lib;
        if (w.state.compare_exchange_strong(queued, 2)) {
          g_overlay_image_warm_loaded++;
        } else {
          w.module = nullptr;
          psx_overlay_posix_library_close(lib);
          w.state.store(0);
        }
      } else if (!w.state.compare_exchange_strong(queued, -1)) {
        w.state.store(0);
      }
    }
    // Lowered for each job, whether it was loaded, failed or was cancelled, so the count reaches 0
    // when the thread is done.
    g_overlay_image_warm_pending--;
  }
}

// Queues the shards of region 0x10000 that have one to eight functions. A value of
// PSX_OVERLAY_IMAGE_WARM beginning with 0, N or n turns warming off. A slot is queued only from
// state 0.
void warm_seed_boot_text() {
  const char* v = getenv("PSX_OVERLAY_IMAGE_WARM");
  s_image_warm_on = !(v && (v[0] == '0' || v[0] == 'N' || v[0] == 'n'));
  if (!s_image_warm_on || s_cand_n >= kCandMax) return;
  s_warm_not_before_ns = plat_time_ns() + 5000ull * 1000000ull;
  for (uint32_t i = 0; i < s_rows.size(); i++) {
    const Row& r = s_rows[i];
    if (r.region != 0x10000u || r.suppressed || r.man_fns < 1 || r.man_fns > 8) continue;
    int idle = 0;
    if (!s_image_warm[i].state.compare_exchange_strong(idle, 1)) continue;
    WarmJob j{i, r.path, {}, {}, r.man.pair_id, r.man.has_pair};
    for (const ShardManifestFn& f : r.man.fns) j.entries.push_back(f.entry), j.crcs.push_back(f.crc);
    s_warm_jobs.push_back(std::move(j));
    g_overlay_image_warm_pending++;
  }
  if (s_warm_jobs.empty()) return;
  if (PlatThread* t = plat_thread_start(warm_main, nullptr, "overlay-warm")) {
    plat_thread_detach(t);
  } else {
    // Without a thread nobody would work on the queued slots, so they go back to idle and the
    // pending count to 0.
    for (const WarmJob& j : s_warm_jobs) s_image_warm[j.row].state.store(0);
    g_overlay_image_warm_pending = 0;
    s_warm_jobs.clear();
  }
}

// Before a row is registered: cancel its warming; a module the warm thread
// loaded is returned to be released after the registration took its own.
PlatLibrary* warm_cancel(uint32_t row) {
  if (row >= kRowsMax) return nullptr;
  WarmSlot& w = s_image_warm[row];
  int st = w.state.load();
  // If the exchange fails because the thread finished in between, st is updated to the state
  // found, and the test for 2 below picks up the module.
  if (st == 1 && w.state.compare_exchange_strong(st, 3)) return nullptr;
  if (st == 2) {
    PlatLibrary* m = w.module;
    w.module = nullptr;
    w.state.store(0);
    return m;
  }
  return nullptr;
}

// ---- range lookup (continuation mode) -------------------------------------------------

void add_range_links(int32_t ki) {
  const Candidate& k = s_cand[ki];
  // Pages already linked for this candidate, so two ranges in one page give one link. A range at
  // 0x10FF0 of length 0x20 touches pages 0x10 and 0x11. Beyond 64 pages repeats are no longer
  // noticed; a second link merely makes the lookup consider the candidate twice.
  uint32_t seen[64];
  int nseen = 0;
  for (int32_t r = 0; r < k.count; r++) {
    const uint32_t first = phys(k.start[r]) >> 12, last = (phys(k.start[r]) + k.len[r] - 1) >> 12;
    for (uint32_t pg = first; pg <= last && pg < kPages; pg++) {
      bool dup = false;
      for (int i = 0; i < nseen; i++) dup |= seen[i] == pg;
      if (dup) continue;
      if (nseen < 64) seen[nseen++] = pg;
      if (s_range_link_n >= kLinksMax) {
        s_range_index_overflow = 1;
        return;
      }
      s_range_links[s_range_link_n] = RangeLink{ki, s_range_page_head[pg]};
      s_range_page_head[pg] = (int32_t)s_range_link_n++;
    }
  }
}

// P inside one of its ranges, its code beginning at its entry, and valid.
bool cand_matches(Candidate& k, uint32_t p) {
  if (!inside(p, k.start, k.len, k.count)) return false;
  uint32_t lowest = 0xFFFFFFFFu;
  // Candidates with a range below their entry are not taken here. Validation comes last because it
  // may have to hash the ranges.
  for (int32_t r = 0; r < k.count; r++) lowest = k.start[r] < lowest ? k.start[r] : lowest;
  return lowest == k.entry && validate(k);
}

}  // namespace

// Finds the candidate whose ranges contain p: higher tier first, then the later registered. A
// cached hit is checked again against segment, state and live RAM, because the generation in the
// cache covers registrations and not code writes. A cached result of -1 isn't used; such a lookup
// searches again.
int32_t overlay_find_by_range(uint32_t s, uint32_t p) {
  if (!g_overlay_loader_active || p > 0x7FFFFFu) return -1;
  const uint32_t key = s | p;
  RangeCacheEntry& rc = s_range_pc_cache[(key * (uint32_t)-1615) & 0x3FFF];
  if (rc.key == key && rc.gen == s_range_candidate_generation && rc.result >= 0) {
    Candidate& k = s_cand[rc.result];
    if (k.state != 2 && k.segment == s && cand_matches(k, p)) return rc.result;
  }
  int32_t best = -1;
  auto consider = [&](int32_t ki) {
    Candidate& k = s_cand[ki];
    if (k.state == 2 || k.segment != s || !cand_matches(k, p)) return;
    if (best < 0 || k.tier > s_cand[best].tier || (k.tier == s_cand[best].tier && ki > best)) best = ki;
  };
  if (s_range_index_overflow) {
    for (uint32_t i = 0; i < s_cand_n; i++) consider((int32_t)i);
  } else {
    for (int32_t l = s_range_page_head[p >> 12]; l >= 0; l = s_range_links[l].next) consider(s_range_links[l].cand);
  }
  rc = RangeCacheEntry{key, s_range_candidate_generation, best};
  return best;
}

namespace {

// ---- native call ----------------------------------------------------------------

// At most one check per budget of guest cycles; the first always passes.
bool budget_ok() {
  // With a budget of 1000, a check that passed at cycle 5000 makes those up to 5999 fail, and 6000
  // passes. A pass is recorded whether or not an interrupt then turns out to be pending.
  if (!s_irq_budget) return true;
  const uint64_t now = psx_get_cycle_count();
  if (s_irq_passed_once && now - s_irq_last_pass_cycle < s_irq_budget) return false;
  s_irq_passed_once = 1;
  s_irq_last_pass_cycle = now;
  return true;
}


bool shadow_due(int32_t ki, uint32_t p);
int run_shadow_diff(CPUState* x, int32_t ki, uint32_t t);

// Runs a candidate already chosen and validated by the caller. Returns 1 when the shard handled
// the call, and 0 when it reported a bad entry, in which case the caller must let the interpreter
// do it.
int native_call(CPUState* ctx, int32_t ki, uint32_t addr) {
  Candidate& k = s_cand[ki];
  s_native_calls_total++;
  RingRecord& rec = s_nring[s_nring_pos++ % kRingRecords];
  rec = RingRecord{addr, k.crc, (uint32_t)s_frame_count, s_nring_pos, 0};
  const uint32_t prev_inprogress = s_native_inprogress;
  s_native_inprogress = k.entry;
  if (s_hot_on) {
    HotBucket& b = s_native_hot[((k.entry >> 2) * 0x9E3779B1u) & 0xFF];
    if (b.entry == k.entry) b.count++;
    else b = HotBucket{k.entry, 1};
  }
  const bool pushed = s_active_depth < kActiveMax;
  if (pushed) s_active_stack[s_active_depth++] = ki;
  s_disp_native++;
  const int phase = g_exec_phase;
  void (*prev_flush)() = g_overlay_flush_pending_cycles;
  // The outer shard may hold cycles it hasn't charged yet. They go to the clock first, so the
  // inner shard starts from the right cycle count; its own are flushed after it returns and before
  // the outer flush is put back.
  if (prev_flush) prev_flush();
  g_overlay_flush_pending_cycles = (uint32_t)k.owner < kOwnersMax ? s_owners[k.owner].flush : nullptr;
  g_exec_phase = 2;
  k.fn(ctx);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = prev_flush;
  g_exec_phase = phase;
  // Only what was pushed is popped.
  // The post-dispatch pump.
  if (s_irq_post_pump && !s_in_shadow && budget_ok()) {
    // A nonzero pc is where the guest goes on, so the check is made for that address; 0 means a
    // plain return.
    if (ctx->pc) psx_check_interrupts_at(ctx, ctx->pc);
    else psx_check_interrupts(ctx);
  }
  if (pushed && s_active_depth) s_active_depth--;
  s_native_inprogress = prev_inprogress;
  rec.returned = 1;
  if (g_native_bad_entry) {
    // The flag is consumed here, so that it can't turn the next good call into a refusal, and the
    // call is moved from the native to the interpreted count.
    g_native_bad_entry = 0;
    s_disp_native--;
    s_disp_interp++;
    return 0;
  }
  return 1;
}

// ---- lazy load --------------------------------------------------------------------

bool row_loadable(const Row& r) { return !r.failed && !r.suppressed && !r.loaded && r.man_fns > 0; }

// First page of the dirty run holding p.
uint32_t region_base(uint32_t p) {
  // Walks down from p's page while the page below is dirty. With p = 0x123456, pages 0x122 and
  // 0x121 dirty and 0x120 clean, the result is 0x121000. The walk stops at page 0 for addresses
  // under 0x10000, at page 16 below the region floor and at the floor above it, so separate areas
  // don't merge. The page of p itself isn't tested.
  uint32_t page = p >> 12;
  const uint32_t floor_page = g_overlay_region_floor >> 12;
  const uint32_t low = p < 0x10000u ? 0 : page < floor_page ? 16 : floor_page;
  while (page > low) {
    uint32_t below = page - 1;
    if (!((dirty_ram_get_bitmap_word(below >> 5) >> (below & 31)) & 1u)) break;
    page = below;
  }
  return page << 12;
}

int try_load_region_impl(uint32_t s, uint32_t p);

// Each lazy-load attempt is a host span (lazy load, with P).
int try_load_region(uint32_t s, uint32_t p) {
  const uint64_t t0 = psx_trace_span_begin();
  const int r = try_load_region_impl(s, p);
  psx_trace_span_end(6, t0, p);
  return r;
}

// Picks the best shard on disk for entry p whose code matches RAM and registers it. Returns 1 when
// something was loaded, so the caller searches the candidates again. Only shards named for the
// region that holds p are considered. A file that fails is marked and the search starts over with
// the next best, at most once per row and one time more.
int try_load_region_impl(uint32_t s, uint32_t p) {
  if (s_load_freeze || psx_core_netplay_is_resimulating()) return 0;
  const uint32_t r = region_base(p);
  bool seen = false;
  for (uint32_t i = 0; i < s_nchecked; i++) seen |= s_checked[i] == r;
  if (!seen && s_nchecked < kCheckedMax) s_checked[s_nchecked++] = r;
  for (size_t tries = 0; tries <= s_rows.size(); tries++) {
    int32_t best = -1;
    for (int32_t z = s_lazy_head[idx_hash(p)]; z >= 0; z = s_lazy[z].next) {
      Lazy& l = s_lazy[z];
      const Row& row = s_rows[l.row];
      const ShardManifestFn& f = row.man.fns[l.fn];
      // The hash chain also holds other entries with the same hash, so the address is compared in
      // full. Validation, which may hash RAM, comes after these cheaper tests.
      if (phys(f.entry) != p || seg_of(f.entry) != s || row.region != r || !row_loadable(row)) continue;
      if (!man_structurally_valid(f) || !validate_lazy(l)) continue;
      if (best >= 0) {
        const Row& b = s_rows[s_lazy[best].row];
        // Among matches the higher tier wins, then the newer file, then the greater path, so the
        // choice doesn't depend on the order in which the folders were read.
        if (row.tier < b.tier || (row.tier == b.tier && (row.mtime < b.mtime || (row.mtime == b.mtime && row.path < b.path))))
          continue;
      }
      best = z;
    }
    // In continuation mode the target may lie inside a function: entries whose ranges contain it.
    if (best < 0 && g_psx_cps_mode && p <= 0x7FFFFFu)
      for (size_t z = 0; z < s_lazy.size(); z++) {
        Lazy& l = s_lazy[z];
        const Row& row = s_rows[l.row];
        const ShardManifestFn& f = row.man.fns[l.fn];
        if (seg_of(f.entry) != s || row.region != r || !row_loadable(row) || !inside(p, f.start, f.len, f.count))
          continue;
        if (!man_structurally_valid(f) || !validate_lazy(l)) continue;
        if (best >= 0 && row.tier <= s_rows[s_lazy[best].row].tier) continue;
        best = (int32_t)z;
      }
    // A bundle match: a shard with an entry for P whose every function is
    // indexed and matches live RAM. It wins unless the single match has a
    // higher tier.
    int32_t bundle = -1;
    for (int32_t z = s_lazy_head[idx_hash(p)]; z >= 0; z = s_lazy[z].next) {
      const Lazy& l = s_lazy[z];
      const Row& row = s_rows[l.row];
      const ShardManifestFn& f = row.man.fns[l.fn];
      if (phys(f.entry) != p || seg_of(f.entry) != s || row.region != r || !row_loadable(row)) continue;
      // Functions that got no lazy entry can't be compared with RAM, so such a shard doesn't count
      // as a full match.
      if (row.indexed != row.man_fns) continue;
      bool all = true;
      for (int32_t i = row.lazy_first; i < row.lazy_first + row.indexed && all; i++) all = validate_lazy(s_lazy[i]);
      if (!all) continue;
      if (bundle >= 0) {
        const Row& b = s_rows[s_lazy[bundle].row];
        if (row.tier < b.tier || (row.tier == b.tier && (row.mtime < b.mtime || (row.mtime == b.mtime && row.path < b.path))))
          continue;
      }
      bundle = z;
    }
    // At equal tier the full match is preferred to the single one: all its functions fit the code
    // in RAM now, so neighbouring calls find native code too.
    if (bundle >= 0 && (best < 0 || s_rows[s_lazy[best].row].tier <= s_rows[s_lazy[bundle].row].tier)) best = bundle;
    if (best < 0) return 0;
    Row& row = s_rows[s_lazy[best].row];
    s_last_file_found = 1;
    const uint64_t t0 = psx_trace_span_begin();
    const int n = load_one_dll_impl(row.path.c_str());
    psx_trace_span_end(5, t0, (uint32_t)(n < 0 ? 0 : n));
    // A positive count means candidates were registered and -1 means the file duplicates a shard
    // already registered; both count as success. 0 is a refusal.
    if (n != 0) {
      s_lazy_loads++;
      return 1;
    }
    row.failed = 1;
    s_lazy_fail++;
  }
  return 0;
}

// ---- segment dispatch -------------------------------------------------------------

void cps_note(uint32_t p, int32_t ki) {
  // Records for the probed address what run_by_range is about to decide, testing in the same
  // order. Outcomes: 0 no candidate, 2 runs natively, 3 barred by device_touch, 4 native execution
  // off or address blocked, 5 a shadow check is due. It must follow changes made in run_by_range.
  s_cps_hits++;
  s_cps_ci = ki;
  s_cps_chosen = ki >= 0 ? s_cand[ki].entry : 0;
  s_cps_nranges = ki >= 0 ? s_cand[ki].count : -1;
  s_cps_matched = ki >= 0 ? 1 : 0;
  int32_t n = 0;
  for (uint32_t i = 0; i < s_cand_n; i++)
    if (s_cand[i].state != 2 && inside(p, s_cand[i].start, s_cand[i].len, s_cand[i].count)) n++;
  s_cps_in_range = n;
  s_cps_outcome = ki < 0                                                      ? 0
                  : s_cand[ki].device_touch                                   ? 3
                  : ki != s_shadow_cand && shadow_due(ki, p)                  ? 5
                  : (!s_native_exec || blocked(p) || blocked(s_cand[ki].entry)) ? 4
                                                                              : 2;
}

// The range path: the shard resumes at T inside its function.
int run_by_range(CPUState* ctx, int32_t ki, uint32_t t, uint32_t p) {
  // A shard under check that continues inside its own function goes on natively. This test comes
  // before the others because the check has switched s_native_exec off, which would send it to the
  // interpreter.
  if (ki == s_shadow_cand) {
    ctx->pc = t;
    return native_call(ctx, ki, t);
  }
  if (s_cand[ki].device_touch) {
    s_disp_interp++;
    return 0;
  }
  // A candidate that still owes shadow checks isn't entered in the middle: the interpreter takes
  // the call, and checks are made when the function is entered at its start.
  if (shadow_due(ki, p)) {
    s_diffgate_interp++;
    s_disp_interp++;
    return 0;
  }
  if (!s_native_exec || blocked(p) || blocked(s_cand[ki].entry)) {
    if (s_native_exec) s_native_block_hits++;
    s_would_run_native++;
    s_disp_interp++;
    return 0;
  }
  ctx->pc = t;
  return native_call(ctx, ki, t);
}

// Finds native code for t and runs it; 0 leaves the call to the interpreter. The order is the miss
// cache, the exact entry index, in continuation mode the range lookup, then one lazy load followed
// by a second search. Each way out counts either as a native or as an interpreted dispatch.
int dispatch_seg(CPUState* ctx, uint32_t t) {
  const uint32_t s = seg_of(t), p = phys(t);
  if (!seg_ok(s)) {
    s_disp_interp++;
    return 0;
  }
  // Direct-mapped by word address: 0x80010000 and 0x80020000 share slot 0, and the later miss
  // replaces the earlier. The full target is compared, so sharing costs a repeated search and not
  // a wrong answer.
  Miss& m = s_miss[(t >> 2) & (kMissSlots - 1)];
  // An unwritten page between 0x10000 and the region floor. Shards are not searched on disk for
  // it, though registered candidates may still run.
  const bool clean_low = p >= 0x10000u && p < g_overlay_region_floor && !dirty_ram_is_dirty(p);
  if (m.target == t && m.code_gen == (uint32_t)g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
      m.loader_gen == s_lazy_loader_gen) {
    s_miss_hits++;
    s_disp_interp++;
    return 0;
  }
  bool loaded = false;
  for (;;) {
    for (uint32_t h = idx_hash(p), i = 0; i < kIdxSlots; i++, h = (h + 1) & (kIdxSlots - 1)) {
      if (!s_idx[h].entry) break;
      if (s_idx[h].entry != p) continue;
      // The chain is in tier order, and the first candidate that validates decides. If it is
      // barred, blocked or switched off, the call is interpreted; lower tiers behind it aren't
      // tried.
      for (int32_t ki = s_idx[h].first; ki >= 0; ki = s_cand[ki].next) {
        Candidate& k = s_cand[ki];
        if (k.segment != s || k.state == 2 || !validate(k)) continue;
        // Run gates.
        if (k.device_touch) {
          s_disp_interp++;
          return 0;
        }
        if (shadow_due(ki, p)) {
          // No check is started while the guest is in an exception handler. The call is
          // interpreted and the candidate keeps owing the check.
          if (psx_get_in_exception()) {
            s_diffgate_interp++;
            s_disp_interp++;
            return 0;
          }
          return run_shadow_diff(ctx, ki, t);
        }
        if (!s_native_exec) {
          s_would_run_native++;
          s_disp_interp++;
          return 0;
        }
        if (blocked(p)) {
          s_native_block_hits++;
          s_would_run_native++;
          s_disp_interp++;
          return 0;
        }
        return native_call(ctx, ki, t);
      }
      break;
    }
    if (g_psx_cps_mode) {
      int32_t ki = overlay_find_by_range(s, p);
      // At most one lazy load per dispatch. After a success the loop starts over, so a candidate
      // with this exact entry is preferred to one that merely contains it.
      if (ki < 0 && !clean_low && !loaded) {
        if (try_load_region(s, p)) {
          loaded = true;
          continue;
        }
        ki = overlay_find_by_range(s, p);  // once more after a failed load
      }
      if (p == s_cps_addr) cps_note(p, ki);
      if (ki >= 0) return run_by_range(ctx, ki, t, p);
      if (clean_low) {
        s_disp_interp++;
        return 0;
      }
      break;
    }
    if (clean_low || loaded) break;
    if (!try_load_region(s, p)) break;
    loaded = true;
  }
  if (!clean_low) {
    // Remembered only where a disk search was possible. A clean low page isn't recorded: it is
    // cheap to decide, and the page may become dirty later.
    m = Miss{t, (uint32_t)g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
    s_misses++;
  }
  s_disp_interp++;
  return 0;
}

// ---- cache scan ---------------------------------------------------------------------

int tier_of(const char* path) { return path_component_eq(path, "gcc") ? 2 : path_component_eq(path, "tcc") ? 1 : 0; }

std::string side_path(const std::string& so, const char* ext) {
  // Replaces the last three characters, so "x.so" with ".ranges" becomes "x.ranges". Names of
  // three characters or fewer get the extension appended.
  return so.size() > 3 ? so.substr(0, so.size() - 3) + ext : so + ext;
}

bool read_manifest(const std::string& so, ShardManifest* man) {
  std::string text;
  FILE* f = fopen(side_path(so, ".ranges").c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (16u << 20)) text.append(buf, n);
  fclose(f);
  return overlay_manifest_parse(text.data(), text.size(), man) != 0;
}

// The preflight of a cache file: the file checks and the identity note's
// interface version, read from the file; nothing of it is loaded or run.
bool abi_ok(const std::string& path) {
  PlatCheckedLibrary f;
  std::string err;
  bool ok = plat_dl_check_open(path, s_root, 64u << 20, &f, &err);
  if (ok) {
    OverlayShardImage img;
    ok = psx_overlay_posix_inspect(f.bytes.data(), f.bytes.size(), &img, &err);
    if (!ok) err = f.canonical + ": " + err;
    if (ok && (!img.note_found || img.interface_version != (uint32_t)kOverlayShardAbi)) {
      ok = false;
      err = f.canonical + ": no identity note of interface version 35";
    }
    plat_dl_check_close(&f);
  }
  if (!ok) loader_refuse("refusing %s -- left to the interpreter, not deleted", err.c_str());
  return ok;
}

// Adds the shard files of one folder that aren't in the table yet. Known paths are skipped, so a
// rescan keeps the loaded and failed marks of existing rows.
void index_folder(const std::string& folder, int tier) {
  std::vector<std::string> names;
  if (!psx_overlay_posix_scan_cache_dir(folder.c_str(), &names)) return;
  const size_t first_new = s_rows.size();
  for (const std::string& n : names) {
    const std::string path = folder + "/" + n;
    bool known = false;
    for (const Row& r : s_rows) known |= cache_path_equal(r.path.c_str(), path.c_str());
    if (known) continue;
    if (s_rows.size() >= kRowsMax) {
      loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run interpreted. "
                 "Raise CACHE_IDX_CAP.",
                 (int)kRowsMax, folder.c_str());
      break;
    }
    Row r{};
    psx_overlay_cache_name_parse(n.c_str(), &r.region, &r.region_crc);
    r.segment = cache_seg_from_path(path.c_str());
    r.tier = (uint8_t)tier;
    int64_t size = 0;
    plat_file_stat(path, &size, &r.mtime);
    r.path = path;
    s_rows.push_back(std::move(r));
  }
  // Preflight of the new rows: the identity note is read, nothing is loaded.
  // A rejected row is replaced by the last one, which is checked in turn.
  // A folder whose libraries all passed gets the marker file and is not
  // preflighted again (every load still makes all its checks).
  char marker[600];
  // The interface version is part of the marker's name, so a build with another version finds no
  // marker and preflights the folder again.
  snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", folder.c_str(), (unsigned)kOverlayShardAbi);
  struct stat mst;
  if (stat(marker, &mst) == 0) return;
  int rejected = 0;
  for (size_t i = first_new; i < s_rows.size();) {
    if (abi_ok(s_rows[i].path)) {
      i++;
      continue;
    }
    rejected++;
    s_rows[i] = std::move(s_rows.back());
    s_rows.pop_back();
  }
  if (rejected) {
    loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, (int)(s_rows.size() - first_new),
               folder.c_str());
  } else if (FILE* f = fopen(marker, "wb")) {
    fclose(f);
  }
}

// Reads the manifests of all rows again and builds the chains by exact entry. The ranges are also
// put under the write watch, so that the page generations which validate_lazy compares follow
// writes to code not yet loaded.
void rebuild_lazy_index() {
  s_lazy.clear();
  s_lazy_overflow = 0;
  for (int32_t& h : s_lazy_head) h = -1;
  for (size_t ri = 0; ri < s_rows.size(); ri++) {
    Row& row = s_rows[ri];
    row.man_fns = row.indexed = 0;
    row.man_read = 0;
    row.man = ShardManifest{};
    if (!read_manifest(row.path, &row.man)) continue;
    // The segment in the manifest must agree with the directory. Otherwise the row keeps man_fns
    // at 0, which keeps the lazy search away from it.
    if (row.man.segment != row.segment) {
      loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                 side_path(row.path, ".ranges").c_str(), row.man.segment, row.segment);
      continue;
    }
    row.man_read = 1;
    row.man_fns = (int32_t)row.man.fns.size();
    // The row's lazy entries are appended one after another, so lazy_first and indexed describe
    // all of them. Functions without ranges are left out, which makes indexed smaller than
    // man_fns.
    row.lazy_first = (int32_t)s_lazy.size();
    for (size_t fi = 0; fi < row.man.fns.size(); fi++) {
      const ShardManifestFn& f = row.man.fns[fi];
      if (f.count < 1) continue;
      if (s_lazy.size() >= kLazyMax) {
        s_lazy_overflow = 1;
        return;
      }
      const uint32_t p = phys(f.entry);
      set_exact(p);
      const uint32_t h = idx_hash(p);
      s_lazy.push_back(Lazy{(int32_t)ri, (int32_t)fi, 0, 255, s_lazy_head[h]});
      s_lazy_head[h] = (int32_t)s_lazy.size() - 1;
      row.indexed++;
      for (int32_t i = 0; i < f.count; i++)
        if (range_in_ram(phys(f.start[i]), f.len[i])) overlay_watch_set_range(phys(f.start[i]), f.len[i]);
    }
  }
  for (uint32_t i = 0; i < s_cand_n; i++) set_exact(s_cand[i].entry);
}

// The ".resident" marker beside a shard holds the marker text.
bool resident_marker(const std::string& so) {
  FILE* f = fopen(side_path(so, ".resident").c_str(), "rb");
  if (!f) return false;
  char buf[256];
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  return strstr(buf, "tolvane bios resident shard v1") != nullptr;
}

// BIOS-resident shards are registered at once; their candidates are still
// validated by CRC, so they only run while the code they were built from is in RAM.
void load_bios_resident_shards() {
  int shards = 0, cands = 0;
  for (size_t i = 0; i < s_rows.size(); i++) {
    Row& r = s_rows[i];
    // Only complete shards are loaded ahead of use. The loaded mark makes a rescan pass over those
    // registered before.
    if (!r.resident || r.suppressed || r.loaded || r.indexed <= 0 || r.indexed != r.man_fns) continue;
    const std::string path = r.path;  // registration may grow the table
    const int n = load_one_dll_impl(path.c_str());
    if (n > 0) shards++, cands += n;
  }
  if (shards) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", shards, cands);
}

void scan_cache() {
  // The more optimised tier is indexed first, and within a tier the plain folder comes before
  // those for the two other segments. The resident marks must be set before the lazy index is
  // built and the resident shards are loaded, since the last step reads both.
  for (const char* tier : {"gcc", "tcc"}) {
    const std::string tag = overlay_loader_tag_folder(tier);
    for (const char* sub : {"", "/seg-kuseg", "/seg-kseg1"}) index_folder(tag + sub, tier_of(tag.c_str()));
  }
  for (Row& r : s_rows) r.resident = r.path.size() > 3 && !r.path.compare(r.path.size() - 3, 3, ".so") && resident_marker(r.path);
  rebuild_lazy_index();
  // With no shard found, the tier folders are searched for shards under another tag, so that a
  // cache built with different settings is reported instead of everything silently running
  // interpreted.
  if (s_rows.empty()) {
    for (const char* tier : {"gcc", "tcc"}) {
      std::string tier_folder = std::string(s_root) + "/" + s_title + "/" + tier + "/" + kOverlayArchTag, other;
      const std::string tag = overlay_loader_tag_folder(tier);
      const std::string own = tag.substr(tag.rfind('/') + 1);
      if (psx_overlay_posix_find_other_cache_tag(tier_folder.c_str(), own.c_str(), &other)) {
        loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                   "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                   "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                   "build's framework.",
                   tier, own.c_str(), tier, other.c_str());
        if (s_printed.insert(s_last_msg).second) fprintf(stderr, "tolvane: overlay: %s\n", s_last_msg);
      }
    }
  }
  const char* inv = getenv("PSX_OVERLAY_CACHE_INVENTORY");
  if (inv && *inv && strcmp(inv, "0") != 0) {
    fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", (int)s_rows.size(),
            kOverlayArchTag);
    for (size_t i = 0; i < s_rows.size(); i++) {
      const std::string& p = s_rows[i].path;
      fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", (int)i, p.c_str() + p.rfind('/') + 1,
              s_rows[i].region, s_rows[i].indexed, s_rows[i].resident ? ", BIOS-resident" : "");
    }
  }
  load_bios_resident_shards();
}

void fill_callbacks();

// Equality in manifest order: entries with their segment, CRCs and range lengths exactly, range
// starts by physical address. The same functions listed in another order count as different.
bool same_fns(const std::vector<ShardManifestFn>& a, const std::vector<ShardManifestFn>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    const ShardManifestFn &x = a[i], &y = b[i];
    if (x.entry != y.entry || x.crc != y.crc || x.count != y.count) return false;
    for (int32_t r = 0; r < x.count; r++)
      if (x.len[r] != y.len[r] || phys(x.start[r]) != phys(y.start[r])) return false;
  }
  return true;
}

}  // namespace

// Every branch's delay slot lies inside the hashed ranges and is no branch.
int ranges_delay_slots_hashed(const uint32_t* start, const uint32_t* len, int32_t n) {
  // Each word of the ranges is read as an instruction, data included. A shard ending in JR RA
  // without the following word is refused, because the word that runs in the delay slot wouldn't
  // be covered by the CRC. The slot may lie in another of the ranges.
  if (!memory_get_ram_ptr() || n < 1 || n > 16) return 0;
  for (int32_t i = 0; i < n; i++) {
    uint32_t s = phys(start[i]);
    if ((s & 3) || (len[i] & 3) || len[i] < 4 || s >= kRamLimit || !range_in_ram(s, len[i])) return 0;
  }
  for (int32_t i = 0; i < n; i++) {
    uint32_t s = phys(start[i]);
    for (uint32_t a = s; a < s + len[i]; a += 4) {
      uint32_t w = ram_word(a);
      if (bad_branch(w)) return 0;
      if (!is_branch(w)) continue;
      if (!inside(a + 4, start, len, n)) return 0;
      uint32_t slot = ram_word(a + 4);
      // A branch in a delay slot is refused as well, as are the branch forms that bad_branch
      // rejects.
      if (bad_branch(slot) || is_branch(slot)) return 0;
    }
  }
  return 1;
}


// ---- manifest -------------------------------------------------------------------------

int man_structurally_valid(const ShardManifestFn& f) {
  // The full test of one manifest function: one to sixteen aligned ranges that don't overlap, and
  // an entry inside one of them. Range starts must be written as KSEG0 addresses (0x80000000 to
  // 0x807FFFFF) even if the entry belongs to another segment. Adjacent ranges pass: 0x80010000
  // with length 0x10 followed by 0x80010010.
  if (!f.present || f.count < 1 || f.count > 16) return 0;
  const uint32_t e = f.entry;
  if ((e & 3) || phys(e) >= kRamLimit || !seg_ok(seg_of(e))) return 0;
  for (int32_t i = 0; i < f.count; i++) {
    const uint32_t s = f.start[i], l = f.len[i];
    if (s < 0x80000000u || s >= 0x80800000u || (s & 3) || (l & 3) || l < 4 || phys(s) + (uint64_t)l > kRamLimit)
      return 0;
    for (int32_t j = 0; j < i; j++) {
      const uint32_t t = f.start[j];
      if (s < t + f.len[j] && t < s + l) return 0;
    }
  }
  return inside(phys(e), f.start, f.len, f.count) ? 1 : 0;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// One hexadecimal field of at most max digits after optional blanks.
bool hex_field(const char*& p, uint64_t* out, int max) {
  while (blank(*p)) p++;
  int n = 0;
  uint64_t v = 0;
  // Reads digits until something else comes. More digits than allowed, none at all, or a following
  // character that isn't blank fails the field: with a maximum of 8, "80010000" gives 0x80010000
  // and "080010000" is refused.
  while (isxdigit((unsigned char)*p)) {
    if (++n > max) return false;
    v = v * 16 + (uint64_t)(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    p++;
  }
  if (!n || (*p && !blank(*p))) return false;
  *out = v;
  return true;
}

bool line_end(const char* p) {
  while (blank(*p)) p++;
  return !*p;
}

}  // namespace

// Parses the text line by line: S names the segment, P the pair id, F begins a function with entry
// and CRC, R adds a range to the function before it. Lines that begin with none of these letters
// are ignored. One malformed line rejects the whole manifest, so no partly read shard gets
// through.
int overlay_manifest_parse(const char* text, size_t size, ShardManifest* out) {
  *out = ShardManifest{};
  // The segment when there is no S line. An S line must come before the first F, because each F is
  // checked against the segment as it is read.
  out->segment = 0x80000000u;
  bool malformed = false, seen_s = false, seen_p = false, seen_prov = false;
  ShardManifestFn* cur = nullptr;
  size_t pos = 0;
  while (pos < size && !malformed) {
    size_t end = pos;
    while (end < size && text[end] != '\n') end++;
    // Content: up to the first carriage return.
    size_t content = pos;
    while (content < end && text[content] != '\r') content++;
    // Content longer than 128 characters, a zero byte or a byte above 0x7F makes the text
    // malformed. The copy below is cut to 159 characters, so the buffer holds even when the limit
    // has already been broken.
    if (content - pos > 128) malformed = true;
    char line[160];
    const size_t n = content - pos < 159 ? content - pos : 159;
    for (size_t i = pos; i < end && !malformed; i++)
      if ((unsigned char)text[i] >= 0x80 || text[i] == 0) malformed = true;
    memcpy(line, text + pos, n);
    line[n] = 0;
    pos = end + 1;
    if (malformed) break;
    static const char kProv[] = "# tolvane overlay provenance ";
    if (!strncmp(line, kProv, sizeof kProv - 1)) {
      const char* v = line + sizeof kProv - 1;
      // A repeated or unknown provenance gives -1. That doesn't reject the manifest but keeps the
      // shard out of the duplicate handling.
      out->provenance = seen_prov ? -1 : !strcmp(v, "hosted-v1") ? 1 : !strcmp(v, "orphan-v1") ? 2 : -1;
      seen_prov = true;
      continue;
    }
    const char* p = line;
    while (blank(*p)) p++;
    const char kind = *p;
    if (!(kind == 'F' || kind == 'P' || kind == 'R' || kind == 'S') || !(p[1] == 0 || blank(p[1]))) continue;
    p++;
    uint64_t a = 0, b = 0;
    if (kind == 'S') {
      if (seen_s || cur || !hex_field(p, &a, 8) || !line_end(p) || (a != 0 && a != 0x80000000u && a != 0xA0000000u))
        malformed = true;
      else out->segment = (uint32_t)a, seen_s = true;
    } else if (kind == 'P') {
      if (seen_p || !hex_field(p, &a, 16) || !line_end(p)) malformed = true;
      else out->pair_id = a, out->has_pair = 1, seen_p = true;
    } else if (kind == 'F') {
      if (!hex_field(p, &a, 8) || !hex_field(p, &b, 8) || !line_end(p) || seg_of((uint32_t)a) != out->segment) {
        malformed = true;
      } else {
        if (out->fns.capacity() == 0) out->fns.reserve(1024);
        // Adding a function may move the vector's storage, so cur is taken again right after each
        // addition.
        out->fns.push_back(ShardManifestFn{(uint32_t)a, (uint32_t)b, 1, {}, {}, 0});
        cur = &out->fns.back();
      }
    } else {  // R
      if (!hex_field(p, &a, 8) || !hex_field(p, &b, 8) || !line_end(p)) malformed = true;
      else if (!cur) continue;
      else if (b == 0 || cur->count >= 16) malformed = true;
      else cur->start[cur->count] = (uint32_t)a, cur->len[cur->count] = (uint32_t)b, cur->count++;
    }
  }
  if (malformed || out->fns.empty() || !man_structurally_valid(out->fns.back())) return 0;
  // Two functions with the same physical entry reject the manifest, even if their segments differ.
  std::set<uint32_t> entries;
  for (const ShardManifestFn& f : out->fns) {
    if (f.count < 1 || !inside(phys(f.entry), f.start, f.len, f.count)) return 0;
    for (int32_t i = 0; i < f.count; i++)
      if (phys(f.start[i]) >= kRamLimit || phys(f.start[i]) + (uint64_t)f.len[i] > kRamLimit) return 0;
    if (!entries.insert(phys(f.entry)).second) return 0;
  }
  return 1;
}

// ---- registration ------------------------------------------------------------------------

namespace {
// A module and what it was checked against, handed in by a publication.
struct PreparedModule {
  PlatLibrary* lib;
  std::vector<std::string>* exports;
  const ShardManifest* man;
};
int load_dll(const char* path, const PreparedModule* prep);
}  // namespace

// Loads and registers one shard file. Returns the number of candidates registered, 0 when it was
// refused or yielded none, and -1 when it duplicates a shard already registered.
int load_one_dll_impl(const char* path) { return load_dll(path, nullptr); }

namespace {
// The steps must keep their order: manifest and capacity, the file checks in the open, then the
// shard's own version and pair functions, and registration last. Until registration, a refusal
// closes the module and leaves the candidate table as it was.
int load_dll(const char* path, const PreparedModule* prep) {
  // A prepared module is released on every refusal before registration takes it.
  struct PrepGuard {
    PlatLibrary* m;
    ~PrepGuard() {
      if (m) psx_overlay_posix_library_close(m);
    }
  } prep_guard{prep ? prep->lib : nullptr};
  if (!path) return 0;
  // Aliases add a path without taking an owner slot, so both tables have to be tested.
  if (s_ndlls >= kOwnersMax || s_loaded_paths.size() >= kOwnersMax) {
    loader_refuse("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                  (int)kOwnersMax, path);
    return 0;
  }
  int tier = tier_of(path);
  Row* row = nullptr;
  for (Row& r : s_rows)
    if (cache_path_equal(r.path.c_str(), path)) row = &r, tier = r.tier;
  // A module the warm thread mapped is released once this registration holds its own.
  struct WarmRef {
    PlatLibrary* m;
    ~WarmRef() {
      if (m) psx_overlay_posix_library_close(m);
    }
  } warm{row ? warm_cancel((uint32_t)(row - s_rows.data())) : nullptr};
  ShardManifest man;
  const std::string ranges = side_path(path, ".ranges");
  if (prep) man = *prep->man;
  if ((!prep && !read_manifest(path, &man)) || man.fns.empty()) {
    loader_refuse("no/empty manifest %s — DLL left to interpreter", ranges.c_str());
    return 0;
  }
  const uint32_t folder_seg = cache_seg_from_path(path);
  if (man.segment != folder_seg) {
    loader_refuse("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                  ranges.c_str(), man.segment, folder_seg);
    return 0;
  }
  const LoadedPair* dup = nullptr;
  if (man.has_pair && man.provenance != -1)
    for (const LoadedPair& lp : s_pairs)
      if (lp.pair_id == man.pair_id && lp.tier == tier && lp.provenance == man.provenance && same_fns(lp.fns, man.fns))
        dup = &lp;
  // A shard that doesn't fit completely is refused as a whole, so it can't fill the last slots
  // with part of its functions. The row is suppressed, and nothing lifts that again. An alias
  // needs no slots and passes.
  if (!dup && s_cand_n + man.fns.size() > kCandMax) {
    if (row) row->suppressed = 1;
    s_cand_overflow += man.fns.size();
    loader_refuse("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
                  "coverage is falling back to the interpreter",
                  (int)kCandMax, path, (int)man.fns.size(), (int)(kCandMax - s_cand_n));
    return 0;
  }
  // Every check of the file comes before any of its code runs.
  std::vector<uint32_t> entries, crcs;
  for (const ShardManifestFn& f : man.fns) entries.push_back(f.entry), crcs.push_back(f.crc);
  // The pair id, entries and CRCs of the manifest go into the open, so the library is compared
  // with the manifest it will be registered under.
  OverlayShardExpect expect{man.pair_id, man.has_pair, (uint32_t)man.fns.size(), entries.data(), crcs.data()};
  std::vector<std::string> exports;
  std::string why;
  PlatLibrary* lib = nullptr;
  if (prep) {
    // From here lib is the owner and reject closes it. The guard is emptied so that the module
    // isn't closed twice.
    lib = prep_guard.m;
    prep_guard.m = nullptr;
    exports = *prep->exports;
  } else {
    lib = psx_overlay_posix_library_open(path, s_root, expect, &exports, &why);
  }
  if (!lib) {
    loader_refuse("refusing %s -- left to the interpreter, not deleted", why.c_str());
    return 0;
  }
  auto reject = [&](void) {
    psx_overlay_posix_library_close(lib);
    return 0;
  };
  auto abi = (int (*)())psx_overlay_posix_library_symbol(lib, "overlay_abi");
  const int abi_v = abi ? abi() : 0;
  if (abi_v != kOverlayShardAbi) {
    loader_refuse("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", path,
                  (unsigned)abi_v, (unsigned)kOverlayShardAbi);
    return reject();
  }
  auto pair_fn = (uint64_t (*)())psx_overlay_posix_library_symbol(lib, "overlay_pair_id");
  // Either both sides have a pair id and the values agree, or neither has one. The library and its
  // manifest are two files, so one may be newer than the other for a moment while a new version is
  // written.
  if ((pair_fn != nullptr) != (man.has_pair != 0) || (pair_fn && pair_fn() != man.pair_id)) {
    loader_refuse("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                  path);
    return reject();
  }
  auto init = (void (*)(const ShardCallbacks*))psx_overlay_posix_library_symbol(lib, "overlay_init");
  if (!init) {
    loader_refuse("no overlay_init in %s", path);
    return reject();
  }
  for (const ShardManifestFn& f : man.fns) {
    char name[16];
    // Export names carry the entry with its segment, for example func_80010000. All the manifest's
    // functions must be there before one of them is registered.
    snprintf(name, sizeof name, "func_%08X", f.entry);
    if (!psx_overlay_posix_library_symbol(lib, name)) {
      loader_refuse("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
      return reject();
    }
  }
  auto flush = (void (*)())psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles");
  if (!flush) {
    loader_refuse("no ABI-v11 cycle flush export in %s", path);
    return reject();
  }
  // The same functions are already registered, so the new module is closed and the existing
  // candidates go on serving. The path is noted so the file isn't published again, and the
  // generation is raised so remembered misses are tried anew.
  if (dup) {
    s_pair_aliases++;
    loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
    psx_overlay_posix_library_close(lib);
    s_loaded_paths.push_back(path);
    if (row) row->loaded = 1;
    gen_bump(&s_lazy_loader_gen);
    return -1;
  }
  // s_ndlls is raised only at the end, after something was registered. A shard that yields no
  // candidate gives its owner slot back.
  const int32_t owner = (int32_t)s_ndlls;
  s_owners[owner] = Owner{lib, flush};
  // The shard receives its runtime functions before one of its candidates can be dispatched.
  init(&s_callbacks);
  const uint64_t timer = plat_time_ns();
  int registered = 0;
  uint64_t dropped = 0;
  for (const std::string& ex : exports) {
    // "func_" and eight hex digits make 13 characters. Other exports, such as overlay_abi, have
    // other lengths and are passed over; the address is read from the sixth character on.
    if (ex.size() != 13) continue;
    const uint32_t v = (uint32_t)strtoul(ex.c_str() + 5, nullptr, 16);
    if (!v) continue;
    const ShardManifestFn* f = nullptr;
    for (const ShardManifestFn& m : man.fns)
      if (m.entry == v) f = &m;
    if (!f) {
      s_no_manifest++;
      continue;
    }
    if (f->count < 1) continue;
    if (s_cand_n >= kCandMax) {
      s_cand_overflow++;
      dropped++;
      continue;
    }
    if (!man_structurally_valid(*f)) continue;
    Candidate& k = s_cand[s_cand_n];
    k = Candidate{};
    k.entry = phys(v);
    k.segment = seg_of(f->entry);
    k.fn = (void (*)(CPUState*))psx_overlay_posix_library_symbol(lib, ex.c_str());
    k.count = f->count;
    for (int32_t i = 0; i < f->count; i++) {
      k.start[i] = phys(f->start[i]);
      k.len[i] = f->len[i];
      // The write watch is set before validate records the generation sum, so writes made after
      // that validation show up in the sum.
      if (range_in_ram(k.start[i], k.len[i])) overlay_watch_set_range(k.start[i], k.len[i]);
    }
    k.crc = f->crc;
    k.owner = owner;
    k.tier = (uint8_t)tier;
    k.state = -1;  // neither valid nor stale yet: the first validation computes the CRC
    validate(k);
    // validate counts only the change from stale to valid. A new candidate comes from -1, so it is
    // counted here.
    if (k.state == 0) s_valid_count++;
    // Entry index: the chain stays in tier order, a new one before its equals.
    uint32_t h = idx_hash(k.entry);
    while (s_idx[h].entry && s_idx[h].entry != k.entry) h = (h + 1) & (kIdxSlots - 1);
    const int32_t ki = (int32_t)s_cand_n++;
    if (!s_idx[h].entry) {
      s_idx[h] = IdxSlot{k.entry, ki};
      k.next = -1;
    } else {
      // With tiers 2, 1 in the chain, a new candidate of tier 1 gives 2, new, 1: of equal tiers
      // the latest registered is tried first.
      int32_t* link = &s_idx[h].first;
      while (*link >= 0 && s_cand[*link].tier > k.tier) link = &s_cand[*link].next;
      k.next = *link;
      *link = ki;
    }
    set_exact(k.entry);
    add_range_links(ki);
    if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
    registered++;
  }
  // Recorded only when all functions were registered, because an alias relies on the first shard
  // covering everything it has.
  if (man.has_pair && man.provenance != -1 && registered == (int)man.fns.size())
    s_pairs.push_back(LoadedPair{man.pair_id, (uint8_t)tier, man.provenance, man.fns});
  if (dropped)
    loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
               "back to the interpreter. Raise CAND_CAP.",
               (int)kCandMax, path, registered, (unsigned long long)dropped);
  else loader_log("loaded %s -> %d candidates (%u no-manifest)", path, registered, (unsigned)s_no_manifest);
  // The time covers registration with its hashing, not the opening and checking of the file, which
  // came before the timer.
  const uint64_t us = (plat_time_ns() - timer) / 1000;
  s_load_us_last = us;
  s_load_us_total += us;
  if (us > s_load_us_max) s_load_us_max = us;
  if (!registered) {
    // No candidate points into the module, so here it can be closed.
    s_owners[owner] = Owner{};
    psx_overlay_posix_library_close(lib);
    return 0;
  }
  gen_bump(&s_lazy_loader_gen);
  s_loaded_paths.push_back(path);
  if (row) row->loaded = 1;
  s_ndlls++;
  return registered;
}
}  // namespace

// ---- interface ---------------------------------------------------------------------------

std::string overlay_loader_tag_folder(const char* tier) {
  char tag[64];
  snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", (int)kOverlayCodegenVersion, kOverlayCodegenHash, s_config_hash, 0u);
  return std::string(s_root) + "/" + s_title + "/" + tier + "/" + kOverlayArchTag + "/" + tag;
}

uint32_t overlay_loader_codegen_hash() { return kOverlayCodegenHash; }
const char* overlay_loader_arch_abi() { return kOverlayArchTag; }

namespace {
bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && *v && strcmp(v, "0") != 0;
}
}  // namespace

void overlay_loader_init(const char* cache_root, const char* title_id, uint32_t config_hash) {
  s_hot_on = env_on("PSX_RUNTIME_PERF_DIAG") && getenv("PSX_RUNTIME_PERF_DIAG")[0] != '0';
  // The page heads and the range cache must be set before scan_cache, which may register resident
  // shards and link them. The callback table must be filled before it too, since registration
  // hands it to the shard.
  for (int32_t& h : s_range_page_head) h = -1;
  for (RangeCacheEntry& e : s_range_pc_cache) e = RangeCacheEntry{0, 0xFFFFFFFFu, -1};
  snprintf(s_root, sizeof s_root, "%s", cache_root ? cache_root : "");
  snprintf(s_title, sizeof s_title, "%s", title_id ? title_id : "");
  s_config_hash = config_hash;
  ds_init(s_root, s_title);
  fill_callbacks();
  scan_cache();
  warm_seed_boot_text();
  if (const char* b = getenv("PSX_NATIVE_BLOCK")) {
    const char* p = b;
    // Addresses separated by commas, blanks or tabs, with the prefix deciding the base: 0x80012340
    // is read as hexadecimal. Reading stops at the first text that isn't a number, and zeros are
    // skipped.
    while (*p) {
      while (*p == ',' || *p == ' ' || *p == '\t') p++;
      char* e = nullptr;
      unsigned long v = strtoul(p, &e, 0);
      if (e == p) break;
      if (v) overlay_loader_native_block_add((uint32_t)v);
      p = e;
    }
    loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", (int)s_native_block_n,
               s_native_block_n == 1 ? "y" : "ies", b);
  }
  if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
    s_native_exec = 0;
    loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
    overlay_loader_irq_suppress(1, 0);
    loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (const char* r = getenv("PSX_OVERLAY_IRQ_RATELIMIT"); r && *r) {
    const uint32_t n = (uint32_t)strtoul(r, nullptr, 0);
    // A limit of 0 would mean that no check passes at all, so a value of 0 or an unreadable one
    // becomes 1, which lets each check through.
    overlay_loader_irq_suppress(1, n ? n : 1);
    loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s_irq_ratelimit);
  }
  s_irq_callcount = s_irq_suppressed = 0;
  if (const char* b = getenv("PSX_OVERLAY_IRQ_BUDGET"); b && *b) {
    s_irq_budget = (uint32_t)strtoul(b, nullptr, 0);
    loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", s_irq_budget);
  }
  if ((s_irq_no_cdrom = env_on("PSX_OVERLAY_IRQ_NO_CDROM")))
    loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  if ((s_irq_defer_cdrom = env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")))
    loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  if ((s_irq_post_pump = env_on("PSX_OVERLAY_IRQ_POST_PUMP")))
    loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  if (env_on("PSX_OVERLAY_DIFF")) {
    s_diff_mode = 1;
    loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (const char* a = getenv("PSX_OVERLAY_DIFF_ADDR"); a && *a) {
    s_diff_addr = (uint32_t)strtoul(a, nullptr, 0);
    loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
  }
  // Last, because the dispatch functions and overlay_find_by_range refuse to work until this is
  // set and by then the tables are ready.
  g_overlay_loader_active = 1;
}

int overlay_loader_dispatch(CPUState* ctx, uint32_t target) {
  if (!g_overlay_loader_active) return 0;
  return dispatch_seg(ctx, target);
}

// Runs a direct call natively if the callee has a candidate; 0 means the caller has to run it
// another way. While it runs, g_call_unit_depth is raised by one, unless PSX_OVERLAY_UNIT_DEFER
// begins with 0 or n. The fingerprint is written only for a call that was handled here, with the
// registers as they were before it.
int overlay_loader_call_native(CPUState* ctx, uint32_t callee) {
  if (!g_overlay_loader_active || !s_native_exec || !seg_ok(seg_of(callee)) || !overlay_loader_is_candidate(callee))
    return 0;
  if (s_unit_defer < 0) {
    const char* v = getenv("PSX_OVERLAY_UNIT_DEFER");
    s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
  }
  uint32_t snap[34];
  const int fp = overlay_fp_enabled();
  if (fp) overlay_regs_snap(snap, ctx);
  g_call_unit_depth += s_unit_defer;
  int r = dispatch_seg(ctx, callee);
  g_call_unit_depth -= s_unit_defer;
  if (r && fp) overlay_fp_log(callee, snap, ctx, 1);
  if (seg_of(callee) != 0x80000000u) (r ? s_segment_native : s_segment_alias_interp)++;
  return r;
}

void overlay_loader_rescan() {
  // No rescan while loads are frozen or netplay replays frames: the set of native code must not
  // change in the middle of either.
  if (!g_overlay_loader_active || s_load_freeze || psx_core_netplay_is_resimulating()) return;
  const uint64_t t0 = psx_trace_span_begin();
  scan_cache();
  // New files may satisfy targets that missed before, so the remembered misses are dropped.
  gen_bump(&s_lazy_loader_gen);
  s_nchecked = 0;
  psx_trace_span_end(4, t0, (uint32_t)s_rows.size());
}

uint32_t overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t ret) {
  dirty_ram_xprobe_call_note(ctx, target, ret, 0);
  const int phase = g_exec_phase;
  g_exec_phase = 3;
  uint32_t r = psx_dispatch_call(ctx, target, ret);
  g_exec_phase = phase;
  dirty_ram_xprobe_call_note(ctx, target, ret, 1);
  return r;
}

namespace {
int unit_irq_defer() {
  if (s_unit_irq_defer < 0) {
    // Off unless the value begins with y, Y or 1, the opposite default of PSX_OVERLAY_UNIT_DEFER.
    const char* v = getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
    s_unit_irq_defer = v && (v[0] == 'y' || v[0] == 'Y' || v[0] == '1');
  }
  return s_unit_irq_defer;
}

// The gates of an interrupt check from native code; true when it may run.
bool irq_gate(CPUState* ctx) {
  if (s_in_shadow) {
    s_irq_suppressed++;
    return false;
  }
  if (unit_irq_defer() && g_call_unit_depth > 0) {
    s_ci_skip_unit++;
    return false;
  }
  s_irq_callcount++;
  // With a rate limit of 4, calls 4, 8 and 12 pass and the others are suppressed; with 0 all are.
  // During a shadow check the call is turned away earlier and doesn't advance this count.
  if (s_irq_suppress && !(s_irq_ratelimit && s_irq_callcount % s_irq_ratelimit == 0)) {
    s_irq_suppressed++;
    return false;
  }
  // Bit 2 of the interrupt registers is the CD-ROM. The value 4 means it is the only enabled
  // interrupt pending; if VBlank is pending as well, the value is 5 and the check goes on.
  if (s_irq_no_cdrom && (psx_irq_stat() & psx_irq_mask()) == 4u) {
    s_irq_suppressed++;
    return false;
  }
  if (!budget_ok()) {
    s_irq_suppressed++;
    return false;
  }
  if (!(psx_irq_stat() & psx_irq_mask())) {
    s_ci_skip_none++;
    return false;
  }
  // Both bit 0 of the status register, interrupts enabled, and bit 10, the mask of the console's
  // interrupt line, must be set. One alone isn't enough for delivery.
  if ((ctx->cop0[kCop0Sr] & 0x401u) != 0x401u) {
    s_ci_skip_sr++;
    return false;
  }
  if (!psx_interrupt_delivery_needed(ctx)) {
    s_ci_skip_deliv++;
    return false;
  }
  s_ci_enter++;
  return true;
}
}  // namespace

namespace {
// Runs a check with the CD-ROM line held back while deferral is on.
template <typename F>
void checked(F check) {
  // Hides a pending CD-ROM request during the check and sets its bit again afterwards. The status
  // is read anew at the end, so changes the check made to other lines are kept.
  const bool hold = s_irq_defer_cdrom && (psx_irq_stat() & 4u);
  if (hold) psx_irq_set_state(psx_irq_stat() & ~4u, psx_irq_mask());
  check();
  if (hold) psx_irq_set_state(psx_irq_stat() | 4u, psx_irq_mask());
}
}  // namespace

void overlay_ci_wrapper(CPUState* ctx) {
  if (irq_gate(ctx)) checked([&] { psx_check_interrupts(ctx); });
}

void overlay_ci_at_wrapper(CPUState* ctx, uint32_t target) {
  if (!irq_gate(ctx)) return;
  // The target counts as staying in the running code when it is the return address or lies in the
  // ranges of the innermost active candidate. Idle notes are then held off for the length of the
  // check; this is a counter, so nested checks don't lift each other's hold.
  bool loop = target == ctx->r[31];
  if (!loop && s_active_depth) {
    const Candidate& k = s_cand[s_active_stack[s_active_depth - 1]];
    loop = seg_of(target) == k.segment && inside(phys(target), k.start, k.len, k.count);
  }
  if (loop) g_idle_note_suppress++;
  checked([&] { psx_check_interrupts_at(ctx, target); });
  if (loop) g_idle_note_suppress--;
}

void overlay_cpu_charge(uint32_t cycles) { psx_cyc_charge(cycles); }

// Reached by a shard through callback slot 16. It can't stop the shard by itself: the flag takes
// effect when the shard returns, and native_call then hands the call to the interpreter.
void psx_native_bad_entry(CPUState*, int owner, uint32_t pc) {
  s_bad_entry_count++;
  s_bad_owner = owner;
  s_bad_pc = pc;
  g_native_bad_entry = 1;
}

namespace {
OverlayModCallbacks s_mod_callbacks;

void fill_callbacks() {
  // Compiled shards find runtime functions by slot number, so a number must keep its meaning for
  // as long as kOverlayShardAbi stays the same. Some slots, such as 9 to 11 and 46, hold addresses
  // of variables and not of functions.
  void** s = s_callbacks.slot;
  memset(s, 0, sizeof s_callbacks);
  // Slots whose owners this build lacks (the widescreen engine's backdrop
  // hooks and the precision layer's table) stay null, and so do the mod
  // slots of a program without the mod runtime.
  s[0] = (void*)&overlay_dispatch_call_probed;
  s[1] = (void*)&overlay_ci_wrapper;
  s[2] = (void*)&overlay_ci_at_wrapper;
  s[3] = (void*)&overlay_cpu_charge;
  s[4] = (void*)&gte_execute;
  s[5] = (void*)&psx_syscall;
  s[6] = (void*)&psx_unknown_dispatch;
  s[8] = (void*)&psx_restore_state_escape;
  s[9] = (void*)&g_psx_call_bail;
  s[10] = (void*)&g_psx_bail_first;
  s[11] = (void*)&g_psx_bail_resolved;
  s[13] = (void*)&psx_ws_x_margin;
  s[14] = (void*)&psx_ws_sprite_tag;
  s[16] = (void*)&psx_native_bad_entry;
  s[17] = (void*)&psx_cyc_load_word_slow;
  s[18] = (void*)&psx_cyc_load_half_slow;
  s[19] = (void*)&psx_cyc_load_byte;
  s[20] = (void*)&psx_cyc_lwc2_read;
  s[21] = (void*)&psx_icache_fetch_fn;
  s[22] = (void*)&psx_muldiv_set;
  s[23] = (void*)&psx_muldiv_stall;
  s[24] = (void*)&psx_mult_latency_s;
  s[25] = (void*)&psx_mult_latency_u;
  s[26] = (void*)&psx_gte_stall;
  s[27] = (void*)&psx_gte_read;
  s[28] = (void*)&psx_slice_block_impl;
  s[29] = (void*)&gte_read_data;
  s[30] = (void*)&gte_read_ctrl;
  s[31] = (void*)&gte_write_data;
  s[32] = (void*)&gte_write_ctrl;
  s[33] = (void*)&psx_rfe_mark_escape;
  s[34] = (void*)&psx_ws_player_x_bound;
  s[35] = (void*)&gte_precision_store_word;
  s[36] = (void*)&psx_ws_depth_bound;
  s[37] = (void*)&psx_ws_plane_nx;
  s[38] = (void*)&psx_ws_xclip_bound;
  s[39] = (void*)&psx_ws_cull_keep_result;
  s[40] = (void*)&psx_ws_aspect_cone_result;
  s[41] = (void*)&psx_ws_angle_widen;
  s[42] = (void*)&psx_game_text_native_ok;
  s[44] = (void*)&psx_ws_screen_x_bound;
  s[46] = (void*)&g_debug_last_store_pc;
  s[47] = (void*)&psx_ws_masked_reject;
  s[48] = (void*)&psx_ws_nclip_branch;
  s[49] = (void*)&psx_ws_cull_scale;
  s[50] = (void*)&gte_nclip_exact_sign;
  s[45] = (void*)s_mod_callbacks.function_entry;
  s[51] = (void*)s_mod_callbacks.instruction;
  s[52] = (void*)s_mod_callbacks.memory_address;
  s[53] = (void*)s_mod_callbacks.immediate_select;
  s[54] = (void*)s_mod_callbacks.try_function_replacement;
}
}  // namespace

const ShardCallbacks* overlay_loader_callbacks() {
  fill_callbacks();
  return &s_callbacks;
}

void overlay_loader_set_mod_callbacks(const OverlayModCallbacks& callbacks) {
  s_mod_callbacks = callbacks;
  fill_callbacks();
}

int overlay_loader_set_native_exec(int on) { return s_native_exec = on ? 1 : 0; }
int overlay_loader_get_native_exec() { return s_native_exec; }

// Adds a physical address that must not run natively, so one entry covers all segments. Returns
// the number of entries, unchanged when the address was there already, or 0xFFFFFFFF when the list
// is full.
uint32_t overlay_loader_native_block_add(uint32_t addr) {
  const uint32_t p = phys(addr);
  if (blocked(p)) return s_native_block_n;
  if (s_native_block_n >= kBlockMax) return 0xFFFFFFFFu;
  s_native_block[s_native_block_n++] = p;
  return s_native_block_n;
}
void overlay_loader_native_block_clear() {
  s_native_block_n = 0;
  s_native_block_hits = 0;
}
// Writes at most capacity addresses but returns the full count, so a caller can tell that its
// buffer was too small.
int overlay_loader_native_block_list(uint32_t* out, int capacity) {
  for (int i = 0; i < (int)s_native_block_n && i < capacity; i++) out[i] = s_native_block[i];
  return (int)s_native_block_n;
}
uint64_t overlay_loader_native_block_hits() { return s_native_block_hits; }

void overlay_loader_irq_suppress(int on, uint32_t ratelimit) {
  s_irq_suppress = on ? 1 : 0;
  s_irq_ratelimit = ratelimit;
  s_irq_callcount = 0;
  s_irq_suppressed = 0;
}
void overlay_loader_irq_settings(int* suppressed, uint32_t* ratelimit, uint64_t* calls, uint64_t* skipped) {
  if (suppressed) *suppressed = s_irq_suppress;
  if (ratelimit) *ratelimit = s_irq_ratelimit;
  if (calls) *calls = s_irq_callcount;
  if (skipped) *skipped = s_irq_suppressed;
}

void overlay_loader_cps_probe_set(uint32_t addr) {
  // Setting the address also resets the results. A candidate of -2 then means the address hasn't
  // been dispatched yet, while -1 means it was and no range matched.
  s_cps_addr = phys(addr);
  s_cps_hits = 0;
  s_cps_chosen = 0;
  s_cps_ci = -2;
  s_cps_nranges = -1;
  s_cps_in_range = -1;
  s_cps_matched = -1;
  s_cps_outcome = 0;
}
void overlay_loader_cps_probe_get(uint32_t* addr, uint64_t* hits, uint32_t* found_entry, int32_t* cand,
                                  int32_t* ranges, int32_t* matched, int32_t* outcome, int32_t* in_range) {
  if (addr) *addr = s_cps_addr;
  if (hits) *hits = s_cps_hits;
  if (found_entry) *found_entry = s_cps_chosen;
  if (cand) *cand = s_cps_ci;
  if (ranges) *ranges = s_cps_nranges;
  if (matched) *matched = s_cps_matched;
  if (outcome) *outcome = s_cps_outcome;
  if (in_range) *in_range = s_cps_in_range;
}

uint32_t overlay_loader_registered_count() { return s_valid_count; }

// Answers whether some indexed shard for this region and CRC has all its functions equal to the
// code in RAM now. A file name that fits is not enough, and a row that failed to load doesn't
// count.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t region_crc) {
  for (const Row& r : s_rows) {
    if (r.region != region || r.region_crc != region_crc || !r.man_read || r.failed || r.indexed != r.man_fns ||
        r.indexed <= 0)
      continue;
    bool all = true;
    for (int32_t i = r.lazy_first; i < r.lazy_first + r.indexed && all; i++) all = validate_lazy(s_lazy[i]);
    if (all) return 1;
  }
  return 0;
}
void overlay_loader_check_cache(uint32_t, uint32_t) {}

void overlay_loader_set_native_nesting(uint32_t depth, uint32_t inprogress) {
  // A depth beyond the stack is ignored. Only the depth is set: the stack's entries stay, so it
  // must be a depth that overlay_loader_native_nesting gave earlier.
  if (depth <= kActiveMax) s_active_depth = depth;
  s_native_inprogress = inprogress;
}
void overlay_loader_native_nesting(uint32_t* depth, uint32_t* inprogress) {
  if (depth) *depth = s_active_depth;
  if (inprogress) *inprogress = s_native_inprogress;
}
int32_t overlay_loader_call_unit_depth() { return g_call_unit_depth; }
void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count) {
  if (owner) *owner = s_bad_owner;
  if (pc) *pc = s_bad_pc;
  if (count) *count = s_bad_entry_count;
}
uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* out) {
  if (out) *out = 0;
  return s_last_crc;
}

void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
  if (total_us) *total_us = s_load_us_total;
  if (max_us) *max_us = s_load_us_max;
  if (last_us) *last_us = s_load_us_last;
}

// Returns the hottest entry since the last call and clears all counts, so each reading stands for
// its own interval. Two readers would take each other's numbers.
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count) {
  HotBucket best{0, 0};
  for (HotBucket& b : s_native_hot) {
    if (b.count > best.count) best = b;
    b.count = 0;
  }
  if (entry) *entry = best.entry;
  if (count) *count = best.count;
}

size_t overlay_loader_memory_bytes() {
  // The tables and the capacity of the containers; the mapped shard images aren't included.
  size_t n = sizeof s_cand + sizeof s_idx + sizeof g_overlay_exact_entry_bitmap + sizeof s_lazy_head + sizeof s_miss +
             sizeof s_owners + sizeof s_nring + sizeof s_native_block + sizeof s_checked + sizeof s_active_stack +
             sizeof s_range_page_head + sizeof s_range_links + sizeof s_range_pc_cache + sizeof s_native_hot;
  n += s_lazy.capacity() * sizeof(Lazy) + s_rows.capacity() * sizeof(Row);
  for (const Row& r : s_rows) n += r.path.capacity() + r.man.fns.capacity() * sizeof(ShardManifestFn);
  for (const LoadedPair& p : s_pairs) n += sizeof p + p.fns.capacity() * sizeof(ShardManifestFn);
  for (const std::string& p : s_loaded_paths) n += sizeof p + p.capacity();
  return n;
}
uint32_t overlay_loader_get_inprogress() { return s_native_inprogress; }
uint32_t overlay_loader_native_inprogress() { return s_native_inprogress; }
const char* overlay_loader_last_msg() { return s_last_msg; }

// Written code may now match a shard that didn't match before, so targets remembered as misses
// have to be searched again.
void overlay_loader_note_code_write() { gen_bump(&s_lazy_watched_code_gen); }
void overlay_loader_resync_validation_after_restore() {
  for (uint32_t i = 0; i < s_cand_n; i++) s_cand[i].val_gen -= (int32_t)0x80000000u;
}
void overlay_loader_set_load_freeze(int on) { s_load_freeze = on ? 1 : 0; }
int overlay_loader_load_freeze() { return s_load_freeze; }
void overlay_loader_clear_lazy_miss() {
  gen_bump(&s_lazy_loader_gen);
  s_nchecked = 0;
}

void overlay_loader_status(OverlayLoaderStatus* o) {
  uint32_t loaded = 0;
  for (const Row& r : s_rows) loaded += r.loaded;
  *o = OverlayLoaderStatus{g_overlay_loader_active,
                           s_cand_n,
                           s_valid_count,
                           (uint32_t)s_rows.size(),
                           s_ndlls,
                           (uint32_t)s_lazy.size(),
                           s_nchecked,
                           s_native_calls_total,
                           s_disp_native,
                           s_disp_interp,
                           s_lazy_loads,
                           s_lazy_fail,
                           s_misses,
                           s_miss_hits,
                           s_rehashes,
                           s_gen_fastpath,
                           s_invalidations,
                           s_revalidations,
                           s_stale_blocked,
                           s_would_run_native,
                           s_bad_entry_count,
                           s_pair_aliases,
                           s_cand_overflow,
                           s_refusals,
                           s_last_crc,
                           s_last_file_found};
  (void)loaded;
}

// ---- JSON views ------------------------------------------------------------------------------

namespace {
// The CRC of a candidate's ranges now (0 when a range is not in RAM).
uint32_t live_crc(const Candidate& k) {
  bool in_ram;
  uint32_t c = ranges_crc(k.start, k.len, k.count, &in_ram);
  return in_ram ? c : 0;
}
}  // namespace


namespace {
// Escapes \ and " (other control characters become blanks), within out_size.
void escape_into(char* out, size_t out_size, const char* text) {
  size_t m = 0;
  // The limit leaves room for a backslash, its character and the closing zero, so text that is too
  // long is cut between characters and not inside an escape.
  for (const char* p = text; *p && m + 3 < out_size; p++) {
    if (*p == '\\' || *p == '"') out[m++] = '\\';
    out[m++] = (unsigned char)*p < 0x20 ? ' ' : *p;
  }
  out[m] = 0;
}
}  // namespace

int overlay_loader_status_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  OverlayJsonOut o{buf, size, 0};
  buf[0] = 0;
  char dir[1100], msg[520];
  escape_into(dir, sizeof dir, s_root);
  escape_into(msg, 511, s_last_msg);
  // The members are written without the surrounding braces, so the caller can place them in an
  // object of its own.
  o.put("\"active\":%d,\"registered\":%u,\"regions_checked\":%u,\"last_crc\":\"0x%08X\",\"file_found\":%d,"
        "\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\",",
        g_overlay_loader_active, s_ndlls, s_nchecked, s_last_crc, s_last_file_found, dir, s_title, msg);
  if (s_nchecked) {
    o.put("\"checked\":[");
    for (uint32_t i = 0; i < s_nchecked && i < 8; i++) o.put("%s\"0x%08X\"", i ? "," : "", s_checked[i]);
    o.put("],");
  }
  o.put("\"regions\":%u,\"loads\":%llu,\"invalidations\":%llu,\"revalidations\":%llu,\"unregistered_funcs\":%llu,"
        "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\","
        "\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u,",
        (unsigned)s_rows.size(), (unsigned long long)s_lazy_loads, (unsigned long long)s_invalidations,
        (unsigned long long)s_revalidations, (unsigned long long)s_no_manifest, (unsigned long long)s_disp_native,
        (unsigned long long)s_disp_interp, (unsigned long long)s_stale_blocked, 0u, 0u, 0u);
  // The r0 values describe the first registered candidate alone, apart from r0_valid, which is the
  // number of valid candidates in all.
  o.put("\"r0_valid\":%u,\"r0_writes_since_invalid\":0,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
        "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\",",
        s_valid_count, s_cand_n ? s_cand[0].entry : 0u, s_cand_n ? s_cand[0].entry + s_cand[0].len[0] : 0u,
        s_cand_n ? live_crc(s_cand[0]) : 0u, (unsigned long long)s_rehashes, (unsigned long long)s_rehash_miss,
        s_last_crc);
  o.put("\"gen_fastpath\":%llu,\"range_links\":%u,\"range_index_overflow\":%d,\"lazy_manifests\":%u,"
        "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":0,"
        "\"segment_native\":0,",
        (unsigned long long)s_gen_fastpath, s_range_link_n, s_range_index_overflow, (unsigned)s_lazy.size(),
        s_lazy_overflow,
        (unsigned long long)s_cand_overflow, (unsigned long long)s_pair_aliases);
  o.put("\"irq_need_defer\":0,\"irq_need_delivery\":0,\"irq_skip_none\":0,\"irq_skip_sr\":0,\"irq_skip_cooldown\":0,"
        "\"irq_skip_nested\":0,");
  o.put("\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,\"ci_skip_deliv\":%llu,"
        "\"ci_enter\":%llu,\"call_unit_depth\":%d,",
        (unsigned long long)s_ci_skip_unit, (unsigned long long)s_irq_suppressed, (unsigned long long)s_ci_skip_none,
        (unsigned long long)s_ci_skip_sr,
        (unsigned long long)s_ci_skip_deliv, (unsigned long long)s_ci_enter, g_call_unit_depth);
  o.put("\"image_warm_loaded\":%d,\"image_warm_pending\":%d", g_overlay_image_warm_loaded.load(),
        g_overlay_image_warm_pending.load());
  return (int)o.n;
}

int overlay_loader_dump_native_ring(char* buf, size_t size) {
  if (!buf || !size) return 0;
  OverlayJsonOut o{buf, size, 0};
  buf[0] = 0;
  o.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        s_native_exec, (unsigned long long)s_native_calls_total, (unsigned long long)s_would_run_native,
        s_native_inprogress);
  bool first = true;
  for (uint32_t i = 0; i < kRingRecords && i < s_nring_pos && o.left() >= 140; i++) {
    // Newest first. With s_nring_pos at 5 the first record comes from index 4. The loop ends while
    // there is still room for a whole record and the closing brackets.
    const RingRecord& r = s_nring[(s_nring_pos - 1 - i) % kRingRecords];
    if (!r.seq) break;
    o.put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", first ? "" : ",",
          r.addr, r.crc, r.frame, (unsigned long long)r.seq, r.returned);
    first = false;
  }
  o.put("]}");
  return (int)o.n;
}

int overlay_loader_dump_candidates(char* buf, size_t size) {
  if (!buf || !size) return 0;
  OverlayJsonOut o{buf, size, 0};
  buf[0] = 0;
  o.put("[");
  for (uint32_t i = 0; i < s_cand_n && o.left() >= 160; i++) {
    const Candidate& k = s_cand[i];
    // Hashed for the dump only. The candidate's state and generation stay as they are, so a dump
    // shows the verdict of the last validation beside the bytes of now, and the two may differ.
    const uint32_t live = live_crc(k);
    o.put("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
          "\"val_gen\":%d,\"gen\":%d,\"dll\":%d,\"diff_passes\":%u}",
          i ? "," : "", k.segment | k.entry, k.state, k.count, k.crc, live, live == k.crc ? 1 : 0, k.val_gen,
          pagegen_sum(k.start, k.len, k.count), k.owner, k.diff_passes);
  }
  o.put("]");
  return (int)o.n;
}

int overlay_loader_dump_candidates_at(char* buf, size_t size, uint32_t addr) {
  if (!buf || !size) return 0;
  OverlayJsonOut o{buf, size, 0};
  buf[0] = 0;
  const uint32_t p = phys(addr);
  o.put("[");
  bool first = true;
  for (uint32_t i = 0; i < s_cand_n && o.left() >= 180; i++) {
    const Candidate& k = s_cand[i];
    if (k.entry != p) continue;
    const uint32_t live = live_crc(k);
    o.put("%s{\"index\":%u,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
          "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%d,\"gen\":%d,\"dll\":%d,\"diff_passes\":%u,\"device_touch\":%d}",
          first ? "" : ",", i, k.entry, k.segment, k.state, k.count, k.crc, live, live == k.crc ? 1 : 0, k.val_gen,
          pagegen_sum(k.start, k.len, k.count), k.owner, k.diff_passes, k.device_touch);
    first = false;
  }
  o.put("]");
  return (int)o.n;
}

int overlay_loader_dump_lazy_at(char* buf, size_t size, uint32_t addr) {
  if (!buf || !size) return 0;
  OverlayJsonOut o{buf, size, 0};
  buf[0] = 0;
  const uint32_t p = phys(addr);
  o.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", region_base(p));
  bool first = true;
  if (g_overlay_loader_active)
    for (int32_t z = s_lazy_head[idx_hash(p)]; z >= 0 && o.left() >= 320; z = s_lazy[z].next) {
      const Lazy& l = s_lazy[z];
      const Row& row = s_rows[l.row];
      const ShardManifestFn& f = row.man.fns[l.fn];
      if (phys(f.entry) != p) continue;
      // The first registered candidate with the same entry and CRC, or -1 if this manifest
      // function hasn't been registered.
      int32_t ci = -1;
      for (uint32_t i = 0; i < s_cand_n && ci < 0; i++)
        if (s_cand[i].entry == p && s_cand[i].crc == f.crc) ci = (int32_t)i;
      bool in_ram;
      const uint32_t live = ranges_crc(f.start, f.len, f.count, &in_ram);
      o.put("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
            first ? "" : ",", z, ci, row.region, f.entry, row.path.c_str() + row.path.rfind('/') + 1, row.man_fns,
            row.indexed, row.loaded, f.crc, in_ram ? live : 0, in_ram && live == f.crc ? 1 : 0,
            inside(p, f.start, f.len, f.count) ? 1 : 0);
      first = false;
    }
  o.put("]}");
  return (int)o.n;
}

// ---- shadow checks -------------------------------------------------------------------

namespace {

// The limit per entry lets a function that differs again and again fill 16 of the 512 records at
// most. 32 checks passed in a row end the checking of a candidate.
constexpr uint32_t kSdivMax = 512, kSdivPerEntry = 16, kDiffPassCap = 32;

// One difference between the two runs. Kinds 1 to 15 come from compare_runs, 16 means the replay
// couldn't start or didn't follow the trace, 18 that the native run asked for a thread switch.
struct ShadowDiv {
  uint64_t seq;
  uint32_t entry;
  int32_t kind, index, reg;
  uint32_t reg_native, reg_interp;
  int32_t hi, lo, ram_off;
  uint32_t ram_native, ram_interp;
  uint64_t cycle_native, cycle_interp;
  uint32_t trace_ops, replay_ops, trace_kind, trace_pc, trace_addr, trace_expected, trace_actual;
};
ShadowDiv s_sdiv[kSdivMax];
uint32_t s_sdiv_n;

struct ShadowDetail {
  uint32_t entry;
  uint32_t native[32], interp[32];
  uint32_t hi_native, hi_interp, lo_native, lo_interp;
};
ShadowDetail s_detail;
int s_detail_captured;

// What a check changes and restores.
struct ShadowSave {
  int irq_suppress;
  uint32_t irq_ratelimit;
  int native_exec;
  int exec_phase;
  uint32_t call_bail;
  uint32_t func_addr;
  int mmio_watch;
  uint64_t irq_callcount, irq_suppressed;
  uint32_t active_depth;
};
ShadowSave s_shadow_save;
uint64_t s_shadow_epoch;
int s_shadow_scheduler_bail;
int s_shadow_native_running;
int s_shadow_gte_suppressed, s_shadow_cycle_replay, s_shadow_icache, s_shadow_lockstep;
uint64_t s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev, s_shadow_escapes,
    s_shadow_escapes_native;

uint64_t s_selfmod;
uint32_t s_selfmod_pc, s_selfmod_addr, s_selfmod_size;

bool ranges_overlap(const Candidate& a, const Candidate& b) {
  for (int32_t i = 0; i < a.count; i++)
    for (int32_t j = 0; j < b.count; j++)
      if (a.start[i] < b.start[j] + b.len[j] && b.start[j] < a.start[i] + a.len[i]) return true;
  return false;
}

bool cand_selected_for_diff(int32_t ki) {
  // Address 0 selects all candidates. Otherwise a candidate is checked if it starts at the
  // address, contains it, or shares code with another candidate that starts there.
  if (!s_diff_addr) return true;
  const Candidate& k = s_cand[ki];
  const uint32_t a = phys(s_diff_addr);
  if (k.entry == a || inside(a, k.start, k.len, k.count)) return true;
  for (uint32_t i = 0; i < s_cand_n; i++)
    if (s_cand[i].entry == a && ranges_overlap(s_cand[i], k)) return true;
  return false;
}

// The entry-path gate of a validated candidate: true when a check is due.
bool shadow_due(int32_t ki, uint32_t p) {
  // Checks are not nested and leave out the lowest 64 KB. A candidate that has passed 32 times
  // runs natively without further checks, unless an address was selected: then it is checked on
  // each entry.
  return s_diff_mode && p >= 0x10000u && !s_in_shadow && (s_diff_addr || s_cand[ki].diff_passes < kDiffPassCap) &&
         cand_selected_for_diff(ki);
}

void shadow_enter() {
  s_in_shadow = 1;
  s_shadow_epoch = g_exc_setjmp_epoch;
  // Saved before the lines below change anything. With native execution off, calls made from
  // either run go to the interpreter, so the check judges this one shard and not the others it
  // calls.
  s_shadow_save = ShadowSave{s_irq_suppress, s_irq_ratelimit, s_native_exec, g_exec_phase, g_psx_call_bail,
                             g_debug_current_func_addr, g_shadow_mmio_watch, s_irq_callcount, s_irq_suppressed,
                             s_active_depth};
  s_irq_suppress = 1;
  s_irq_ratelimit = 0;
  s_native_exec = 0;
  s_shadow_scheduler_bail = 0;
}

// Ends the check's own switches. What the native run may have changed besides is put back by
// restore_saved, which isn't needed when only the interpreter ran.
void shadow_leave() {
  s_native_exec = s_shadow_save.native_exec;
  s_irq_suppress = s_shadow_save.irq_suppress;
  s_irq_ratelimit = s_shadow_save.irq_ratelimit;
  s_in_shadow = 0;
}

void restore_saved() {
  g_debug_current_func_addr = s_shadow_save.func_addr;
  s_irq_callcount = s_shadow_save.irq_callcount;
  s_irq_suppressed = s_shadow_save.irq_suppressed;
  g_psx_call_bail = s_shadow_save.call_bail;
}

void mark_touched(Candidate& k) {
  k.diff_passes = 0;
  // Nothing sets this back to 0, so the candidate is interpreted from now on, even after its code
  // is loaded again.
  k.device_touch = 1;
}

void blacklist(Candidate& k) {
  // Final: lookups pass over state 2 before they validate, so matching bytes don't bring the
  // candidate back.
  k.state = 2;
  if (s_valid_count) s_valid_count--;
}

// A check left by a non-local jump: everything it started is ended and
// everything it changed restored.
void shadow_escape_cleanup() {
  if (s_shadow_cand >= 0) mark_touched(s_cand[s_shadow_cand]);
  s_shadow_cand = -1;
  // Each flag tells whether its part of the check had begun. Only what was begun is ended, and the
  // flags are cleared so that a second cleanup does nothing.
  if (s_shadow_gte_suppressed) gte_replay_side_effects_end();
  if (s_shadow_cycle_replay) psx_cycle_replay_end();
  if (s_shadow_icache) psx_icache_shadow_abort();
  if (s_shadow_lockstep) ls_shadow_abort();
  s_shadow_gte_suppressed = s_shadow_cycle_replay = s_shadow_icache = s_shadow_lockstep = 0;
  s_shadow_escapes++;
  if (s_shadow_native_running) {
    s_shadow_escapes_native++;
    gte_precision_speculative_end();
  }
  s_shadow_native_running = 0;
  g_exec_phase = s_shadow_save.exec_phase;
  g_shadow_mmio_watch = s_shadow_save.mmio_watch;
  s_active_depth = s_shadow_save.active_depth;
  restore_saved();
  shadow_leave();
}

void add_divergence(const ShadowDiv& d) {
  if (s_sdiv_n >= kSdivMax) return;
  uint32_t same = 0;
  for (uint32_t i = 0; i < s_sdiv_n; i++) same += s_sdiv[i].entry == d.entry;
  if (same >= kSdivPerEntry) return;
  s_sdiv[s_sdiv_n++] = d;
}

// The first difference of the native run S from the interpreter's X, in
// the order of the divergence kinds; 0 when none. A plain return (pc 0)
// and reaching the return address are the same outcome.
int32_t compare_runs(const CPUState& s, const CPUState& x, uint32_t ret, uint64_t native_cycles, uint64_t interp_cycles,
                     int32_t* index, uint32_t* nv, uint32_t* iv) {
  *index = -1;
  auto diff = [&](uint32_t a, uint32_t b, int32_t i) {
    if (a == b) return false;
    *index = i, *nv = a, *iv = b;
    return true;
  };
  // With a return address of 0x80010008, one run ending with pc 0 and the other with pc 0x80010008
  // counts as equal.
  if (diff(s.pc ? s.pc : ret, x.pc ? x.pc : ret, -1)) return 1;
  for (int32_t i = 0; i < 32; i++)
    if (diff(s.r[i], x.r[i], i)) return 2;
  if (diff(s.hi, x.hi, -1)) return 3;
  if (diff(s.lo, x.lo, -1)) return 4;
  for (int32_t i = 0; i < 32; i++)
    if (diff(s.cop0[i], x.cop0[i], i)) return 5;
  for (int32_t i = 0; i < 32; i++)
    if (diff(s.gte_data[i], x.gte_data[i], i)) return 6;
  for (int32_t i = 0; i < 32; i++)
    if (diff(s.gte_ctrl[i], x.gte_ctrl[i], i)) return 7;
  // The record has room for 32 bits, so the low halves are compared and stored first and the full
  // values second. If just the high halves differ, the kind is still reported, without stored
  // values.
  if (diff((uint32_t)s.muldiv_ready, (uint32_t)x.muldiv_ready, -1) || s.muldiv_ready != x.muldiv_ready) return 8;
  if (diff((uint32_t)s.gte_ready, (uint32_t)x.gte_ready, -1) || s.gte_ready != x.gte_ready) return 9;
  for (int32_t i = 0; i < 33; i++)
    if (diff(s.ld_stall[i], x.ld_stall[i], i)) return 10;
  if (diff(s.ld_stall_reg, x.ld_stall_reg, -1)) return 11;
  if (diff(s.ld_last_reg, x.ld_last_reg, -1)) return 12;
  if (diff(s.ld_pending_reg, x.ld_pending_reg, -1)) return 13;
  if (diff((uint32_t)s.ld_pending_cycles, (uint32_t)x.ld_pending_cycles, -1)) return 14;
  if (diff((uint32_t)native_cycles, (uint32_t)interp_cycles, -1) || native_cycles != interp_cycles) return 15;
  return 0;
}

// The interpreter runs X for real; then the shard runs a copy of the input
// against the interpreter's trace. The interpreter's run is the one that counts.
int run_shadow_diff(CPUState* x, int32_t ki, uint32_t t) {
  shadow_enter();
  // Taken before the interpreter changes the state: the native run has to start from the same
  // registers.
  const CPUState in = *x;
  const uint64_t c0 = psx_get_cycle_count();
  const uint32_t ret = x->r[31];
  s_shadow_icache = psx_icache_shadow_record_begin();
  s_shadow_lockstep = s_shadow_icache && ls_shadow_record_begin();
  // Without both recordings nothing can be compared. The recording that did start is dropped, the
  // call is interpreted as usual and counted as skipped, and the candidate neither passes nor
  // fails.
  if (!s_shadow_icache || !s_shadow_lockstep) {
    if (s_shadow_icache) psx_icache_shadow_abort();
    s_shadow_icache = s_shadow_lockstep = 0;
    dirty_ram_dispatch(x, t, ret);
    s_shadow_calls++;
    s_shadow_skipped_dev++;
    shadow_leave();
    return 1;
  }
  dirty_ram_dispatch(x, t, ret);
  uint32_t trace_ops = 0;
  int saw_exception = 0;
  const int usable = ls_shadow_record_end(&trace_ops, &saw_exception);
  s_shadow_lockstep = 0;
  s_shadow_calls++;
  const uint64_t c1 = psx_get_cycle_count();
  // A trace that can't be replayed, or in which an exception occurred, isn't held against the
  // shard.
  if (!usable || saw_exception) {
    s_shadow_skipped_dev++;
    psx_icache_shadow_abort();
    s_shadow_icache = 0;
    shadow_leave();
    return 1;
  }

  Candidate& k = s_cand[ki];
  CPUState s = in;
  // Each replay starts only if the one before it did. If one fails, the shard isn't run at all,
  // because its effects would reach the real machine.
  const int ls_ok = ls_shadow_replay_begin();
  s_shadow_lockstep = ls_ok;
  const int ic_ok = ls_ok && psx_icache_shadow_replay_begin();
  const int cy_ok = ic_ok && psx_cycle_replay_begin(c0);
  s_shadow_cycle_replay = cy_ok;
  const int gte_ok = cy_ok && gte_replay_side_effects_begin();
  s_shadow_gte_suppressed = gte_ok;
  const bool started = ls_ok && ic_ok && cy_ok && gte_ok;
  // The native run's cycles are measured inside the replay (the replayed
  // count starts at C0; a pending batch is counted once on either side).
  const uint64_t n0 = psx_get_cycle_count();
  uint64_t n1 = n0;
  if (started) {
    s_shadow_cand = ki;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    void (*prev_flush)() = g_overlay_flush_pending_cycles;
    g_overlay_flush_pending_cycles = (uint32_t)k.owner < kOwnersMax ? s_owners[k.owner].flush : nullptr;
    g_exec_phase = 2;
    s_shadow_native_running = 1;
    const bool pushed = s_active_depth < kActiveMax;
    if (pushed) s_active_stack[s_active_depth++] = ki;
    k.fn(&s);
    if (pushed && s_active_depth) s_active_depth--;
    s_shadow_native_running = 0;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = prev_flush;
    // The shard may stop at a continuation address. It is dispatched again until it returns,
    // reaches the return address or bails out; 8192 rounds bound a run that goes nowhere. pc is
    // cleared before each round so that a plain return shows as 0.
    for (int i = 0; i < 8192 && s.pc && !g_psx_call_bail && !s_shadow_scheduler_bail && s.pc != ret; i++) {
      const uint32_t pc = s.pc;
      s.pc = 0;
      g_exec_phase = 3;
      psx_dispatch_call(&s, pc, ret);
    }
    s_shadow_cand = -1;
    n1 = psx_get_cycle_count();
  }
  if (s_shadow_gte_suppressed) gte_replay_side_effects_end();
  s_shadow_gte_suppressed = 0;
  if (s_shadow_cycle_replay) psx_cycle_replay_end();
  // The native run's cycles moved to the same start as the interpreter's. With c0 = 1000 and 40
  // cycles measured in the replay, c2 is 1040 and is compared with c1.
  const uint64_t c2 = c0 + (n1 - n0);
  s_shadow_cycle_replay = 0;
  if (ic_ok) psx_icache_shadow_replay_end();
  uint32_t pos = 0, mkind = 0, mpc = 0, maddr = 0, mexp = 0, mact = 0;
  const int replay_ok = ls_ok && ls_shadow_replay_end(&pos, &mkind, &mpc, &maddr, &mexp, &mact);
  s_shadow_lockstep = 0;
  psx_icache_shadow_abort();
  s_shadow_icache = 0;
  g_exec_phase = s_shadow_save.exec_phase;
  restore_saved();

  ShadowDiv d{};
  d.seq = s_shadow_calls;
  d.entry = k.entry;
  d.index = d.reg = -1;
  d.ram_off = -1;
  d.cycle_native = c2 - c0;
  d.cycle_interp = c1 - c0;
  d.trace_ops = trace_ops;
  d.replay_ops = pos;
  d.trace_kind = mkind, d.trace_pc = mpc, d.trace_addr = maddr, d.trace_expected = mexp, d.trace_actual = mact;
  if (!started || !replay_ok) d.kind = 16;
  else d.kind = compare_runs(s, *x, ret, c2 - c0, c1 - c0, &d.index, &d.reg_native, &d.reg_interp);
  if (!d.kind && s_shadow_scheduler_bail) d.kind = 18;
  if (d.kind == 2) d.reg = d.index;
  d.hi = s.hi != x->hi;
  d.lo = s.lo != x->lo;
  if (!d.kind) {
    // Passes have to come in a row: a failed check sets them to 0 and bars the candidate.
    if (k.diff_passes < kDiffPassCap) k.diff_passes++;
  } else {
    s_shadow_divs++;
    mark_touched(k);
    if (s_shadow_scheduler_bail && k.state != 2) {
      blacklist(k);
      loader_log("blacklist shadow scheduler divergence 0x%08X", k.entry);
    }
    // The full registers are kept for the first divergence only; later ones appear in the record
    // list with the value that differed.
    if (!s_detail_captured) {
      s_detail_captured = 1;
      s_detail.entry = k.entry;
      memcpy(s_detail.native, s.r, sizeof s_detail.native);
      memcpy(s_detail.interp, x->r, sizeof s_detail.interp);
      s_detail.hi_native = s.hi, s_detail.hi_interp = x->hi, s_detail.lo_native = s.lo, s_detail.lo_interp = x->lo;
    }
    add_divergence(d);
  }
  shadow_leave();
  return 1;
}

}  // namespace

int psx_overlay_shadow_diff_active() { return s_in_shadow; }

int overlay_loader_set_diff_mode(int on) { return s_diff_mode = on ? 1 : 0; }
void overlay_loader_set_diff_addr(uint32_t addr) { s_diff_addr = addr; }

int overlay_loader_shadow_native_thread_switch_bail() {
  // Says 1 only while the shard itself runs in a check. A real thread switch would leave the check
  // half done, so the run is ended by the bail flag and recorded as a divergence.
  if (!s_in_shadow || !s_shadow_native_running) return 0;
  s_shadow_scheduler_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
  if (void (*f)() = g_overlay_flush_pending_cycles) {
    // Cleared before the call, so the same cycles can't be flushed a second time. The shard that
    // owned them was left by a jump and won't flush them itself.
    g_overlay_flush_pending_cycles = nullptr;
    f();
  }
  // Only a check begun at this epoch or later has been left. A check begun at epoch 5 is cleaned
  // up for epoch 4 or 5 and goes on for epoch 6.
  if (s_in_shadow && s_shadow_epoch >= epoch) shadow_escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
  if (void (*f)() = g_overlay_flush_pending_cycles) {
    g_overlay_flush_pending_cycles = nullptr;
    f();
  }
  if (s_in_shadow) shadow_escape_cleanup();
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_entry) {
  if (calls) *calls = s_shadow_calls;
  if (divergences) *divergences = s_shadow_divs;
  if (detail_entry) *detail_entry = s_detail_captured ? s_detail.entry : 0;
}

int overlay_loader_candidate_shadow(uint32_t index, uint32_t* passes, int32_t* device_touch, int32_t* state) {
  if (index >= s_cand_n) return 0;
  if (passes) *passes = s_cand[index].diff_passes;
  if (device_touch) *device_touch = s_cand[index].device_touch;
  if (state) *state = s_cand[index].state;
  return 1;
}

void overlay_loader_note_divergence_for_test(uint32_t entry, int32_t kind) {
  ShadowDiv d{};
  d.seq = s_shadow_calls;
  d.entry = entry;
  d.kind = kind;
  d.index = d.reg = d.ram_off = -1;
  s_shadow_divs++;
  add_divergence(d);
}

int overlay_loader_dump_shadow(char* buf, size_t size) {
  OverlayJsonOut o{buf, size, 0};
  o.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%llu,\"escapes_native\":%llu,\"records\":[",
        s_diff_mode, (unsigned long long)s_shadow_calls, (unsigned long long)s_shadow_divs,
        (unsigned long long)s_shadow_skipped_dev, (unsigned long long)s_diffgate_interp, s_in_shadow, s_native_exec,
        (unsigned long long)s_shadow_escapes, (unsigned long long)s_shadow_escapes_native);
  for (uint32_t i = 0; i < s_sdiv_n && o.left() >= 200; i++) {
    const ShadowDiv& d = s_sdiv[i];
    o.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
          "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%d,\"ram_native\":\"0x%08X\","
          "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
          "\"trace_kind\":%u,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
          "\"trace_actual\":\"0x%08X\"}",
          i ? "," : "", (unsigned long long)d.seq, d.entry, d.kind, d.index, d.reg, d.reg_native, d.reg_interp, d.hi,
          d.lo, d.ram_off, d.ram_native, d.ram_interp, (unsigned long long)d.cycle_native,
          (unsigned long long)d.cycle_interp, d.trace_ops, d.replay_ops, d.trace_kind, d.trace_pc, d.trace_addr,
          d.trace_expected, d.trace_actual);
  }
  o.put("]}");
  return (int)o.n;
}

int overlay_loader_dump_shadow_detail(char* buf, size_t size) {
  static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  OverlayJsonOut o{buf, size, 0};
  const ShadowDetail& d = s_detail;
  o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured, s_detail_captured ? d.entry : 0u);
  int n = 0;
  for (int i = 0; s_detail_captured && i < 32; i++)
    if (d.native[i] != d.interp[i])
      o.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", n++ ? "," : "", i, kNames[i],
            d.native[i], d.interp[i]);
  o.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        d.hi_native, d.hi_interp, d.lo_native, d.lo_interp);
  return (int)o.n;
}

// ---- code-write check --------------------------------------------------------------------

void overlay_loader_active_write_check(uint32_t addr, int size) {
  const uint32_t a = phys(addr), n = size > 0 ? (uint32_t)size : 1u;
  for (uint32_t d = 0; d < s_active_depth; d++) {
    Candidate& k = s_cand[s_active_stack[d]];
    if (k.state == 2) continue;
    bool hit = false;
    // Half-open ranges overlap. For code at 0x20000 of length 0x40, a four-byte write at 0x2003E
    // hits and one at 0x20040 doesn't.
    for (int32_t i = 0; i < k.count && !hit; i++) hit = a < k.start[i] + k.len[i] && k.start[i] < a + n;
    if (!hit) continue;
    blacklist(k);
    s_selfmod++;
    s_selfmod_pc = g_debug_last_store_pc;
    s_selfmod_addr = a;
    s_selfmod_size = n;
    loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", k.entry, a);
  }
}

void overlay_loader_selfmod_stats(uint64_t* count, uint32_t* pc, uint32_t* addr, uint32_t* size) {
  if (count) *count = s_selfmod;
  if (pc) *pc = s_selfmod_pc;
  if (addr) *addr = s_selfmod_addr;
  if (size) *size = s_selfmod_size;
}

// ---- fingerprint log -------------------------------------------------------------------

namespace {
constexpr uint32_t kFpRecords = 65536;
struct FpRecord {
  uint64_t seq, cycle;
  uint32_t addr, in_crc, out_crc;
  int32_t native;
  uint32_t in[34], out[34];
};
FpRecord* s_fp;  // allocated when the log is on
uint64_t s_fp_seq;
int s_fp_enabled = -1;
}  // namespace

int overlay_fp_enabled() {
  // The variable is read once, at the first question, and the ring is allocated then. If the
  // memory can't be had, the log stays off.
  if (s_fp_enabled < 0) {
    const char* v = getenv("PSX_OVERLAY_FP_LOG");
    s_fp_enabled = v && *v && v[0] != '0';
    if (s_fp_enabled) {
      s_fp = new (std::nothrow) FpRecord[kFpRecords];
      if (!s_fp) s_fp_enabled = 0;
    }
  }
  return s_fp_enabled;
}

// The snapshot layout is registers 0 to 31, then HI at 32 and LO at 33.
void overlay_regs_snap(uint32_t* dst, const CPUState* ctx) {
  memcpy(dst, ctx->r, 32 * sizeof(uint32_t));
  dst[32] = ctx->hi;
  dst[33] = ctx->lo;
}

// Starts at register 1 and covers 33 words, up to LO. Register 0 is constant and is left out.
uint32_t overlay_regs_crc(const uint32_t* snap) { return crc32_compute(snap + 1, 33 * sizeof(uint32_t)); }

uint32_t overlay_fp_log(uint32_t callee, const uint32_t* in_snap, const CPUState* ctx, int native) {
  if (!overlay_fp_enabled()) return 0;
  FpRecord& r = s_fp[s_fp_seq % kFpRecords];
  r.seq = s_fp_seq++;
  r.cycle = psx_get_cycle_count();
  r.addr = phys(callee);
  r.native = native ? 1 : 0;
  memcpy(r.in, in_snap, sizeof r.in);
  overlay_regs_snap(r.out, ctx);
  r.in_crc = overlay_regs_crc(r.in);
  r.out_crc = overlay_regs_crc(r.out);
  return r.out_crc;
}

int overlay_loader_write_fp_stream(FILE* f) {
  if (!f) return -1;
  // Oldest record still in the ring. After 70000 records the ring holds 65536, so the output
  // begins with number 4464.
  const uint64_t first = s_fp_seq > kFpRecords ? s_fp_seq - kFpRecords : 0;
  int n = 0;
  fputs("[", f);
  for (uint64_t q = first; s_fp && q < s_fp_seq; q++) {
    const FpRecord& r = s_fp[q % kFpRecords];
    fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,",
            n ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.in_crc, r.out_crc, r.native);
    for (int side = 0; side < 2; side++) {
      const uint32_t* regs = side ? r.out : r.in;
      fprintf(f, "%s\"%s\":[", side ? "," : "", side ? "out_regs" : "in_regs");
      for (int i = 0; i < 34; i++) fprintf(f, "%s\"0x%08X\"", i ? "," : "", regs[i]);
      fputs("]", f);
    }
    fputs("}", f);
    n++;
  }
  fputs("]\n", f);
  return ferror(f) ? -1 : n;
}

int overlay_loader_write_fp_file(const char* path) {
  FILE* f = path && *path ? fopen(path, "wb") : nullptr;
  if (!f) return -1;
  const int n = overlay_loader_write_fp_stream(f);
  // A write error may show up only when the buffered rest is written at the close, so a failed
  // close gives -1 too.
  return fclose(f) == 0 ? n : -1;
}

// ---- publication ---------------------------------------------------------------------

struct PreparedShard {
  PlatLibrary* module;
  char path[768];
  std::vector<std::string> exports;
  ShardManifest man;
};

namespace {
// The cache root's canonical form, worked out once (the publish thread reads it too).
std::atomic<int> s_root_canon_state;  // 0 not yet, 1 done, -1 failed
char s_root_canon[768];
std::atomic_flag s_root_canon_lock = ATOMIC_FLAG_INIT;

const char* canonical_root(bool log) {
  // Acquire pairs with the release store below: a thread that sees the state set also sees the
  // finished path. The state is tested again under the lock, so the work is done once.
  if (s_root_canon_state.load(std::memory_order_acquire) == 0) {
    while (s_root_canon_lock.test_and_set(std::memory_order_acquire)) {
    }
    if (s_root_canon_state.load(std::memory_order_relaxed) == 0)
      s_root_canon_state.store(overlay_path_canonicalize(s_root, s_root_canon, sizeof s_root_canon) ? 1 : -1,
                               std::memory_order_release);
    s_root_canon_lock.clear(std::memory_order_release);
  }
  if (s_root_canon_state.load(std::memory_order_acquire) == 1) return s_root_canon;
  if (log) loader_log("publication rejected: cache root %s does not canonicalize", s_root);
  else fprintf(stderr, "tolvane: overlay: publication rejected: cache root %s does not canonicalize\n", s_root);
  return nullptr;
}

// The canonical form of path when it lies under the canonical root and has
// a shard file name.
bool published_path_ok(const char* path, const char* root, char* canon, size_t canon_size) {
  // The root test works on the canonical form, so links and dot-dot parts are resolved before the
  // comparison. The file name must also be one the cache scan would accept.
  if (!overlay_path_canonicalize(path, canon, canon_size) || !overlay_path_under_root(canon, root)) return false;
  const char* slash = strrchr(canon, '/');
  return psx_overlay_cache_name_parse(slash ? slash + 1 : canon, nullptr, nullptr) == 1;
}
}  // namespace

// The slow part of a publication, reading, checking and mapping the file, done without touching
// the candidate or row tables. Returns null on any refusal; otherwise the caller must pass the
// result to commit or discard.
PreparedShard* overlay_loader_prepare_published(const char* path) {
  if (!g_overlay_loader_active || !path || !*path) return nullptr;
  const char* root = canonical_root(false);
  if (!root) return nullptr;
  PreparedShard* p = new (std::nothrow) PreparedShard();
  if (!p) return nullptr;
  if (!published_path_ok(path, root, p->path, sizeof p->path) || !read_manifest(p->path, &p->man) ||
      p->man.fns.empty()) {
    delete p;
    return nullptr;
  }
  // The file is opened once: its canonical path through the descriptor is
  // checked under the root again and the checks and the load use that descriptor.
  std::vector<uint32_t> entries, crcs;
  for (const ShardManifestFn& f : p->man.fns) entries.push_back(f.entry), crcs.push_back(f.crc);
  const OverlayShardExpect expect{p->man.pair_id, p->man.has_pair, (uint32_t)p->man.fns.size(), entries.data(),
                                  crcs.data()};
  std::string why;
  p->module = psx_overlay_posix_library_open(p->path, root, expect, &p->exports, &why);
  if (!p->module) {
    delete p;
    return nullptr;
  }
  return p;
}

void overlay_loader_discard_prepared(PreparedShard* p) {
  if (!p) return;
  if (p->module) psx_overlay_posix_library_close(p->module);
  delete p;
}

// Registers a prepared shard and uses p up in all cases. Returns the number of new candidates, or
// 0 when it was refused or only duplicated an earlier shard.
int overlay_loader_commit_published(PreparedShard* p) {
  if (!p) return 0;
  const uint64_t t0 = psx_trace_span_begin();
  int result = 0;
  if (!s_load_freeze && !psx_core_netplay_is_resimulating() && g_overlay_loader_active && p->path[0]) {
    char canon[768];
    const char* root = canonical_root(true);
    // Checked once more, since time has passed since the preparation. A path already loaded is
    // refused, so one file isn't registered twice.
    bool ok = root && published_path_ok(p->path, root, canon, sizeof canon);
    for (size_t i = 0; ok && i < s_loaded_paths.size(); i++) ok = !cache_path_equal(s_loaded_paths[i].c_str(), canon);
    if (ok) {
      const PreparedModule prep{p->module, &p->exports, &p->man};
      p->module = nullptr;  // registration owns it now
      const uint64_t t1 = psx_trace_span_begin();
      const int n = load_dll(canon, &prep);
      psx_trace_span_end(5, t1, (uint32_t)(n < 0 ? 0 : n));
      result = n > 0 ? n : 0;
    }
  }
  overlay_loader_discard_prepared(p);
  psx_trace_span_end(3, t0, (uint32_t)result);
  return result;
}

// ---- counters and queries ----------------------------------------------------------------

void overlay_loader_get_counters(uint64_t* ndlls, uint64_t* invalidations, uint64_t* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* write_pc,
                                 uint32_t* write_addr, uint32_t* write_size, uint64_t* ndlls_again,
                                 uint64_t* revalidations) {
  if (ndlls) *ndlls = s_ndlls;
  if (invalidations) *invalidations = s_invalidations;
  if (no_manifest) *no_manifest = s_no_manifest;
  if (disp_native) *disp_native = s_disp_native;
  if (disp_interp) *disp_interp = s_disp_interp;
  if (stale_blocked) *stale_blocked = s_stale_blocked;
  if (write_pc) *write_pc = s_selfmod_pc;
  if (write_addr) *write_addr = s_selfmod_addr;
  if (write_size) *write_size = s_selfmod_size;
  if (ndlls_again) *ndlls_again = s_ndlls;
  if (revalidations) *revalidations = s_revalidations;
}

void overlay_loader_get_reload_debug(uint32_t* valid, uint64_t* selfmod, uint32_t* candidates, uint32_t* ndlls,
                                     uint32_t* last_crc, uint64_t* crc_calls, uint64_t* crc_misses,
                                     uint32_t* last_crc_again) {
  if (valid) *valid = s_valid_count;
  if (selfmod) *selfmod = s_selfmod;
  if (candidates) *candidates = s_cand_n;
  if (ndlls) *ndlls = s_ndlls;
  if (last_crc) *last_crc = s_last_crc;
  if (crc_calls) *crc_calls = s_rehashes;
  if (crc_misses) *crc_misses = s_rehash_miss;
  if (last_crc_again) *last_crc_again = s_last_crc;
}

int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit) {
  s_irq_suppress = on ? 1 : 0;
  s_irq_ratelimit = ratelimit;
  s_irq_callcount = s_irq_suppressed = 0;
  return s_irq_suppress;
}

void overlay_loader_get_irq_suppress(int* on, uint32_t* ratelimit, uint64_t* suppressed) {
  if (on) *on = s_irq_suppress;
  if (ratelimit) *ratelimit = s_irq_ratelimit;
  if (suppressed) *suppressed = s_irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr_masked,
                                     uint64_t* not_deliverable, uint64_t* entered) {
  if (unit) *unit = s_ci_skip_unit;
  // One counter for several causes: a running shadow check, the suppress switch, a CD-ROM-only
  // request and the cycle budget.
  if (suppressed) *suppressed = s_irq_suppressed;
  if (none) *none = s_ci_skip_none;
  if (sr_masked) *sr_masked = s_ci_skip_sr;
  if (not_deliverable) *not_deliverable = s_ci_skip_deliv;
  if (entered) *entered = s_ci_enter;
}

uint64_t overlay_loader_gen_fastpath() { return s_gen_fastpath; }
uint32_t overlay_loader_range_link_count() { return s_range_link_n; }
int overlay_loader_range_index_overflow() { return s_range_index_overflow; }
uint32_t overlay_loader_lazy_manifest_count() { return (uint32_t)s_lazy.size(); }
int overlay_loader_lazy_manifest_overflow() { return s_lazy_overflow; }
uint64_t overlay_loader_candidate_overflow() { return s_cand_overflow; }
uint64_t overlay_loader_pair_aliases() { return s_pair_aliases; }
uint64_t overlay_loader_segment_alias_interp() { return s_segment_alias_interp; }
uint64_t overlay_loader_segment_native() { return s_segment_native; }
