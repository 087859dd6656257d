// Native overlay shard loader and dispatch: the run-time half of native
// overlay shards (shared libraries whose exported functions implement guest
// functions of overlay code, each with a manifest of the RAM ranges it was
// compiled from and their CRC-32).
//
// It keeps the table of loaded shard functions (candidates), decides for a
// guest target whether a candidate may run natively (live RAM must still
// hold exactly the bytes it was compiled from), loads a matching shard from
// the cache on demand, runs native code with the cycle, interrupt and
// nesting protocol the runtime expects, and otherwise leaves the target to
// the interpreter. Cache layout under the root:
//   <root>/<title>/<gcc|tcc>/linux-x64/cg18_e060fa62_gc<config hash>_f0/
//     [seg-kuseg/|seg-kseg1/]<region>_<crc>[_<x>].so and .ranges
//
// Emulation thread only. Inactive (every query 0) until overlay_loader_init.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CPUState;
struct ShardCallbacks;

// ---- manifest (".ranges") ----------------------------------------------------

struct ShardManifestFn {
  uint32_t entry;  // as written
  uint32_t crc;
  uint32_t present;
  uint32_t start[16];
  uint32_t len[16];
  int32_t count;
};
struct ShardManifest {
  std::vector<ShardManifestFn> fns;
  int provenance;    // 0 none, 1 hosted-v1, 2 orphan-v1, -1 bad
  uint32_t segment;  // 0, 0x80000000 or 0xA0000000
  uint64_t pair_id;
  int has_pair;
};
// 1 when the manifest text is accepted (see the cache format); *out holds
// what was parsed either way.
int overlay_manifest_parse(const char* text, size_t size, ShardManifest* out);
// Structural check of one function record.
int man_structurally_valid(const ShardManifestFn& f);
// 1 when the RAM words of the ranges hold no branch-likely, coprocessor
// branch or unknown REGIMM form and every branch's delay slot lies inside
// the ranges and is no branch itself (so the CRC covers every slot).
int ranges_delay_slots_hashed(const uint32_t* start, const uint32_t* len, int32_t n);

// ---- loader ------------------------------------------------------------------

// Sets up the loader over the cache and scans it; afterwards the loader is active.
void overlay_loader_init(const char* cache_root, const char* title_id, uint32_t config_hash);
// 1 when native shard code ran for target (pc = the next guest address), 0
// when the caller interprets.
int overlay_loader_dispatch(CPUState* ctx, uint32_t target);
// 1 when the callee ran natively as a unit.
int overlay_loader_call_native(CPUState* ctx, uint32_t callee);

// Exact-entry bitmap: one bit per RAM word, set for candidate entries and
// the manifest entries of cached shards. The interpreter tests it before
// offering a target, so targets of no shard cost one bit test.
extern uint32_t g_overlay_exact_entry_bitmap[(8u << 20) / 4 / 32];
extern int g_overlay_loader_active;
inline int overlay_loader_is_candidate(uint32_t addr) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  return g_overlay_loader_active && p < 0x800000u && !(p & 3) &&
         ((g_overlay_exact_entry_bitmap[p >> 7] >> ((p >> 2) & 31)) & 1u);
}

// Index of the best valid candidate of segment s whose ranges cover physical
// p (its code beginning at its entry), or -1.
int32_t overlay_find_by_range(uint32_t s, uint32_t p);
// Registers one shard; the number of candidates, 0 on rejection, -1 for a
// duplicate pair.
int load_one_dll_impl(const char* path);
// Scans the cache again (new files only), preloads BIOS-resident shards and
// forgets the checked regions and recorded misses; skipped while inactive,
// frozen or re-running netplay frames.
void overlay_loader_rescan();
const ShardCallbacks* overlay_loader_callbacks();
// The mod runtime's slots of the callback table (45, 51, 52, 53 and 54). The
// mod runtime lies above the loader: it hands them over from a static
// initialiser, so before the first scan; until then they are null.
struct OverlayModCallbacks {
  int (*function_entry)(CPUState* ctx, uint32_t target);                             // slot 45
  void (*instruction)(CPUState* ctx, uint32_t pc, uint32_t word);                     // slot 51
  uint32_t (*memory_address)(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);  // slot 52
  int32_t (*immediate_select)(uint32_t pc, uint32_t word);                            // slot 53
  int (*try_function_replacement)(CPUState* ctx, uint32_t target);                   // slot 54
};
void overlay_loader_set_mod_callbacks(const OverlayModCallbacks& callbacks);
uint32_t overlay_loader_codegen_hash();
const char* overlay_loader_arch_abi();
// The folder of the cache for a tier ("gcc", "tcc").
std::string overlay_loader_tag_folder(const char* tier);

// Shard callbacks (slots 0 to 3 and 16).
uint32_t overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t ret);
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, uint32_t target);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState* ctx, int owner, uint32_t pc);

// Switches and queries of the debug server.
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
uint32_t overlay_loader_native_block_add(uint32_t addr);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(uint32_t* out, int capacity);
uint64_t overlay_loader_native_block_hits();
// Interrupt checks from native code: suppression on/off and its rate limit
// (0 becomes 1: every N-th check gets through).
void overlay_loader_irq_suppress(int on, uint32_t ratelimit);
void overlay_loader_irq_settings(int* suppressed, uint32_t* ratelimit, uint64_t* calls, uint64_t* skipped);
void overlay_loader_cps_probe_set(uint32_t addr);
void overlay_loader_cps_probe_get(uint32_t* addr, uint64_t* hits, uint32_t* found_entry, int32_t* cand,
                                  int32_t* ranges, int32_t* matched, int32_t* outcome, int32_t* in_range);
uint32_t overlay_loader_registered_count();
// 1 when a cache row of that region and CRC, manifest read, not failed and
// fully indexed, has every function matching live RAM.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t region_crc);
// Called by overlay capture; nothing to do here.
void overlay_loader_check_cache(uint32_t region, uint32_t region_crc);
// Native nesting (render passes save and restore it around a checkpoint):
// the depth is applied only when at most 64.
void overlay_loader_set_native_nesting(uint32_t depth, uint32_t inprogress);
void overlay_loader_native_nesting(uint32_t* depth, uint32_t* inprogress);
int32_t overlay_loader_call_unit_depth();
void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count);
// Writes 0 to out; the last CRC the loader computed.
uint32_t psx_overlay_resident_crc_at(uint32_t addr, uint32_t* out);
// Registration times in microseconds: total, longest and last.
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
// The entry with the highest count in the hot table (PSX_RUNTIME_PERF_DIAG)
// and that count, 0 and 0 when off; every count is reset.
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count);
// Bytes the loader's tables take (its fixed tables and what it allocated).
size_t overlay_loader_memory_bytes();
uint32_t overlay_loader_get_inprogress();
const char* overlay_loader_last_msg();

// The loader's counters (status view).
struct OverlayLoaderStatus {
  int active;
  uint32_t candidates, valid, rows, loaded_shards, lazy_entries, checked_regions;
  uint64_t native_calls, disp_native, disp_interp, lazy_loads, lazy_fail, misses, miss_hits, rehashes, gen_fastpath,
      invalidations, revalidations, stale_blocked, would_run_native, bad_entries, pair_aliases, cand_overflow,
      refusals;
  uint32_t last_crc;     // CRC of the last region checked (0 when not in RAM)
  int last_file_found;   // 1 once a shard file matched a checked region
};
void overlay_loader_status(OverlayLoaderStatus* out);

// The status fields as JSON members without braces, and the JSON views
// (snprintf-like; the length written).
int overlay_loader_status_json(char* buf, size_t size);
int overlay_loader_dump_native_ring(char* buf, size_t size);
int overlay_loader_dump_candidates(char* buf, size_t size);
int overlay_loader_dump_candidates_at(char* buf, size_t size, uint32_t addr);
int overlay_loader_dump_lazy_at(char* buf, size_t size, uint32_t addr);

// ---- shadow checks ----------------------------------------------------------------
// With shadow checks on, a selected candidate's entry runs the interpreter
// (whose result counts) and then the shard on a copy of the same input, its
// memory accesses replayed from the interpreter's trace; a shard that
// differs in any way is interpreted from then on.
int overlay_loader_set_diff_mode(int on);
// 0, or the one physical entry address checks are narrowed to.
void overlay_loader_set_diff_addr(uint32_t addr);
// Shadow calls, divergences and the captured detail's entry (0 when none).
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_entry);
int overlay_loader_dump_shadow(char* buf, size_t size);
int overlay_loader_dump_shadow_detail(char* buf, size_t size);
// Functions blacklisted by writes into their own code, and the last such
// write's guest pc, address and size.
void overlay_loader_selfmod_stats(uint64_t* count, uint32_t* pc, uint32_t* addr, uint32_t* size);
// A candidate's shadow state (index as in the candidate views): passes,
// device-touch mark and state (0 valid, 1 stale, 2 blacklisted); 0 when no such candidate.
int overlay_loader_candidate_shadow(uint32_t index, uint32_t* passes, int32_t* device_touch, int32_t* state);
// Test hook: counts a divergence of the given kind for entry and keeps its
// record as a failed check would (within the overall and per-entry caps).
void overlay_loader_note_divergence_for_test(uint32_t entry, int32_t kind);

// ---- fingerprint log ----------------------------------------------------------------
// PSX_OVERLAY_FP_LOG non-empty and not starting with "0" (read once).
int overlay_fp_enabled();
// The 32 general registers, hi and lo (34 words).
void overlay_regs_snap(uint32_t* dst, const CPUState* ctx);
// CRC-32 over registers 1 to 31, hi and lo of a snapshot.
uint32_t overlay_regs_crc(const uint32_t* snap);
// Appends a record of a call of callee (input snapshot, ctx after the call);
// the output CRC.
uint32_t overlay_fp_log(uint32_t callee, const uint32_t* in_snap, const CPUState* ctx, int native);
// The newest 65536 records as a JSON array; the number written, -1 when the
// file cannot be opened (or written).
int overlay_loader_write_fp_file(const char* path);
int overlay_loader_write_fp_stream(FILE* f);

// ---- publication ------------------------------------------------------------------
// A shard checked and loaded on the publishing thread, registered on the
// emulation thread.
struct PreparedShard;
PreparedShard* overlay_loader_prepare_published(const char* path);
// The number of candidates registered; 0 when refused (the record is freed either way).
int overlay_loader_commit_published(PreparedShard* prepared);
void overlay_loader_discard_prepared(PreparedShard* prepared);

// ---- counters and queries (each out-pointer may be null) ----------------------------
// Registered shards, invalidations, function exports without a manifest
// record, native, interpreted and stale-blocked dispatches, the last
// offending code write's pc, address and size, registered shards again, revalidations.
void overlay_loader_get_counters(uint64_t* ndlls, uint64_t* invalidations, uint64_t* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* write_pc,
                                 uint32_t* write_addr, uint32_t* write_size, uint64_t* ndlls_again,
                                 uint64_t* revalidations);
// Valid candidates, functions blacklisted by writes, candidates, registered
// shards, the last CRC, CRC computations, CRC misses, the last CRC again.
void overlay_loader_get_reload_debug(uint32_t* valid, uint64_t* selfmod, uint32_t* candidates, uint32_t* ndlls,
                                     uint32_t* last_crc, uint64_t* crc_calls, uint64_t* crc_misses,
                                     uint32_t* last_crc_again);
// Sets suppression and rate limit as given and zeroes the call and suppression counters.
int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit);
void overlay_loader_get_irq_suppress(int* on, uint32_t* ratelimit, uint64_t* suppressed);
// Interrupt checks from native code: skipped for a unit call, suppressed,
// nothing pending, SR masked, not deliverable, entered.
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr_masked,
                                     uint64_t* not_deliverable, uint64_t* entered);
uint64_t overlay_loader_gen_fastpath();
uint32_t overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
uint32_t overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();
uint64_t overlay_loader_candidate_overflow();
uint64_t overlay_loader_pair_aliases();
// Unit calls outside kseg0 that ran natively or were left to the interpreter.
uint64_t overlay_loader_segment_alias_interp();
uint64_t overlay_loader_segment_native();
