// Theme lookup (see launcher_theme.h). Two fixed sets: the default and the
// PlayStation one; the metrics are the same in both. Tags of other platforms
// get the default set, as no host of this program passes them.
#include "runtime/ui/launcher_theme.h"

namespace {

const LauncherTheme kDefaultTheme = {
    {0.039f, 0.051f, 0.086f, 1.0f},  // window_bg
    {0.071f, 0.090f, 0.145f, 1.0f},  // bg_alt
    {0.078f, 0.102f, 0.157f, 1.0f},  // panel_bg
    {0.125f, 0.165f, 0.243f, 1.0f},  // panel_hover
    {0.106f, 0.137f, 0.208f, 1.0f},  // button
    {0.145f, 0.188f, 0.278f, 1.0f},  // highlight
    {0.169f, 0.208f, 0.314f, 1.0f},  // border
    {0.604f, 0.361f, 1.0f, 1.0f},    // brand
    {0.431f, 0.247f, 0.812f, 1.0f},  // brand_active
    {1.0f, 1.0f, 1.0f, 1.0f},        // on_brand
    {0.604f, 0.361f, 1.0f, 1.0f},    // accent
    {0.925f, 0.933f, 0.965f, 1.0f},  // text
    {0.529f, 0.565f, 0.659f, 1.0f},  // text_dim
    {0.275f, 0.890f, 0.608f, 1.0f},  // good
    {0.961f, 0.698f, 0.235f, 1.0f},  // warn
    {0.220f, 0.882f, 0.902f, 1.0f},  // info
    {0.0f, 0.0f, 0.0f, 0.180f},      // shadow
    4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f,
    1,  // crt_backdrop
};

const LauncherTheme kPlayStationTheme = {
    {0.039f, 0.047f, 0.078f, 1.0f},  // window_bg
    {0.063f, 0.078f, 0.122f, 1.0f},  // bg_alt
    {0.071f, 0.094f, 0.149f, 1.0f},  // panel_bg
    {0.110f, 0.153f, 0.251f, 1.0f},  // panel_hover
    {0.086f, 0.114f, 0.180f, 1.0f},  // button
    {0.129f, 0.176f, 0.271f, 1.0f},  // highlight
    {0.157f, 0.196f, 0.282f, 1.0f},  // border
    {0.180f, 0.490f, 1.0f, 1.0f},    // brand
    {0.102f, 0.353f, 0.839f, 1.0f},  // brand_active
    {1.0f, 1.0f, 1.0f, 1.0f},        // on_brand
    {0.180f, 0.490f, 1.0f, 1.0f},    // accent
    {0.910f, 0.925f, 0.961f, 1.0f},  // text
    {0.494f, 0.541f, 0.639f, 1.0f},  // text_dim
    {0.275f, 0.890f, 0.608f, 1.0f},  // good
    {0.961f, 0.698f, 0.235f, 1.0f},  // warn
    {0.220f, 0.882f, 0.902f, 1.0f},  // info
    {0.0f, 0.0f, 0.0f, 0.180f},      // shadow
    4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f,
    0,  // crt_backdrop
};

bool is_playstation(const char* tag) {
    return tag && (tag[0] == 'P' || tag[0] == 'p') && (tag[1] == 'S' || tag[1] == 's');
}

uint32_t channel(float v) {
    float b = v * 255.0f;
    if (!(b > 0.0f)) return 0;
    return b >= 255.0f ? 255u : (uint32_t)b;
}

}  // namespace

LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* tag) {
    if (!out) return nullptr;
    *out = is_playstation(tag) ? kPlayStationTheme : kDefaultTheme;
    return out;
}

uint32_t launcher_theme_rgb(const LauncherThemeColor& c) {
    return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}
