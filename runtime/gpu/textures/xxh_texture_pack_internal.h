// The XXH3-layout pack object, shared by its creation, config.yaml reader and
// decode cache.
#pragma once
#include "runtime/gpu/textures/hd_texture_pack_internal.h"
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

struct XxhTextureWorker {
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uint64_t, XxhTextureDecode> decodes;
  std::deque<uint64_t> decode_queue;
  std::thread worker;
  uint64_t decode_budget = kXxhDefaultCacheBytes;
  uint64_t decoded_bytes = 0;
  uint64_t use_tick = 0;
  uint64_t decoded_count = 0;
  uint64_t evictions = 0;
  uint64_t pinned_count = 0;
  bool stop = false;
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
void note(XxhTexturePack* pack, const std::string& text);
// Adds a replacement, or marks the earlier one of the same canonical name
// ambiguous; throws CreateFailure past the entry limit.
void add_entry(XxhTexturePack* pack, const XxhTextureKey& key, const std::filesystem::path& path);
XxhTexturePackConfig default_config();
// Reads root/config.yaml into the pack's settings and adds its aliases.
void read_config(XxhTexturePack* pack, const std::filesystem::path& file);
// True when p, links resolved, lies inside the resolved folder real_dir.
bool resolves_inside(const std::filesystem::path& p, const std::filesystem::path& real_dir);
// Stops and joins the worker.
void stop_worker(XxhTextureWorker& work);

}  // namespace xxh_texture
