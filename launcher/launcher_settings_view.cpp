// The Settings view, the display panel and the audio panel (see
// launcher_settings_view.h); the shader row is launcher_shader_presets.cpp,
// the system panel launcher_system_panel.cpp.
//
// ImGui 1.86 has no automatic child height: the columns and panels of
// "automatic" height are panel_box_begin boxes, which take the height their
// content needed in the frame before.
#include "launcher/launcher_settings_view.h"

#include "launcher/launcher_capture.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_extras.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Set by draw_settings in every frame that it lays out, before it draws a panel, and read by
// panel_audio_draw to choose between a box of its content's height and a child that fills the
// column. It starts false, so a panel drawn earlier than the Settings view is laid out as in one
// column.
bool settings_two_columns = false;

namespace {

// Set by the Settings view while its audio column has the fixed height;
// the audio panel then fills it.
bool s_audio_column_fixed = false;

// Texts are looked up at the moment of drawing, while record gets the text from before the lookup.
// That way the recorded names stay the same in whatever language the rows are shown.
const char* tr(const char* s) { return launcher_i18n_text(s); }
void record(const std::string& s) { kit_record_last(s.c_str()); }

// A tooltip over the last item (also while it is disabled).
void tip(const char* text, float wrap = 0) {
    // ImGui knows just the last item, so a caller must ask for the tip directly after the item it
    // belongs to. Without AllowWhenDisabled a greyed-out row would count as not hovered and could
    // not explain itself. A null text means the row has no tooltip.
    if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    record(std::string("tip:") + text);
    ImGui::BeginTooltip();
    // The wrap position is a width in pixels within the tooltip window. At the default of 0 the
    // text breaks just at its own newlines, which is why most of the long tips carry them.
    if (wrap > 0) ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(tr(text));
    if (wrap > 0) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void dim_text(const LauncherTheme* t, const char* text, bool wrapped) {
    // Draws the text exactly as passed, without tr, so a caller that wants a translation does it
    // first. Texts from the host, such as the renderer note, go through unchanged.
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*t)));
    // A wrap position of 0 means the right edge of the window's content, not "no wrapping"; ImGui
    // uses a negative value for that.
    if (wrapped) ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text);
    if (wrapped) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    record(text);
}

// A right-aligned row label for a control of the width.
void row(const char* label, const LauncherTheme* t, float control_width) {
    row_label_right(label, t, control_width);
    record(std::string("row:") + label);
}

// A cycling button: as wide as the widest label the setting cycles through;
// a click moves it to its next value. `shown` replaces the current label.
void cycle_row(LauncherModel* m, const LauncherTheme* t, const char* label, const char* id, LauncherLabelFn get,
               LauncherCycleFn cycle, const char* tooltip = nullptr, const char* shown = nullptr) {
    // The width first: the label walk reuses the label's static buffer.
    const float w = settings_cycle_w(m, label, t, get, cycle);
    row(label, t, w);
    const char* now = get(m);
    // The label is copied into a string because get may answer a static buffer that its next call
    // overwrites. A null label becomes an empty text. The replacement text changes what is drawn
    // and recorded, not what a click does.
    const std::string text = shown ? shown : (now ? now : "");
    // The button's ImGui id is made from its text, so two rows that both read "Off" would share
    // one id without this scope. The id therefore has to differ between the rows of a panel.
    ImGui::PushID(id);
    const bool clicked = ImGui::Button((std::string(tr(text.c_str())) + "##cycle").c_str(), ImVec2(w, 0));
    record(std::string("cycle:") + id + "=" + text);
    tip(tooltip);
    ImGui::PopID();
    // The value moves after the row is drawn, recorded and given its tooltip. This frame still
    // shows the old label and the next one shows the new.
    if (clicked) cycle(m);
}

// A combo of fixed entries (empty ones left out) under the id ("##name");
// the chosen entry's index, or -1.
int combo_row(const LauncherTheme* t, const char* label, const char* id, const std::vector<std::string>& entries,
              int current, const char* preview, const char* tooltip = nullptr, bool disabled = false) {
    // The preview is measured first because it need not be one of the entries, for instance when
    // the stored value is not in the list. It must not be null, as it is also joined into the
    // record text.
    float widest = ImGui::CalcTextSize(tr(preview)).x;
    for (const std::string& e : entries) settings_measure_label(e.c_str(), &widest);
    const float w = settings_fit_w(label, t, widest, true);
    row(label, t, w);
    ImGui::SetNextItemWidth(w);
    if (disabled) ImGui::BeginDisabled();
    // Stays -1 unless an entry is picked in this frame. Picking the entry that is already current
    // gives its index too, so callers may set the value it already has.
    int chosen = -1;
    // The list starts at its first entry: the popup's padding above it no
    // more than a frame's, where the window's would look like an empty row.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(ImGui::GetStyle().WindowPadding.x, ImGui::GetStyle().FramePadding.y));
    const ImGuiID self = ImGui::GetID(id);  // before the list's window becomes the current one
    const bool open = ImGui::BeginCombo(id, tr(preview));
    // Taken back whether or not the list opened, to keep the style stack balanced. The popup has
    // taken its padding by now, and the entries and tooltips that follow must see the normal one.
    ImGui::PopStyleVar();
    // The id has to begin with "##", as the record skips its first two characters: "##vsync_mode"
    // showing "On" is recorded as "combo:vsync_mode=On". A disabled row gets "disabled:" in front.
    record(std::string(disabled ? "disabled:" : "") + "combo:" + (id + 2) + "=" + preview);
    // A list just closed leaves the pointer where its entry was, often over
    // the combo itself once the rows moved: its tooltip waits until the
    // pointer moves, or it would cover the rows below unasked.
    static ImGuiID s_tip_held = 0;
    const ImVec2 moved = ImGui::GetIO().MouseDelta;
    // One held id serves all the combos drawn here, since it names the list opened last. While the
    // list is open the id is renewed; after closing, the tip stays away until a frame in which the
    // mouse moved, and may appear in that same frame.
    if (open) s_tip_held = self;
    else if (s_tip_held == self && (moved.x != 0 || moved.y != 0)) s_tip_held = 0;
    if (!open && s_tip_held != self) tip(tooltip);
    if (open) {
        for (size_t i = 0; i < entries.size(); ++i) {
            // A skipped entry still uses up its index, so the result fits the caller's own list:
            // with "A", "" and "C", picking "C" gives 2. The id scope below keeps entries of equal
            // text apart.
            if (entries[i].empty()) continue;
            ImGui::PushID(static_cast<int>(i));
            if (kit_selectable(entries[i].c_str(), static_cast<int>(i) == current)) chosen = static_cast<int>(i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // Closed after the tooltip and the list, so that everything between belongs to the disabled
    // row. It must match the BeginDisabled above under the same condition.
    if (disabled) ImGui::EndDisabled();
    return chosen;
}

// A right-aligned checkbox; true when clicked.
bool check_row(const LauncherTheme* t, const char* label, const char* id, bool value, const char* tooltip = nullptr) {
    row(label, t, ImGui::GetFrameHeight());
    // The checkbox works on a copy that is then dropped. The caller makes the change when this
    // returns true, through its toggle accessor or a direct write, so a click is not applied
    // twice.
    bool v = value;
    const bool clicked = kit_checkbox(id, &v);
    tip(tooltip);
    return clicked;
}

// The folder row of the HD pack and MSU-1 music: the folder elided from the
// left (the full path as a tooltip) and a right-aligned Browse.
void folder_tail(const char* folder, const char* empty_text, float gap_before, const char* browse_id,
                 bool* browse) {
    ImGui::SameLine(0, gap_before);
    const float browse_w = 78.0f;
    // The width left for the folder once the button and one item spacing are taken off: with 400
    // available and a spacing of 8 that is 400 - 78 - 8 = 314. It is held at 50 or more so a
    // narrow panel still asks for a usable length.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - browse_w - ImGui::GetStyle().ItemSpacing.x);
    char shown[320];
    // The elided text goes to a local buffer of 320 bytes. An empty folder shows the translated
    // placeholder instead and gets no tooltip, since there is no full path to show.
    elide_left(folder[0] ? folder : tr(empty_text), room, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shown);
    record(std::string("folder:") + shown);
    if (folder[0]) tip(folder);
    // SameLine takes a position within the window, here the content's right edge less the button's
    // width. The max stops a very narrow window from putting the button left of where a line
    // starts.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - browse_w));
    *browse = kit_button(browse_id, ImVec2(browse_w, 30));
}

void hdpack_row(LauncherModel* m, bool short_layout) {
    if (!m->hdpack_offered) return;
    // A copy for the checkbox to flip; the stored setting changes through the toggle accessor.
    bool on = m->settings.hdpack_enabled != 0;
    if (kit_checkbox(short_layout ? "HD texture pack" : "HD textures", &on)) launcher_model_toggle_hdpack(m);
    bool browse = false;
    folder_tail(m->settings.hdpack_dir, short_layout ? "(not set)" : "(none selected)", ImGui::GetStyle().ItemSpacing.x,
                "Browse##hdpack", &browse);
    if (browse)
        ui_pick_folder(m, "Select HD pack folder (contains hires.txt)", [m](const char* path) {
            // The callback holds the model pointer, so the model must live until the picker has
            // answered. A null path leaves the stored folder as it was.
            if (path) launcher_model_set_hdpack_dir(m, path);
        });
}

// The render thread and its two dependants, written to the settings directly.
void render_pipeline_rows(LauncherModel* m, const LauncherTheme* t) {
    // A reference to the live settings. The writes below do not mark the settings as changed
    // themselves; inside the Settings view the comparison at the end of draw_settings notices
    // them.
    VelmorLauncherCSettings& s = m->settings;
    if (check_row(t, "Render thread", "##render_thread", s.render_thread != 0,
                  "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you "
                  "see stutter or glitches. Applies at next launch."))
        s.render_thread = s.render_thread ? 0 : 1;
    // Asked after the Render thread row, so the answer is worked out from a click made in this
    // very frame. Switching the render thread off here leaves the two dependent values stored as
    // they were.
    const bool children = launcher_model_render_pipeline_children_enabled(m);
    ImGui::BeginDisabled(!children);
    if (check_row(t, "Present thread", "##present_thread", s.present_thread != 0,
                  "Shows finished frames from another thread so waiting for the display never stalls "
                  "drawing.\nNeeds Render thread. Applies at next launch.") &&
        children)
        s.present_thread = s.present_thread ? 0 : 1;
    if (check_row(t, "Smooth motion", "##frame_generation", s.frame_generation != 0,
                  "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up "
                  "to one frame of delay. Needs Render thread. Applies at next launch.") &&
        children)
        s.frame_generation = s.frame_generation ? 0 : 1;
    ImGui::EndDisabled();
}

// The PlayStation host keeps no linear-filter setting: its row would change
// nothing there.
bool linear_filter_hidden(const LauncherModel* m) {
    // A missing profile, or one without an id, counts as not hidden, so the row is drawn.
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx");
}

void filter_rows(LauncherModel* m, const LauncherTheme* t, bool short_layout) {
    // At most one filter row is drawn, the first match winning: the scaling filter, then the
    // texture filter in the full layout, then the plain checkbox. A host that offers neither of
    // the first two and hides the linear filter gets no row.
    if (m->scaling_filter_offered) {
        cycle_row(m, t, "Scaling filter", "scaling_filter", launcher_model_scaling_filter_label,
                  launcher_model_cycle_scaling_filter);
    } else if (!short_layout && m->texture_filter_offered) {
        // The toggle answers an int while cycle_row wants a function without a result. A lambda
        // without captures turns into the plain function pointer needed; one that captured
        // something would not compile.
        cycle_row(m, t, "Texture filtering", "texture_filter", launcher_model_texture_filter_label,
                  [](LauncherModel* x) { launcher_model_toggle_texture_filter(x); });
    } else if (!linear_filter_hidden(m)) {
        if (check_row(t, "Linear filtering", "##filter", m->settings.linear_filtering != 0))
            launcher_model_toggle_filter(m);
    }
}

void affine_row(LauncherModel* m, const LauncherTheme* t) {
    // The offered flag has to be tested first, because check_row draws the row as part of
    // answering. With the two swapped, the row would appear on hosts that do not offer the
    // setting. The other rows of this form rely on the same order.
    if (m->affine_filter_offered &&
        check_row(t, "Affine background smoothing", "##affine_filter", m->settings.affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
}

void frame_blend_row(LauncherModel* m, const LauncherTheme* t) {
    if (m->frame_blend_offered &&
        check_row(t, "Frame blending", "##frame_blend", m->settings.frame_blend != 0,
                  "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n"
                  "(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting."))
        launcher_model_toggle_frame_blend(m);
}

void screen_layout_row(LauncherModel* m, const LauncherTheme* t) {
    if (m->display_layout_count > 0)
        cycle_row(m, t, "Screen layout", "screen_layout", launcher_model_display_layout_label,
                  launcher_model_cycle_display_layout);
}

void integer_scale_row(LauncherModel* m, const LauncherTheme* t) {
    if (m->integer_scale_offered && check_row(t, "Integer scaling", "##intscale", m->settings.integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
}

const char* const kVsyncEntries[] = {"Off", "On", "Adaptive"};
// Runs parallel to kVsyncEntries: the same index gives a name and its stored value. The menu's
// order differs from the values, so picking "Off" at index 0 stores 2 and "On" at index 1 stores
// 1. A new mode needs an entry in both, and the counts of 3 below raised.
const int kVsyncValues[] = {2, 1, 3};

void vsync_combo_row(LauncherModel* m, const LauncherTheme* t) {
    // Stays -1 when the stored value is none of the three; the list then opens with no entry
    // marked, and the preview comes from the label accessor.
    int current = -1;
    for (int i = 0; i < 3; ++i)
        if (m->settings.vsync == kVsyncValues[i]) current = i;
    const int chosen = combo_row(
        t, "VSync", "##vsync_mode", {kVsyncEntries, kVsyncEntries + 3}, current, launcher_model_vsync_label(m),
        "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
        "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.");
    if (chosen >= 0) launcher_model_set_vsync(m, kVsyncValues[chosen]);
}

void full_layout(LauncherModel* m, const LauncherTheme* t) {
    // A reference, not a copy: rows further down see what rows above them changed in the same
    // frame. Ticking Scanlines, for example, brings up its strength slider at once.
    VelmorLauncherCSettings& s = m->settings;
    if (m->window_size_offered)
        cycle_row(m, t, "Window size", "window_size", launcher_model_window_size_label,
                  [](LauncherModel* x) { launcher_model_cycle_window_size(x); });
    else
        row_window_scale(m, t);
    integer_scale_row(m, t);
    if (launcher_model_renderer_offered(m)) {
        std::vector<std::string> names;
        // Copied into strings one by one, as a label may sit in a static buffer that the next call
        // reuses. An empty label must stay in the list, because the position is the renderer's
        // index.
        for (int i = 0; i < launcher_model_renderer_count(m); ++i) names.push_back(launcher_model_renderer_label_at(m, i));
        const std::string current = launcher_model_renderer_label(m);
        // The current name doubles as the tooltip.
        const int chosen = combo_row(t, "Renderer", "##renderer", names, s.renderer_index, current.c_str(),
                                     current.c_str());
        if (chosen >= 0) launcher_model_set_renderer(m, chosen);
        // Asked after the choice is applied, so the note is fetched for the renderer just picked.
        if (const char* note = launcher_model_renderer_note(m); note && note[0]) dim_text(t, note, true);
        // The host asks for the pipeline toggles under its renderer choice.
        if (m->pipeline_toggles_offered && launcher_model_render_pipeline_offered(m)) render_pipeline_rows(m, t);
    }
    if (launcher_model_internal_resolution_offered(m)) {
        std::vector<std::string> names;
        for (int i = 0; i < launcher_model_internal_resolution_count(m); ++i)
            names.push_back(launcher_model_internal_resolution_label_at(m, i));
        const std::string current = launcher_model_internal_resolution_label(m);
        const int chosen = combo_row(t, "Internal resolution", "##internal_resolution", names,
                                     launcher_model_internal_resolution_index(m), current.c_str(),
                                     "Renders the game at this height, not an upscale.\nCost grows with the square of "
                                     "the scale.\nMatch display uses your monitor's full resolution.\nApplies when the "
                                     "game starts.");
        if (chosen >= 0) launcher_model_set_internal_resolution(m, chosen);
        if (const char* note = launcher_model_internal_resolution_note(m); note && note[0]) dim_text(t, note, true);
    } else if (m->internal_resolution_offered) {
        // A host that offers internal resolution without its list of
        // choices gets the plain supersampling factor.
        cycle_row(m, t, "Supersampling", "supersampling", launcher_model_supersampling_label,
                  launcher_model_cycle_supersampling,
                  "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
                  "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
    }
    row_fullscreen(m, t);
    screen_layout_row(m, t);
    draw_aspect_row(m, t);
    filter_rows(m, t, false);
    frame_blend_row(m, t);
    if (m->antialiasing_offered)
        cycle_row(m, t, "Antialiasing", "antialiasing", launcher_model_aa_label, launcher_model_cycle_aa);
    if (m->fmv_filter_offered) {
        // Without antialiasing the video frames are shown with hard pixels,
        // whatever the filter says; the filter still cycles for later.
        const bool hard = s.antialiasing == 0;
        cycle_row(m, t, "FMV filtering", "fmv_filter", launcher_model_fmv_filter_label,
                  launcher_model_cycle_fmv_filter,
                  hard ? "Antialiasing is off, so video is presented with hard pixels." : nullptr,
                  hard ? "Nearest" : nullptr);
    }
    affine_row(m, t);
    draw_shader_row(m, t);
    if (m->screen_kind_offered)
        cycle_row(m, t, "Screen model", "screen_kind", launcher_model_screen_kind_label,
                  launcher_model_cycle_screen_kind);
    if (m->scanlines_offered) {
        if (check_row(t, "Scanlines", "##scanlines", s.scanlines != 0,
                      "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline "
                      "pitch; cleanest when the\nwindow is at least twice the console's line count tall."))
            launcher_model_toggle_scanlines(m);
        if (s.scanlines) {
            const float w = settings_fit_w("Scanline strength", t, 0, false);
            row("Scanline strength", t, w);
            // The slider edits a local value that is written back just when ImGui reports a
            // change, so merely drawing the row does not rewrite the stored strength. The range
            // starts at 1 because turning the effect off is the checkbox's job.
            int pct = launcher_model_scanline_strength_pct(m);
            ImGui::SetNextItemWidth(w);
            if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, pct);
            record("##scanline_strength");
        }
    }
    if (m->frame_interp_offered) {
        if (check_row(t, "Frame interpolation", "##fi", s.frame_interp != 0)) launcher_model_toggle_frame_interp(m);
        if (s.frame_interp)
            cycle_row(m, t, "Presentation target", "interp_fps", launcher_model_interp_fps_label,
                      launcher_model_cycle_interp_fps);
    }
    // The overridden row both draws and answers: when a mod forces vsync off, it has put a
    // disabled row here and the normal combo is left out. The user's own vsync value stays stored.
    if (m->vsync_offered && !draw_vsync_overridden_row(m, t)) vsync_combo_row(m, t);
    if (m->skip_fmv_offered && check_row(t, "Skip FMVs", "##skipfmv", s.skip_fmv != 0))
        launcher_model_toggle_skip_fmv(m);
    if (m->rewind_offered) {
        if (check_row(t, "Rewind", "##rewind_enabled", s.rewind_enabled != 0,
                      "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears "
                      "the stored history."))
            launcher_model_toggle_rewind_enabled(m);
        // The buffer and interval rows stay visible while Rewind is off, unlike the scanline
        // strength, so they can be set up beforehand.
        cycle_row(m, t, "Rewind buffer", "rewind_depth", launcher_model_rewind_depth_label,
                  launcher_model_cycle_rewind_depth,
                  "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
                  "memory.\nTakes effect on the next launch.");
        cycle_row(m, t, "Rewind interval", "rewind_interval", launcher_model_rewind_interval_label,
                  launcher_model_cycle_rewind_interval,
                  "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control "
                  "when choosing a moment.\nTakes effect on the next launch.");
    }
    row_run_ahead(m, t);
    hdpack_row(m, false);
}

// Drawn for a host that offers none of the settings tested in display_short_layout. It shares its
// row helpers with the full layout but has its own order, and shows vsync as a checkbox instead of
// a three-way list.
void short_layout(LauncherModel* m, const LauncherTheme* t) {
    row_window_scale(m, t);
    if (launcher_model_render_pipeline_offered(m)) render_pipeline_rows(m, t);
    row_fullscreen(m, t);
    screen_layout_row(m, t);
    draw_aspect_row(m, t);
    integer_scale_row(m, t);
    filter_rows(m, t, true);
    affine_row(m, t);
    frame_blend_row(m, t);
    row_run_ahead(m, t);
    // The box is ticked for anything but 2, so an adaptive setting (3) reads as on here.
    if (m->vsync_offered && !draw_vsync_overridden_row(m, t) &&
        check_row(t, "VSync", "##vsync", m->settings.vsync != 2))
        launcher_model_toggle_vsync(m);
    draw_shader_row(m, t);
    hdpack_row(m, true);
}

}  // namespace

// ---- Display panel ---------------------------------------------------------------------------

bool display_short_layout(const LauncherModel* m) {
    // The flags listed are those whose rows exist in full_layout alone. A row added only there
    // needs its flag here as well, or a host offering nothing else from the list would get the
    // short layout and not show it.
    if (!m) return true;
    return !(m->window_size_offered || launcher_model_renderer_offered(m) || m->internal_resolution_offered ||
             m->antialiasing_offered ||
             m->texture_filter_offered || m->screen_kind_offered || m->scanlines_offered || m->fmv_filter_offered ||
             m->frame_interp_offered || m->skip_fmv_offered || m->rewind_offered);
}

// Tells draw_settings to size columns by content instead of fixing them at 240 pixels. It is not
// the opposite of the short layout: a host with just a shader row has a short layout that is tall.
// MSU-1 counts although its row is in the audio panel, because the answer also governs that
// column.
bool display_panel_tall(const LauncherModel* m) {
    if (!m) return false;
    return launcher_model_renderer_offered(m) || m->scaling_filter_offered || m->affine_filter_offered ||
           m->frame_blend_offered || m->texture_filter_offered || m->internal_resolution_offered ||
           m->antialiasing_offered || m->fmv_filter_offered || m->shader_offered || m->scanlines_offered ||
           m->frame_interp_offered || m->rewind_offered || m->run_ahead_offered || m->window_size_offered ||
           m->msu1_offered || m->hdpack_offered;
}

void row_window_scale(LauncherModel* m, const LauncherTheme* t) {
    static const std::vector<std::string> kScales = {"1x", "2x", "3x", "4x", "5x", "6x"};
    const std::string current = launcher_model_scale_label(m);
    // The list index is the scale less one: a scale of 3 marks index 2, and picking index 2 stores
    // 3. The clamp affects the marked entry alone; a stored 9 marks "6x" and stays 9 until the
    // user picks something.
    const int chosen = combo_row(t, "Window scale", "##window_scale", kScales,
                                 std::clamp(static_cast<int>(m->settings.window_scale), 1, 6) - 1, current.c_str());
    if (chosen >= 0) launcher_model_set_scale(m, chosen + 1);
}

void row_fullscreen(LauncherModel* m, const LauncherTheme* t) {
    static const std::vector<std::string> kModes = {"Off", "Borderless", "Exclusive"};
    // The index is the stored mode itself, so the entries must keep the order off, borderless,
    // exclusive.
    const int chosen = combo_row(t, "Fullscreen", "##fullscreen", kModes, m->settings.fullscreen,
                                 launcher_model_fullscreen_label(m));
    if (chosen >= 0) launcher_model_set_fullscreen(m, chosen);
}

void row_run_ahead(LauncherModel* m, const LauncherTheme* t) {
    if (!m->run_ahead_offered) return;
    static const std::vector<std::string> kDepths = {"Off", "1 frame", "2 frames", "3 frames", "4 frames"};
    // The index is the number of frames. The clamp is needed because it also indexes kDepths for
    // the preview: a stored 7 would read past the five entries, and shows as "4 frames" instead,
    // without being rewritten.
    const int current = std::clamp(static_cast<int>(m->settings.run_ahead), 0, 4);
    const int chosen =
        combo_row(t, "Run-ahead", "##run_ahead", kDepths, current, kDepths[size_t(current)].c_str(),
                  "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame "
                  "of depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off "
                  "during netplay,\nwhere a peer's input cannot be predicted.");
    if (chosen >= 0) launcher_model_set_run_ahead(m, chosen);
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme* t) {
    // The profiles of this framework give no aspect label of their own.
    if (m->aspect_row_offered)
        cycle_row(m, t, "Aspect ratio", "aspect_ratio", launcher_model_aspect_label, launcher_model_cycle_aspect);
}

bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme* t) {
    // A null name means no mod is in the way; nothing is drawn and the caller draws its usual row.
    const char* by = launcher_model_vsync_forced_off_by(m);
    if (!by) return false;
    const std::string mod = by;  // the name lives in the accessor's buffer
    combo_row(t, "VSync", "##vsync_overridden", {"Off"}, 0, "Off", nullptr, true);
    char line[256];
    // The sentence is translated here because dim_text does not do it; the mod's name is shown as
    // it is. A text longer than 255 bytes is cut off.
    std::snprintf(line, sizeof line, "%s %s", tr("Off while this mod is on:"), mod.c_str());
    dim_text(t, line, true);
    return true;
}

void draw_display_controls(LauncherModel* m, const LauncherTheme* t) {
    if (!m || !t) return;
    eyebrow_tracked("DISPLAY");
    if (display_short_layout(m)) short_layout(m, t);
    else full_layout(m, t);
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* t) {
    // The box is ended whether or not its begin asked for content, so the two calls stay paired.
    if (panel_box_begin("video", 0, true, false)) draw_display_controls(m, t);
    panel_box_end();
}

// ---- Audio panel -------------------------------------------------------------------------------

void draw_audio_controls(LauncherModel* m, const LauncherTheme* t) {
    if (!m || !t) return;
    eyebrow_tracked("AUDIO");
    cycle_row(m, t, "Sample rate", "sample_rate", launcher_model_freq_label,
              [](LauncherModel* x) { launcher_model_cycle_freq(x); },
              "Choose the host audio output sample rate. Game and music speed stay unchanged.");

    row_label("Volume", t);
    ImGui::SameLine(150);
    // Keeps the ids made from the bare "-" and "+" labels apart from equal ones elsewhere in the
    // window.
    ImGui::PushID("vol");
    // The group turns both buttons and the number into one item, so the tooltip after EndGroup
    // shows over the whole control.
    ImGui::BeginGroup();
    if (kit_button("-", ImVec2(32, 30))) launcher_model_volume_delta(m, -5);
    ImGui::SameLine(0, 6);
    char value[16];
    // Formatted between the two buttons: a press on minus is already in the number drawn this
    // frame, a press on plus shows in the next.
    std::snprintf(value, sizeof value, "%d%s", static_cast<int>(m->settings.volume), "%");
    // The value centred in its cell.
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // The empty item reserves the 74 by 30 cell, since text added to the draw list takes no room
    // in the layout. A number 30 wide and 14 high is then drawn 22 to the right and 8 down from
    // the cell's corner.
    ImGui::Dummy(ImVec2(74, 30));
    record(std::string("volume=") + value);
    const ImVec2 size = ImGui::CalcTextSize(value);
    ImGui::GetWindowDrawList()->AddText(ImVec2(cell.x + (74 - size.x) * 0.5f, cell.y + (30 - size.y) * 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Text), value);
    ImGui::SameLine(0, 6);
    if (kit_button("+", ImVec2(32, 30))) launcher_model_volume_delta(m, 5);
    ImGui::EndGroup();
    tip("Adjust the game's output volume.");
    ImGui::PopID();

    // Without a device list from the host the whole row is left out, and the stored device is not
    // touched.
    if (m->audio_devices && m->audio_device_count > 0) {
        row_label("Output device", t);
        record("row:Output device");
        ImGui::SetNextItemWidth(-1);
        const char* chosen = m->settings.audio_device;
        const bool open = ImGui::BeginCombo("##audiodev", tr(launcher_model_audio_device_label(m)));
        record(std::string("combo:audiodev=") + launcher_model_audio_device_label(m));
        if (open) {
            // An empty stored name stands for the system default, which is marked then; picking it
            // passes null to the setter.
            if (kit_selectable("(system default)", !chosen[0])) launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < m->audio_device_count; ++i) {
                const char* name = m->audio_devices[i];
                if (!name || !name[0]) continue;
                // Two devices may carry the same name, and the index keeps their entries apart.
                // The choice is matched and stored by name, so both would be marked as current.
                ImGui::PushID(i);
                // ImGui would hide a name's "##" tail: the entry shows it whole.
                if (kit_selectable((std::string(name) + "##dev").c_str(), !std::strcmp(name, chosen)))
                    launcher_model_set_audio_device(m, name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }

    if (m->spu_hq_offered &&
        check_row(t, "High-quality SPU", "##spuhq", m->settings.spu_hq != 0,
                  "Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full "
                  "original mix; other unsupported mixes fall back after verification. No extra delay is added."))
        launcher_model_toggle_spu_hq(m);

    if (m->msu1_offered) {
        bool on = m->settings.msu1_enabled != 0;
        if (kit_checkbox("Enable MSU-1 music", &on)) launcher_model_toggle_msu1(m);
        float gap = 14;
        if (m->msu1_patch_note && m->msu1_patch_note[0]) {
            ImGui::SameLine(0, 6);
            ImGui::TextDisabled("(?)");
            record("(?)");
            tip(m->msu1_patch_note, 360);
        }
        bool browse = false;
        // Continues the line of the last item, which is the "(?)" mark when the host has a patch
        // note and the checkbox otherwise.
        folder_tail(m->settings.msu1_dir, "(not set)", gap, "Browse##msu1", &browse);
        if (browse)
            ui_pick_folder(m, "Select MSU-1 music folder", [m](const char* path) {
                if (path) launcher_model_set_msu1_dir(m, path);
            });
    }

    // The heading is inside the test too, so a host without languages does not show an empty
    // section.
    if (m->language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked("LOCALIZATION");
        record("LOCALIZATION");
        cycle_row(m, t, "Language", "language", launcher_model_language_label, launcher_model_cycle_language);
    }
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* t) {
    // Extra rows or a single column make the panel as high as its content. MSU-1 is not tested
    // here because draw_settings does not fix the column's height when it is offered.
    const bool grows = (m && (m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0)) ||
                       !settings_two_columns;
    if (grows || !s_audio_column_fixed) {
        if (panel_box_begin("audio", 0, true, false)) draw_audio_controls(m, t);
        panel_box_end();
        return;
    }
    // A size of 0 by 0 fills what is left of the fixed column. EndChild is owed even when the
    // child reports that it is not visible.
    if (imgui_begin_child("audio", ImVec2(0, 0), kImChildBorders)) draw_audio_controls(m, t);
    ImGui::EndChild();
}

// ---- Settings view ---------------------------------------------------------------------------

bool settings_columns_fit(float content_width, float gap, float widest_label_width) {
    // Half the width after the gap must hold the widest label, 150 pixels for the control and
    // three gaps. With a label of 200 and a gap of 10 a column needs 200 + 150 + 30 = 380, so two
    // columns start at a content width of 770.
    const float half = (content_width - gap) * 0.5f;
    return half >= widest_label_width + 150.0f + 3.0f * gap;
}

namespace {

// A column child without padding of its own (the panels in it have
// theirs): of its content's height (a box), or of the fixed height. The
// box measures with the padding in force at its end, so that is zero too.
void column_begin(const char* id, float width, float fixed_height) {
    // The zero padding covers just the begin call, so panels inside the column get the normal
    // padding back. A height of 0 or less picks the measured box.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    if (fixed_height > 0) begin_container(id, ImVec2(width, fixed_height), 0);
    else panel_box_begin(id, width, false, true);
    ImGui::PopStyleVar();
}

// Ends it; the bottom edge of the column in screen space.
float column_end(const char* id, float fixed_height) {
    // Needs the same height that column_begin was given, as it decides which kind of child is
    // closed; a mismatch would end the wrong one.
    if (fixed_height > 0) {
        ImGui::EndChild();
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        panel_box_end();
        ImGui::PopStyleVar();
    }
    kit_record_last(id);
    // The child just closed is ImGui's last item, so its rectangle is the column's. An item
    // submitted between the end and this line would give its own edge instead.
    return ImGui::GetItemRectMax().y;
}

}  // namespace

// Takes a snapshot of the settings, decides between one and two columns, places the panels named
// by the profile, and compares the snapshot at the end. Video goes left and audio right, with
// further panels stacked under audio; in one column they follow each other. The last parameter is
// ignored.
void draw_settings(LauncherModel* m, const LauncherTheme* t, float) {
    if (!m || !t) return;
    // A change made by any row of this frame marks the settings unsaved.
    static VelmorLauncherCSettings s_before;
    // A byte copy, so that padding inside the record is equal as well when memcmp looks at it
    // later. The comparison sees the record's own bytes, not data that a pointer in it might lead
    // to.
    std::memcpy(&s_before, &m->settings, sizeof s_before);

    // Tested before the rows are drawn, so the notice first appears in the frame after a change,
    // and the rows then move down to make room.
    if (m->settings_dirty) {
        ImGui::TextDisabled("%s", tr("Changes are saved when you press Play or close the launcher."));
        record("Changes are saved when you press Play or close the launcher.");
        ImGui::Spacing();
    }
    const float gap = th_spacing_x(*t);
    const float content = ImGui::GetContentRegionAvail().x;
    // The label is measured in its translated form, so a change of language can switch the number
    // of columns. It counts even when the host does not offer that row.
    const bool two = settings_columns_fit(content, gap, ImGui::CalcTextSize(tr("Affine background smoothing")).x);
    settings_two_columns = two;
    // Rounded down to whole pixels: a content width of 801 with a gap of 10 gives 395.5, so 395.
    const float column_w = two ? std::floor((content - gap) * 0.5f) : content;

    const LauncherSystemProfile* p = m->profile;
    // Without a profile or a panel list nothing is placed, but the comparison at the end still
    // runs.
    const char* const* list = p ? p->settings_panels : nullptr;
    if (list) {
        const bool psx = p->id && !std::strcmp(p->id, "psx");
        const LauncherPanel* video = find_composed(list, "video", m);
        const LauncherPanel* audio = find_composed(list, "audio", m);
        const LauncherPanel* hotkeys = find_composed(list, "hotkeys", m);
        const bool tall = display_panel_tall(m);
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        float left_bottom = origin.y, right_bottom = origin.y;
        if (video) {
            // A height of 0 means "as high as the content". The fixed 240 is used for a video
            // panel that is not tall and stands in a two-column view.
            const float h = !two || tall ? 0.0f : 240.0f;
            column_begin("set_l", column_w, h);
            if (video->draw) video->draw(m, t);
            left_bottom = column_end("set_l", h);
        }
        const float right_x = two ? origin.x + column_w + gap : origin.x;
        if (audio) {
            // Audio starts at the top when it has its own column or when there is no video panel;
            // in one column with video it starts a gap below the video's bottom edge.
            ImGui::SetCursorScreenPos(ImVec2(right_x, two || !video ? origin.y : left_bottom + gap));
            const float h = two && !tall && !video ? 240.0f : 0.0f;
            // Raised around the audio panel's draw and lowered again below, so that
            // panel_audio_draw fills a column of fixed height here and sizes itself when called
            // from elsewhere.
            s_audio_column_fixed = h > 0;
            column_begin("set_r", column_w, h);
            if (audio->draw) audio->draw(m, t);
            right_bottom = column_end("set_r", h);
            s_audio_column_fixed = false;
        }
        // Walks the profile's names up to the closing null, in the profile's order. Video and
        // audio are already placed. Hotkeys join this walk for the "psx" profile alone; others
        // must be on page 1 to be drawn.
        for (const char* const* l = list; *l; ++l) {
            const char* name = *l;
            if (!name[0] || !std::strcmp(name, "video") || !std::strcmp(name, "audio")) continue;
            const bool is_hotkeys = !std::strcmp(name, "hotkeys");
            if (is_hotkeys && !psx) continue;
            const LauncherPanel* row = is_hotkeys ? hotkeys : find_composed(list, name, m);
            if (!row || !row->draw || (!is_hotkeys && row->page != 1)) continue;
            // Without an audio panel there is no right column to stack under, so the panel is
            // drawn at the current cursor in the full width.
            if (!audio) {
                row->draw(m, t);
                continue;
            }
            ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + gap));
            char id[64];
            // The name makes the child's id its own, as in "set_r_hotkeys"; two panels with one id
            // would be drawn into the same child.
            std::snprintf(id, sizeof id, "set_r_%s", name);
            column_begin(id, column_w, 0);
            row->draw(m, t);
            // Moves the lower edge on, so the next panel of the walk starts a gap below this one.
            right_bottom = column_end(id, 0);
        }
        if (audio) {
            // Below the taller column, at the view's left edge.
            ImGui::SetCursorScreenPos(ImVec2(origin.x, std::max(left_bottom, right_bottom) + gap));
            // An item without size at the new position, so that layout goes on from below both
            // columns and not from beside the last one.
            ImGui::Dummy(ImVec2(0, 0));
        }
        // For the other profiles the hotkeys come last, outside the columns and across the full
        // width.
        if (!psx && hotkeys && hotkeys->draw) hotkeys->draw(m, t);
    }
    // The mark is set here and not taken back, so undoing a change in a later frame leaves the
    // settings marked. Picking the value a setting already has changes no byte and does not mark
    // them.
    if (std::memcmp(&s_before, &m->settings, sizeof s_before) != 0) m->settings_dirty = true;
}
