// game.toml loader: the [game], [netplay], [recompiler], [video],
// [data_shards] and [load_accel] tables, the shared value readers, and the
// order in which the other tables are read.
//
// Called once by start-up on the main thread; keeps no state between calls.
// Invariants a change must keep: tables and keys are read in the documented
// order, because the first failing check is the one reported; every member
// of GameConfig is set (defaults included) before the record is returned;
// nothing is printed here.
#include "runtime/config/config_internal.h"
#include "runtime/config/config_paths.h"
#include "runtime/config/ps1_exe_parser.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

using namespace cfg_detail;

// ---- shared value readers --------------------------------------------------

static bool c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Written out rather than calling strtoul: unsigned long is 64 bits on most
// hosts, and the file format is defined by the 32-bit reading (a value above
// 0xFFFFFFFF is out of range, a minus wraps modulo 2^32).
uint32_t parse_hex(const std::string& text, const std::string& field) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && c_space(text[i])) i++;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    i++;
  }
  // "0x" counts as a prefix only when a digit follows; otherwise the "0" is
  // the number and the conversion stops at the "x".
  if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex_digit(text[i + 2]) >= 0)
    i += 2;
  uint64_t v = 0;
  bool any = false, overflow = false;
  for (; i < n; i++) {
    int d = hex_digit(text[i]);
    if (d < 0) break;
    any = true;
    if (!overflow) {
      v = v * 16 + (uint64_t)d;
      if (v > 0xFFFFFFFFull) overflow = true;
    }
  }
  if (!any || overflow)
    fail(fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
  uint32_t r = (uint32_t)v;
  return negative ? 0u - r : r;
}

double toml_number(const toml::value& table, const std::string& key) {
  const toml::value& v = table.at(key);
  if (v.is_integer()) return (double)v.as_integer();
  return v.as_floating();
}

fs::path find_project_root(const fs::path& toml_path) {
  const fs::path dir = toml_path.parent_path();
  std::error_code ec;
  if (fs::exists(dir / "licenses" / "tolvane-LICENSE", ec)) return dir;
  static const char* const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
  fs::path d = dir;
  for (int level = 0; level < 8; level++) {
    for (const char* m : kMarkers) {
      std::error_code mec;
      if (fs::exists(d / m, mec)) return d;
    }
    fs::path parent = d.parent_path();
    if (parent == d || parent.empty()) break;
    d = parent;
  }
  return dir;
}

static bool ends_with_ci(const std::string& s, const char* suffix) {
  size_t k = strlen(suffix);
  if (s.size() < k) return false;
  return ascii_lower(s.substr(s.size() - k)) == suffix;
}

std::string derive_out_stem(const std::string& name) {
  if (name.size() >= 4 && (ends_with_ci(name, ".bin") || ends_with_ci(name, ".exe")))
    return name.substr(0, name.size() - 4);
  return name;
}

// The file-name component of a path as written: the part after the last
// separator of either kind, so a Windows-style path in the file reads alike
// on every host.
static std::string file_name_of_text(const std::string& s) {
  size_t p = s.find_last_of("/\\");
  return p == std::string::npos ? s : s.substr(p + 1);
}

static fs::path resolve(const fs::path& root, const std::string& text) { return host_resolve(root, fs::path(text)); }

// ---- [game] ----------------------------------------------------------------

static bool is_hash64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (hex_digit(c) < 0) return false;
  return true;
}

static std::vector<std::string> required_hash_list(const toml::value& game, const char* key) {
  std::vector<std::string> out;
  const toml::value* v = opt(game, key);
  if (!v) return out;
  const auto& arr = v->as_array();
  if (arr.empty()) fail(fmt::format("game.{} must not be empty", key));
  for (const toml::value& e : arr) {
    std::string s = str_of(e);
    if (!is_hash64(s)) fail(fmt::format("game.{} requires 64 hexadecimal characters per hash", key));
    out.push_back(ascii_lower(s));
  }
  return out;
}

struct DetectedHeader {
  uint32_t load = 0, entry = 0, text_size = 0, stack = 0;
};

static std::optional<DetectedHeader> detect_from_exe(const fs::path& exe) {
  std::string err;
  auto parsed = Tolvane::PS1ExeParser::parse_file(exe.string(), err);
  if (!parsed) return std::nullopt;  // the parse error is no failure of the load
  DetectedHeader d;
  d.load = parsed->header.text_addr;
  d.entry = parsed->header.initial_pc;
  d.text_size = (uint32_t)(((uint64_t)parsed->header.text_size + 0xFFF) & ~(uint64_t)0xFFF);
  d.stack = parsed->header.stack_base;
  return d;
}

static void read_game_table(const toml::value& game, const std::string& P, const fs::path& root, GameConfig& c,
                            std::string& exe_text) {
  c.name = str_of(game.at("name"));
  if (auto* v = opt(game, "id")) c.id = str_of(*v);
  if (auto* v = opt(game, "region")) c.region = str_of(*v);
  if (auto* v = opt(game, "players")) c.players = (int32_t)v->as_integer();
  if (auto* v = opt(game, "exe"))
    exe_text = str_of(*v);
  else if (auto* r = opt(game, "rom"))
    exe_text = str_of(*r);
  else
    fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", P));
  c.exe = resolve(root, exe_text);

  const toml::value* k_load = opt(game, "load_address");
  const toml::value* k_entry = opt(game, "entry_pc");
  const toml::value* k_size = opt(game, "text_size");
  const toml::value* k_stack = opt(game, "stack_base");
  std::optional<DetectedHeader> det;
  if (!(k_load && k_entry && k_size && k_stack)) det = detect_from_exe(c.exe);

  if (k_load)
    c.load_address = hex_of(*k_load, "game.load_address");
  else if (det)
    c.load_address = det->load;
  else
    fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  if (k_entry)
    c.entry_pc = hex_of(*k_entry, "game.entry_pc");
  else
    c.entry_pc = det ? det->entry : c.load_address;
  if (k_size)
    c.text_size = hex_of(*k_size, "game.text_size");
  else if (det)
    c.text_size = det->text_size;
  else
    fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  if (k_stack)
    c.stack_base = hex_of(*k_stack, "game.stack_base");
  else
    c.stack_base = (det && det->stack != 0) ? det->stack : 0x801FFFF0u;

  if (auto* v = opt(game, "discs")) {
    for (const toml::value& e : v->as_array()) c.discs.push_back(resolve(root, str_of(e)));
  } else if (auto* d = opt(game, "disc")) {
    c.discs.push_back(resolve(root, str_of(*d)));
  }
  if (auto* v = opt(game, "disc_serials"))
    for (const toml::value& e : v->as_array()) c.disc_serials.push_back(str_of(e));
  if (auto* v = opt(game, "disc_crc")) {
    c.has_disc_crc = true;
    c.disc_crc = hex_of(*v, "game.disc_crc");
  }
  if (auto* v = opt(game, "disc_sha1")) c.disc_sha1 = ascii_lower(str_of(*v));
  c.required_disc_sha256 = required_hash_list(game, "required_disc_sha256");
  c.required_disc_fps = required_hash_list(game, "required_disc_fps");
}

// ---- [netplay] -------------------------------------------------------------

static void read_netplay_table(const toml::value& np, GameConfig& c) {
  if (auto* v = opt(np, "content_negotiation")) c.content_negotiation = v->as_boolean();
  if (auto* v = opt(np, "require_cue")) c.require_cue = v->as_boolean();
  if (auto* v = opt(np, "required_tracks")) c.required_tracks = (int32_t)v->as_integer();
  if (auto* v = opt(np, "required_leadout_lba")) {
    c.has_required_leadout_lba = true;
    c.required_leadout_lba = (int32_t)v->as_integer();
  }
  if (auto* v = opt(np, "required_disc_fp")) c.required_disc_fp = ascii_lower(str_of(*v));
  if (auto* v = opt(np, "required_disc_fps"))
    for (const toml::value& e : v->as_array()) c.netplay_required_disc_fps.push_back(ascii_lower(str_of(e)));

  if (auto* v = opt(np, "local_viewport")) c.local_viewport = ascii_lower(str_of(*v));
  if (!c.local_viewport.empty() && c.local_viewport != "vertical_split")
    fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", c.local_viewport));

  if (auto* v = opt(np, "local_viewport_aspect")) c.local_viewport_aspect = ascii_lower(str_of(*v));
  const std::string& asp = c.local_viewport_aspect;
  if (!asp.empty()) {
    if (asp != "16:9" && asp != "21:9" && asp != "fixed" && asp != "adaptive")
      fail(fmt::format(
          "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'", asp));
    if (c.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
  }

  if (auto* v = opt(np, "local_viewport_width_sites"))
    c.local_viewport_width_sites = hex_list(*v, "netplay.local_viewport_width_sites");

  if (auto* v = opt(np, "local_viewport_renderer")) {
    c.local_viewport_renderer = ascii_lower(str_of(*v));
    const std::string& r = c.local_viewport_renderer;
    if (r != "native_wide" && r != "projection")
      fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r));
    if (c.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
  }

  const auto& sites = c.local_viewport_width_sites;
  if (!sites.empty()) {
    if (c.local_viewport_renderer != "projection") fail("[netplay] local_viewport_width_sites requires projection renderer");
    if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    std::set<uint32_t> seen;
    for (uint32_t a : sites) {
      if ((a & 0x1F800003u) != 0) fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
      if (!seen.insert(phys(a)).second) fail("[netplay] duplicate local_viewport_width_sites address");
    }
  }

  const toml::value* s_addr = opt(np, "local_viewport_state_addr");
  const toml::value* s_vals = opt(np, "local_viewport_state_values");
  if ((s_addr != nullptr) != (s_vals != nullptr))
    fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
  if (s_addr) {
    if (c.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
    c.local_viewport_state_addr = hex_of(*s_addr, "netplay.local_viewport_state_addr");
    c.local_viewport_state_values = hex_list(*s_vals, "netplay.local_viewport_state_values");
    if (c.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
  }
}

// ---- [recompiler], [video], [data_shards], [load_accel] --------------------

static void read_patches(const toml::value& patch_array, const std::string& P, GameConfig& c) {
  std::set<std::string> ids;
  std::set<uint32_t> addrs;
  for (const toml::value& e : patch_array.as_array()) {
    RecompilerPatch p;
    p.id = str_of(e.at("id"));
    p.address = hex_of(e.at("address"), "recompiler.patch.address");
    p.expected = hex_of(e.at("expected"), "recompiler.patch.expected");
    p.replacement = hex_of(e.at("replacement"), "recompiler.patch.replacement");
    if (auto* n = opt(e, "note")) p.note = str_of(*n);
    if (p.id.empty()) fail("recompiler.patch.id must not be empty");
    if (p.address % 4 != 0)
      fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", P, p.id, p.address));
    if (!ids.insert(p.id).second) fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", P, p.id));
    if (!addrs.insert(phys(p.address)).second)
      fail(fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                       P, phys(p.address)));
    c.patches.push_back(std::move(p));
  }
}

static void read_load_accel(const toml::value& root, const std::string& P, GameConfig& c) {
  const toml::value* la = opt(root, "load_accel");
  if (!la) return;
  const toml::value* vq = opt(*la, "vsync_query");
  if (!vq) return;
  static const char* const kKeys[5] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                       "timer1_cache_addr"};
  int present = 0;
  for (const char* k : kKeys) present += vq->contains(k) ? 1 : 0;
  if (present == 0) return;  // the event-horizon keys are not read without the five addresses
  if (present != 5)
    fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                     "timer1_cache_addr must be set together",
                     P));
  c.vsync_query_func = hex_of(vq->at("func"), "load_accel.vsync_query.func");
  c.vsync_query_counter_addr = hex_of(vq->at("counter_addr"), "load_accel.vsync_query.counter_addr");
  c.vsync_query_gpustat_ptr_addr = hex_of(vq->at("gpustat_ptr_addr"), "load_accel.vsync_query.gpustat_ptr_addr");
  c.vsync_query_timer1_ptr_addr = hex_of(vq->at("timer1_ptr_addr"), "load_accel.vsync_query.timer1_ptr_addr");
  c.vsync_query_timer1_cache_addr = hex_of(vq->at("timer1_cache_addr"), "load_accel.vsync_query.timer1_cache_addr");
  if (auto* v = opt(*vq, "event_horizon_sites"))
    c.event_horizon_sites = hex_list(*v, "load_accel.vsync_query.event_horizon_sites");
  if (auto* v = opt(*vq, "event_horizon_extra_sites"))
    c.event_horizon_extra_sites = hex_list(*v, "load_accel.vsync_query.event_horizon_extra_sites");
  if (auto* v = opt(*vq, "event_horizon_any")) c.event_horizon_any = v->as_boolean();
}

static void read_recompiler(const toml::value& root, const std::string& P, const fs::path& root_dir,
                            const std::string& exe_text, GameConfig& c) {
  const toml::value* rc = opt(root, "recompiler");
  if (!rc) fail(fmt::format("{}: missing [recompiler] block", P));
  const toml::value* seeds = opt(*rc, "seeds");
  if (!seeds) fail(fmt::format("{}: [recompiler] missing 'seeds' field", P));
  c.seeds = resolve(root_dir, str_of(*seeds));
  if (auto* v = opt(*rc, "bios_thunks")) c.bios_thunks = resolve(root_dir, str_of(*v));
  if (auto* v = opt(*rc, "bios_config")) c.bios_config = resolve(root_dir, str_of(*v));
  c.out_dir = resolve(root_dir, "generated");
  if (auto* v = opt(*rc, "out_dir")) c.out_dir = resolve(root_dir, str_of(*v));
  if (auto* v = opt(*rc, "strict")) c.strict = v->as_boolean();
  if (auto* v = opt(*rc, "discovery")) {
    c.discovery = str_of(*v);
    if (c.discovery != "whole-image" && c.discovery != "reachable")
      fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", P));
  }
  if (auto* v = opt(*rc, "out_stem"))
    c.out_stem = str_of(*v);
  else
    c.out_stem = derive_out_stem(file_name_of_text(exe_text));
  if (auto* v = opt(*rc, "patch")) read_patches(*v, P, c);

  if (auto* video = opt(root, "video"))
    if (auto* v = opt(*video, "offer_vulkan")) c.offer_vulkan = v->as_boolean();
  if (auto* ds = opt(root, "data_shards"))
    if (auto* v = opt(*ds, "funcs")) c.data_shard_funcs = hex_list(*v, "data_shards.funcs");

  if (auto* v = opt(*rc, "mod_instruction_sites")) {
    c.mod_instruction_sites = hex_list(*v, "recompiler.mod_instruction_sites");
    for (uint32_t a : c.mod_instruction_sites)
      if (a > 0xBFFFFFFFu || (a & 0x1F800003u) != 0) fail("mod instruction site must be aligned main RAM");
  }
  if (auto* v = opt(*rc, "mod_function_entry_funcs"))
    c.mod_function_entry_funcs = hex_list(*v, "recompiler.mod_function_entry_funcs");
  if (auto* v = opt(*rc, "hot_funcs")) c.hot_funcs = hex_list(*v, "recompiler.hot_funcs");
  if (auto* v = opt(*rc, "load_charge_batch")) c.load_charge_batch = v->as_boolean();
  if (auto* v = opt(*rc, "load_charge_batch_funcs"))
    c.load_charge_batch_funcs = hex_list(*v, "recompiler.load_charge_batch_funcs");
  if (c.load_charge_batch && c.load_charge_batch_funcs.empty()) c.load_charge_batch_funcs = c.hot_funcs;

  read_load_accel(root, P, c);
}

// ---- the whole file --------------------------------------------------------

GameConfig game_config_from_document(const toml::value& root, const fs::path& config_path,
                                     const fs::path& project_root) {
  const std::string P = config_path.string();
  const toml::value* game = opt(root, "game");
  if (!game) game = opt(root, "program");
  if (!game) fail(fmt::format("{}: missing [game] (or [program]) block", P));

  GameConfig c;
  c.config_path = config_path;
  c.project_root = project_root;
  std::string exe_text;
  read_game_table(*game, P, project_root, c, exe_text);
  if (auto* np = opt(root, "netplay")) read_netplay_table(*np, c);
  read_recompiler(root, P, project_root, exe_text, c);
  parse_widescreen_tables(root, P, project_root, c);
  // [runtime] is read while the record is built: its errors come after those
  // of every table above and before those of the tables below.
  c.runtime = parse_runtime_block(root, project_root);
  c.draw_distance_clamps = parse_draw_distance_clamps(root, P);
  if (root.contains("quality"))
    fail(fmt::format("{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
                     "title's [video] keys are its only look, and players adjust it through the built-in CRT Filter "
                     "and Image Filtering mods, docs/config_schema.md)",
                     P));
  c.mod_immediate_sites = parse_mod_immediate_sites(root, P);
  return c;
}

GameConfig load_game_config(const fs::path& path) {
  fs::path config_path = host_path_is_absolute(path) ? path : fs::absolute(path);
  std::error_code ec;
  if (!fs::exists(config_path, ec)) fail(fmt::format("game config not found: {}", config_path.string()));
  fs::path project_root = find_project_root(config_path);
  toml::value root;
  try {
    root = parse_toml_file(config_path);
  } catch (const TomlSyntaxError& e) {
    fail(fmt::format("TOML syntax error in {}: {}", config_path.string(), e.what()));
  }
  return game_config_from_document(root, config_path, project_root);
}

}  // namespace TolvaneV4
