// The texture-replacement session: configure, reload and shutdown, the dump
// switch, the preload at configure, and the diagnostics record.
//
// Configure builds a complete new session (packs opened, preloaded, tracking
// handed over from the old session of the same folder) before it touches the
// installed one, so a failure leaves the running session exactly as it was.
#include "runtime/gpu/textures/gpu_hd_textures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/textures/gpu_hd_textures_internal.h"
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"
#include "runtime/platform/platform_time.h"

namespace fs = std::filesystem;

namespace hd_session {

HdTextureSession* session = nullptr;
uint16_t* native_vram = nullptr;
uint64_t generation = 1;
uint64_t composition_serial = 0;
bool dumps_suppressed = false;

void destroy_session(HdTextureSession* s) {
  if (!s) return;
  hd_texture_pack_destroy(s->hd_pack);
  s->hd_pack = nullptr;
  xxh_texture_pack_destroy(s->xxh_pack);  // writes out pending dumps
  s->xxh_pack = nullptr;
  std::vector<uint64_t>().swap(s->recorded_uploads);
  std::deque<std::string>().swap(s->message_pool);
  std::string().swap(s->last_error);
  std::vector<std::shared_ptr<Composition>>().swap(s->compositions);
  std::string().swap(s->dir);
  delete s;
}

}  // namespace hd_session

using namespace hd_session;

namespace {

constexpr uint64_t kPreloadBudget = 536870912;  // 512 MiB across both packs
constexpr unsigned kPreloadWorkers = 4;

void put_message(char* buf, size_t size, const char* text) {
  if (buf && size) std::snprintf(buf, size, "%s", text);
}

// A path test that never raises: an unexaminable path counts as absent.
bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool is_replacements_name(const std::string& name) {
  if (name.size() != 12) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != "replacements"[i]) return false;
  }
  return true;
}

bool crc_layout_signs(const std::string& folder) {
  const fs::path p(folder);
  if (file_exists(p / "Hashes.ini")) return true;
  if (file_exists(p.parent_path() / "Hashes.ini")) return true;
  return ends_with(p.filename().string(), "-texture-replacements");
}

void preload(HdTextureSession* s) {
  const uint64_t start = plat_time_ns();
  XxhTexturePreloadStats xs{};
  const int xr = xxh_texture_pack_preload(s->xxh_pack, kPreloadBudget, kPreloadWorkers, &xs);
  HdTexturePreloadStats cs{};
  int cr = 1;
  if (s->hd_pack) {
    const uint64_t budget = xs.resident_bytes > kPreloadBudget ? 0 : kPreloadBudget - xs.resident_bytes;
    cr = hd_texture_pack_preload(s->hd_pack, budget, kPreloadWorkers, &cs);
  }
  const long long ms = static_cast<long long>((plat_time_ns() - start) / 1000000);
  const long long considered = static_cast<long long>(xs.candidates) + cs.total;
  if (considered < 1 && xr >= 0 && cr >= 0) return;
  const char* suffix = (xr < 0 || cr < 0) ? " (preload error)" : (xr == 1 && cr == 1) ? " (complete)" : " (partial)";
  const double mib = static_cast<double>(xs.resident_bytes + cs.bytes) / 1048576.0;
  std::printf(
      "tolvane: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload cap, %d "
      "failed (%d worker errors); the rest decode on demand\n",
      int(xs.loaded + int32_t(cs.loaded)), int(considered), mib, ms, suffix, int(xs.over_budget + int32_t(cs.over_cap)),
      512u, int(xs.failed + int32_t(cs.failed)), int(xs.exceptions + int32_t(cs.worker_errors)));
  std::fflush(stdout);
}

// Step 9.3: the old session's tracking into the new one, for the same folder.
// nullptr on success, else the failure text.
const char* hand_over_tracking(HdTextureSession* old_s, HdTextureSession* s) {
  if (!(old_s->replacements || old_s->dumps) || old_s->dir != s->dir) return nullptr;
  if (!xxh_texture_pack_copy_tracking(s->xxh_pack, old_s->xxh_pack))
    return "Could not preserve texture-upload tracking during reload.";
  if (!old_s->hd_pack || !s->hd_pack) return nullptr;
  void* state = nullptr;
  size_t state_size = 0;
  if (!hd_texture_pack_tracking_state_save(old_s->hd_pack, &state, &state_size))
    return "Could not save CRC-layout texture-upload tracking during reload.";
  const int loaded = hd_texture_pack_tracking_state_load(s->hd_pack, state, state_size);
  std::free(state);
  if (!loaded) return "Could not restore CRC-layout texture-upload tracking during reload.";
  s->recorded_uploads = old_s->recorded_uploads;
  return nullptr;
}

void report(const HdTextureSession* s) {
  XxhTexturePackInfo xi{};
  xxh_texture_pack_get_info(s->xxh_pack, &xi);
  size_t unique = size_t(xi.replacements), ambiguous = size_t(xi.ambiguous);
  if (s->hd_pack) {
    HdTexturePackInfo hi{};
    hd_texture_pack_get_info(s->hd_pack, &hi);
    unique = size_t(hi.unique_keys);
    ambiguous = size_t(hi.ambiguous_keys);
  }
  std::printf("tolvane: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", s->dir.c_str(), unique,
              ambiguous, size_t(xi.ignored));
  std::fflush(stdout);
  if (xi.message && xi.message[0]) std::fprintf(stderr, "tolvane: texture pack: %s\n", xi.message);
}

void teardown_at_exit() {
  HdTextureSession* s = session;
  session = nullptr;
  destroy_session(s);
}

}  // namespace

int gpu_hd_textures_configure(const char* folder, int replacements, int dumps, char* err, size_t size) {
  if (err && size) err[0] = 0;
  if (!folder || !folder[0]) {
    if (replacements || dumps) {
      put_message(err, size, "Select an external texture-pack directory.");
      return 0;
    }
    gpu_hd_textures_shutdown();
    return 1;
  }
  static bool teardown_registered = false;
  if (!teardown_registered) teardown_registered = std::atexit(teardown_at_exit) == 0;

  HdTextureSession* s = nullptr;
  try {
    s = new HdTextureSession();
    s->dir = folder;
    s->replacements = replacements != 0;
    s->dumps = dumps != 0;
    if (!xxh_texture::valid_utf8(s->dir)) throw std::runtime_error("texture pack root is not valid UTF-8");
    if (crc_layout_signs(s->dir)) {
      if (!hd_texture_pack_create(folder, &s->hd_pack, err, size)) {
        destroy_session(s);
        return 0;
      }
    } else {
      char quiet[256];
      hd_texture_pack_create(folder, &s->hd_pack, quiet, sizeof quiet);
    }
    if (!s->hd_pack) {
      // A folder named "replacements" in any letter case is the pack's own
      // replacements folder (as the pack reads it): its sibling "dumps" is
      // made, never a second "replacements" beside it.
      const fs::path folder_path(s->dir);
      if (is_replacements_name(folder_path.filename().string())) {
        fs::create_directories(folder_path);
        fs::create_directories(folder_path.parent_path() / "dumps");
      } else {
        fs::create_directories(folder_path / "replacements");
        fs::create_directories(folder_path / "dumps");
      }
    }
    if (!xxh_texture_pack_create(folder, &s->xxh_pack, err, size)) {
      destroy_session(s);
      return 0;
    }
    if (s->replacements) preload(s);
    if (HdTextureSession* old_s = session) {
      gl_renderer_clear_hd_texture_cache();
      char msg[256] = "";
      if (xxh_texture_pack_flush_dumps(old_s->xxh_pack, msg, sizeof msg) < 0) {
        old_s->last_error = msg;
        put_message(err, size, msg);
        destroy_session(s);
        return 0;
      }
      if (const char* why = hand_over_tracking(old_s, s)) {
        put_message(err, size, why);
        destroy_session(s);
        return 0;
      }
    }
    gl_renderer_set_hd_texture_mode(s->replacements ? 1 : (s->dumps ? 1 : 0));
    gl_renderer_clear_hd_texture_cache();
    HdTextureSession* old_s = session;
    session = s;
    destroy_session(old_s);
    ++generation;
  } catch (const std::exception& e) {
    put_message(err, size, e.what());
    if (session != s) destroy_session(s);
    return 0;
  }
  report(session);
  return 1;
}

int gpu_hd_textures_reload(char* err, size_t size) {
  if (!session) {
    put_message(err, size, "No texture-pack session is active.");
    return 0;
  }
  const std::string dir = session->dir;
  return gpu_hd_textures_configure(dir.c_str(), session->replacements, session->dumps, err, size);
}

void gpu_hd_textures_shutdown() {
  gl_renderer_set_hd_texture_mode(0);
  gl_renderer_clear_hd_texture_cache();
  HdTextureSession* s = session;
  session = nullptr;
  destroy_session(s);
  ++generation;
}

void gpu_hd_textures_set_dump_enabled(int on) {
  HdTextureSession* s = session;
  if (!s || s->dumps == (on != 0)) return;
  gl_renderer_render_thread_sync("hd_set_dump");
  int mode;
  if (on) {
    if (!s->replacements) reset_tracking(s);
    mode = 1;
  } else {
    char msg[256] = "";
    if (xxh_texture_pack_flush_dumps(s->xxh_pack, msg, sizeof msg) < 0) {
      s->last_error = msg;
      s->dump_failed = true;
      return;
    }
    mode = s->replacements ? 1 : 0;
  }
  gl_renderer_set_hd_texture_mode(mode);
  s->dumps = on != 0;
  s->dump_failed = false;
}

int gpu_hd_textures_replacements_enabled() { return session && session->replacements ? 1 : 0; }
int gpu_hd_textures_dump_enabled() { return session && session->dumps ? 1 : 0; }
int gpu_hd_textures_active() {
  const HdTextureSession* s = session;
  return s && (s->replacements || s->dumps) ? 1 : 0;
}

// ---- diagnostics ------------------------------------------------------------------------------

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
  if (!out) return;
  *out = GpuHdTextureDiag{};
  HdTextureSession* s = session;
  if (!s) {
    out->root = "";
    out->diagnostic = "";
    return;
  }
  gl_renderer_render_thread_sync("hd_diag");
  *out = s->stats;
  out->root = s->dir.c_str();
  out->replacements = s->replacements ? 1 : 0;
  out->active = (s->replacements || s->dumps) ? 1 : 0;
  out->dump = (s->dumps && !s->dump_failed) ? 1 : 0;
  out->format = s->hd_pack ? 1 : 2;
  XxhTexturePackInfo xi{};
  xxh_texture_pack_get_info(s->xxh_pack, &xi);
  out->dumped_textures = xi.dumps_queued;
  out->pending_dump_sources = xi.pending_sources;
  out->decoded_images = xi.decoded_count;
  out->decode_evictions = xi.evictions;
  out->decoded_bytes = xi.decoded_bytes;
  if (s->hd_pack) {
    HdTexturePackInfo hi{};
    hd_texture_pack_get_info(s->hd_pack, &hi);
    out->replacement_count = hi.unique_keys;
  } else {
    out->replacement_count = xi.replacements;
  }
  std::string text = xi.message ? xi.message : "";
  if (!s->last_error.empty()) {
    if (!text.empty()) text += "; ";
    text += s->last_error;
  }
  try {
    if (s->message_pool.empty() || s->message_pool.back() != text) s->message_pool.push_back(std::move(text));
    out->diagnostic = s->message_pool.back().c_str();
  } catch (const std::bad_alloc&) {
    out->diagnostic = s->message_pool.empty() ? "" : s->message_pool.back().c_str();
  }
}

unsigned gpu_hd_textures_debug_uploads_at(int x, int y, char* buf, size_t size) {
  if (buf && size) buf[0] = 0;
  if (!session) return 0;
  // The render thread changes the CRC-32 pack's tracking while it replays
  // texture notes: the list is read with the thread at rest.
  gl_renderer_render_thread_sync("hd_uploads");
  const int n = hd_texture_pack_debug_uploads_at(session->hd_pack, uint32_t(x), uint32_t(y), buf, size);
  return n > 0 ? unsigned(n) : 0u;
}
