// The launcher's own confirmation modals, opened by their model request
// flags. "Restore default settings?" and the FMV optimisation confirmations
// ("Optimize FMV Playback?", "Apply FMV Timing Opt?") are here; the BIOS
// switch and BIOS prompt and the skip-launcher confirmation come with the
// model operations they accept and cancel (BIOS choice, settings accessors),
// and draw nothing until then.
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_setup_jobs.h"
#include "launcher/launcher_widgets.h"

namespace {

constexpr const char* kRestoreTitle = "Restore default settings?";

// One confirmation: the explanation, then the accept and cancel buttons
// calling the model; a flag cleared elsewhere closes it too.
void draw_confirmation(LauncherModel* m, const LauncherTheme* t, const char* title_key, bool open, const char* text,
                       const char* accept_label, void (*accept)(LauncherModel*), void (*cancel)(LauncherModel*)) {
    const char* title = launcher_i18n_text(title_key);
    if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowSize(ImVec2(460, 0));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) return;
    ImGui::PushTextWrapPos(0);
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*t)));
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    if (kit_button(accept_label, ImVec2(160, 34))) {
        accept(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (kit_button("Cancel", ImVec2(120, 34))) {
        cancel(m);
        ImGui::CloseCurrentPopup();
    } else if (!open) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

void draw_pgo_modal(LauncherModel* m, const LauncherTheme* t) {
    draw_confirmation(m, t, "Optimize FMV Playback?", m->pgo_confirm_open,
                      "The game is built with instrumentation, plays its intro movie on this PC (about 3 minutes) "
                      "to learn how the movie decoder runs here, then rebuilds itself with that profile. The "
                      "launcher closes while a terminal finishes the build.",
                      "Optimize", launcher_model_pgo_confirm_accept, launcher_model_pgo_confirm_cancel);
}

void draw_fmv_timing_modal(LauncherModel* m, const LauncherTheme* t) {
    draw_confirmation(m, t, "Apply FMV Timing Opt?", m->fmv_timing_confirm_open,
                      "The game's sources are generated again with the movie timing pass and rebuilt. The launcher "
                      "closes while the build finishes.",
                      "Apply", launcher_model_fmv_timing_confirm_accept, launcher_model_fmv_timing_confirm_cancel);
}

void draw_bios_switch_modal(LauncherModel*, const LauncherTheme*) {}
void draw_bios_play_modal(LauncherModel*, const LauncherTheme*) {}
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
