// Commands of the code path outside the translated image whose owners exist
// in this build: dumps of executed (dirty) RAM regions, the guest machine's
// event granularity and the static overlay dispatcher's fixed answer (the
// host's load-transition ring answers from runtime/host).
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/checksum/crc32.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// Region files this server wrote: the name holds the CRC of the bytes, so a
// name written once is not written again.
std::set<std::string>& written_regions() {
  static std::set<std::string> s;
  return s;
}

void cmd_overlay_dump(int id, const char* req) {
  char lo[32] = "";
  uint32_t start_page = 0x98000u >> 12;
  if (json_get_str(req, "lo", lo, sizeof lo) && lo[0]) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(lo, &end, 0);
    start_page = (end == lo || errno || v > 0xFFFFFFFFull) ? 0 : uint32_t(v >> 12);
  }
  char dir[512] = "overlays";
  json_get_str(req, "dir", dir, sizeof dir);
  const char* err = nullptr;
  if (!debug_make_output_folder(dir, &err)) return debug_reply_error(id, err);

  const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32;
  const uint32_t ram_pages = g_psx_ram_size / kDirtyPageBytes;
  const uint32_t last = pages < ram_pages ? pages : ram_pages;
  auto dirty = [](uint32_t p) { return (dirty_ram_get_bitmap_word(p >> 5) >> (p & 31)) & 1u; };
  std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"regions\":[";
  bool first = true;
  // Stops short of the reply buffer (64 KiB).
  for (uint32_t p = start_page; p < last && out.size() < 65000;) {
    if (!dirty(p)) {
      ++p;
      continue;
    }
    uint32_t q = p;
    while (q < last && dirty(q)) ++q;
    const uint32_t addr = p * kDirtyPageBytes, size = (q - p) * kDirtyPageBytes;
    const uint32_t crc = crc32_compute(g_psx_ram + addr, size);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    const std::string rel = std::string(dir) + "/" + name;
    if (!written_regions().count(rel)) {
      const char* err = nullptr;
      if (FILE* f = debug_open_output(rel.c_str(), &err)) {
        const bool ok = std::fwrite(g_psx_ram + addr, 1, size, f) == size;
        if (debug_close_output(f, ok)) written_regions().insert(rel);
      }
    }
    char entry[128];
    std::snprintf(entry, sizeof entry, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                  first ? "" : ",", addr, size, crc, name);
    out += entry;
    first = false;
    p = q;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_event_granularity(int id, const char* req) {
  char mode[32];
  if (!json_get_str(req, "mode", mode, sizeof mode))
    return debug_reply_error(id, "missing mode (conservative|normal)");
  g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1u : 0u;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                        g_event_step_conservative ? "conservative" : "normal");
}

void cmd_overlay_static_entries(int id, const char*) {
  debug_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

}  // namespace

const DebugCommand g_debug_overlay_commands[] = {
    {"overlay_dump", cmd_overlay_dump},
    {"overlay_native_event_granularity", cmd_event_granularity},
    {"overlay_static_entries", cmd_overlay_static_entries},
    {nullptr, nullptr},
};
