// The title's runtime defaults in game.toml: [localization], [runtime],
// [vostrel_timing], [timing], [video], [launcher], [audio], [controller],
// read into one RuntimeConfig by parse_runtime_block.
//
// Every table and key is optional. A present key of the wrong TOML type
// fails with the TOML library's error; a value out of range fails with the
// fixed message (no file name: start-up adds context). Integers are read as
// 64-bit signed values and compared as unsigned, so a negative value fails
// every range whose lower bound is 0 or more.
#include "runtime/config/config_internal.h"
#include "runtime/config/config_paths.h"
#include "runtime/config/user_settings.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace fs = std::filesystem;

namespace TolvaneV4 {

using namespace cfg_detail;

// Fills one RuntimeConfig from the parsed TOML tree. parse_runtime_block creates it and hands it
// by reference to one reader per larger table, so a key that is absent leaves its member as it
// was. The has_ flags record that a key was given, which a value alone could not show when it
// equals the default. Order matters where several keys write one member, as with the language and
// the pad modes: the last one read wins. The checks rely on fail not returning, because the code
// after them uses the value without testing it again.
static bool in_u(int64_t v, uint64_t lo, uint64_t hi) {
  uint64_t u = (uint64_t)v;
  return u >= lo && u <= hi;
}

// The integer at key, when present, into n; outside lo..hi it fails with
// "<where> <key> out of range (<lo>..<hi>): <value>". False when absent.
static bool ranged(const toml::value& t, const char* key, const std::string& where, uint64_t lo, uint64_t hi,
                   int64_t& n) {
  const toml::value* v = opt(t, key);
  if (!v) return false;
  // The value is stored before the range test, and not at all when the key is absent, so callers
  // read n only after a true result.
  n = v->as_integer();
  if (!in_u(n, lo, hi)) fail(fmt::format("{} {} out of range ({}..{}): {}", where, key, lo, hi, n));
  return true;
}

// "the value as written": the integer for an integer, the number for a float.
static std::string number_text(const toml::value& v) {
  // as_floating raises a type error on an integer, so the two number types are told apart first; a
  // rejected "bloom = 3" then still gets its range message.
  if (v.is_integer()) return fmt::format("{}", v.as_integer());
  return fmt::format("{}", v.as_floating());
}

// ---- [runtime] helpers -----------------------------------------------------

static RuntimeConfig::WarmCdRoute read_warm_route(const toml::value& t, const std::string& ctx,
                                                  const std::vector<RuntimeConfig::WarmCdRoute>& have) {
  // Both keys are tested before at() is used, so a missing one is reported with the route's own
  // context instead of the library's lookup error.
  if (!t.contains("arm_lba") || !t.contains("lbas")) fail(ctx + " arm_lba and lbas are required");
  RuntimeConfig::WarmCdRoute r;
  int64_t arm = t.at("arm_lba").as_integer();
  if (!in_u(arm, 0, 0x7FFFFFFF)) fail(fmt::format("{} arm_lba out of range: {}", ctx, arm));
  r.arm_lba = (uint32_t)arm;
  const auto& lbas = t.at("lbas").as_array();
  // The lower bound of one entry also protects the duplicate check below, which calls front() on
  // the list.
  if (lbas.size() < 1 || lbas.size() > 64) fail(ctx + " lbas must contain 1..64 entries");
  for (const toml::value& e : lbas) {
    int64_t l = e.as_integer();
    if (!in_u(l, 0, 0x7FFFFFFF)) fail(fmt::format("{} LBA out of range: {}", ctx, l));
    r.lbas.push_back((uint32_t)l);
  }
  int64_t n;
  if (ranged(t, "instant_max_per_frame", ctx, 1, 4096, n)) r.instant_max_per_frame = (int32_t)n;
  // Two routes clash only when both the arm LBA and the first LBA agree. With arm 100 and lbas
  // [200, 201] present, another arm 100 starting at 200 fails, while arm 100 starting at 201 is
  // accepted.
  for (const auto& o : have)
    if (o.arm_lba == r.arm_lba && o.lbas.front() == r.lbas.front())
      fail(fmt::format("{} duplicates route arm {} / first LBA {}", ctx, r.arm_lba, r.lbas.front()));
  return r;
}

// A test of the text alone, with no file system access. Both slash kinds count as separators on
// every host, so a configuration is judged the same way everywhere. An empty text passes.
static void check_project_relative(const std::string& s, const char* field) {
  if (s.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", field));
  // A drive letter is refused even without a slash after it, since "C:saves" also leaves the
  // project directory.
  bool drive = s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':';
  if ((!s.empty() && (s[0] == '/' || s[0] == '\\')) || drive) fail(fmt::format("{} must be project-relative", field));
  size_t start = 0;
  // Walks the segments between separators and refuses one that is exactly "..": "a/../b" fails at
  // its second segment, while "a..b" is a single four-character segment and passes. The <= lets
  // the empty segment after a trailing separator be visited, and start then moves past the size
  // and ends the loop.
  while (start <= s.size()) {
    size_t end = s.find_first_of("/\\", start);
    if (end == std::string::npos) end = s.size();
    if (s.compare(start, end - start, "..") == 0 && end - start == 2)
      fail(fmt::format("{} must stay inside the project", field));
    start = end + 1;
  }
}

// Splits a command line into arguments without any shell: blanks separate,
// "..." and '...' group (a backslash escapes " and \ inside double quotes),
// and nothing is expanded, so ';', '|', '$(...)' stay literal arguments.
std::vector<std::string> split_command(const std::string& s, const char* key) {
  std::vector<std::string> out;
  std::string cur;
  // Tells "no word yet" from "a word that is empty so far". Because of it, a "" b gives three
  // arguments, the middle one empty; testing cur.empty() instead would lose it.
  bool in_word = false;
  for (size_t i = 0; i < s.size(); i++) {
    char ch = s[i];
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      if (in_word) out.push_back(cur), cur.clear(), in_word = false;
      continue;
    }
    in_word = true;
    // A quoted part adds to the current word and does not end it, so a"b c"d becomes the single
    // argument ab cd.
    if (ch == '"' || ch == '\'') {
      char q = ch;
      size_t j = i + 1;
      for (; j < s.size() && s[j] != q; j++) {
        // Skips the backslash so that the character after it is copied and cannot close the quote.
        // Before other characters the backslash is kept, so "C:\x" comes through unchanged.
        if (q == '"' && s[j] == '\\' && j + 1 < s.size() && (s[j + 1] == '"' || s[j + 1] == '\\')) j++;
        cur.push_back(s[j]);
      }
      if (j >= s.size()) fail(fmt::format("[runtime] {} has an unterminated quote", key));
      // Leaves i on the closing quote; the loop's own increment then steps past it.
      i = j;
      continue;
    }
    cur.push_back(ch);
  }
  if (in_word) out.push_back(cur);
  return out;
}

// The command text of game.toml as the argument list the compile job runs.
static std::vector<std::string> command_of(const toml::value& v, const char* key) {
  return split_command(str_of(v), key);
}

// Reads [runtime] into r. Only memcard_dir is resolved against the project root here; other
// path-like texts are stored as written.
static void read_runtime_table(const toml::value& t, const fs::path& root, RuntimeConfig& r) {
  int64_t n;
  if (auto* v = opt(t, "language")) r.language = str_of(*v);
  if (ranged(t, "debug_port", "[runtime]", 0, 65535, n)) r.debug_port = (uint16_t)n, r.has_debug_port = true;
  if (auto* v = opt(t, "window_title")) r.window_title = str_of(*v), r.has_window_title = true;
  if (auto* v = opt(t, "controller")) {
    // Folded to lower case before the test, so "DualShock" is accepted and stored as "dualshock".
    std::string c = ascii_lower(str_of(*v));
    if (c != "digital" && c != "dualshock")
      fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", c));
    r.controller = c;
    r.has_controller = true;
  }
  if (auto* v = opt(t, "memcard_dir")) r.memcard_dir = host_resolve(root, fs::path(str_of(*v))), r.has_memcard_dir = true;
  if (auto* v = opt(t, "disc_speed")) r.disc_speed = str_of(*v), r.has_disc_speed = true;
  if (ranged(t, "instant_max_per_frame", "[runtime]", 1, 4096, n))
    r.instant_max_per_frame = (int32_t)n, r.has_instant_max_per_frame = true;
  // The deprecated single table is read first and takes the first place in the list. It takes part
  // in the duplicate check against the newer entries but does not count towards their limit of 16.
  if (auto* v = opt(t, "warm_cd_route")) {
    fprintf(stderr, "tolvane: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    r.warm_cd_routes.push_back(read_warm_route(*v, "[runtime.warm_cd_route]", r.warm_cd_routes));
  }
  if (auto* v = opt(t, "warm_cd_routes")) {
    if (!v->is_array() || v->as_array().empty() || v->as_array().size() > 16)
      fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const auto& arr = v->as_array();
    for (const toml::value& e : arr)
      if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
    // Each entry is checked against the routes already in the list, so a duplicate is reported at
    // the later of the two. The argument is fully built before push_back changes the vector it was
    // compared with.
    for (size_t i = 0; i < arr.size(); i++)
      r.warm_cd_routes.push_back(
          read_warm_route(arr[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), r.warm_cd_routes));
  }
  // Copies a boolean when the key is present; the member keeps its earlier value otherwise.
  auto B = [&](const char* key, bool& m) {
    if (auto* v = opt(t, key)) m = v->as_boolean();
  };
  B("fast_boot", r.fast_boot);
  B("openbios", r.openbios);
  B("bios_hle", r.bios_hle);
  B("bios_hle_keep_intro", r.bios_hle_keep_intro);
  B("hide_hidden_mod_features", r.hide_hidden_mod_features);
  B("hle_scheduler", r.hle_scheduler);
  B("overlay_cache", r.overlay_cache);
  B("overlay_capture_history", r.overlay_capture_history);
  if (auto* v = opt(t, "overlay_capture_persist_dir")) {
    // Checked and kept as relative text, without joining it to the root.
    std::string s = str_of(*v);
    check_project_relative(s, "runtime.overlay_capture_persist_dir");
    r.overlay_capture_persist_dir = s;
  }
  if (auto* v = opt(t, "turbo_loads")) r.turbo_loads = v->as_boolean(), r.has_turbo_loads = true;
  if (auto* v = opt(t, "offer_turbo_loads")) r.offer_turbo_loads = v->as_boolean(), r.has_offer_turbo_loads = true;
  B("turbo_audio_sink", r.turbo_audio_sink);
  B("idle_skip_store_counters", r.idle_skip_store_counters);
  if (auto* v = opt(t, "idle_skip_store_counter_sites"))
    r.idle_skip_store_counter_sites = hex_list(*v, "runtime.idle_skip_store_counter_sites");
  B("idle_skip", r.idle_skip);
  // The flag follows the text, as written: a command of blanks only is
  // "set" and yields an empty argument list, which the job refuses to run.
  if (auto* v = opt(t, "overlay_autocompile_cmd")) {
    r.overlay_autocompile_cmd = command_of(*v, "overlay_autocompile_cmd");
    r.has_overlay_autocompile_cmd = !str_of(*v).empty();
  }
  if (auto* v = opt(t, "overlay_autocompile_cmd_tcc")) {
    r.overlay_autocompile_cmd_tcc = command_of(*v, "overlay_autocompile_cmd_tcc");
    r.has_overlay_autocompile_cmd_tcc = !str_of(*v).empty();
  }
  if (auto* v = opt(t, "overlay_backend")) r.overlay_backend = str_of(*v);
  if (auto* v = opt(t, "overlay_region_floor")) {
    uint32_t f;
    if (v->is_integer()) {
      n = v->as_integer();
      // The 64-bit value is checked before it is narrowed. Otherwise 0x100010000 would be cut to
      // 0x00010000 and pass the physical range test below.
      if (!in_u(n, 0, 0xFFFFFFFFu))
        fail(fmt::format(
            "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): {}",
            n));
      f = (uint32_t)n;
    } else {
      f = hex_of(*v, "runtime.overlay_region_floor");
    }
    // The range is tested on the physical address, but f is stored as written, so a KSEG prefix
    // stays in the setting and its users must allow for it.
    if (phys(f) < 0x10000u || phys(f) > 0x7FFFFFu)
      fail(fmt::format(
          "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
          "0x{:08X}",
          f));
    r.overlay_region_floor = f;
    r.has_overlay_region_floor = true;
  }
  if (auto* v = opt(t, "overlay_native_block")) r.overlay_native_block = hex_list(*v, "runtime.overlay_native_block");
}

// Reads the cycle scale and its gate, a list of memory predicates. Without a gate key the function
// ends early, so a new key that does not belong to the gate has to be read above that return.
static void read_timing_table(const toml::value& t, RuntimeConfig& r) {
  if (auto* v = opt(t, "guest_cycle_scale")) {
    int64_t n = v->as_integer();
    if (!in_u(n, 1, 64)) fail("[timing] guest_cycle_scale must be 1..64");
    r.guest_cycle_scale = (uint32_t)n;
  }
  if (auto* v = opt(t, "guest_cycle_scale_gated")) r.guest_cycle_scale_gated = v->as_boolean();
  if (auto* v = opt(t, "guest_cycle_scale_batch")) r.guest_cycle_scale_batch = v->as_boolean();
  const toml::value* g = opt(t, "guest_cycle_scale_gate");
  if (!g) return;
  // A single table and an array of tables are brought to one form, so the checks below are written
  // once. The pointers refer into the parsed document, which outlives this call.
  std::vector<const toml::value*> preds;
  if (g->is_table()) {
    preds.push_back(g);
  } else {
    const auto& arr = g->as_array();
    if (arr.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value& e : arr) preds.push_back(&e);
  }
  for (const toml::value* p : preds) {
    // addr and value are required, as at() throws when one is missing; size and mask fall back to
    // a full 32-bit comparison.
    int64_t addr = p->at("addr").as_integer();
    int64_t value = p->at("value").as_integer();
    int64_t size = 4, mask = 0xFFFFFFFF;
    if (auto* v = opt(*p, "size")) size = v->as_integer();
    if (auto* v = opt(*p, "mask")) mask = v->as_integer();
    const std::pair<const char*, int64_t> fields[] = {{"addr", addr}, {"size", size}, {"mask", mask}, {"value", value}};
    // All four are checked as 64-bit numbers before the casts, so that a size of 0x100000001
    // cannot turn into 1.
    for (const auto& f : fields)
      if (!in_u(f.second, 0, 0xFFFFFFFFu))
        fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", f.first));
    uint32_t a = (uint32_t)addr, s = (uint32_t)size;
    // The size test must come first: it stops a size of 0 from becoming the divisor. The mask
    // covers bits 23 to 28, so 0x80012344 passes with its segment bits, while 0x1F801000 and
    // 0x00800000 fail.
    if ((s != 1 && s != 2 && s != 4) || (phys(a) % s) != 0 || (a & 0x1F800000u) != 0)
      fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    r.guest_cycle_scale_gate.push_back({a, s, (uint32_t)mask, (uint32_t)value});
  }
}

// ---- [video] helpers -------------------------------------------------------

// Resolution text: a preset name (any ASCII case), or a number of output
// lines 2..8640 given as an integer or as digits. False for anything else.
static bool resolution_code(const toml::value& v, bool allow_auto, int32_t& out) {
  if (v.is_integer()) {
    int64_t n = v.as_integer();
    if (n < 2 || n > 8640) return false;
    out = (int32_t)n;
    return true;
  }
  if (!v.is_string()) return false;
  const std::string s = ascii_lower(str_of(v));
  // Multiples are stored as negative codes to keep them apart from line counts: "1x" gives -101,
  // "4x" gives -104 and "32x" gives -132.
  for (int n = 1; n <= 32; n++)
    if (s == fmt::format("{}x", n)) return out = -(100 + n), true;
  // "native" can use code 1 because plain numbers start at 2, and -1 and -2 lie outside the codes
  // of the multiples. A new preset must avoid all of these ranges.
  static const std::pair<const char*, int32_t> kNamed[] = {{"native", 1},  {"720p", 720},   {"1080p", 1080},
                                                           {"1440p", 1440}, {"4k", 2160},    {"5k", 2880},
                                                           {"8k", 4320},    {"display", -1}, {"auto", -2}};
  for (const auto& p : kNamed) {
    if (s == p.first) {
      if (p.second == -2 && !allow_auto) return false;
      return out = p.second, true;
    }
  }
  if (s.empty()) return false;
  // Builds the number by hand so that any length of digits is handled without overflow: "99999"
  // stops growing at 9999, which is already refused. Leading zeros are harmless, so "0720" gives
  // 720.
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (n <= 8640) n = n * 10 + (c - '0');  // past the limit the value only has to stay too big
  }
  if (n < 2 || n > 8640) return false;
  out = (int32_t)n;
  return true;
}

// An exact-case word of a fixed set; false when the text names none.
static bool enum_of(const std::string& s, std::initializer_list<std::pair<const char*, int32_t>> words, int32_t& out) {
  // Nothing is written to out unless a word matches, so a caller may read it only after a true
  // result.
  for (const auto& w : words)
    if (s == w.first) return out = w.second, true;
  return false;
}

// Reads [video] into r. The lambdas carry the common patterns, and keys with their own rules are
// handled in place. Texts are mostly turned into integer codes here, so the word lists below
// define what the stored numbers mean.
static void read_video_table(const toml::value& t, const fs::path& root, RuntimeConfig& r) {
  auto B = [&](const char* key, bool& m) {
    if (auto* v = opt(t, key)) m = v->as_boolean();
  };
  // An integer key with an inclusive range; fills m.
  auto U = [&](const char* key, uint64_t lo, uint64_t hi, uint32_t& m) {
    int64_t n;
    if (ranged(t, key, "[video]", lo, hi, n)) m = (uint32_t)n;
  };
  // An integer key that is 0 or in an inclusive range; msg carries "{}" for the value.
  auto U0 = [&](const char* key, uint64_t lo, uint64_t hi, const char* msg, uint32_t& m) {
    if (auto* v = opt(t, key)) {
      int64_t n = v->as_integer();
      // Zero is accepted beside the range as a special value, which a single lower and upper bound
      // could not express: with 240..8640, 0 passes and 100 fails.
      if (!(in_u(n, lo, hi) || n == 0)) fail(fmt::format(fmt::runtime(msg), n));
      m = (uint32_t)n;
    }
  };
  // A string enumeration into an int32_t or uint32_t member; msg may carry "{}" for the text.
  auto E = [&](const char* key, std::initializer_list<std::pair<const char*, int32_t>> words, const char* msg,
               auto& m) {
    if (auto* v = opt(t, key)) {
      std::string s = str_of(*v);
      int32_t code;
      if (!enum_of(s, words, code)) fail(fmt::format(fmt::runtime(msg), s));
      // The member may be signed or unsigned, so the code is cast to whatever type the caller
      // passed. A negative code such as the -1 of vsync needs a signed member.
      m = static_cast<std::remove_reference_t<decltype(m)>>(code);
    }
  };

  U("supersampling", 1, 32, r.supersampling);
  U("depth24_trailing_margin", 0, 64, r.depth24_trailing_margin);
  if (auto* v = opt(t, "internal_resolution"))
    if (!resolution_code(*v, true, r.internal_resolution))
      fail("[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
           "number of lines");
  B("dynamic_resolution", r.dynamic_resolution);
  // "auto" is refused for the minimum, although internal_resolution accepts it.
  if (auto* v = opt(t, "dynamic_resolution_min"))
    if (!resolution_code(*v, false, r.dynamic_resolution_min))
      fail("[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
           "number of lines");
  U("resolution_reference_lines", 120, 1024, r.resolution_reference_lines);
  U0("match_display_max_lines", 240, 8640, "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}",
     r.match_display_max_lines);
  U0("supersample_disable_at_lines", 240, 8640, "[video] supersample_disable_at_lines must be 0 or 240..8640: {}",
     r.supersample_disable_at_lines);
  U("window_width", 640, 7680, r.window_width);
  B("antialiasing", r.antialiasing);
  E("antialiasing_mode", {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}},
    "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", r.antialiasing_mode);
  if (t.contains("bloom")) {
    double b = toml_number(t, "bloom");
    // Written as a negated condition because TOML allows nan, for which both comparisons are
    // false; "b < 0.0 || b > 2.0" would let it through.
    if (!(b >= 0.0 && b <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", number_text(t.at("bloom"))));
    r.bloom = (float)b;
  }
  if (auto* v = opt(t, "post_shader")) {
    std::string s = str_of(*v);
    // An empty text leaves post_shader as it was; resolving it would yield the project root
    // itself.
    if (!s.empty()) r.post_shader = host_resolve(root, fs::path(s));
  }
  if (t.contains("supersample")) {
    double s = toml_number(t, "supersample");
    if (!(s >= 1.0 && s <= 4.0))
      fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", number_text(t.at("supersample"))));
    // Kept as an integer in thousandths, rounded to the nearest: 1.5 becomes 1500 and 2.25 becomes
    // 2250. This is a separate setting from the whole-number supersampling above.
    r.supersample = (int32_t)std::floor(s * 1000.0 + 0.5);
  }
  E("texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}},
    "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", r.texture_filtering);
  E("fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
    "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", r.fmv_filter);
  E("renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
    "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", r.renderer);
  B("offer_vulkan", r.offer_vulkan);
  B("geometry_correction", r.geometry_correction);
  B("perspective_texturing", r.perspective_texturing);
  B("pgxp_cpu_mode", r.pgxp_cpu_mode);
  if (t.contains("pgxp_tolerance")) r.pgxp_tolerance = toml_number(t, "pgxp_tolerance"), r.has_pgxp_tolerance = true;
  if (auto* v = opt(t, "pgxp_position_fallback"))
    r.pgxp_position_fallback = v->as_boolean(), r.has_pgxp_position_fallback = true;
  B("pgxp_preserve_projection", r.pgxp_preserve_projection);
  B("fmv_chroma_smoothing", r.fmv_chroma_smoothing);
  E("texture_lod", {{"off", 0}, {"mipmap", 1}}, "[video] texture_lod must be \"off\" or \"mipmap\": {}",
    r.texture_lod);
  if (auto* v = opt(t, "anisotropic_filtering")) {
    int32_t n = (int32_t)v->as_integer();
    if (n < 1 || n > 16) fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", v->as_integer()));
    r.anisotropic_filtering = n;
  }
  B("accurate_blending", r.accurate_blending);
  // "scaled" shares code 1 with "on", so the two cannot be told apart after this point.
  E("dithering", {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}},
    "[video] dithering must be \"on\", \"fine\" or \"off\": {}", r.dithering);
  B("pgxp_depth_buffer", r.pgxp_depth_buffer);
  B("pgxp_color_correction", r.pgxp_color_correction);
  if (t.contains("pgxp_depth_threshold")) r.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
  E("pgxp_seam", {{"off", 0}, {"fine", 1}, {"wide", 2}}, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"",
    r.pgxp_seam);
  B("pgxp_mod_only", r.pgxp_mod_only);
  E("crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
    "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", r.crt_filter);
  B("scanlines", r.scanlines);
  if (t.contains("scanline_strength")) {
    // Unlike bloom, a value outside the range is clamped and not refused: 1.7 becomes 1.0 and -3
    // becomes 0.0.
    double s = toml_number(t, "scanline_strength");
    if (!(s >= 0.0)) s = 0.0;  // NaN as well as negative values
    if (s > 1.0) s = 1.0;
    r.scanline_strength = s;
  }
  B("auto_skip_fmv", r.auto_skip_fmv);
  B("offer_skip_fmv", r.offer_skip_fmv);
  if (auto* v = opt(t, "fmv_skip_total_table")) r.fmv_skip_total_table = (uint32_t)v->as_integer();
  if (auto* v = opt(t, "fmv_skip_movie_id")) r.fmv_skip_movie_id = (uint32_t)v->as_integer();
  if (auto* v = opt(t, "fmv_skip_end_total")) r.fmv_skip_end_total = (int32_t)(uint32_t)v->as_integer();
  B("fmv_skip_no_xa", r.fmv_skip_no_xa);
  if (auto* v = opt(t, "fmv_skip_no_xa_hold")) {
    uint32_t n = (uint32_t)v->as_integer();
    if (n < 4 || n > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    r.fmv_skip_no_xa_hold = n;
  }
  B("low_latency_input", r.low_latency_input);
  B("texture_window_batching", r.texture_window_batching);
  B("render_thread", r.render_thread);
  B("offer_render_pipeline", r.offer_render_pipeline);
  B("present_thread", r.present_thread);
  B("frame_generation", r.frame_generation);
  E("frame_generation_method", {{"redraw", 0}, {"reprojection", 1}},
    "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", r.frame_generation_method);
  // "vsync" is another word for "on" and "immediate" for "off"; adaptive is the one negative code.
  E("vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}},
    "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}", r.vsync);
  B("frame_interpolation", r.frame_interpolation);
  if (auto* v = opt(t, "frame_interpolation_fps")) {
    int32_t n = (int32_t)v->as_integer();
    if (n != 0 && n < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    r.frame_interpolation_fps = n;
  }
  B("offer_frame_interpolation", r.offer_frame_interpolation);
  if (auto* v = opt(t, "aspect_ratio")) {
    std::string s = str_of(*v);
    // Both numbers start unset and are read only after parse_aspect_ratio has reported success.
    int w, h;
    if (!parse_aspect_ratio(s, w, h))
      fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                       "\"4:3\", \"16:9\"): {}",
                       s));
    r.aspect_ratio_width = (uint32_t)w;
    r.aspect_ratio_height = (uint32_t)h;
  }
}

// Reads [controller] into r. Several keys write the same pad modes, so the order of the calls
// below is part of the file format.
static void read_controller_table(const toml::value& t, RuntimeConfig& r) {
  auto analog = [&](const char* key, bool p1, bool p2) {
    if (auto* v = opt(t, key)) {
      // These older-style booleans map onto mode codes: true gives 1, false gives 2.
      int32_t m = v->as_boolean() ? 1 : 2;
      if (p1) r.p1_mode = m;
      if (p2) r.p2_mode = m;
      r.has_pad_modes = true;
    }
  };
  auto mode = [&](const char* key, bool p1, bool p2) {
    if (auto* v = opt(t, key)) {
      int32_t m = pad_mode_from_string(str_of(*v), 1);
      if (p1) r.p1_mode = m;
      if (p2) r.p2_mode = m;
      r.has_pad_modes = true;
    }
  };
  // Later calls overwrite earlier ones, so a key for one pad beats the key for both within its
  // group, and the mode keys beat the analog keys. With default_analog = false and p1_analog =
  // true, pad 1 gets 1 and pad 2 gets 2. A default_mode in the same file would replace both.
  analog("default_analog", true, true);
  analog("p1_analog", true, false);
  analog("p2_analog", false, true);
  mode("default_mode", true, true);
  mode("p1_mode", true, false);
  mode("p2_mode", false, true);
  // An empty name is stored but leaves the flag false, so it counts as no device chosen.
  if (auto* v = opt(t, "p1_device")) r.p1_device = str_of(*v), r.has_p1_device = !r.p1_device.empty();
  if (auto* v = opt(t, "p2_device")) r.p2_device = str_of(*v), r.has_p2_device = !r.p2_device.empty();
  if (auto* v = opt(t, "lock_mode")) r.lock_mode = v->as_boolean();
  if (auto* v = opt(t, "lock_device")) r.lock_device = v->as_boolean();
  int64_t n;
  if (ranged(t, "deadzone", "[controller]", 0, 32767, n)) r.deadzone = (int32_t)n, r.has_deadzone = true;
  if (auto* v = opt(t, "multitap_port")) {
    n = v->as_integer();
    if (n != 1 && n != 2) fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", n));
    r.multitap_port = (int32_t)n, r.has_multitap_port = true;
  }
  if (auto* v = opt(t, "multitap")) r.multitap = v->as_boolean(), r.has_multitap = true;
  if (auto* v = opt(t, "multitap_analog")) r.multitap_analog = v->as_boolean(), r.has_multitap_analog = true;
  if (auto* v = opt(t, "legacy_pad_config")) r.legacy_pad_config = v->as_boolean();
  if (auto* v = opt(t, "direct_shortcut")) {
    std::string s = str_of(*v);
    if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
      fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                       "fast_forward_toggle, got '{}'",
                       s));
    // The shortcut and its button are stored together, after both are known to be present. A
    // button without a shortcut is not looked at.
    const toml::value* b = opt(t, "direct_shortcut_button");
    if (!b) fail("[controller] direct_shortcut needs direct_shortcut_button");
    r.direct_shortcut = s;
    r.direct_shortcut_button = str_of(*b);
  }
  if (auto* v = opt(t, "experimental_jogcon_force_feedback")) r.experimental_jogcon_force_feedback = v->as_boolean();
  if (auto* v = opt(t, "experimental_jogcon_force_feedback_invert"))
    r.experimental_jogcon_force_feedback_invert = v->as_boolean();
  if (ranged(t, "anti_deadzone", "[controller]", 0, 32767, n)) r.anti_deadzone = (int32_t)n, r.has_anti_deadzone = true;
}

// Builds the configuration from a default-constructed object, table by table. project_root goes
// only to the [runtime] and [video] readers, which hold the paths that need resolving.
RuntimeConfig parse_runtime_block(const toml::value& root, const fs::path& project_root) {
  RuntimeConfig r;
  if (auto* loc = opt(root, "localization")) {
    // Three keys can set the language, from weakest to strongest: language here, default here, and
    // language in [runtime], which is read afterwards.
    if (auto* v = opt(*loc, "language")) r.language = str_of(*v);
    if (auto* v = opt(*loc, "default")) r.language = str_of(*v);
    if (auto* v = opt(*loc, "languages"); v && v->is_array()) {
      for (const toml::value& e : v->as_array()) {
        // An entry without a code, or with an empty one, is dropped without an error; the rest of
        // the list is still used.
        if (!e.contains("code")) continue;
        RuntimeConfig::LanguageOption o;
        o.code = str_of(e.at("code"));
        // The code serves as the label until an explicit label replaces it.
        o.label = o.code;
        if (auto* l = opt(e, "label")) o.label = str_of(*l);
        if (!o.code.empty()) r.languages.push_back(std::move(o));
      }
    }
  }
  if (auto* t = opt(root, "runtime")) read_runtime_table(*t, project_root, r);
  if (auto* t = opt(root, "vostrel_timing")) {
    // Set by the table being there, even when it is empty.
    r.has_vostrel_timing = true;
    // The mode is folded to lower case and stored without a check against known words.
    if (auto* v = opt(*t, "mode")) r.vostrel_timing_mode = ascii_lower(str_of(*v));
    // Pairs each key with the member it fills, so both offsets share one range check of 0..60.
    const std::pair<const char*, uint32_t*> offsets[] = {{"extra_early", &r.vostrel_extra_early},
                                                         {"extra_late", &r.vostrel_extra_late}};
    int64_t n;
    for (const auto& o : offsets)
      if (ranged(*t, o.first, "[vostrel_timing]", 0, 60, n)) *o.second = (uint32_t)n;
  }
  if (auto* t = opt(root, "timing")) read_timing_table(*t, r);
  if (auto* t = opt(root, "video")) read_video_table(*t, project_root, r);
  if (auto* t = opt(root, "launcher"))
    if (auto* v = opt(*t, "quick_controls")) r.quick_controls = v->as_boolean();
  if (auto* t = opt(root, "audio")) {
    int64_t n;
    if (ranged(*t, "buffer_ms", "[audio]", 30, 500, n)) r.buffer_ms = (uint32_t)n;
    if (auto* v = opt(*t, "spu_hq")) r.spu_hq = v->as_boolean();
  }
  if (auto* t = opt(root, "controller")) read_controller_table(*t, r);
  return r;
}

}  // namespace TolvaneV4
