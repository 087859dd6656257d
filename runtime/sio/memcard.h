// The two memory cards: 128 KB images in memory, one file per card on disk.
//
// Start-up loads (or formats and creates) the card files; the card protocol
// reads and writes sectors; every guest write is published to the file
// through a temporary file and an atomic rename. Extension bytes after the
// image are carried through unchanged. Emulation thread only, except the
// background writer that publishes card files off the emulation thread.
#pragma once
#include <cstdint>

constexpr uint32_t kMemcardBytes = 131072;
constexpr uint32_t kMemcardSectors = 1024;
constexpr uint32_t kMemcardSectorBytes = 128;
constexpr uint32_t kMemcardMaxExtensionBytes = 131072;

struct MemcardSlotSpec {
  const char* path;  // null or empty: the default name in the folder
  int enabled;
};

struct MemcardSummary {
  uint32_t exists;
  uint32_t formatted;
  uint32_t used_blocks;
  uint32_t total_blocks;  // always 15
  uint8_t block_used[15];
  uint64_t mtime;
  uint64_t file_size;
};

typedef int (*memcard_ext_load_fn)(int slot, uint8_t* image, const uint8_t* ext, uint32_t ext_len);
typedef int (*memcard_ext_save_fn)(int slot, const uint8_t* image, uint8_t* out, uint32_t cap);

void memcard_init_slots(const char* folder, const MemcardSlotSpec specs[2]);
void memcard_init(const char* folder);
int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t data[128]);
// Writes the card back if dirty and waits for the file to be replaced.
void memcard_flush(int slot);
// Hands the card to the background writer if dirty and returns at once; the
// result of the most recent completed write is what memcard_last_flush_result
// reports. The guest's sector writes use this.
void memcard_flush_async(int slot);
void memcard_flush_all();
int memcard_last_flush_result(int slot);
int memcard_export_raw(int slot, uint8_t* out);
int memcard_import_raw(int slot, const uint8_t* image);
int memcard_rebind_dir(const char* folder);
int memcard_rebind_path(int slot, const char* path);
void memcard_rebind_paths(const char* path1, const char* path2);
void memcard_reload_bound();
void memcard_set_extension_codec(memcard_ext_load_fn load, memcard_ext_save_fn save);
int memcard_extension_codec_active();
int memcard_summary_path(const char* path, MemcardSummary* out);
void memcard_format(uint8_t* image);
int memcard_format_file(const char* path);
int memcard_debug_info(int slot, const char** path, uint8_t first2[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out);
// Stops the background writer after publishing what it holds.
void memcard_shutdown();
