// The launcher's own confirmation modals, opened by their model request
// flags. "Restore default settings?" is here; the BIOS switch and BIOS
// prompt, the FMV optimisation confirmations and the skip-launcher
// confirmation come with the model operations they accept and cancel
// (BIOS choice, rebuild jobs, settings accessors), and draw nothing until
// then.
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"

namespace {

constexpr const char* kRestoreTitle = "Restore default settings?";

}  // namespace

void draw_bios_switch_modal(LauncherModel*, const LauncherTheme*) {}
void draw_bios_play_modal(LauncherModel*, const LauncherTheme*) {}
void draw_pgo_modal(LauncherModel*, const LauncherTheme*) {}
void draw_fmv_timing_modal(LauncherModel*, const LauncherTheme*) {}
void draw_skip_modal(LauncherModel*, const LauncherTheme*) {}

void draw_restore_defaults_modal(LauncherModel* m, const LauncherTheme* t) {
    const char* title = launcher_i18n_text(kRestoreTitle);
    if (m->restore_defaults_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) return;
    ImGui::PushTextWrapPos(0);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*t)));
    ImGui::TextUnformatted(launcher_i18n_text("Every setting on these pages goes back to the game's defaults."));
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    if (kit_button("Restore", ImVec2(120, 34))) {
        launcher_model_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (kit_button("Cancel", ImVec2(120, 34)) || !m->restore_defaults_open) {
        if (m->restore_defaults_open) launcher_model_cancel_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
