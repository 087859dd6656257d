// Debug commands of the texture-replacement session: its switches and
// counters (hd_textures) and the CRC-32 uploads under a VRAM point
// (hd_uploads). A request may switch replacements or dumps or reload the
// pack, always over the root the session was configured with: no request
// names a folder.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

// Returns the text escaped for a JSON string; null gives an empty string. The buffer allows six
// bytes for each input byte plus the terminator and is then cut to what was written. For the three
// characters a"b it starts at 19 bytes and ends at 4 characters. It can throw bad_alloc, so
// callers keep it inside their try block.
std::string escaped(const char* text) {
  std::string out(std::string(text ? text : "").size() * 6 + 1, '\0');
  json_escape_string(&out[0], out.size(), text ? text : "");
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

const char* truth(int v) { return v ? "true" : "false"; }

// Changes the session if a switch is given, then reports it. With none of the three fields present
// it is a plain query, and an error returns before the report is built.
void cmd_hd_textures(int id, const char* req) {
  const int replacements = json_get_int(req, "replacements", -1);
  const int dump = json_get_int(req, "dump", -1);
  const int reload = json_get_int(req, "reload", 0);
  // -1 stands for an absent switch and passes, meaning that the setting stays as it is.
  if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
    return debug_reply_error(id, "replacements and dump must be 0 or 1");
  if (replacements >= 0 || dump >= 0 || reload != 0) {
    GpuHdTextureDiag now{};
    gpu_hd_textures_get_diag(&now);
    if (!now.root || !now.root[0]) return debug_reply_error(id, "no texture pack is configured; enable the mod and click Play");
    char err[512] = "";
    if (replacements >= 0) {
      // The root is copied before the call: the diagnostic only refers to the session's text,
      // which configuring may replace while it is still being read.
      const std::string root = now.root;
      // Configuring sets both switches at once, so an absent dump field is filled with the current
      // setting to keep it from changing.
      const int d = dump >= 0 ? dump : gpu_hd_textures_dump_enabled();
      if (!gpu_hd_textures_configure(root.c_str(), replacements, d, err, sizeof err)) return debug_reply_error(id, err);
    } else {
      // The dump switch is set before the reload and is not taken back if the reload fails, so an
      // error reply can follow a change that took effect.
      if (dump >= 0) gpu_hd_textures_set_dump_enabled(dump);
      if (reload != 0 && !gpu_hd_textures_reload(err, sizeof err)) return debug_reply_error(id, err);
    }
  }
  // Read afresh after the changes, so the reply shows their outcome and not the state the request
  // began with.
  GpuHdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
  static const char* const kBackends[] = {"software", "opengl", "vulkan"};
  const int be = gr_backend();
  std::string out;
  try {
    // This buffer takes only fixed text and numbers of limited width. The root and the diagnostic,
    // whose lengths are not bounded here, are appended to the string directly and so cannot be cut
    // by it.
    char head[1024];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"root\":\"", id);
    out = head;
    out += escaped(d.root);
    std::snprintf(head, sizeof head,
                  "\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,\"backend\":\"%s\","
                  "\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
                  "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
                  "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
                  "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
                  "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"",
                  truth(d.active), truth(d.replacements), truth(d.dump), d.format,
                  be >= 0 && be < 3 ? kBackends[be] : "software", truth(be == kGrBackendOpenGl),
                  (unsigned long long)d.replacement_count, (unsigned long long)d.draw_queries,
                  (unsigned long long)d.matched_draws, (unsigned long long)d.ready_draws,
                  (unsigned long long)d.applied_draws, (unsigned long long)d.dumped_textures,
                  (unsigned long long)d.pending_dump_sources, (unsigned long long)d.composition_hits,
                  (unsigned long long)d.composition_builds, (unsigned long long)d.composition_pixels,
                  (unsigned long long)d.gl_uploads, (unsigned long long)d.gl_evictions,
                  (unsigned long long)d.decoded_images, (unsigned long long)d.decode_evictions,
                  (unsigned long long)d.decoded_bytes);
    out += head;
    out += escaped(d.diagnostic);
    out += "\"}";
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "alloc failed");
  }
  debug_server_send_line(out.c_str());
}

// Room for the list of uploads alone. The reply buffer adds 128 bytes, while the text around the
// list takes about 60 with the widest id and count.
constexpr size_t kUploadsBytes = 16384;

void cmd_hd_uploads(int id, const char* req) {
  const int x = json_get_int(req, "x", 0), y = json_get_int(req, "y", 0);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kUploadsBytes]);
  std::unique_ptr<char[]> reply(new (std::nothrow) char[kUploadsBytes + 128]);
  // The nothrow form of new returns null on failure, so both buffers are tested here, and the one
  // that succeeded is released on return.
  if (!buf || !reply) return debug_reply_error(id, "alloc failed");
  // The list comes as comma-separated elements without brackets, which the reply format adds.
  const unsigned n = gpu_hd_textures_debug_uploads_at(x, y, buf.get(), kUploadsBytes);
  std::snprintf(reply.get(), kUploadsBytes + 128, "{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[%s]}", id, n,
                buf.get());
  debug_server_send_line(reply.get());
}

}  // namespace

const DebugCommand g_debug_texture_commands[] = {
    {"hd_textures", cmd_hd_textures},
    {"hd_uploads", cmd_hd_uploads},
    {nullptr, nullptr},
};
