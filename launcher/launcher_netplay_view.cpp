// The netplay view, its modals and chat come with their own issues; until
// then the netplay pages and modals are empty and no player name is set.
// The small netplay actions the footer calls (the effective name, connect
// and list, the automatch queue) are here already.
#include "launcher/launcher_imgui.h"

#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/velmor_launcher_c.h"

void draw_netplay(LauncherModel*, const LauncherTheme*, float) {}
void draw_netplay_mode_page(LauncherModel*, const LauncherTheme*, float) {}
const char* np_display_player_name(LauncherModel*) { return ""; }
void np_open_name_modal(LauncherModel*) {}
void np_lobby_state_clear(LauncherModel*) {}
void draw_np_player_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_network_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_host_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_join_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_join_direct_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_automatch_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_blocked_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_report_modal(LauncherModel*, const LauncherTheme*) {}

// The small netplay actions the footer calls. Every slot is optional.
const char* np_effective_name(const LauncherModel* m) {
    if (!m) return "";
    const VelmorLauncherCNetplayCallbacks* np = m->netplay_offered ? m->netplay_callbacks : nullptr;
    if (np && np->account_state && np->account_handle && np->account_state(np->user) == 2) {
        const char* handle = np->account_handle(np->user);
        if (handle && handle[0]) return handle;
    }
    return m->settings.player_name;
}

void np_connect_and_list(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* np = m && m->netplay_offered ? m->netplay_callbacks : nullptr;
    if (!np) return;
    if (m->settings.player_name[0] && np->set_player_name) np->set_player_name(np->user, m->settings.player_name);
    if (np->connected && np->connected(np->user)) {
        if (np->request_list) np->request_list(np->user);
        m->lobby_listed = true;
        return;
    }
    if ((!np->connecting || !np->connecting(np->user)) && np->connect) np->connect(np->user);
    if (np->request_list) np->request_list(np->user);
    m->lobby_listed = true;
    std::snprintf(m->lobby_status_text, sizeof m->lobby_status_text, "%s", "Connecting to lobby server\xE2\x80\xA6");
}

void np_automatch_queue(LauncherModel* m, const char* queue_id) {
    VelmorLauncherCNetplayCallbacks* np = m && m->netplay_offered ? m->netplay_callbacks : nullptr;
    if (!np || !np->automatch_queue) return;
    if (np->automatch_queue(np->user, queue_id ? queue_id : "") == 0) {
        m->lobby_status_text[0] = '\0';
        return;
    }
    const char* e = np->automatch_error ? np->automatch_error(np->user) : nullptr;
    std::snprintf(m->lobby_status_text, sizeof m->lobby_status_text, "%s",
                  e && e[0] ? e : "Could not join the automatch queue.");
}
