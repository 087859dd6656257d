// The Settings view and its own panels: the view's one- or two-column
// layout of the profile's settings panels, the display panel (short and full
// layouts of every display, rendering and presentation row the model
// offers), the shader preset row over the launcher's shader folder, and the
// audio panel. Every row only shows a model value and calls the model's
// accessor (launcher_settings.h, launcher_extras.h); nothing here keeps a
// setting of its own.
//
// While the UI test flag is set, the rows record what they drew beside the
// widget kit's items: "row:" and the row label, "cycle:ID=LABEL" for a
// cycling button, "combo:ID=PREVIEW" for a combo (with "disabled:" in front
// when drawn disabled), "tip:" and a tooltip's text.
//
// Main thread only, inside an ImGui frame (the preset list and the rules also
// outside one).
#pragma once
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// ---- Settings view --------------------------------------------------------------------------

// Set by every Settings-view frame: whether the two columns fit.
extern bool settings_two_columns;
// The column rule: two columns when half of the content width less the gap
// holds the widest label ("Affine background smoothing"), a 150-wide control
// and three gaps.
bool settings_columns_fit(float content_width, float gap, float widest_label_width);
// True when the display panel is tall: it offers a display feature beyond
// the basic ones (the two columns then take their content's height).
bool display_panel_tall(const LauncherModel* model);

// ---- Display panel --------------------------------------------------------------------------

// True when the short layout is used (none of the full layout's features is
// offered).
bool display_short_layout(const LauncherModel* model);
void draw_display_controls(LauncherModel* model, const LauncherTheme* theme);
void row_window_scale(LauncherModel* model, const LauncherTheme* theme);
void row_fullscreen(LauncherModel* model, const LauncherTheme* theme);
void row_run_ahead(LauncherModel* model, const LauncherTheme* theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme* theme);
// The disabled VSync row naming the mod that forces vsync off; true when it
// drew (the normal VSync row is then left out).
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme* theme);

// ---- Shader presets ---------------------------------------------------------------------------

struct ShaderPresetEntry {
    std::string label;  // "Crt Royale Fast"
    std::string path;   // full path, generic form
};
// The list refresh_shader_presets fills, sorted by label.
extern std::vector<ShaderPresetEntry> g_shader_presets;
// The shader root: assets/shaders beside the executable, resolved once.
const std::string& shader_root();
// Tests: the folder the shader root ("assets/shaders" under it) and relative
// chosen paths resolve against; null goes back to the executable's folder.
void shader_presets_set_base(const char* base);
// Rebuilds the list from the shader root: every .glsl or .glslp file (any
// letter case) below it whose relative path has no component beginning
// with "_" or "."; an absent root gives an empty list.
void refresh_shader_presets();
// The label of a path relative to the root: no extension, "-", "/" and "_"
// as blanks, the first letter of each word upper-cased.
std::string shader_preset_label(const std::string& relative);
// True when chosen is non-empty and names the same file on disk as
// preset_path, as it stands or resolved beside the executable; errors are
// no match.
bool shader_path_matches(const std::string& preset_path, const char* chosen);
// What choosing an entry stores: "assets/shaders/" and its path relative to
// the root, or its full path when that cannot be formed or the platform is
// "SUPER NINTENDO".
std::string shader_preset_stored_path(const LauncherModel* model, const ShaderPresetEntry& entry);
// The closed combo's text: the matching entry's label, else "Custom" for a
// chosen path, else "None".
std::string shader_current_label(const LauncherModel* model);
void draw_shader_row(LauncherModel* model, const LauncherTheme* theme);

// ---- Audio panel ------------------------------------------------------------------------------

void draw_audio_controls(LauncherModel* model, const LauncherTheme* theme);
