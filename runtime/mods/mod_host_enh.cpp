// The host-enhancement record of the built-in host mods (see
// mod_host_enh.h). Each built-in package has one feature named after it
// (the id after "psx.enhancement."), whose plugin of the same id the plan
// holds when the feature is on; every field of a group is one option of
// that feature.
#include "runtime/mods/mod_host_enh.h"

#include "runtime/config/resolution_text.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Zero-initialised, so a host that reads it before the first refresh finds no group requested.
PsxHostEnhRequests s_requests;
int (*s_resolution_applier)();
void (*s_live_applier)();
// Kept apart from the record, so a refresh, which replaces the whole record, leaves a mod's own
// request in place.
int s_mod_lines;

// The option's text in the committed plan ("" when there is none).
std::string option_text(const char* package, const char* feature, const char* option) {
  char value[64];
  return psx_mod_option_value(package, feature, option, value, sizeof value) ? std::string(value) : std::string();
}

// An integer option; fallback when it is missing or not a number.
int32_t option_int(const char* package, const char* feature, const char* option, int32_t fallback) {
  const std::string text = option_text(package, feature, option);
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The text must be a number to its last character: "15" gives 15, while "15x" stops at the x and
  // gives the fallback. Empty text also ends at a zero byte, so it needs its own test or it would
  // read as 0.
  return !text.empty() && *end == 0 ? int32_t(v) : fallback;
}

bool held(const char* package) { return mod_plugins_held(package); }

}  // namespace

void psx_host_enh_requests(PsxHostEnhRequests* out) {
  if (out) *out = s_requests;
}

void psx_host_enh_set_resolution_applier(int (*fn)()) { s_resolution_applier = fn; }
void psx_host_enh_set_live_applier(void (*fn)()) { s_live_applier = fn; }

void mod_host_enh_refresh() {
  // Built in a local and stored only at the end, so a group whose mod is no longer held falls back
  // to not requested. The look and rewind fields start at -1 because 0 is a real setting for
  // several of them, such as scanlines off.
  PsxHostEnhRequests r{};
  r.crt_screen = r.crt_scanlines = r.crt_scanline_strength = -1;
  r.image_smoothing = r.image_texture_filter = r.image_movie_filter = -1;
  r.rewind_depth = r.rewind_interval = -1;
  constexpr const char* kRes = "psx.enhancement.internal-resolution";
  if (held(kRes)) {
    const std::string v = option_text(kRes, "internal-resolution", "resolution");
    int value = 0;
    // A held mod without option text still makes a request, for the title's default. Text that
    // none of the three branches accepts leaves the flag at 0, as if the mod were off.
    if (v == "default" || v.empty())
      r.resolution_requested = 1, r.resolution = 0;
    else if (v == "auto")
      r.resolution_requested = 1, r.resolution = -2;
    else if (psx_ir_parse(v.c_str(), &value))
      r.resolution_requested = 1, r.resolution = value;
  }
  constexpr const char* kCrt = "psx.enhancement.crt-filter";
  if (held(kCrt)) {
    r.crt_requested = 1;
    r.crt_screen = option_int(kCrt, "crt-filter", "screen", -1);
    r.crt_scanlines = option_int(kCrt, "crt-filter", "scanlines", -1);
    r.crt_scanline_strength = option_int(kCrt, "crt-filter", "scanline_strength", -1);
  }
  constexpr const char* kImage = "psx.enhancement.image-filtering";
  if (held(kImage)) {
    r.image_requested = 1;
    r.image_smoothing = option_int(kImage, "image-filtering", "smoothing", -1);
    r.image_texture_filter = option_int(kImage, "image-filtering", "texture_filter", -1);
    r.image_movie_filter = option_int(kImage, "image-filtering", "movie_filter", -1);
  }
  r.audio_requested = held("psx.enhancement.enhanced-audio") ? 1 : 0;
  constexpr const char* kRewind = "psx.enhancement.rewind";
  if (held(kRewind)) {
    r.rewind_requested = 1;
    // Missing or non-numeric options become 50 and 15 here, not -1 as in the look groups.
    r.rewind_depth = option_int(kRewind, "rewind", "depth", 50);
    r.rewind_interval = option_int(kRewind, "rewind", "interval", 15);
  }
  s_requests = r;
}

int mod_host_enh_apply_resolution() {
  // The refresh comes first because the applier takes no arguments: a host that fetches the record
  // inside it must find the new values there.
  mod_host_enh_refresh();
  return s_resolution_applier ? s_resolution_applier() : 0;
}

void mod_host_enh_apply_look() {
  mod_host_enh_refresh();
  if (s_live_applier) s_live_applier();
}

int psx_mod_set_internal_resolution(uint32_t lines) {
  // 0 skips the range test, as it withdraws the request. 119 is refused and the earlier request
  // stays; 120 and 8192 are both taken.
  if (lines != 0 && (lines < 120 || lines > 8192)) {
    std::fprintf(stderr, "tolvane: mod rejected internal resolution of %u lines (0, or 120 to 8192)\n", lines);
    return 0;
  }
  s_mod_lines = int(lines);
  if (lines)
    std::printf("tolvane: mod selected internal resolution of %u lines\n", lines);
  else
    std::printf("tolvane: mod withdrew its internal resolution\n");
  return 1;
}

int psx_mod_internal_resolution_request() { return s_mod_lines; }

void mod_internal_resolution_session_start() { s_mod_lines = 0; }
