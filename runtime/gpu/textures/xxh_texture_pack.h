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

#include "runtime/gpu/textures/hd_texture_query.h"
#include "runtime/gpu/textures/xxh_texture_key.h"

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

// Upload and copy tracking. VRAM is the 1024 x 512 words (fewer than 524288
// words: none given). Sizes use their low 16 bits. Every change of tracked
// state raises the revision.
// 1 when the upload (already in VRAM) is now tracked.
int xxh_texture_pack_track_upload(XxhTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h,
                                  const uint16_t* vram, uint64_t vram_words);
// Something overwrote the rectangle (wrapping at the VRAM edges).
void xxh_texture_pack_invalidate(XxhTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h);
// Before a VRAM-to-VRAM copy: 1 when end_copy will finish its tracking.
int xxh_texture_pack_begin_copy(XxhTexturePack* pack, unsigned src_x, unsigned src_y, unsigned dst_x,
                                unsigned dst_y, unsigned w, unsigned h, const uint16_t* vram, uint64_t vram_words);
// After the copy: 1 when a copy begun with 1 was completed.
int xxh_texture_pack_end_copy(XxhTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
// Carries src's tracking (and, for the same root, its dump history) over to
// dst, a pack opened anew. 1 on success.
int xxh_texture_pack_copy_tracking(XxhTexturePack* dst, XxhTexturePack* src);
// Writes out pending dumps, then forgets every tracked upload and source.
void xxh_texture_pack_reset_tracking(XxhTexturePack* pack);

// One replacement candidate of a draw, in the draw's page texel coordinates.
struct XxhTextureMatch {
  XxhTextureKey key;
  uint64_t entry;    // entry index + 1
  const char* path;  // owned by the pack
  int32_t origin_u, origin_v;
  uint16_t texture_width, texture_height;
  int32_t visible_u, visible_v;
  uint16_t visible_width, visible_height;
};

// The replacements a draw samples, sorted: -1 bad argument, over budget or
// too many; 0 none; 1 found (*out_count set); 2 ambiguous.
int xxh_texture_pack_match_parts(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                 XxhTextureMatch* out, uint64_t capacity, uint64_t* out_count);
// The one candidate that covers the whole draw: 1 found, 0 none, 2 several,
// else what match_parts gave.
int xxh_texture_pack_match_draw(XxhTexturePack* pack, const HdTextureDrawQuery* query, unsigned semitransparent,
                                XxhTextureMatch* out);
int xxh_texture_pack_match(XxhTexturePack* pack, const HdTextureDrawQuery* query, XxhTextureMatch* out);

// Texture dumps: drawn textures written as PNG files named for replacement
// into the pack's "dumps" folder by its worker; an existing file is never
// replaced. Messages go into the optional buffer (cut, terminated).
// 1 the draw's usage was recorded, 0 nothing recorded, -1 error.
int xxh_texture_pack_dump_draw(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                               char* message, size_t message_size);
// Hands the new usage of every source to the writer; 1 or -1.
int xxh_texture_pack_checkpoint_dumps(XxhTexturePack* pack, char* message, size_t message_size);
// Hands all usage to the writer and waits until every dump is written; 1 or -1.
int xxh_texture_pack_flush_dumps(XxhTexturePack* pack, char* message, size_t message_size);
// Flushes, then forgets the dump history and the latched error texts.
void xxh_texture_pack_reset_dump(XxhTexturePack* pack);

// Entries are numbered from 1. 1 ready, 0 not yet, -1 never.
int xxh_texture_pack_request_decode(XxhTexturePack* pack, uint64_t entry);
// 1 with out filled, 0 not ready, -1 failed or bad argument.
int xxh_texture_pack_acquire_decoded(XxhTexturePack* pack, uint64_t entry, XxhTexturePixels* out);
void xxh_texture_pixels_release(XxhTexturePixels* pixels);
void xxh_texture_pack_set_decode_budget(XxhTexturePack* pack, uint64_t bytes);
// 1 every candidate pinned, 0 some are not, -1 error.
int xxh_texture_pack_preload(XxhTexturePack* pack, uint64_t cap_bytes, uint32_t max_workers,
                             XxhTexturePreloadStats* stats);
