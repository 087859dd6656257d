// The System panel and the BIOS file request (see launcher_setup_screens.h):
// which BIOS the game will run, browsing for one, going back to the
// built-in OpenBIOS, and for PlayStation titles the profile-guided "Optimize
// FMV Playback" rebuild. Verifying and storing a pick is the model's
// (launcher_model_request_bios_path); the panel only asks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_setup_jobs.h"
#include "launcher/launcher_setup_screens.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

namespace {

// A tooltip over the last item, shown also while it is disabled; recorded
// for the UI tests as "tip:" and its text.
void item_tip(const char* text) {
    // A disabled item normally reports no hover in ImGui, so the flag is what lets the tip explain
    // a greyed button. The test applies to the item submitted last, so this call has to follow its
    // widget directly.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::EndTooltip();
    // Reached only while the tip is showing, so a test has to hover the item before it can find
    // this entry.
    kit_record_last((std::string("tip:") + text).c_str());
}

// Draws the button greyed while it is not enabled, and reports a click only when it is enabled.
// The disabled scope is closed before the return, so an item_tip call placed after it still refers
// to this button.
bool button_enabled(const char* label, ImVec2 size, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = kit_button(label, size);
    ImGui::EndDisabled();
    return clicked && enabled;
}

// Text in a colour, recorded under its own text for the UI tests.
void colored_text(const ImVec4& colour, const char* text, bool wrapped = false) {
    // The text is drawn without format handling, so a percent sign in a path shows as it is.
    // Callers translate the text first where it needs it; a wrap position of 0 wraps at the
    // window's right edge.
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    if (wrapped) ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text);
    if (wrapped) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    kit_record_last(text);
}

// True while there is no disc, an empty path, or a size text that still reads "--". In this panel
// it only decides whether the FMV rebuild may be asked for.
bool media_unverified(const LauncherModel* m) {
    return !m->rom_set || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0;
}

// The layout for a game whose model names a BIOS. An empty path is not an error in itself: with
// bios_usable set, the row reads "Found automatically" and the status line is drawn as good.
void layout_required(LauncherModel* m, const LauncherTheme* t) {
    const char* name = m->bios_name;
    const char* path = m->settings.bios_path;
    row_label("BIOS", t);
    // Leaves room for the 120 wide button and one spacing, and never goes below 50. With 400
    // available and a spacing of 8, the path gets 272. The 120 has to match the button's width and
    // its offset below.
    const float value_w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 120.0f - th_spacing_x(*t));
    ImGui::AlignTextToFramePadding();
    if (path[0]) {
        char shown[192];
        elide_left(path, value_w, shown, sizeof shown);
        colored_text(th_col(th_text(*t)), shown);
    } else {
        colored_text(th_col(th_text_dim(*t)), launcher_i18n_text(m->bios_usable ? "Found automatically" : "Not selected"));
    }
    // The offset counts from the window's left side, so the button's right edge meets the content
    // edge however long the path text is.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120.0f);
    if (kit_button("Select BIOS...", ImVec2(120, 34))) {
        char title[160];
        // The translated text is the format here, so each translation must keep exactly one %s for
        // the BIOS name.
        std::snprintf(title, sizeof title, launcher_i18n_text("Select %s"), name);
        request_bios_picker(m, title, false);
    }
    char status[320];
    // A message from the model wins. Without one the line is built from the name, as "name OK" or
    // "name required".
    if (m->bios_status_text[0])
        std::snprintf(status, sizeof status, "%s", m->bios_status_text);
    else
        std::snprintf(status, sizeof status, "%s %s", name, launcher_i18n_text(m->bios_usable ? "OK" : "required"));
    // A refused pick turns the line to the error colour even when a usable BIOS is still in place,
    // so bios_usable alone would hide the refusal.
    const bool error = !m->bios_usable || m->bios_rejected;
    colored_text(th_col(error ? th_bad(*t) : th_ok(*t)), status, true);
    if (path[0]) {
        // An empty path is the request to drop the selection; the button exists only while there
        // is one.
        if (kit_button("Clear", ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        char tip[256];
        std::snprintf(tip, sizeof tip,
                      launcher_i18n_text("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                      name);
        item_tip(tip);
    }
}

// The layout used when the model gives no BIOS name. It serves three cases, PlayStation, GBA and
// any other system, and a missing profile counts as the last.
void layout_open(LauncherModel* m, const LauncherTheme* t) {
    const char* id = m->profile ? m->profile->id : nullptr;
    const bool is_gba = id && !std::strcmp(id, "gba");
    const bool is_psx = id && !std::strcmp(id, "psx");
    const char* path = m->settings.bios_path;
    row_label("BIOS", t);
    // The same sum as in layout_required, with this row's 96 wide button.
    const float value_w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96.0f - th_spacing_x(*t));
    ImGui::AlignTextToFramePadding();
    if (path[0]) {
        char shown[192];
        elide_left(path, value_w, shown, sizeof shown);
        colored_text(th_col(th_text(*t)), shown);
    } else {
        colored_text(th_col(th_text_dim(*t)), launcher_i18n_text(is_gba ? "Retail GBA BIOS required" : "OpenBIOS"));
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 96.0f);
    if (kit_button("Browse", ImVec2(96, 34)))
        request_bios_picker(m, is_gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
    // With no path, only PlayStation has more to show, as its OpenBIOS button and rebuild section
    // do not depend on a pick. Returning before the indent keeps Indent and Unindent paired.
    if (!path[0] && !is_psx) return;
    // Moves the following rows right by the width of the translated label plus one spacing.
    const float indent = ImGui::CalcTextSize(launcher_i18n_text("BIOS")).x + th_spacing_x(*t);
    ImGui::Indent(indent);
    if (is_psx) {
        const bool chosen = path[0] != '\0';
        // An empty path stands for OpenBIOS, so the button is greyed once nothing is picked, and
        // pressing it sends the empty path.
        if (button_enabled("Use OpenBIOS", ImVec2(0, 34), chosen)) launcher_model_request_bios_path(m, "");
        item_tip(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
        // Why a picked file was refused, or what the kept one may not do.
        if ((m->bios_rejected || m->bios_warning) && m->bios_status_text[0])
            colored_text(th_col(m->bios_rejected ? th_bad(*t) : th_text_dim(*t)), m->bios_status_text, true);
        if (m->pgo_optimize) {
            ImGui::Dummy(ImVec2(0, 14));
            colored_text(th_col(th_text_dim(*t)),
                         launcher_i18n_text("Train this PC on the intro FMV, then rebuild with profile-guided "
                                            "optimization. Safe for rollback netplay — each peer may optimize "
                                            "independently."),
                         true);
            ImGui::Dummy(ImVec2(0, 8));
            // Needs a verified disc and no running job. If both are lacking, the tip names the
            // running job first, since that is tested before the disc message is chosen.
            const bool can = !media_unverified(m) && !m->job_running;
            if (button_enabled("Optimize FMV Playback", ImVec2(0, 34), can)) launcher_model_request_pgo_optimize(m);
            item_tip(can ? "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup "
                           "wizard)."
                         : m->job_running ? "A build job is already running."
                                          : "Select a disc image first.");
        }
    } else {
        // Reached only with a path set, because the early return above has dealt with the empty
        // case.
        if (kit_button("Clear", ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        item_tip(is_gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                        : "Stop using this BIOS and go back to the one included with this build.");
    }
    ImGui::Unindent(indent);
}

}  // namespace

// Fills both outputs, which must not be null; the model may be. A host list with a positive count
// replaces the defaults, and null entries in it are skipped, so three entries with one null give
// two patterns.
void bios_picker_filters(const LauncherModel* m, std::vector<std::string>* patterns, std::string* label) {
    patterns->clear();
    if (m && m->bios_pick_list && m->bios_pick_count > 0) {
        for (int i = 0; i < m->bios_pick_count; ++i)
            if (m->bios_pick_list[i]) patterns->push_back(m->bios_pick_list[i]);
        // The host gives patterns without a label of their own.
        *label = "BIOS image";
        return;
    }
    *patterns = {"*.bin", "*.rom"};
    *label = "BIOS image (.bin .rom)";
}

// Builds the pick request and hands it to ui_pick; the chosen path comes back through on_done. A
// null or empty title gets the default one.
void request_bios_picker(LauncherModel* m, const char* title, bool in_modal) {
    PickRequest request;
    request.kind = 0;
    request.title = title && title[0] ? title : "Select BIOS file";
    bios_picker_filters(m, &request.patterns, &request.filter_description);
    if (m && m->settings.bios_path[0]) request.start_folder = m->settings.bios_path;
    request.embedded = in_modal;
    // The callback keeps the bare model pointer, so the model has to live until the pick is
    // finished. A null path leaves the selection as it was.
    request.on_done = [m](const char* path) {
        if (path) launcher_model_request_bios_path(m, path);
    };
    ui_pick(m, std::move(request));
}

// Chooses the layout by whether the model names a BIOS. The larger padding covers all the buttons
// of either layout, and the early return in layout_open still comes back here to the matching pop.
void draw_system_controls(LauncherModel* m, const LauncherTheme* t) {
    eyebrow_tracked("SYSTEM");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    if (m->bios_name && m->bios_name[0]) layout_required(m, t);
    else layout_open(m, t);
    ImGui::PopStyleVar();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* t) {
    // ImGui 1.86 has no automatic child height: the child takes the height
    // its content needed in the frame before (one frame late on a change).
    static float s_height = 160.0f;
    if (imgui_begin_child("system", ImVec2(0, s_height), kImChildBorders)) {
        draw_system_controls(m, t);
        // The cursor stands below the last row, so adding the bottom padding gives the full
        // height: 200 with a padding of 8 gives 208. When the child is not drawn, the last
        // measured height is kept.
        s_height = std::max(60.0f, ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y);
    }
    // ImGui needs this call even when the child reported nothing to draw.
    ImGui::EndChild();
}
