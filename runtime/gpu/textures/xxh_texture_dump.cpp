// Texture dumps of XXH3-layout packs.
//
// While dumping is on, every textured draw notes on the tracked sources which
// area it sampled with which palette (xxh_texture_pack_dump_draw). That usage
// becomes PNG images at checkpoints (at most once a second), when a source is
// retired and on flush; each image goes through a bounded queue (8 jobs,
// 32 MiB; the drawing thread waits when it is full) to the pack's worker,
// which writes it as dumps/NAME.png through a temporary file published
// without replacing anything: a file that already exists is never
// overwritten. The first failed write is latched and reported by every later
// call until the dump state is reset.
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"
#include "runtime/image/png_write.h"
#include "runtime/platform/platform_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;
using namespace xxh_texture;

namespace {

// Temporary names never repeat within a run and, starting from the clock,
// rarely across runs.
std::atomic<uint64_t> g_dump_sequence{uint64_t(
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count())};

// Runs body; a standard error becomes its text and -1, anything else the
// fallback text and -1.
template <class Body>
int guarded(char* message, size_t message_size, const char* fallback, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    write_message(message, message_size, e.what());
    return -1;
  } catch (...) {
    write_message(message, message_size, fallback);
    return -1;
  }
}

uint64_t image_bytes(const XxhTextureImage& img) { return uint64_t(img.width) * img.height * 4; }

// The dumps folder, created when missing; it must stay inside the pack root.
std::string make_dump_folder(const XxhDump& job) {
  const std::string prefix = "cannot create texture dump directory: ";
  std::error_code ec;
  const fs::path folder = job.target.parent_path();
  fs::create_directories(job.root, ec);
  if (ec) return prefix + ec.message();
  fs::path real_root = fs::canonical(job.root, ec);
  if (ec) return prefix + ec.message();
  fs::path walk = job.root;
  for (const fs::path& part : folder.lexically_relative(job.root)) {
    if (part == "." || part.empty()) continue;
    if (part == "..") return prefix + std::make_error_code(std::errc::permission_denied).message();
    walk /= part;
    fs::file_status st = fs::symlink_status(walk, ec);
    if (!fs::exists(st)) {
      if (!fs::create_directory(walk, ec) && ec) return prefix + ec.message();
      st = fs::symlink_status(walk, ec);
    }
    if (!fs::is_directory(fs::status(walk, ec)))
      return prefix + std::make_error_code(std::errc::not_a_directory).message();
    if (fs::is_symlink(st) && !resolves_inside(walk, real_root))
      return prefix + "the folder leads outside the pack folder";
  }
  return std::string();
}

// Finalises the sources in FIFO order; false when any hand-over failed.
bool finalize_all(XxhTexturePack* pack, bool only_pending, bool keep) {
  bool failed = false;
  for (size_t i = 0; i < pack->sources.size(); ++i) {
    XxhSource& s = *pack->sources[i];
    if (only_pending && !s.pending) continue;
    if (!finalize_source(pack, s, keep)) failed = true;
  }
  return !failed;
}

}  // namespace

namespace xxh_texture {

bool enqueue_dump(XxhTexturePack* pack, const std::string& name, std::shared_ptr<const XxhTextureImage> image) {
  XxhTextureWorker& w = pack->work;
  const uint64_t bytes = image_bytes(*image);
  std::unique_lock<std::mutex> lock(w.mutex);
  start_worker(w);
  for (;;) {
    if (!w.worker_error.empty()) {
      pack->authoring_note = w.worker_error;
      return false;
    }
    if (w.dump_queue.size() < kXxhMaxQueuedDumps && w.queued_dump_bytes + bytes <= kXxhMaxQueuedDumpBytes) break;
    w.wake.wait(lock);
  }
  XxhDumpHistory& h = *pack->history;
  while (h.order.size() >= kXxhDumpHistoryNames) {
    h.names.erase(h.order.front());
    h.order.pop_front();
  }
  if (h.names.insert(name).second) h.order.push_back(name);
  w.queued_dump_bytes += bytes;
  w.dump_queue.push_back(XxhDump{pack->dumps_dir / (name + ".png"), fs::path(pack->root), std::move(image)});
  ++pack->dumps_queued;
  lock.unlock();
  w.wake.notify_all();
  return true;
}

std::string write_dump(const XxhDump& job) {
  const std::string target = job.target.string();
  const std::string temp = target + ".partial-" + std::to_string(g_dump_sequence.fetch_add(1) + 1);
  std::string error = make_dump_folder(job);
  if (!error.empty()) return error;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(job.target, ec))) return std::string();
  FILE* f = plat_file_open_write(temp, true);
  if (!f) return "cannot create temporary texture dump PNG";
  int ok;
  {
    std::lock_guard<std::mutex> lock(png_writer_mutex());
    ok = png_write_channels(f, job.image->rgba.data(), job.image->width, job.image->height, 4);
  }
  if (std::fclose(f) != 0) ok = 0;
  if (!ok) {
    fs::remove(temp, ec);
    return "cannot write texture dump PNG";
  }
  int rc = plat_file_publish_new(temp, target);
  fs::remove(temp, ec);
  if (rc != 0 && rc != EEXIST) return "cannot publish texture dump PNG";
  return std::string();
}

}  // namespace xxh_texture

int xxh_texture_pack_dump_draw(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                               char* message, size_t message_size) {
  if (!pack || !query) return -1;
  return guarded(message, message_size, "texture dump allocation failed", [&] {
    XxhRect R;
    if (!query_rect(query, &R)) return 0;
    {
      std::lock_guard<std::mutex> lock(pack->work.mutex);
      if (!pack->work.worker_error.empty()) {
        write_message(message, message_size, pack->work.worker_error);
        return -1;
      }
    }
    for (XxhUpload& u : pack->uploads)
      if (overlaps(u.rect, R)) u.source->drawn = true;
    if (query->depth == 2 && !pack->config.dump_c16_textures) return 0;
    const bool semi = semitransparent != 0;
    int result = 0;
    if (!pack->config.dump_texture_pages) {
      // record_usage may finalise and drop sources; hold each one meanwhile.
      for (size_t i = 0; i < pack->uploads.size(); ++i) {
        XxhUpload u = pack->uploads[i];
        if (!overlaps(u.rect, R)) continue;
        uint32_t x0 = std::max(u.rect.x, R.x), y0 = std::max(u.rect.y, R.y);
        uint32_t x1 = std::min(u.rect.x + u.rect.w, R.x + R.w), y1 = std::min(u.rect.y + u.rect.h, R.y + R.h);
        if (record_usage(pack, *u.source, XxhRect{x0, y0, x1 - x0, y1 - y0}, *query, semi)) result = 1;
      }
    } else {
      const uint32_t pw = query->depth == 0 ? 64 : query->depth == 1 ? 128 : 256;
      XxhSourceRef source;
      for (const XxhPageSource& p : pack->page_sources) {
        if (p.format != query->depth || p.source->rect.x != query->page_x || p.source->rect.y != query->page_y)
          continue;
        if (query->depth < 2 && (p.clut_x != query->clut_x || p.clut_y != query->clut_y)) continue;
        source = p.source;
        break;
      }
      if (!source) {
        source = capture_source(pack, XxhRect{query->page_x, query->page_y, pw, 256}, query->vram, 1);
        if (source) pack->page_sources.push_back(XxhPageSource{source, query->depth, query->clut_x, query->clut_y});
      }
      if (source) result = record_usage(pack, *source, R, *query, semi) ? 1 : 0;
    }
    if (!pack->authoring_note.empty()) {
      write_message(message, message_size, pack->authoring_note);
      return -1;
    }
    ++pack->dump_calls;
    if (pack->dump_calls & 0xFF) return result;
    auto now = std::chrono::steady_clock::now();
    if (now < pack->dump_timer) return result;
    if (xxh_texture_pack_checkpoint_dumps(pack, message, message_size) != 1) return -1;
    pack->dump_timer = now + std::chrono::seconds(1);
    return result;
  });
}

int xxh_texture_pack_checkpoint_dumps(XxhTexturePack* pack, char* message, size_t message_size) {
  if (!pack) return -1;
  return guarded(message, message_size, "texture dump checkpoint allocation failed", [&] {
    if (!finalize_all(pack, true, true)) {
      write_message(message, message_size, pack->authoring_note);
      return -1;
    }
    return 1;
  });
}

int xxh_texture_pack_flush_dumps(XxhTexturePack* pack, char* message, size_t message_size) {
  if (!pack) return -1;
  return guarded(message, message_size, "texture dump finalization allocation failed", [&] {
    bool ok = finalize_all(pack, false, false);
    XxhTextureWorker& w = pack->work;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.wake.wait(lock, [&] { return w.dump_queue.empty() && !w.writer_busy; });
    if (!w.worker_error.empty()) {
      write_message(message, message_size, w.worker_error);
      return -1;
    }
    if (!ok) {
      write_message(message, message_size, pack->authoring_note);
      return -1;
    }
    return 1;
  });
}

void xxh_texture_pack_reset_dump(XxhTexturePack* pack) {
  if (!pack) return;
  xxh_texture_pack_flush_dumps(pack, nullptr, 0);
  pack->history = std::make_shared<XxhDumpHistory>();
  pack->authoring_note.clear();
  std::lock_guard<std::mutex> lock(pack->work.mutex);
  pack->work.worker_error.clear();
}
