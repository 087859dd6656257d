// The XXH3-layout pack object, shared by its creation, config.yaml reader,
// decode cache, upload tracking and matching, and texture dumps.
#pragma once
#include "runtime/gpu/textures/hd_texture_pack_internal.h"
#include "runtime/gpu/textures/hd_texture_query.h"
#include "runtime/gpu/textures/xxh_texture_key.h"
#include "runtime/gpu/textures/xxh_texture_pack.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct XxhTextureEntry {
  XxhTextureKey key;
  std::string path;  // UTF-8
  bool ambiguous = false;
};

struct XxhTexturePageGroup {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  std::unordered_map<uint64_t, std::vector<uint64_t>> by_hash;
};

// Decoded pixels: the same record as the CRC-32 layout's.
using XxhTextureImage = HdDecodedImage;

struct XxhTextureDecode {
  int32_t state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
  std::string path;
  std::shared_ptr<const XxhTextureImage> image;
  uint64_t last_use = 0;
  bool pinned = false;
};

enum : int32_t { kXxhDecodeQueued = 0, kXxhDecodeBusy = 1, kXxhDecodeReady = 2, kXxhDecodeFailed = 3 };

constexpr uint64_t kXxhDefaultCacheBytes = 67108864;
constexpr uint64_t kXxhMaxImageFileBytes = 67108864;
constexpr size_t kXxhMaxPendingDecodes = 32;
constexpr size_t kXxhMaxUnpinnedDecodes = 512;

// A rectangle of VRAM in 16-bit words, inside the 1024 x 512 words.
struct XxhRect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

// One way draws sampled a source: the union of the sampled areas (relative to
// the source's origin) with one palette.
struct XxhPaletteRecord {
  int32_t x = 0, y = 0, w = 0, h = 0;
  uint16_t palette[256] = {};
  uint64_t palette_hash = 0;
  uint32_t palette_count = 0;  // 16 or 256, cut at the end of the VRAM line; 0 for 16-bit
  uint16_t clut_x = 0, clut_y = 0;
  uint16_t page_x = 0, page_y = 0;
  uint8_t format = 0;  // 0 4-bit, 1 8-bit, 2 16-bit
  bool semitransparent = false;
};

// A snapshot of VRAM words taken for an upload (page 0) or a texture page
// (page 1), with its hash and the usage draws recorded on it.
struct XxhSource {
  XxhRect rect;
  uint64_t hash = 0;
  std::vector<uint16_t> pixels;  // rect.w x rect.h, row after row
  std::vector<XxhPaletteRecord> records;
  const XxhTexturePack* owner = nullptr;
  uint8_t page = 0;
  bool drawn = false;
  bool pending = false;
};
using XxhSourceRef = std::shared_ptr<XxhSource>;

struct XxhUpload {
  XxhSourceRef source;
  XxhRect rect;  // what of the source's rectangle this upload still stands for
  uint32_t splits = 0;
};

struct XxhPageSource {
  XxhSourceRef source;
  uint8_t format = 0;
  uint16_t clut_x = 0, clut_y = 0;
};

struct XxhCopyCapture {
  XxhRect source_rect;
  XxhRect upload_rect;
  uint32_t splits = 0;
};

struct XxhHashCacheEntry {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  uint64_t hash = 0;
  const uint16_t* vram = nullptr;
};

struct XxhMatchCache {
  uint16_t page_x = 0, page_y = 0;
  uint8_t depth = 0, u_min = 0, u_max = 0, v_min = 0, v_max = 0;
  uint16_t clut_x = 0, clut_y = 0;
  const uint16_t* vram = nullptr;
  uint64_t vram_words = 0;
  int32_t semitransparent = 0;
  int32_t result = 0;
  std::vector<XxhTextureMatch> matches;
};

// Names already dumped: a set and the same names in insertion order. Shared
// between a pack and the pack that takes its tracking over.
struct XxhDumpHistory {
  std::unordered_set<std::string> names;
  std::deque<std::string> order;
};

struct XxhDump {
  std::filesystem::path target;  // dumps folder / name.png
  std::filesystem::path root;    // the pack root the dumps folder must stay in
  std::shared_ptr<const XxhTextureImage> image;
};

constexpr size_t kXxhMaxQueuedDumps = 8;
constexpr uint64_t kXxhMaxQueuedDumpBytes = 33554432;
constexpr size_t kXxhDumpHistoryNames = 8192;

struct XxhTextureWorker {
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uint64_t, XxhTextureDecode> decodes;
  std::deque<uint64_t> decode_queue;
  std::deque<XxhDump> dump_queue;
  std::thread worker;
  uint64_t decode_budget = kXxhDefaultCacheBytes;
  uint64_t decoded_bytes = 0;
  uint64_t queued_dump_bytes = 0;
  uint64_t use_tick = 0;
  uint64_t decoded_count = 0;
  uint64_t evictions = 0;
  uint64_t pinned_count = 0;
  bool stop = false;
  bool writer_busy = false;
  std::string worker_error;
};

struct XxhTexturePack {
  std::string root;
  std::string notes;
  std::string info_text;
  std::filesystem::path replacements_dir;
  std::filesystem::path dumps_dir;
  std::vector<XxhTextureEntry> entries;
  std::unordered_map<uint64_t, std::vector<uint64_t>> upload_index[3];
  std::unordered_map<uint64_t, XxhTexturePageGroup> page_index[3];
  std::unordered_map<std::string, uint64_t> names;
  // Upload tracking and matching (the driving thread only, no lock).
  std::vector<XxhUpload> uploads;  // oldest first
  std::vector<XxhPageSource> page_sources;
  std::deque<XxhSourceRef> sources;  // every live source once, oldest first
  std::vector<XxhCopyCapture> copy_captures;
  bool copy_in_progress = false;
  std::deque<XxhHashCacheEntry> hash_cache;  // oldest first
  std::deque<XxhMatchCache> match_cache;     // oldest first
  bool budget_noted = false;
  std::vector<XxhTextureMatch> scratch_raw, scratch_kept;
  std::shared_ptr<XxhDumpHistory> history = std::make_shared<XxhDumpHistory>();
  uint32_t dump_calls = 0;
  XxhTexturePackConfig config{};
  uint64_t snapshot_bytes = 0;
  uint64_t usage_records = 0;
  uint64_t dumps_queued = 0;
  uint64_t hash_cache_bytes_limit = 67108864;
  uint64_t hash_cache_entries_limit = 256;
  uint64_t revision = 1;
  std::string authoring_note;
  uint64_t note_count = 0;
  uint64_t ambiguous_count = 0;
  std::chrono::steady_clock::time_point dump_timer = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  XxhTextureWorker work;

  ~XxhTexturePack();
};

namespace xxh_texture {

constexpr uint64_t kMaxEntries = 262144;

// A failure that ends pack creation with its message.
struct CreateFailure {
  std::string message;
};

bool valid_utf8(const std::string& s);
// The message into an optional caller buffer, cut to its size and terminated.
void write_message(char* buf, size_t size, const std::string& msg);

void note(XxhTexturePack* pack, const std::string& text);
// Adds a replacement, or marks the earlier one of the same canonical name
// ambiguous; throws CreateFailure past the entry limit.
void add_entry(XxhTexturePack* pack, const XxhTextureKey& key, const std::filesystem::path& path);
XxhTexturePackConfig default_config();
// Reads root/config.yaml into the pack's settings and adds its aliases.
void read_config(XxhTexturePack* pack, const std::filesystem::path& file);
// True when p, links resolved, lies inside the resolved folder real_dir.
bool resolves_inside(const std::filesystem::path& p, const std::filesystem::path& real_dir);
// Stops and joins the worker; queued dumps are written first.
void stop_worker(XxhTextureWorker& work);
// Under the worker mutex: starts the worker thread if it does not run yet.
void start_worker(XxhTextureWorker& work);

// Sources (the driving thread).
XxhSourceRef capture_source(XxhTexturePack* pack, XxhRect rect, const uint16_t* vram, uint8_t page);
uint64_t snapshot_hash(const XxhSource& source, XxhRect rect);
bool record_usage(XxhTexturePack* pack, XxhSource& source, XxhRect rect, const HdTextureDrawQuery& query,
                  bool semitransparent);
// false when a dump could not be handed to the worker (the records stay).
bool finalize_source(XxhTexturePack* pack, XxhSource& source, bool keep);
void retire_unused(XxhTexturePack* pack);
// The draw's rectangle of VRAM words; false when the query has none.
bool query_rect(const HdTextureDrawQuery* query, XxhRect* out);
bool overlaps(const XxhRect& a, const XxhRect& b);

// Dumps. Hands one image to the worker's queue, waiting while the queue is
// full; false (and authoring_note set) once a write has failed.
bool enqueue_dump(XxhTexturePack* pack, const std::string& name, std::shared_ptr<const XxhTextureImage> image);
// Writes one queued dump (the worker, no lock held); empty text on success.
std::string write_dump(const XxhDump& job);

}  // namespace xxh_texture
