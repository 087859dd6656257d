// The input, hotkey, identity and solar panels, the names of pad inputs and
// the boxes of the content's height (see launcher_panels.h).
#include "launcher/launcher_panels.h"

#include "launcher/launcher_capture.h"
#include "launcher/launcher_extras.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"
#include "runtime/platform/sdl3_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// ---- Boxes of the content's height ---------------------------------------------------------

namespace {

// Draws the launcher's smaller panels and turns pad binding codes into readable names. Each panel
// draws inside a box whose height is measured at its end, kept in ImGui's state storage and used
// on the next frame; g_boxes carries the key and visibility from panel_box_begin to panel_box_end.
// Panels read the model afresh on each draw and pass most changes to its functions, while the
// player name is edited in place. The solar text rows keep their unsaved text in statics between
// frames.
struct BoxFrame {
    ImGuiID id;
    bool open;  // the child draws its items (it is not scrolled wholly out of view)
};
// A stack, so boxes can be nested: each panel_box_end closes the box opened last.
std::vector<BoxFrame> g_boxes;

}  // namespace

bool panel_box_begin(const char* id, float width, bool border, bool transparent) {
    ImGuiStorage* st = ImGui::GetStateStorage();
    // The key is made before the child begins, in the parent's ID scope, and the height is kept in
    // the parent's storage. panel_box_end therefore writes it only after EndChild, when the parent
    // is the current window again.
    const ImGuiID key = ImGui::GetID(id);
    // A first frame has no height yet: one line, grown next frame.
    const float h = st->GetFloat(key, ImGui::GetFrameHeightWithSpacing() * 2);
    // A see-through box is see-through alone: the panels in it keep theirs.
    if (transparent) ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool open = imgui_begin_child(id, ImVec2(width, h), border ? kImChildBorders : 0,
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (transparent) ImGui::PopStyleColor();
    // Pushed even when the child is not open, because panel_box_end pops without looking. Callers
    // must call panel_box_end whatever this function returns, so it stands outside their if.
    g_boxes.push_back({key, open});
    ImGui::BeginGroup();
    return open;
}

void panel_box_end() {
    ImGui::EndGroup();
    // The group's size is the last item's size only right after EndGroup, so it is read before
    // anything else is drawn. With a content height of 83.4 and a vertical padding of 8, the next
    // frame's box is ceil(99.4) = 100 high.
    const float content = ImGui::GetItemRectSize().y;
    const float pad = ImGui::GetStyle().WindowPadding.y * 2;
    const BoxFrame f = g_boxes.back();
    g_boxes.pop_back();
    ImGui::EndChild();
    // A box scrolled wholly out of view draws nothing: it keeps its height,
    // or the page around it would shrink and its scrolling jump back.
    if (f.open) ImGui::GetStateStorage()->SetFloat(f.id, std::ceil(content + pad));
}

// ---- Pad input names ------------------------------------------------------------------------

const char* settings_pad_button_label(int button) {
    const char* n = sdl3::GetGamepadStringForButton(button);
    // A button without a name still gets a text, so callers can print the result without a null
    // check.
    if (!n || !*n) return "button";
    static const struct {
        const char* sdl;
        const char* shown;
    } kRenames[] = {{"back", "select"},   {"leftstick", "l3"},   {"rightstick", "r3"},
                    {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
    for (const auto& r : kRenames)
        if (!std::strcmp(n, r.sdl)) return r.shown;
    return n;
}

// Code ranges: 1 to 99 is a button plus one, 100 to 999 an axis with its direction, 1000 and up a
// set of buttons held together. Zero and negative codes read as "(unbound)". A text longer than
// the caller's buffer is cut and still terminated.
void settings_pad_label(int code, char* out, size_t size) {
    if (!out || !size) return;
    char work[96] = "(unbound)";
    if (code >= 1 && code <= 99) {
        std::snprintf(work, sizeof work, "%s", settings_pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        // Two codes per axis, the odd one being the positive direction: 100 is axis 0 "-", 101 is
        // axis 0 "+", 102 is axis 1 "-".
        const char* axis = sdl3::GetGamepadStringForAxis(code / 2 - 50);
        std::snprintf(work, sizeof work, "%s%s", axis && *axis ? axis : "axis", (code & 1) ? "+" : "-");
    } else if (code >= 1000) {
        // Bit i of the remainder stands for button i: 1003 leaves 3, so buttons 0 and 1 are joined
        // with " + ".
        const unsigned mask = static_cast<unsigned>(code - 1000);
        size_t n = 0;
        for (int i = 0; i < 32; ++i) {
            if (!(mask & (1u << i))) continue;
            const int w = std::snprintf(work + n, sizeof work - n, "%s%s", n ? " + " : "", settings_pad_button_label(i));
            // snprintf returns the length it wanted to write, so a value that reaches the space
            // left means the text was cut. Stopping here keeps n inside the buffer; adding w would
            // make the next "sizeof work - n" wrap round to a huge size.
            if (w < 0 || static_cast<size_t>(w) >= sizeof work - n) {
                n = sizeof work - 1;
                break;
            }
            n += static_cast<size_t>(w);
        }
        if (!n) std::snprintf(work, sizeof work, "(unbound)");
    }
    std::snprintf(out, size, "%s", work);
}

// ---- Input panel ----------------------------------------------------------------------------------

namespace {

void tooltip_wrapped(const char* text) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(320);
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void tooltip(const char* text) {
    // The text goes through "%s" because SetTooltip takes a format string, and a percent sign in a
    // translation would otherwise be read as one.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(text));
}

}  // namespace

void panel_input_draw(LauncherModel* m, const LauncherTheme* t) {
    if (panel_box_begin("input", 0, true, false)) {
        eyebrow_tracked("INPUT");
        bool first = true;
        // Puts space between entries but not above the first one drawn, whichever of the optional
        // entries that turns out to be.
        auto gap = [&] {
            if (!first) ImGui::Dummy(ImVec2(0, t->space_s));
            first = false;
        };
        if (launcher_model_multitap_available(m)) {
            gap();
            // A copy for the checkbox to flip; the model changes only through the toggle call, and
            // the next frame reads its state again.
            bool on = launcher_model_multitap_enabled(m);
            if (kit_checkbox("Multitap", &on)) launcher_model_toggle_multitap(m);
            tooltip_wrapped(
                "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
                "Netplay lobbies with 3 or more players always use multitap.");
        }
        if (launcher_model_multitap_analog_available(m)) {
            gap();
            bool on = launcher_model_multitap_analog_enabled(m);
            if (kit_checkbox("Multitap analog (hack)", &on)) launcher_model_toggle_multitap_analog(m);
            tooltip_wrapped(
                "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital "
                "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
        }
        if (launcher_model_virtual_stylus_available(m)) {
            gap();
            bool on = launcher_model_virtual_stylus_enabled(m);
            if (kit_checkbox("Virtual Stylus", &on)) launcher_model_toggle_virtual_stylus(m);
        }
    }
    panel_box_end();
}

// ---- Hotkey panel ---------------------------------------------------------------------------------

unsigned hotkey_panel_mask(const LauncherModel* m) {
    // Without a profile, bits 0 to 10 are shown. The solar offer adds 11 to 13, so 0x7FF becomes
    // 0x3FFF, and hotkeys_offered adds bit 16.
    unsigned mask = m && m->profile ? m->profile->hotkey_mask : 0x7FFu;
    if (m && m->solar_offered) mask |= (1u << 11) | (1u << 12) | (1u << 13);
    if (m && m->hotkeys_offered) mask |= 1u << 16;
    // Drops bits that have no hotkey, so the loops and hotkey_label are not asked for an index
    // past the end. The shift needs kLauncherHotkeys to be below the width of unsigned.
    return mask & ((1u << kLauncherHotkeys) - 1);
}

std::string hotkey_button_text(const LauncherModel* m, int hk) {
    // Capture comes first, so a key that is already bound shows the prompt instead of its old
    // label while it waits.
    if (m && m->hotkey_capture_active && m->hotkey_capture_index == hk) return launcher_i18n_text("[ press... ]");
    if (!m || hk < 0 || hk >= kLauncherHotkeys || !m->hotkey_label[hk][0]) return launcher_i18n_text("(unbound)");
    return m->hotkey_label[hk];
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* t) {
    if (panel_box_begin("hotkeys", 0, true, false)) {
        eyebrow_tracked("HOTKEYS");
        const unsigned mask = hotkey_panel_mask(m);
        // The widest translated name among the hotkeys shown; the buttons in each column then
        // start at the same distance from their names.
        float name_w = 0;
        for (int i = 0; i < kLauncherHotkeys; ++i)
            if (mask & (1u << i))
                name_w = std::max(name_w, ImGui::CalcTextSize(launcher_i18n_text(launcher_hotkey_name(i))).x);
        // One column per 280 of width, from 1 to 3: a width of 700 gives 2, while 200 would give 0
        // and is raised to 1.
        const int cols = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
        if (mask && ImGui::BeginTable("hk", cols)) {
            for (int i = 0; i < kLauncherHotkeys; ++i) {
                if (!(mask & (1u << i))) continue;
                ImGui::TableNextColumn();
                // Several buttons can read "(unbound)" at once, so the index is what keeps their
                // IDs apart.
                ImGui::PushID(i);
                const float x0 = ImGui::GetCursorPosX();
                ImGui::TextColored(th_col(th_text_dim(*t)), "%s", launcher_i18n_text(launcher_hotkey_name(i)));
                // SameLine's offset counts from the column's start, which a
                // table cell's cursor already includes: the position instead.
                ImGui::SameLine();
                ImGui::SetCursorPosX(x0 + name_w + 16);
                // Taken once, before the button: a click may start a capture halfway through the
                // cell, and the pop below must match the pushes made here.
                const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
                if (capturing) {
                    ImGui::PushStyleColor(ImGuiCol_Button, th_col(th_accent(*t)));
                    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_cta_text(*t)));
                }
                const std::string label = hotkey_button_text(m, i) + "##hk";
                if (kit_button(label.c_str(), ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
                kit_record_last((std::string("hk:") + launcher_hotkey_name(i)).c_str());
                if (capturing) ImGui::PopStyleColor(2);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    panel_box_end();
}

// ---- Identity panel ---------------------------------------------------------------------------------

void panel_identity_draw(LauncherModel* m, const LauncherTheme* t) {
    if (panel_box_begin("identity", 0, true, false)) {
        eyebrow_tracked("ONLINE");
        ImGui::TextUnformatted(launcher_i18n_text("Player name"));
        ImGui::SetNextItemWidth(-1);
        // The input edits the settings' own buffer, so there is no save step here; the size passed
        // keeps the text and its terminator inside the field.
        ImGui::InputTextWithHint("##identity_name", launcher_i18n_text("console default"), m->settings.identity_name,
                                 sizeof m->settings.identity_name);
        kit_record_last("##identity_name");
        tooltip("The name other players see online (the console nickname). Leave empty for the default.");
        if (m->identity_note && m->identity_note[0]) {
            ImGui::Dummy(ImVec2(0, 4));
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*t)));
            ImGui::TextWrapped("%s", launcher_i18n_text(m->identity_note));
            ImGui::PopStyleColor();
        }
    }
    panel_box_end();
}

// ---- Solar panel ----------------------------------------------------------------------------------

namespace {

// Unsaved text and edit states last between frames. They also outlive a switch to the fixed
// source, which does not draw these rows: going back to live shows an open edit as it was left.
// The sizes include the terminator, so 15 and 7 characters fit.
char s_solar_zip_edit[16];
char s_solar_cc_edit[8];
bool s_solar_zip_editing = false;
bool s_solar_cc_editing = false;

// One editable text row: the stored text (or the muted empty text) with
// "Edit", or the input with "Save" (also Enter) and "Cancel".
template <size_t N>
void solar_text_row(LauncherModel* m, const LauncherTheme* t, const char* label, const char* stored,
                    const char* empty_text, bool empty_muted, char (&buf)[N], bool& editing, const char* input_id,
                    const char* suffix, void (*commit)(LauncherModel*, const char*)) {
    row_label(label, t);
    ImGui::SameLine();
    // Both rows have buttons with the same words; the suffix, which ImGui does not display after
    // "##", gives the second row's buttons IDs of their own.
    const std::string edit = std::string(launcher_i18n_text("Edit")) + suffix;
    const std::string save = std::string(launcher_i18n_text("Save")) + suffix;
    const std::string cancel = std::string(launcher_i18n_text("Cancel")) + suffix;
    if (!editing) {
        if (stored[0])
            ImGui::TextUnformatted(stored);
        else if (empty_muted)
            ImGui::TextColored(th_col(th_text_dim(*t)), "%s", launcher_i18n_text(empty_text));
        else
            ImGui::TextUnformatted(empty_text);
        ImGui::SameLine();
        if (kit_button(edit.c_str())) {
            // Each edit starts from the stored text, so what was typed before an earlier Cancel
            // does not come back.
            std::snprintf(buf, N, "%s", stored);
            editing = true;
        }
        return;
    }
    ImGui::SetNextItemWidth(120);
    const bool enter = ImGui::InputText(input_id, buf, N, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    // The button stands first in the test so that it is drawn on every frame; with enter first,
    // the || would skip it on the frame Enter is pressed.
    if (kit_button(save.c_str()) || enter) {
        commit(m, buf);
        editing = false;
    }
    ImGui::SameLine();
    // Only closes the input: the stored text was never touched, as commit is the one call here
    // that passes the buffer on.
    if (kit_button(cancel.c_str())) editing = false;
}

}  // namespace

void panel_solar_draw(LauncherModel* m, const LauncherTheme* t) {
    if (panel_box_begin("solar", 0, true, false)) {
        eyebrow_tracked("SOLAR SENSOR");
        // Read before the two source buttons, so a click on one of them changes the tick and the
        // controls below from the next frame on.
        const bool fixed = m->settings.solar_source != 0;
        row_label("Light source", t);
        ImGui::SameLine();
        if (kit_button(fixed ? "Live" : "Live \xE2\x9C\x93")) launcher_model_set_solar_source(m, 0);
        tooltip("Read the current sunlight where you are.");
        ImGui::SameLine();
        if (kit_button(fixed ? "Fixed \xE2\x9C\x93" : "Fixed")) launcher_model_set_solar_source(m, 1);
        tooltip("Hold a chosen level. Makes no network request.");
        if (fixed) {
            row_label("Level", t);
            ImGui::SameLine();
            int level = m->settings.solar_manual_step;
            ImGui::SetNextItemWidth(200);
            // The slider moves a local copy, and the model is told only on frames where the value
            // changes.
            if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
        } else {
            solar_text_row(m, t, "Postal code", m->settings.solar_zip,
                           "(not set \xE2\x80\x94 sensor stays dark)", true, s_solar_zip_edit, s_solar_zip_editing,
                           "##solarzip", "", launcher_model_set_solar_zip);
            solar_text_row(m, t, "Country", m->settings.solar_country, "us", false, s_solar_cc_edit,
                           s_solar_cc_editing, "##solarcc", "##cc", launcher_model_set_solar_country);
            row_label("Full sun", t);
            ImGui::SameLine();
            // Zero or less counts as not set and shows 900. That figure is only displayed; nothing
            // is passed to the model until the slider is moved.
            int full = m->settings.solar_full_sun > 0 ? m->settings.solar_full_sun : 900;
            ImGui::SetNextItemWidth(200);
            if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2"))
                launcher_model_set_solar_full_sun(m, full);
            tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
        }
    }
    panel_box_end();
}
