// Projection scale configuration ([video] fov_scale) and the GTE's debug
// entries. A bad configuration never stops start-up: it costs one message and
// the neutral scale 1.0.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <toml.hpp>

#include "runtime/gte/gte.h"

// Loads one optional number from a TOML file and answers every failure, from an unreadable file to
// a value out of range, with 1.0. Each bad case throws, so one handler prints the reason and picks
// the fallback. A missing table or key is normal and returns 1.0 without a message. The rest
// reports the command counter and gives the debug dumps a valid empty string.
double psx_projection_scale_load_config(const std::filesystem::path& path) {
  try {
    const std::u8string utf8 = path.u8string();
    const std::string file(utf8.begin(), utf8.end());
    const toml::value doc = toml::parse(file);
    if (!doc.is_table()) throw std::runtime_error("top level is not a table");
    if (!doc.contains("video")) return 1.0;
    const toml::value& video = doc.at("video");
    if (!video.is_table()) throw std::runtime_error("[video] is not a table");
    if (!video.contains("fov_scale")) return 1.0;
    const toml::value& v = video.at("fov_scale");
    double scale;
    if (v.is_floating()) {
      scale = v.as_floating();
    } else if (v.is_integer()) {
      // TOML keeps integers and floats apart, so "fov_scale = 2" arrives here and becomes 2.0.
      scale = double(v.as_integer());
    } else {
      throw std::runtime_error("must be a number");
    }
    // Infinity and NaN are valid TOML floats and have to be refused here; 8.0 itself still passes.
    if (!std::isfinite(scale) || !(scale > 0.0) || scale > 8.0) {
      throw std::runtime_error("must be > 0 and <= 8");
    }
    return scale;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvane: [video] fov_scale ignored (%s); using 1.0 (faithful)\n",
                 e.what());
    return 1.0;
  }
}

uint64_t gte_get_exec_count() { return g_gte_exec_count; }
uint32_t gte_rtp_ring_total() { return 0; }
uint32_t gte_latch_total() { return 0; }
uint32_t gte_intpl_ring_total() { return 0; }

// Terminates the buffer even with no entries, so the caller can print it; a null or zero-sized
// buffer is left alone.
static int empty_json(char* buf, size_t cap) {
  if (buf && cap) buf[0] = 0;
  return 0;
}

// The rings record nothing yet, so every selection chooses no entries.
int gte_rtp_ring_dump_json(char* buf, size_t cap, const GteDumpSelect&) { return empty_json(buf, cap); }
int gte_latch_dump_json(char* buf, size_t cap, const GteDumpSelect&) { return empty_json(buf, cap); }
int gte_intpl_ring_dump_json(char* buf, size_t cap, const GteDumpSelect&) { return empty_json(buf, cap); }
int gte_fstat_dump_json(char* buf, size_t cap, const GteDumpSelect&) { return empty_json(buf, cap); }
