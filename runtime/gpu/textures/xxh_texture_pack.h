// XXH3-layout texture packs: a folder with "replacements" (images named as
// in xxh_texture_key.h, at any depth), "dumps" and an optional config.yaml.
//
// The pack is built once by xxh_texture_pack_create and never changes its
// entries afterwards. Every function accepts a null pack. Problems that do
// not stop the pack from opening are kept as short notes joined by "; ".
// Decoded images come from the pack's one worker thread (request, then
// acquire once ready) or from a parallel preload that pins them.
#pragma once
#include <cstddef>
#include <cstdint>

struct XxhTexturePack;

struct XxhTexturePackConfig {
  uint16_t max_vram_write_splits;
  uint16_t max_vram_write_coalesce_width;
  uint16_t max_vram_write_coalesce_height;
  uint16_t dump_texture_width_threshold;
  uint16_t dump_texture_height_threshold;
  uint16_t dump_vram_write_width_threshold;
  uint16_t dump_vram_write_height_threshold;
  bool dump_texture_pages;
  bool dump_full_texture_pages;
  bool dump_texture_force_alpha_channel;
  bool dump_vram_write_force_alpha_channel;
  bool dump_c16_textures;
  bool reduce_palette_range;
  bool convert_copies_to_writes;
  bool replacement_scale_linear_filter;
};

struct XxhTexturePackInfo {
  const char* root;
  const char* message;
  uint64_t replacements;
  uint64_t ambiguous;
  uint64_t ignored;
  uint64_t dumps_queued;
  uint64_t pending_sources;
  uint64_t pending_records;
  uint64_t snapshot_bytes;
  uint64_t decoded_count;
  uint64_t evictions;
  uint64_t decoded_bytes;
};

// 1 with *out set; 0 with *out null and the reason in error (cut, terminated).
int xxh_texture_pack_create(const char* root, XxhTexturePack** out, char* error, size_t error_size);
void xxh_texture_pack_destroy(XxhTexturePack* pack);
// The text pointers stay valid until the next call on the pack or its end.
void xxh_texture_pack_get_info(XxhTexturePack* pack, XxhTexturePackInfo* info);
void xxh_texture_pack_get_config(const XxhTexturePack* pack, XxhTexturePackConfig* out);
int xxh_texture_pack_linear_filter(const XxhTexturePack* pack);
uint64_t xxh_texture_pack_revision(const XxhTexturePack* pack);

// Pixels of a decoded replacement; valid until released, whatever the cache
// does meanwhile.
struct XxhTexturePixels {
  const uint8_t* rgba;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  void* holder;
};

struct XxhTexturePreloadStats {
  int32_t candidates;
  int32_t loaded;
  int32_t over_budget;
  int32_t failed;
  int32_t exceptions;
  uint64_t resident_bytes;
};

// Entries are numbered from 1. 1 ready, 0 not yet, -1 never.
int xxh_texture_pack_request_decode(XxhTexturePack* pack, uint64_t entry);
// 1 with out filled, 0 not ready, -1 failed or bad argument.
int xxh_texture_pack_acquire_decoded(XxhTexturePack* pack, uint64_t entry, XxhTexturePixels* out);
void xxh_texture_pixels_release(XxhTexturePixels* pixels);
void xxh_texture_pack_set_decode_budget(XxhTexturePack* pack, uint64_t bytes);
// 1 every candidate pinned, 0 some are not, -1 error.
int xxh_texture_pack_preload(XxhTexturePack* pack, uint64_t cap_bytes, uint32_t max_workers,
                             XxhTexturePreloadStats* stats);
