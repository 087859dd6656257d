// The start-up's side of a netplay match (see host_netplay.h).
#include "runtime/host/host_netplay.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "net/netplay/netplay_bios.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_match.h"
#include "net/vask/vask_platform.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_session.h"
#include "runtime/host/host_video.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/sio/player_input.h"

namespace {

constexpr size_t kFailureTextBytes = 192;

char s_failure_text[kFailureTextBytes];
char s_exit_reason[64];
// The match was negotiated by the launcher, in this process.
bool s_back_to_launcher;
// The words of how the last launcher match ended, for its room; null when
// the player ended it or no such match ran since.
const char* s_room_words;

void copy_text(char* dst, size_t size, const std::string& src) { std::snprintf(dst, size, "%s", src.c_str()); }

// The first local player with a device: an open gamepad first, else any
// configured source; player 1 when none.
int local_input_player() {
    for (int i = 0; i < kPlayerSlots; ++i)
        if (g_players[i].gamepad) return i;
    for (int i = 0; i < kPlayerSlots; ++i)
        if (g_players[i].kind != kPlayerNone) return i;
    return 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower((unsigned char)c));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The system's words for an error, without the trailing punctuation and
// line ends the start-failure text does not want.
std::string system_error_words(int err) {
    std::string t = std::strerror(err);
    while (!t.empty() && (t.back() == '.' || t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    return t;
}

}  // namespace

std::string host_netplay_session_value(const std::string& fingerprint, uint32_t cycle_scale) {
    if (cycle_scale == 1) return fingerprint;
    // Without a plan the scale still changes how the consoles run: mixed
    // into a plan of zeros, so that seats at different scales are told apart.
    if (fingerprint.empty()) return host_netplay_session_value(std::string(64, '0'), cycle_scale);
    if (fingerprint.size() != 64) return fingerprint;
    uint32_t tail = 0;
    for (size_t i = 56; i < 64; ++i) {
        const int v = hex_value(fingerprint[i]);
        if (v < 0) return fingerprint;
        tail = tail << 4 | uint32_t(v);
    }
    char last[9];
    std::snprintf(last, sizeof last, "%08x", tail ^ cycle_scale);
    return fingerprint.substr(0, 56) + last;
}

void host_netplay_apply_launch(const VelmorLauncherCNetplayLaunch& l, int ice_hub, PsxNetplayConfig* c) {
    if (!l.valid || !c) return;
    c->enabled = 1;
    c->local_slot = l.slot;
    c->spectator = l.is_spectator ? 1 : 0;
    c->relay_slot = l.is_spectator ? l.spectator_relay_slot : 0;
    c->session_id = l.session_id;
    c->host_relay = l.host_transport ? 1 : 0;
    c->ice_host_relay = ice_hub ? 1 : 0;
    c->force_input_relay = l.force_input_relay ? 1 : 0;
    c->force_turn = l.force_turn ? 1 : 0;
    c->mode = l.rollback ? 1 : 0;
    c->guest_memcard = l.guest_memcard_active ? 1 : 0;
    c->host_spectates = l.host_spectates ? 1 : 0;
    c->input_delay = l.input_delay;
    if (l.input_prediction >= 2) c->prediction = l.input_prediction;
    // Session slot n plays the controller port of its lobby seat; a seat
    // beyond the four ports has none.
    if (l.slot_plan_present) {
        c->port_map_valid = 1;
        for (int i = 0; i < kNetplayMaxPortSlots; ++i) {
            const int seat = l.slot_seats[i];
            c->port_of_slot[i] = seat >= 0 && seat < 4 ? seat : -1;
        }
    }
    c->seats = l.players >= 2 ? l.players : 2;
    c->player_count = l.slot_count;
    c->occupied_mask = static_cast<unsigned>(l.slot_mask);
    copy_text(c->bind, sizeof c->bind, l.host_endpoint);
    copy_text(c->peer, sizeof c->peer, l.guest_endpoint);
    if (l.input_player >= 0 && l.input_player <= 3) c->input_player = l.input_player;
}

bool host_netplay_config(const HostOptions& o, PsxNetplayConfig* c, std::string* error) {
    // A match the launcher negotiated goes back to its room when it ends.
    s_back_to_launcher = o.net_launch.valid != 0;
    s_room_words = nullptr;
    psx_netplay_config_defaults(c);
    psx_netplay_apply_env(c);
    if (o.netplay) c->enabled = 1;
    if (o.has_net_slot) c->local_slot = o.net_slot;
    if (o.has_net_input_player) c->input_player = o.net_input_player;
    if (o.has_net_delay) c->input_delay = o.net_delay;
    if (o.has_net_session_id) c->session_id = o.net_session_id;
    if (o.has_net_bind) copy_text(c->bind, sizeof c->bind, o.net_bind);
    if (o.has_net_peer) copy_text(c->peer, sizeof c->peer, o.net_peer);
    if (!o.net_key_file.empty()) {
        if (psx_netplay_read_key_file(o.net_key_file.c_str(), c->match_key, sizeof c->match_key) != 0) {
            if (error) *error = "--net-key-file: no match key could be read from \"" + o.net_key_file + "\"";
            return false;
        }
        c->match_key_unreadable = 0;
    }
    if (o.net_open_match) c->open_match = 1;
    if (o.net_launch.valid) {
        host_netplay_apply_launch(o.net_launch, o.net_launch_ice_hub, c);
        if (!o.net_launch_key.empty()) {
            copy_text(c->match_key, sizeof c->match_key, o.net_launch_key);
            c->match_key_unreadable = 0;
        }
    }
    if (c->seats < 2) c->seats = 2;
    if (c->seats >= 5) c->seats = 4;
    if (c->input_player < 0 || c->input_player > 3) c->input_player = local_input_player();
    // The session's mod plan, as every peer committed it.
    copy_text(c->session_value, sizeof c->session_value,
              host_netplay_session_value(mod_runtime_session_plan_fingerprint(), psx_guest_cycle_scale_config()));
    if (c->enabled && !c->bind[0]) {
        if (error) *error = "netplay needs an address and a port to listen on (--net-bind address:port)";
        return false;
    }
    return true;
}

void netplay_start_failure(int code, const PsxNetplayConfig* config, char* text, size_t size) {
    const char* bind = config ? config->bind : "";
    const char* peer = config ? config->peer : "";
    int kind = kNetplayStartErrorNone, err = 0;
    std::string err_text;
    char shown_bind[64];
    std::snprintf(shown_bind, sizeof shown_bind, "%s", bind);
    if (code == kNetplayStartLan) {
        // Which part of the LAN start failed: the same steps the transport
        // takes, one at a time.
        char host[64];
        uint16_t port = 0;
        vask_sockaddr_in addr;
        if (vask_os_parse_hostport(bind, host, sizeof host, &port) != 0 ||
            vask_os_resolve_sockaddr(host, port, &addr) != 0) {
            kind = kNetplayStartErrorBindText;
        } else {
            const uint32_t a = vask_sockaddr_ipv4(addr);
            std::snprintf(shown_bind, sizeof shown_bind, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                          a & 0xFF, unsigned(port));
            vask_socket_t s = vask_os_socket_create_dgram();
            if (!vask_os_socket_valid(s)) {
                kind = kNetplayStartErrorSocket;
                err = vask_os_last_error();
                err_text = system_error_words(err);
            } else {
                if (vask_os_bind(s, &addr) != 0) {
                    kind = kNetplayStartErrorBind;
                    err = vask_os_last_error();
                    err_text = system_error_words(err);
                }
                vask_os_socket_destroy(&s);
            }
            if (kind == kNetplayStartErrorNone && peer[0]) {
                char peer_host[128];
                uint16_t peer_port = 0;
                vask_sockaddr_in peer_addr;
                if (vask_os_parse_hostport(peer, peer_host, sizeof peer_host, &peer_port) != 0 || peer_port == 0 ||
                    vask_os_resolve_sockaddr(peer_host, peer_port, &peer_addr) != 0)
                    kind = kNetplayStartErrorPeer;
            }
        }
    }
    netplay_start_failure_text(code, 1, shown_bind, peer, kind, err, err_text.c_str(), text, size);
}

const char* host_netplay_start_failure_text() { return s_failure_text; }

int host_netplay_start(const PsxNetplayConfig& config, CPUState* ctx) {
    mod_runtime_netplay_commit_profile();
    const int code = psx_netplay_start(&config);
    if (code != 0) {
        mod_runtime_netplay_release_profile();
        netplay_start_failure(code, &config, s_failure_text, sizeof s_failure_text);
        std::fprintf(stderr, "tolvane: %s\n", s_failure_text);
        std::fflush(stderr);
        return kHostExitNetplay;
    }
    s_failure_text[0] = '\0';
    psx_netplay_bind_cpu(ctx);
    psx_netplay_bind_guest_saves();
    return 0;
}

void host_netplay_end() {
    if (g_np.session || g_np.active) psx_netplay_shutdown();
    mod_runtime_netplay_release_profile();
}

void netplay_soft_exit(const char* reason) {
    std::snprintf(s_exit_reason, sizeof s_exit_reason, "%s", reason && reason[0] ? reason : "netplay_end");
    psx_crash_trace_set_exit_origin(s_exit_reason);
    // The match may have changed how presents wait for the display.
    if (g_gl_active) gl_renderer_set_swap_interval(present_effective_swap_interval());
    host_netplay_end();
    const char* words = netplay_exit_reason_text(s_exit_reason);
    if (words)
        std::fprintf(stderr, "tolvane: %s\n", words);
    else
        std::fprintf(stderr, "tolvane: netplay match ended (%s)\n", s_exit_reason);
    std::fflush(stderr);
    if (s_back_to_launcher) {
        // A player started from a desktop sees no terminal: the room says it.
        s_room_words = words;
        // The launcher's room opens again for a rematch: the session ends
        // as "Return to launcher" ends it (at once from inside the guest's
        // run; outside it the caller returns and the session sees the
        // request).
        psx_request_return_to_lobby();
        return;
    }
    // A match that failed must not end as a success would.
    host_session_end(words ? kHostExitNetplay : kHostExitOk);
}

const char* host_netplay_exit_reason() { return s_exit_reason; }

const char* host_netplay_room_words() { return s_room_words ? s_room_words : ""; }
