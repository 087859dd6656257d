// Colour and spacing record shared by the launcher's screens and both
// in-game menu renderers, chosen by a platform tag so that the in-game menu
// looks like the launcher of the same platform. Plain data, no state.
#pragma once
#include <cstdint>

struct LauncherThemeColor {
    float r, g, b, a;  // 0..1
};

struct LauncherTheme {
    LauncherThemeColor window_bg;    // menu window background; launcher clear colour
    LauncherThemeColor bg_alt;
    LauncherThemeColor panel_bg;     // panes, toast background, software panel
    LauncherThemeColor panel_hover;  // hovered list rows
    LauncherThemeColor button;
    LauncherThemeColor highlight;    // selected rows, hovered buttons, software row bar
    LauncherThemeColor border;       // borders, software separator lines
    LauncherThemeColor brand;        // the launcher's platform colour
    LauncherThemeColor brand_active; // pressed rows and buttons
    LauncherThemeColor on_brand;     // text on the platform colour
    LauncherThemeColor accent;       // titles, selected values, status, toast title and border
    LauncherThemeColor text;
    LauncherThemeColor text_dim;     // disabled and secondary text, hints, help lines
    LauncherThemeColor good;
    LauncherThemeColor warn;
    LauncherThemeColor info;         // the launcher's focus ring
    LauncherThemeColor shadow;
    float space_xs, space_s, space_m, space_l;
    float rounding_s, rounding_l;
    float row_height;       // a list row (plus space_s with a help line)
    float font_size;        // the launcher's font size in pixels
    float button_height;    // the launcher's buttons
    float font_size_small;  // the launcher's captions
    float focus_width;      // the launcher's focus outline
    int32_t crt_backdrop;   // the launcher's CRT-style background decoration
};

// Fills every field of out for the tag and returns out. "PS" in either case
// at the start of the tag selects the PlayStation set; null, empty and every
// other tag give the default set.
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* tag);

// A theme colour in the byte form of the software renderer: 0xRRGGBB, each
// channel the integer part of value x 255 in single precision.
uint32_t launcher_theme_rgb(const LauncherThemeColor& c);
