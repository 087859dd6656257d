// Memory-card image files.
//
// Two 128 KB images live in `cards`; each is bound to a file. A guest sector
// write marks the card dirty and hands a copy of image plus extension bytes
// to a background writer, which publishes it through a temporary file, a
// flush to stable storage and an atomic rename (runtime/platform). Doing the
// publish off the emulation thread matters: a save writes dozens of sectors,
// and a full-file fsync for each one on the emulation thread would stall
// frames. A failed background write leaves the card dirty so the next write
// or flush tries again; explicit flushes (shutdown, netplay) are synchronous.
//
// The player's saves are in these files, so nothing here ever replaces a card
// file it could not read: a file that exists but cannot be opened, or is too
// short, leaves the card unplugged with a message and the file untouched, and
// a card whose extension bytes could not be read is never written back.
#include "runtime/sio/memcard.h"

#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_thread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;

struct MemcardSlot {
  uint8_t image[kMemcardBytes];
  char path[512];
  uint32_t present;
  uint32_t dirty;
  uint8_t* extension;
  uint32_t extension_len;
  uint32_t extension_unusable;
  uint32_t extension_decode_failed;
  int32_t last_flush_result;
};

static MemcardSlot cards[2];
static memcard_ext_load_fn s_codec_load;
static memcard_ext_save_fn s_codec_save;

// ---- background writer ------------------------------------------------------------
// The emulation thread fills s_pending[slot] under s_mu; the writer copies
// nothing and publishes straight from it while s_busy[slot] keeps the
// emulation thread from touching that buffer.
static std::mutex s_mu;
static std::condition_variable s_cv;
static std::condition_variable s_idle_cv;
static uint8_t s_pending_buf[2][kMemcardBytes + kMemcardMaxExtensionBytes];
static uint32_t s_pending_len[2];
static char s_pending_path[2][512];
static bool s_pending[2];
static bool s_busy[2];
static bool s_stop;
static PlatThread* s_writer;
static std::atomic<int> s_async_done[2];
static std::atomic<int> s_async_result[2];
static uint8_t s_stage[kMemcardBytes + kMemcardMaxExtensionBytes];

static int publish(const char* path, const uint8_t* data, uint32_t len) {
  std::string err;
  if (!plat_file_replace(path, data, len, &err)) {
    fprintf(stderr, "tolvane: memory card write failed: %s\n", err.c_str());
    return -1;
  }
  return 0;
}

static void writer_main(void*) {
  std::unique_lock<std::mutex> lk(s_mu);
  for (;;) {
    int slot = s_pending[0] ? 0 : (s_pending[1] ? 1 : -1);
    if (slot < 0) {
      if (s_stop) return;
      s_cv.wait(lk);
      continue;
    }
    s_pending[slot] = false;
    s_busy[slot] = true;
    lk.unlock();
    int r = publish(s_pending_path[slot], s_pending_buf[slot], s_pending_len[slot]);
    lk.lock();
    s_busy[slot] = false;
    s_async_result[slot].store(r);
    s_async_done[slot].store(1);
    s_idle_cv.notify_all();
  }
}

static void wait_writer_idle(int slot) {
  std::unique_lock<std::mutex> lk(s_mu);
  s_idle_cv.wait(lk, [slot] { return !s_pending[slot] && !s_busy[slot]; });
}

// Folds finished background writes into the slot records (emulation thread).
static void collect_async(int slot) {
  if (!s_async_done[slot].exchange(0)) return;
  int r = s_async_result[slot].load();
  cards[slot].last_flush_result = r;
  if (r != 0) cards[slot].dirty = 1;
}

// ---- helpers -----------------------------------------------------------------------

static void make_dirs(const char* folder) {
  if (!folder || !*folder) return;
  std::string f(folder, strnlen(folder, 511));
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.pop_back();
  for (char& c : f)
    if (c == '\\') c = '/';
  std::error_code ec;
  fs::create_directories(f, ec);  // an existing folder is fine; other errors show up when the file is opened
}

static void make_parent_dirs(const char* path) {
  const char* sep = strrchr(path, '/');
  const char* bsep = strrchr(path, '\\');
  if (bsep && (!sep || bsep > sep)) sep = bsep;
  if (!sep || sep == path) return;
  std::string parent(path, (size_t)(sep - path));
  make_dirs(parent.c_str());
}

static void drop_extension(MemcardSlot* c) {
  free(c->extension);
  c->extension = nullptr;
  c->extension_len = 0;
  c->extension_unusable = 0;
  c->extension_decode_failed = 0;
}

// False (and no path) when the name does not fit: a shortened name would
// be another file.
static bool set_path(MemcardSlot* c, const char* p) {
  int n = snprintf(c->path, sizeof c->path, "%s", p ? p : "");
  if (n >= 0 && (size_t)n < sizeof c->path) return true;
  c->path[0] = 0;
  return false;
}

// The card file of a slot in folder, into out; false when it does not fit.
static bool card_file_in(char* out, size_t size, const char* folder, int slot) {
  int n = snprintf(out, size, "%s/card%d.mcd", folder, slot + 1);
  return n >= 0 && (size_t)n < size;
}

static bool set_folder_path(MemcardSlot* c, const char* folder, int slot) {
  if (card_file_in(c->path, sizeof c->path, folder, slot)) return true;
  c->path[0] = 0;
  return false;
}

// Both names lead to one file (or, while neither exists, are the same text).
static bool same_file(const char* a, const char* b) {
  if (!a[0] || !b[0]) return false;
  std::error_code ec;
  bool same = fs::equivalent(fs::path(a), fs::path(b), ec);
  return ec ? strcmp(a, b) == 0 : same;
}

static uint8_t frame_xor(const uint8_t* f) {
  uint8_t x = 0;
  for (int i = 0; i < 127; i++) x ^= f[i];
  return x;
}

void memcard_format(uint8_t* image) {
  memset(image, 0, 8192);
  memset(image + 8192, 0xFF, kMemcardBytes - 8192);
  image[0] = 0x4D;
  image[1] = 0x43;
  for (int n = 1; n <= 15; n++) {
    uint8_t* f = image + n * 128;
    f[0] = 0xA0;
    f[8] = f[9] = 0xFF;
  }
  for (int n = 16; n <= 35; n++) {
    uint8_t* f = image + n * 128;
    f[0] = f[1] = f[2] = f[3] = 0xFF;
    f[8] = f[9] = 0xFF;
  }
  for (int n = 0; n <= 35; n++) image[n * 128 + 127] = frame_xor(image + n * 128);
  memcpy(image + 63 * 128, image, 128);
}

enum LoadResult { kLoaded = 0, kMissing = 1, kUnreadable = 2 };

static LoadResult load_file(int slot, const char* path) {
  MemcardSlot* c = &cards[slot];
  drop_extension(c);
  FILE* f = fopen(path, "rb");
  if (!f) {
    if (errno == ENOENT) return kMissing;
    fprintf(stderr, "tolvane: memory card %d: cannot open %s: %s; the card stays unplugged and the file is left as it is\n",
            slot + 1, path, strerror(errno));
    return kUnreadable;
  }
  size_t n = fread(c->image, 1, kMemcardBytes, f);
  if (n < kMemcardBytes) {
    fprintf(stderr,
            "tolvane: memory card %d: %s holds %zu bytes, not a 131072-byte card image; the card stays unplugged and "
            "the file is left as it is\n",
            slot + 1, path, n);
    fclose(f);
    return kUnreadable;
  }
  uint8_t* ext = (uint8_t*)malloc(kMemcardMaxExtensionBytes + 1);
  if (!ext) {
    c->extension_unusable = 1;
  } else {
    size_t m = fread(ext, 1, kMemcardMaxExtensionBytes + 1, f);
    if (ferror(f) || m > kMemcardMaxExtensionBytes) {
      c->extension_unusable = 1;
      free(ext);
      fprintf(stderr, "tolvane: memory card %d: extension bytes of %s cannot be kept; writes to this card are refused\n",
              slot + 1, path);
    } else if (m == 0) {
      free(ext);
    } else {
      c->extension = ext;
      c->extension_len = (uint32_t)m;
    }
  }
  fclose(f);
  if (s_codec_load && s_codec_save && s_codec_load(slot, c->image, c->extension, c->extension_len) < 0)
    c->extension_decode_failed = 1;
  return kLoaded;
}

// Builds image + extension (or the codec's output) into `out`; returns the
// length, or a negative flush result when the card must not be written.
static int32_t build_file_bytes(int slot, uint8_t* out) {
  MemcardSlot* c = &cards[slot];
  if (c->extension_unusable || c->extension_decode_failed) return -2;
  memcpy(out, c->image, kMemcardBytes);
  if (s_codec_load && s_codec_save) {
    int n = s_codec_save(slot, c->image, out + kMemcardBytes, kMemcardMaxExtensionBytes);
    if (n < 0 || (uint32_t)n > kMemcardMaxExtensionBytes) return -2;
    uint8_t* ext = n ? (uint8_t*)malloc((size_t)n) : nullptr;
    if (n && !ext) return -1;
    if (n) memcpy(ext, out + kMemcardBytes, (size_t)n);
    free(c->extension);
    c->extension = ext;
    c->extension_len = (uint32_t)n;
    return (int32_t)(kMemcardBytes + (uint32_t)n);
  }
  if (c->extension_len) memcpy(out + kMemcardBytes, c->extension, c->extension_len);
  return (int32_t)(kMemcardBytes + c->extension_len);
}

// ---- interface ---------------------------------------------------------------------

void memcard_init_slots(const char* folder, const MemcardSlotSpec specs[2]) {
  for (int s = 0; s < 2; s++) wait_writer_idle(s);
  for (int s = 0; s < 2; s++) {
    drop_extension(&cards[s]);
    memset(&cards[s], 0, sizeof cards[s]);
    s_async_done[s].store(0);
  }
  if (folder && *folder) make_dirs(folder);
  for (int s = 0; s < 2; s++) {
    MemcardSlot* c = &cards[s];
    if (specs && !specs[s].enabled) continue;
    bool fits;
    if (specs && specs[s].path && *specs[s].path) {
      fits = set_path(c, specs[s].path);
    } else if (folder && *folder) {
      fits = set_folder_path(c, folder, s);
    } else {
      continue;
    }
    if (!fits) {
      fprintf(stderr, "tolvane: memory card %d: the file name is longer than %zu characters; the card stays unplugged\n",
              s + 1, sizeof c->path - 1);
      continue;
    }
    if (s == 1 && same_file(cards[0].path, c->path)) {
      // Two images of one file would each write back over the other's saves.
      fprintf(stderr, "tolvane: memory card 2: %s is card 1's file; the card stays unplugged\n", c->path);
      c->path[0] = 0;
      continue;
    }
    make_parent_dirs(c->path);
    plat_file_sweep_stale_temps(c->path);  // left by a run killed mid-write
    LoadResult r = load_file(s, c->path);
    if (r == kLoaded) {
      c->present = 1;
    } else if (r == kMissing) {
      memcard_format(c->image);
      if (publish(c->path, c->image, kMemcardBytes) == 0) {
        c->present = 1;
        if (s_codec_load && s_codec_save && s_codec_load(s, c->image, nullptr, 0) < 0) c->extension_decode_failed = 1;
      }
    }
  }
}

void memcard_init(const char* folder) {
  MemcardSlotSpec specs[2] = {{nullptr, 1}, {nullptr, 1}};
  memcard_init_slots(folder, specs);
}

int memcard_is_present(int slot) { return (slot >= 0 && slot < 2) ? (int)cards[slot].present : 0; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]) {
  if (slot < 0 || slot > 1 || !cards[slot].present || sector >= kMemcardSectors) return -1;
  memcpy(out, cards[slot].image + sector * kMemcardSectorBytes, kMemcardSectorBytes);
  return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t data[128]) {
  if (slot < 0 || slot > 1 || !cards[slot].present || sector >= kMemcardSectors) return -1;
  memcpy(cards[slot].image + sector * kMemcardSectorBytes, data, kMemcardSectorBytes);
  cards[slot].dirty = 1;
  return 0;
}

void memcard_flush(int slot) {
  if (slot < 0 || slot > 1) return;
  wait_writer_idle(slot);
  collect_async(slot);
  MemcardSlot* c = &cards[slot];
  if (!c->dirty || !c->path[0]) return;
  int32_t len = build_file_bytes(slot, s_stage);
  if (len < 0) {
    c->last_flush_result = len;
    return;
  }
  c->last_flush_result = publish(c->path, s_stage, (uint32_t)len);
  if (c->last_flush_result == 0) c->dirty = 0;
}

void memcard_flush_async(int slot) {
  if (slot < 0 || slot > 1) return;
  collect_async(slot);
  MemcardSlot* c = &cards[slot];
  if (!c->dirty || !c->path[0]) return;
  int32_t len = build_file_bytes(slot, s_stage);
  if (len < 0) {
    c->last_flush_result = len;
    return;
  }
  {
    std::unique_lock<std::mutex> lk(s_mu);
    // A newer copy simply replaces a queued one; only a buffer being written is waited for.
    s_idle_cv.wait(lk, [slot] { return !s_busy[slot]; });
    memcpy(s_pending_buf[slot], s_stage, (size_t)len);
    s_pending_len[slot] = (uint32_t)len;
    memcpy(s_pending_path[slot], c->path, sizeof c->path);
    s_pending[slot] = true;
    s_stop = false;
    if (!s_writer) s_writer = plat_thread_start(writer_main, nullptr, "memcard-writer");
  }
  if (!s_writer) {  // no thread: publish here rather than lose the write
    {
      std::lock_guard<std::mutex> lk(s_mu);
      s_pending[slot] = false;
    }
    c->last_flush_result = publish(c->path, s_stage, (uint32_t)len);
    if (c->last_flush_result == 0) c->dirty = 0;
    return;
  }
  s_cv.notify_one();
  c->dirty = 0;
}

void memcard_flush_all() {
  for (int s = 0; s < 2; s++)
    if (cards[s].path[0]) memcard_flush(s);
}

int memcard_last_flush_result(int slot) {
  if (slot < 0 || slot > 1) return -1;
  collect_async(slot);
  return cards[slot].last_flush_result;
}

int memcard_export_raw(int slot, uint8_t* out) {
  if (slot < 0 || slot > 1 || !out || !cards[slot].present) return -1;
  memcpy(out, cards[slot].image, kMemcardBytes);
  return 0;
}

int memcard_import_raw(int slot, const uint8_t* image) {
  if (slot < 0 || slot > 1 || !image || !cards[slot].path[0]) return -1;
  wait_writer_idle(slot);
  collect_async(slot);
  MemcardSlot* c = &cards[slot];
  memcpy(c->image, image, kMemcardBytes);
  drop_extension(c);
  if (s_codec_load && s_codec_save && s_codec_load(slot, c->image, nullptr, 0) < 0) c->extension_decode_failed = 1;
  c->present = 1;
  c->dirty = 1;
  memcard_flush(slot);
  return c->last_flush_result;
}

int memcard_rebind_dir(const char* folder) {
  if (!folder || !*folder) return -1;
  char probe[sizeof cards[0].path];
  if (!card_file_in(probe, sizeof probe, folder, 1)) return -1;  // the cards stay where they are
  make_dirs(folder);
  for (int s = 0; s < 2; s++) {
    MemcardSlot* c = &cards[s];
    if (!c->present && !c->path[0]) continue;
    wait_writer_idle(s);
    set_folder_path(c, folder, s);
    c->dirty = 1;
    memcard_flush(s);
  }
  return 0;
}

int memcard_rebind_path(int slot, const char* path) {
  if (slot < 0 || slot > 1) return -1;
  wait_writer_idle(slot);
  MemcardSlot* c = &cards[slot];
  if (!path || !*path) {
    c->path[0] = 0;
    c->present = 0;
    c->dirty = 0;
    return 0;
  }
  if (strlen(path) >= sizeof c->path) return -1;  // the binding stays as it was
  if (same_file(cards[1 - slot].path, path)) return -1;  // nor may both slots hold one file
  set_path(c, path);
  make_parent_dirs(c->path);
  return 0;
}

void memcard_rebind_paths(const char* path1, const char* path2) {
  // (A name that would put both slots on one file leaves its slot's binding.)
  const bool two = path2 && *path2 && strlen(path2) < sizeof cards[1].path;
  if (path1 && *path1 && strlen(path1) < sizeof cards[0].path && (two || !same_file(cards[1].path, path1)))
    set_path(&cards[0], path1);
  if (two && !same_file(cards[0].path, path2)) set_path(&cards[1], path2);
}

void memcard_reload_bound() {
  for (int s = 0; s < 2; s++) {
    wait_writer_idle(s);
    s_async_done[s].store(0);
    MemcardSlot* c = &cards[s];
    if (c->path[0] && load_file(s, c->path) == kLoaded) {
      c->dirty = 0;
      c->present = 1;
    } else {
      drop_extension(c);
      c->present = 0;
      c->dirty = 0;
    }
  }
}

void memcard_set_extension_codec(memcard_ext_load_fn load, memcard_ext_save_fn save) {
  if (load && save) {
    s_codec_load = load;
    s_codec_save = save;
    // Cards loaded before the codec existed were not decoded by it: never write them through it.
    for (auto& c : cards) c.extension_decode_failed = c.present;
  } else {
    s_codec_load = nullptr;
    s_codec_save = nullptr;
    for (auto& c : cards) c.extension_decode_failed = 0;
  }
}

int memcard_extension_codec_active() { return (s_codec_load && s_codec_save) ? 1 : 0; }

int memcard_summary_path(const char* path, MemcardSummary* out) {
  if (!out) return -1;
  memset(out, 0, sizeof *out);
  out->total_blocks = 15;
  if (!path || !*path) return 0;
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  out->exists = 1;
  static uint8_t buf[kMemcardBytes];
  size_t n = fread(buf, 1, kMemcardBytes, f);
  fclose(f);
  out->file_size = n;
  if (n == kMemcardBytes && buf[0] == 0x4D && buf[1] == 0x43) {
    out->formatted = 1;
    for (int b = 1; b <= 15; b++) {
      if ((buf[128 * b] >> 4) == 0x5) {
        out->block_used[b - 1] = 1;
        out->used_blocks++;
      }
    }
  }
  struct stat st;
  if (stat(path, &st) == 0) {
    out->mtime = (uint64_t)st.st_mtime;
    out->file_size = (uint64_t)st.st_size;
  }
  return 0;
}

int memcard_format_file(const char* path) {
  static uint8_t img[kMemcardBytes];
  memcard_format(img);
  return publish(path, img, kMemcardBytes);
}

int memcard_debug_info(int slot, const char** path, uint8_t first2[2], int* present, int* dirty) {
  if (slot < 0 || slot > 1) return -1;
  if (path) *path = cards[slot].path;
  if (first2) {
    first2[0] = cards[slot].image[0];
    first2[1] = cards[slot].image[1];
  }
  if (present) *present = (int)cards[slot].present;
  if (dirty) *dirty = (int)cards[slot].dirty;
  return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out) {
  if (slot < 0 || slot > 1 || !cards[slot].present || !out || length == 0 || offset >= kMemcardBytes) return 0;
  uint32_t n = length;
  if (n > kMemcardBytes - offset) n = kMemcardBytes - offset;
  memcpy(out, cards[slot].image + offset, n);
  return n;
}

void memcard_shutdown() {
  {
    std::lock_guard<std::mutex> lk(s_mu);
    s_stop = true;
  }
  s_cv.notify_all();
  if (s_writer) {
    plat_thread_join(s_writer);
    s_writer = nullptr;
  }
  for (int s = 0; s < 2; s++) collect_async(s);
}
