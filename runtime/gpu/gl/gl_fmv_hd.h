// HD movie frames: a folder of prepared high-definition movies replaces the
// title's decoded movie frames in the OpenGL renderer's CPU-frame present.
//
// Each presented 24-bit frame is recognised by a small luminance signature
// (a grid of cell means over a crop region) against every movie's index,
// its movie and position are tracked along the guest clock and the CD-ROM
// stream, and the HD image of that position (JPEG or PNG) is answered,
// decoded ahead by six workers into a ring of 32 slots.
//
// Folder: the root is PSX_FMV_HD_DIR ("0" switches the feature off), else
// "fmv_hd" in the program's folder; liste.txt names up to 16 movie folders,
// each with index.bin and frames/%06d.jpg (else .png). Nothing in the folder
// is trusted: every file is bounded, and only files that begin with a JPEG
// or PNG signature are decoded.
#pragma once
#include <cstddef>
#include <cstdint>

// The movie-frame identity the present path passes with each picture.
struct FmvHdTimeline {
  uint64_t guest_cycle;
  uint64_t frame;
  uint64_t epoch;
  uint64_t stream_generation;
  int32_t stream_lba;
  int32_t delivered_lba;
  uint32_t decode_count;
};

// The answer: RGBA rows tightly packed, and a serial that changes whenever
// the pixels do.
struct FmvHdFrame {
  const uint8_t* pixels;
  int32_t width, height;
  uint64_t serial;
};

// One parsed index.bin.
struct FmvHdIndex {
  uint32_t entries, grid_w, grid_h, per_entry;
  uint32_t rate_num, rate_den;
  uint32_t crop_w, crop_h, ref_w, ref_h;
  int32_t crop_x, crop_y;
  int32_t first_lba, last_lba;
  int legacy;                 // "FMVHD002": no sector range or table
  const uint8_t* signatures;  // entries x grid_w x grid_h bytes (into the file)
  const uint8_t* sectors;     // entries x 4 bytes, null in the older layout
};

// Parses an index file; legacy_ok admits the older layout. 0 for a file to
// skip (another magic, a field out of range, data longer than the file).
int fmv_hd_parse_index(const uint8_t* data, size_t size, int legacy_ok, FmvHdIndex* out);

// Looks the picture (0x00RRGGBB pixels, rows of `width`, `visible` columns
// shown) up: 1 with the HD frame in *out, else 0 (the picture is shown).
int gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int visible, const FmvHdTimeline* timeline,
                      FmvHdFrame* out);
// Forgets the tracked movie, entry, position time and shown frame.
void gpu_fmv_hd_reset_tracking();
// Stops the workers and frees everything; the next lookup loads the folder
// again.
void gpu_fmv_hd_shutdown();
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
// The most decoded image bytes held at once since the folder was loaded.
uint64_t gpu_fmv_hd_decoded_peak();
// The status fragment (keys without braces); its length, or 0 when it does
// not fit.
int gpu_fmv_hd_debug_json(char* buf, int size);
