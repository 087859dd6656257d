// The inside of an HdTexturePack, shared by the files that implement it:
// hd_texture_pack.cpp (folder layout and key index), hd_texture_tracking.cpp
// (upload tracking and draw matching), hd_texture_state.cpp (the "HDT1"
// tracking state) and hd_texture_decode.cpp (decode cache and preload).
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>

#include "runtime/gpu/textures/texture_image.h"
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/gpu/textures/hd_texture_pack.h"

struct HdTextureEntry {
  uint32_t texture_hash;
  uint32_t clut_hash;
  std::string path;  // lexically normal, UTF-8
  std::string name;  // from Hashes.ini; empty when none
  bool ambiguous;
};

struct HdTextureRect {
  uint32_t x, y, w, h;
};

// A piece of VRAM that still holds an upload's data; never wraps.
struct HdTextureFragment {
  uint32_t x, y, w, h;
  uint32_t src_x, src_y;  // top-left pixel's place inside the upload's own block
};

struct HdTextureUpload {
  uint64_t serial;
  uint32_t crc;
  uint16_t w, h;
  HdTextureRect box;  // union of the fragments; zero when none is left
  std::vector<HdTextureFragment> fragments;
  std::vector<uint16_t> cells;
};

constexpr int kHdTextureCellCols = 32;
constexpr int kHdTextureCellRows = 16;
constexpr int kHdTextureCells = kHdTextureCellCols * kHdTextureCellRows;  // 32 x 32 VRAM pixels each

struct HdDecodedImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

enum HdDecodeState { kHdDecodeQueued = 0, kHdDecodeDecoding = 1, kHdDecodeReady = 2, kHdDecodeFailed = 3 };

struct HdDecodeItem {
  int state = kHdDecodeQueued;
  std::string path;
  std::shared_ptr<const HdDecodedImage> image;
  uint64_t bytes = 0;
  uint64_t last_use = 0;
  bool pinned = false;
};

constexpr uint64_t kHdDecodeDefaultBudgetBytes = 67108864;  // 64 MiB
constexpr uint64_t kHdDecodeMaxFileBytes = 67108864;        // 64 MiB
constexpr size_t kHdDecodeMaxQueued = 32;

struct HdTexturePack {
  std::string root;
  std::string replacement_folder;
  std::unordered_map<uint64_t, HdTextureEntry> entries;
  std::unordered_set<uint32_t> texture_hashes;
  uint32_t identity = 1;
  uint64_t image_files = 0;
  uint64_t ambiguous_keys = 0;
  uint64_t named_keys = 0;

  // Upload tracking.
  uint64_t next_serial = 1;
  std::vector<HdTextureUpload> uploads;  // oldest first
  size_t fragment_total = 0;             // fragments over all uploads
  std::array<std::vector<uint64_t>, kHdTextureCells> cells;
  std::unordered_map<uint64_t, size_t> serial_map;  // serial -> place in uploads
  HdTextureRect tracked_box{0, 0, 0, 0};
  // Scratch lists of tracking and matching, kept so a draw allocates nothing
  // once they have grown (both run on the caller's one thread).
  mutable std::vector<HdTextureRect> scratch_rects;
  mutable std::vector<uint64_t> scratch_serials;
  mutable std::vector<HdTextureFragment> scratch_left, scratch_next;

  // Decode cache; every field below is guarded by mutex.
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uint64_t, HdDecodeItem> items;
  std::deque<uint64_t> queue;
  std::thread worker;
  uint64_t budget = kHdDecodeDefaultBudgetBytes;
  uint64_t used = 0;
  uint64_t use_counter = 0;
  bool worker_started = false;
  bool stop = false;
};

inline uint64_t hd_texture_key(uint32_t texture_hash, uint32_t clut_hash) {
  return uint64_t(texture_hash) << 32 | clut_hash;
}

// Tracking helpers shared with the tracking state.
void hd_texture_upload_index_rebuild(HdTexturePack* pack);
HdTextureRect hd_texture_fragments_box(const std::vector<HdTextureFragment>& fragments);
// Stops and joins the decode worker (destroy).
void hd_texture_decode_shutdown(HdTexturePack* pack);
// Reads a file whole when it holds 1 byte to 64 MiB.
bool hd_texture_read_file(const std::string& path, std::vector<uint8_t>* out);
// Reads and decodes one replacement image under a byte budget (the probe
// first): null when it is unreadable, damaged or too large. Both pack layouts
// decode through it. Never throws: a failed allocation is a failed decode.
std::shared_ptr<const HdDecodedImage> hd_texture_decode_file(const std::string& path, uint64_t budget) noexcept;
// The decoder's pixels moved into a shared image record.
std::shared_ptr<const HdDecodedImage> hd_texture_image_from(DecodedTextureImage& decoded);
