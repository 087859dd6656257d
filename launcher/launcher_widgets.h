// The launcher screens' look and their small widgets: fonts and the ImGui
// style built from the launcher theme at a UI scale (apply_scale), the CRT
// background, and the widget kit every screen uses (labels, marks, key and
// value rows, captions, elided paths, fitted images, the call-to-action
// button, transparent containers and the settings rows' width rules).
//
// The theme record is the one LauncherTheme of the launcher and the in-game
// menu; the th_* accessors below give its fields the roles the screens draw
// with. While the UI test flag is set (launcher_ui_test_set), the kit's
// buttons, checkboxes and selectables keep their label and rectangle of the
// last frame for the in-process UI tests.
//
// Main thread only, inside an ImGui frame (apply_scale between frames).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_settings.h"
#include "launcher/launcher_ui_items.h"
#include "runtime/ui/launcher_theme.h"

#include <imgui.h>

struct LauncherModel;
struct LauncherPlatform;
struct LauncherTexture;

// ---- Theme roles ---------------------------------------------------------------------

inline const LauncherThemeColor& th_bg(const LauncherTheme& t) { return t.window_bg; }
inline const LauncherThemeColor& th_bg_low(const LauncherTheme& t) { return t.bg_alt; }
inline const LauncherThemeColor& th_panel(const LauncherTheme& t) { return t.panel_bg; }
inline const LauncherThemeColor& th_frame(const LauncherTheme& t) { return t.button; }
inline const LauncherThemeColor& th_hover(const LauncherTheme& t) { return t.highlight; }
inline const LauncherThemeColor& th_border(const LauncherTheme& t) { return t.border; }
inline const LauncherThemeColor& th_accent(const LauncherTheme& t) { return t.brand; }
inline const LauncherThemeColor& th_accent_low(const LauncherTheme& t) { return t.brand_active; }
inline const LauncherThemeColor& th_cta_text(const LauncherTheme& t) { return t.on_brand; }
inline const LauncherThemeColor& th_link(const LauncherTheme& t) { return t.accent; }
inline const LauncherThemeColor& th_text(const LauncherTheme& t) { return t.text; }
inline const LauncherThemeColor& th_text_dim(const LauncherTheme& t) { return t.text_dim; }
inline const LauncherThemeColor& th_ok(const LauncherTheme& t) { return t.good; }
inline const LauncherThemeColor& th_bad(const LauncherTheme& t) { return t.warn; }
inline const LauncherThemeColor& th_focus(const LauncherTheme& t) { return t.info; }
inline const LauncherThemeColor& th_scanline(const LauncherTheme& t) { return t.shadow; }
inline float th_spacing_x(const LauncherTheme& t) { return t.space_s; }
inline float th_spacing_y(const LauncherTheme& t) { return t.space_xs; }
inline float th_window_pad(const LauncherTheme& t) { return t.space_m; }
inline float th_frame_rounding(const LauncherTheme& t) { return t.rounding_s; }
inline float th_window_rounding(const LauncherTheme& t) { return t.rounding_l; }
inline float th_font_px(const LauncherTheme& t) { return t.font_size; }
inline float th_focus_ring(const LauncherTheme& t) { return t.focus_width; }
inline bool th_scanlines(const LauncherTheme& t) { return t.crt_backdrop != 0; }

ImVec4 th_col(const LauncherThemeColor& c, float alpha_scale = 1.0f);
ImU32 th_col32(const LauncherThemeColor& c, float alpha_scale = 1.0f);

// The theme of the running launcher (null outside a run).
extern const LauncherTheme* g_th;

// Glyph ranges of the faces.
extern const ImWchar kRanges[];
extern const ImWchar kSymbolRanges[];

// ---- Fonts, style and background ---------------------------------------------------------

// Rebuilds the font atlas (the main face, then each further face whose file
// opens, merged in) and the style. Empty or failing main face: ImGui's own.
// Recreates the OpenGL back end's font texture when that back end runs.
void apply_scale(const LauncherTheme* theme, float scale, const char* main_font, const char* jp_font,
                 const char* symbols_font, const char* emoji_font);
// The frame loop tells whether its OpenGL back end runs (apply_scale then
// recreates the font texture).
void launcher_widgets_set_gl_backend(bool on);
void draw_crt_background(ImVec2 pos, ImVec2 size);

// ---- Widget kit ---------------------------------------------------------------------------

void row_label(const char* label, const LauncherTheme* theme);
void row_label_right(const char* label, const LauncherTheme* theme, float control_width);
// The tooltip row_label_right shows for a label, or null.
const char* row_label_tooltip(const char* label);
void state_mark(bool ok, const LauncherTheme* theme);
void kv_row(const char* key, const char* value, const LauncherTheme* theme, bool show_mark, bool ok);
void eyebrow_tracked(const char* text);
// The text when it fits max_width, else "…" and its longest tail that fits,
// else "…" alone (trial strings are cut at 319 bytes).
void elide_left(const char* text, float max_width, char* out, size_t out_size);
// The same over a width measure, for tests and callers outside a frame.
void elide_left_with(const char* text, float max_width, char* out, size_t out_size,
                     float (*measure)(const char* text, void* user), void* user);
void image_fit(const LauncherTexture* texture, float max_w, float max_h);
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow);
bool begin_container(const char* id, ImVec2 size, int child_flags);
float settings_fit_w(const char* label, const LauncherTheme* theme, float content_width, bool with_arrow);
// The width rule alone: need = content + 2 x padding (+ arrow), at least 150;
// room = available - label - gap; need when it fits, else room when above
// 150, else 150.
float settings_fit_width_rule(float content_width, float frame_padding_x, float frame_height, bool with_arrow,
                              float available, float label_width, float spacing_x);
void settings_measure_label(const char* text, float* max_width);
float settings_cycle_w(const LauncherModel* model, const char* label, const LauncherTheme* theme,
                       LauncherLabelFn getter, LauncherCycleFn setter);

// Recorded ImGui widgets (the test kit's items): the label passes through
// launcher_i18n_text; the text after "##" stays hidden as ImGui does.
bool kit_button(const char* label, ImVec2 size = ImVec2(0, 0));
bool kit_checkbox(const char* label, bool* value);
bool kit_selectable(const char* label, bool selected, ImVec2 size = ImVec2(0, 0));
// Records ImGui's last item under the label (widgets drawn outside the kit).
void kit_record_last(const char* label);

// A text line in a theme colour; a label of the launcher's own (through the
// language table) in a colour; a text wrapped at the region's right edge, or
// `width` pixels from the cursor.
void kit_text_in(const LauncherThemeColor& colour, const char* text);
void kit_label_in(const LauncherThemeColor& colour, const char* key);
void kit_wrapped_in(const LauncherThemeColor& colour, const char* text, float width = 0.0f);

// The launcher's fixed modals: the next window centred on the main viewport,
// and their flags (sized to their content, never moved, never saved).
void kit_center_next_window();
constexpr ImGuiWindowFlags kKitModalFlags =
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

// ---- UI test kit ------------------------------------------------------------------------------

// The recorded items themselves: launcher/launcher_ui_items.h.
// Records the last item (a button) with whether its shown text fits it.
void kit_record_fit(const char* label, const char* shown);
