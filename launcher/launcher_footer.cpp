// The bar under every view: the view's extra control on the left and, on the
// right, the Play button that ends the launcher with the Play action (or the
// BIOS prompt when the chosen BIOS cannot run yet). The netplay and lobby
// views bring their own footers; their buttons are not drawn here yet.
#include <cstdio>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_rom_patch.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* noun(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

// Why Play is disabled: the first reason that holds.
void disabled_tooltip(const LauncherModel* m) {
    char text[256];
    const bool disc = m->profile && m->profile->disc_media;
    if (m->bios_name && m->bios_name[0] && launcher_model_bios_missing(m)) {
        std::snprintf(text, sizeof text, "Select the %s first", m->bios_name);
    } else if (launcher_model_bios_applies(m) && !m->bios_usable) {
        std::snprintf(text, sizeof text, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (!m->rom_set || !m->rom_path[0]) {
        std::snprintf(text, sizeof text, "Select a valid %s first", noun(m));
    } else if (disc && (m->disc_status == 0 || m->disc_status == 3)) {
        std::snprintf(text, sizeof text, "Select a verified %s first", noun(m));
    } else if (m->job_running) {
        std::snprintf(text, sizeof text, "Wait for the current setup job to finish");
    } else {
        char report[64];
        report[0] = '\0';
        launcher_model_rom_report(m, report, sizeof report);
        if (report[0]) {
            char headline[64];
            launcher_model_rom_headline(m, headline, sizeof headline);
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
            ImGui::TextUnformatted(headline);
            ImGui::TextUnformatted(m->rom_verdict_detail);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
            return;
        }
        std::snprintf(text, sizeof text, "Select a valid %s first", noun(m));
    }
    ImGui::SetTooltip("%s", launcher_i18n_text(text));
}

// Play pressed: the BIOS prompt, the ROM patch, then the mod commit.
void press_play(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    // A failed patch keeps the launcher open; the patch box shows why.
    if (!launcher_model_prepare_rom_patch(m)) return;
    if (!s_launch_commit) {
        if (mod_commit_launch(m)) m->exit_action = kLauncherExitPlay;
        return;
    }
    char error[256];
    // Opened from a running game the commit is always synchronous.
    LauncherModCommitJob* job = m->launch_on_close ? nullptr : s_launch_commit;
    if (mod_prepare_launch(m, job, error, sizeof error)) return;
    if (!error[0]) std::snprintf(error, sizeof error, "%.255s", s_launch_commit->error);
    std::snprintf(m->status_text, sizeof m->status_text, "%s", error);
    launcher_model_set_view(m, kLauncherViewMods);
}

// This ImGui sees a pad only through its navigation inputs: face-right is
// its Cancel input (Start has none of its own).
void draw_play_footer(LauncherModel* m, float x, float y, float width) {
    ImGuiIO& io = ImGui::GetIO();
    if (!ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
        (io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false)) &&
        !io.NavActive)
        ImGui::SetKeyboardFocusHere();
    const bool resume = m->launch_on_close;
    const float play_x = x + width - 210.0f;
    bool draw_play = true;
    if (resume) {
        ImGui::SetCursorPos(ImVec2(play_x - 12.0f - 170.0f, y));
        if (kit_button("QUIT GAME", ImVec2(170, 46))) m->exit_action = kLauncherExitQuit;
    } else if (m->netplay_offered && m->view <= kLauncherViewController) {
        ImGui::SetCursorPos(ImVec2(play_x - 12.0f - 170.0f, y));
        if (kit_button("NETPLAY", ImVec2(170, 46))) {
            launcher_model_set_view(m, kLauncherViewNetplayMode);
            draw_play = false;
        }
    }
    if (!draw_play) return;
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    ImGui::SetCursorPos(ImVec2(play_x, y));
    const bool clicked = neon_cta("##play", resume ? "RESUME" : "PLAY", ImVec2(210, 46), enabled, true);
    ImGui::SetItemDefaultFocus();
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) disabled_tooltip(m);
    if (clicked && enabled) press_play(m);
}

}  // namespace

void draw_footer(LauncherModel* m, const LauncherTheme* t, float width) {
    if (!m) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (t) {
        const ImU32 a = th_col32(th_accent(*t), 0.2f), b = th_col32(th_link(*t), 0.7f);
        dl->AddRectFilledMultiColor(p, ImVec2(p.x + width, p.y + 1.5f), a, b, b, a);
    }
    const ImVec2 origin = ImGui::GetCursorPos();
    const float x = origin.x;
    const float y = origin.y + 1.5f + 22.25f;
    if (m->view == kLauncherViewDashboard) {
        bool skip = m->settings.skip_launcher != 0;
        ImGui::SetCursorPos(ImVec2(x, y + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
        if (kit_checkbox("Skip launcher on boot", &skip)) launcher_model_request_skip_toggle(m);
    } else if (m->view == kLauncherViewSettings && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorPos(ImVec2(x, y + 6.0f));
        if (kit_button("Restore Defaults", ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    }
    if (m->view == kLauncherViewLobby || m->view == kLauncherViewNetplay) return;
    draw_play_footer(m, x, y, width);
}
