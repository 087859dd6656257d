// Match start, shutdown and cold reset (see netplay_match.h).
#include "net/netplay/netplay_match.h"

#include <bit>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_handoff.h"
#include "net/lobby/lobby_rooms.h"
#include "net/lobby/lobby_signal.h"
#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_internal.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "net/netplay/netplay_saves.h"
#include "net/netplay/netplay_seats.h"
#include "net/rollback/netplay_rb.h"
#include "net/vask/vask_address.h"
#include "net/vask/vask_ice.h"
#include "net/vask/vask_platform.h"
#include "net/vask/vask_session.h"
#include "runtime/config/build_identity.h"
#include "runtime/core/interrupts.h"
#include "runtime/checksum/sha256.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_process.h"
#include "runtime/sio/sio.h"
#include "runtime/state/savestate.h"

// The live agreement. arm_content_agreement fills it during the match start, before a session
// object is created, so its masks are in place before a transport opens. A match whose content
// identity is empty leaves enabled at 0.
NetplayContentAgreement g_np_content;
uint64_t g_np_content_send_ms;

namespace {

// Opens the execution identity digest. Every peer that may play with this
// build hashes the same 25 bytes (no terminator).
constexpr char kExecutionLabel[] = "tolvane-execution-id-v1.0";
// The array size counts the terminator, so 26 here means 25 hashed bytes. The assertion stops an
// edited label from changing that length unnoticed, since a different byte stream gives a
// different identity to peers built with the old label.
static_assert(sizeof kExecutionLabel == 26, "the execution label is 25 bytes");

// A SHA-256 digest of 32 bytes in hexadecimal. It also equals kNetplayContentWords times 8 digits,
// which the word loops of arm_content_agreement rely on.
constexpr int kIdentityHexChars = 64;
constexpr int kMaxSeats = 4;             // 5 while the host spectates
constexpr int kMaxSeatsSpectating = 5;
constexpr int kMaxDelayTicks = 20;
// Applied in start() to a nonzero delay of a rollback match; a delay of 0 is left alone.
constexpr int kRollbackMinDelayTicks = 5;
constexpr int kMinPrediction = 2, kMaxPrediction = 16;
constexpr uint8_t kSessionRedundancy = 3;
// The relay slot travels in a uint8_t of the session configuration, so a larger number would be
// cut off by the cast.
constexpr int kMaxRelaySlot = 255;
constexpr uint32_t kMaxContentMask = 511;  // seats 0..8
constexpr int kHubMaxConnections = 8;
// Also the size of slot_taken in psx_ice_hub_map_seats, so the argument check there must keep
// seats within it.
constexpr int kHubMaxSeats = 32;
constexpr int kPathIceHostRelay = 2, kPathIce = 1, kPathLan = 0;  // psx_transport_decide's answers
constexpr int kTurnWaitRounds = 200;  // lobby pumps, 10 ms apart, waiting for TURN credentials
constexpr uint32_t kTurnWaitSleepUs = 10000;
constexpr uint16_t kStunTurnPort = 3478;

// Connected ICE agents taken from the waiting room and not yet given to a session. The stash owns
// them: they leave it by psx_netplay_ice_stash_discard, which destroys them, or by
// start_ice_host_relay, which takes them over and empties the stash. A host fills entries and
// count, a guest fills guest.
struct IceStash {
  int count;  // hub entries
  vask_host_ice_seat entries[kNetplayIceStashEntries];
  vask_ice_agent* guest;
  int host;  // taken as the host (hub)
};
IceStash g_np_ice_stash;

// Destroys one agent. It is a pointer so that a test can count or fake the destruction; the setter
// at the end of the file restores this default when given null.
void (*s_destroy_agent)(vask_ice_agent*) = psx_lobby_ice_destroy_agent;
// Source of incoming signals for drain_lobby_signals: fills type, flag, sender and text, and
// returns 0 when nothing waits. Replaceable by a test in the same way.
int (*s_poll_signal)(int*, int*, int*, char*, int) = psx_lobby_poll_signal_from;
// Optional hook, called by start() once the transport is up; null means there is nothing to call.
void (*s_force_sw_gpu)() = nullptr;

// The format attribute lets the compiler check the arguments against the format string, as it does
// for printf.
void log_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_err(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fflush(stderr);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Value of one hexadecimal digit in either case, or -1 for another character, which the callers
// use to reject the whole text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty or 64 hexadecimal digits, folded to lower case into out.
bool fold_session_value(const char* text, char out[kIdentityHexChars + 1]) {
  // An empty text stands for a session without a plan and is accepted. On refusal out may hold a
  // partly copied, unterminated value, so the caller must not read it.
  const size_t n = std::strlen(text);
  if (n != 0 && n != size_t(kIdentityHexChars)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (hex_value(text[i]) < 0) return false;
    // The folded text itself goes into the execution identity. Without the folding, two peers that
    // write the same value as "AB.." and "ab.." would get different digests and refuse each other.
    out[i] = char(std::tolower((unsigned char)text[i]));
  }
  out[n] = '\0';
  return true;
}

// What this build runs and which mod plan the session plays: the label,
// the program's build identity and the session value.
void execution_identity(const char* session_value, char out[kIdentityHexChars + 1]) {
  // The three pieces are hashed in this order with no separators. Order and content are both part
  // of the agreement between peers: changing either gives a new identity, and builds with the old
  // form no longer match.
  psx_sha256_ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, kExecutionLabel, sizeof kExecutionLabel - 1);
  const char* build = psx_build_identity();
  psx_sha256_update(&ctx, build, std::strlen(build));
  psx_sha256_update(&ctx, session_value, std::strlen(session_value));
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  std::snprintf(out, kIdentityHexChars + 1, "%s", psx_sha256_hex(digest).c_str());
}

// The agreement every seat's content identity must reach before a tick
// runs; -5 for an identity or mask the wire cannot carry.
int arm_content_agreement(const char* content, const char* session_value, uint32_t occupied, int local_seat) {
  // Cleared first, so that a refusal or an early return below cannot leave the previous match's
  // agreement enabled.
  np_content_reset();
  // No content identity means there is nothing to compare: the start goes on with the agreement
  // disabled.
  if (!content[0]) return 0;
  if (std::strlen(session_value) == size_t(kIdentityHexChars))
    for (int w = 0; w < kNetplayContentWords; ++w) {
      // Eight digits make one word, first digit highest: "0000001f" becomes 0x1F. The digits are
      // not checked here because fold_session_value has already rejected a non-hexadecimal
      // character.
      uint32_t word = 0;
      for (int d = 0; d < 8; ++d) word = word << 4 | uint32_t(hex_value(session_value[w * 8 + d]));
      g_np_content.plan[w] = word;
    }
  // The identity must fill the eight words exactly, and the mask must fit the nine seats for which
  // the agreement keeps part bits.
  if (std::strlen(content) != size_t(kIdentityHexChars) || occupied > kMaxContentMask) return kNetplayStartIdentity;
  for (int w = 0; w < kNetplayContentWords; ++w) {
    uint32_t word = 0;
    for (int d = 0; d < 8; ++d) {
      const int v = hex_value(content[w * 8 + d]);
      // Leaves enabled at 0, since that is set only after the whole identity has been converted.
      if (v < 0) return kNetplayStartIdentity;
      word = word << 4 | uint32_t(v);
    }
    g_np_content.identity[w] = word;
  }
  g_np_content.enabled = 1;
  g_np_content.local_seat = local_seat;
  // Our own identity equals itself, so the local seat counts as matched from the start and the
  // match waits for the other seats alone.
  g_np_content.matched_mask = 1u << local_seat;
  // The local bit is added because a spectator's slot lies outside the occupied seats. With four
  // players the mask is 0xF and the spectator's local slot is 4, which gives 0x1F.
  g_np_content.expected_mask = occupied | 1u << local_seat;
  g_np_content_send_ms = 0;
  return 0;
}

// PSX_NET_FORCE_TURN: '1' forces it on, '0' off, anything else (or unset)
// leaves the configuration's choice.
int force_turn_flag(int configured) {
  const char* v = std::getenv("PSX_NET_FORCE_TURN");
  if (!v || !v[0]) return configured ? 1 : 0;
  if (v[0] == '1') return 1;
  if (v[0] == '0') return 0;
  return configured ? 1 : 0;
}

// Highest pad port among the first seats slots, or -1 when none is mapped. Ports count from 0, so
// start() adds 1 for the number it prints and takes a result above 1 as the need for a multitap.
int highest_mapped_port(int seats) {
  int highest = -1;
  for (int s = 0; s < seats && s < kNetplayMaxPortSlots; ++s)
    if (g_np_port_of_slot[s] > highest) highest = g_np_port_of_slot[s];
  return highest;
}

// A LAN match on this machine alone: the listen address, and the peer's
// when one is given, are loopback addresses.
bool lan_on_loopback(const PsxNetplayConfig& c) {
  auto loopback = [](const char* endpoint) {
    char host[128];
    uint16_t port = 0;
    vask_sockaddr_in a;
    return vask_os_parse_hostport(endpoint, host, sizeof host, &port) == 0 &&
           vask_os_resolve_sockaddr(host, port, &a) == 0 && (vask_sockaddr_ipv4(a) >> 24) == 127;
  };
  // A host has no peer to dial, so an empty peer is judged by the listen address alone.
  return loopback(c.bind) && (!c.peer[0] || loopback(c.peer));
}

// The match key. Every datagram of a match reaching beyond this machine is
// sealed under a secret all seats hold; without one, a LAN match starts
// only on loopback or when the player asked for an open match. A host with
// no key makes one and prints it on standard output for its guests; a
// guest with none cannot join. A match of the online lobby's room that got
// no key from it plays as before (the lobby's own connection chose the
// peers).
int choose_match_key(const PsxNetplayConfig& c, int path, int local_slot, int in_room, vask_session_config* scfg) {
  // A key that was given but could not be read ends the start. Treating it as absent could begin
  // the match without the key the player meant to use.
  if (c.match_key_unreadable) return kNetplayStartKey;
  char key[kNetplayMatchKeyChars];
  std::snprintf(key, sizeof key, "%s", c.match_key);
  // The one case in which a missing key must be made or refused: a LAN path beyond this machine,
  // outside a lobby room, with no open match asked for. The other keyless cases fall through to
  // the empty-key branch below.
  if (!key[0] && path == kPathLan && !in_room && !c.open_match && !lan_on_loopback(c)) {
    // Only the player in slot 0 may make a key. If a guest made its own, the two sides would hold
    // different secrets and could not read each other's datagrams.
    if (local_slot != 0 || c.spectator) {
      log_err("psx_netplay: no match key for this match: the host printed one at its start; give it in a file "
              "(--net-key-file or PSX_NET_KEY_FILE)\n");
      return kNetplayStartKey;
    }
    uint8_t raw[32];
    // Without random bytes there is no usable key, so the start is refused rather than continued
    // with a predictable one.
    if (vask_os_random_bytes(raw, sizeof raw) != 0) return kNetplayStartKey;
    // Two digits per byte, so 0x0A becomes "0a" and 32 bytes become 64 characters. Each call also
    // writes a terminator, which the next one overwrites; the last one ends the key, so the buffer
    // needs at least 65 characters.
    for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(key + 2 * i, 3, "%02x", raw[i]);
    plat_secure_zero(raw, sizeof raw);
    std::printf("psx_netplay: match key %s (each guest needs it in a file named by --net-key-file or "
                "PSX_NET_KEY_FILE)\n", key);
    std::fflush(stdout);
  }
  // Reached without a key on the ICE paths, in a lobby room, on loopback, or in an open match. The
  // warning is printed for the LAN open match alone.
  if (!key[0]) {
    if (path == kPathLan && c.open_match)
      log_err("psx_netplay: OPEN MATCH without a match key: anyone who reaches %s can join, end or steer it\n",
              c.bind);
    scfg->key_len = 0;
    return 0;
  }
  const size_t len = std::strlen(key);
  // Copied without the terminator; key_len carries the length. start() wipes this copy after the
  // session has been created and started.
  std::memcpy(scfg->key_text, key, len);
  scfg->key_len = uint8_t(len);
  plat_secure_zero(key, sizeof key);
  return 0;
}

// The LAN path: point to point (a peer, two seats or a guest) or, for the
// host of three or more seats, a hub that forwards between its guests.
int start_lan(const PsxNetplayConfig& c, const vask_session_config& scfg, const vask_session_host_ops& ops,
              int seats, int local_slot, int in_room) {
  // A peer address means this side dials. Without one it binds and waits to be reached.
  const bool peer = c.peer[0] != '\0';
  if (c.host_relay)
    log_err("psx_netplay: host relay - LAN transport (%s)\n", peer ? "dial host" : "host binds");
  else if ((in_room || c.force_input_relay) && c.transport != 2)
    log_err("psx_netplay: server input relay - LAN transport to %s\n", c.peer);
  g_np.session = vask_session_create(&scfg, &ops);
  if (!g_np.session) return kNetplayStartSession;
  // The hub is chosen only when all three tests fail: no peer, more than two seats, and slot 0. In
  // a three-seat match the host without a peer gets the hub, while a guest in slot 1 starts point
  // to point.
  const int r = peer || seats == 2 || local_slot != 0
                    ? vask_session_start_lan(g_np.session, c.bind, peer ? c.peer : nullptr)
                    : vask_session_start_lan_hub(g_np.session, c.bind);
  if (r != 0) {
    // A failed start must not leave a session behind, because start() takes a non-null
    // g_np.session as a running match.
    vask_session_destroy(&g_np.session);
    return kNetplayStartLan;
  }
  return 0;
}

// An unset variable reads as empty text, so the callers can test the first character without a
// null check.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Falls back for 0, negative numbers and values above 65535. Since atoi gives 0 for text that is
// no number, a mistyped port variable also ends in the fallback.
uint16_t port_or(int port, uint16_t fallback) { return port < 1 || port > 65535 ? fallback : uint16_t(port); }

// The ICE peer-to-peer path (one agent). The TURN password is held only in
// this frame and the agent; it is printed nowhere and not kept in g_np.
int start_ice(const PsxNetplayConfig& c, const vask_session_config& scfg, const vask_session_host_ops& ops,
              int local_slot) {
  // The session is created before the servers are known, so each refusal further down has to
  // destroy it again; the refuse helper does that for the configuration checks.
  g_np.session = vask_session_create(&scfg, &ops);
  if (!g_np.session) return kNetplayStartSession;
  // These fields show the connection of the current match. They are emptied first so that a match
  // without TURN does not go on showing the servers of the one before.
  g_np.stun_host[0] = g_np.turn_host[0] = g_np.turn_user[0] = g_np.turn_password[0] = '\0';
  g_np.local_address[0] = '\0';
  g_np.turn_configured = 0;
  char stun_host[128], turn_host[128], turn_user[192], turn_pass[128];
  std::snprintf(stun_host, sizeof stun_host, "%s", kVaskDefaultStunHost);
  uint16_t stun_port = kVaskDefaultStunPort, turn_port = kStunTurnPort;
  // Affects the log text only: the default server is shown as "(default)" instead of by its host
  // name.
  bool stun_default = true;
  turn_host[0] = turn_user[0] = turn_pass[0] = '\0';
  vask_local_address local[1];
  // Takes the first address the enumeration yields. With none, local_address stays empty, the log
  // shows "(any)" and the agent gets a null bind address.
  if (vask_ipv4_enumerate(local, 1) > 0)
    std::snprintf(g_np.local_address, sizeof g_np.local_address, "%s", local[0].address);

  // 18.1-18.2: the lobby's credentials, asked for when it has none.
  if (psx_lobby_connected() && !psx_lobby_turn_credentials().valid) {
    psx_lobby_request_turn_credentials();
    for (int i = 0; i < kTurnWaitRounds && !psx_lobby_turn_credentials().valid; ++i) {
      psx_lobby_pump();
      vask_os_sleep_micros(kTurnWaitSleepUs);
    }
  }
  PsxLobbyTurnCredentials cred = psx_lobby_turn_credentials();
  if (cred.valid) {
    // The lobby may supply TURN without naming a STUN host; the default STUN server and port then
    // stay in use.
    if (cred.stun_host[0]) {
      std::snprintf(stun_host, sizeof stun_host, "%s", cred.stun_host);
      stun_port = port_or(cred.stun_port, kStunTurnPort);
      stun_default = false;
    }
    std::snprintf(turn_host, sizeof turn_host, "%s", cred.turn_host);
    std::snprintf(turn_user, sizeof turn_user, "%s", cred.username);
    std::snprintf(turn_pass, sizeof turn_pass, "%s", cred.password);
    turn_port = port_or(cred.turn_port, kStunTurnPort);
    g_np.turn_configured = 1;
  }
  // The username and password have been copied out by now, so this second copy of them is cleared.
  std::memset(&cred, 0, sizeof cred);
  // 18.3-18.4: the environment overrides.
  if (env_text("PSX_NET_STUN_HOST")[0]) {
    std::snprintf(stun_host, sizeof stun_host, "%s", env_text("PSX_NET_STUN_HOST"));
    stun_default = false;
    if (stun_port == 0) stun_port = kStunTurnPort;
    // The port variable is read only together with the host variable. An unusable value keeps the
    // port chosen so far, which may be the lobby's.
    if (std::getenv("PSX_NET_STUN_PORT")) stun_port = port_or(std::atoi(env_text("PSX_NET_STUN_PORT")), stun_port);
  }
  // Host, user and password count only as a complete set. If one is missing, the lobby's
  // credentials stay as they are, so values of two different servers are not mixed.
  if (env_text("PSX_NET_TURN_HOST")[0] && env_text("PSX_NET_TURN_USER")[0] && env_text("PSX_NET_TURN_PASS")[0]) {
    std::snprintf(turn_host, sizeof turn_host, "%s", env_text("PSX_NET_TURN_HOST"));
    std::snprintf(turn_user, sizeof turn_user, "%s", env_text("PSX_NET_TURN_USER"));
    std::snprintf(turn_pass, sizeof turn_pass, "%s", env_text("PSX_NET_TURN_PASS"));
    // Unlike the STUN override, this falls back to 3478 and not to the lobby's port, because that
    // port belonged to the server just replaced.
    turn_port = std::getenv("PSX_NET_TURN_PORT") ? port_or(std::atoi(env_text("PSX_NET_TURN_PORT")), kStunTurnPort)
                                                 : kStunTurnPort;
    g_np.turn_configured = 1;
  }
  // 18.5: what the state shows.
  std::snprintf(g_np.stun_host, sizeof g_np.stun_host, "%s", stun_host);
  g_np.stun_port = stun_port ? stun_port : kVaskDefaultStunPort;
  g_np.turn_port = turn_port;
  if (g_np.turn_configured) {
    std::snprintf(g_np.turn_host, sizeof g_np.turn_host, "%s", turn_host);
    std::snprintf(g_np.turn_user, sizeof g_np.turn_user, "%s", turn_user);
  }
  const char* bind_shown = g_np.local_address[0] ? g_np.local_address : "(any)";
  // The way out for a refusal after the session exists: clears the password, destroys the session
  // and passes the code through, so that the call can be returned directly.
  auto refuse = [&](int code) {
    std::memset(turn_pass, 0, sizeof turn_pass);
    vask_session_destroy(&g_np.session);
    return code;
  };
  // 18.6: TURN or the explicit STUN-only override.
  if (g_np.turn_configured) {
    log_err("psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun_default ? "(default)" : stun_host,
            unsigned(g_np.stun_port), turn_host, unsigned(turn_port), turn_user, bind_shown);
  } else {
    log_err("psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s — online ZenU requires Coturn (lobby "
            "get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
            stun_default ? "(default)" : stun_host, unsigned(g_np.stun_port), bind_shown);
    const char* allow = env_text("PSX_NET_ALLOW_STUN_ONLY");
    // Unset, empty, or starting with '0' refuses the match; another value permits going on with
    // STUN alone.
    if (!allow[0] || allow[0] == '0') return refuse(kNetplayStartOnline);
  }
  // 18.7: relay-only when asked.
  const char* force_env = std::getenv("PSX_NET_FORCE_TURN");
  const bool force = force_env && force_env[0] ? force_env[0] != '0' : c.force_turn != 0;
  // Relay-only needs a TURN server to relay through. Without one the agent would have no candidate
  // to offer, so the match is refused here rather than left to fail while connecting.
  if (force && !g_np.turn_configured) {
    log_err("psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or PSX_NET_TURN_*)\n");
    return refuse(kNetplayStartOnline);
  }
  if (force) log_err("psx_netplay: FORCE_TURN — ICE will use relay-only candidates (host match_caps / all peers)\n");
  // 18.8: the agent.
  VaskIceConfig ice{};
  // The agent configuration points into this frame's buffers. They must stay intact until
  // vask_session_start_ice returns, which is why the password is cleared after that call and not
  // before.
  ice.stun_host = stun_host;
  ice.stun_port = g_np.stun_port;
  if (g_np.turn_configured) {
    ice.turn_host = turn_host;
    ice.turn_port = turn_port;
    ice.turn_username = turn_user;
    ice.turn_password = turn_pass;
  }
  ice.bind_address = g_np.local_address[0] ? g_np.local_address : nullptr;
  // Set for the side in slot 0 that plays itself; guests, spectators and a spectating host leave
  // it off.
  ice.gather_early = local_slot == 0 && !c.host_spectates && !c.spectator ? 1 : 0;
  ice.force_relay = force ? 1 : 0;
  const int r = vask_session_start_ice(g_np.session, &ice);
  std::memset(turn_pass, 0, sizeof turn_pass);
  if (r != 0) {
    log_err("psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
    // The failure ends the start. The caller does not try the LAN path afterwards, so the function
    // must not leave a half-started session for it.
    vask_session_destroy(&g_np.session);
    return kNetplayStartOnline;
  }
  return 0;
}

// The host relay over ICE: the session adopts the agents the waiting room
// connected (no UDP bind, no dial). Every agent of the stash ends either in
// the session or destroyed.
int start_ice_host_relay(const PsxNetplayConfig& c, const vask_session_config& scfg,
                         const vask_session_host_ops& ops, int seats, int local_slot) {
  log_err("psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, no dial)\n");
  // The checks below write the first problem found here and do not return at once, so one block
  // can discard the stash, log the reason and report it to the lobby.
  char reason[192] = "";
  if (c.spectator) {
    std::snprintf(reason, sizeof reason, "%s", "spectators are not on the ICE host-relay path");
  } else if (!psx_netplay_ice_stash_held() && !psx_netplay_ice_stash_from_lobby()) {
    // A stash that is already filled is used as it is; otherwise the lobby is asked for its agents
    // now. The reason is set when neither gives a connection.
    std::snprintf(reason, sizeof reason, "%s", "no ICE connection was handed over for this launch");
  } else if (g_np_ice_stash.host && local_slot != 0) {
    // The role recorded with the stash must agree with the seat: the hub side holds slot 0 and a
    // guest holds another. A mismatch would adopt agents under the wrong role.
    std::snprintf(reason, sizeof reason, "host launch with a non-host seat (%d)", local_slot);
  } else if (!g_np_ice_stash.host && local_slot == 0) {
    std::snprintf(reason, sizeof reason, "%s", "guest launch holding the host seat");
  }
  vask_session_ice_pair pairs[kNetplayIceStashEntries];
  int count = 0;
  if (!reason[0] && g_np_ice_stash.host) {
    int lobby_seats[kNetplayIceStashEntries], slots[kNetplayIceStashEntries], err = 0;
    // The stash names lobby seats, but the session needs its own slots. The two differ when a port
    // map is in use or the host spectates, hence the mapping before pairing.
    for (int i = 0; i < g_np_ice_stash.count; ++i) lobby_seats[i] = g_np_ice_stash.entries[i].seat;
    if (psx_ice_hub_map_seats(g_np_port_of_slot, g_np_port_map_valid, seats, g_np.host_spectates, lobby_seats,
                              g_np_ice_stash.count, slots, &err) != 0) {
      std::snprintf(reason, sizeof reason, "cannot seat the connected players: %s", psx_ice_hub_map_error_text(err));
    } else {
      for (int i = 0; i < g_np_ice_stash.count; ++i) {
        // The mapping keeps the input order, so slots[i] belongs to entries[i] and its agent.
        pairs[count++] = vask_session_ice_pair{slots[i], g_np_ice_stash.entries[i].agent};
        log_err("psx_netplay: ICE hub lobby seat %d -> session slot %d\n", lobby_seats[i], slots[i]);
      }
    }
  }
  if (reason[0]) {
    psx_netplay_ice_stash_discard();
    log_err("psx_netplay: host relay over ICE refused: %s\n", reason);
    psx_lobby_set_last_error(reason);
    return kNetplayStartIdentity;
  }
  // From here the agents are held by pairs and guest alone. Emptying the stash first keeps the
  // later psx_netplay_ice_stash_discard from destroying agents that the session has adopted.
  vask_ice_agent* guest = g_np_ice_stash.guest;
  g_np_ice_stash = IceStash{};  // ownership moves to this frame
  // Gives up the agents on both failure paths below. After the stash has been emptied nothing else
  // would release them.
  auto destroy_listed = [&] {
    for (int i = 0; i < count; ++i) s_destroy_agent(pairs[i].agent);
    if (guest) s_destroy_agent(guest);
  };
  g_np.session = vask_session_create(&scfg, &ops);
  if (!g_np.session) {
    destroy_listed();
    return kNetplayStartSession;
  }
  // A host always has at least one pair here, since the seat mapping rejects zero connections. A
  // count of 0 therefore means the guest with its single agent.
  const int r = count > 0 ? vask_session_start_ice_hub_adopt(g_np.session, pairs, count)
                          : vask_session_adopt_ice_agent(g_np.session, guest);
  if (r != 0) {
    // The failed adopt is taken to have left the agents with this frame, so they are destroyed
    // here, before the session.
    destroy_listed();
    log_err("psx_netplay: ICE adopt failed; the match is not started\n");
    psx_lobby_set_last_error("The connection to the host was lost before the match started.");
    vask_session_destroy(&g_np.session);
    return kNetplayStartAdopt;
  }
  return 0;
}

// Runs the start in fixed stages: check the request, end an earlier match, settle seats and delay,
// arm the content agreement, choose transport and key, open the session, then fill the match
// state. A refusal in the first checks leaves a running match alone; one after the shutdown step
// has already ended it. g_np.active is set only once the transport has started.
int start(const PsxNetplayConfig* config) {
  // 1-3: the request and what the title's profile allows.
  if (!config || !config->enabled) return kNetplayStartRefused;
  // A title with a netplay profile may play only after that profile was committed, since the
  // session id and content identity below are derived through it.
  if (psx_mod_netplay_profile() && !psx_mod_netplay_is_active()) {
    log_err("tolvane: title netplay profile was not committed\n");
    return kNetplayStartRefused;
  }
  // Works on a copy because the mode may be changed and the key is wiped below. The last byte of
  // each of these arrays is forced to zero so that a completely filled field still ends.
  PsxNetplayConfig c = *config;
  c.bind[sizeof c.bind - 1] = '\0';
  c.peer[sizeof c.peer - 1] = '\0';
  c.session_value[sizeof c.session_value - 1] = '\0';
  if (c.mode == 1 && !psx_mod_netplay_rollback_supported()) {
    // Falls back to delay-sync before the delay is computed, so the rollback minimum further down
    // does not apply to such a match.
    c.mode = 0;
    log_err("tolvane: trusted netplay profile forces delay-sync\n");
  }
  // 4: one match at a time.
  if (g_np.session) psx_netplay_shutdown();
  np_sim_pad_cache_clear();
  psx_netplay_local_view_clear();

  // 5-7: seats, the port map, the local slot and a spectator's relay slot.
  const int seats = clamp(c.seats, 2, c.host_spectates ? kMaxSeatsSpectating : kMaxSeats);
  g_np.host_spectates = c.host_spectates ? 1 : 0;
  g_np_host_spectates = g_np.host_spectates;
  g_np_port_map_valid = c.port_map_valid ? 1 : 0;
  if (g_np_port_map_valid) {
    char line[128];
    int n = std::snprintf(line, sizeof line, "tolvane: netplay slot->port map:");
    for (int s = 0; s < kNetplayMaxPortSlots; ++s) {
      g_np_port_of_slot[s] = c.port_of_slot[s];
      // snprintf returns the length it wanted to write, so n can pass the end of the buffer. The
      // test stops appending then; the ports themselves are stored for all slots regardless.
      if (s < seats && n > 0 && size_t(n) < sizeof line)
        n += std::snprintf(line + n, sizeof line - size_t(n), " %d->%d", s, c.port_of_slot[s]);
    }
    log_err("%s\n", line);
  } else {
    for (int& p : g_np_port_of_slot) p = -1;
  }
  // A player's slot is forced into 0 to seats - 1. The result decides who is host, since slot 0 is
  // the host on each path.
  int local_slot = clamp(c.local_slot, 0, seats - 1);
  if (c.spectator) {
    // A relay slot must lie above the player slots, so that it cannot stand for a player, and
    // within 255. With four seats, 3 is refused and 4 is accepted.
    if (c.relay_slot < 1 || c.relay_slot > kMaxRelaySlot || c.relay_slot < seats) {
      log_err("tolvane: spectator without a usable relay slot (%d, seats=%d) — refusing to start\n", c.relay_slot,
              seats);
      return kNetplayStartRefused;
    }
    // One past the last player. The spectator so holds no player bit, and masking with the seat
    // mask removes its own bit again.
    local_slot = seats;
  }

  // 8-10: delay, session id, the occupied seats.
  int delay = clamp(c.input_delay, 0, kMaxDelayTicks);
  // With rollback a delay of 3 becomes 5, while 0 stays 0 and 7 stays 7.
  if (c.mode == 1 && delay >= 1 && delay < kRollbackMinDelayTicks) {
    log_err("tolvane: rb session delay floor %u → %d (rollback min)\n", unsigned(delay), kRollbackMinDelayTicks);
    delay = kRollbackMinDelayTicks;
  }
  const unsigned session_id = psx_mod_netplay_session_id(c.session_id ? c.session_id : 1u);
  // One bit per seat: four seats give 0xF.
  const uint32_t all = (1u << seats) - 1;
  uint32_t occupied = all;
  if (c.occupied_mask) {
    // The local bit is added in case the caller left it out, and bits beyond the seats are
    // dropped. With four seats, local slot 0 and a given mask of 0x6, the result is 0x7. A mask of
    // 0 means that all seats are taken.
    occupied = (c.occupied_mask | 1u << local_slot) & all;
    if (occupied != all)
      log_err("psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n", unsigned(occupied));
  }

  // 11-13: what every peer must agree on, checked before any socket opens.
  char session_value[kIdentityHexChars + 1];
  // The steps from here to the agreement need no network, so differing or malformed content is
  // found before a socket exists. The order matters: the folded value feeds the execution
  // identity, which feeds the content identity.
  if (!fold_session_value(c.session_value, session_value)) return kNetplayStartIdentity;
  char exec_id[kIdentityHexChars + 1], content[kIdentityHexChars + 1];
  execution_identity(session_value, exec_id);
  if (!psx_mod_netplay_content_identity(exec_id, content)) return kNetplayStartIdentity;
  if (arm_content_agreement(content, session_value, occupied, local_slot) != 0) return kNetplayStartIdentity;

  // 14-17: the transport.
  const int input_player = c.input_player >= 0 && c.input_player <= 3 ? c.input_player : 0;
  const int in_room = psx_lobby_in_lobby();
  vask_session_config scfg{};
  scfg.seats = uint8_t(seats);
  scfg.local_slot = uint8_t(local_slot);
  scfg.relay_slot = uint8_t(c.spectator ? c.relay_slot : 0);
  scfg.input_delay = uint8_t(delay);
  scfg.redundancy = kSessionRedundancy;
  scfg.session_id = session_id;
  scfg.magic = kVaskProtoMagic;
  scfg.occupied_mask = occupied;
  scfg.asked_state_only = 1;
  vask_session_host_ops ops{};
  ops.sample_local = host_sample_local;
  ops.publish = host_publish;
  ops.user = &g_np;
  int path = -1;
  // A room that announced ICE goes peer to peer directly. The relay choices are excluded because
  // each has its own answer in psx_transport_decide.
  if (psx_lobby_connected() && in_room && !c.force_input_relay && !c.host_relay && !c.ice_host_relay &&
      psx_lobby_join_info().transport_ice) {
    log_err("psx_netplay: lobby launch transport=ice — ICE peer-to-peer\n");
    path = kPathIce;
  } else {
    path = psx_transport_decide(c.transport, c.ice_host_relay, c.host_relay, c.force_input_relay, in_room,
                                c.peer[0] != '\0', 1);
  }
  if (path < 0) {
    if (c.ice_host_relay)
      log_err("psx_netplay: host relay over ICE refused (%s)\n",
              c.transport == 2 ? "PSX_NET_TRANSPORT=lan forces UDP" : "this build has no ICE");
    else
      log_err("psx_netplay: ZenU online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
    return kNetplayStartOnline;
  }
  // The key has to be in scfg before the branches below, as they pass it to vask_session_create.
  int r = choose_match_key(c, path, local_slot, in_room, &scfg);
  if (r != 0) return r;
  if (path == kPathLan) {
    r = start_lan(c, scfg, ops, seats, local_slot, in_room);
  } else if (path == kPathIce) {
    // Set before start_ice because the callbacks are handed over when the session is created. This
    // path alone still has to signal; the relay's agents have finished doing so.
    ops.on_signal = host_on_signal;
    r = start_ice(c, scfg, ops, local_slot);
  } else {
    r = start_ice_host_relay(c, scfg, ops, seats, local_slot);
  }
  // Stands before the result check so that the key is wiped whether or not the transport started.
  plat_secure_zero(scfg.key_text, sizeof scfg.key_text);
  plat_secure_zero(c.match_key, sizeof c.match_key);
  if (r != 0) return r;
  const int ice_flag = path == kPathIce ? 1 : 0;
  const int ice_hub_flag = path == kPathIceHostRelay ? 1 : 0;

  // 20: the running match.
  std::snprintf(g_np_diag_arch, sizeof g_np_diag_arch, "%s",
                c.ice_host_relay      ? "ice_host_relay"
                : c.force_input_relay ? "server_relay"
                : seats == 2          ? "p2p"
                                      : "host_relay");
  g_np_diag_max_players = seats;
  g_np_diag_configured = 1;
  g_np_diag_player_count = c.player_count < 1 ? seats : c.player_count;
  if (s_force_sw_gpu) s_force_sw_gpu();
  g_np.active = 1;
  psx_netplay_sim_mode_sync();
  vask_hc_reset(&g_np.hash_confirm);
  np_frame_records_reset();
  g_np.rollback = c.mode == 1 ? 1 : 0;
  vask_ih_reset(&g_np.input_hist, seats);
  g_np.seat_count = seats;
  g_np_slot_count = seats;
  g_np.local_slot = local_slot;
  g_np.spectator = c.spectator ? 1 : 0;
  g_np.ice = ice_flag;
  g_np.ice_hub = ice_hub_flag;
  // The other occupied player seats. With four full seats and local slot 1 this is 0xF without bit
  // 1, that is 0xD; for a spectator it is all occupied seats.
  const uint32_t peers = occupied & all & ~(1u << local_slot);
  // The mask is given only with two or more peers; a match with a single peer passes 0.
  vask_hc_set_peer_mask(&g_np.hash_confirm, std::popcount(peers) >= 2 ? peers : 0);
  g_np_peer_seats = peers;
  if (g_np.host_spectates)
    log_err("tolvane: HOST SPECTATES - slot 0 runs the match with a muted pad; %d pad port(s) at session slot - 1\n",
            g_np_port_map_valid ? highest_mapped_port(seats) + 1 : seats - 1);
  if (g_np.spectator)
    log_err("tolvane: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no input\n", seats,
            unsigned(c.relay_slot));
  g_np.input_player = input_player;
  g_np.input_delay = delay;
  g_np.prediction = clamp(c.prediction, kMinPrediction, kMaxPrediction);
  const int force_turn = force_turn_flag(c.force_turn);
  const NetplaySchedBinding sched{&g_np.session, delay, g_np.prediction, local_slot, force_turn};
  np_sched_bind(&sched);
  // Read before the rollback binding is filled, which takes both values from here.
  savestate_get_integrity(&g_np.save_integrity[0], &g_np.save_integrity[1]);
  if (g_np.rollback) {
    // The binding hands rollback the addresses of this controller's records, so they are reset and
    // filled above before psx_netplay_rb_start runs. Binding comes before starting for the same
    // reason.
    NetplayRbBinding rb{};
    rb.session = &g_np.session;
    rb.cpu = g_np.cpu;
    rb.input_history = &g_np.input_hist;
    rb.hash_confirm = &g_np.hash_confirm;
    rb.save_integrity[0] = g_np.save_integrity[0];
    rb.save_integrity[1] = g_np.save_integrity[1];
    rb.seats = seats;
    rb.local_slot = local_slot;
    rb.input_delay = delay;
    rb.publish_history = np_publish_hist_sio;
    rb.apply_frame_slot = np_rb_apply_frame_slot;
    psx_netplay_rb_bind(&rb);
    psx_netplay_rb_start();
    std::printf("tolvane: netplay mode=rollback (D=%d P=%d invent+contract)\n", delay, g_np.prediction);
    std::fflush(stdout);
    // Peers must run the same program: say which one this is.
    const std::string self = plat_self_exe_path();
    std::error_code ec;
    // The error_code form does not throw when the size cannot be read; the log then shows -1, as
    // it does for an unknown path.
    const long long size = self.empty() ? -1 : (long long)std::filesystem::file_size(self, ec);
    log_err("tolvane: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n",
            self.empty() ? "(unknown)" : self.c_str(), ec ? -1LL : size);
  }
  // The console has two pad ports, so a third pad needs the multitap. With a port map, a port
  // number of 2 or more decides. Without one it is three seats, or four when the host spectates,
  // because slot 0 then brings no pad.
  sio_set_multitap(g_np_port_map_valid ? highest_mapped_port(seats) > 1 : seats >= (g_np.host_spectates ? 4 : 3));
  np_transfer_reset();
  g_np.transfer_slot = 0;
  g_np.transfer_size = 0;
  g_np.transfer_flags = 0;
  g_np.admitted = 0;
  g_np.admit_tick = 0;
  g_np.sample_latch = 0;
  g_np.sample_tick = 0;
  g_np.guest_card = c.guest_memcard ? 1 : 0;
  // A match without a guest card has nothing to wait for and is ready at once.
  g_np.guest_card_ready = !g_np.guest_card;
  g_np.force_input_relay = c.force_input_relay ? 1 : 0;
  g_np.guest_sandbox = 0;
  g_np.session_id = session_id;
  // Slot 0 is the host by default; the lobby's own answer replaces this below for an ICE match in
  // a room.
  g_np.is_host = local_slot == 0;
  ++g_np.start_counter;
  np_diag_close();
  std::snprintf(g_np.bind, sizeof g_np.bind, "%s", c.bind);
  std::snprintf(g_np.peer, sizeof g_np.peer, "%s", c.peer);
  g_np.lobby_server[0] = '\0';
  g_np.lobby_id[0] = '\0';
  std::snprintf(g_np.match, sizeof g_np.match, "%s", "direct_ip");
  if (ice_flag && in_room) {
    std::snprintf(g_np.match, sizeof g_np.match, "%s", "hosted_lobby");
    std::snprintf(g_np.lobby_server, sizeof g_np.lobby_server, "%s", psx_lobby_default_url());
    const PsxLobbyJoinInfo join = psx_lobby_join_info();
    if (join.lobby_id[0]) std::snprintf(g_np.lobby_id, sizeof g_np.lobby_id, "%s", join.lobby_id);
    g_np.is_host = psx_lobby_is_host();
  }
  // A match with a spectating host can have five seats, but at most four of them carry pads, hence
  // the upper bound.
  sio_netplay_canonicalize_session_pads(clamp(seats, 2, 4));
  log_err("psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
          "force_turn=%d bind=%s peer=%s\n",
          ice_flag ? "ice" : ice_hub_flag ? "ice_hub" : "lan", local_slot, input_player, session_id, unsigned(delay),
          g_np.force_input_relay, force_turn, c.bind, ice_flag || ice_hub_flag ? "(ice)" : c.peer);
  return 0;
}

}  // namespace

void np_content_reset() {
  g_np_content = NetplayContentAgreement{};
  g_np_content_send_ms = 0;
}

// Wraps start() so that its many early returns share one cleanup. After a successful ICE relay
// start the stash is already empty and the discard does nothing; after a LAN start or an early
// refusal it releases agents that were not used.
int psx_netplay_start(const PsxNetplayConfig* config) {
  const int r = start(config);
  // The stash's agents were made for this launch; whatever the start did
  // not hand to the session must not outlive it.
  psx_netplay_ice_stash_discard();
  return r;
}

// Ends a match and can also be called without a session, in which case only the state is cleared.
// The goodbye goes out before the session is destroyed, as it needs the open transport. Rollback
// is stopped before its binding is removed, and the scheduler's binding goes too, since both held
// the address of the session pointer.
void psx_netplay_shutdown() {
  np_diag_close();
  if (g_np.session) {
    vask_session_send_bye(g_np.session);
    vask_session_destroy(&g_np.session);
  }
  psx_netplay_rb_shutdown();
  psx_netplay_rb_bind(nullptr);
  np_sched_bind(nullptr);
  np_leave_sandboxes();
  psx_netplay_state_clear();
  vask_hc_reset(&g_np.hash_confirm);
  np_frame_records_reset();
  np_starvation_reset();
  psx_netplay_cold_reset();
}

// Clears leftovers of emulation that do not depend on a session: cached pads, frame records, the
// overlay loader's lazy miss and the interrupt resume latches. It sends nothing and has no step
// that closes the session; shutdown does that before it calls here.
void psx_netplay_cold_reset() {
  np_diag_cold_reset();
  np_sim_pad_cache_clear();
  psx_netplay_local_view_clear();
  np_frame_records_reset();
  np_starvation_reset();
  psx_netplay_rb_cold_reset();
  overlay_loader_clear_lazy_miss();
  psx_irq_clear_resume_latches();
}

int psx_transport_decide(int transport, int ice_host_relay, int host_relay, int force_input_relay, int in_lobby,
                         int has_peer, int ice_available) {
  // The order of the tests decides. The ICE host relay comes first and is refused, not downgraded,
  // when LAN is forced by transport 2. Answers are 2 for the ICE relay, 1 for ICE, 0 for LAN and
  // -1 for no usable path.
  if (ice_host_relay) return ice_available && transport != 2 ? 2 : -1;
  if (host_relay || transport == 2) return 0;
  // A relayed or lobby match needs an endpoint to dial, so an empty peer gives -1. This also holds
  // for transport 1: in a lobby with a peer the answer is 0, not 1.
  if (force_input_relay || in_lobby) return has_peer ? 0 : -1;
  return transport == 1 && ice_available ? 1 : 0;
}

// Finds the session slot for each lobby connection and requires a complete, one-to-one seating:
// slots 1 to seats - 1 must each get one connection, and slot 0 is the hub itself. session_slots
// follows the order of lobby_seats. After a failure it may be partly filled and must not be used.
int psx_ice_hub_map_seats(const int* port_map, int port_map_valid, int seats, int host_spectates,
                          const int* lobby_seats, int connections, int* session_slots, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return -1;
  };
  if (!lobby_seats || !session_slots || connections < 1 || connections > kHubMaxConnections || seats < 2 ||
      seats > kHubMaxSeats || (port_map_valid && !port_map))
    return fail(kHubMapBadArguments);
  bool slot_taken[kHubMaxSeats] = {};
  for (int i = 0; i < connections; ++i) {
    const int lobby = lobby_seats[i];
    if (lobby < 0) return fail(kHubMapNoSlot);
    for (int j = 0; j < i; ++j)
      if (lobby_seats[j] == lobby) return fail(kHubMapTwoConnections);
    int slot = -1;
    if (port_map_valid) {
      // Looks the lobby seat up in the port map. With ports {-1, 0, 1}, lobby seat 1 gets slot 2.
      // The search starts at 1 because slot 0 needs no connection.
      for (int k = 1; k < seats; ++k)
        if (port_map[k] == lobby) {
          slot = k;
          break;
        }
      if (slot < 0) return fail(kHubMapNoSlot);
    } else {
      // Without a map the numbers agree, unless a spectating host takes slot 0 and moves the
      // players up by one: lobby seat 0 then gets slot 1. With a playing host lobby seat 0 is
      // refused, as that is the host's own seat.
      slot = host_spectates ? lobby + 1 : lobby;
      if (slot <= 0 || slot >= seats) return fail(kHubMapNoSlot);
    }
    if (slot_taken[slot]) return fail(kHubMapTwoConnections);
    slot_taken[slot] = true;
    session_slots[i] = slot;
  }
  // A free slot would be a player nobody can reach. With four seats and connections for slots 1
  // and 2 only, slot 3 fails here.
  for (int k = 1; k < seats; ++k)
    if (!slot_taken[k]) return fail(kHubMapSlotUnconnected);
  if (error) *error = kHubMapOk;
  return 0;
}

const char* psx_ice_hub_map_error_text(int code) {
  switch (code) {
    case kHubMapOk: return "ok";
    case kHubMapBadArguments: return "bad arguments";
    case kHubMapNoSlot: return "a connected seat holds no session slot";
    case kHubMapTwoConnections: return "two connections for one seat";
    case kHubMapSlotUnconnected: return "a session slot has no connection";
    default: return "unknown";
  }
}

// Takes the waiting room's agents into the stash and returns 1 on success. The conditions are
// tested before the old stash is discarded, so a call without a pending ICE relay launch leaves a
// held stash alone.
int psx_netplay_ice_stash_from_lobby() {
  if (!psx_lobby_join_info().relay_via_ice || !psx_lobby_launch_pending()) return 0;
  psx_netplay_ice_stash_discard();
  g_np_ice_stash.host = psx_lobby_is_host() ? 1 : 0;
  if (g_np_ice_stash.host) {
    const int n = psx_lobby_ice_take_hub(g_np_ice_stash.entries, kNetplayIceStashEntries);
    if (n <= 0) {
      log_err("psx_netplay: ICE hub handover failed: %s\n", psx_lobby_ice_launch_error());
      return 0;
    }
    // The stored count is limited to the array, because the other loops over entries trust it.
    g_np_ice_stash.count = n > kNetplayIceStashEntries ? kNetplayIceStashEntries : n;
  } else {
    g_np_ice_stash.guest = psx_lobby_ice_take_guest_agent();
    if (!g_np_ice_stash.guest) {
      log_err("psx_netplay: ICE guest handover failed: %s\n", psx_lobby_ice_launch_error());
      return 0;
    }
  }
  return 1;
}

// Looks at the agents and not at the host flag, which may remain set after a failed handover.
int psx_netplay_ice_stash_held() { return g_np_ice_stash.count > 0 || g_np_ice_stash.guest ? 1 : 0; }

// Destroys what the stash still owns and empties it, so a second call finds nothing and no agent
// is destroyed twice.
void psx_netplay_ice_stash_discard() {
  for (int i = 0; i < g_np_ice_stash.count; ++i)
    if (g_np_ice_stash.entries[i].agent) s_destroy_agent(g_np_ice_stash.entries[i].agent);
  if (g_np_ice_stash.guest) s_destroy_agent(g_np_ice_stash.guest);
  g_np_ice_stash = IceStash{};
}

// Moves waiting lobby signals into the session's ICE agent. Without a session it leaves them in
// the queue.
void drain_lobby_signals() {
  if (!g_np.session) return;
  int type = 0, flag = 0, sender = -1;
  char text[kVaskIceSignalTextBytes];
  // On a two-seat ICE session only the other player may drive our agent:
  // any other member's description would otherwise reach it (and a second
  // one restart it relay-only).
  const int other = g_np.ice && g_np.seat_count == 2 && g_np.local_slot < 2 ? 1 - g_np.local_slot : -1;
  while (s_poll_signal(&type, &flag, &sender, text, int(sizeof text))) {
    // The host relay's agents signalled in the waiting room and are frozen.
    if (g_np.ice_hub) continue;
    if (other >= 0 && sender != other) continue;
    vask_ice_signal sig{};
    // The peer's emitted description and candidates arrive as ours to push.
    sig.type = type == 1 ? 2 : type == 3 ? 4 : type;
    sig.flag = uint8_t(flag);
    // 255 marks a signal whose sender is not known.
    sig.slot = uint8_t(sender >= 0 ? sender : 255);
    std::snprintf(sig.text, sizeof sig.text, "%s", text);
    vask_session_push_signal(g_np.session, &sig);
  }
}

// The outgoing half of the signalling, called by the session on the ICE path. The type is sent as
// emitted; the receiving peer's drain_lobby_signals does the translation.
void host_on_signal(const vask_ice_signal* signal, void*) {
  if (!signal) return;
  psx_lobby_send_signal(signal->type, signal->slot, signal->text);
}

void psx_netplay_set_force_sw_gpu(void (*fn)()) { s_force_sw_gpu = fn; }

// Fills the stash as a handover would and takes over the agents, which a later discard destroys
// through s_destroy_agent. A test with fake agents must therefore install its own destroy function
// first.
void psx_netplay_ice_stash_put_for_test(const vask_host_ice_seat* entries, int count, vask_ice_agent* guest,
                                        int host) {
  psx_netplay_ice_stash_discard();
  const int n = count < 0 ? 0 : count > kNetplayIceStashEntries ? kNetplayIceStashEntries : count;
  for (int i = 0; i < n; ++i) g_np_ice_stash.entries[i] = entries[i];
  g_np_ice_stash.count = n;
  g_np_ice_stash.guest = guest;
  g_np_ice_stash.host = host ? 1 : 0;
}

// Takes effect at once, also for agents that are already in the stash.
void psx_netplay_set_ice_agent_destroy_for_test(void (*destroy)(vask_ice_agent* agent)) {
  s_destroy_agent = destroy ? destroy : psx_lobby_ice_destroy_agent;
}

void psx_netplay_set_signal_source_for_test(int (*poll)(int*, int*, int*, char*, int)) {
  s_poll_signal = poll ? poll : psx_lobby_poll_signal_from;
}
