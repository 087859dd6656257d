// The netplay pages: the mode page (LAN / Direct IP or online, with the lobby
// service's sign-in state) and the netplay view (lobby table, players online,
// server chat, status line); the small netplay actions other screens call;
// the netplay modals ("Host Lobby", "Automatch", "Match found", "Player
// Name", "Report Message", the player menu) and the dispatcher's "Network
// Settings", "Join Lobby", "Join Direct" and "Ignored & Blocked"; and the
// chat panel the netplay view shares with the lobby.
//
// Everything reaches the lobby service through the model's netplay callback
// table. Every slot is optional: each use checks the model's netplay flag
// and the slot first, and a missing slot skips its step or hides its
// control. Names, chat lines, lobby names and error codes come from the
// network, so they are only ever drawn as plain text (never as a format),
// through the emoji display form where a name or line is shown.
//
// Main thread only, inside the frame loop; the callbacks answer at once.
#include "launcher/launcher_imgui.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "launcher/netplay/ae_np_ports.h"
#include "launcher/velmor_launcher_c.h"
#include "net/lobby/velmor_moderation.h"
#include "runtime/ui/imgui_compat.h"
#include "runtime/platform/platform_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The gate the callers here go through: null when there is no model, when netplay is not offered,
// or when no table is set. A non-null result says nothing about its slots, so a caller still tests
// a slot before using it.
VelmorLauncherCNetplayCallbacks* netplay(const LauncherModel* m) {
    return m && m->netplay_offered ? m->netplay_callbacks : nullptr;
}

// N is deduced from the destination array, so this takes real arrays and won't compile with a
// plain pointer. Text too long for the array is cut and still terminated, a null source empties
// it, and a percent sign in the source is copied literally. Source and destination must not
// overlap, since snprintf does not allow it.
template <size_t N>
void set_text(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

// The netplay pages' one status line (cut to its 160 bytes).
void set_status(LauncherModel* m, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(m->lobby_status_text, sizeof m->lobby_status_text, fmt, ap);
    va_end(ap);
}
// Takes finished text, so service errors and notes go through here rather than set_status, where a
// percent sign in them would be read as a conversion.
void set_status_text(LauncherModel* m, const char* text) { set_text(m->lobby_status_text, text); }

// A null string matches nothing. Two conventions rest on this test: lobby ids beginning "lan:"
// mark LAN and Direct IP rooms, and a status line beginning "Connecting" is treated by
// draw_netplay as replaceable.
bool starts_with(const char* s, const char* prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// ---- Drawing helpers ------------------------------------------------------------------------

// Network text in its display form (emoji as their sprites).
void emoji_text_in(const LauncherThemeColor& c, const char* text, size_t bytes) {
    char shown[640];
    emoji_display(text ? text : "", shown, std::min(bytes, sizeof shown));
    kit_text_in(c, shown);
}

// Opens the popup while its flag is set; true while it is drawn (EndPopup
// follows). A flag cleared elsewhere closes it.
bool modal_begin(const char* title, bool open, float first_width = 0) {
    // Opening happens on the first frame the flag is set, and IsPopupOpen keeps later frames from
    // reopening it. The title doubles as the popup's ID, so the same string has to reach both
    // calls.
    if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    kit_center_next_window();
    // ImGuiCond_Appearing applies the width just when the window appears. A height of 0 leaves
    // that axis to fit its contents.
    if (first_width > 0) ImGui::SetNextWindowSize(ImVec2(first_width, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(title, nullptr, kKitModalFlags)) return false;
    // The flag was cleared while the popup was still up, for instance by create_lobby or a view
    // change. The popup is closed and ended here, so a caller that gets false must not call
    // EndPopup itself.
    if (!open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

bool port_text_valid(const char* port) {
    // The limit of 5 characters is checked before the digits are summed, so v can't pass 99999 and
    // can't overflow. "65535" passes, "70000" has a legal length but fails the range test, and "0"
    // fails its lower end.
    if (!port || !port[0] || std::strlen(port) > 5) return false;
    long v = 0;
    for (const char* p = port; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    return v >= 1 && v <= 65535;
}

// ---- State kept across frames ---------------------------------------------------------------

std::string s_settings_root;  // empty: beside the executable
// Set by the first draw_netplay, so the settings file is read and handed to the service once, not
// on each frame. np_netplay_view_reset clears it, which makes the next draw read the file again.
bool s_settings_read = false;
// Together with s_blocks_last this remembers what the current connection has been told. It drops
// to false when the connection is found down, so an unchanged list is still sent again after a
// reconnect.
bool s_blocks_sent = false;
char s_blocks_last[10496];
bool s_checking_seen = false;
Clock::time_point s_checking_since;
char s_host_error[160];
// Remembers whether the host modal was open on the previous frame, so the address refresh and the
// default port run once per opening.
bool s_host_was_open = false;

std::string settings_folder() { return s_settings_root.empty() ? asset("") : s_settings_root; }

// ---- Sign-in as the mode page and the player modal see it ----------------------------------

bool sign_in_offered(const VelmorLauncherCNetplayCallbacks* cb) {
    return cb && cb->account_state && cb->account_available && cb->account_login_begin &&
           cb->account_available(cb->user);
}
// The values are told apart by number throughout: 0 stands in when the slot is missing, 1 is a
// sign-in still in progress, 2 is signed in, and 3 is a failure that may carry text in
// account_error.
int account_state(const VelmorLauncherCNetplayCallbacks* cb) {
    return cb && cb->account_state ? cb->account_state(cb->user) : 0;
}
// Turns a missing table, a missing slot or a null answer into an empty string, so callers can test
// the first character directly. The pointer belongs to the service and is used within the same
// frame here.
const char* cb_text(const VelmorLauncherCNetplayCallbacks* cb, const char* (*slot)(void*)) {
    const char* s = cb && slot ? slot(cb->user) : nullptr;
    return s ? s : "";
}
// The first 5 seconds of checking a saved sign-in (state 1).
bool checking_fresh(int state) {
    // Leaving state 1 forgets the start time, so a later check gets its own full 5 seconds. If the
    // state stays 1, the result is true at 4.9 seconds and false from 5 onward, which lets the
    // mode page enable its online card although the check has not finished.
    if (state != 1) {
        s_checking_seen = false;
        return false;
    }
    if (!s_checking_seen) {
        s_checking_seen = true;
        s_checking_since = Clock::now();
    }
    return Clock::now() - s_checking_since < std::chrono::seconds(5);
}

// ---- Joining --------------------------------------------------------------------------------

// The player's name reaches the service before any room sees it: a LAN or
// Direct IP room never goes through the lobby server's connect, which
// otherwise hands it over.
void push_player_name(const LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb) {
    // An empty saved name is not sent, so this can't wipe a name the service already holds.
    if (m->settings.player_name[0] && cb->set_player_name) cb->set_player_name(cb->user, m->settings.player_name);
}

// Joins a lobby: the guest's bind address first, then the service's join.
void join_lobby(LauncherModel* m, const VelmorLauncherCNetplayLobby& lobby, const char* password) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    if (!cb) return;
    push_player_name(m, cb);
    char bind[64] = {};
    // The bind address is prepared before the service is asked to join because join takes it as an
    // argument. If no port can be had, the join is not attempted and the status line says why.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        set_status_text(m, "No free UDP port near 7778. Try again.");
        return;
    }
    if (!cb->join) return;
    const int rc = cb->join(cb->user, lobby.id, password ? password : "", bind);
    // Model state changes on success alone. lan_mode follows the id's prefix, and np_join_direct
    // relies on that: it clears the flag beforehand and reads it afterwards to learn whether the
    // join worked.
    if (rc == 0) {
        const bool lan = starts_with(lobby.id, "lan:");
        m->lan_mode = lan;
        // Skips the four characters of "lan:", so an id of "lan:hostpc:7777" leaves "hostpc:7777"
        // as the host address. For an online room the address is cleared, so none from an earlier
        // LAN room lingers.
        set_text(m->lan_host_address, lan ? lobby.id + 4 : "");
        // A room size of 0 or 1 is taken as unknown and replaced by the model's limit for that
        // kind of room. np_join_direct depends on this, since the lobby record it builds is zeroed
        // apart from the id.
        m->netplay_room_max_players =
            lobby.max_slots > 1 ? lobby.max_slots : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
    } else if (rc == -3) {
        set_status_text(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    } else {
        set_status_text(m, "Could not join lobby.");
    }
}

}  // namespace

// ---- Actions ------------------------------------------------------------------------------------

const char* np_effective_name(const LauncherModel* m) {
    if (!m) return "";
    const VelmorLauncherCNetplayCallbacks* np = netplay(m);
    // A signed-in account's handle wins over the locally saved name. An empty or null handle falls
    // through to the saved name, which may itself be empty; draw_netplay uses that emptiness to
    // decide whether to ask for one.
    if (np && np->account_state && np->account_handle && np->account_state(np->user) == 2) {
        const char* handle = np->account_handle(np->user);
        if (handle && handle[0]) return handle;
    }
    return m->settings.player_name;
}

const char* np_display_player_name(LauncherModel* m) {
    // The result lives in one static buffer that the next call overwrites, so a caller that wants
    // to keep it must copy it.
    static char shown[128];
    emoji_display(np_effective_name(m), shown, sizeof shown);
    return shown;
}

void np_open_name_modal(LauncherModel* m) {
    if (!m) return;
    // The edit field starts from the name in effect, so a signed-in player edits the account
    // handle and a guest the saved name. The old error goes too, because the modal shows whatever
    // text is left there.
    set_text(m->netplay_name_edit, np_effective_name(m));
    m->player_modal_error[0] = '\0';
    m->player_modal_open = true;
}

void np_connect_and_list(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* np = netplay(m);
    if (!np) return;
    // The name goes first so that it is in place before the connect or list request below.
    push_player_name(m, np);
    if (np->connected && np->connected(np->user)) {
        if (np->request_list) np->request_list(np->user);
        m->lobby_listed = true;
        return;
    }
    // A connect already under way is left alone. Without a connecting slot the code can't tell, so
    // it calls connect. The list is requested in either case.
    if ((!np->connecting || !np->connecting(np->user)) && np->connect) np->connect(np->user);
    if (np->request_list) np->request_list(np->user);
    // Marks the list as asked for. draw_netplay calls here while this flag is false, so leaving it
    // unset would repeat the connect and the request on each frame.
    m->lobby_listed = true;
    // Kept untranslated on purpose of matching: draw_netplay looks for the leading word
    // "Connecting" to clear this text once connected, or to replace it when the attempt has ended.
    // Changing the first word here means changing the checks there.
    set_status_text(m, "Connecting to lobby server\xE2\x80\xA6");
}

void np_automatch_queue(LauncherModel* m, const char* queue_id) {
    VelmorLauncherCNetplayCallbacks* np = netplay(m);
    if (!np || !np->automatch_queue) return;
    // 0 means the player was queued, and the old status text is dropped. For another result the
    // service's own error text is preferred, with a general sentence when it has none.
    if (np->automatch_queue(np->user, queue_id ? queue_id : "") == 0) {
        m->lobby_status_text[0] = '\0';
        return;
    }
    const char* e = np->automatch_error ? np->automatch_error(np->user) : nullptr;
    set_status_text(m, e && e[0] ? e : "Could not join the automatch queue.");
}

void np_refresh_host_ip(LauncherModel* m) {
    if (!m) return;
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    // The list is rebuilt from nothing on each refresh, so an adapter that has gone away doesn't
    // stay selectable. host_ip and preferred_ip are left alone at this point because the choice
    // further down still needs them.
    std::memset(m->host_ips, 0, sizeof m->host_ips);
    m->host_ip_count = 0;
    // Keeps the list free of repeats and at 8 entries. An address reported by two adapters is
    // listed once, under the label that came first.
    auto add = [m](const char* address, const char* label) {
        for (int i = 0; i < m->host_ip_count; ++i)
            if (!std::strcmp(m->host_ips[i].address, address)) return;
        if (m->host_ip_count >= 8) return;
        VelmorLauncherCNetplayLocalAddress& e = m->host_ips[m->host_ip_count++];
        set_text(e.address, address);
        set_text(e.adapter, label);
    };
    if (cb && cb->local_address_get) {
        for (int i = 0; i < 8; ++i) {
            VelmorLauncherCNetplayLocalAddress a;
            std::memset(&a, 0, sizeof a);
            // The first index the service can't answer ends the listing, so addresses have to be
            // numbered from 0 without gaps. An entry that is answered but empty is skipped and the
            // loop goes on.
            if (!cb->local_address_get(cb->user, i, &a)) break;
            a.address[sizeof a.address - 1] = '\0';
            a.adapter[sizeof a.adapter - 1] = '\0';
            if (a.address[0]) add(a.address, a.adapter);
        }
    }
    // The single-address slot is a fallback, asked only when the adapter listing produced nothing.
    // Its buffer starts zeroed, so a call that writes nothing leaves it empty and adds no entry.
    if (!m->host_ip_count && cb && cb->local_ip) {
        char one[64] = {};
        cb->local_ip(cb->user, one, sizeof one);
        one[sizeof one - 1] = '\0';
        if (one[0]) add(one, "Local network");
    }
    if (!m->host_ip_count) {
        // np_host_create_enabled compares against this exact word to keep the Create button off.
        // preferred_ip is not touched, so the earlier choice can be picked up again once the
        // address returns.
        set_text(m->host_ip, "Unavailable");
        return;
    }
    // The remembered choice comes first, then the address shown until now. If that address is the
    // second of three listed, pick becomes 1. If it is no longer listed, pick stays 0, and the
    // first address becomes both the shown and the preferred one.
    const char* want = m->preferred_ip[0] ? m->preferred_ip : m->host_ip;
    int pick = 0;
    for (int i = 0; i < m->host_ip_count; ++i)
        if (!std::strcmp(m->host_ips[i].address, want)) {
            pick = i;
            break;
        }
    char chosen[64];
    set_text(chosen, m->host_ips[pick].address);
    set_text(m->host_ip, chosen);
    set_text(m->preferred_ip, chosen);
}

void np_join_selected(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    if (!cb) return;
    // -1 means no row is selected. draw_netplay sets it whenever it asks for a fresh list, because
    // the selection is a row number and would point at some other lobby in a new list.
    if (m->netplay_selected_room < 0) {
        set_status_text(m, "Select a lobby from the server list.");
        return;
    }
    VelmorLauncherCNetplayLobby lobby;
    std::memset(&lobby, 0, sizeof lobby);
    // The row is read again from the service instead of being remembered from the drawing pass, so
    // a lobby that vanished in the meantime is reported rather than joined.
    if (!cb->list_get || !cb->list_get(cb->user, m->netplay_selected_room, &lobby)) {
        set_status_text(m, "Selected lobby is no longer available.");
        return;
    }
    lobby.id[sizeof lobby.id - 1] = '\0';
    // A locked lobby isn't joined from here. The password modal opens with an empty field, and
    // draw_np_join_modal fetches the row once more and does the join.
    if (lobby.has_password) {
        m->join_password[0] = '\0';
        m->join_password_open = true;
        return;
    }
    join_lobby(m, lobby, "");
}

void np_try_launch(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    // Does nothing until the service has a start waiting, so calling it repeatedly is harmless. On
    // success it ends by asking the launcher to exit into play, with the start record stored in
    // the settings.
    if (!cb || !cb->launch_pending || !cb->launch_pending(cb->user)) return;
    VelmorLauncherCNetplayLaunch rec;
    std::memset(&rec, 0, sizeof rec);
    if (!cb->fill_launch || !cb->fill_launch(cb->user, &rec)) return;
    int32_t first = 0;
    // The record's first four bytes are read as an integer through memcpy, which needs no member
    // name and no pointer cast. A zero there means the record is not taken, and the start stays
    // pending.
    std::memcpy(&first, &rec, sizeof first);
    if (!first) return;
    // The missing game copy is tested before the mods are committed, so a start that can't go
    // ahead doesn't apply them. This refusal clears the pending start; selecting the game
    // afterwards does not revive it, and a new start is needed.
    if (!launcher_model_can_launch(m)) {
        const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        set_status(m, launcher_i18n_text("Cannot start: select your %s first."), noun);
        if (cb->clear_launch_pending) cb->clear_launch_pending(cb->user);
        return;
    }
    const VelmorLauncherCModProvider* p = m->mod_provider;
    if (p && p->commit_netplay && !p->commit_netplay(p->user, launcher_model_rom_path(m))) {
        mod_note_error(p);
        set_status(m, launcher_i18n_text("Cannot start: %s"),
                   g_mod_status[0] ? g_mod_status : "this lobby's mods could not be applied on this machine.");
        return;  // stays pending: the player may fix the mods and the start comes again
    }
    // The record is stored before the service's pending mark is cleared, and the exit is requested
    // last, so the settings already hold the match when the launcher acts on the exit.
    m->settings.netplay_launch = rec;
    if (cb->clear_launch_pending) cb->clear_launch_pending(cb->user);
    m->exit_action = kLauncherExitPlay;
}

void np_push_blocks(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    if (!cb || !cb->set_blocks) return;
    // Given the size of s_blocks_last, so the whole-buffer copy after sending reads within bounds.
    // It is static, which keeps a buffer of this size off the stack, and it is emptied first so
    // that the comparison sees a terminated string.
    static char text[sizeof s_blocks_last];
    text[0] = '\0';
    velmor_moderation_blocked_list(text, sizeof text);
    if (!cb->connected || !cb->connected(cb->user)) {
        s_blocks_sent = false;  // goes out again after the next connect
        return;
    }
    // draw_netplay calls this on each frame that draws the lobby list. Comparing with the last
    // text sent means the service hears about the list after a connect and after a change, not at
    // the frame rate.
    if (s_blocks_sent && !std::strcmp(text, s_blocks_last)) return;
    cb->set_blocks(cb->user, text);
    std::memcpy(s_blocks_last, text, sizeof s_blocks_last);
    s_blocks_sent = true;
}

std::string np_network_settings_path() { return settings_folder() + "/saves/netplay/network settings"; }

// Returns 1 when the file was written and 0 otherwise. It writes three key=value lines, one for
// the lobby address, one for the preferred IP and one for the port. If no IP has been preferred
// yet, the one on show is saved instead.
int np_save_network_settings(LauncherModel* m) {
    if (!m) return 0;
    // Errors are left to the write, which then fails.
    std::error_code ec;
    std::filesystem::create_directories(settings_folder() + "/saves/netplay", ec);
    const char* preferred = m->preferred_ip[0] ? m->preferred_ip : m->host_ip;
    std::string text = "lobby_url=" + std::string(m->lobby_url) + "\n" + "preferred_ip=" + preferred + "\n" +
                       "preferred_port=" + m->host_port + "\n";
    return plat_file_replace_text(np_network_settings_path(), text) ? 1 : 0;
}

void np_load_network_settings(LauncherModel* m) {
    FILE* f = std::fopen(np_network_settings_path().c_str(), "rb");
    // A missing file is the normal first run: nothing is changed, and draw_netplay fills in the
    // default port afterwards.
    if (!f) return;
    char line[322];
    while (std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        // The split is at the first equals sign, so the value may contain more of them: "a=b=c"
        // gives key "a" and value "b=c". Lines without one are skipped, as are unknown keys.
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        const char* value = eq + 1;
        // An empty value leaves the model's current one in place. A file saved with no lobby
        // address therefore doesn't blank an address set elsewhere.
        if (!value[0]) continue;
        if (!std::strcmp(line, "lobby_url")) {
            set_text(m->lobby_url, value);
        } else if (!std::strcmp(line, "preferred_ip")) {
            // The saved address fills both fields. np_refresh_host_ip then runs in draw_netplay
            // and keeps it if some adapter still has it.
            set_text(m->host_ip, value);
            set_text(m->preferred_ip, value);
        } else if (!std::strcmp(line, "preferred_port")) {
            set_text(m->host_port, value);
        }
    }
    std::fclose(f);
}

// Takes one error code from the service, turns it into text for the place where the player can act
// on it, and then clears it at the source. Name problems reopen the modal concerned; the rest go
// to the status line. Called after the pump in draw_netplay, so an error raised by that pump shows
// in the same frame.
void np_ingest_last_error(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb) {
    if (!m || !cb || !cb->last_error) return;
    const char* got = cb->last_error(cb->user);
    if (!got || !got[0]) return;
    char code[96];
    set_text(code, got);  // the slot's text may change once it is cleared
    static const struct {
        const char* code;
        const char* text;
    } kTexts[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy velmor-net-server main."},
        {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"lobby_no_answer", "The lobby did not answer. Check the lobby address, or try again later."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    bool known = false;
    if (!std::strcmp(code, "name_rejected")) {
        set_text(m->player_modal_error, launcher_i18n_text("That name can't be used. Please pick another one."));
        // The refused name is erased from the settings, so push_player_name won't send it again.
        // player_prompt_seeded is set because the modal is already being opened here, and
        // draw_netplay's own first-visit prompt must not follow it.
        m->settings.player_name[0] = '\0';
        m->netplay_name_edit[0] = '\0';
        m->player_modal_open = true;
        m->player_prompt_seeded = true;
        known = true;
    } else if (!std::strcmp(code, "lobby_name_rejected")) {
        set_text(m->host_name_error, launcher_i18n_text("That lobby name can't be used. Please rename the lobby."));
        // Reopens the host modal with the error in place, since the service may refuse the lobby
        // name after create_lobby has already closed it.
        m->host_modal_open = true;
        known = true;
    } else if (!std::strcmp(code, "cooldown")) {
        const char* e = cb->automatch_error ? cb->automatch_error(cb->user) : nullptr;
        set_status(m, launcher_i18n_text("Matchmaking: %s"), e && e[0] ? e : "Cooldown For Declining");
        known = true;
    } else {
        // The relay texts are tried before the table and get the current relay setting as well as
        // the code. A hit there sets known, which makes the table loop pass over its entries.
        const int relay = cb->relay_via_ice_get ? cb->relay_via_ice_get(cb->user) : 0;
        if (const char* t = launcher_model_relay_error_text(code, relay)) {
            set_status_text(m, launcher_i18n_text(t));
            known = true;
        }
        for (const auto& e : kTexts)
            if (!known && !std::strcmp(code, e.code)) {
                set_status_text(m, launcher_i18n_text(e.text));
                known = true;
            }
    }
    // A code nobody recognised is shown as it came, passed as an argument and not as the format.
    if (!known) set_status(m, launcher_i18n_text("Lobby error: %s"), code);
    // Cleared last, after code has been used. Without this the same error would be taken up on the
    // next frame too, reopening a modal the player had just closed.
    if (cb->clear_last_error) cb->clear_last_error(cb->user);
}

void np_set_network_settings_folder(const char* folder) { s_settings_root = folder ? folder : ""; }

// Puts the remembered state back to its starting values, so the next draw reads the settings file
// and sends the block list afresh. The folder given to np_set_network_settings_folder is kept.
void np_netplay_view_reset() {
    s_settings_read = false;
    s_blocks_sent = false;
    s_blocks_last[0] = '\0';
    s_checking_seen = false;
    s_host_error[0] = '\0';
    s_host_was_open = false;
}

// ---- Chat panel -----------------------------------------------------------------------------------

int chat_panel_send(LauncherModel* m, const ChatPanelIo& io, char* input, size_t input_size, const char* failure) {
    if (!input || !input_size) return 0;
    // Trims spaces from both ends in the field itself: "  hi " becomes "hi". Spaces alone leave an
    // empty field and nothing is sent.
    size_t start = 0;
    while (input[start] == ' ') ++start;
    // The source and target ranges overlap, which memmove allows and strcpy would not. The extra
    // byte moves the terminator along with the text.
    if (start) std::memmove(input, input + start, std::strlen(input + start) + 1);
    size_t len = std::strlen(input);
    while (len && input[len - 1] == ' ') input[--len] = '\0';
    if (!len || !io.send) return 0;
    char real[kEmojiRestoreBytes];
    // The field holds the display form of emoji, as the edit callback leaves it. This turns it
    // back into real text, which is what the service gets.
    emoji_restore(input, real);
    if (io.send(io.user, real) == 0) {
        // The field is emptied only after the service took the line. On a failure the trimmed text
        // stays, so the player can send it again without retyping.
        input[0] = '\0';
        return 1;
    }
    if (m) set_status_text(m, launcher_i18n_text(failure));
    return 0;
}

// Shared by its callers through io, which supplies the send, count and get functions. The input
// buffer must hold 256 bytes, since that size is given to the text field and to chat_panel_send.
// last_seen and refocus belong to the caller and carry the scroll and focus state from one frame
// to the next.
void draw_chat_panel(LauncherModel* m, const LauncherTheme* t, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure, char* input,
                     int* last_seen, bool* refocus) {
    ImGui::PushID(id);
    kit_label_in(th_link(*t), title);
    ImGui::Spacing();
    // The log takes the height left after the input row and 10 pixels of spacing, but at least 80.
    // With 200 available and a frame height of 20 it becomes 170.
    const float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10));
    if (imgui_begin_child("##chat_log", ImVec2(0, log_h), kImChildBorders)) {
        ImGui::PushTextWrapPos(0);
        const int n = io.count ? io.count(io.user) : 0;
        if (n <= 0) kit_label_in(th_text_dim(*t), empty_text);
        int last_seq = *last_seen;
        bool fetched = false;
        for (int i = 0; i < n && io.get; ++i) {
            VelmorLauncherCNetplayChatMessage msg;
            std::memset(&msg, 0, sizeof msg);
            if (!io.get(io.user, i, &msg)) continue;
            // The service filled these fixed arrays, so each is terminated here before it is used
            // as a string.
            msg.name[sizeof msg.name - 1] = msg.mid[sizeof msg.mid - 1] = '\0';
            msg.from_account[sizeof msg.from_account - 1] = msg.text[sizeof msg.text - 1] = '\0';
            // Recorded before the ignore check, so a line from an ignored player also counts as
            // seen. The last message read decides the value, which takes the messages as running
            // from oldest to newest.
            last_seq = msg.seq;
            fetched = true;
            // Status lines have no sender to show, so they skip the ignore check and the player
            // menu and appear dimmed.
            if (msg.status) {
                emoji_text_in(th_text_dim(*t), msg.text, 640);
                continue;
            }
            // The player's own lines are exempt from the ignore test, whatever the moderation list
            // says.
            if (!msg.is_local && velmor_moderation_is_ignored(msg.from_account)) continue;
            ImGui::PushID(i);
            emoji_text_in(msg.is_local ? th_ok(*t) : th_accent(*t), msg.name[0] ? msg.name : "?", 128);
            char rec[48];
            std::snprintf(rec, sizeof rec, "chat:%s", msg.mid);
            kit_record_last(rec);
            // The menu attaches to the item drawn last, so this has to come right after the name
            // and before the message text. The pushed index gives each line its own popup.
            if (!msg.is_local) np_player_menu(m, t, msg.from_account, msg.name, msg.mid);
            ImGui::SameLine(0, 6);
            char shown[640];
            emoji_display(msg.text, shown, sizeof shown);
            ImGui::TextUnformatted(shown);
            ImGui::PopID();
        }
        // The log jumps to the end only when the newest number differs from the one already seen.
        // Scrolling on each frame would stop the player from reading back.
        if (fetched && last_seq != *last_seen) {
            ImGui::SetScrollHereY(1.0f);
            *last_seen = last_seq;
        }
        ImGui::PopTextWrapPos();
    }
    // ImGui requires EndChild even when the begin call returned false, so it stands outside the
    // if.
    ImGui::EndChild();
    ImGui::SetNextItemWidth(std::max(40.0f, ImGui::GetContentRegionAvail().x - 80));
    // SetKeyboardFocusHere acts on the next item, so it must come directly before the text field.
    // The request was left by Enter on an earlier frame.
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    // With this flag the field reports true on Enter and gives up the focus, which is why the
    // Enter branch asks for it back and the button branch does not. The callback runs on each edit
    // to handle emoji.
    const bool enter = ImGui::InputTextWithHint("##chat_edit", launcher_i18n_text(hint), input, 256,
                                                ImGuiInputTextFlags_EnterReturnsTrue |
                                                    ImGuiInputTextFlags_CallbackEdit,
                                                emoji_input_callback);
    kit_record_last("##chat_edit");
    ImGui::SameLine(0, 8);
    const bool clicked = kit_button("Send", ImVec2(72, 0));
    if (enter) {
        *refocus = true;
        chat_panel_send(m, io, input, 256, failure);
    } else if (clicked) {
        chat_panel_send(m, io, input, 256, failure);
    }
    ImGui::PopID();
}

// ---- Player menu --------------------------------------------------------------------------------

void np_player_menu(LauncherModel* m, const LauncherTheme* t, const char* account, const char* name,
                    const char* mid) {
    // Offered in the online mode alone (2). In LAN mode (1) the name has no menu at all.
    if (!m || m->netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    const char* who = name && name[0] ? name : "Player";
    emoji_text_in(th_text_dim(*t), who, 96);
    ImGui::Separator();
    if (account && account[0]) {
        const int level = velmor_moderation_level(account);
        const bool blocked = level == kVelmorModerationBlocked;
        // The item is ticked for a level of either kind and disabled while the player is blocked,
        // so a block can't be turned into a mere ignore by a click here. Clicking at level 0 sets
        // the ignore level, and clicking while ignored returns it to 0.
        if (ImGui::MenuItem(launcher_i18n_text("Ignore Player"), nullptr, level != 0, !blocked))
            velmor_moderation_set(account, name ? name : "", level ? 0 : kVelmorModerationIgnored);
        kit_record_last("Ignore Player");
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", launcher_i18n_text(blocked ? "Already blocked, which includes this"
                                                               : "Hide their chat. They can still be in your lobby."));
        if (ImGui::MenuItem(launcher_i18n_text("Block Player"), nullptr, blocked))
            velmor_moderation_set(account, name ? name : "", blocked ? 0 : kVelmorModerationBlocked);
        kit_record_last("Block Player");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", launcher_i18n_text("Hide their chat, hide them from the lists, and ask the "
                                                       "matchmaker not to pair you."));
        VelmorLauncherCNetplayCallbacks* cb = netplay(m);
        // Reporting needs a message id. The players-online table passes null for it, so its menu
        // has no report entry, while a chat line's menu does.
        if (cb && cb->chat_report && mid && mid[0]) {
            ImGui::Separator();
            if (ImGui::MenuItem(launcher_i18n_text("Report Message..."))) {
                set_text(m->report_message_id, mid);
                set_text(m->report_player_name, who);
                m->report_note[0] = '\0';
                m->report_reason = 0;
                m->report_error[0] = '\0';
                m->report_modal_open = true;
            }
            kit_record_last("Report Message...");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", launcher_i18n_text("Send this line to the server's moderation queue. The "
                                                           "server records what IT relayed, not text from here."));
        }
        ImGui::Separator();
        if (ImGui::MenuItem(launcher_i18n_text("Moderation list..."))) m->moderation_list_open = true;
        kit_record_last("Moderation list...");
    } else {
        kit_label_in(th_text_dim(*t), "Signed-out players cannot be ignored:");
        kit_label_in(th_text_dim(*t), "there is no account to remember.");
    }
    ImGui::EndPopup();
}

// ---- Mode page ------------------------------------------------------------------------------------

void np_display_size_combo(LauncherModel* m) {
    if (!m->netplay_view_labels || m->netplay_view_count <= 1) return;
    int& index = m->settings.netplay_view_index;
    // The saved index may come from a time with more views. With 3 views, a saved 5 becomes 2, and
    // the label lookup below stays in range.
    index = std::clamp(index, 0, m->netplay_view_count - 1);
    ImGui::SetNextItemWidth(200);
    const char* preview = m->netplay_view_labels[index] ? m->netplay_view_labels[index] : "";
    if (ImGui::BeginCombo(launcher_i18n_text("Your display##netplay_view"), preview)) {
        for (int i = 0; i < m->netplay_view_count; ++i)
            if (ImGui::Selectable(m->netplay_view_labels[i] ? m->netplay_view_labels[i] : "", i == index)) index = i;
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", launcher_i18n_text("Only changes your view. Other players can use a different size."));
    ImGui::Spacing();
}

namespace {

void go_online(LauncherModel* m) {
    m->netplay_mode = 2;
    // Forces draw_netplay to connect and ask for the list on its first frame, even if a LAN list
    // had been requested before.
    m->lobby_listed = false;
    set_status_text(m, "Connecting to lobby server\xE2\x80\xA6");
    launcher_model_set_view(m, kLauncherViewNetplay);
}

}  // namespace

bool np_mode_card(const LauncherTheme* t, const char* id, const char* title, const char* body, float width,
                  bool accent) {
    ImGui::PushID(id);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // An invisible button takes the click for the whole card, and the panel and texts are then
    // painted over it. Being an ordinary item it also answers to keyboard and gamepad focus, and
    // it returns false inside BeginDisabled.
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
    kit_record_last(id);
    const bool hot = ImGui::IsItemHovered() || imgui_last_item_nav_focused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 bottom(top.x + width, top.y + 150);
    dl->AddRectFilled(top, bottom, th_col32(hot ? th_hover(*t) : th_panel(*t)), 10);
    const LauncherThemeColor& outline = !hot ? th_border(*t) : accent ? th_accent(*t) : th_focus(*t);
    dl->AddRect(top, bottom, th_col32(outline), 10, 0, hot ? 2.0f : 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(top.x + 20, top.y + 18));
    kit_text_in(accent ? th_link(*t) : th_text(*t), launcher_i18n_text(title));
    ImGui::SetCursorScreenPos(ImVec2(top.x + 20, top.y + 50));
    // The wrap position is window-local, while the cursor already stands 20 pixels into the card.
    // For a width of 420 the text runs from 20 to 20 + 420 - 68 = 372, which leaves 48 pixels free
    // on the right.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 48 - 20);
    kit_text_in(th_text_dim(*t), launcher_i18n_text(body));
    ImGui::PopTextWrapPos();
    // Drawing the texts moved the cursor about, so it is set explicitly to 14 pixels below the
    // card's 150.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 164));
    ImGui::PopID();
    return clicked;
}

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme* t, float) {
    if (!m) return;
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    // Run on this page too, so that the sign-in state read further down can move on while the
    // player waits here.
    if (cb && cb->pump) cb->pump(cb->user);
    np_display_size_combo(m);
    kit_label_in(th_link(*t), "NETPLAY");
    const float avail = ImGui::GetContentRegionAvail().x;
    // Two cards side by side: 420 each when there is more than 900 of width, otherwise half of
    // what remains after 30 pixels. A width of 830 gives 400.
    const float card_w = avail > 900 ? 420.0f : (avail - 30) / 2;
    kit_wrapped_in(th_text_dim(*t),
               launcher_i18n_text("How do you want to play? You can change this any time by coming back here."),
               std::min(760.0f, avail));
    ImGui::Dummy(ImVec2(0, 18));
    const ImVec2 top = ImGui::GetCursorPos();
    if (np_mode_card(t, "lan", "LAN / Direct IP",
                     "Play with someone on your network, or connect straight to an address they give you. No "
                     "account, no lobby server.",
                     card_w, false)) {
        // Both fields are set before the view changes, so the first draw_netplay sees LAN mode and
        // asks for the LAN list.
        m->lobby_listed = false;
        m->netplay_mode = 1;
        m->lobby_status_text[0] = '\0';
        launcher_model_set_view(m, kLauncherViewNetplay);
    }
    ImGui::SetCursorPos(ImVec2(top.x + card_w + 24, top.y));
    const bool sign_in = sign_in_offered(cb);
    const int state = sign_in ? account_state(cb) : 0;
    const bool fresh = checking_fresh(state);
    const char* body = "Find players on the lobby server. This server does not offer sign-in, so you will play as a "
                       "guest.";
    if (sign_in)
        body = fresh ? "Checking your saved sign-in\xE2\x80\xA6"
                     : "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
    if (fresh) ImGui::BeginDisabled();
    const bool online = np_mode_card(t, "online", "Online Netplay", body, card_w, true);
    if (fresh) ImGui::EndDisabled();
    if (online && !fresh) {
        // A signed-in player, or one on a server without sign-in, goes straight to the lobby list.
        // The others are taken to the page view first. While the saved sign-in is freshly being
        // checked the card is disabled, so the choice isn't made on a state about to change.
        if (!sign_in || state == 2) {
            go_online(m);
        } else {
            launcher_model_set_view(m, kLauncherViewNetplayPage);
        }
    }
    ImGui::SetCursorPos(ImVec2(top.x, top.y + 190));
    if (!sign_in) return;
    if (state == 2) {
        kit_label_in(th_text_dim(*t), "Signed in as");
        ImGui::SameLine(0, 6);
        emoji_text_in(th_ok(*t), cb_text(cb, cb->account_handle), 128);
    } else if (state == 1) {
        kit_label_in(th_text_dim(*t), fresh ? "Checking your saved sign-in\xE2\x80\xA6"
                                        : "Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest.");
    } else if (state == 3) {
        const char* err = cb_text(cb, cb->account_error);
        char line[384];
        std::snprintf(line, sizeof line, launcher_i18n_text("Not signed in%s%s"), err[0] ? " \xE2\x80\x94 " : "", err);
        kit_wrapped_in(th_bad(*t), line, 760);
    }
}

// ---- Netplay view ------------------------------------------------------------------------------

namespace {

void draw_lobby_table(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb) {
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_BordersInnerH;
    // Pushed before BeginTable because the table takes its cell padding from the style when it
    // begins. The early return must pop it as well, or the style stack would be left unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    if (!ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableSetupColumn(launcher_i18n_text("Lobby"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(launcher_i18n_text("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(launcher_i18n_text("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn(launcher_i18n_text("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(launcher_i18n_text("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    const int n = cb->list_count ? cb->list_count(cb->user) : 0;
    const float row_h = 32;
    // Moves the cursor down so an item of height h sits in the middle of the 32-pixel row: 16
    // pixels of text move by 8. An item taller than the row isn't moved up.
    auto centre = [row_h](float h) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (row_h - h) * 0.5f));
    };
    if (n <= 0) {
        ImGui::TableNextRow(0, row_h);
        ImGui::TableSetColumnIndex(0);
        centre(ImGui::GetTextLineHeight());
        ImGui::TextUnformatted(launcher_i18n_text("No lobbies yet - host one."));
        kit_record_last("No lobbies yet - host one.");
    }
    const bool disc_ok = launcher_model_netplay_disc_ok(m);
    for (int i = 0; i < n && cb->list_get; ++i) {
        VelmorLauncherCNetplayLobby l;
        std::memset(&l, 0, sizeof l);
        if (!cb->list_get(cb->user, i, &l)) continue;
        l.id[sizeof l.id - 1] = l.name[sizeof l.name - 1] = l.host_country[sizeof l.host_country - 1] = '\0';
        ImGui::PushID(i);
        ImGui::TableNextRow(0, row_h);
        ImGui::TableSetColumnIndex(0);
        const float row_y = ImGui::GetCursorPosY();
        // The selectable covers the full row, and AllowItemOverlap lets the Join button drawn over
        // its last column still receive clicks. One click selects; a double click also joins.
        if (ImGui::Selectable("##lobby_row", i == m->netplay_selected_room,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                  ImGuiSelectableFlags_AllowItemOverlap,
                              ImVec2(0, row_h))) {
            m->netplay_selected_room = i;
            m->lobby_status_text[0] = '\0';
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
        }
        ImGui::SameLine(0, 0);
        // The selectable moved the cursor past the row. SameLine and this line bring it back to
        // the row's top so the flag and name land on the selectable instead of beneath it.
        ImGui::SetCursorPosY(row_y);
        centre(ImGui::GetTextLineHeight());
        np_draw_country_flag(t, l.host_country);
        char name[200];
        char shown[192];
        emoji_display(l.name[0] ? l.name : launcher_i18n_text("Unnamed lobby"), shown, sizeof shown);
        const bool link = l.reserved == 1;
        std::snprintf(name, sizeof name, "%s%s", shown,
                      link && l.has_password ? "  [PSX-Link] [locked]"
                      : link                 ? "  [PSX-Link]"
                      : l.has_password       ? "  [locked]"
                                             : "");
        ImGui::TextUnformatted(name);
        char cell[48];
        ImGui::TableSetColumnIndex(1);
        centre(ImGui::GetTextLineHeight());
        std::snprintf(cell, sizeof cell, "%d/%d", l.player_count, l.max_slots);
        ImGui::TextUnformatted(cell);
        ImGui::TableSetColumnIndex(2);
        centre(ImGui::GetTextLineHeight());
        if (l.allow_spectators && l.max_spectators > 0) {
            std::snprintf(cell, sizeof cell, "%d/%d", l.spectator_count, l.max_spectators);
            ImGui::TextUnformatted(cell);
        } else {
            kit_label_in(th_text_dim(*t), "No");
        }
        ImGui::TableSetColumnIndex(3);
        centre(ImGui::GetTextLineHeight());
        // A negative time means no measurement and shows a dash. An estimated one gets a tilde and
        // the dim colour, so "~40 ms" is not mistaken for a measured "40 ms".
        if (l.rtt_ms < 0) {
            kit_text_in(th_text_dim(*t), "\xE2\x80\x94");
        } else if (l.latency_estimated) {
            std::snprintf(cell, sizeof cell, "~%d ms", l.rtt_ms);
            kit_text_in(th_text_dim(*t), cell);
        } else {
            std::snprintf(cell, sizeof cell, "%d ms", l.rtt_ms);
            ImGui::TextUnformatted(cell);
        }
        ImGui::TableSetColumnIndex(4);
        centre(24);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 64) * 0.5f));
        // Vertical padding is half of what the font leaves of 24 pixels, so the label fits the low
        // button at the current font size. With a 16-pixel font that is 4 above and 4 below.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, (24 - ImGui::GetFontSize()) * 0.5f));
        if (!disc_ok) ImGui::BeginDisabled();
        const bool join = ImGui::Button(launcher_i18n_text("Join"), ImVec2(64, 24));
        if (!disc_ok) ImGui::EndDisabled();
        ImGui::PopStyleVar();
        char rec[32];
        std::snprintf(rec, sizeof rec, "Join##%d", i);
        kit_record_last(rec);
        // A disabled button reports no click, so a click over it is detected by hand. That lets
        // the player learn from the status line why joining is off.
        if (join || (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
                     ImGui::IsMouseClicked(ImGuiMouseButton_Left))) {
            m->netplay_selected_room = i;
            m->lobby_status_text[0] = '\0';
            if (!launcher_model_netplay_disc_ok(m))
                set_status_text(m, m->netplay_disc_note[0] ? m->netplay_disc_note
                                                           : "Mount the supported .cue dump before joining.");
            else
                np_join_selected(m);
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// The caller has already checked online_count and online_get, so both are called here without a
// test. The 300-pixel width and the 20-pixel gap make up the 320 that draw_netplay takes off the
// lobby list.
void draw_online_column(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb, float h) {
    if (!imgui_begin_child("netplay_online", ImVec2(300, h), 0)) {
        ImGui::EndChild();
        return;
    }
    kit_label_in(th_link(*t), "PLAYERS ONLINE");
    const int n = cb->online_count(cb->user);
    ImGui::SameLine();
    char count[16];
    std::snprintf(count, sizeof count, "%d", std::max(0, n));
    kit_text_in(th_text_dim(*t), count);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Players on the lobby server for this game."));
    if (n <= 0) {
        kit_label_in(th_text_dim(*t), "Nobody else is online for this game.");
        ImGui::EndChild();
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    // EndTable belongs inside this if, since ImGui wants it only after a successful BeginTable.
    // The style pop and EndChild below run either way.
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(launcher_i18n_text("Player"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(launcher_i18n_text("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
        for (int i = 0; i < n; ++i) {
            VelmorLauncherCNetplayOnlinePlayer p;
            std::memset(&p, 0, sizeof p);
            if (!cb->online_get(cb->user, i, &p)) continue;
            p.name[sizeof p.name - 1] = p.account[sizeof p.account - 1] = '\0';
            p.country[sizeof p.country - 1] = p.lobby_name[sizeof p.lobby_name - 1] = '\0';
            // A blocked player ends the listing there.
            if (!p.is_local && velmor_moderation_is_blocked(p.account)) break;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 26);
            ImGui::TableSetColumnIndex(0);
            np_draw_country_flag(t, p.country);
            char shown[96];
            emoji_display(p.name[0] ? p.name : launcher_i18n_text("Player"), shown, sizeof shown);
            if (p.is_local) {
                kit_text_in(th_link(*t), shown);
                ImGui::SameLine(0, 4);
                kit_label_in(th_text_dim(*t), "(you)");
            } else {
                ImGui::TextUnformatted(shown);
                // Follows the name directly because the menu attaches to the last item. There is
                // no message behind this row, hence the null message id.
                np_player_menu(m, t, p.account, p.name, nullptr);
                if (velmor_moderation_is_ignored(p.account)) {
                    ImGui::SameLine(0, 4);
                    kit_label_in(th_text_dim(*t), "(ignored)");
                }
            }
            ImGui::TableSetColumnIndex(1);
            if (p.in_lobby) {
                if (p.hosting) kit_label_in(th_ok(*t), "Hosting");
                else kit_label_in(th_text(*t), "In lobby");
                if (p.lobby_name[0] && ImGui::IsItemHovered()) {
                    char lobby[96];
                    emoji_display(p.lobby_name, lobby, sizeof lobby);
                    ImGui::BeginTooltip();
                    ImGui::TextUnformatted(lobby);
                    ImGui::EndTooltip();
                }
            } else {
                kit_label_in(th_text_dim(*t), "Browsing");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

}  // namespace

void draw_netplay(LauncherModel* m, const LauncherTheme* t, float) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    if (!cb) return;
    np_display_size_combo(m);
    // The order matters: the file is read before the port default fills a gap, the loaded address
    // reaches the service before the list block below can connect, and the address refresh comes
    // last so that it can honour the loaded preference.
    if (!s_settings_read) {
        s_settings_read = true;
        np_load_network_settings(m);
        if (!m->host_port[0]) set_text(m->host_port, "7777");
        if (m->lobby_url[0] && cb->set_lobby_url) cb->set_lobby_url(cb->user, m->lobby_url);
        if (cb->relay_via_ice_set) cb->relay_via_ice_set(cb->user, 1);
        if (cb->relay_host_set) cb->relay_host_set(cb->user, 1);
        np_refresh_host_ip(m);
    }
    // Asks once for a name when none is in effect. The seeded flag stops the question from coming
    // back on the next frame, and the player modal clears it when the player cancels without a
    // name.
    if (!np_effective_name(m)[0] && !m->player_modal_open && !m->player_prompt_seeded) {
        m->player_prompt_seeded = true;
        set_text(m->netplay_name_edit, np_effective_name(m));
        m->player_modal_error[0] = '\0';
        m->player_modal_open = true;
    }
    const bool lan = m->netplay_mode == 1;
    if (!m->lobby_listed) {
        if (lan) {
            // The LAN scope is set before the request, so the list asked for is the LAN one. No
            // connection to the lobby server is started on this path.
            if (cb->list_scope_set) cb->list_scope_set(cb->user, 1);
            if (cb->request_list) cb->request_list(cb->user);
            m->lobby_listed = true;
            m->lobby_status_text[0] = '\0';
        } else {
            np_connect_and_list(m);
        }
        m->netplay_selected_room = -1;
    }
    // The pump comes first, so the error, the pending start and the connection state read below
    // are those of this frame.
    if (cb->pump) cb->pump(cb->user);
    np_ingest_last_error(m, cb);
    if (cb->launch_pending && cb->launch_pending(cb->user)) np_try_launch(m);
    const bool connected = cb->connected && cb->connected(cb->user);
    if (connected) {
        // Compared by prefix so that just the connecting text is removed. Another message, such as
        // a failed join, stays until something else replaces it.
        if (starts_with(m->lobby_status_text, "Connecting")) m->lobby_status_text[0] = '\0';
    } else if ((!cb->connecting || !cb->connecting(cb->user)) && m->lobby_listed &&
               starts_with(m->lobby_status_text, "Connecting")) {
        // Replaces the connecting text once the service is neither connected nor trying. As the
        // new text doesn't begin with "Connecting", this branch won't run again for the same
        // attempt.
        set_status_text(m, "Could not reach lobby server.");
    }

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Below 880 pixels of width the players column is dropped so that the lobby table keeps enough
    // room. At 1000 the list gets 680 and the column starts 20 pixels after it.
    const bool online_col = !lan && cb->online_count && cb->online_get && avail.x >= 880;
    const bool chat = !lan && cb->server_chat_send && cb->server_chat_count && cb->server_chat_get &&
                      cb->connected && connected && avail.y > 430;
    const float gap = std::max(10.0f, ImGui::GetStyle().ItemSpacing.y * 2);
    const float list_w = online_col ? avail.x - 320 : avail.x;
    // Reserves 230 for the chat panel, the gap and 2 spare pixels. With 600 available and a gap of
    // 10 the list gets 358, and the chat starts at 368 and ends at 598. The chat condition asks
    // for more than 430 in height, so the list doesn't shrink to nothing.
    const float list_h = chat ? avail.y - 230 - gap - 2 : avail.y;
    const ImVec2 top = ImGui::GetCursorPos();
    // Transparent child backgrounds for the panels below; the matching pop is at the end of the
    // function, after the last child.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (imgui_begin_child("netplay_lobbies", ImVec2(list_w, list_h), 0)) {
        kit_label_in(th_link(*t), "LOBBIES");
        if (m->lobby_status_text[0]) kit_wrapped_in(th_bad(*t), m->lobby_status_text, 0);
        np_push_blocks(m);
        // Scope 1 is LAN and 2 is online. It is set ahead of the table because the table reads the
        // service's rows in the same frame.
        if (cb->list_scope_set) cb->list_scope_set(cb->user, lan ? 1 : 2);
        draw_lobby_table(m, t, cb);
    }
    ImGui::EndChild();
    if (online_col) {
        ImGui::SetCursorPos(ImVec2(top.x + list_w + 20, top.y));
        draw_online_column(m, t, cb, list_h);
    }
    if (chat) {
        ImGui::SetCursorPos(ImVec2(top.x, top.y + list_h + gap));
        if (imgui_begin_child("netplay_server_chat", ImVec2(avail.x, 230), 0)) {
            const ChatPanelIo io = {cb->user, cb->server_chat_send, cb->server_chat_count, cb->server_chat_get};
            draw_chat_panel(m, t, io, "server_chat", "SERVER CHAT",
                            "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while "
                            "you are here.",
                            "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                            m->server_chat_input, &m->server_chat_seen, &m->server_chat_refocus);
        }
        ImGui::EndChild();
    }
    ImGui::PopStyleColor();
}

// ---- Host Lobby ---------------------------------------------------------------------------------

namespace {

// The player-count choice kept within 2..the room limit; the limits.
struct RoomLimits {
    int room, online;
};
// Brings the chosen player count into range and returns both limits. Limits stop at 8. With a room
// limit of 4, a choice of 6 becomes 4 and a choice of 1 becomes 2.
RoomLimits settle_players(LauncherModel* m) {
    RoomLimits r;
    r.room = std::min(8, launcher_model_netplay_room_max_players(m, m->host_lan_room ? 1 : 0));
    r.online = std::min(8, launcher_model_netplay_room_max_players(m, 0));
    // The upper bound is raised to at least 2 because std::clamp is undefined when the upper bound
    // is below the lower. r.room itself is returned unraised, so the modal can still see a limit
    // below 3.
    m->host_max_players = std::clamp(m->host_max_players, 2, std::max(2, r.room));
    return r;
}

void host_address_label(const VelmorLauncherCNetplayLocalAddress& a, char* out, size_t size) {
    if (a.adapter[0]) std::snprintf(out, size, "%s (%s)", a.adapter, a.address);
    else std::snprintf(out, size, "%s", a.address);
}

// The advertised address: read-only with one adapter address, else a choice
// among them. True when the player picked one (it becomes the preferred one).
bool host_address_field(LauncherModel* m, const char* id) {
    // With no address or just one there is nothing to choose. The field is read-only, so the
    // address can be selected and copied but not typed over.
    if (m->host_ip_count < 2) {
        ImGui::InputText(id, m->host_ip, sizeof m->host_ip, ImGuiInputTextFlags_ReadOnly);
        return false;
    }
    // If the shown address isn't in the list, the first entry is used as the preview and marked as
    // current, without changing the model.
    int current = 0;
    for (int i = 0; i < m->host_ip_count; ++i)
        if (!std::strcmp(m->host_ips[i].address, m->host_ip)) {
            current = i;
            break;
        }
    bool picked = false;
    char label[140];
    host_address_label(m->host_ips[current], label, sizeof label);
    if (ImGui::BeginCombo(id, label)) {
        for (int i = 0; i < m->host_ip_count; ++i) {
            host_address_label(m->host_ips[i], label, sizeof label);
            ImGui::PushID(i);
            if (ImGui::Selectable(label, i == current)) {
                char chosen[64];
                set_text(chosen, m->host_ips[i].address);
                set_text(m->host_ip, chosen);
                set_text(m->preferred_ip, chosen);
                picked = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return picked;
}

// Checks the form, settles a port and asks the service for the room. A failure leaves
// host_modal_open set and puts its reason in the modal; success clears the flag, and the caller
// closes the popup on seeing that.
void create_lobby(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    if (!cb) return;
    // The name and the disc are checked before anything is connected or bound, so these two
    // refusals leave the service's connection as it was.
    if (cb->name_rejected && cb->name_rejected(cb->user, m->room_name)) {
        set_text(m->host_name_error, launcher_i18n_text("That lobby name can't be used. Please rename the lobby."));
        return;
    }
    if (!launcher_model_netplay_disc_ok(m)) {
        set_text(s_host_error, m->netplay_disc_note[0] ? m->netplay_disc_note : "Disc TOC not valid for netplay.");
        return;
    }
    if (!cb->create) return;
    const bool lan = m->host_lan_room;
    // An online room needs the lobby server, so a connect is started if there is none. A LAN room
    // skips it.
    if (!lan) np_connect_and_list(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->host_ip[0] ? m->host_ip : "127.0.0.1",
                  m->host_port[0] ? m->host_port : "7777");
    const int port = launcher_endpoint_port(endpoint);
    const char* port_text = m->host_port[0] ? m->host_port : "7777";
    // Both messages are made before the port test because they serve twice: when the local test
    // fails and when create reports the port as taken.
    char online_busy[160], lan_busy[160];
    std::snprintf(online_busy, sizeof online_busy, launcher_i18n_text("No free UDP port near %s. Try again."),
                  port_text);
    std::snprintf(lan_busy, sizeof lan_busy,
                  launcher_i18n_text("Port %s is already in use. Choose a different port for this LAN lobby."),
                  port_text);
    // An online room may move to another port: if 7777 is taken and 7778 is free, the endpoint is
    // rewritten to 7778. A LAN room is refused instead, because its guests may have been told the
    // port by hand.
    if (!lan) {
        const int free_port = launcher_udp_find_free_port(unsigned(port), 32);
        if (free_port < 0 ||
            (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            set_text(s_host_error, online_busy);
            return;
        }
    } else if (!launcher_udp_port_available(unsigned(port))) {
        set_text(s_host_error, lan_busy);
        return;
    }
    settle_players(m);
    const int players = m->host_max_players;
    // The match options go to the service ahead of create, so they are already set when the room
    // comes into being.
    if (cb->rollback_set) cb->rollback_set(cb->user, m->netplay_rollback ? 1 : 0);
    if (cb->input_prediction_set) cb->input_prediction_set(cb->user, m->netplay_input_prediction);
    if (cb->input_delay_set) cb->input_delay_set(cb->user, m->netplay_input_delay);
    push_player_name(m, cb);
    const int rc = cb->create(cb->user, m->room_name[0] ? m->room_name : "Netplay Lobby", endpoint,
                              m->host_password, &m->settings, lan ? 1 : 0, players);
    // -4 is the service's answer for a port it couldn't use. It can come even after the test above
    // passed, since another program may take the port in between.
    if (rc == -4) {
        set_text(s_host_error, lan ? lan_busy : online_busy);
        return;
    }
    if (rc != 0) {
        set_text(s_host_error, launcher_i18n_text("Could not create lobby."));
        return;
    }
    endpoint[sizeof endpoint - 1] = '\0';
    // The port is read back from the endpoint because the online search may have changed it.
    // Searching from the right finds the separator before the port. The field and the saved
    // settings then hold the port really in use.
    if (const char* colon = std::strrchr(endpoint, ':')) set_text(m->host_port, colon + 1);
    set_text(m->lan_host_address, endpoint);
    set_text(m->preferred_ip, m->host_ip);
    np_save_network_settings(m);
    m->netplay_room_max_players = players;
    s_host_error[0] = '\0';
    // Also true for an online room when the service reports no connection at this moment.
    m->lan_mode = lan || (cb->connected && !cb->connected(cb->user));
    m->host_modal_open = false;
}

}  // namespace

bool np_host_create_enabled(const LauncherModel* m) {
    // The two words are placeholders that can stand in host_ip when no address is known. They
    // aren't empty, so they have to be ruled out by name.
    return port_text_valid(m->host_port) && m->host_ip[0] && std::strcmp(m->host_ip, "Unavailable") != 0 &&
           std::strcmp(m->host_ip, "Detecting...") != 0 && launcher_model_netplay_disc_ok(m);
}

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme* t) {
    // Without netplay the modal counts as closed even if its flag is set, so cb is known to be
    // non-null in the body below.
    const bool open = m->host_modal_open && netplay(m);
    if (!open) {
        s_host_error[0] = '\0';
        s_host_was_open = false;
    } else if (!s_host_was_open) {
        // Just opened by the footer's Host action: fresh addresses and a port.
        s_host_was_open = true;
        np_refresh_host_ip(m);
        if (!m->host_port[0]) set_text(m->host_port, "7777");
    }
    const char* title = launcher_i18n_text("Host Lobby");
    if (!modal_begin(title, open, 520)) return;
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    kit_label_in(th_text_dim(*t), "Lobby name");
    ImGui::SetNextItemWidth(430);
    // Editing the name removes the error about the old one. The error is also held back while the
    // field is active, so it doesn't flash up as the player types.
    if (ImGui::InputText("##host_lobby_name", m->room_name, sizeof m->room_name)) m->host_name_error[0] = '\0';
    kit_record_last("##host_lobby_name");
    if (m->host_name_error[0] && !ImGui::IsItemActive()) kit_wrapped_in(th_bad(*t), m->host_name_error, 430);

    // The two-console lobby kind needs slots this service leaves empty.
    const bool kind_section = cb->link_available && cb->link_mode_get && cb->link_mode_set &&
                              cb->link_available(cb->user);
    int kind = kind_section ? cb->link_mode_get(cb->user) : 0;
    if (kind_section) {
        kit_label_in(th_text_dim(*t), "Lobby Type");
        static const char* const kKinds[] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                             "PSX-Link \xE2\x80\x94 2 consoles, 4 players"};
        ImGui::SetNextItemWidth(220);
        if (ImGui::BeginCombo("##host_lobby_kind", launcher_i18n_text(kKinds[kind == 1 ? 1 : 0]))) {
            for (int k = 0; k < 2; ++k)
                if (ImGui::Selectable(launcher_i18n_text(kKinds[k]), kind == k)) {
                    cb->link_mode_set(cb->user, k);
                    kind = k;
                }
            ImGui::EndCombo();
        }
        if (kind == 1) {
            ImGui::SameLine();
            kit_label_in(th_text_dim(*t), "P1/P2 on console A, P3/P4 on console B");
        }
        // The lobby type fixes the count at 4 or 2 on each frame, which is why the player combo is
        // disabled whenever this section is shown. settle_players comes afterwards and may still
        // lower it to the room limit.
        m->host_max_players = kind == 1 ? 4 : 2;
    }
    const RoomLimits lim = settle_players(m);
    kit_label_in(th_text_dim(*t), "Max Players");
    // With a room limit below 3 the only possible choice is 2, so the combo is shown but can't be
    // opened.
    const bool combo_off = kind_section || lim.room < 3;
    char preview[8];
    std::snprintf(preview, sizeof preview, "%d", m->host_max_players);
    if (combo_off) ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(140);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= lim.room; ++n) {
            char item[8];
            std::snprintf(item, sizeof item, "%d", n);
            if (ImGui::Selectable(item, n == m->host_max_players)) m->host_max_players = n;
        }
        ImGui::EndCombo();
    }
    kit_record_last("##host_max_players");
    if (combo_off) ImGui::EndDisabled();
    ImGui::SameLine();
    // Explains a LAN limit that is lower than the online one. With 2 for LAN and 4 online it names
    // both, so the player knows where the larger room is to be had.
    if (m->host_lan_room && lim.room < lim.online) {
        char note[96];
        std::snprintf(note, sizeof note, launcher_i18n_text("(LAN / Direct IP rooms are %d-player)"), lim.room);
        kit_text_in(th_text_dim(*t), note);
        kit_record_last("(LAN / Direct IP rooms are %d-player)");
        std::snprintf(note, sizeof note, launcher_i18n_text("Host online for up to %d players."), lim.online);
        kit_text_in(th_text_dim(*t), note);
        kit_record_last("Host online for up to %d players.");
    } else if (combo_off) {
        kit_label_in(th_text_dim(*t), !kind_section ? "(this game is 2-player)"
                                  : kind == 1   ? "(set by lobby type)"
                                                : "(one console seats 2)");
    } else {
        ImGui::NewLine();
    }

    if (cb->allow_spectators_get && cb->allow_spectators_set && !m->host_lan_room) {
        bool on = cb->allow_spectators_get(cb->user) != 0;
        if (kit_checkbox("Allow Spectators", &on)) cb->allow_spectators_set(cb->user, on ? 1 : 0);
        ImGui::SameLine();
        char note[64];
        std::snprintf(note, sizeof note, launcher_i18n_text("up to %d, on top of the players"), 4);
        kit_text_in(th_text_dim(*t), note);
    }

    if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        kit_label_in(th_text_dim(*t), "Advertised IP Address");
        ImGui::TableSetColumnIndex(1);
        kit_label_in(th_text_dim(*t), "Port");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-FLT_MIN);
        // A pick is saved at once. The port field saves when editing ends, so a half-typed number
        // isn't written to the file at each key.
        if (host_address_field(m, "##host_ip")) np_save_network_settings(m);
        kit_record_last("##host_ip");
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::InputText("##host_port", m->host_port, sizeof m->host_port, ImGuiInputTextFlags_CharsDecimal);
        kit_record_last("##host_port");
        if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
        ImGui::EndTable();
    }

    kit_label_in(th_text_dim(*t), "Password (optional)");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", m->host_password, sizeof m->host_password, ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (kit_button("Cancel", ImVec2(120, 0))) {
        m->host_modal_open = false;
        s_host_error[0] = '\0';
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool can = np_host_create_enabled(m);
    if (!can) ImGui::BeginDisabled();
    const bool create = kit_button("Create Lobby", ImVec2(150, 0));
    if (!can) {
        ImGui::EndDisabled();
        // The tooltip flag lets a disabled button count as hovered, so the player can find out
        // that the disc is what holds the button back.
        if (!launcher_model_netplay_disc_ok(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", m->netplay_disc_note[0] ? m->netplay_disc_note
                                                            : launcher_i18n_text("Mount the supported .cue dump for netplay."));
    }
    // create_lobby reports through the model: the flag still being set means it failed, and the
    // popup stays up with the error below the buttons.
    if (create && can) {
        create_lobby(m);
        if (!m->host_modal_open) ImGui::CloseCurrentPopup();
    }
    if (s_host_error[0]) kit_wrapped_in(th_bad(*t), s_host_error, 430);
    ImGui::EndPopup();
}

const char* np_host_modal_error() { return s_host_error; }

// ---- Automatch and Match found ---------------------------------------------------------------------

void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme* t) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    // "Match found" follows the service's state alone.
    const int am = cb && cb->automatch_state ? cb->automatch_state(cb->user) : 0;
    const bool found = am == 2 || am == 3;
    const char* found_title = launcher_i18n_text("Match found");
    // OpenPopup is called once, on the frame the match first appears. The flag is dropped when the
    // state leaves 2 and 3, so the next match opens the popup again.
    if (found && !m->match_found_open) {
        m->match_found_open = true;
        ImGui::OpenPopup(found_title);
    }
    if (!found) m->match_found_open = false;
    kit_center_next_window();
    if (ImGui::BeginPopupModal(found_title, nullptr, kKitModalFlags)) {
        // The service withdrew the match, through a decline, a timeout or a start. The popup
        // closes itself, since the player has no close button to press here.
        if (!found) {
            ImGui::CloseCurrentPopup();
        } else {
            VelmorLauncherCNetplayFound f;
            std::memset(&f, 0, sizeof f);
            const bool rec = cb->automatch_found_get && cb->automatch_found_get(cb->user, &f);
            f.handle[sizeof f.handle - 1] = f.discord_username[sizeof f.discord_username - 1] = '\0';
            f.country[sizeof f.country - 1] = f.ruleset_label[sizeof f.ruleset_label - 1] = '\0';
            char line[192];
            if (rec) {
                np_draw_country_flag(t, f.country);
                emoji_text_in(th_text(*t), f.handle[0] ? f.handle : launcher_i18n_text("Opponent"), 128);
                if (f.discord_username[0]) {
                    std::snprintf(line, sizeof line, "@%s", f.discord_username);
                    kit_text_in(th_text_dim(*t), line);
                }
                if (f.ruleset_label[0]) {
                    std::snprintf(line, sizeof line, launcher_i18n_text("Queue: %s"), f.ruleset_label);
                    kit_text_in(th_text_dim(*t), line);
                }
                // A negative estimate means none is known. Zero is a real value and is shown as
                // "~0 ms".
                if (f.est_rtt_ms >= 0) std::snprintf(line, sizeof line, launcher_i18n_text("Estimated latency: ~%d ms"), f.est_rtt_ms);
                else std::snprintf(line, sizeof line, "%s", launcher_i18n_text("Estimated latency: unknown"));
                kit_text_in(th_text_dim(*t), line);
            } else {
                ImGui::TextUnformatted(launcher_i18n_text("An opponent is ready."));
            }
            // In state 3 the player has accepted and waits for the other side. The same line
            // appears when the record couldn't be read, with a general phrase in place of the
            // handle.
            if (am == 3 || !rec) {
                char who[96];
                emoji_display(rec && f.handle[0] ? f.handle : launcher_i18n_text("the other player"), who, sizeof who);
                std::snprintf(line, sizeof line, launcher_i18n_text("Waiting for %s to accept..."), who);
                kit_text_in(th_link(*t), line);
                kit_label_in(th_text_dim(*t), "If they decline you go back to the front of the queue, not the back.");
            }
            if (am == 2 && rec) {
                std::snprintf(line, sizeof line, launcher_i18n_text("Auto-declines in %ds"), f.accept_secs);
                // The countdown turns to the error colour at 5 seconds and below: 6 is still drawn
                // plain, 5 is not.
                kit_text_in(f.accept_secs > 5 ? th_text(*t) : th_bad(*t), line);
                kit_record_last(f.accept_secs > 5 ? "Auto-declines in (text)" : "Auto-declines in (error)");
            }
            if (am == 2) {
                // The button is the left operand, so it is drawn even when the accept slot is
                // missing. The service is told 1 for accept and 0 for decline, and the popup then
                // follows the state that results.
                if (kit_button("Accept", ImVec2(140, 34)) && cb->automatch_accept) cb->automatch_accept(cb->user, 1);
                ImGui::SameLine();
                if (kit_button("Decline", ImVec2(140, 34)) && cb->automatch_accept) cb->automatch_accept(cb->user, 0);
                kit_label_in(th_text_dim(*t), "Declining or letting this lapse puts you on a short queue cooldown.");
            }
        }
        ImGui::EndPopup();
    }

    const char* title = launcher_i18n_text("Automatch");
    if (!modal_begin(title, m->automatch_open && cb)) return;
    ImGui::PushTextWrapPos(480);
    ImGui::TextUnformatted(launcher_i18n_text(
        "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by queueing "
        "here, so neither side can change them once a pair is found."));
    ImGui::PopTextWrapPos();
    const int n = cb->automatch_ruleset_count && cb->automatch_ruleset_get ? cb->automatch_ruleset_count(cb->user) : 0;
    int shown = 0;
    for (int i = 0; i < n; ++i) {
        VelmorLauncherCNetplayRuleset r;
        std::memset(&r, 0, sizeof r);
        if (!cb->automatch_ruleset_get(cb->user, i, &r)) continue;
        r.id[sizeof r.id - 1] = r.name[sizeof r.name - 1] = '\0';
        r.description[sizeof r.description - 1] = r.version[sizeof r.version - 1] = '\0';
        ++shown;
        ImGui::PushID(i);
        char label[80];
        std::snprintf(label, sizeof label, "%s", r.name[0] ? r.name : r.id);
        // The picker closes whether or not the service took the player into the queue. If it did
        // not, np_automatch_queue has put the reason on the netplay status line, which is visible
        // once this is gone.
        if (ImGui::Button(label, ImVec2(280, 34))) {
            np_automatch_queue(m, r.id);
            m->automatch_open = false;
            ImGui::CloseCurrentPopup();
        }
        kit_record_last(label);
        if (r.description[0]) kit_wrapped_in(th_text_dim(*t), r.description, 480);
        if (r.version[0]) {
            char rel[80];
            std::snprintf(rel, sizeof rel, launcher_i18n_text("Release %s"), r.version);
            kit_text_in(th_text_dim(*t), rel);
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
    if (!shown && n <= 0) kit_label_in(th_bad(*t), "This server has no automatch queues.");
    if (kit_button("Cancel##automatch", ImVec2(120, 0))) {
        m->automatch_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---- Player Name --------------------------------------------------------------------------------

namespace {

void save_player_name(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    const char* name = m->netplay_name_edit;
    if (!name[0]) return;
    char real[kEmojiRestoreBytes];
    // The edit field holds the display form. The real text is what gets checked, stored and sent,
    // so the rejection test sees the same name other players would.
    emoji_restore(name, real);
    if (cb && cb->name_rejected && cb->name_rejected(cb->user, real)) {
        set_text(m->player_modal_error, launcher_i18n_text("That name can't be used. Please pick another one."));
        return;
    }
    const bool signed_in = sign_in_offered(cb) && account_state(cb) == 2;
    if (signed_in) {
        // When signed in the name belongs to the account, so the service must accept it before
        // anything else happens. The locally saved guest name is left as it is.
        if (!cb->account_set_handle || cb->account_set_handle(cb->user, real) != 0) {
            set_text(m->player_modal_error, launcher_i18n_text("That name can't be used. Please pick another one."));
            return;
        }
        if (cb->set_player_name) cb->set_player_name(cb->user, real);
    } else {
        char old_default[96];
        // The default lobby name is built from the old player name before that is overwritten. A
        // room called "Ann's Lobby" becomes "Bea's Lobby" when Ann renames to Bea, while a title
        // the player typed, such as "Friday", stays.
        std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
        const bool rename_lobby = !m->room_name[0] || !std::strcmp(m->room_name, old_default);
        set_text(m->settings.player_name, real);
        if (rename_lobby) std::snprintf(m->room_name, sizeof m->room_name, "%s's Lobby", np_effective_name(m));
        if (cb && cb->set_player_name) cb->set_player_name(cb->user, m->settings.player_name);
    }
    m->player_modal_open = false;
    m->player_modal_error[0] = '\0';
}

}  // namespace

void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme* t) {
    const char* title = launcher_i18n_text("Player Name");
    if (!modal_begin(title, m->player_modal_open)) return;
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    const char* field_label = "Player name";
    // The three branches follow the sign-in state, re-read on each frame, so the modal changes by
    // itself when the login finishes. The name field below is common to them and also serves
    // guests.
    if (sign_in_offered(cb)) {
        const int state = account_state(cb);
        if (state == 2) {
            kit_label_in(th_text_dim(*t), "Signed in as");
            ImGui::SameLine(0, 6);
            const char* handle = cb_text(cb, cb->account_handle);
            emoji_text_in(th_ok(*t), handle[0] ? handle : launcher_i18n_text("Signed in"), 128);
            const char* user = cb_text(cb, cb->account_username);
            if (user[0]) {
                ImGui::SameLine(0, 6);
                char at[96];
                std::snprintf(at, sizeof at, "@%s", user);
                kit_text_in(th_text_dim(*t), at);
            }
            if (kit_button("Sign out", ImVec2(120, 0))) {
                if (cb->account_sign_out) cb->account_sign_out(cb->user);
                m->player_modal_error[0] = '\0';
            }
            ImGui::Separator();
            field_label = "Display name (other players see this)";
        } else if (state == 1) {
            kit_label_in(th_link(*t), "Waiting for Discord\xE2\x80\xA6");
            kit_wrapped_in(th_text_dim(*t),
                       launcher_i18n_text(
                           "Finish signing in on the page that opened in your browser, then come back here."),
                       360);
        } else {
            kit_wrapped_in(th_text_dim(*t),
                       launcher_i18n_text("Sign in with Discord so your name is yours across sessions. Optional "
                                          "\xE2\x80\x94 you can play as a guest."),
                       360);
            if (kit_button("Sign in with Discord", ImVec2(200, 0))) {
                // A non-zero result means the login didn't even start. Failures that come later
                // arrive as state 3 and are shown from account_error below.
                if (cb->account_login_begin(cb->user) != 0) {
                    const char* e = cb_text(cb, cb->account_error);
                    set_text(m->player_modal_error, e[0] ? e : launcher_i18n_text("Could not start the sign-in."));
                } else {
                    m->player_modal_error[0] = '\0';
                }
            }
            const char* e = cb_text(cb, cb->account_error);
            if (state == 3 && e[0]) kit_wrapped_in(th_bad(*t), e, 360);
        }
    }
    kit_label_in(th_text_dim(*t), field_label);
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText("##player_name", m->netplay_name_edit, sizeof m->netplay_name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                        emoji_input_callback);
    kit_record_last("##player_name");
    // Refers to the text field, which is still the last item. An edit removes the old error, and
    // otherwise it is drawn under the field.
    if (ImGui::IsItemEdited()) m->player_modal_error[0] = '\0';
    else if (m->player_modal_error[0]) kit_wrapped_in(th_bad(*t), m->player_modal_error, 320);
    if (kit_button("Cancel##player", ImVec2(120, 0))) {
        const char* name = np_effective_name(m);
        // Cancelling is simple when a name is already in effect: the field goes back to it.
        // Without one the player is sent to the dashboard, and the seeded flag is cleared so that
        // the next visit to the netplay view asks again.
        if (name[0]) {
            set_text(m->netplay_name_edit, name);
            m->player_modal_open = false;
        } else {
            m->player_modal_open = false;
            m->player_prompt_seeded = false;
            launcher_model_set_view(m, kLauncherViewDashboard);
        }
        m->player_modal_error[0] = '\0';
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool empty = !m->netplay_name_edit[0];
    if (empty) ImGui::BeginDisabled();
    const bool save = kit_button("Save##player", ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    // Enter gets past the disabled button, so emptiness is tested again here. save_player_name
    // clears the open flag on success alone, so a refused name keeps the modal up with its error.
    if ((save || enter) && !empty) {
        save_player_name(m);
        if (!m->player_modal_open) ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---- Report Message ---------------------------------------------------------------------------------

namespace {
// Labels for the player and codes for the service, matched by position. A new reason has to be
// added at the same place in both arrays, and the limits of 7 and 6 below must grow with them.
const char* const kReasonLabels[7] = {"Harassment", "Hate speech", "Threats", "Sexual content",
                                      "Spam",       "Cheating claim", "Something else"};
const char* const kReasonCodes[7] = {"harassment", "hate_speech", "threats", "sexual_content",
                                     "spam",       "cheating_claim", "other"};
}  // namespace

const char* np_report_reason_label(LauncherModel* m) {
    // Repairs an out-of-range reason in the model itself. The modal calls this before it uses
    // report_reason to index the codes, so that later lookup stays inside the array.
    if (m->report_reason < 0 || m->report_reason > 6) m->report_reason = 0;
    return kReasonLabels[m->report_reason];
}

void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme* t) {
    const char* title = launcher_i18n_text("Report Message");
    if (!modal_begin(title, m->report_modal_open, 520)) return;
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    kit_label_in(th_text_dim(*t), "Reporting a message from");
    ImGui::SameLine(0, 5);
    emoji_text_in(th_text(*t), m->report_player_name, 96);
    const char* preview = launcher_i18n_text(np_report_reason_label(m));
    ImGui::TextUnformatted(launcher_i18n_text("Reason"));
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", preview)) {
        for (int i = 0; i < 7; ++i)
            if (ImGui::Selectable(launcher_i18n_text(kReasonLabels[i]), i == m->report_reason)) m->report_reason = i;
        ImGui::EndCombo();
    }
    kit_record_last(preview);
    ImGui::TextUnformatted(launcher_i18n_text("Anything to add (optional)"));
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", launcher_i18n_text("What happened, in a sentence"), m->report_note,
                             sizeof m->report_note);
    kit_wrapped_in(th_text_dim(*t),
               launcher_i18n_text("The server already has the message and records its own copy, along with a little "
                                  "of the conversation around it. Nothing is sent from here except the reason and "
                                  "your note."),
               460);
    if (m->report_error[0]) kit_text_in(th_bad(*t), m->report_error);
    if (kit_button("Cancel##report", ImVec2(120, 0))) {
        m->report_modal_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool can = cb && cb->chat_report && m->report_message_id[0];
    if (!can) ImGui::BeginDisabled();
    const bool send = kit_button("Send Report", ImVec2(150, 0));
    if (!can) ImGui::EndDisabled();
    if (send && can) {
        const char* ids[1] = {m->report_message_id};
        // Sends the message id, the reason code and the note; the message text isn't passed. A
        // non-zero result keeps the modal and the note, so the player can try again.
        if (cb->chat_report(cb->user, ids, 1, kReasonCodes[m->report_reason], m->report_note) != 0) {
            set_text(m->report_error, launcher_i18n_text("Could not send the report. Are you still connected?"));
        } else {
            m->report_modal_open = false;
            set_status_text(m, launcher_i18n_text("Report sent to the moderation queue."));
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

// ---- The dispatcher's netplay modals ---------------------------------------------------------------

void draw_np_network_modal(LauncherModel* m, const LauncherTheme* t) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    const char* title = launcher_i18n_text("Network Settings");
    static bool s_seeded = false;
    // Cleared while the modal is closed, so the addresses are refreshed once per opening and a
    // choice made in the combo isn't disturbed on the frames after.
    if (!m->network_settings_open || !cb) s_seeded = false;
    if (!modal_begin(title, m->network_settings_open && cb)) return;
    if (!s_seeded) {
        s_seeded = true;
        np_refresh_host_ip(m);
        if (!m->host_port[0]) set_text(m->host_port, "7777");
    }
    kit_label_in(th_text_dim(*t), "Lobby server");
    ImGui::SetNextItemWidth(430);
    // The service's default address is shown as the hint of an empty field, so leaving it blank
    // shows what it stands for.
    const char* def = cb_text(cb, cb->default_url);
    ImGui::InputTextWithHint("##lobby_url", def, m->lobby_url, sizeof m->lobby_url);
    kit_record_last("##lobby_url");
    kit_label_in(th_text_dim(*t), "Advertised IP Address");
    ImGui::SetNextItemWidth(300);
    host_address_field(m, "##net_ip");
    kit_label_in(th_text_dim(*t), "Port");
    ImGui::SetNextItemWidth(120);
    ImGui::InputText("##net_port", m->host_port, sizeof m->host_port, ImGuiInputTextFlags_CharsDecimal);
    kit_record_last("##net_port");
    ImGui::Spacing();
    if (kit_button("Cancel##network", ImVec2(120, 0))) {
        m->network_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool can = port_text_valid(m->host_port);
    if (!can) ImGui::BeginDisabled();
    const bool save = kit_button("Save##network", ImVec2(120, 0));
    if (!can) ImGui::EndDisabled();
    if (save && can) {
        // The address reaches the service even if the file can't be written, so it holds for this
        // run. The write failure goes to the status line, since the modal closes in both cases.
        if (cb->set_lobby_url) cb->set_lobby_url(cb->user, m->lobby_url);
        if (!np_save_network_settings(m)) set_status_text(m, "Could not save the network settings.");
        m->network_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_np_join_modal(LauncherModel* m, const LauncherTheme* t) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    const char* title = launcher_i18n_text("Join Lobby");
    if (!modal_begin(title, m->join_password_open && cb)) return;
    kit_label_in(th_text_dim(*t), "This lobby is locked. Password");
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText("##join_password", m->join_password, sizeof m->join_password,
                                        ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    kit_record_last("##join_password");
    if (kit_button("Cancel##join", ImVec2(120, 0))) {
        m->join_password_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // The button is evaluated first, so it is drawn on the frame Enter is pressed as well. With
    // the operands swapped it would be skipped on that frame.
    if (kit_button("Join##password", ImVec2(120, 0)) || enter) {
        VelmorLauncherCNetplayLobby lobby;
        std::memset(&lobby, 0, sizeof lobby);
        // The row is fetched again because the list may have changed while the password was being
        // typed. The selected row number is the only link to the lobby.
        if (!cb->list_get || m->netplay_selected_room < 0 ||
            !cb->list_get(cb->user, m->netplay_selected_room, &lobby)) {
            set_status_text(m, "Selected lobby is no longer available.");
        } else {
            lobby.id[sizeof lobby.id - 1] = '\0';
            join_lobby(m, lobby, m->join_password);
        }
        // Wiped after join_lobby has used it, and in the failure case too, so the password doesn't
        // remain in the model once the modal closes.
        m->join_password[0] = '\0';
        m->join_password_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Returns 0 when the room was joined and -1 otherwise, with the reason in join_direct_error. It
// builds a lobby record by hand, so the address doesn't have to appear in the list.
int np_join_direct(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    if (!cb) return -1;
    m->join_direct_error[0] = '\0';
    if (!launcher_model_netplay_disc_ok(m)) {
        set_text(m->join_direct_error,
                 m->netplay_disc_note[0] ? m->netplay_disc_note : "Mount the supported .cue dump before joining.");
        return -1;
    }
    VelmorLauncherCNetplayLobby lobby;
    std::memset(&lobby, 0, sizeof lobby);
    // The id has the form join_lobby recognises: "hostpc" with an empty port field gives
    // "lan:hostpc:7777".
    std::snprintf(lobby.id, sizeof lobby.id, "lan:%s:%s", m->direct_address_edit,
                  m->direct_port[0] ? m->direct_port : "7777");
    // Emptied first, because after a failed join this text is copied into the modal as the reason,
    // and an older message would be mistaken for it.
    m->lobby_status_text[0] = '\0';
    const bool was_lan = m->lan_mode;
    // join_lobby returns nothing, so lan_mode serves as its answer: it turns true for a "lan:" id
    // that was joined and is otherwise left false. On failure the earlier value is put back.
    m->lan_mode = false;
    join_lobby(m, lobby, "");
    if (!m->lan_mode) {
        m->lan_mode = was_lan;
        set_text(m->join_direct_error, m->lobby_status_text[0] ? m->lobby_status_text : "Could not join lobby.");
        return -1;
    }
    return 0;
}

void draw_np_join_direct_modal(LauncherModel* m, const LauncherTheme* t) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    const char* title = launcher_i18n_text("Join Direct");
    // Cleared while the modal is closed, so an error from the last attempt isn't there at the next
    // opening.
    if (!m->join_direct_open) m->join_direct_error[0] = '\0';
    if (!modal_begin(title, m->join_direct_open && cb)) return;
    kit_wrapped_in(th_text_dim(*t), launcher_i18n_text("The host's address and port, as they read them out to you."),
                   420);
    kit_label_in(th_text_dim(*t), "Host address");
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##direct_address", "192.168.1.20", m->direct_address_edit,
                             sizeof m->direct_address_edit, ImGuiInputTextFlags_CharsNoBlank);
    kit_record_last("##direct_address");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100);
    ImGui::InputText("##direct_port", m->direct_port, sizeof m->direct_port, ImGuiInputTextFlags_CharsDecimal);
    kit_record_last("##direct_port");
    if (m->join_direct_error[0]) kit_wrapped_in(th_bad(*t), m->join_direct_error, 420);
    if (kit_button("Cancel##direct", ImVec2(120, 0))) {
        m->join_direct_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // The port has to be valid to enable the button, so the fallback port inside np_join_direct
    // isn't reached from this modal.
    const bool can = m->direct_address_edit[0] && port_text_valid(m->direct_port);
    if (!can) ImGui::BeginDisabled();
    const bool join = kit_button("Join##direct", ImVec2(120, 0));
    if (!can) ImGui::EndDisabled();
    // np_join_direct runs only after a click on the enabled button, because the tests stop at the
    // first false. The modal stays open on failure and shows the error on the next frame.
    if (join && can && np_join_direct(m) == 0) {
        m->join_direct_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_np_blocked_modal(LauncherModel* m, const LauncherTheme* t) {
    const char* title = launcher_i18n_text("Ignored & Blocked");
    if (!modal_begin(title, m->moderation_list_open, 460)) return;
    kit_wrapped_in(th_text_dim(*t),
               launcher_i18n_text("Ignored players' chat is hidden. Blocked players are hidden everywhere, and the "
                                  "matchmaker is asked not to pair you."),
               440);
    const int n = velmor_moderation_count();
    if (n <= 0) kit_label_in(th_text_dim(*t), "Nobody is ignored or blocked.");
    for (int i = 0; i < n; ++i) {
        char id[40] = {}, label[64] = {};
        int level = 0;
        // An entry that can't be read is skipped before anything is pushed, so the ID stack stays
        // balanced.
        if (!velmor_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
        ImGui::PushID(i);
        // An entry stored without a name is shown by its id, so it can still be told apart and
        // removed.
        emoji_text_in(th_text(*t), label[0] ? label : id, 96);
        ImGui::SameLine(300);
        kit_label_in(th_text_dim(*t), level == kVelmorModerationBlocked ? "Blocked" : "Ignored");
        ImGui::SameLine(370);
        const bool remove = kit_button("Remove", ImVec2(70, 0));
        // Popped before the removal is handled, because the break below leaves the loop at once
        // and would otherwise skip it.
        ImGui::PopID();
        if (remove) {
            velmor_moderation_set(id, "", 0);
            break;  // the list changed under the loop
        }
    }
    ImGui::Spacing();
    if (kit_button("Close##moderation", ImVec2(120, 0))) {
        m->moderation_list_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
