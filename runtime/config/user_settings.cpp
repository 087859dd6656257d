// settings.toml reader and writer, and the small value converters that the
// game.toml runtime tables share with it (pad modes, aspect ratio).
//
// The reader applies each key on its own: a wrong type, a value out of range
// or an unknown word leaves that member at its default with its flag clear,
// and reading goes on. The writer's text (key order, alignment blanks,
// comment lines) is fixed because players hand-edit the file and diff it.
#include "runtime/config/user_settings.h"

#include "runtime/config/config_internal.h"
#include "runtime/config/config_paths.h"
#include "runtime/platform/platform_file.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

// Bits 0 to 20 all set make 2097151, and the 1000 on top gives this limit. A code such as 1272 is
// 1000 + 272, that is bits 4 and 8.
static constexpr int kPadCodeMax = 2098151;  // 1000 + a mask of buttons 0..20
static constexpr int kDeadzoneMax = 32767;

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 sequence pass through
// untouched. The argument is a copy; the caller's string stays as it was.
static std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

// ---- converters ------------------------------------------------------------

int pad_mode_from_string(const std::string& text, int fallback) {
  const std::string w = lower(text);
  if (w == "analog") return 1;
  if (w == "digital") return 2;
  // The word is already lowered, so "Hybrid" throws as well. Other unknown words quietly take the
  // fallback; this one stops the caller with a message the user can act on.
  if (w == "hybrid")
    throw std::runtime_error(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
        "value. Use \"analog\" or \"digital\" here.");
  return fallback;
}

int pad_mode_from_settings_string(const std::string& text, int fallback) {
  const std::string w = lower(text);
  // "hybrid" folds into 1 here instead of throwing, and pad_mode_to_string then writes it back as
  // "analog".
  if (w == "analog" || w == "hybrid") return 1;
  if (w == "digital") return 2;
  return fallback;
}

// Any mode but 2 gives "analog", so the writer can't produce a word that the reader doesn't know.
const char* pad_mode_to_string(int mode) { return mode == 2 ? "digital" : "analog"; }

// One part of "W:H" as the standard string-to-int conversion reads it, but
// the whole part must be consumed.
static bool whole_int(const std::string& s, long& out) {
  if (s.empty()) return false;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // fail.
  errno = 0;
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  // Three cases are refused: no digits at all, text left after the number ("16a"), and a number
  // too large for long. Leading blanks and a sign are accepted, as strtol skips them.
  if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
  out = v;
  return true;
}

bool parse_aspect_ratio(const std::string& text, int& w, int& h) {
  size_t colon = text.find(':');
  // Both sides need at least one character, so ":9" and "16:" fail. A second colon, as in
  // "16:9:1", stays in the right part, where whole_int refuses it.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  // whole_int works on a C string and would stop at an embedded null, taking the text before it
  // for the whole part.
  if (text.find('\0') != std::string::npos) return false;
  long a, b;
  if (!whole_int(text.substr(0, colon), a) || !whole_int(text.substr(colon + 1), b)) return false;
  // This range check has to come before the products below, which could overflow with the largest
  // long values.
  if (a < 1 || a > 99 || b < 1 || b > 99) return false;
  // Cross products compare the ratios without rounding. 4:3 gives 12 < 12 and passes, 5:4 gives 15
  // < 16 and is too narrow; 32:9 gives 288 < 288 and passes, 33:9 gives 288 < 297 and is too wide.
  if (a * 3 < b * 4 || b * 32 < a * 9) return false;
  w = (int)a;
  h = (int)b;
  return true;
}

fs::path relative_to_folder(const fs::path& p, const fs::path& folder) {
  // A path that is already relative is returned as it is, not resolved against the working
  // directory.
  if (p.empty() || folder.empty() || !host_path_is_absolute(p)) return p;
  std::error_code ec;
  // weakly_canonical resolves links and dots in the part of the path that exists and accepts a
  // tail that doesn't, so a card file not yet created can still be made relative. Both paths go
  // through it, or two spellings of one folder would not match.
  fs::path cp = fs::weakly_canonical(p, ec);
  if (ec) return p;
  fs::path cf = fs::weakly_canonical(folder, ec);
  if (ec) return p;
  fs::path rel = cp.lexically_relative(cf);
  // An empty result means that the two have no common root, such as different drives on Windows. A
  // leading ".." means that p lies outside the folder. Both keep the absolute path.
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return p;
  return rel;
}

// ---- reading ---------------------------------------------------------------

namespace {

// Lookups that never throw: a missing key or a value of another type gives
// false, and the caller leaves the member alone.
struct Table {
  // Must point at a value that is a table, since get() calls as_table() without a check;
  // load_user_settings tests is_table() first. The pointer is borrowed from the parsed root, which
  // has to outlive this object.
  const toml::value* t;
  const toml::value* get(const char* key) const {
    const auto& tab = t->as_table();
    auto it = tab.find(key);
    return it == tab.end() ? nullptr : &it->second;
  }
  // Like the other lookups here, writes out only on success, so a caller may pass a settings
  // member directly and keep its default on failure.
  bool boolean(const char* key, bool& out) const {
    const toml::value* v = get(key);
    if (!v || !v->is_boolean()) return false;
    out = v->as_boolean();
    return true;
  }
  bool integer(const char* key, int64_t& out) const {
    const toml::value* v = get(key);
    if (!v || !v->is_integer()) return false;
    out = v->as_integer();
    return true;
  }
  bool string(const char* key, std::string& out) const {
    const toml::value* v = get(key);
    if (!v || !v->is_string()) return false;
    out = v->as_string().str;
    return true;
  }
  // An empty string counts as a missing key, so path = "" or language = "" leaves the default in
  // place.
  bool nonempty(const char* key, std::string& out) const {
    std::string s;
    if (!string(key, s) || s.empty()) return false;
    out = s;
    return true;
  }
  // TOML keeps integers and floats apart; taking both lets a player write fov_scale = 1 as well as
  // 1.0.
  bool number(const char* key, double& out) const {
    const toml::value* v = get(key);
    if (!v) return false;
    if (v->is_integer()) return out = (double)v->as_integer(), true;
    if (v->is_floating()) return out = v->as_floating(), true;
    return false;
  }
};

}  // namespace

// The flag is only ever raised, never cleared, so a refused key can't undo an earlier accepted
// one.
static void set_bool(const Table& t, const char* key, bool& has, bool& m) {
  if (t.boolean(key, m)) has = true;
}

// Both ends are inclusive. The comparison is made in 64 bits before the cast; narrowed first,
// 4294967297 would turn into 1 and could pass. A value out of range is dropped, not clamped.
static void set_int_range(const Table& t, const char* key, int64_t lo, int64_t hi, bool& has, int& m) {
  int64_t n;
  if (t.integer(key, n) && n >= lo && n <= hi) m = (int)n, has = true;
}

// The file holds UTF-8 text; paths are built from it and written back as it.
static fs::path path_from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Goes through u8string because string() may use the system code page on Windows, which would not
// give the UTF-8 that path_from_utf8 expects at the next read.
static std::string utf8_of(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

static void set_path(const Table& t, const char* key, bool& has, fs::path& m) {
  std::string s;
  if (t.nonempty(key, s)) m = path_from_utf8(s), has = true;
}

static void read_video(const Table& t, UserSettings& s) {
  std::string w;
  // The words are compared exactly, without lower(), so "OpenGL" matches none of them and the
  // default renderer stays, with its flag clear.
  if (t.string("renderer", w)) {
    if (w == "software") s.renderer = 0, s.has_renderer = true;
    if (w == "opengl") s.renderer = 1, s.has_renderer = true;
    if (w == "vulkan") s.renderer = 2, s.has_renderer = true;
  }
  set_int_range(t, "window_width", 640, 7680, s.has_window_width, s.window_width);
  if (t.number("fov_scale", s.fov_scale)) s.has_fov_scale = true;
  set_bool(t, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
  set_bool(t, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
  set_bool(t, "fast_boot", s.has_fast_boot, s.fast_boot);
  set_bool(t, "bios_hle", s.has_bios_hle, s.bios_hle);
  int64_t n;
  bool b;
  // The key may be a mode number or a boolean: true means 1 (borderless), false 0. A number
  // outside 0 to 2 becomes 0, windowed. The writer puts out the number form.
  if (t.integer("fullscreen", n)) {
    s.fullscreen = (n >= 0 && n <= 2) ? (int)n : 0;
    s.has_fullscreen = true;
  } else if (t.boolean("fullscreen", b)) {
    s.fullscreen = b ? 1 : 0;
    s.has_fullscreen = true;
  }
  set_bool(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
  set_bool(t, "render_thread", s.has_render_thread, s.render_thread);
  set_bool(t, "present_thread", s.has_present_thread, s.present_thread);
  set_bool(t, "frame_generation", s.has_frame_generation, s.frame_generation);
  // Two of the modes have a second spelling. The writer uses one word for each, so "vsync" comes
  // back as "on" and "off" as "immediate" after a save.
  if (t.string("vsync", w)) {
    if (w == "on" || w == "vsync") s.vsync = 1, s.has_vsync = true;
    if (w == "off" || w == "immediate") s.vsync = 0, s.has_vsync = true;
    if (w == "adaptive") s.vsync = -1, s.has_vsync = true;
    if (w == "vrr") s.vsync = 2, s.has_vsync = true;
  }
  set_bool(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
  // Accepts 0 or a rate of at least 90; 60, for example, is ignored. The upper bound keeps the
  // cast to int exact.
  if (t.integer("frame_interpolation_fps", n) && (n == 0 || (n >= 90 && n <= INT_MAX)))
    s.frame_interpolation_fps = (int)n, s.has_frame_interpolation_fps = true;
  // parse_aspect_ratio writes both numbers or neither, so a refused text can't leave one new
  // number beside one default.
  if (t.string("aspect_ratio", w) && parse_aspect_ratio(w, s.aspect_w, s.aspect_h)) s.has_aspect_ratio = true;
  set_bool(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
}

static void read_hotkeys(const Table& t, UserSettings& s) {
  set_int_range(t, "rewind_pad", 0, kPadCodeMax, s.has_rewind_pad, s.rewind_pad);
  set_int_range(t, "save_state_menu_pad", 0, kPadCodeMax, s.has_save_state_menu_pad, s.save_state_menu_pad);
  double d;
  // TOML allows nan and inf as floats, hence the isfinite test. An accepted speed is rounded to
  // one decimal: 2.34 becomes floor(23.9) / 10 = 2.3.
  if (t.number("fast_forward_speed", d) && std::isfinite(d) && d >= 1.0 && d <= 5.0)
    s.fast_forward_speed = std::floor(d * 10.0 + 0.5) / 10.0, s.has_fast_forward_speed = true;
  std::string w;
  if (t.string("fast_forward_mode", w)) {
    if (w == "hold") s.fast_forward_toggle = false, s.has_fast_forward_toggle = true;
    if (w == "toggle") s.fast_forward_toggle = true, s.has_fast_forward_toggle = true;
  }
  set_int_range(t, "fast_forward_pad", 0, kPadCodeMax, s.has_fast_forward_pad, s.fast_forward_pad);
  set_int_range(t, "fast_forward_toggle_pad", 0, kPadCodeMax, s.has_fast_forward_toggle_pad,
                s.fast_forward_toggle_pad);
}

static void read_controller(const Table& t, UserSettings& s) {
  for (int i = 0; i < kSettingsPorts; i++) {
    // Keys count ports from 1 while the arrays count from 0: "p1_device" fills pad_device[0].
    const std::string pre = "p" + std::to_string(i + 1) + "_";
    std::string w;
    bool b;
    if (t.nonempty((pre + "device").c_str(), w)) s.pad_device[i] = w, s.has_pad_device[i] = true;
    if (t.boolean((pre + "analog").c_str(), b)) s.pad_mode[i] = b ? 1 : 2, s.has_pad_mode[i] = true;
    // Read after the boolean "analog" key, so when a port has both keys, the mode word decides.
    if (t.string((pre + "mode").c_str(), w)) s.pad_mode[i] = pad_mode_from_settings_string(w, 1), s.has_pad_mode[i] = true;
    set_int_range(t, (pre + "deadzone").c_str(), 0, kDeadzoneMax, s.has_pad_deadzone[i], s.pad_deadzone[i]);
  }
  set_bool(t, "multitap", s.has_multitap, s.multitap);
  set_bool(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
  set_bool(t, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
  set_int_range(t, "deadzone", 0, kDeadzoneMax, s.has_deadzone, s.deadzone);
  // Must follow the loop above, so that a port's own value wins over the shared one. With deadzone
  // = 5000 and p2_deadzone = 8000, port 2 keeps 8000 and the other four get 5000. Their flags are
  // set too, so a later save writes a line for each port.
  if (s.has_deadzone)
    for (int i = 0; i < kSettingsPorts; i++)
      if (!s.has_pad_deadzone[i]) s.pad_deadzone[i] = s.deadzone, s.has_pad_deadzone[i] = true;
}

UserSettings load_user_settings(const fs::path& path) {
  UserSettings s;
  if (path.empty()) return s;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // No path, no file or a failed status query all give plain defaults with parse_failed clear, so
  // a first start isn't mistaken for a broken file.
  if (ec || !fs::exists(st)) return s;
  toml::value root;
  try {
    root = parse_toml_file(path);
  } catch (const TomlSyntaxError& e) {
    // A broken file yields nothing at all: start-up moves it aside and warns
    // before anything rewrites it.
    UserSettings fresh;
    fresh.parse_failed = true;
    fresh.parse_error_line = e.line;
    fresh.parse_error_column = e.column;
    fresh.parse_error = e.brief;
    return fresh;
  } catch (...) {
    // A failure of another kind has no position to report: parse_failed is set, while line and
    // column stay 0 and the text stays empty.
    UserSettings fresh;
    fresh.parse_failed = true;
    return fresh;
  }
  if (!root.is_table()) return s;
  // Finds a section by name; a missing one, or a plain value under that name, gives null and the
  // section is skipped. The pointer leads into root and is good only as long as root lives.
  auto table = [&](const char* name) -> const toml::value* {
    const auto& tab = root.as_table();
    auto it = tab.find(name);
    if (it == tab.end() || !it->second.is_table()) return nullptr;
    return &it->second;
  };
  if (auto* v = table("video")) read_video(Table{v}, s);
  if (auto* v = table("hotkeys")) read_hotkeys(Table{v}, s);
  if (auto* v = table("launcher")) set_bool(Table{v}, "skip_launcher", s.has_skip_launcher, s.skip_launcher);
  if (auto* v = table("netplay")) {
    Table t{v};
    if (t.nonempty("player_name", s.player_name)) s.has_player_name = true;
    if (t.nonempty("lobby_url", s.lobby_url)) s.has_lobby_url = true;
  }
  if (auto* v = table("bios")) set_path(Table{v}, "path", s.has_bios_path, s.bios_path);
  if (auto* v = table("disc")) {
    Table t{v};
    set_path(t, "path", s.has_disc_path, s.disc_path);
    int64_t n;
    if (t.integer("selected", n)) {
      // A disc number is clamped instead of dropped: 0 or -3 selects disc 1, and a number beyond
      // int becomes INT_MAX. Whether that many discs exist is not checked here.
      if (n < 1) n = 1;
      if (n > INT_MAX) n = INT_MAX;
      s.disc_selected = (int)n, s.has_disc_selected = true;
    }
  }
  if (auto* v = table("memcard")) {
    Table t{v};
    set_path(t, "dir", s.has_memcard_dir, s.memcard_dir);
    set_path(t, "card1", s.has_card1, s.card1);
    set_path(t, "card2", s.has_card2, s.card2);
    set_bool(t, "enable1", s.has_enable1, s.enable1);
    set_bool(t, "enable2", s.has_enable2, s.enable2);
  }
  if (auto* v = table("localization"))
    if (Table{v}.nonempty("language", s.language)) s.has_language = true;
  if (auto* v = table("vostrel_timing")) {
    Table t{v};
    std::string w;
    if (t.string("mode", w)) {
      // The mode word matches in any case and is stored lowered, so "Easy" is kept and later
      // written as "easy".
      w = lower(w);
      for (const char* ok : {"stock", "off", "medium", "permissive", "easy", "custom"})
        if (w == ok) s.timing_mode = w, s.has_timing_mode = true;
    }
    set_int_range(t, "extra_early", 0, 60, s.has_extra_early, s.extra_early);
    set_int_range(t, "extra_late", 0, 60, s.has_extra_late, s.extra_late);
  }
  if (auto* v = table("controller")) read_controller(Table{v}, s);
  if (auto* v = table("audio")) {
    Table t{v};
    set_int_range(t, "volume", 0, 100, s.has_volume, s.volume);
    set_int_range(t, "sample_rate", 8000, 96000, s.has_sample_rate, s.sample_rate);
  }
  return s;
}

// ---- writing ---------------------------------------------------------------

static std::string dbl(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

static const char* tf(bool b) { return b ? "true" : "false"; }

// A path inside the settings folder is written relative to it, so the folder can be moved as a
// whole. Backslashes become slashes before quoting, since a backslash starts an escape in a quoted
// TOML string.
static std::string path_text(const fs::path& p, const fs::path& folder) {
  std::string s = utf8_of(relative_to_folder(p, folder));
  for (char& c : s)
    if (c == '\\') c = '/';
  return toml_quote_string(s);
}

// Builds the whole file in memory from the members whose flags are set. Keys without a member, and
// comments a player added, are not carried over from the old file.
static std::string settings_text(const UserSettings& s, const fs::path& folder) {
  std::string o;
  auto line = [&](const std::string& l) { o += l + "\n"; };
  line("# tolvane user settings - written by the launcher. Safe to hand-edit.");
  line("# Overrides the bundled game.toml; the command line overrides this file.");
  line("");
  // This header is written even when no video key follows; an empty table is valid TOML. The other
  // sections appear only with at least one key.
  line("[video]");
  if (s.has_renderer)
    line(std::string("renderer          = ") +
         toml_quote_string(s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software"));
  if (s.has_window_width) line("window_width      = " + std::to_string(s.window_width));
  if (s.has_fov_scale) line("fov_scale         = " + dbl(s.fov_scale));
  if (s.has_auto_skip_fmv) line(std::string("auto_skip_fmv     = ") + tf(s.auto_skip_fmv));
  if (s.has_fast_boot) line(std::string("fast_boot         = ") + tf(s.fast_boot));
  if (s.has_bios_hle) line(std::string("bios_hle          = ") + tf(s.bios_hle));
  if (s.has_fullscreen) line("fullscreen        = " + std::to_string(s.fullscreen));
  if (s.has_low_latency_input) line(std::string("low_latency_input = ") + tf(s.low_latency_input));
  if (s.has_render_thread) line(std::string("render_thread = ") + tf(s.render_thread));
  if (s.has_present_thread) line(std::string("present_thread = ") + tf(s.present_thread));
  if (s.has_frame_generation) line(std::string("frame_generation = ") + tf(s.frame_generation));
  // Values other than 0, 2 and the negative ones give "on", so each outcome is a word that
  // read_video accepts.
  if (s.has_vsync)
    line("vsync             = " +
         toml_quote_string(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on"));
  if (s.has_frame_interpolation) line(std::string("frame_interpolation = ") + tf(s.frame_interpolation));
  if (s.has_frame_interpolation_fps) line("frame_interpolation_fps = " + std::to_string(s.frame_interpolation_fps));
  if (s.has_aspect_ratio)
    line("aspect_ratio      = " + toml_quote_string(std::to_string(s.aspect_w) + ":" + std::to_string(s.aspect_h)));
  if (s.has_adaptive_view) line(std::string("adaptive_view     = ") + tf(s.adaptive_view));

  // This condition has to name each key written inside. A new hotkey left out of it would be lost
  // whenever it is the only one set.
  if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_speed || s.has_fast_forward_toggle ||
      s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
    line("");
    line("[hotkeys]");
    if (s.has_rewind_pad) line("rewind_pad = " + std::to_string(s.rewind_pad));
    if (s.has_save_state_menu_pad) line("save_state_menu_pad = " + std::to_string(s.save_state_menu_pad));
    if (s.has_fast_forward_speed) {
      double v = s.fast_forward_speed;
      // A caller may have set the member without the reader's checks, so the limits are applied
      // again: nan or inf gives 4.0, 0.3 gives 1.0, 9 gives 5.0 and 2.34 gives 2.3. Otherwise the
      // next read would drop the value.
      double w = !std::isfinite(v) ? 4.0 : v < 1.0 ? 1.0 : std::floor(std::min(v, 5.0) * 10.0 + 0.5) / 10.0;
      line("fast_forward_speed = " + dbl(w));
    }
    if (s.has_fast_forward_toggle)
      line("fast_forward_mode = " + toml_quote_string(s.fast_forward_toggle ? "toggle" : "hold"));
    if (s.has_fast_forward_pad) line("fast_forward_pad = " + std::to_string(s.fast_forward_pad));
    if (s.has_fast_forward_toggle_pad) line("fast_forward_toggle_pad = " + std::to_string(s.fast_forward_toggle_pad));
  }
  if (s.has_skip_launcher) {
    line("");
    line("[launcher]");
    line(std::string("skip_launcher = ") + tf(s.skip_launcher));
  }
  // An empty name or address is left out even with its flag set, as the reader would ignore it
  // anyway.
  bool name = s.has_player_name && !s.player_name.empty();
  bool lobby = s.has_lobby_url && !s.lobby_url.empty();
  if (name || lobby) {
    line("");
    line("[netplay]");
    if (name) line("player_name = " + toml_quote_string(s.player_name));
    if (lobby) line("lobby_url = " + toml_quote_string(s.lobby_url));
  }
  if (s.has_bios_path) {
    line("");
    line("[bios]");
    line("path = " + path_text(s.bios_path, folder));
  }
  if (s.has_disc_path || s.has_disc_selected) {
    line("");
    line("[disc]");
    if (s.has_disc_path) line("path = " + path_text(s.disc_path, folder));
    if (s.has_disc_selected) line("selected = " + std::to_string(s.disc_selected));
  }
  if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
    line("");
    line("[memcard]");
    if (s.has_memcard_dir) line("dir     = " + path_text(s.memcard_dir, folder));
    if (s.has_card1) line("card1   = " + path_text(s.card1, folder));
    if (s.has_card2) line("card2   = " + path_text(s.card2, folder));
    if (s.has_enable1) line(std::string("enable1 = ") + tf(s.enable1));
    if (s.has_enable2) line(std::string("enable2 = ") + tf(s.enable2));
  }
  // Gathers the flags of the shared keys and of all ports, so the header appears even if only port
  // 5 has a value.
  bool any_pad = s.has_deadzone || s.has_multitap || s.has_multitap_analog || s.has_jogcon_force_feedback;
  for (int i = 0; i < kSettingsPorts; i++)
    any_pad = any_pad || s.has_pad_device[i] || s.has_pad_mode[i] || s.has_pad_deadzone[i];
  if (any_pad) {
    line("");
    line("[controller]");
    for (int i = 0; i < kSettingsPorts; i++) {
      const std::string p = "p" + std::to_string(i + 1);
      if (s.has_pad_device[i]) line(p + "_device = " + toml_quote_string(s.pad_device[i]));
      if (s.has_pad_mode[i]) line(p + "_mode   = " + toml_quote_string(pad_mode_to_string(s.pad_mode[i])));
      if (s.has_pad_deadzone[i]) line(p + "_deadzone = " + std::to_string(s.pad_deadzone[i]));
    }
    if (s.has_multitap) line(std::string("multitap  = ") + tf(s.multitap));
    if (s.has_multitap_analog) line(std::string("multitap_analog = ") + tf(s.multitap_analog));
    if (s.has_jogcon_force_feedback) line(std::string("jogcon_force_feedback = ") + tf(s.jogcon_force_feedback));
    // Only a file that had the shared dead zone gets it back: written for
    // port 1's own value alone, it would hand that value to every port
    // without one at the next read.
    if (s.has_deadzone)
      line("deadzone  = " + std::to_string(s.has_pad_deadzone[0] ? s.pad_deadzone[0] : s.deadzone));
  }
  if (s.has_language) {
    line("");
    line("[localization]");
    line("language = " + toml_quote_string(s.language));
  }
  if (s.has_timing_mode || s.has_extra_early || s.has_extra_late) {
    line("");
    line("[vostrel_timing]");
    if (s.has_timing_mode) line("mode = " + toml_quote_string(s.timing_mode));
    if (s.has_extra_early) line("extra_early = " + std::to_string(s.extra_early));
    if (s.has_extra_late) line("extra_late = " + std::to_string(s.extra_late));
  }
  if (s.has_volume || s.has_sample_rate) {
    line("");
    line("[audio]");
    if (s.has_volume) line("volume = " + std::to_string(s.volume));
    if (s.has_sample_rate) line("sample_rate = " + std::to_string(s.sample_rate));
  }
  return o;
}

bool save_user_settings(const fs::path& path, const UserSettings& s) {
  // The file's own folder is created if needed and is also the base for the relative paths in the
  // text. It is empty for a bare file name; relative_to_folder then leaves paths unchanged.
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows when the file is written
  }
  // Written through a temporary file and a rename: the launcher saves on
  // every Play, and a crash mid-write must not leave a truncated file that
  // the next start would reject as a syntax error (losing every setting).
  return plat_file_replace_text(path.string(), settings_text(s, folder));
}

}  // namespace TolvaneV4
