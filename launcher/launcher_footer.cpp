// The bar under every view: the view's extra control on the left and, on the
// right, the Play button that ends the launcher with the Play action (or the
// BIOS prompt when the chosen BIOS cannot run yet). The netplay view gets
// its own row (Host Lobby, Network Settings, Refresh and automatch, folded
// into one "Actions" menu on a narrow window); the lobby view draws its own.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_rom_patch.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"

namespace {

// Draws the row of controls below the current view and turns clicks into changes of the launcher
// model. The entry point draws the accent line and the left control, then hands the row to the
// lobby, netplay or play drawing according to the view. Play either explains in a tooltip why it
// is disabled or runs its checks in order, and leaving the launcher is requested by setting the
// model's exit action. The netplay buttons mostly set flags that ask for a dialog, or call the
// host's callbacks, which are optional and tested before use. Everything is redrawn each frame
// from the model.
const char* noun(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

}  // namespace

// Writes the first reason that applies, so the order of the tests is the order in which the player
// is told to fix things. Returns 1 only for the two-part media report, which the caller wraps and
// shows untranslated, and 0 for a one-line reason.
int footer_play_tooltip(const LauncherModel* m, char* out, size_t size) {
    const bool disc = m->profile && m->profile->disc_media;
    if (m->bios_name && m->bios_name[0] && launcher_model_bios_missing(m)) {
        std::snprintf(out, size, "Select the %s first", m->bios_name);
    } else if (launcher_model_bios_applies(m) && !m->bios_usable) {
        std::snprintf(out, size, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (!m->rom_set || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0) {
        std::snprintf(out, size, "Select a valid %s first", noun(m));
    } else if (disc && (m->disc_status == 0 || m->disc_status == 3)) {
        std::snprintf(out, size, "Select a verified %s first", noun(m));
    } else if (m->job_running) {
        std::snprintf(out, size, "Wait for the current setup job to finish");
    } else {
        char report[64];
        report[0] = '\0';
        // This text only tells whether there is a report at all. What is shown is built from the
        // headline and the model's verdict detail.
        launcher_model_rom_report(m, report, sizeof report);
        if (report[0]) {
            char headline[64];
            launcher_model_rom_headline(m, headline, sizeof headline);
            std::snprintf(out, size, "%s\n%s", headline, m->rom_verdict_detail);
            return 1;
        }
        std::snprintf(out, size, "Select a valid %s first", noun(m));
    }
    return 0;
}

namespace {

// Why Play is disabled, as a tooltip; the media report wraps.
void disabled_tooltip(const LauncherModel* m) {
    char text[512];
    if (footer_play_tooltip(m, text, sizeof text) == 1) {
        ImGui::BeginTooltip();
        // Wraps at 32 font heights, for example 512 pixels with a 16-pixel font, so the width
        // follows the font size.
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
        return;
    }
    // The finished sentence is what gets looked up for translation. It goes through "%s" because
    // names inside it may contain a percent sign.
    ImGui::SetTooltip("%s", launcher_i18n_text(text));
}

// Play pressed: the BIOS prompt, the ROM patch, then the mod commit.
void press_play(LauncherModel* m) {
    // Comes first, so neither the patch nor the mod commit is started while the BIOS still blocks
    // the game.
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    // A failed patch keeps the launcher open; the patch box shows why.
    if (!launcher_model_prepare_rom_patch(m)) return;
    // Without a commit job the mods are committed right here, and the launcher exits only when
    // that succeeds.
    if (!s_launch_commit) {
        if (mod_commit_launch(m)) m->exit_action = kLauncherExitPlay;
        return;
    }
    char error[256];
    // Opened from a running game the commit is always synchronous.
    LauncherModCommitJob* job = m->launch_on_close ? nullptr : s_launch_commit;
    if (mod_prepare_launch(m, job, error, sizeof error)) return;
    // When no message was written, the job's own error is used, cut to 255 characters so that it
    // fits with its zero.
    if (!error[0]) std::snprintf(error, sizeof error, "%.255s", s_launch_commit->error);
    std::snprintf(m->status_text, sizeof m->status_text, "%s", error);
    // A failed commit keeps the launcher open and moves to the mods view, with the reason already
    // in the status text.
    launcher_model_set_view(m, kLauncherViewMods);
}

// This ImGui sees a pad only through its navigation inputs: face-right is
// its Cancel input (Start has none of its own).
void draw_play_footer(LauncherModel* m, float x, float y, float width) {
    ImGuiIO& io = ImGui::GetIO();
    // A down duration of exactly 0 means the input was pressed in this frame; a held one is above
    // 0 and a released one negative. An active item or any open popup blocks this, so a Cancel
    // meant for them does not also move the focus. The focus goes to the next widget submitted
    // below.
    if (!ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
        (io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false)) &&
        !io.NavActive)
        ImGui::SetKeyboardFocusHere();
    const bool resume = m->launch_on_close;
    // Play is 210 wide and right-aligned. With x 0 and width 1000 it starts at 790, and the button
    // to its left at 790 - 12 - 170 = 608.
    const float play_x = x + width - 210.0f;
    bool draw_play = true;
    if (resume) {
        ImGui::SetCursorPos(ImVec2(play_x - 12.0f - 170.0f, y));
        if (kit_button("QUIT GAME", ImVec2(170, 46))) m->exit_action = kLauncherExitQuit;
    } else if (m->netplay_offered && m->view <= kLauncherViewController) {
        ImGui::SetCursorPos(ImVec2(play_x - 12.0f - 170.0f, y));
        if (kit_button("NETPLAY", ImVec2(170, 46))) {
            launcher_model_set_view(m, kLauncherViewNetplayMode);
            // The view has just changed, so Play is left out for the rest of this frame.
            draw_play = false;
        }
    }
    if (!draw_play) return;
    // Play also stays clickable when the BIOS blocks the launch, because the press is what opens
    // the BIOS prompt.
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    ImGui::SetCursorPos(ImVec2(play_x, y));
    const bool clicked = neon_cta("##play", resume ? "RESUME" : "PLAY", ImVec2(210, 46), enabled, true);
    // Applies to the last submitted item, as does the hover test below, so no widget may come
    // between them and the button.
    ImGui::SetItemDefaultFocus();
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) disabled_tooltip(m);
    if (clicked && enabled) press_play(m);
}

// ---- Netplay footer ---------------------------------------------------------------------------

VelmorLauncherCNetplayCallbacks* netplay(const LauncherModel* m) {
    // Yields null when netplay is not offered even if callbacks are set, so one null test covers
    // both cases.
    return m->netplay_offered ? m->netplay_callbacks : nullptr;
}

bool direct_ip_mode(const LauncherModel* m) { return m->netplay_mode == 1; }

void host_lobby(LauncherModel* m) {
    // Each failed check ends the click early: a wrong disc leaves a status text, a missing name
    // opens the name dialog. No connection is made until both pass.
    if (!launcher_model_netplay_disc_ok(m)) {
        std::snprintf(m->lobby_status_text, sizeof m->lobby_status_text, "%s",
                      m->netplay_disc_note[0] ? m->netplay_disc_note : "Mount the supported .cue dump before hosting.");
        return;
    }
    const char* name = np_effective_name(m);
    if (!name[0]) {
        np_open_name_modal(m);
        return;
    }
    if (!direct_ip_mode(m)) np_connect_and_list(m);
    m->host_lan_room = direct_ip_mode(m);
    // A room name already entered is kept. Otherwise a player named Ann gets "Ann's Lobby".
    if (!m->room_name[0]) std::snprintf(m->room_name, sizeof m->room_name, "%s's Lobby", name);
    // The password is cleared at each opening, so the previous room's password never carries over
    // to a new one.
    m->host_password[0] = '\0';
    m->host_modal_open = true;
}

void network_settings(LauncherModel* m) {
    // The service names no settings file of its own here.
    m->network_settings_path[0] = '\0';
    m->network_settings_open = true;
}

void refresh_lobbies(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* np = netplay(m);
    if (!np) return;
    if (direct_ip_mode(m)) {
        // The scope is set before the request so that the request already runs with it.
        if (np->list_scope_set) np->list_scope_set(np->user, 1);
        if (np->request_list) np->request_list(np->user);
        m->lobby_listed = true;
    } else {
        np_connect_and_list(m);
    }
    // The selection is an index into the list, and after a refresh the same index could mean
    // another room.
    m->netplay_selected_room = -1;
}

// The automatch state the button shows: offered by the build and by the
// server, the service's state (1 queued, 2 and up an offer waiting), the
// players waiting and the seconds queued.
struct Automatch {
    bool built, offered;
    int state, waiting, seconds;
    char label[80];
};

Automatch automatch(const LauncherModel* m) {
    Automatch a{};
    const VelmorLauncherCNetplayCallbacks* np = netplay(m);
    // Needs both the availability and the queue callback. Every later read tests this flag first,
    // which also keeps a null table from being used.
    a.built = np && np->automatch_available && np->automatch_queue;
    a.offered = a.built && np->automatch_available(np->user);
    a.state = a.built && np->automatch_state ? np->automatch_state(np->user) : 0;
    a.waiting = a.built && np->automatch_pool ? np->automatch_pool(np->user) : 0;
    a.seconds = a.built && np->automatch_queued_secs ? np->automatch_queued_secs(np->user) : 0;
    char text[80];
    // 75 seconds show as "1:15". Minutes are not carried into hours, so 3725 seconds show as
    // "62:05".
    if (a.state == 1) std::snprintf(text, sizeof text, "\xE2\x9A\xA1 Queued %d:%02d", a.seconds / 60, a.seconds % 60);
    else std::snprintf(text, sizeof text, "\xE2\x9A\xA1 Automatch");
    emoji_display(text, a.label, sizeof a.label);
    return a;
}

const char* automatch_tooltip(const Automatch& a) {
    // The strongest obstacle is tested first; the queue texts are reached only when automatch is
    // built in, offered and has no offer waiting.
    if (!a.built) return "This build has no automatch support yet";
    if (!a.offered) return "This lobby server does not offer automatch";
    if (a.state >= 2) return "Answer the match offer to continue";
    // While queued, a count of 1 is read as this player alone, hence the test for more than one.
    if (a.state == 1) return a.waiting > 1 ? "Others are waiting in this queue - click to leave"
                                           : "Nobody else is waiting yet - click to leave";
    return "Queue for a match against anyone else waiting";
}

void automatch_click(LauncherModel* m, const Automatch& a) {
    VelmorLauncherCNetplayCallbacks* np = netplay(m);
    // The same condition as the enabled state used when drawing, so a stray click cannot queue or
    // cancel while an offer waits for its answer.
    if (!np || !a.offered || a.state >= 2) return;
    if (a.state == 1) {
        if (np->automatch_cancel) np->automatch_cancel(np->user);
    } else if (a.waiting > 1) {
        m->automatch_open = true;
    } else {
        // The server's first queue, or its default when it lists none.
        VelmorLauncherCNetplayRuleset r{};
        // The count is checked before entry 0 is fetched. The record is local to this block, so
        // its id is valid only until the queue call returns.
        const bool listed = np->automatch_ruleset_count && np->automatch_ruleset_get &&
                            np->automatch_ruleset_count(np->user) > 0 && np->automatch_ruleset_get(np->user, 0, &r);
        np_automatch_queue(m, listed ? r.id : "");
    }
}

constexpr const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

void draw_netplay_footer(LauncherModel* m, float x, float y, float width) {
    if (!netplay(m)) return;
    // Read once per frame, so the label, the tooltip and the click all act on the same state.
    const Automatch a = automatch(m);
    // The full row needs 380 + 120 = 500 for the left buttons and 190 for the right one, 690 in
    // all; 708 leaves a gap of 18 between them.
    if (width < 708.0f) {
        ImGui::SetCursorPos(ImVec2(x + width - 160.0f, y));
        if (kit_button("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        // ImGui wants EndPopup only after BeginPopup returned true, so a closed menu returns here.
        // The child below needs its EndChild in every case.
        if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
        ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168));
        if (ImGui::Selectable(launcher_i18n_text("Host Lobby"))) host_lobby(m);
        kit_record_last("Host Lobby");
        if (ImGui::Selectable(launcher_i18n_text("Network Settings"))) network_settings(m);
        kit_record_last("Network Settings");
        if (ImGui::Selectable(launcher_i18n_text("Refresh"))) refresh_lobbies(m);
        kit_record_last("Refresh");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(kRefreshTip));
        if (direct_ip_mode(m)) {
            if (ImGui::Selectable(launcher_i18n_text("Join Direct"))) m->join_direct_open = true;
            kit_record_last("Join Direct");
        } else {
            const bool enabled = a.offered && a.state < 2;
            if (ImGui::Selectable(a.label, false, enabled ? 0 : ImGuiSelectableFlags_Disabled)) automatch_click(m, a);
            kit_record_last("##np_automatch");
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", launcher_i18n_text(automatch_tooltip(a)));
        }
        ImGui::EndChild();
        ImGui::EndPopup();
        return;
    }
    ImGui::SetCursorPos(ImVec2(x, y));
    if (neon_cta("##np_host", "Host Lobby", ImVec2(190, 46), true, false)) host_lobby(m);
    ImGui::SetCursorPos(ImVec2(x + 200.0f, y));
    if (kit_button("Network Settings", ImVec2(170, 46))) network_settings(m);
    ImGui::SetCursorPos(ImVec2(x + 380.0f, y));
    if (kit_button("Refresh", ImVec2(120, 46))) refresh_lobbies(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(kRefreshTip));
    const float right = x + width - 190.0f;
    ImGui::SetCursorPos(ImVec2(right, y));
    // Direct IP has no server to queue on, so Join Direct takes the place of automatch and the
    // waiting count.
    if (direct_ip_mode(m)) {
        if (kit_button("Join Direct", ImVec2(190, 46))) m->join_direct_open = true;
        return;
    }
    const bool enabled = a.offered && a.state < 2;
    if (neon_cta("##np_automatch", a.label, ImVec2(190, 46), enabled, false) && enabled) automatch_click(m, a);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", launcher_i18n_text(automatch_tooltip(a)));
    if (a.state == 1) {
        char waiting[32];
        std::snprintf(waiting, sizeof waiting, "%d waiting", a.waiting);
        const char* text = launcher_i18n_text(waiting);
        // Centres the count under the button: a text 70 wide starts 60 in. An offset of 48 puts it
        // 2 below the button's 46-high box.
        ImGui::SetCursorPos(ImVec2(right + (190.0f - ImGui::CalcTextSize(text).x) * 0.5f, y + 48.0f));
        ImGui::TextDisabled("%s", text);
    }
}

}  // namespace

void draw_footer(LauncherModel* m, const LauncherTheme* t, float width) {
    if (!m) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The theme is optional here; without one only the line is missing and the layout stays the
    // same.
    if (t) {
        const ImU32 a = th_col32(th_accent(*t), 0.2f), b = th_col32(th_link(*t), 0.7f);
        dl->AddRectFilledMultiColor(p, ImVec2(p.x + width, p.y + 1.5f), a, b, b, a);
    }
    // The draw list above works in screen coordinates, while SetCursorPos takes window
    // coordinates, so the position is read in both forms.
    const ImVec2 origin = ImGui::GetCursorPos();
    const float x = origin.x;
    const float y = origin.y + 1.5f + 22.25f;
    if (m->view == kLauncherViewDashboard) {
        // The checkbox flips only this copy. The setting itself is left to the request, and the
        // next frame draws whatever the model then holds.
        bool skip = m->settings.skip_launcher != 0;
        ImGui::SetCursorPos(ImVec2(x, y + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
        if (kit_checkbox("Skip launcher on boot", &skip)) launcher_model_request_skip_toggle(m);
    } else if (m->view == kLauncherViewSettings && launcher_model_can_restore_defaults(m)) {
        // A 34-high button in the 46-high row leaves 6 above and below.
        ImGui::SetCursorPos(ImVec2(x, y + 6.0f));
        if (kit_button("Restore Defaults", ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    }
    if (m->view == kLauncherViewLobby) {
        if (m->netplay_offered && m->netplay_callbacks) draw_lobby_footer(m, t, x, y, width);
    } else if (m->view == kLauncherViewNetplay) {
        draw_netplay_footer(m, x, y, width);
    } else {
        draw_play_footer(m, x, y, width);
    }
}
