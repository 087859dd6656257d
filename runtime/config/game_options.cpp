// Game options: declarations from game_options.toml, the values file, the
// store substitution and the exit-time save. See game_options.h.
//
// Invariants: the field table holds at most 32 fields and is replaced as a
// whole by game_options_configure; a field's loaded value is substituted
// only when the values file supplied an accepted one (g_have_file set); the
// save never replaces a saved value with what happens to be in RAM for a
// field that the title did not store during this run, because such a value
// was never the player's (a run that quits before the title sets up its
// options would otherwise wipe every saved option to zero).
#include "runtime/config/game_options.h"

#include "runtime/config/config_internal.h"
#include "runtime/core/memory.h"
#include "runtime/platform/platform_file.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace TolvaneV4 {

std::vector<GameOptionDef> load_game_options(const std::filesystem::path& path) {
  std::vector<GameOptionDef> out;
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return out;
  const toml::value root = parse_toml_file(path);
  if (!root.contains("option")) return out;
  for (const toml::value& e : root.at("option").as_array()) {
    GameOptionDef d;
    d.name = e.at("name").as_string().str;
    d.addr = parse_hex(e.at("addr").as_string().str, fmt::format("game_options [[option]] '{}' addr", d.name));
    const int64_t size = e.at("size").as_integer();
    if (size != 1 && size != 2) cfg_detail::fail(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", d.name, size));
    d.size = (int)size;
    if (e.contains("init_store_pc"))
      d.init_store_pc =
          parse_hex(e.at("init_store_pc").as_string().str, fmt::format("game_options '{}' init_store_pc", d.name));
    if (e.contains("max")) {
      d.max = e.at("max").as_integer();
      if (e.contains("min")) d.min = e.at("min").as_integer();
      d.has_range = true;
      if (d.max < d.min) cfg_detail::fail(fmt::format("game_options '{}' max ({}) < min ({})", d.name, d.max, d.min));
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace TolvaneV4

static constexpr size_t kNameBytes = 32;
static constexpr size_t kPathBytes = 1024;
static constexpr size_t kLineBytes = 256;

static int g_count;
static uint32_t g_addr[kGameOptionsMaxFields];
static uint8_t g_size[kGameOptionsMaxFields];
static char g_name[kGameOptionsMaxFields][kNameBytes];
static int32_t g_vmin[kGameOptionsMaxFields];
static int32_t g_vmax[kGameOptionsMaxFields];
static uint8_t g_loaded_valid[kGameOptionsMaxFields];
static int32_t g_loaded[kGameOptionsMaxFields];
static uint8_t g_stored[kGameOptionsMaxFields];  // the title stored the field this run
static int g_have_file;
static char g_path[kPathBytes];
static int g_dbg_fopen;
static int g_dbg_matched;
static int g_dbg_rejected;
static int g_dbg_ver_bad;

int game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                           const int32_t* mins, const int32_t* maxs, int count) {
  g_count = 0;
  if (!path || !*path || count <= 0) return count;
  const int n = count < kGameOptionsMaxFields ? count : kGameOptionsMaxFields;
  snprintf(g_path, sizeof g_path, "%s", path);
  plat_file_sweep_stale_temps(g_path);  // left by a run killed mid-save
  for (int i = 0; i < n; i++) {
    g_addr[i] = addrs[i];
    g_size[i] = sizes[i] == 2 ? 2 : 1;
    snprintf(g_name[i], kNameBytes, "%s", (names && names[i]) ? names[i] : "f");
    g_vmin[i] = mins ? mins[i] : INT32_MIN;
    g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
    g_loaded_valid[i] = 0;
    g_loaded[i] = 0;
    g_stored[i] = 0;
  }
  g_have_file = g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
  g_count = n;

  FILE* f = fopen(g_path, "r");
  if (!f) return 0;
  g_dbg_fopen = 1;
  int matched = 0;
  char line[kLineBytes];
  while (fgets(line, sizeof line, f)) {
    if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    const long long v = strtoll(eq + 1, nullptr, 0);
    if (strcmp(line, "format_version") == 0) {
      if (v > kGameOptionsFormatVersion) {
        // A newer program wrote this file; its values may not mean what we
        // think, so none of them is substituted.
        g_dbg_ver_bad = 1;
        fclose(f);
        return 0;
      }
      continue;
    }
    for (int i = 0; i < g_count; i++) {
      if (strcmp(g_name[i], line) != 0) continue;
      if (v < g_vmin[i] || v > g_vmax[i]) {
        g_dbg_rejected++;
      } else {
        g_loaded_valid[i] = 1;
        g_loaded[i] = (int32_t)v;
        matched++;
      }
      break;
    }
  }
  fclose(f);
  g_dbg_matched = matched;
  g_have_file = matched != 0;
  return matched;
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
  for (int i = 0; i < g_count; i++) {
    if ((g_addr[i] & 0x1FFFFFFFu) != (addr & 0x1FFFFFFFu)) continue;
    g_stored[i] = 1;
    if (g_have_file && g_loaded_valid[i]) return (uint32_t)g_loaded[i];
    return value;
  }
  return value;
}

static uint32_t current_value(int i) {
  uint32_t v = psx_guest_read_byte(g_addr[i]) & 0xFF;
  if (g_size[i] == 2) v |= (psx_guest_read_byte(g_addr[i] + 1) & 0xFF) << 8;
  return v;
}

void game_options_save_now() {
  if (g_count <= 0) return;
  uint32_t cur[kGameOptionsMaxFields];
  bool all_zero = true;
  for (int i = 0; i < g_count; i++) {
    cur[i] = current_value(i);
    all_zero = all_zero && cur[i] == 0;
    // Not stored by the title this run: RAM never held the player's value.
    if (!g_stored[i] && g_have_file && g_loaded_valid[i]) cur[i] = (uint32_t)g_loaded[i];
  }
  if (all_zero && !g_have_file) return;  // a fresh run that never set an option leaves no file
  std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
  text += fmt::format("format_version={}\n", kGameOptionsFormatVersion);
  for (int i = 0; i < g_count; i++) text += fmt::format("{}={}\n", g_name[i], cur[i]);
  plat_file_replace_text(g_path, text);  // another run reads it: never leave it half written
}

static void json_str(std::string& o, const char* s) {
  o += '"';
  for (; *s; s++) {
    const unsigned char c = (unsigned char)*s;
    if (c == '\\') {
      o += '/';  // paths are shown with forward slashes; names carry no backslash worth keeping
    } else if (c == '"') {
      o += "\\\"";
    } else if (c < 0x20) {
      o += fmt::format("\\u{:04x}", c);
    } else {
      o += (char)c;
    }
  }
  o += '"';
}

int game_options_debug_json(char* buf, size_t cap) {
  std::string o = fmt::format(
      "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
      "\"format_version\":{},\"path\":",
      g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, kGameOptionsFormatVersion);
  json_str(o, g_path);
  o += ",\"fields\":[";
  for (int i = 0; i < g_count; i++) {
    std::string f = i ? "," : "";
    f += "{\"name\":";
    json_str(f, g_name[i]);
    f += fmt::format(",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},\"valid\":{},\"cur\":{}}}",
                     g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i], g_loaded_valid[i], current_value(i));
    if (cap && o.size() + f.size() + 2 >= cap) break;  // keep room for the closing "]}"
    o += f;
  }
  o += "]}";
  if (cap) snprintf(buf, cap, "%s", o.c_str());
  return (int)o.size();
}
