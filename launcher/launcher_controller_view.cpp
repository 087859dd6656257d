// The controller configuration view (one player's input: source and saved
// pad profiles, dead zone, accessory, mouse, motion, 3D-camera keys, the
// gamepad or keyboard binding table, light gun, shortcuts with the
// fast-forward settings) and the assist-tools page (see launcher_panels.h).
//
// The view only starts captures and marks the cell being captured; the
// frame loop's capture router turns the next key or pad input into the
// binding. The PlayStation tables lay the 24 pad buttons out in three
// columns of eight in the Map All order: d-pad and left stick, the face
// buttons and right stick, then shoulders, Start, Select and the stick
// clicks. The sections of other consoles (profile buttons, controller pak,
// 3D camera, light gun, the generic binding table) are drawn on the
// framework's operations; their conditions never hold under "psx".
#include "launcher/launcher_panels.h"

#include "launcher/binds/binds_text.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_pad_sources.h"
#include "launcher/binds/snes_gamepad.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_extras.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr double kSavedNoteSeconds = 2.5;
constexpr const char* kListening = "Listening... (Esc cancels, Backspace unbinds)";

// The gamepad default of each 3D camera action, and the mouse rows.
const char* const kCameraActions[8] = {"Look up",   "Look down", "Look left", "Look right",
                                       "Roll left", "Roll right", "Zoom in",  "Zoom out"};
// These are texts to show only; the table offers no way to change them. A dash marks an action
// that has no gamepad default.
const char* const kPadDefaults[8] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                     "-",              "-",                "-",                "-"};
const char* const kMouseRows[3] = {"Left click", "Right click", "Middle click"};

// The deadlines (ImGui's clock, seconds) of the three "Input Profile Saved!"
// notes: the source section, the gamepad table, the keyboard table.
double s_saved_source = -1, s_saved_pad = -1, s_saved_keys = -1;
// One edit buffer serves every rename dialog. open_rename fills it, and as the dialogs are modal
// only one is being edited at a time.
char s_rename_text[64];

// The other consoles' "Auto Map All": the button being walked, and whether
// the walk waits for the pad to be released before the next one.
bool s_auto_map = false;
int s_auto_map_index = 0;
// True from the moment the walk opens a capture until auto_map_step notices that it has closed.
// Without it, a frame with no capture could mean either "not begun" or "done".
bool s_auto_map_started = false;

const char* tr(const char* s) { return launcher_i18n_text(s); }

bool is_platform(const LauncherModel* m, const char* id) {
    // A missing model, profile or id counts as no match, so callers need no null checks of their
    // own.
    return m && m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

void tooltip(const char* text) {
    // This asks about the item drawn last, so the call must come directly after the widget it
    // explains.
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(tr(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// A line in a theme colour, recorded for the UI tests under its text.
void line(const LauncherThemeColor& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    kit_record_last(text);
}

void wrapped(const LauncherThemeColor& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(c));
    // The text goes through "%s" so that a percent sign in it is not read as a format. It is
    // recorded below under the untranslated string, whereas line() records exactly what it is
    // given, often a translation.
    ImGui::TextWrapped("%s", tr(text));
    ImGui::PopStyleColor();
    kit_record_last(text);
}

void saved_note(const LauncherTheme* t, double deadline) {
    const double left = deadline - ImGui::GetTime();
    if (left <= 0) return;
    line(th_ok(*t), tr("Input Profile Saved!"));
    // The launcher may not draw again without input, so a frame is requested for the moment the
    // note ends. The extra millisecond puts it past the deadline: with 0.5 seconds left it asks
    // for 501.
    launcher_frame_wake_in(static_cast<int>(left * 1000) + 1);  // the note goes away by itself
}

void mark_saved(double* deadline) { *deadline = ImGui::GetTime() + kSavedNoteSeconds; }

// The name of a key code: SDL's scancode name, the mouse buttons 513..517,
// "(unbound)" for 0.
std::string key_name(int code) {
    // The number shown counts from one: 513 gives "Mouse1" and 517 gives "Mouse5". Codes above 517
    // fall to the next line and read as unbound.
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    if (code <= 0 || code > 512) return tr("(unbound)");
    return binds_text::scancode_name(code);
}

const char* button_name(const LauncherModel* m, int b) {
    const LauncherSystemProfile* pr = m->profile;
    // The profile's own names come first. Without them, or for an index past its count, the
    // generic names answer, with "?" for an index they lack.
    if (pr && pr->pad_buttons && b >= 0 && b < pr->pad_button_count) return pr->pad_buttons[b].name;
    return launcher_button_name(b);
}

// Buttons with a capture colour while they are the capture's cell.
bool capture_button(const LauncherTheme* t, const char* label, bool captured, ImVec2 size) {
    if (captured) {
        ImGui::PushStyleColor(ImGuiCol_Button, th_col(th_accent(*t)));
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_cta_text(*t)));
    }
    const bool r = kit_button(label, size);
    // The two colours popped are the two pushed above. Since captured is a copy, a click that
    // starts a capture cannot upset the pairing within this frame.
    if (captured) ImGui::PopStyleColor(2);
    return r;
}

// The connected pad that serves a player, or null.
const LauncherPadInfo* player_pad(const LauncherModel* m, int p) {
    for (int i = 0; i < g_pad_count; ++i) {
        const LauncherPadInfo& pad = g_pads[i];
        // The instance identifies the live connection, while the id below finds the same kind of
        // pad again after it returns under another instance. Empty ids are skipped so that two
        // blanks never count as a match.
        if (m->gamepad_instance[p] > 0 && pad.instance_id == static_cast<uint32_t>(m->gamepad_instance[p])) return &pad;
        if (pad.guid[0] && m->settings.gamepad_id[p][0] && !std::strcmp(pad.guid, m->settings.gamepad_id[p]))
            return &pad;
    }
    return nullptr;
}

bool pad_at_rest(const LauncherModel* m, int p) {
    // A player without a live instance counts as at rest. Otherwise a capture would wait for the
    // release of a pad that is not there.
    return m->gamepad_instance[p] <= 0 || launcher_input_gamepad_at_rest(static_cast<uint32_t>(m->gamepad_instance[p]));
}

const char* map_all_suffix(const LauncherModel* m) { return m->map_all_active ? " \xE2\x80\x94 Map All" : ""; }

// ---- Rename modal ------------------------------------------------------------------------------

typedef void (*RenameFn)(LauncherModel*, int, const char*);

void open_rename(const char* title, const LauncherModel* m, int p) {
    // The dialog opens with the current name, cut to 63 characters if longer. The title doubles as
    // the ImGui popup id, so it must be the same string that is given to rename_modal, at the same
    // level of the id stack.
    std::snprintf(s_rename_text, sizeof s_rename_text, "%s", m->gamepad_name[p]);
    ImGui::OpenPopup(title);
}

// Called on every frame in which its section is drawn, and does nothing until open_rename has
// opened the popup with this title. The player number goes unchanged to apply, whose functions
// count from one, so callers pass p + 1.
void rename_modal(LauncherModel* m, int player, const char* title, const char* prompt, const char* input_id,
                  RenameFn apply) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The centre position applies only as the dialog appears; after that the user can move it.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // When this returns false, EndPopup must not be called, which is why the function leaves here.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(tr(prompt));
    // Focus is requested only on the first frame; repeating it would pull the keyboard back to the
    // field all the time.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(300);
    // With this flag InputText returns true on Enter rather than on every edit, so Enter acts as
    // the OK button below.
    const bool enter =
        ImGui::InputText(input_id, s_rename_text, sizeof s_rename_text, ImGuiInputTextFlags_EnterReturnsTrue);
    kit_record_last(input_id);
    if (kit_button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (kit_button("OK", ImVec2(120, 0)) || enter) {
        apply(m, player, s_rename_text);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---- Sections ----------------------------------------------------------------------------------

void section_source(LauncherModel* m, const LauncherTheme* t, int p) {
    // The box must be closed by panel_box_end even when this returns false, so the end call stands
    // outside the block in every section.
    if (panel_box_begin("cfg_src", 0, true, false)) {
        char head[64];
        std::snprintf(head, sizeof head, "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
        eyebrow_tracked(head);
        kit_record_last(head);
        const bool psx = is_platform(m, "psx");
        // Runs before the source combo, whose label is read from the pad's name and id.
        if (psx) launcher_binds_hydrate_psx_pad_names(m);
        row_label("Input source", t);
        ImGui::SetNextItemWidth(320);
        if (ImGui::BeginCombo("##csrc", tr(launcher_model_player_src_label(m, p)))) {
            draw_source_selectables(m, p);
            ImGui::EndCombo();
        }
        kit_record_last("##csrc");
        // Read after the combo, so that a source changed there already decides which controls
        // follow in this frame.
        const bool gamepad = m->settings.player_source[p] == 2;
        const bool with_id = gamepad && m->settings.gamepad_id[p][0];
        if (gamepad) {
            // The profile buttons need an id, because it is what a saved pad is recognised by. A
            // gamepad without one gets just the dead zone below.
            if (psx && with_id) {
                if (kit_button("Rename Gamepad")) open_rename("Rename Gamepad", m, p);
                ImGui::SameLine();
                if (kit_button("Delete Gamepad")) launcher_binds_delete_psx_gamepad(m, p + 1);
                // Stands beside the buttons, under the same conditions: if the player's pad loses
                // its id, the dialog is no longer drawn.
                rename_modal(m, p + 1, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad",
                             launcher_binds_rename_psx_gamepad);
            } else if (is_platform(m, "snes") && with_id) {
                if (kit_button("Save Profile")) {
                    launcher_binds_save_snes_gamepad(m, p + 1);
                    // Each of the three save buttons has its own deadline, so the note appears
                    // only beside the one that was pressed.
                    mark_saved(&s_saved_source);
                }
                tooltip("Store this controller's mapping, name and deadzone so it comes back next time it is selected");
                ImGui::SameLine();
                if (kit_button("Rename")) open_rename("Rename Controller", m, p);
                ImGui::SameLine();
                if (kit_button("Delete Profile")) launcher_binds_delete_snes_gamepad(m, p + 1);
                tooltip("Forget this controller's saved profile. The mapping in use is not changed.");
                rename_modal(m, p + 1, "Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                             launcher_binds_rename_snes_gamepad);
            } else if (is_platform(m, "n64") && with_id) {
                if (kit_button("Save Profile")) {
                    launcher_binds_save_n64_gamepad(m, p + 1);
                    mark_saved(&s_saved_source);
                }
                tooltip("Store this controller's mapping, name and deadzone so it comes back next time it is selected");
                ImGui::SameLine();
                if (kit_button("Rename Gamepad")) open_rename("Rename Gamepad", m, p);
                ImGui::SameLine();
                if (kit_button("Delete Gamepad")) launcher_binds_delete_n64_gamepad(m, p + 1);
                tooltip("Forget this controller's saved mapping, name and deadzone.");
                rename_modal(m, p + 1, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad",
                             launcher_binds_rename_n64_gamepad);
            }
            saved_note(t, s_saved_source);
            // The slider's range grows to 100 only for a dead zone already above 50.
            row_label("Deadzone", t);
            int dz = m->settings.player_deadzone[p];
            // At 60 the slider runs to 100. Once it has been dragged to 50 or less, the next frame
            // ends the range at 50 again.
            const int top = dz > 50 ? 100 : 50;
            ImGui::SetNextItemWidth(220);
            if (ImGui::SliderInt("##dz", &dz, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
                launcher_model_set_deadzone(m, p, std::clamp(dz, 0, top));
            kit_record_last("##dz");
        }
    }
    panel_box_end();
}

void section_pak(LauncherModel* m, int p) {
    // Ports without a pak draw nothing; the view makes the same test to leave out the gap after
    // the section.
    if (p >= launcher_model_pak_ports(m)) return;
    if (panel_box_begin("cfg_pak", 0, true, false)) {
        eyebrow_tracked("CONTROLLER PAK");
        ImGui::TextUnformatted(tr(launcher_model_tpak_enabled(m, p) == 1 ? "Transfer Pak" : "None"));
        pak_kind_picker(m, p, 220);
    }
    panel_box_end();
}

void section_mouse(LauncherModel* m, const LauncherTheme* t) {
    if (!m->mouse_supported) return;
    if (panel_box_begin("cfg_mouse", 0, true, false)) {
        eyebrow_tracked("MOUSE");
        row_label("Sensitivity", t);
        float sens = m->settings.mouse_sensitivity;
        ImGui::SetNextItemWidth(220);
        // The slider edits a local copy and the model changes only through the setter, which
        // clamps to the same 0.01 to 0.5 range.
        if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
        kit_record_last("##msens");
        bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
        // The checkbox works on a copy and reports a click, and the setter then flips the stored
        // value. Writing the copy back as well would flip it twice.
        if (kit_checkbox("Invert X", &ix)) launcher_model_toggle_mouse_invert_x(m);
        ImGui::SameLine();
        if (kit_checkbox("Invert Y", &iy)) launcher_model_toggle_mouse_invert_y(m);
        // Without a profile there are no buttons to offer and each list holds only "None".
        const int count = m->profile ? m->profile->pad_button_count : 0;
        for (int r = 0; r < 3; ++r) {
            // All three rows use the id "##mbtn", so the row number is pushed to keep their combos
            // apart.
            ImGui::PushID(r);
            row_label(kMouseRows[r], t);
            const int bind = m->settings.mouse_binds[r];
            ImGui::SetNextItemWidth(220);
            // A stored index outside the current profile's buttons is shown as "None"; drawing
            // does not change the setting.
            if (ImGui::BeginCombo("##mbtn", bind >= 0 && bind < count ? tr(button_name(m, bind)) : tr("None"))) {
                if (kit_selectable("None", bind < 0)) launcher_model_set_mouse_bind(m, r, -1);
                for (int j = 0; j < count; ++j) {
                    ImGui::PushID(j);
                    if (kit_selectable(button_name(m, j), bind == j)) launcher_model_set_mouse_bind(m, r, j);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            ImGui::PopID();
        }
    }
    panel_box_end();
}

void section_motion(LauncherModel* m, const LauncherTheme* t, int p) {
    if (!m->gyro_supported) return;
    if (panel_box_begin("cfg_motion", 0, true, false)) {
        eyebrow_tracked("MOTION");
        row_label("Gyro sensitivity", t);
        float sens = m->settings.gyro_sensitivity;
        ImGui::SetNextItemWidth(220);
        if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
        kit_record_last("##gyrosens");
        // A pad is looked up only when the player's source is a gamepad, so a keyboard player gets
        // the "no gyro controller" line.
        const LauncherPadInfo* pad = m->settings.player_source[p] == 2 ? player_pad(m, p) : nullptr;
        if (!pad) {
            line(th_text_dim(*t), tr("No gyro controller detected"));
        } else if (!pad->gyro_valid) {
            line(th_text_dim(*t), tr("Selected controller has no gyro sensor"));
        } else {
            // The game's motion output spans +-1536; a full meter is 8 rad/s at 1x.
            const float sensor = pad->gyro;
            // The factor 192 is 1536 / 8. A turn of 2 rad/s gives 384 at 1x and 768 at 2x; beyond
            // the limits the output stays at 1536 either way. The sensitivity is kept at 0.25 or
            // more in case the record holds less.
            const float out = std::clamp(sensor * std::max(0.25f, sens) * 192.0f, -1536.0f, 1536.0f);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float w = 300, h = 10;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddRectFilled(at, ImVec2(at.x + w, at.y + h), th_col32(th_frame(*t)), 3);
            // The bar grows from the middle. An output of 768 is half of the 150 pixel side and
            // ends 75 pixels to the right; -768 ends as far to the left.
            const float mid = at.x + w / 2, end = mid + out / 1536.0f * (w / 2);
            // The corners are sorted because a negative output puts the end to the left of the
            // middle.
            dl->AddRectFilled(ImVec2(std::min(mid, end), at.y), ImVec2(std::max(mid, end), at.y + h),
                              th_col32(th_accent(*t)), 3);
            // Shapes in the draw list take up no layout room. The dummy reserves it and is also
            // the item recorded as the meter.
            ImGui::Dummy(ImVec2(w, h));
            kit_record_last("##gyro_meter");
            char text[96];
            std::snprintf(text, sizeof text, "Output %+.0f / 1536   Sensor %+.2f rad/s", out, sensor);
            ImGui::TextUnformatted(text);
        }
        wrapped(th_text_dim(*t),
                "A compatible controller motion sensor is used automatically. Mouse drag remains available as a "
                "fallback.");
    }
    panel_box_end();
}

void section_camera(LauncherModel* m, const LauncherTheme* t) {
    // The 3D camera keys live in the light-gun console's binding file.
    if (!is_platform(m, "nes") || m->host_binds) return;
    // Comes before the table because the rows below read camera_label from the model.
    launcher_binds_refresh_camera(m);
    if (panel_box_begin("cfg_camera", 0, true, false)) {
        eyebrow_tracked("3D CAMERA");
        wrapped(th_text_dim(*t),
                "Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; keyboard "
                "actions use the numpad.");
        if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchSame)) {
            ImGui::TableSetupColumn(tr("Action"));
            ImGui::TableSetupColumn(tr("Keyboard"));
            ImGui::TableSetupColumn(tr("Gamepad default"));
            ImGui::TableHeadersRow();
            for (int a = 0; a < 8; ++a) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(tr(kCameraActions[a]));
                ImGui::TableNextColumn();
                const bool cap = m->camera_capture_active && m->camera_capture_action == a;
                // The part from "##" on is not displayed but belongs to the ImGui id. It keeps the
                // buttons apart when several read "(unbound)".
                const std::string text = (cap ? std::string(tr("[ press a key... ]"))
                                              : std::string(m->camera_label[a][0] ? m->camera_label[a] : tr("(unbound)"))) +
                                         "##cam" + std::to_string(a);
                if (capture_button(t, text.c_str(), cap, ImVec2(160, 0))) launcher_model_begin_camera_capture(m, a);
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(tr(kPadDefaults[a]));
            }
            ImGui::EndTable();
        }
        if (kit_button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
        if (m->camera_capture_active) line(th_bad(*t), tr(kListening));
    }
    panel_box_end();
}

// The PlayStation button in a cell of the 3 x 8 layout.
int psx_cell_button(int row, int col) { return kPsxGamepadBindOrder[col * 8 + row]; }

void psx_gamepad_table(LauncherModel* m, const LauncherTheme* t, int p) {
    char head[64];
    std::snprintf(head, sizeof head, tr("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    eyebrow_tracked(head);
    kit_record_last(head);
    // Assist captures are left out, since capture_button is then an action index and would light
    // up an unrelated pad cell.
    const bool pad_capture = m->capture_active && m->capture_pad && !m->capture_assist;
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingStretchSame)) {
        for (int r = 0; r < 8; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < 3; ++c) {
                ImGui::TableNextColumn();
                // The order runs down the columns while the table is filled across: row 2 of
                // column 1 is entry 1 * 8 + 2 = 10 of the binding order.
                const int b = psx_cell_button(r, c);
                ImGui::PushID(b);
                const float x0 = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(th_col(th_text_dim(*t)), "%s", tr(kPsxPadButtons[b].name));
                ImGui::SameLine();
                // The binding buttons start at a fixed offset from the cell's left edge, so they
                // line up whatever the length of the names.
                ImGui::SetCursorPosX(x0 + 108);
                const bool cap = pad_capture && m->capture_button == b;
                std::string text = cap ? tr(m->map_all_wait_release ? "[ release button... ]" : "[ press a button... ]")
                                       : (m->pad_label[p][b][0] ? m->pad_label[p][b] : tr("(unbound)"));
                text += "##pad" + std::to_string(b);
                if (capture_button(t, text.c_str(), cap, ImVec2(140, 0))) {
                    // Choosing a single cell ends a running Map All. Otherwise the frame loop
                    // would go on to the next step after this binding.
                    m->map_all_active = false;
                    launcher_model_begin_pad_capture(m, b);
                    // The wait flag also serves a single capture. If the pad is held or a stick is
                    // off centre at the click, that input would be bound at once; with the flag
                    // set it is ignored until the pad is at rest.
                    if (!pad_at_rest(m, p)) m->map_all_wait_release = true;
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    if (kit_button("Map All Bindings")) {
        launcher_model_begin_map_all(m);
        // Must follow the call above, which clears the flag. The test of capture_active covers a
        // walk that did not start.
        if (m->capture_active && !pad_at_rest(m, p)) m->map_all_wait_release = true;
    }
    ImGui::SameLine();
    // The binding functions count players from one, while p counts from zero.
    if (kit_button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
    ImGui::SameLine(0, 120);
    if (kit_button("Save Profile")) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        mark_saved(&s_saved_pad);
    }
    saved_note(t, s_saved_pad);
    // Uses the state taken at the top of the function, so a capture started by a click in this
    // frame gets its prompt in the next one.
    if (pad_capture) {
        char text[256];
        if (m->map_all_wait_release) {
            std::snprintf(text, sizeof text, tr("Release Button (Esc cancels, Backspace unbinds)%s"), map_all_suffix(m));
        } else {
            const int b = m->capture_button;
            // The format itself is translated, so every translation must keep both "%s" in this
            // order: the button first, then the Map All suffix.
            std::snprintf(text, sizeof text, tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                          b >= 0 && b < kPsxPadButtonCount ? tr(kPsxPadButtons[b].name) : "?", map_all_suffix(m));
        }
        line(th_bad(*t), text);
    }
}

}  // namespace

// Lists the other buttons of the same player whose primary or alternate key carries the same label
// as this slot. If "Z" is the primary of button 3 and the alternate of button 7, asking for button
// 3, slot 0 gives 7. An index out of range gives an empty list.
std::vector<int> psx_key_shared_with(const LauncherModel* m, int p, int button, int slot) {
    std::vector<int> others;
    if (!m || p < 0 || p >= kLauncherPlayers || button < 0 || button >= kLauncherBindButtons) return others;
    const char* mine = slot ? m->key_label_secondary[p][button] : m->key_label_primary[p][button];
    // An empty label and the literal "(unbound)" both mean no key; without this test all unbound
    // buttons would be reported as sharing one.
    if (!mine[0] || !std::strcmp(mine, "(unbound)")) return others;
    for (int b = 0; b < kLauncherBindButtons; ++b) {
        // The button itself is skipped, so having one key in both of its slots is not reported.
        if (b == button) continue;
        if (!std::strcmp(m->key_label_primary[p][b], mine) || !std::strcmp(m->key_label_secondary[p][b], mine))
            others.push_back(b);
    }
    return others;
}

namespace {

void psx_keyboard_table(LauncherModel* m, const LauncherTheme* t, int p) {
    char head[64];
    std::snprintf(head, sizeof head, tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    eyebrow_tracked(head);
    kit_record_last(head);
    ImGui::SameLine();
    ImGui::TextColored(th_col(th_text_dim(*t)), "%s",
                       tr("  (click to rebind, right-click to clear; yellow = bound more than once)"));
    // Pad and assist captures are excluded, so a key cell is marked only when the next key really
    // goes to it.
    const bool key_capture = m->capture_active && !m->capture_pad && !m->capture_assist;
    // Three columns of the 3 x 8 layout when each cell holds its name and
    // both slot buttons whole, else two or one, the buttons read in the
    // same order down the columns.
    const float cell_need = 100 + 112 + 4 + 112 + 2 * ImGui::GetStyle().CellPadding.x + 8;
    // The lower limit of 1 keeps the table valid in a window narrower than a single cell.
    const int cols = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / cell_need), 1, 3);
    // Rounds up so that all 24 buttons fit: 3 columns take 8 rows, 2 take 12 and 1 takes 24.
    const int rows = (24 + cols - 1) / cols;
    if (ImGui::BeginTable("psx_key_binds", cols, ImGuiTableFlags_SizingStretchSame)) {
        for (int r = 0; r < rows; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < cols; ++c) {
                ImGui::TableNextColumn();
                // Counts down the columns, so the reading order is the same for every width. With
                // two columns, row 1 of column 1 is 12 + 1 = 13.
                const int at = c * rows + r;
                if (at >= 24) continue;
                // Turns the running position back into a cell of the 3 x 8 layout: 13 is row 5 of
                // column 1, which is entry 13 of the binding order again.
                const int b = psx_cell_button(at % 8, at / 8);
                ImGui::PushID(b);
                const float x0 = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(th_col(th_text_dim(*t)), "%s", tr(kPsxPadButtons[b].name));
                ImGui::SameLine();
                ImGui::SetCursorPosX(x0 + 100);
                for (int slot = 0; slot < 2; ++slot) {
                    if (slot) ImGui::SameLine(0, 4);
                    const char* key = slot ? m->key_label_secondary[p][b] : m->key_label_primary[p][b];
                    if (!key[0]) key = "(unbound)";
                    // Both slots belong to the same button, so the slot must match as well or the
                    // two cells would light up together.
                    const bool cap = key_capture && m->capture_button == b && m->capture_slot == slot;
                    const std::vector<int> shared = psx_key_shared_with(m, p, b, slot);
                    char id[24];
                    // Button and slot go into the hidden id because both keys of a button may show
                    // the same text.
                    std::snprintf(id, sizeof id, "##k%d_%d", b, slot);
                    const std::string text = std::string(cap ? tr("[ press... ]") : tr(key)) + id;
                    // A cell being captured keeps the capture colours, so the warning colour is
                    // left out for it. Neither condition changes before the matching pop below.
                    if (!cap && !shared.empty()) ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_bad(*t)));
                    if (capture_button(t, text.c_str(), cap, ImVec2(112, 0)))
                        launcher_model_begin_capture_slot(m, b, slot);
                    if (!cap && !shared.empty()) ImGui::PopStyleColor();
                    // Refers to the key button just drawn. Code 0 clears this one slot and leaves
                    // the other as it is.
                    if (ImGui::IsItemClicked(ImGuiMouseButton_Right))
                        launcher_binds_set_button_slot(m, p + 1, b, slot, 0);
                    if (ImGui::IsItemHovered() && !cap) {
                        const char* slot_name = tr(slot ? "Alternate" : "Primary");
                        char tip[512];
                        if (!shared.empty()) {
                            std::string names;
                            // The comma goes before every name but the first: "A, B". A list too
                            // long for the tip is cut by snprintf at the buffer's end.
                            for (int o : shared) names += (names.empty() ? "" : ", ") + std::string(tr(kPsxPadButtons[o].name));
                            std::snprintf(tip, sizeof tip,
                                          tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                             "right-click to clear"),
                                          slot_name, tr(key), names.c_str());
                        } else {
                            std::snprintf(tip, sizeof tip,
                                          tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"),
                                          slot_name, tr(key));
                        }
                        ImGui::BeginTooltip();
                        ImGui::TextUnformatted(tip);
                        kit_record_last(tip);
                        ImGui::EndTooltip();
                    }
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    // This table is drawn only for a player without a gamepad that has an id, so the walk captures
    // keys and there is no pad whose release must be awaited.
    if (kit_button("Map All Bindings")) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (kit_button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
    ImGui::SameLine(0, 120);
    if (kit_button("Save Profile")) {
        launcher_binds_save_psx_keyboard(m, p + 1);
        mark_saved(&s_saved_keys);
    }
    saved_note(t, s_saved_keys);
    if (key_capture) {
        const int b = m->capture_button;
        char text[256];
        // The first "%s" tells which slot is being filled; the button outside the table's range is
        // shown as "?" instead of being looked up.
        std::snprintf(text, sizeof text, tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                      tr(m->capture_slot == 1 ? "an alternate key / mouse button" : "a key"),
                      b >= 0 && b < kPsxPadButtonCount ? tr(kPsxPadButtons[b].name) : "?", map_all_suffix(m));
        line(th_bad(*t), text);
    }
}

// The key and pad texts of the generic table: the settings record's codes
// when the host keeps the bindings, else the binding store's texts.
std::string generic_key_text(const LauncherModel* m, int p, int b) {
    // In this mode the codes live in the settings, so the text is built from the number on each
    // call.
    if (m->host_binds) return key_name(m->settings.key_binds[p][b]);
    return m->key_label_primary[p][b][0] ? m->key_label_primary[p][b] : tr("(unbound)");
}

std::string generic_pad_text(const LauncherModel* m, int p, int b) {
    if (m->host_binds) {
        char out[96];
        settings_pad_label(m->settings.pad_binds[p][b], out, sizeof out);
        return out;
    }
    return m->pad_label[p][b][0] ? m->pad_label[p][b] : tr("(unbound)");
}

// The other consoles' walk over every button: one capture a button, the pad
// released between two of them.
void auto_map_step(LauncherModel* m, int p, int count, bool pad) {
    // Called once a frame by generic_table. Each call makes at most one move: it notes a running
    // capture, moves on after one that closed, waits for the pad, or opens the next capture.
    if (!s_auto_map) return;
    // A hotkey or camera capture started elsewhere on the page takes over, and the walk gives up
    // instead of competing for the next key.
    if (m->hotkey_capture_active || m->camera_capture_active) {
        s_auto_map = false;
        return;
    }
    if (m->capture_active) {
        s_auto_map_started = true;
        return;
    }
    // The capture that was open has closed, so the next button is due. The flag is cleared at
    // once, since the wait for the pad may last several frames and the index must not advance in
    // each of them.
    if (s_auto_map_started) {
        ++s_auto_map_index;
        s_auto_map_started = false;
    }
    if (s_auto_map_index >= count) {
        s_auto_map = false;
        return;
    }
    // Returns with the index already moved on and tries again next frame. The input bound to the
    // last button would otherwise be taken for this one too.
    if (pad && !pad_at_rest(m, p)) return;
    if (pad) launcher_model_begin_pad_capture(m, s_auto_map_index);
    else launcher_model_begin_capture(m, s_auto_map_index);
    // A begin function ignores a button it does not accept. The walk then stops instead of asking
    // for the same button on every frame.
    s_auto_map_started = m->capture_active;
    if (!s_auto_map_started) s_auto_map = false;
}

void generic_table(LauncherModel* m, const LauncherTheme* t, int p) {
    const bool pad = m->settings.player_source[p] == 2;
    char head[64];
    std::snprintf(head, sizeof head, tr(pad ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    eyebrow_tracked(head);
    kit_record_last(head);
    // This count follows the pad mode, so the table shows only the buttons the current mode has.
    const int count = std::clamp(launcher_model_active_button_count(m, p), 0, kLauncherBindButtons);
    // Runs before the table is drawn, so that a capture opened here is already marked in this
    // frame.
    auto_map_step(m, p, count, pad);
    float name_w = 0;
    // The widest translated name sets the offset of the binding buttons in all cells and, below,
    // the width of a column.
    for (int b = 0; b < count; ++b) name_w = std::max(name_w, ImGui::CalcTextSize(tr(button_name(m, b))).x);
    const LauncherSystemProfile* pr = m->profile;
    int cols = 0;
    // The profile's two numbers are used as a grid only when their product is the number of
    // buttons shown: 3 and 4 with 12 buttons give three columns. A pad mode with another count
    // falls back to the fitted layout.
    if (pr && pr->pad_extra[0] > 0 && pr->pad_extra[1] > 0 && pr->pad_extra[0] * pr->pad_extra[1] == count)
        cols = pr->pad_extra[0];
    if (!cols) {
        // Room for the name, the buttons and the spacing, which is the name plus 258 with a pad
        // and plus 196 without. For names 60 wide in an area of 800, that makes 800 / 318 = 2
        // columns with a pad and 800 / 256 = 3 without.
        const float col_w = pad ? name_w + 118 + 6 + 118 + 16 : name_w + 20 + 160 + 16;
        cols = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / std::max(1.0f, col_w)), 1, 4);
    }
    const bool key_capture = m->capture_active && !m->capture_pad && !m->capture_assist;
    const bool pad_capture = m->capture_active && m->capture_pad && !m->capture_assist;
    // The table is skipped when there are no buttons, and EndTable is called only if BeginTable
    // returned true.
    if (count > 0 && ImGui::BeginTable("binds", cols)) {
        for (int b = 0; b < count; ++b) {
            ImGui::TableNextColumn();
            ImGui::PushID(b);
            const float x0 = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(th_col(th_text_dim(*t)), "%s", tr(button_name(m, b)));
            ImGui::SameLine();
            ImGui::SetCursorPosX(x0 + name_w + 20);
            const bool kcap = key_capture && m->capture_button == b;
            // "##key" is the same in every row; the pushed button number makes the ids differ, and
            // the suffix tells this button from the pad button beside it.
            const std::string ktext = (kcap ? std::string(tr("[ press a key... ]")) : generic_key_text(m, p, b)) + "##key";
            if (capture_button(t, ktext.c_str(), kcap, ImVec2(pad ? 118.0f : 160.0f, 0))) {
                // A click on a cell ends the walk; otherwise auto_map_step would take this capture
                // for one of its own and continue after it.
                s_auto_map = false;
                launcher_model_begin_capture(m, b);
            }
            if (pad) {
                ImGui::SameLine(0, 6);
                const bool pcap = pad_capture && m->capture_button == b;
                const std::string ptext =
                    (pcap ? std::string(tr("[ press a button... ]")) : generic_pad_text(m, p, b)) + "##padb";
                if (capture_button(t, ptext.c_str(), pcap, ImVec2(118, 0))) {
                    s_auto_map = false;
                    launcher_model_begin_pad_capture(m, b);
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (!s_auto_map) {
        if (kit_button("Auto Map All")) {
            s_auto_map = true;
            s_auto_map_index = 0;
            s_auto_map_started = false;
            // The first step is taken at once, so the first capture opens on the click itself or
            // waits for the pad to be released.
            auto_map_step(m, p, count, pad);
        }
    } else if (kit_button("Cancel Auto Map")) {
        // The walk has to stop along with its capture. If only the capture were cancelled, the
        // next step would see it closed and open one for the following button.
        s_auto_map = false;
        launcher_model_cancel_capture(m);
    }
    ImGui::SameLine();
    if (kit_button("Reset to Defaults")) {
        // Two homes for the bindings need two resets. This one acts only when the host keeps them
        // in the settings; the next addresses the binding store.
        launcher_model_reset_player_bindings(m, p);
        launcher_binds_reset_player(m, p + 1);
    }
    if (s_auto_map) {
        char text[160];
        // While the walk runs, no open capture means that it is waiting for the pad to come to
        // rest, hence the other text.
        if (m->capture_active)
            std::snprintf(text, sizeof text, tr("Auto Map %d/%d - press %s%s"), s_auto_map_index + 1, count,
                          tr(button_name(m, s_auto_map_index)), pad ? tr(" on the controller") : "");
        else
            std::snprintf(text, sizeof text, "%s", tr("Auto Map - release the controller to continue"));
        line(th_bad(*t), text);
    } else if (key_capture || pad_capture) {
        line(th_bad(*t), tr(kListening));
    }
}

void section_binds(LauncherModel* m, const LauncherTheme* t, int p) {
    if (panel_box_begin("cfg_binds", 0, true, false)) {
        if (is_platform(m, "psx")) {
            // The pad table needs an id as well as a gamepad source. A gamepad without one gets
            // the keyboard table, in line with how Map All picks its kind of capture.
            if (m->settings.player_source[p] == 2 && m->settings.gamepad_id[p][0]) psx_gamepad_table(m, t, p);
            else psx_keyboard_table(m, t, p);
        } else {
            generic_table(m, t, p);
        }
    }
    panel_box_end();
}

void section_zapper(LauncherModel* m, const LauncherTheme* t) {
    if (!is_platform(m, "nes")) return;
    if (panel_box_begin("cfg_zapper", 0, true, false)) {
        eyebrow_tracked("ZAPPER (LIGHT GUN)");
        wrapped(th_text_dim(*t), "The mouse is the Zapper: move to aim, left-click to fire.");
        bool mouse = m->zapper_mouse, cross = m->zapper_crosshair;
        // The two checkboxes edit copies, and the toggle functions change the model, so a click
        // must not be written back here.
        if (kit_checkbox("Mouse acts as the Zapper", &mouse)) launcher_model_toggle_zapper_mouse(m);
        if (kit_checkbox("Show crosshair (hides the OS cursor)", &cross)) launcher_model_toggle_zapper_crosshair(m);
    }
    panel_box_end();
}

// ---- Shortcut tables (the controller view's and the assist page's) ---------------------------------

// The controller cell's text of an assist pad code.
std::string assist_pad_text(const LauncherModel* m, int code) {
    char label[96];
    settings_pad_label(code, label, sizeof label);
    // Only single buttons, codes 1 to 99, get the "select + " prefix. Axis codes from 100 and
    // chord codes from 1000 are shown as they are, and so is 0.
    if (is_platform(m, "psx") && code >= 1 && code <= 99) {
        char shown[128];
        std::snprintf(shown, sizeof shown, tr("select + %s"), label);
        return shown;
    }
    return label;
}

const char* assist_label(const LauncherModel* m, int i) {
    // A missing table or entry gives "?", so callers can compare and print the result without a
    // null check.
    return m->assist_labels && m->assist_labels[i] ? m->assist_labels[i] : "?";
}

// The host hotkey an assist action is (one of the Hotkeys panel's, by its
// name), or -1: such an action's key is that hotkey's, edited in either place.
int assist_hotkey(const LauncherModel* m, int i) {
    // Only hotkeys present in the panel's mask can match. The comparison uses the untranslated
    // names, so the result does not depend on the language.
    const unsigned mask = hotkey_panel_mask(m);
    for (int h = 0; h < kLauncherHotkeys; ++h)
        if ((mask & (1u << h)) && !std::strcmp(launcher_hotkey_name(h), assist_label(m, i))) return h;
    return -1;
}

void shortcut_table(LauncherModel* m, const LauncherTheme* t, const char* id, const char* key_wait,
                    const char* pad_wait) {
    // Decides both the number of columns and which explanation stands under the table.
    const bool column = assist_pad_column_available(m);
    if (ImGui::BeginTable(id, column ? 3 : 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableSetupColumn(tr("Action"));
        ImGui::TableSetupColumn(tr("Keyboard"));
        if (column) ImGui::TableSetupColumn(tr("Controller"));
        ImGui::TableHeadersRow();
        for (int i = 0; i < m->assist_action_count; ++i) {
            ImGui::TableNextRow();
            // The button suffixes are the same in every row, so the action index is pushed to keep
            // their ids apart.
            ImGui::PushID(i);
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(tr(assist_label(m, i)));
            ImGui::TableNextColumn();
            const bool assist = m->capture_active && m->capture_assist && m->capture_button == i;
            const int hk = assist_hotkey(m, i);
            // An action that is also a host hotkey shows that hotkey's key and starts a hotkey
            // capture. An assist capture would store the key in assist_key_binds, which this cell
            // does not display.
            if (hk >= 0) {
                const bool hcap = m->hotkey_capture_active && m->hotkey_capture_index == hk;
                const std::string ktext = (hcap ? std::string(tr(key_wait)) : hotkey_button_text(m, hk)) + "##key";
                if (capture_button(t, ktext.c_str(), hcap, ImVec2(170, 0))) launcher_model_begin_hk_capture(m, hk);
            } else {
                const bool kcap = assist && !m->capture_pad;
                const std::string ktext =
                    (kcap ? std::string(tr(key_wait)) : key_name(m->settings.assist_key_binds[i])) + "##key";
                if (capture_button(t, ktext.c_str(), kcap, ImVec2(170, 0)))
                    launcher_model_begin_assist_capture(m, i, 0);
            }
            kit_record_last((std::string("assist:") + assist_label(m, i)).c_str());
            if (column) {
                ImGui::TableNextColumn();
                // The controller side is an assist binding in every row, even where the key
                // belongs to a host hotkey.
                const bool pcap = assist && m->capture_pad;
                const std::string ptext =
                    (pcap ? std::string(tr(pad_wait)) : assist_pad_text(m, m->settings.assist_pad_binds[i])) + "##pad";
                if (capture_button(t, ptext.c_str(), pcap, ImVec2(200, 0))) launcher_model_begin_assist_capture(m, i, 1);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (column) {
        draw_assist_pad_chord_hint(m, t);
    } else {
        // The controller column depends on player 1 alone, whichever player the view is showing.
        // Reaching this with a gamepad source means that the pad was not found among those
        // connected.
        const bool gamepad = m->settings.player_source[0] == 2;
        line(th_text_dim(*t), tr(gamepad ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                         : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    }
}

void section_fast_forward(LauncherModel* m, const LauncherTheme* t) {
    // Speeds are stored as whole numbers of 1/scale: with a scale of 10, 25 means 2.5x. A scale of
    // 1 or less leaves no room for fractions, and the section is left out; the assist page then
    // has a whole-number slider.
    const int scale = m->fast_forward_scale;
    if (scale <= 1) return;
    eyebrow_tracked("FAST FORWARD");
    kit_record_last("FAST FORWARD");
    const float lo = static_cast<float>(m->fast_forward_min) / scale;
    const float hi = static_cast<float>(m->fast_forward_max) / scale;
    float speed = static_cast<float>(m->settings.fast_forward_speed) / scale;
    ImGui::SetNextItemWidth(220);
    if (ImGui::SliderFloat("##ff_slider", &speed, lo, hi, "%.1fx")) controller_ff_store(m, speed);
    kit_record_last("##ff_slider");
    tooltip("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the original "
            "speed.");
    ImGui::SameLine();
    // Read again after the slider, so that the field shows a value the slider has just changed.
    float typed = static_cast<float>(m->settings.fast_forward_speed) / scale;
    ImGui::SetNextItemWidth(120);
    if (ImGui::InputFloat(tr("Speed"), &typed, 0.1f, 1.0f, "%.1f")) controller_ff_store(m, typed);
    kit_record_last("Speed");
    tooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
    for (int n = 2; n <= 5; ++n) {
        if (n > 2) ImGui::SameLine();
        char label[8];
        std::snprintf(label, sizeof label, "%dx", n);
        // The preset is converted to stored units: with a scale of 10 the "3x" button writes 30.
        if (kit_button(label)) m->settings.fast_forward_speed = scale * n;
        tooltip("Select this fast-forward speed preset.");
    }
    ImGui::SameLine();
    row_label("Shortcut mode", t);
    const char* const modes[2] = {"Hold", "Toggle"};
    // Any nonzero value selects "Toggle", which keeps the index within the two entries.
    const int mode = m->settings.fast_forward_toggle ? 1 : 0;
    ImGui::SetNextItemWidth(140);
    if (ImGui::BeginCombo("##ff_mode", tr(modes[mode]))) {
        for (int i = 0; i < 2; ++i)
            if (kit_selectable(modes[i], i == mode)) m->settings.fast_forward_toggle = i;
        ImGui::EndCombo();
    }
    kit_record_last("##ff_mode");
    tooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
    wrapped(th_text_dim(*t),
            "Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward Toggle always "
            "switches on/off independently.");
}

void section_shortcuts(LauncherModel* m, const LauncherTheme* t) {
    if (panel_box_begin("cfg_assist_binds", 0, true, false)) {
        // The flag changes only the wording here; the table below is drawn and can be edited
        // either way.
        const bool on = m->assist_controls_title;
        eyebrow_tracked(on ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
        kit_record_last(on ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
        ImGui::SameLine();
        ImGui::TextColored(th_col(th_text_dim(*t)), "%s",
                           tr(on ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
        section_fast_forward(m, t);
        // The assist page draws the same table under another id, with longer prompts.
        shortcut_table(m, t, "controller_assist_binds", "[ key... ]", "[ button... ]");
        if (m->capture_active && m->capture_assist) line(th_bad(*t), tr(kListening));
    }
    panel_box_end();
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------------------

void controller_ff_store(LauncherModel* m, float value) {
    // Infinity and not-a-number are dropped: clamping does not repair the latter, and rounding it
    // to an integer has no defined result.
    if (!m || !std::isfinite(value)) return;
    // At least 1, so that the divisions below never divide by zero.
    const int scale = std::max(1, m->fast_forward_scale);
    const float lo = static_cast<float>(m->fast_forward_min) / scale;
    // The upper limit is never below the lower one, which std::clamp requires.
    const float hi = static_cast<float>(std::max(m->fast_forward_min, m->fast_forward_max)) / scale;
    // Rounds to the nearest stored step: with a scale of 10, 2.34 becomes 23 and 2.36 becomes 24.
    // Cutting the fraction off would pull typed values down.
    m->settings.fast_forward_speed = static_cast<int32_t>(std::lround(std::clamp(value, lo, hi) * scale));
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme* t) {
    if (!m || !t) return;
    // Every section indexes per-player arrays with this value, so an out-of-range current_player
    // is limited once, here.
    const int p = std::clamp(m->current_player, 0, kLauncherPlayers - 1);
    const float gap = t->space_s;
    section_source(m, t, p);
    ImGui::Dummy(ImVec2(0, gap));
    // The condition repeats the section's own test so that an absent section leaves no empty gap.
    // The mouse and motion sections below do the same.
    if (p < launcher_model_pak_ports(m)) {
        section_pak(m, p);
        ImGui::Dummy(ImVec2(0, gap));
    }
    if (m->mouse_supported) {
        section_mouse(m, t);
        ImGui::Dummy(ImVec2(0, gap));
    }
    if (m->gyro_supported) {
        section_motion(m, t, p);
        ImGui::Dummy(ImVec2(0, gap));
    }
    section_camera(m, t);
    section_binds(m, t, p);
    ImGui::Dummy(ImVec2(0, gap));
    section_zapper(m, t);
    section_shortcuts(m, t);
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* t) { draw_controller_config_view(m, t); }

bool assist_pad_column_available(const LauncherModel* m) {
    // Only PlayStation profiles hide the controller column; without a model or a profile it counts
    // as available.
    if (!m || !m->profile || !is_platform(m, "psx")) return true;
    if (m->settings.player_source[0] != 2) return false;
    const int inst = m->gamepad_instance[0];
    const char* id = m->settings.gamepad_id[0];
    for (int i = 0; i < g_pad_count; ++i) {
        // Either the live instance or the saved id is enough. An instance of 0 means none, and
        // empty ids are not compared.
        if (inst != 0 && g_pads[i].instance_id == static_cast<uint32_t>(inst)) return true;
        if (id[0] && g_pads[i].guid[0] && !std::strcmp(g_pads[i].guid, id)) return true;
    }
    return false;
}

void draw_assist_pad_chord_hint(LauncherModel* m, const LauncherTheme* t) {
    if (!m || !t || !is_platform(m, "psx")) return;
    for (int i = 0; i < m->assist_action_count; ++i) {
        const int code = m->settings.assist_pad_binds[i];
        // Covers single buttons and axis codes; chords start at 1000 and 0 is unbound. The first
        // match prints the hint and returns, so it appears at most once however many actions
        // qualify.
        if (code >= 1 && code <= 999) {
            line(th_text_dim(*t), tr("Single-button shortcuts fire with Select held; capture two buttons together for "
                                     "a chord without Select."));
            return;
        }
    }
}

void draw_assist_tools(LauncherModel* m, const LauncherTheme* t, float) {
    if (!m || !t) return;
    // ImGui wants EndChild called whatever this returns, so the call stands outside the block.
    if (imgui_begin_child("assist_tools_page", ImVec2(0, 0), 0)) {
        eyebrow_tracked("ASSIST TOOLS / CHEATS");
        kit_record_last("ASSIST TOOLS / CHEATS");
        // The host's flag is the mode for this run: the settings record has no field of its own for it.
        bool on = m->assist_controls_title;
        if (kit_checkbox("Enable Assist Tools / Cheats", &on)) m->assist_controls_title = on;
        wrapped(th_text_dim(*t), m->assist_note && m->assist_note[0]
                                     ? m->assist_note
                                     : "This optional host mode enables game-specific convenience features. The game "
                                       "window should disclose when it is active.");
        ImGui::Dummy(ImVec2(0, t->space_m));
        // The counterpart of the test in section_fast_forward: below 2 the stored speed is a plain
        // multiple, 3 for 3x, and is edited here; from 2 upward the controller view edits it in
        // fractions.
        if (m->fast_forward_scale < 2) {
            eyebrow_tracked("FAST-FORWARD SPEED");
            wrapped(th_text_dim(*t), "Target emulation speed while Fast-forward is held or latched.");
            int speed = m->settings.fast_forward_speed;
            // The upper limit is raised to the lower one if the model has them the wrong way
            // round, so the slider and the clamp get a valid range.
            const int lo = m->fast_forward_min, hi = std::max(m->fast_forward_min, m->fast_forward_max);
            ImGui::SetNextItemWidth(260);
            // The clamp flag also covers a number typed into the slider, which ImGui would
            // otherwise accept outside the range.
            if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, lo, hi, "%dx", ImGuiSliderFlags_AlwaysClamp))
                m->settings.fast_forward_speed = std::clamp(speed, lo, hi);
            kit_record_last("##assist_fast_forward_speed");
            ImGui::Dummy(ImVec2(0, t->space_m));
        }
        // Read again after the checkbox, so the headings and the reset button's text agree with a
        // tick made in this frame.
        const bool assist_on = m->assist_controls_title;
        eyebrow_tracked(assist_on ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
        kit_record_last(assist_on ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
        wrapped(th_text_dim(*t), "Global controls; they only operate while Assist Tools is enabled.");
        wrapped(th_text_dim(*t), "Press a controller button or chord.");
        shortcut_table(m, t, "assist_binds", "[ press a key... ]", "[ press a button... ]");
        ImGui::Dummy(ImVec2(0, t->space_s));
        // Restores the assist key and pad arrays only. A row whose key belongs to a host hotkey
        // keeps that key.
        if (kit_button(assist_on ? "Reset Assist Controls" : "Reset Host Shortcuts"))
            launcher_model_reset_assist_bindings(m);
        if (m->capture_active && m->capture_assist) line(th_bad(*t), tr(kListening));
    }
    ImGui::EndChild();
}
