// Texture packs in the CRC-32 layout.
//
// A pack is a folder of replacement images named after two CRC-32 values: of
// the 16-bit texels the title uploads into VRAM and of the palette a draw
// uses with them ("1a2b3c-0.png", "1a2b3c-index.png" for any palette), with
// an optional Hashes.ini that gives keys readable names. The images lie
// directly in the pack root, or in its one "*-texture-replacements" folder.
//
// The pack is an opaque handle with plain functions; every function accepts a
// null pack. Four concerns live in it:
//   - the key index, built once by hd_texture_pack_create and never changed
//     (readable from any thread without a lock);
//   - upload tracking: which VRAM pieces still hold which tracked upload
//     (capped at 8192 uploads and 262144 fragments, the oldest uploads go
//     first), and matching a draw against it;
//   - the saved tracking state, a little-endian blob starting "HDT1";
//   - the decode cache: a worker thread per pack decodes requested images
//     under a byte budget with least-recently-used eviction, and a parallel
//     preload pins images up to a byte cap.
// Tracking, matching and the tracking state take no lock: the caller (the
// texture-replacement session) runs them one at a time. The decode cache has
// its own mutex. Failures that carry a message write it "%s"-formatted into
// an optional caller buffer, cut to its size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/textures/hd_texture_query.h"

struct HdTexturePack;

struct HdTexturePackInfo {
  const char* root;                // owned by the pack
  const char* replacement_folder;  // owned by the pack
  uint64_t image_files;
  uint64_t unique_keys;
  uint64_t ambiguous_keys;
  uint64_t named_keys;
};

struct HdTexturePackMatch {
  uint32_t texture_hash;
  uint32_t clut_hash;  // 0xFFFFFFFF for an any-palette entry
  const char* path;    // owned by the pack
  const char* name;    // owned by the pack; empty when Hashes.ini gives none
  uint64_t serial;
  uint16_t w;
  uint16_t h;
  uint16_t origin_x;
  uint16_t origin_y;
};

struct HdTexturePackEntryInfo {
  uint32_t texture_hash;
  uint32_t clut_hash;
  const char* path;
  const char* name;
};

struct HdTexturePixels {
  const uint8_t* pixels;  // RGBA, rows top to bottom
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // width * 4
  void* handle;     // owns one reference to the decoded image; null when empty
};

struct HdTexturePreloadStats {
  uint32_t total;
  uint32_t loaded;
  uint32_t over_cap;
  uint32_t failed;
  uint32_t worker_errors;
  uint64_t bytes;
};

constexpr uint32_t kHdTextureAnyClut = 0xFFFFFFFFu;
constexpr size_t kHdTextureVramWords = 524288;
constexpr size_t kHdTextureMaxTrackedUploads = 8192;
constexpr size_t kHdTextureMaxTrackedFragments = 262144;

// Pack and index.
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* err, size_t err_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);

// Hashes and upload tracking.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, int clut_x, int clut_y, int depth);
int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, unsigned w, unsigned h, const uint16_t* pixels,
                                 size_t count, uint32_t* out_crc);
void hd_texture_pack_invalidate(HdTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);

// Matching: -1 unmatchable query, 0 none, 1 found, 2 ambiguous.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTexturePackMatch* out);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t page_attr, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               size_t vram_words, HdTexturePackMatch* out);
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                           HdTexturePackEntryInfo* out);
// JSON objects, one per tracked upload covering the point, newest first;
// returns how many whole objects were written.
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* buf, size_t size);

// Saved tracking state ("HDT1").
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_blob, size_t* out_size);
int hd_texture_pack_tracking_state_check(const void* blob, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* blob, size_t size);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);

// Decode cache and preload.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash);
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, unsigned threads, HdTexturePreloadStats* stats);
