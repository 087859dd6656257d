// HD movie frames (see gl_fmv_hd.h). All state is module statics; the
// lookup runs on the presenting thread and shares the slot ring with six
// workers under one lock.
#include "runtime/gpu/gl/gl_fmv_hd.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/gpu/textures/texture_image.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

// Replaces presented movie pictures with high-resolution frames from disk. The first lookup loads
// the movie indexes and starts the workers. Each lookup reduces the picture to a grid of
// brightness values, finds the closest index entry, near the last match first and then across the
// movies, and works out a frame number from the guest clock. It requests that frame and those
// after it in the slot ring, which the workers fill, and copies out the newest ready one. s_mutex
// guards the ring and the decoded byte count; matching and tracking state belongs to the
// presenting thread.
constexpr int kMaxMovies = 16;
constexpr int kSlots = 32;
constexpr int kWorkers = 6;
constexpr uint64_t kFileLimit = 67108864;        // 64 MiB
constexpr uint64_t kIndexBudget = 67108864;      // all movies' index data
constexpr uint64_t kDecodedBudget = 268435456;   // 256 MiB of decoded pixels
// A request covers the wanted frame and 27 more, so 28 of the 32 slots; the other four can still
// hold earlier frames.
constexpr int kAhead = 27;
constexpr double kCyclesPerSecond = 33868800.0;

// A slot goes from requested to decoding to ready or failed. Requested and decoding slots are not
// reused, because a worker is due to fill them or is doing so.
enum SlotState : int { kFree = 0, kRequested = 1, kReady = 2, kFailed = 3, kDecoding = 4 };

struct Movie {
  std::string dir;
  std::vector<uint8_t> file;  // index.bin
  FmvHdIndex index;
  // Added to each offset tried by search_movie, so once a match has been found the first try
  // already uses the right position.
  int dy = 0;  // learned vertical offset, reference pixels
};

struct Slot {
  int movie = -1, frame = -1, state = kFree;
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  // Value of s_clock at the last request; the smallest stamp is reused first.
  uint64_t stamp = 0;
  // This slot's share of s_decoded_bytes, 0 until the slot is ready.
  uint64_t bytes = 0;
};

int s_init = 0, s_enabled = 0;
Movie s_movies[kMaxMovies];
int s_nmovies = 0;
uint64_t s_index_bytes = 0;
// The lock and condition outlive every worker: a process that exits without
// the renderer's shutdown (the debug server's quit) must not destroy a
// condition its workers still wait on, so neither is ever destroyed.
std::mutex& s_mutex = *new std::mutex;
std::condition_variable& s_cond = *new std::condition_variable;
PlatThread* s_workers[kWorkers];
int s_nworkers = 0;
bool s_stopping = false;
Slot s_ring[kSlots];
uint64_t s_clock = 0;
uint64_t s_decoded_bytes = 0, s_decoded_peak = 0;
int s_cur_movie = -1, s_cur_src = -1;
// Guest cycle at which the current entry was matched; the frame within the entry is counted from
// here.
uint64_t s_cur_since = 0;
int s_shown_movie = -1, s_shown_frame = -1;
// A copy of the frame last handed out, so the caller can read its pixels without the lock while
// the slot is reused.
std::vector<uint8_t> s_shown;
int s_shown_w = 0, s_shown_h = 0;
uint64_t s_shown_serial = 0;
FmvHdTimeline s_last_timeline{};
int s_have_timeline = 0;
uint64_t s_queries = 0, s_hd_frames = 0, s_misses = 0;
int s_dbg_src_w = -1, s_dbg_src_h = -1, s_dbg_best = -1, s_dbg_frame = -1;

// Assembled byte by byte, so neither alignment nor the host's byte order matters.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A whole file of 1 byte to 64 MiB; false otherwise.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long n = ok ? std::ftell(f) : -1;
  ok = ok && n > 0 && uint64_t(n) <= kFileLimit && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    // Resizing may throw when memory is short; that counts as a failed read like any other.
    try {
      out->resize(size_t(n));
    } catch (...) {
      ok = false;
    }
  }
  ok = ok && std::fread(out->data(), 1, size_t(n), f) == size_t(n);
  std::fclose(f);
  // A partial read is dropped, so after a failure the buffer is empty.
  if (!ok) out->clear();
  return ok;
}

// The variable set to "0" gives an empty root, which load_movies takes as no movies; unset or
// empty selects the fmv_hd folder next to the program.
std::string resolve_root() {
  const char* v = std::getenv("PSX_FMV_HD_DIR");
  if (v && v[0]) {
    if (std::strcmp(v, "0") == 0) return "";
    return v;
  }
  return std::string(sdl3::GetBasePath()) + "fmv_hd";
}

// Refuses separators and colons, so a name stays a direct child of the root, and skips lines
// starting with '#'.
bool usable_name(const std::string& n) {
  if (n.empty() || n[0] == '#' || n == "." || n == "..") return false;
  return n.find_first_of("/\\:") == std::string::npos;
}

void load_movies(const std::string& root) {
  if (root.empty() || root.size() > 1023) return;
  std::vector<uint8_t> list;
  if (!read_file(root + "/liste.txt", &list)) return;
  const char* legacy = std::getenv("PSX_FMV_HD_LEGACY");
  const int legacy_ok = legacy && std::strcmp(legacy, "1") == 0;
  size_t at = 0;
  while (at < list.size() && s_nmovies < kMaxMovies) {
    size_t end = at;
    while (end < list.size() && list[end] != '\r' && list[end] != '\n') end++;
    const std::string name(reinterpret_cast<const char*>(list.data()) + at, end - at);
    at = end + 1;
    if (!usable_name(name)) continue;
    const std::string dir = root + "/" + name;
    if (dir.size() >= 1024) continue;
    // Filled in place, but s_nmovies grows just on success, so the next name reuses the entry of
    // one that failed.
    Movie& m = s_movies[s_nmovies];
    m = Movie{};
    if (!read_file(dir + "/index.bin", &m.file)) continue;
    if (!fmv_hd_parse_index(m.file.data(), m.file.size(), legacy_ok, &m.index) ||
        s_index_bytes + m.file.size() > kIndexBudget) {
      m = Movie{};
      continue;
    }
    s_index_bytes += m.file.size();
    m.dir = dir;
    s_nmovies++;
  }
}

void worker(void*);

// Requires the lock. It leaves movie, frame and state alone, so the caller must set them. It must
// not be used on a decoding slot, whose reserved bytes are not yet in s.bytes.
void free_slot(Slot& s) {
  s_decoded_bytes -= s.bytes;
  s.rgba.clear();
  s.rgba.shrink_to_fit();
  s.bytes = 0;
  s.w = s.h = 0;
}

void load() {
  // Set before anything can fail, so a missing folder is not searched again at each present.
  s_init = 1;
  load_movies(resolve_root());
  if (s_nmovies == 0) return;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_stopping = false;
    for (Slot& s : s_ring) s = Slot{};
  }
  for (int i = 0; i < kWorkers; i++) {
    s_workers[i] = plat_thread_start(worker, nullptr, "psx-fmv-hd");
    // Shutdown joins the workers counted so far, which is why s_nworkers is updated after each
    // start and not once at the end.
    if (!s_workers[i]) {
      gpu_fmv_hd_shutdown();
      s_init = 1;  // a folder that failed is not read again at every present
      return;
    }
    s_nworkers = i + 1;
  }
  s_enabled = 1;
}

// ---- signatures and search ----------------------------------------------------------------------

struct Region {
  int x, y, w, h;
};

// The movie's crop region for vertical offset dy; false when it leaves the frame.
bool region_of(const FmvHdIndex& ix, int width, int height, int visible, int dy, Region* r) {
  // A reference size of 0 stands for the picture's own size. Example with reference 320x240, crop
  // height 160 and crop_y negative: the crop is centred at 40, and dy = 8 moves it to 48. In a
  // picture 480 high that is top 96 and height 320.
  const int64_t ref_w = ix.ref_w ? ix.ref_w : uint32_t(visible), ref_h = ix.ref_h ? ix.ref_h : uint32_t(height);
  if (ref_w < 1 || ref_h < 1) return false;
  // Crop sizes are scaled from reference to picture pixels; a result outside the picture falls
  // back to the full extent.
  int64_t cw = int64_t(visible) * ix.crop_w / ref_w, ch = int64_t(height) * ix.crop_h / ref_h;
  if (cw < 1 || cw > visible) cw = visible;
  if (ch < 1 || ch > height) ch = height;
  int64_t cx = ix.crop_x < 0 ? (visible - cw) / 2 : int64_t(visible) * ix.crop_x / ref_w;
  // Horizontally the crop is pushed back inside the picture.
  if (cx + cw > visible) cx = visible - cw;
  if (cx < 0) cx = 0;
  const int64_t cy_ref = ix.crop_y < 0 ? (ref_h - int64_t(ix.crop_h)) / 2 : ix.crop_y;
  const int64_t top = int64_t(height) * (cy_ref + dy) / ref_h;
  // Vertically it is not pushed back: an offset leading outside the frame is refused, since a
  // shifted region would be credited to the wrong dy.
  if (top < 0 || top + ch > height) return false;
  (void)width;
  *r = Region{int(cx), int(top), int(cw), int(ch)};
  return true;
}

void signature(const uint32_t* px, int width, const Region& r, int gw, int gh, uint8_t* out) {
  for (int j = 0; j < gh; j++) {
    // Multiplying before dividing makes neighbouring cells share their edges, so the grid covers
    // the region without gaps: 100 columns in 3 cells split at 33 and 66.
    const int y0 = r.y + j * r.h / gh, y1 = r.y + (j + 1) * r.h / gh;
    for (int i = 0; i < gw; i++) {
      const int x0 = r.x + i * r.w / gw, x1 = r.x + (i + 1) * r.w / gw;
      uint64_t sum = 0, n = 0;
      for (int y = y0; y < y1; y++) {
        const uint32_t* row = px + size_t(y) * size_t(width);
        for (int x = x0; x < x1; x++) {
          const uint32_t p = row[x];
          // The weights add up to 256, so the shift brings the weighted sum back to 0..255; the
          // top byte of the pixel is ignored.
          sum += (77u * ((p >> 16) & 255) + 150u * ((p >> 8) & 255) + 29u * (p & 255)) >> 8;
          n++;
        }
      }
      // A region smaller than the grid leaves some cells without pixels; those become 0.
      out[j * gw + i] = uint8_t(n ? sum / n : 0);
    }
  }
}

// Mean absolute difference per cell, rounded down: 0 is a match or nearly so, 255 the maximum.
// cells is the divisor and must be at least 1.
int distance(const uint8_t* a, const uint8_t* b, int cells) {
  int sum = 0;
  for (int i = 0; i < cells; i++) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  return sum / cells;
}

// The entry range [lo, hi) the sector gate leaves; empty when none covers it.
void gated_range(const FmvHdIndex& ix, int32_t delivered, int* lo, int* hi) {
  *lo = 0;
  *hi = int(ix.entries);
  // A legacy index has no sector gate, so the whole range stays open.
  if (ix.legacy) return;
  for (uint32_t e = 0; e < ix.entries; e++) {
    const uint32_t from = le32(ix.sectors + 4 * e);
    const bool last = e + 1 == ix.entries;
    const uint32_t to = last ? 0 : le32(ix.sectors + 4 * (e + 1));
    // Each entry covers the sectors from its own start up to the next entry's; the last is
    // open-ended. With starts 100, 110 and 120, sector 115 leaves [1, 2) and sector 500 leaves [2,
    // 3), while 99 or a negative value leaves nothing.
    if (delivered >= 0 && uint32_t(delivered) >= from && (last || uint32_t(delivered) < to)) {
      *lo = int(e);
      *hi = int(e) + 1;
      return;
    }
  }
  *hi = 0;
}

bool examined(const FmvHdIndex& ix, const FmvHdTimeline& t) {
  // 4096 is the size of the signature buffer in search_movie, so larger grids must not get there.
  if (ix.grid_w * ix.grid_h > 4096) return false;
  // An index with sector data is considered just while the stream position lies within the movie's
  // own sectors.
  return ix.legacy || (t.stream_lba >= ix.first_lba && t.stream_lba <= ix.last_lba);
}

// The best entry of movie m within [lo, hi) over the offsets; best -1 when
// none was compared.
void search_movie(int m, const uint32_t* px, int width, int height, int visible, int lo, int hi,
                  const int* offsets, int noff, int* best, int* best_entry, int* best_dy) {
  const FmvHdIndex& ix = s_movies[m].index;
  const int cells = int(ix.grid_w * ix.grid_h);
  uint8_t sig[4096];
  *best = -1;
  for (int k = 0; k < noff; k++) {
    // Offsets are relative to what was learned: with dy = 8 learned, an offset of -8 tests
    // position 0.
    const int dy = s_movies[m].dy + offsets[k];
    Region r;
    if (!region_of(ix, width, height, visible, dy, &r)) continue;
    signature(px, width, r, int(ix.grid_w), int(ix.grid_h), sig);
    for (int e = lo; e < hi; e++) {
      const int d = distance(sig, ix.signatures + size_t(e) * size_t(cells), cells);
      // The strict comparison lets the earlier offset and the earlier entry win a tie. The entry
      // and dy outputs are written here and nowhere else, so callers must look at best first.
      if (*best < 0 || d < *best) {
        *best = d;
        *best_entry = e;
        *best_dy = dy;
      }
    }
    // A distance of 4 or less is close enough to skip the remaining offsets.
    if (*best >= 0 && *best <= 4) break;
    // If even the first offset is further off than 27, this is taken to be another picture and the
    // other six are not tried.
    if (k == 0 && *best > 27) break;
  }
}

// ---- the ring -----------------------------------------------------------------------------------

void request_frames(int movie, int frame, int total) {
  // Called with the lock held. Frames past the end of the movie are not requested.
  for (int f = frame; f <= frame + kAhead && f < total; f++) {
    Slot* hit = nullptr;
    for (Slot& s : s_ring)
      if (s.movie == movie && s.frame == f && s.state != kFree) hit = &s;
    // A failed slot counts as present too, so a missing or unreadable frame is not read again
    // until its slot is reused. The new stamp protects the frames of the current window from
    // reuse.
    if (hit) {
      hit->stamp = ++s_clock;
      continue;
    }
    Slot* victim = nullptr;
    // Free slots have stamp 0 and go first, then the least recently requested ready or failed one.
    for (Slot& s : s_ring)
      if (s.state != kRequested && s.state != kDecoding && (!victim || s.stamp < victim->stamp)) victim = &s;
    if (!victim) return;  // every slot is busy: dropped
    free_slot(*victim);
    victim->movie = movie;
    victim->frame = f;
    victim->state = kRequested;
    victim->stamp = ++s_clock;
    s_cond.notify_one();
  }
}

bool is_png(const std::vector<uint8_t>& d) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return d.size() >= 8 && std::memcmp(d.data(), kSig, 8) == 0;
}
bool is_jpeg(const std::vector<uint8_t>& d) { return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

void worker(void*) {
  plat_thread_lower_priority();
  std::unique_lock<std::mutex> lock(s_mutex);
  for (;;) {
    Slot* job = nullptr;
    for (Slot& s : s_ring)
      if (s.state == kRequested) {
        job = &s;
        break;
      }
    if (!job) {
      // Tested under the same lock that wait releases, so a stop set by shutdown cannot slip in
      // between the test and the wait.
      if (s_stopping) return;
      s_cond.wait(lock);
      continue;
    }
    if (s_stopping) return;
    // Keeps other workers and request_frames away from the slot while the lock is released.
    job->state = kDecoding;
    const int movie = job->movie, frame = job->frame;
    // Copied under the lock, because reading and decoding run without it so that the presenting
    // thread is not held up.
    const std::string dir = s_movies[movie].dir;
    lock.unlock();
    char name[32];
    std::snprintf(name, sizeof name, "/frames/%06d.jpg", frame);
    std::vector<uint8_t> data;
    if (!read_file(dir + name, &data)) {
      std::snprintf(name, sizeof name, "/frames/%06d.png", frame);
      // The result can be ignored: a failed read leaves data empty, and empty data passes neither
      // signature test.
      read_file(dir + name, &data);
    }
    DecodedTextureImage img;
    TextureImageProbe probe{};
    std::string err;
    // The probe gives the size before decoding, so the bytes can be reserved before the pixels
    // take up memory.
    bool ok = (is_jpeg(data) || is_png(data)) &&
              texture_image_probe(data.data(), data.size(), kDecodedBudget, probe, err) &&
              probe.width >= 1 && probe.width <= 8192 && probe.height >= 1 && probe.height <= 8192;
    const uint64_t bytes = ok ? uint64_t(probe.width) * probe.height * 4 : 0;
    lock.lock();
    // Counting at reservation stops six workers from overrunning the budget together. A 1920x1080
    // frame takes 8294400 bytes, so 32 of them fit. A frame that finds no room is marked failed.
    const bool reserved = ok && s_decoded_bytes + bytes <= kDecodedBudget;
    if (reserved) s_decoded_bytes += bytes;
    if (s_decoded_bytes > s_decoded_peak) s_decoded_peak = s_decoded_bytes;
    lock.unlock();
    ok = reserved && texture_image_decode(data.data(), data.size(), kDecodedBudget, img, err) &&
         img.width == probe.width && img.height == probe.height;
    lock.lock();
    // The lock was released in the meantime, so the slot is checked to be still the one this job
    // was for.
    const bool same = job->movie == movie && job->frame == frame && job->state == kDecoding;
    if (same && ok) {
      job->rgba = std::move(img.rgba);
      job->w = img.width;
      job->h = int(img.height);
      // From here the reservation belongs to the slot, and free_slot gives it back.
      job->bytes = bytes;
      job->state = kReady;
    } else {
      if (reserved) s_decoded_bytes -= bytes;
      if (same) job->state = kFailed;
    }
  }
}

}  // namespace

// Makes the next lookup search the movies from scratch. The learned dy of each movie is kept.
void gpu_fmv_hd_reset_tracking() {
  s_cur_movie = s_cur_src = -1;
  s_cur_since = 0;
  s_shown_movie = s_shown_frame = -1;
}

int gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int visible, const FmvHdTimeline* timeline,
                      FmvHdFrame* out) {
  if (!s_init) load();
  if (!s_enabled || !pixels || !out || !timeline || width < 1 || width > 16384 || height < 1 || height > 16384)
    return 0;
  const FmvHdTimeline& t = *timeline;
  bool new_decode = true;
  if (s_have_timeline) {
    const FmvHdTimeline& p = s_last_timeline;
    // A new epoch or stream, or a clock or frame count running backwards, means playback jumped,
    // so the last position says nothing about the next.
    if (t.epoch != p.epoch || t.stream_generation != p.stream_generation || t.guest_cycle < p.guest_cycle ||
        t.frame < p.frame)
      gpu_fmv_hd_reset_tracking();
    new_decode = t.decode_count != p.decode_count;
  }
  s_last_timeline = t;
  s_have_timeline = 1;
  s_queries++;
  s_dbg_src_w = width;
  s_dbg_src_h = height;
  // A value outside the picture means that the full width is visible.
  if (visible < 1 || visible >= width) visible = width;

  int win = -1, win_entry = -1, win_best = -1, win_dy = 0;
  if (s_cur_movie >= 0 && s_cur_src >= 0 && s_cur_movie < s_nmovies && examined(s_movies[s_cur_movie].index, t)) {
    const FmvHdIndex& ix = s_movies[s_cur_movie].index;
    int lo = 0, hi = 0;
    gated_range(ix, t.delivered_lba, &lo, &hi);
    // Looks from 3 entries back to 16 ahead: at entry 10 that is 7 to 26, cut down to what the
    // sector gate allows.
    const int wlo = s_cur_src - 3 > lo ? s_cur_src - 3 : lo;
    const int whi = s_cur_src + 17 < hi ? s_cur_src + 17 : hi;
    static const int kLearned[1] = {0};
    int best = -1, entry = -1, dy = 0;
    if (wlo < whi) search_movie(s_cur_movie, pixels, width, height, visible, wlo, whi, kLearned, 1, &best, &entry, &dy);
    // More tolerant than the full search, which accepts up to 9, because neighbours of the last
    // match are likely anyway.
    if (best >= 0 && best <= 14) {
      win = s_cur_movie;
      win_entry = entry;
      win_best = best;
      win_dy = dy;
    }
  }
  if (win < 0) {
    static const int kOffsets[7] = {0, -8, 8, -16, 16, -4, 4};
    for (int m = 0; m < s_nmovies; m++) {
      const FmvHdIndex& ix = s_movies[m].index;
      if (!examined(ix, t)) continue;
      int lo = 0, hi = 0;
      gated_range(ix, t.delivered_lba, &lo, &hi);
      if (lo >= hi) continue;
      int best = -1, entry = -1, dy = 0;
      search_movie(m, pixels, width, height, visible, lo, hi, kOffsets, 7, &best, &entry, &dy);
      // The strict comparison lets the movie listed first win a tie.
      if (best >= 0 && best <= 9 && (win < 0 || best < win_best)) {
        win = m;
        win_entry = entry;
        win_best = best;
        win_dy = dy;
      }
    }
  }
  s_dbg_best = win_best;
  if (win < 0) {
    s_misses++;
    gpu_fmv_hd_reset_tracking();
    return 0;
  }
  s_movies[win].dy = win_dy;
  // A new decode restarts the clock even when the same entry matches again. Clearing the shown
  // frame forces a fresh copy and a new serial below.
  if (win != s_cur_movie || win_entry != s_cur_src || new_decode) {
    s_cur_movie = win;
    s_cur_src = win_entry;
    s_cur_since = t.guest_cycle;
    s_shown_movie = s_shown_frame = -1;
  }
  const FmvHdIndex& ix = s_movies[win].index;
  const int T = int(ix.per_entry);
  int sub = 0;
  // Entries holding several frames are stepped through by guest time. With 4 per entry at rate
  // 15/1, 0.04 s after the match gives 0.04 * 15 * 4 = 2.4, so sub-frame 2; for entry 10 that is
  // frame 42. The clamp to T - 1 holds the last frame if the next entry is late.
  if (T > 1 && ix.rate_num) {
    const double secs = double(t.guest_cycle - s_cur_since) / kCyclesPerSecond;
    double v = secs * double(ix.rate_num) / double(ix.rate_den ? ix.rate_den : 1) * double(T);
    if (v < 0) v = 0;
    if (v > T - 1) v = T - 1;
    sub = int(v);
  }
  const int frame = T * win_entry + sub;
  s_dbg_frame = frame;
  std::lock_guard<std::mutex> lock(s_mutex);
  request_frames(win, frame, int(int64_t(T) * ix.entries));
  const Slot* answer = nullptr;
  // When the exact frame is not decoded yet, an earlier one up to two entries back is shown: with
  // T = 4 that reaches 8 frames back. If none is ready the result is 0, though this does not count
  // as a miss.
  for (int back = 0; back <= 2 * T && frame - back >= 0 && !answer; back++)
    for (const Slot& s : s_ring)
      if (s.movie == win && s.frame == frame - back && s.state == kReady) {
        answer = &s;
        break;
      }
  if (!answer) return 0;
  // Copied just when the frame changes, so an unchanged serial tells the caller that the pixels
  // are the same. The pointer stays good until a later lookup copies another frame or shutdown
  // frees the buffer.
  if (answer->movie != s_shown_movie || answer->frame != s_shown_frame) {
    s_shown.assign(answer->rgba.begin(), answer->rgba.end());
    s_shown_movie = answer->movie;
    s_shown_frame = answer->frame;
    s_shown_w = answer->w;
    s_shown_h = answer->h;
    s_shown_serial++;
  }
  out->pixels = s_shown.data();
  out->width = s_shown_w;
  out->height = s_shown_h;
  out->serial = s_shown_serial;
  s_hd_frames++;
  return 1;
}

void gpu_fmv_hd_shutdown() {
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    // Set under the lock, so a worker is either before its test or already waiting and gets the
    // notification.
    s_stopping = true;
  }
  s_cond.notify_all();
  // Joined without holding the lock, since a worker needs it to finish its job and see the flag.
  // Requests still waiting are abandoned.
  for (int i = 0; i < s_nworkers; i++) plat_thread_join(s_workers[i]);
  s_nworkers = 0;
  std::lock_guard<std::mutex> lock(s_mutex);
  s_stopping = false;
  for (Slot& s : s_ring) s = Slot{};
  // Cleared after the joins, because workers read the movie's folder. With s_init back at 0 a
  // later lookup loads everything again. The query counters and the serial run on, so old serials
  // are not handed out twice.
  for (Movie& m : s_movies) m = Movie{};
  s_nmovies = 0;
  s_index_bytes = 0;
  s_decoded_bytes = 0;
  s_decoded_peak = 0;
  s_clock = 0;
  s_shown.clear();
  s_shown.shrink_to_fit();
  s_shown_w = s_shown_h = 0;
  s_have_timeline = 0;
  s_last_timeline = FmvHdTimeline{};
  s_init = s_enabled = 0;
  s_dbg_src_w = s_dbg_src_h = s_dbg_best = s_dbg_frame = -1;
  gpu_fmv_hd_reset_tracking();
}

uint64_t gpu_fmv_hd_decoded_peak() {
  // Workers update the peak, so reading it takes the lock.
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_decoded_peak;
}

void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
  if (hd_frames) *hd_frames = s_hd_frames;
  if (queries) *queries = s_queries;
  if (misses) *misses = s_misses;
}

int gpu_fmv_hd_debug_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const FmvHdTimeline& t = s_last_timeline;
  // Writes the members without enclosing braces, for the caller to embed. snprintf returns the
  // length it wanted, so text that did not fit is reported as 0 instead of as cut-off JSON.
  const int n = std::snprintf(
      buf, size_t(size),
      "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
      "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
      "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,\"delivered_lba\":%d,"
      "\"decode_serial\":%u",
      s_init, s_enabled, s_nmovies, (unsigned long long)s_queries, (unsigned long long)s_hd_frames,
      (unsigned long long)s_misses, s_dbg_src_w, s_dbg_src_h, unsigned(s_dbg_best), s_dbg_frame, s_cur_src,
      s_cur_movie >= 0 ? s_movies[s_cur_movie].dy : 0, (unsigned long long)t.guest_cycle,
      (unsigned long long)t.epoch, (unsigned long long)t.stream_generation, t.stream_lba, t.delivered_lba,
      t.decode_count);
  return n > 0 && n < size ? n : 0;
}
