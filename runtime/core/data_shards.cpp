// Data shards. See data_shards.h.
//
// Capture: entering a function with no matching shard arms a capture; the
// memory paths then note every byte read before being written (with its old
// value) and every byte written, in three byte maps over the flat space (8 MB
// RAM offsets, then the scratchpad). Device accesses, DMA into memory, thread
// switches, a re-entry of the armed function and more than 4 MB of touched
// bytes poison the capture: no shard comes of it. Only the pages touched are
// cleared afterwards, so a capture costs in proportion to what it touched.
//
// Loading refuses a file whole when any header count, byte length or range
// does not fit the file and the flat space: a damaged or hostile file can
// never make a replay write outside guest memory.
#include "runtime/core/data_shards.h"

#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/checksum/crc32.h"
#include "runtime/platform/platform_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

// Replays recorded guest function calls, or records new ones. psx_datashard_enter first pulls in
// the key's files, then looks for a shard whose arguments and read bytes match the present state;
// a match is applied and the call skipped, otherwise a capture is armed. While g_ds_recording is
// set, the ds_note_* functions mark bytes or poison the capture, and psx_datashard_ret turns the
// marks into a shard, saves it and adds it to the buckets. One capture runs at a time, and all of
// its state is file-wide.
int g_ds_recording = 0;

namespace {

// Must stay a power of two: the bucket index is taken with a mask of kBuckets - 1.
constexpr uint32_t kBuckets = 64;
constexpr uint32_t kPageBytes = 4096;
// The last page is partial: it holds just the 1024 scratchpad bytes, so loops over a page clip its
// end to kDsFlatBytes.
constexpr uint32_t kPages = (kDsFlatBytes + kPageBytes - 1) / kPageBytes;  // 2049
constexpr uint32_t kReplayChunk_cycles = 2048;
// Position i here is slot i of DataShard::regs, in memory and in the file, so reordering breaks
// existing files. HI and LO follow in slots 17 and 18. Registers not listed, r31 among them, keep
// the caller's values on replay.
const uint32_t kRegIndex[kDsResultRegs - 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};

// enters also counts nested calls met during a capture. verify_fail counts shards rather than
// calls, so one entry can raise it several times.
struct Stats {
    uint64_t enters, replays, armed, ok, poisoned, verify_fail, shards, bytes_replayed, cycles_credited;
    uint64_t poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
    uint32_t last_key, last_poison_key;
};

int s_enabled = 0;
std::string s_folder;
// Heads of chains linked through DataShard::next. The pointers are borrowed from s_owned, whose
// growth moves the unique_ptrs but not the shards.
DataShard* s_buckets[kBuckets];
std::vector<std::unique_ptr<DataShard>> s_owned;
// Keys whose files have been looked for, whether or not one was found.
uint32_t s_loaded_keys[kDsMaxLoadedKeys];
uint32_t s_loaded_count = 0;
Stats s_stats;

// Capture state.
int s_poisoned = 0;
uint32_t s_armed_key = 0;
CPUState* s_ctx = nullptr;
// Stack pointer and return address at entry; together they identify the return that ends the
// capture.
uint32_t s_sp = 0, s_ra = 0, s_args[4];
uint64_t s_start_cycle = 0;
// One byte per flat offset in each map. s_before has meaning only where s_read_flag is set, which
// is why it is never cleared.
std::unique_ptr<uint8_t[]> s_read_flag, s_write_flag, s_before;
uint8_t s_page_touched[kPages];
// Touched pages in order of first touch, each listed once; s_page_touched keeps duplicates out.
std::vector<uint32_t> s_pages;
uint32_t s_touched_bytes = 0;

enum PoisonCause { kPoisonMmio, kPoisonDma, kPoisonThread, kPoisonBudget, kPoisonStale };

// Counts the first cause only. The capture stays armed but useless until psx_datashard_ret drops
// it or ds_reset clears it.
void poison(PoisonCause c) {
    if (s_poisoned) return;
    s_poisoned = 1;
    s_stats.last_poison_key = s_armed_key;
    switch (c) {
    case kPoisonMmio: s_stats.poison_mmio++; break;
    case kPoisonDma: s_stats.poison_dma++; break;
    case kPoisonThread: s_stats.poison_thread++; break;
    case kPoisonBudget: s_stats.poison_budget++; break;
    case kPoisonStale: s_stats.poison_stale++; break;
    }
}

// Assembled byte by byte, so files read the same on a host of either byte order and need no
// alignment.
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t rd64(const uint8_t* p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Current value of a flat byte.
uint8_t flat_byte(uint32_t off) {
    if (off >= kDsScratchBase) return memory_get_scratchpad_ptr()[off - kDsScratchBase];
    return memory_get_ram_ptr()[off & g_psx_ram_mask];
}

// Flat offset of a guest address: 0 none, 1 mapped, -1 device access.
int flat_offset(uint32_t a, uint32_t* off) {
    uint32_t p = a & 0x1FFFFFFFu;
    // Tests physical address bits 23 to 28, so the low 8 MB matches through every segment:
    // 0x80012345 and 0xA0012345 both give 0x12345 before the RAM mask. Scratchpad address
    // 0x1F800010 gives 0x800010, and 0x1F801070 counts as a device.
    if ((a & 0x1F800000u) == 0) {
        *off = p & g_psx_ram_mask;
        return 1;
    }
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
        *off = kDsScratchBase + (p - 0x1F800000u);
        return 1;
    }
    if (p <= 0x1FBFFFFFu) return -1;
    return 0;  // BIOS ROM: ignored
}

void touch_page(uint32_t off) {
    uint32_t page = off / kPageBytes;
    if (!s_page_touched[page]) {
        s_page_touched[page] = 1;
        s_pages.push_back(page);
    }
}

// Relies on s_pages naming every page with a flag set; a flag set without touch_page would leak
// into the next capture. Also lifts the poison.
void clear_capture_maps() {
    for (uint32_t page : s_pages) {
        uint32_t lo = page * kPageBytes, n = std::min(kPageBytes, kDsFlatBytes - lo);
        std::memset(s_read_flag.get() + lo, 0, n);
        std::memset(s_write_flag.get() + lo, 0, n);
        s_page_touched[page] = 0;
    }
    s_pages.clear();
    s_touched_bytes = 0;
    s_poisoned = 0;
}

// Counts flags set, so a byte read and later written counts twice. Exactly kDsCaptureBudgetBytes
// is still accepted; one more poisons.
bool count_byte() {
    if (++s_touched_bytes > kDsCaptureBudgetBytes) {
        poison(kPoisonBudget);
        return false;
    }
    return true;
}

// Turns flags into ascending, non-overlapping ranges, the order ranges_fit demands on loading.
// Flags at 0xFFE to 0x1001, with pages 0 and 1 touched, become one range {0xFFE, 4}. Reads and
// writes share the page list, so a page may hold no flag of the wanted kind.
void build_ranges(const uint8_t* flags, std::vector<DsRange>* out) {
    out->clear();
    std::vector<uint32_t> pages = s_pages;
    std::sort(pages.begin(), pages.end());
    bool open = false;
    DsRange cur{0, 0};
    uint32_t prev_page = 0xFFFFFFFFu;
    for (uint32_t page : pages) {
        // A run only continues into the next page when that page was touched too.
        if (open && page != prev_page + 1) {
            out->push_back(cur);
            open = false;
        }
        uint32_t lo = page * kPageBytes, hi = std::min(lo + kPageBytes, kDsFlatBytes);
        for (uint32_t off = lo; off < hi; ++off) {
            if (flags[off]) {
                if (!open) {
                    cur = DsRange{off, 0};
                    open = true;
                }
                cur.length++;
            } else if (open) {
                out->push_back(cur);
                open = false;
            }
        }
        prev_page = page;
    }
    if (open) out->push_back(cur);
}

// Guards the replay loops, which index the byte vectors with a running position and no check: the
// lengths must sum to exactly the bytes held. Ranges that merely touch are accepted.
bool ranges_fit(const std::vector<DsRange>& ranges, uint64_t bytes, std::string* why, const char* what) {
    uint64_t total = 0;
    uint64_t last_end = 0;
    for (const DsRange& r : ranges) {
        // Widened to 64 bits first: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and
        // pass the bound.
        uint64_t end = uint64_t(r.offset) + r.length;
        if (r.length == 0 || end > kDsFlatBytes) {
            if (why) *why = std::string(what) + " range outside guest memory";
            return false;
        }
        // Ranges are written in ascending order without overlap.
        if (r.offset < last_end) {
            if (why) *why = std::string(what) + " ranges overlap or are out of order";
            return false;
        }
        last_end = end;
        total += r.length;
    }
    if (total != bytes) {
        if (why) *why = std::string(what) + " ranges do not add up to the byte count";
        return false;
    }
    return true;
}

// A shard with no reads matches any memory, so its arguments alone decide.
bool matches_memory(const DataShard& s) {
    size_t pos = 0;
    for (const DsRange& r : s.reads)
        for (uint32_t i = 0; i < r.length; ++i)
            if (flat_byte(r.offset + i) != s.read_bytes[pos++]) return false;
    return true;
}

// Puts the shard at the head of its chain, so the newest is tried first. Key 0x80010010 goes to
// bucket 4: shifted right by 2 it is 0x20004004, and the low six bits are 4.
void insert_shard(std::unique_ptr<DataShard> s) {
    uint32_t b = (s->key >> 2) & (kBuckets - 1);
    s->next = s_buckets[b];
    s_buckets[b] = s.get();
    s_owned.push_back(std::move(s));
    s_stats.shards++;
}

}  // namespace

// With a null argument the folder keeps its earlier value. While it is empty, loading and saving
// do nothing and shards live in memory only.
void ds_init(const char* base, const char* name) {
    if (!base || !name) return;
    s_folder = std::string(base) + "/" + name + "/datashards";
    std::error_code ec;
    std::filesystem::create_directories(s_folder, ec);
}

void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }
int ds_enabled() { return s_enabled; }
const std::string& ds_folder() { return s_folder; }
uint32_t ds_shard_count() { return uint32_t(s_owned.size()); }

// The buckets must be emptied along with s_owned, or they would point at freed shards. The folder
// is kept, so files can be loaded again once the feature is re-enabled.
void ds_reset() {
    std::memset(s_buckets, 0, sizeof s_buckets);
    s_owned.clear();
    s_loaded_count = 0;
    s_stats = Stats{};
    if (s_read_flag) clear_capture_maps();
    g_ds_recording = 0;
    s_ctx = nullptr;
    s_enabled = 0;
}

// Returns 1 when the call was replayed: its effects are in place, pc is at the return address, and
// the body must not run. Returns 0 when the body has to run, whether or not it is being captured.
int psx_datashard_enter(CPUState* ctx, uint32_t key) {
    if (!s_enabled || !ctx) return 0;
    s_stats.enters++;
    s_stats.last_key = key;
    if (g_ds_recording) {
        // A nested call is neither replayed nor captured itself; its accesses become part of the
        // outer capture. The same key again, or another context, falls through and poisons.
        if (ctx == s_ctx && key != s_armed_key) return 0;  // nested call: recording goes on
        poison(kPoisonStale);
        return 0;
    }
    ds_load_key(key);
    uint32_t args[4] = {ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7]};
    for (DataShard* s = s_buckets[(key >> 2) & (kBuckets - 1)]; s; s = s->next) {
        if (s->key != key || std::memcmp(s->args, args, sizeof args) != 0) continue;
        // Another shard with the same arguments may have been recorded over different memory, so
        // the search goes on.
        if (!matches_memory(*s)) {
            s_stats.verify_fail++;
            continue;
        }
        s->hits++;
        s_stats.replays++;
        size_t pos = 0;
        for (const DsRange& r : s->writes) {
            if (r.offset >= kDsScratchBase) {
                for (uint32_t i = 0; i < r.length; ++i)
                    psx_write_byte(0x1F800000u + (r.offset - kDsScratchBase) + i, s->write_bytes[pos++]);
            } else {
                for (uint32_t i = 0; i < r.length; ++i) psx_write_byte(0x80000000u + r.offset + i, s->write_bytes[pos++]);
                dirty_ram_mark_executable_range(r.offset, r.length);
            }
        }
        for (uint32_t i = 0; i < kDsResultRegs - 2; ++i) ctx->r[kRegIndex[i]] = s->regs[i];
        ctx->hi = s->regs[17];
        ctx->lo = s->regs[18];
        s_stats.bytes_replayed += s->write_bytes.size();
        // r31 is not among the restored registers, so it still holds the caller's return address.
        uint32_t ret = ctx->r[31];
        // Charges in pieces so that interrupts are checked along the way instead of once at the
        // end: 5000 cycles go as 2048, 2048 and 904. Memory and registers are already final, so a
        // handler sees the finished call.
        for (uint64_t left = s->cycles; left;) {
            uint32_t n = uint32_t(std::min<uint64_t>(left, kReplayChunk_cycles));
            psx_cyc_batch_flush();
            psx_cpu_charge(n);
            psx_check_interrupts_at(ctx, ret);
            left -= n;
        }
        s_stats.cycles_credited += s->cycles;
        ctx->pc = ret;
        return 1;
    }
    // Allocated at the first capture, about 24 MB in all. They must start zeroed, because later
    // clearing covers touched pages only.
    if (!s_read_flag) {
        s_read_flag.reset(new (std::nothrow) uint8_t[kDsFlatBytes]());
        s_write_flag.reset(new (std::nothrow) uint8_t[kDsFlatBytes]());
        s_before.reset(new (std::nothrow) uint8_t[kDsFlatBytes]());
        // All three or none: elsewhere s_read_flag alone is tested to tell whether the maps exist.
        if (!s_read_flag || !s_write_flag || !s_before) {
            s_read_flag.reset();
            s_write_flag.reset();
            s_before.reset();
            return 0;
        }
    }
    clear_capture_maps();
    s_ctx = ctx;
    s_armed_key = key;
    s_sp = ctx->r[29];
    s_ra = ctx->r[31];
    std::memcpy(s_args, args, sizeof args);
    s_start_cycle = psx_cycle_count;
    s_stats.armed++;
    g_ds_recording = 1;
    return 0;
}

void ds_note_read(uint32_t addr, int size) {
    if (!g_ds_recording || s_poisoned || !s_read_flag) return;
    uint32_t off;
    int k = flat_offset(addr, &off);
    if (k < 0) return poison(kPoisonMmio);
    if (k == 0) return;
    for (int i = 0; i < size && off + uint32_t(i) < kDsFlatBytes; ++i) {
        uint32_t o = off + uint32_t(i);
        // A byte the function has already written is its own product, not an input, and a second
        // read adds nothing.
        if (s_write_flag[o] || s_read_flag[o]) continue;
        s_read_flag[o] = 1;
        s_before[o] = flat_byte(o);
        touch_page(o);
        if (!count_byte()) return;
    }
}

// Only marks the bytes; their values are fetched at the return, so overwritten intermediate values
// are never stored.
void ds_note_write(uint32_t addr, int size) {
    if (!g_ds_recording || s_poisoned || !s_read_flag) return;
    uint32_t off;
    int k = flat_offset(addr, &off);
    if (k < 0) return poison(kPoisonMmio);
    if (k == 0) return;
    // Clips accesses at the end of the scratchpad: four bytes at 0x1F8003FE mark two.
    for (int i = 0; i < size && off + uint32_t(i) < kDsFlatBytes; ++i) {
        uint32_t o = off + uint32_t(i);
        if (s_write_flag[o]) continue;
        s_write_flag[o] = 1;
        touch_page(o);
        if (!count_byte()) return;
    }
}

void ds_note_mmio() {
    if (g_ds_recording) poison(kPoisonMmio);
}
// The address is ignored, so a transfer to memory the function never uses drops the capture too.
void ds_note_dma_write(uint32_t, int) {
    if (g_ds_recording) poison(kPoisonDma);
}
void ds_note_thread_switch(uint32_t, uint32_t) {
    if (g_ds_recording) poison(kPoisonThread);
}

// Called on returns in general; those that do not match the armed context, stack pointer and
// return address, such as a nested call's, are ignored.
void psx_datashard_ret(CPUState* ctx) {
    if (!g_ds_recording || ctx != s_ctx || ctx->r[29] != s_sp || ctx->r[31] != s_ra) return;
    g_ds_recording = 0;
    if (s_poisoned) {
        s_stats.poisoned++;
        clear_capture_maps();
        return;
    }
    auto s = std::make_unique<DataShard>();
    s->key = s_armed_key;
    std::memcpy(s->args, s_args, sizeof s_args);
    build_ranges(s_read_flag.get(), &s->reads);
    for (const DsRange& r : s->reads)
        s->read_bytes.insert(s->read_bytes.end(), s_before.get() + r.offset, s_before.get() + r.offset + r.length);
    build_ranges(s_write_flag.get(), &s->writes);
    for (const DsRange& r : s->writes)
        for (uint32_t i = 0; i < r.length; ++i) s->write_bytes.push_back(flat_byte(r.offset + i));
    s->crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
    for (uint32_t i = 0; i < kDsResultRegs - 2; ++i) s->regs[i] = ctx->r[kRegIndex[i]];
    s->regs[17] = ctx->hi;
    s->regs[18] = ctx->lo;
    s->cycles = psx_cycle_count - s_start_cycle;
    s->hits = 0;
    s_stats.ok++;
    // Saved before insert_shard, since the move leaves s empty.
    ds_persist(s.get());
    insert_shard(std::move(s));
    clear_capture_maps();
}

// The field order must agree with the offsets in ds_parse_file: 32 bytes of fixed fields,
// arguments at 32, registers at 48, ranges from 124. The checksum and hit count are not stored.
std::vector<uint8_t> ds_serialize(const DataShard& s) {
    std::vector<uint8_t> v;
    v.insert(v.end(), {'P', 'D', 'S', '1'});
    put32(v, s.key);
    put32(v, uint32_t(s.cycles));
    put32(v, uint32_t(s.cycles >> 32));
    put32(v, uint32_t(s.reads.size()));
    put32(v, uint32_t(s.writes.size()));
    put32(v, uint32_t(s.read_bytes.size()));
    put32(v, uint32_t(s.write_bytes.size()));
    for (uint32_t a : s.args) put32(v, a);
    for (uint32_t r : s.regs) put32(v, r);
    for (const DsRange& r : s.reads) {
        put32(v, r.offset);
        put32(v, r.length);
    }
    v.insert(v.end(), s.read_bytes.begin(), s.read_bytes.end());
    for (const DsRange& r : s.writes) {
        put32(v, r.offset);
        put32(v, r.length);
    }
    v.insert(v.end(), s.write_bytes.begin(), s.write_bytes.end());
    return v;
}

// On failure out may already be partly filled, so the caller has to discard it.
bool ds_parse_file(const uint8_t* d, size_t size, DataShard* out, std::string* why) {
    auto fail = [&](const char* m) {
        if (why) *why = m;
        return false;
    };
    if (size < kDsHeaderBytes) return fail("shorter than the shard header");
    if (std::memcmp(d, "PDS1", 4) != 0) return fail("not a data shard (magic)");
    uint32_t R = rd32(d + 16), W = rd32(d + 20), LR = rd32(d + 24), LW = rd32(d + 28);
    // Every length must fit both the file and the flat guest space before
    // anything is allocated from it.
    if (LR > kDsFlatBytes || LW > kDsFlatBytes || R > LR || W > LW) return fail("range counts or byte lengths out of bounds");
    // One 4-byte read range and one 4-byte write range need 124 + 8 + 4 + 8 + 4 = 148 bytes.
    uint64_t need = uint64_t(kDsHeaderBytes) + 8ull * R + LR + 8ull * W + LW;
    if (need != size) return fail(need > size ? "truncated" : "oversized: trailing bytes after the shard");
    out->next = nullptr;
    out->key = rd32(d + 4);
    out->cycles = rd64(d + 8);
    for (int i = 0; i < 4; ++i) out->args[i] = rd32(d + 32 + 4 * i);
    for (uint32_t i = 0; i < kDsResultRegs; ++i) out->regs[i] = rd32(d + 48 + 4 * i);
    size_t pos = kDsHeaderBytes;
    out->reads.resize(R);
    for (uint32_t i = 0; i < R; ++i, pos += 8) out->reads[i] = DsRange{rd32(d + pos), rd32(d + pos + 4)};
    out->read_bytes.assign(d + pos, d + pos + LR);
    pos += LR;
    out->writes.resize(W);
    for (uint32_t i = 0; i < W; ++i, pos += 8) out->writes[i] = DsRange{rd32(d + pos), rd32(d + pos + 4)};
    out->write_bytes.assign(d + pos, d + pos + LW);
    if (!ranges_fit(out->reads, LR, why, "read")) return false;
    if (!ranges_fit(out->writes, LW, why, "write")) return false;
    out->crc = crc32_compute(out->read_bytes.data(), out->read_bytes.size());
    out->hits = 0;
    return true;
}

// Scans the folder at most once per key until ds_reset, so files added later go unnoticed. Once
// the table is full, further keys are not loaded but can still be captured.
void ds_load_key(uint32_t key) {
    for (uint32_t i = 0; i < s_loaded_count; ++i)
        if (s_loaded_keys[i] == key) return;
    if (s_loaded_count >= kDsMaxLoadedKeys) return;
    s_loaded_keys[s_loaded_count++] = key;
    if (s_folder.empty()) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(s_folder, ec)) {
        std::string name = entry.path().filename().string();
        // The shortest name is the nine-character prefix, one more character and ".dss", 14 in
        // all.
        if (name.size() < 14 || name.compare(0, 9, prefix) != 0 || entry.path().extension() != ".dss") continue;
        std::string data;
        if (!plat_file_read_all(entry.path().string(), &data)) continue;
        auto s = std::make_unique<DataShard>();
        std::string why;
        if (!ds_parse_file(reinterpret_cast<const uint8_t*>(data.data()), data.size(), s.get(), &why)) {
            std::fprintf(stderr, "tolvane: data shard %s refused: %s\n", entry.path().string().c_str(), why.c_str());
            continue;
        }
        // The name is only a filter; the key inside the file decides the bucket, so the two have
        // to agree.
        if (s->key != key) {
            std::fprintf(stderr, "tolvane: data shard %s refused: its key does not match the file name\n",
                         entry.path().string().c_str());
            continue;
        }
        insert_shard(std::move(s));
    }
}

void ds_persist(const DataShard* s) {
    if (!s || s_folder.empty()) return;
    char name[64];
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", s->key, s->crc);
    std::vector<uint8_t> bytes = ds_serialize(*s);
    plat_file_replace_text(s_folder + name, std::string(bytes.begin(), bytes.end()));
}

// Writes members without the enclosing braces, which the caller supplies. As with snprintf, a
// result of size or more means the text was cut short.
int ds_stats_json(char* buf, int size) {
    return std::snprintf(buf, size_t(size > 0 ? size : 0),
                         "\"enabled\":%d,\"enters\":%" PRIu64 ",\"replays\":%" PRIu64 ",\"captures_armed\":%" PRIu64
                         ",\"captures_ok\":%" PRIu64 ",\"captures_poisoned\":%" PRIu64 ",\"verify_fail\":%" PRIu64
                         ",\"shards\":%" PRIu64 ",\"bytes_replayed\":%" PRIu64 ",\"cyc_credited\":%" PRIu64
                         ",\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%" PRIu64
                         ",\"poison_dma\":%" PRIu64 ",\"poison_thread\":%" PRIu64 ",\"poison_budget\":%" PRIu64
                         ",\"poison_stale\":%" PRIu64,
                         s_enabled, s_stats.enters, s_stats.replays, s_stats.armed, s_stats.ok, s_stats.poisoned,
                         s_stats.verify_fail, s_stats.shards, s_stats.bytes_replayed, s_stats.cycles_credited,
                         g_ds_recording, s_stats.last_key, s_stats.last_poison_key, s_stats.poison_mmio,
                         s_stats.poison_dma, s_stats.poison_thread, s_stats.poison_budget, s_stats.poison_stale);
}
