// Theme, scale and widget kit (see launcher_widgets.h).
#include "launcher/launcher_widgets.h"

#include "launcher/launcher_platform.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_emoji_text.h"
#include "launcher/velmor_emoji.h"
#include "runtime/ui/imgui_compat.h"

#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Builds the launcher's fonts and ImGui style from a theme, paints the backdrop, and draws the
// widgets the screens are made of. apply_scale runs between frames; everything drawn afterwards
// uses the atlas and style it leaves behind. Widgets translate a label with launcher_i18n_text for
// display but keep the untranslated one as the key for tooltips and test records. Some take the
// theme as a parameter, while the backdrop, the eyebrow caption and the call-to-action button read
// the shared g_th. Recording reads ImGui's last item, so it has to follow the widget it describes
// directly.
const LauncherTheme* g_th = nullptr;

// Inclusive first and last pairs closed by a zero. The atlas keeps the pointer until Build, so the
// arrays need static storage; a local copy would dangle by then.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
// The first block overlaps the main face's 0x2010 to 0x2027. A merged face does not replace glyphs
// already present, so the main face's punctuation wins.
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

namespace {

bool s_main_font_loaded = false;
bool s_gl_backend = false;  // the frame loop's OpenGL back end runs
bool s_logged = false;

// Probes a font path before ImGui sees it, because AddFontFromFileTTF asserts on a file it cannot
// read. A null or empty path counts as absent.
bool file_opens(const char* path) {
    if (!path || !*path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

// Set by the frame loop around its OpenGL back end's life.
void launcher_widgets_set_gl_backend(bool on) { s_gl_backend = on; }

// alpha_scale multiplies the theme's own alpha: 0.1 on a colour of alpha 0.5 gives 0.05.
ImVec4 th_col(const LauncherThemeColor& c, float alpha_scale) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
// The conversion does not apply the style's global or disabled alpha, so shapes drawn with this
// colour do not fade inside BeginDisabled; a widget has to pick its dimmed colours itself.
ImU32 th_col32(const LauncherThemeColor& c, float alpha_scale) {
    return ImGui::ColorConvertFloat4ToU32(th_col(c, alpha_scale));
}


void apply_scale(const LauncherTheme* theme, float scale, const char* main_font, const char* jp_font,
                 const char* symbols_font, const char* emoji_font) {
    if (!theme) return;
    // Written as a negated comparison so that NaN, like zero and negative values, falls back to 1.
    if (!(scale > 0.0f)) scale = 1.0f;
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    // Clearing drops the previous faces, so an ImFont pointer taken before this call must not be
    // used after it.
    atlas->Clear();
    const float px = th_font_px(*theme);
    ImFontConfig cfg;
    imgui_font_density(cfg, scale);
    // AddFontDefault has no size parameter and reads this field; left at zero it would fall back
    // to ImGui's own 13 pixels instead of the theme's size.
    cfg.SizePixels = px;

    ImFont* main = nullptr;
    s_main_font_loaded = false;
    if (file_opens(main_font)) {
        main = atlas->AddFontFromFileTTF(main_font, px, &cfg, kRanges);
        s_main_font_loaded = main != nullptr;
    }
    // Reached when the path is empty, the file does not open or the loader returns null. A main
    // face must exist before the merges below, which attach to the font added last.
    if (!main) {
        ImFontConfig def = cfg;
        main = atlas->AddFontDefault(&def);
    }
    if (file_opens(jp_font)) {
        ImFontConfig m = cfg;
        // Merging puts these glyphs into the main face, so one font draws mixed text. Without it
        // the file would become a separate font that is not used unless pushed.
        m.MergeMode = true;
        atlas->AddFontFromFileTTF(jp_font, px, &m, atlas->GetGlyphRangesJapanese());
    }
    if (file_opens(symbols_font)) {
        ImFontConfig m = cfg;
        m.MergeMode = true;
        // Rounds glyph advances to whole pixels, keeping symbols on the pixel grid beside text.
        m.PixelSnapH = true;
        atlas->AddFontFromFileTTF(symbols_font, px, &m, kSymbolRanges);
    }
    // The monochrome emoji face's ranges lie above U+FFFF, which 1.86's
    // 16-bit ImWchar cannot hold: the face is never merged.
    (void)emoji_font;

    // Colour emoji: every ready sprite (rendered again when the pixel size
    // changed) becomes a glyph of the main face, filled in after the build.
    emoji_atlas_register(atlas, main, px);
    // Packing decides where the registered emoji land in the texture, so registration has to come
    // before this call and the pixel fill after it.
    atlas->Build();
    emoji_atlas_upload(atlas);
    if (!s_logged) {
        s_logged = true;
        std::fprintf(stderr, "[rui] color emoji backend: %s; flags: %s\n", velmor_emoji_backend_name(),
                     velmor_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    // The back end holds its own copy of the atlas on the GPU. Keeping the old copy would make the
    // new glyph coordinates sample the wrong pixels. This comes after the emoji upload so that the
    // new texture includes the sprites.
    if (s_gl_backend) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    // Starting from a fresh style keeps repeated calls from building on one another. Colours not
    // assigned below stay at ImGui's dark defaults.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    const LauncherTheme& t = *theme;
    style.WindowPadding = ImVec2(th_window_pad(t), th_window_pad(t));
    style.WindowRounding = style.ChildRounding = th_window_rounding(t);
    style.FrameRounding = style.GrabRounding = th_frame_rounding(t);
    style.FramePadding = style.ItemSpacing = ImVec2(th_spacing_x(t), th_spacing_y(t));
    style.ChildBorderSize = style.FrameBorderSize = 1.0f;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = th_col(th_text(t));
    c[ImGuiCol_TextDisabled] = th_col(th_text_dim(t));
    c[ImGuiCol_WindowBg] = th_col(th_bg(t));
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = th_col(th_panel(t));
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = th_col(th_border(t));
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = th_col(th_frame(t));
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = th_col(th_hover(t));
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = th_col(th_accent(t));
    // 1.86 has no TextLink colour: links take th_link at the call.
    c[kImColNavCursor] = th_col(th_focus(t));
    // Replaces the whole live style in one step, so adjustments made elsewhere with
    // ImGui::GetStyle() are lost on each call.
    ImGui::GetStyle() = style;
}

// Two vertical gradients meet 42% of the way down. For a height of 1000 from y = 0, the colour
// runs from th_bg to th_bg_low at 420 and back to th_bg at 1000, while the accent band fades in
// from 330 to 420. Without a theme nothing is drawn.
void draw_crt_background(ImVec2 pos, ImVec2 size) {
    if (!g_th) return;
    const LauncherTheme& t = *g_th;
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImU32 top = th_col32(th_bg(t)), low = th_col32(th_bg_low(t));
    const float split = pos.y + size.y * 0.42f;
    // Corner colours go clockwise from the upper left, so equal values in the first two and in the
    // last two make the blend vertical.
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, split), top, top, low, low);
    bg->AddRectFilledMultiColor(ImVec2(pos.x, split), ImVec2(pos.x + size.x, pos.y + size.y), low, low, top, top);
    // The accent band sits at the foot of the gradient's first stop.
    const LauncherThemeColor& a = th_accent(t);
    const float band_top = split - 90.0f;
    bg->AddRectFilledMultiColor(ImVec2(pos.x, band_top), ImVec2(pos.x + size.x, split), th_col32(a, 0.0f),
                                th_col32(a, 0.0f), th_col32(a, 0.1f), th_col32(a, 0.1f));
    if (th_scanlines(t)) {
        // The foreground list draws over the windows, so scanlines cross the panels too, while the
        // gradients stay behind them. One line every 3 pixels gives 334 lines for a height of
        // 1000.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        const ImU32 line = th_col32(th_scanline(t));
        for (float y = pos.y; y < pos.y + size.y; y += 3.0f)
            fg->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), line, 1.0f);
    }
}

// ---- Widget kit ------------------------------------------------------------------------------

void row_label(const char* label, const LauncherTheme* theme) {
    // Lowers the text to the baseline of a framed control, since the row's control is placed on
    // this same line.
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*theme)));
    ImGui::TextUnformatted(launcher_i18n_text(label));
    ImGui::PopStyleColor();
    ImGui::SameLine(0, th_spacing_x(*theme));
}

// Matches the untranslated label exactly, case included, so renaming a row without changing this
// table loses its tooltip. The returned string is static and still untranslated; a null or
// unlisted label gives null.
const char* row_label_tooltip(const char* label) {
    static const struct {
        const char* label;
        const char* tip;
    } kTips[] = {
        {"Volume", "Adjust output volume without changing game speed."},
        {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
        {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
        {"VSync",
         "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
        {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
        {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
        {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
        {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
        {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
        {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
        {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
    };
    if (!label) return nullptr;
    for (const auto& t : kTips)
        if (!std::strcmp(label, t.label)) return t.tip;
    return nullptr;
}

void row_label_right(const char* label, const LauncherTheme* theme, float control_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*theme)));
    ImGui::TextUnformatted(launcher_i18n_text(label));
    ImGui::PopStyleColor();
    // The hover test refers to the last item, so it must come before anything else is submitted
    // after the label.
    if (const char* tip = row_label_tooltip(label); tip && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(launcher_i18n_text(tip));
        ImGui::EndTooltip();
    }
    // Zero spacing leaves the cursor at the label's end, so the width measured next is what
    // remains of the row.
    ImGui::SameLine(0, 0);
    // With 400 pixels left and a 150 pixel control the gap is 250, which puts the control at the
    // right edge. With 120 left the difference is -30, so the theme's spacing is used and the
    // control runs past the edge instead of covering the label.
    const float gap = std::max(th_spacing_x(*theme), ImGui::GetContentRegionAvail().x - control_width);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + gap);
}

void state_mark(bool ok, const LauncherTheme* theme) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Points are fractions of the line height, so the mark grows with the font.
    auto at = [&](float x, float y) { return ImVec2(p.x + x * h, p.y + y * h); };
    if (ok) {
        const ImVec2 pts[3] = {at(0.16f, 0.50f), at(0.40f, 0.76f), at(0.84f, 0.24f)};
        dl->AddPolyline(pts, 3, th_col32(th_ok(*theme)), 0, 2.0f);
    } else {
        const ImU32 c = th_col32(th_bad(*theme));
        dl->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), c, 2.0f);
        dl->AddLine(at(0.22f, 0.74f), at(0.78f, 0.26f), c, 2.0f);
    }
    // Draw list calls do not move the layout cursor; this reserves the square the mark was drawn
    // in.
    ImGui::Dummy(ImVec2(h, h));
}

// Needs an open table of at least three columns: key, value, mark. The key is translated but the
// value is shown as given, with null drawn as empty text.
void kv_row(const char* key, const char* value, const LauncherTheme* theme, bool show_mark, bool ok) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*theme)));
    ImGui::TextUnformatted(launcher_i18n_text(key));
    ImGui::PopStyleColor();
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value ? value : "");
    ImGui::TableSetColumnIndex(2);
    if (show_mark) state_mark(ok, theme);
}

// ImGui has no letter spacing, so characters are drawn one at a time with 2.2 pixels added after
// each. Three characters of 8 pixels take 10 + 3 x 10.2 = 40.6 pixels, including the space for the
// bar on the left.
void eyebrow_tracked(const char* text) {
    const char* s = launcher_i18n_text(text);
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 link = g_th ? th_col32(th_link(*g_th)) : ImGui::GetColorU32(ImGuiCol_Text);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), link);
    float x = p.x + 10.0f;
    const char* end = s + std::strlen(s);
    for (const char* c = s; c < end;) {
        unsigned int cp = 0;
        // Advancing by the decoded byte count keeps a multi-byte character in one piece; a
        // non-positive count would not advance, so it ends the loop.
        const int n = ImTextCharFromUtf8(&cp, c, end);
        if (n <= 0) break;
        dl->AddText(ImVec2(x, p.y), link, c, c + n);
        x += ImGui::CalcTextSize(c, c + n).x + 2.2f;
        c += n;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
}

// Drops one more leading byte per try, so the first trial that fits has the longest tail. At 10
// pixels per character and a limit of 90, "/games/disc.bin" becomes "…disc.bin". The text must not
// overlap the output buffer, which is cut to out_size and terminated.
void elide_left_with(const char* text, float max_width, char* out, size_t out_size,
                     float (*measure)(const char* text, void* user), void* user) {
    if (!out || !out_size) return;
    if (!text) text = "";
    if (measure(text, user) <= max_width) {
        std::snprintf(out, out_size, "%s", text);
        return;
    }
    static const char kEllipsis[] = "\xE2\x80\xA6";
    const size_t len = std::strlen(text);
    char trial[320];
    for (size_t skip = 1; skip < len; ++skip) {
        std::snprintf(trial, sizeof trial, "%s%s", kEllipsis, text + skip);
        if (measure(trial, user) <= max_width) {
            std::snprintf(out, out_size, "%s", trial);
            return;
        }
    }
    // Written even when the ellipsis alone is wider than the limit, so the output is still set.
    std::snprintf(out, out_size, "%s", kEllipsis);
}

void elide_left(const char* text, float max_width, char* out, size_t out_size) {
    // A lambda without captures converts to the plain function pointer the measure parameter
    // needs. It measures with the current font, so a frame must be running.
    elide_left_with(text, max_width, out, out_size, [](const char* t, void*) { return ImGui::CalcTextSize(t).x; },
                    nullptr);
}

void image_fit(const LauncherTexture* texture, float max_w, float max_h) {
    if (texture && texture->id && texture->width > 0 && texture->height > 0) {
        // The smaller ratio keeps the aspect and may also enlarge: a 320 x 240 texture in a 640 x
        // 400 box gets 400 / 240, about 1.67, and is drawn at about 533 x 400.
        const float k = std::min(max_w / static_cast<float>(texture->width), max_h / static_cast<float>(texture->height));
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->id)),
                     ImVec2(texture->width * k, texture->height * k), ImVec2(0, 0), ImVec2(1, 1));
    } else {
        // Reserves the whole box, so the layout keeps its place when there is no usable texture.
        ImGui::Dummy(ImVec2(max_w, max_h));
    }
}

// Submits an invisible button first and then paints over its rectangle, so hover and focus are
// known before drawing. g_th must be set. Pass an explicit positive width, because the label is
// centred from size.x and not from the resulting rectangle.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow) {
    const LauncherTheme& t = *g_th;
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton(id, size);
    kit_record_last(id);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = imgui_last_item_nav_focused();
    if (!enabled) ImGui::EndDisabled();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float r = th_frame_rounding(t);
    const LauncherThemeColor& acc = th_accent(t);
    if (enabled) {
        const float s = hovered ? 0.16f : 0.1f;
        // Draws the glow from the outside in. At s = 0.1 the first layer reaches 12 pixels out
        // with alpha 0.017 and the last 2 pixels with 0.1; the layers overlap, so the glow
        // strengthens towards the button.
        for (int n = 6; n >= 1; --n) {
            const float g = 2.0f * n;
            dl->AddRectFilled(ImVec2(a.x - g, a.y - g), ImVec2(b.x + g, b.y + g), th_col32(acc, (7 - n) * s / 6.0f),
                              r + g);
        }
        dl->AddRectFilled(a, b, th_col32(th_accent_low(t)), r);
        dl->PushClipRect(a, b, true);
        dl->AddRectFilledMultiColor(a, b, th_col32(acc), th_col32(acc), th_col32(th_accent_low(t)),
                                    th_col32(th_accent_low(t)));
        dl->PopClipRect();
        dl->AddRect(a, b, th_col32(acc, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    } else {
        // A button that cannot be pressed must not look like one that can:
        // no glow, no accent, the text dimmed.
        dl->AddRectFilled(a, b, th_col32(th_panel(t)), r);
        dl->AddRect(a, b, th_col32(th_border(t)), r, 0, 1.0f);
    }
    if (focused)
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), th_col32(th_focus(t)), r + 2, 0,
                    th_focus_ring(t));
    const char* text = launcher_i18n_text(label);
    const ImVec2 ts = ImGui::CalcTextSize(text);
    // The arrow takes 11 pixels plus a gap of 10. On a 200 pixel button with 79 pixels of text the
    // group is 100 wide, so the arrow starts 50 pixels in and the text 71.
    const float group = ts.x + (arrow ? 21.0f : 0.0f);
    float x = a.x + (size.x - group) * 0.5f;
    const float yc = (a.y + b.y) * 0.5f;
    const ImU32 tc = enabled ? th_col32(th_cta_text(t)) : th_col32(th_text_dim(t));
    if (arrow) {
        dl->AddTriangleFilled(ImVec2(x, yc - 6.05f), ImVec2(x, yc + 6.05f), ImVec2(x + 11, yc), tc);
        x += 21.0f;
    }
    dl->AddText(ImVec2(x, yc - ts.y * 0.5f), tc, text);
    return enabled && pressed;
}

bool begin_container(const char* id, ImVec2 size, int child_flags) {
    // Only the container is see-through: ImGui reads the colour as the
    // child begins, and the panels inside keep their own background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool open = imgui_begin_child(id, size, child_flags);
    ImGui::PopStyleColor();
    return open;
}

// Uses no ImGui state. Content 200, padding 8 and an arrow of 24 need 240. With a label of 120 and
// spacing 8, 500 available gives 240, 300 gives the room of 172, and 250 leaves 122, so the 150
// minimum wins and the row overflows.
float settings_fit_width_rule(float content_width, float frame_padding_x, float frame_height, bool with_arrow,
                              float available, float label_width, float spacing_x) {
    const float need = std::max(150.0f, content_width + 2 * frame_padding_x + (with_arrow ? frame_height : 0.0f));
    const float room = available - label_width - spacing_x;
    if (need <= room) return need;
    return room > 150.0f ? room : 150.0f;
}

// Call it before the label is drawn: the label's width is subtracted from the space right of the
// cursor, and would count twice afterwards.
float settings_fit_w(const char* label, const LauncherTheme* theme, float content_width, bool with_arrow) {
    return settings_fit_width_rule(content_width, ImGui::GetStyle().FramePadding.x, ImGui::GetFrameHeight(),
                                   with_arrow, ImGui::GetContentRegionAvail().x,
                                   ImGui::CalcTextSize(launcher_i18n_text(label)).x, th_spacing_x(*theme));
}

// Raises a running maximum, so the caller sets the start value. It measures the translated text,
// which is what the row shows.
void settings_measure_label(const char* text, float* max_width) {
    if (!max_width) return;
    *max_width = std::max(*max_width, ImGui::CalcTextSize(launcher_i18n_text(text)).x);
}

// Sizes the control for the widest label passed to the callback, not the current one, so its width
// need not change as the value does. With no labels, widest stays 0 and the rule's minimum
// applies.
float settings_cycle_w(const LauncherModel* model, const char* label, const LauncherTheme* theme,
                       LauncherLabelFn getter, LauncherCycleFn setter) {
    float widest = 0;
    launcher_model_each_cycle_label(
        model, setter, getter, [](const char* l, void* u) { settings_measure_label(l, static_cast<float*>(u)); },
        &widest);
    return settings_fit_w(label, theme, widest, false);
}

// ---- Recorded widgets ----------------------------------------------------------------------------

void kit_record_last(const char* label) {
    if (!launcher_ui_test_on() || !label) return;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const bool disabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) != 0;
    // A pixel of slack: frames and borders round outwards.
    ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    clip.Expand(1.0f);
    // Contains asks for the whole rectangle, so an item partly scrolled out of its window is
    // recorded as not visible.
    const bool visible = clip.Contains(ImRect(a, b));
    launcher_ui_test_record(LauncherUiItem{label, a.x, a.y, b.x, b.y, disabled, visible, false});
}

// Records the item and then amends that newest record, so nothing may be recorded in between. A
// 100 pixel button with padding 8 has room for 84: text of 84.4 passes within the half pixel of
// slack, 84.6 counts as cut.
void kit_record_fit(const char* label, const char* shown) {
    if (!launcher_ui_test_on() || !label) return;
    kit_record_last(label);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    const float text = ImGui::CalcTextSize(shown ? shown : "", nullptr, true).x;
    const float room = b.x - a.x - 2 * ImGui::GetStyle().FramePadding.x;
    if (LauncherUiItem* it = launcher_ui_test_last_recorded())
        it->cut = text > room + 0.5f || a.x < clip.Min.x - 1 || b.x > clip.Max.x + 1;
}

// The text is neither translated nor treated as a format string, so a percent sign prints as it
// is.
void kit_text_in(const LauncherThemeColor& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void kit_label_in(const LauncherThemeColor& colour, const char* key) { kit_text_in(colour, launcher_i18n_text(key)); }

void kit_wrapped_in(const LauncherThemeColor& colour, const char* text, float width) {
    // The wrap position is an x coordinate inside the window, not a width, hence the cursor
    // offset; 0 tells ImGui to wrap at the right edge of the content region.
    ImGui::PushTextWrapPos(width > 0 ? ImGui::GetCursorPosX() + width : 0.0f);
    kit_text_in(colour, text);
    ImGui::PopTextWrapPos();
}

void kit_center_next_window() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The 0.5 pivot makes the given position the window's centre. Calling this each frame before
    // the window begins keeps it centred as its content changes size.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
}

bool kit_button(const char* label, ImVec2 size) {
    const bool r = ImGui::Button(launcher_i18n_text(label), size);
    // Recorded under the untranslated label, so tests find the button in any language, while the
    // fit is checked on the translated text.
    kit_record_fit(label, launcher_i18n_text(label));
    return r;
}

bool kit_checkbox(const char* label, bool* value) {
    const bool r = ImGui::Checkbox(launcher_i18n_text(label), value);
    kit_record_last(label);
    return r;
}

bool kit_selectable(const char* label, bool selected, ImVec2 size) {
    const bool r = ImGui::Selectable(launcher_i18n_text(label), selected, 0, size);
    kit_record_last(label);
    return r;
}

