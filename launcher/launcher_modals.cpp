// The launcher's own confirmation modals, opened by their model request
// flags: "Switch BIOS?" (a picked BIOS that must be prepared or built in
// first), "BIOS not ready to Play" (Play pressed with such a BIOS), the FMV
// optimisation confirmations ("Optimize FMV Playback?", "Apply FMV Timing
// Opt?"), "Skip the launcher on boot?" and "Restore default settings?". Each
// answer calls the model operation that accepts or cancels it; a flag
// cleared elsewhere closes its modal too.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_capture.h"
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

namespace {

// The answer that prepares the chosen BIOS (the host's preparation) or
// generates and rebuilds the program with it; null when neither is offered.
const char* bios_follow_up_label(const LauncherModel* m) {
    if (launcher_model_bios_prepare_available(m)) return launcher_model_bios_prepare_button(m);
    if (m->setup_wizard_enabled && (m->prepare_generate || m->prepare_disc)) return "Generate & rebuild";
    return nullptr;
}

// The file name of a BIOS path, for the boxes' first line.
const char* file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The BIOS boxes: the chosen file, the host's sentence, then the answers.
struct BiosAnswer {
    const char* label;
    void (*fn)(LauncherModel*);
    bool enabled;
};
void draw_bios_box(LauncherModel* m, const LauncherTheme* t, const char* title_key, bool open, const char* lead,
                   const char* path, const BiosAnswer* answers, int count) {
    const char* title = launcher_i18n_text(title_key);
    if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) return;
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(launcher_i18n_text(lead));
    if (path && path[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_link(*t)));
        ImGui::TextUnformatted(file_name(path));
        ImGui::PopStyleColor();
    }
    if (m->bios_status_text[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*t)));
        ImGui::TextUnformatted(launcher_i18n_text(m->bios_status_text));
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    bool answered = false;
    for (int i = 0; i < count && !answered; ++i) {
        if (i) ImGui::SameLine();
        if (!answers[i].enabled) ImGui::BeginDisabled();
        const bool clicked = kit_button(answers[i].label, ImVec2(0, 34));
        if (!answers[i].enabled) ImGui::EndDisabled();
        if (clicked && answers[i].enabled) {
            answers[i].fn(m);
            answered = true;
        }
    }
    if (answered || !open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

// A picked BIOS that needs preparation or a rebuild, outside the wizard:
// the switch happens only when the player agrees.
void draw_bios_switch_modal(LauncherModel* m, const LauncherTheme* t) {
    const char* follow = bios_follow_up_label(m);
    const BiosAnswer answers[] = {
        {follow ? follow : "Switch", launcher_model_bios_confirm_accept, !m->job_running},
        {"Cancel", launcher_model_bios_confirm_cancel, true},
    };
    draw_bios_box(m, t, "Switch BIOS?", m->bios_confirm_open,
                  "This BIOS cannot run in this build as it is. Switch to it and get it ready now?",
                  m->bios_confirm_path, answers, 2);
}

// Play pressed with a BIOS that cannot run yet: play on OpenBIOS instead,
// get the BIOS ready, or go back.
void draw_bios_play_modal(LauncherModel* m, const LauncherTheme* t) {
    const char* follow = bios_follow_up_label(m);
    BiosAnswer answers[3];
    int n = 0;
    // A game that names its BIOS has no open BIOS to fall back to.
    if (!m->bios_name) answers[n++] = {"Use OpenBIOS", launcher_model_bios_play_use_openbios, true};
    if (follow) answers[n++] = {follow, launcher_model_bios_play_generate, !m->job_running};
    answers[n++] = {"Cancel", launcher_model_bios_play_cancel, true};
    draw_bios_box(m, t, "BIOS not ready to Play", m->bios_play_prompt_open,
                  "The chosen BIOS cannot run in this build yet.", m->settings.bios_path, answers, n);
}

// A picked toolchain archive: what it is and what it runs, before it is
// installed.
void draw_toolchain_confirm_modal(LauncherModel* m, const LauncherTheme* t) {
    const std::string text = std::string(launcher_i18n_text("Installing this toolchain runs its programs on this PC. "
                                                            "Install it only if you trust where it came from.")) +
                             "\n\n" + file_name(m->toolchain_confirm_zip) + "\nSHA-256: " +
                             m->toolchain_confirm_sha256 + "\n" + launcher_i18n_text("Programs:") + " " +
                             m->toolchain_confirm_runs;
    draw_confirmation(m, t, "Install this toolchain?", m->toolchain_confirm_open, text.c_str(), "Install",
                      launcher_model_toolchain_confirm_accept, launcher_model_toolchain_confirm_cancel);
}

void draw_skip_modal(LauncherModel* m, const LauncherTheme* t) {
    draw_confirmation(m, t, "Skip the launcher on boot?", m->skip_confirm_open,
                      "From the next start the game starts at once, without this launcher. Start it with "
                      "--launcher to see the launcher again.",
                      "Skip launcher", launcher_model_skip_confirm, launcher_model_skip_cancel);
}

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
