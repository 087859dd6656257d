// settings.toml: the player's own choices, beside the executable.
//
// Every value carries a presence flag: the reader sets it only for a key it
// accepted, the writer writes only present values, and a consumer applies
// only what is present. Loading never fails (a syntax error sets
// parse_failed and yields defaults); saving writes the fixed text form
// through a temporary file and a rename, so a crash mid-save leaves the old
// file intact. Each caller loads its own copy, changes a few members and
// saves it; nothing here is shared state.
#pragma once
#include <filesystem>
#include <string>

namespace TolvaneV4 {

constexpr int kSettingsPorts = 5;

struct UserSettings {
  bool parse_failed = false;  // the file exists but is not valid TOML
  // Where and what the syntax error is, when parse_failed: 1-based line
  // and column (0 when not known) and the fault in one line.
  int parse_error_line = 0;
  int parse_error_column = 0;
  std::string parse_error;

  bool has_renderer = false;
  int renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
  bool has_window_width = false;
  int window_width = 1280;
  bool has_fov_scale = false;
  double fov_scale = 1.0;
  bool has_auto_skip_fmv = false;
  bool auto_skip_fmv = false;
  bool has_turbo_loads = false;
  bool turbo_loads = false;  // read, never written
  bool has_fast_boot = false;
  bool fast_boot = false;
  bool has_bios_hle = false;
  bool bios_hle = false;
  bool has_fullscreen = false;
  int fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
  bool has_low_latency_input = false;
  bool low_latency_input = true;
  bool has_render_thread = false;
  bool render_thread = false;
  bool has_present_thread = false;
  bool present_thread = false;
  bool has_frame_generation = false;
  bool frame_generation = false;
  bool has_vsync = false;
  int vsync = 1;  // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
  bool has_frame_interpolation = false;
  bool frame_interpolation = false;
  bool has_frame_interpolation_fps = false;
  int frame_interpolation_fps = 0;
  bool has_skip_launcher = false;
  bool skip_launcher = false;
  bool has_player_name = false;
  std::string player_name;
  bool has_lobby_url = false;
  std::string lobby_url;
  bool has_aspect_ratio = false;  // one flag for both numbers
  int aspect_w = 4;
  int aspect_h = 3;
  bool has_adaptive_view = false;
  bool adaptive_view = false;
  bool has_rewind_pad = false;
  int rewind_pad = 1272;  // Back + right stick button
  bool has_save_state_menu_pad = false;
  int save_state_menu_pad = 2040;  // Back + right shoulder
  bool has_fast_forward_pad = false;
  int fast_forward_pad = 1528;  // Back + left shoulder
  bool has_fast_forward_speed = false;
  double fast_forward_speed = 4.0;
  bool has_fast_forward_toggle = false;
  bool fast_forward_toggle = false;  // false hold, true toggle
  bool has_fast_forward_toggle_pad = false;
  int fast_forward_toggle_pad = 0;
  bool has_bios_path = false;
  std::filesystem::path bios_path;
  bool has_disc_path = false;
  std::filesystem::path disc_path;
  bool has_disc_selected = false;
  int disc_selected = 1;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_card1 = false;
  std::filesystem::path card1;
  bool has_card2 = false;
  std::filesystem::path card2;
  bool has_enable1 = false;
  bool enable1 = true;
  bool has_enable2 = false;
  bool enable2 = true;
  bool has_pad_device[kSettingsPorts] = {};
  std::string pad_device[kSettingsPorts] = {"keyboard", "none", "none", "none", "none"};
  bool has_pad_mode[kSettingsPorts] = {};
  int pad_mode[kSettingsPorts] = {1, 1, 1, 1, 1};  // 1 analog, 2 digital
  bool has_pad_deadzone[kSettingsPorts] = {};
  int pad_deadzone[kSettingsPorts] = {3277, 3277, 3277, 3277, 3277};
  bool has_deadzone = false;
  int deadzone = 3277;
  bool has_multitap = false;
  bool multitap = true;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_jogcon_force_feedback = false;
  bool jogcon_force_feedback = false;
  bool has_language = false;
  std::string language = "en";
  bool has_timing_mode = false;
  std::string timing_mode = "stock";
  bool has_extra_early = false;
  int extra_early = 0;
  bool has_extra_late = false;
  int extra_late = 0;
  // The launcher's audio panel: the output volume in percent and the rate
  // the sound device is opened at.
  bool has_volume = false;
  int volume = 100;
  bool has_sample_rate = false;
  int sample_rate = 44100;
};

UserSettings load_user_settings(const std::filesystem::path& path);
// True when the whole file was written and put in place.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& s);

// The path relative to folder when it lies inside it, else unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path& p, const std::filesystem::path& folder);
// "W:H" with 1..99 each, from 4:3 to 32:9; outputs written only on success.
bool parse_aspect_ratio(const std::string& text, int& w, int& h);
// game.toml pad modes: "analog" 1, "digital" 2, "hybrid" throws, else fallback.
int pad_mode_from_string(const std::string& text, int fallback);
// settings.toml pad modes: "analog" 1, "digital" 2, "hybrid" 1, else fallback.
int pad_mode_from_settings_string(const std::string& text, int fallback);
// "digital" for 2, "analog" otherwise.
const char* pad_mode_to_string(int mode);

}  // namespace TolvaneV4
