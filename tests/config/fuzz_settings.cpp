// Fuzz driver for the player's settings.toml, which the launcher writes and
// players hand-edit. Each input is read; whatever the reader accepted is
// written back, and that file must read again (not as a syntax error, which
// would throw every setting away at the next start) and write back the same
// text, so a save never loses or changes what it wrote the time before.
//
// Built with sanitizers and run for a few seconds by CTest
// (fuzz_settings settings <seconds>): inputs are text mutations of small
// valid seeds (one written by the settings writer itself) and files built
// from the reader's own sections and keys. A crash, sanitizer report, hang
// or broken round trip is the failure.
#include "runtime/config/user_settings.h"
#include "runtime/platform/platform_file.h"
#include "tests/fuzz_bytes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace TolvaneV4;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path g_dir;

void fail(const char* what, const std::string& input, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "fuzz_settings: %s\n--- input\n%s\n--- first save\n%s\n--- second save\n%s\n", what,
               input.c_str(), a.c_str(), b.c_str());
  std::abort();
}

std::string saved_text(const UserSettings& s, const std::string& input, const std::string& before) {
  const fs::path out = g_dir / "out" / "settings.toml";
  if (!save_user_settings(out, s)) fail("the settings could not be saved", input, before, "");
  std::string text;
  plat_file_read_all(out.string(), &text);
  return text;
}

// A negative zero is written "-0", which TOML reads as the integer 0: the
// same setting, so not a difference.
std::string without_negative_zero(std::string t) {
  for (size_t at; (at = t.find("= -0\n")) != std::string::npos;) t.replace(at, 5, "= 0\n");
  return t;
}

void fuzz_settings(const uint8_t* d, size_t n) {
  const std::string input((const char*)d, n);
  {
    std::ofstream(g_dir / "settings.toml", std::ios::binary).write(input.data(), std::streamsize(n));
  }
  const UserSettings first = load_user_settings(g_dir / "settings.toml");
  if (first.parse_failed) return;
  const std::string a = saved_text(first, input, "");
  const UserSettings second = load_user_settings(g_dir / "out" / "settings.toml");
  if (second.parse_failed) fail("a saved settings file does not read back", input, a, "");
  const std::string b = saved_text(second, input, a);
  if (a != b && without_negative_zero(a) != without_negative_zero(b))
    fail("a saved settings file reads back as other settings", input, a, b);
}

std::vector<Bytes> seeds() {
  UserSettings s;
  s.has_renderer = true, s.renderer = 2;
  s.has_window_width = true, s.window_width = 1920;
  s.has_fov_scale = true, s.fov_scale = 1.25;
  s.has_fullscreen = true, s.fullscreen = 1;
  s.has_vsync = true, s.vsync = -1;
  s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
  s.has_aspect_ratio = true, s.aspect_w = 16, s.aspect_h = 9;
  s.has_fast_forward_speed = true, s.fast_forward_speed = 2.5;
  s.has_fast_forward_toggle = true, s.fast_forward_toggle = true;
  s.has_rewind_pad = true;
  s.has_skip_launcher = true, s.skip_launcher = true;
  s.has_player_name = true, s.player_name = "Ann \"the\" \\ \x01 \xC3\xA9";
  s.has_lobby_url = true, s.lobby_url = "http://127.0.0.1:8080/";
  s.has_bios_path = true, s.bios_path = "bios/scph.bin";
  s.has_disc_path = true, s.disc_path = g_dir / "out" / "discs" / "game.cue";
  s.has_disc_selected = true, s.disc_selected = 2;
  s.has_memcard_dir = true, s.memcard_dir = "/tmp/cards";
  s.has_card1 = true, s.card1 = "a.mcd";
  s.has_enable2 = true, s.enable2 = false;
  s.has_pad_device[1] = true, s.pad_device[1] = "gamepad:0";
  s.has_pad_mode[0] = true, s.pad_mode[0] = 2;
  s.has_pad_deadzone[2] = true, s.pad_deadzone[2] = 100;
  s.has_deadzone = true, s.deadzone = 5000;
  s.has_multitap = true, s.multitap = false;
  s.has_language = true, s.language = "fr";
  s.has_timing_mode = true, s.timing_mode = "custom";
  s.has_extra_early = true, s.extra_early = 3;
  std::vector<std::string> out = {saved_text(s, "", ""),
                                  "[video]\nfullscreen = true\nvsync = 'vrr'\nfov_scale = 7\nturbo_loads = true\n"
                                  "[hotkeys]\nfast_forward_speed = 4.44\nfast_forward_mode = \"hold\"\n"
                                  "[controller]\np1_analog = false\np2_mode = \"hybrid\"\np1_deadzone = 9\n"
                                  "deadzone = 7\n[disc]\nselected = -4\npath = 'C:\\games\\x.chd'\n"
                                  "[vostrel_timing]\nmode = \"EASY\"\n"};
  std::vector<Bytes> b;
  for (const auto& t : out) b.emplace_back(t.begin(), t.end());
  return b;
}

const char* const kWords[] = {
    "[video]\n", "[hotkeys]\n", "[launcher]\n", "[netplay]\n", "[bios]\n", "[disc]\n", "[memcard]\n",
    "[controller]\n", "[localization]\n", "[vostrel_timing]\n", "renderer = \"vulkan\"\n", "fov_scale = ",
    "fast_forward_speed = ", "aspect_ratio = \"", "path = \"", "player_name = \"", "language = \"", "deadzone = ",
    "p1_deadzone = ", "p3_device = \"", "selected = ", "mode = \"", "nan", "-nan", "inf", "-inf", "1e308", "1e-320",
    "0.1", "1.23456789", "16:9", "99:99", "-9223372036854775808", "9223372036854775807", "true", "\"", "'", "'''",
    "\"\"\"", "\n", "=", "\\u0001", "\\u007f", "\\\\", "\\\"", "\\n", "../", "/", "\\", "C:", "\xC3\xA9", "\r\n", "#"};

// Files built from the reader's own sections and keys with values of every
// TOML type and boundary: valid TOML, so each one reaches the key checks and
// the writer rather than stopping at a syntax error.
std::string generated_file(std::mt19937& rng) {
  struct Section {
    const char* name;
    std::vector<const char*> keys;
  };
  static const Section kSections[] = {
      {"video", {"renderer", "window_width", "fov_scale", "auto_skip_fmv", "turbo_loads", "fast_boot", "bios_hle",
                 "fullscreen", "low_latency_input", "render_thread", "present_thread", "frame_generation", "vsync",
                 "frame_interpolation", "frame_interpolation_fps", "aspect_ratio", "adaptive_view"}},
      {"hotkeys", {"rewind_pad", "save_state_menu_pad", "fast_forward_speed", "fast_forward_mode", "fast_forward_pad",
                   "fast_forward_toggle_pad"}},
      {"launcher", {"skip_launcher"}},
      {"netplay", {"player_name", "lobby_url"}},
      {"bios", {"path"}},
      {"disc", {"path", "selected"}},
      {"memcard", {"dir", "card1", "card2", "enable1", "enable2"}},
      {"controller", {"p1_device", "p2_device", "p5_device", "p1_analog", "p2_analog", "p1_mode", "p3_mode",
                      "p1_deadzone", "p2_deadzone", "p4_deadzone", "deadzone", "multitap", "multitap_analog",
                      "jogcon_force_feedback"}},
      {"localization", {"language"}},
      {"vostrel_timing", {"mode", "extra_early", "extra_late"}},
  };
  static const char* const kValues[] = {
      "true", "false", "0", "1", "2", "3", "-1", "60", "61", "90", "640", "7680", "7681", "32767", "32768",
      "2098151", "2098152", "2147483647", "2147483648", "-9223372036854775808", "9223372036854775807", "0.05",
      "1.0", "1.25", "4.44", "4.96", "5.0", "5.05", "1.23456789", "1e308", "-0.0", "nan", "-nan", "inf", "-inf",
      "\"\"", "\"software\"", "\"opengl\"", "\"vulkan\"", "\"on\"", "\"immediate\"", "\"adaptive\"", "\"vrr\"",
      "\"16:9\"", "\"4:3\"", "\"99:99\"", "\"32:9\"", "\"33:9\"", "\"hold\"", "\"toggle\"", "\"analog\"",
      "\"digital\"", "\"hybrid\"", "\"EASY\"", "\"custom\"", "\"keyboard\"", "\"gamepad:1\"", "\"fr\"",
      "\"bios/scph.bin\"", "\"/tmp/x/../y.bin\"", "\"C:\\\\games\\\\x.chd\"", "\"a\\\\b\"", "\"\\u0001\\t\\\"\"",
      "\"\\u007f\xC3\xA9\"", "'literal\\path'", "[1, 2]", "{ a = 1 }", "1979-05-27"};
  std::string t;
  for (uint32_t n = rng() % 6, i = 0; i < n + 1; i++) {
    const Section& sec = kSections[rng() % (sizeof kSections / sizeof *kSections)];
    t += std::string("[") + sec.name + "]\n";
    std::vector<const char*> keys = sec.keys;
    for (uint32_t k = 0, m = 1 + rng() % 6; k < m && !keys.empty(); k++) {
      const size_t at = rng() % keys.size();
      t += std::string(keys[at]) + " = " + kValues[rng() % (sizeof kValues / sizeof *kValues)] + "\n";
      keys.erase(keys.begin() + long(at));  // a key twice is a syntax error
    }
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "settings") {
    std::fprintf(stderr, "usage: fuzz_settings settings [seconds]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  g_dir = fs::temp_directory_path() / ("kestrova_fuzz_settings_" + std::to_string(getpid()));
  fs::remove_all(g_dir);
  fs::create_directories(g_dir);
  const auto pool = seeds();
  const uint64_t runs = fuzz_run_for(
      seconds, pool,
      [](Bytes& v, std::mt19937& rng) {
        if (rng() % 2) {  // half the inputs are built whole, the other half mutated
          const std::string t = generated_file(rng);
          v.assign(t.begin(), t.end());
        } else {
          fuzz_text_mutate(v, rng, kWords, sizeof kWords / sizeof *kWords);
        }
      },
      fuzz_settings);
  fs::remove_all(g_dir);
  std::printf("fuzz_settings settings: %llu inputs, no fault\n", (unsigned long long)runs);
  return 0;
}
