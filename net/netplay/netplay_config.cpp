// Netplay configuration, controller state and its accessors (see
// netplay_config.h).
#include "net/netplay/netplay_config.h"

#include "net/rollback/netplay_rb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay/netplay.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "net/vask/vask_session.h"
#include "runtime/sio/sio.h"

// Holds the one controller state record with the statics beside it, and fills a PsxNetplayConfig
// from defaults and the environment. psx_netplay_config_defaults has to run first, because
// psx_netplay_apply_env only overrides fields whose variable holds a usable value. Queries about a
// running match go through running(), so they give an idle answer before a start and after
// psx_netplay_state_clear. Within the record the CPU binding alone survives that clear. A test
// override can stand in for a match in the active and local-port answers.
PsxNetplayState g_np;
int g_np_port_of_slot[kNetplayMaxPortSlots] = {-1, -1, -1, -1, -1};
int g_np_port_map_valid;
int g_np_host_spectates;
unsigned g_np_peer_seats;
int g_np_slot_count;
char g_np_diag_arch[24];
int g_np_diag_configured;
int g_np_diag_player_count;
int g_np_diag_max_players;

namespace {

// Render-pass and presentation tests drive the netplay branches of their
// modules without a match; while set this overrides what
// psx_netplay_active and psx_netplay_local_port answer.
int s_active_for_test;
int s_port_for_test = -1;

// Both halves are required: a session without the active flag, or the flag without a session,
// reads as no match. A true answer also means that g_np.session may be dereferenced.
bool running() { return g_np.active && g_np.session; }

// The ICE state machine: 0 idle, 1 gathering, 2 connecting, 3 connected,
// 4 completed, 5 failed.
constexpr uint32_t kIceStateFailed = 5;

// An empty variable counts as unset, so callers need a single null test and may then read v[0].
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] ? v : nullptr;
}

// A decimal number with optional sign; text without one changes nothing.
void env_int(const char* name, int* field) {
  const char* v = env_value(name);
  if (!v) return;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v, &end, 10);
  // At least one digit is required, but text after the number is ignored, so "12x" gives 12. The
  // explicit bounds matter where long has 64 bits: 3000000000 parses without ERANGE there but does
  // not fit the field.
  if (end == v || errno == ERANGE || n < -2147483647L - 1 || n > 2147483647L) return;
  *field = int(n);
}

void env_unsigned(const char* name, unsigned* field) {
  const char* v = env_value(name);
  // strtoul accepts a minus sign and wraps the value, so -1 would otherwise arrive as a huge
  // number.
  if (!v || v[0] == '-') return;
  char* end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(v, &end, 10);
  if (end == v || errno == ERANGE || n > 0xFFFFFFFFul) return;
  *field = unsigned(n);
}

void env_text(const char* name, char* field, size_t size) {
  const char* v = env_value(name);
  if (!v) return;
  std::snprintf(field, size, "%s", v);
}

// Switches that only turn on: set by any value but one starting with '0'.
void env_set_only(const char* name, int* field) {
  const char* v = env_value(name);
  if (v && v[0] != '0') *field = 1;
}

// Switches the environment may turn either way.
void env_flag(const char* name, int* field) {
  const char* v = env_value(name);
  if (v) *field = v[0] != '0';
}

bool is(const char* v, const char* a, const char* b) { return !std::strcmp(v, a) || !std::strcmp(v, b); }

}  // namespace

int psx_netplay_read_key_file(const char* path, char* out, size_t size) {
  if (!path || !path[0] || !out || size < 2) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  // Room for the longest key plus its line end: 128 characters, CR, LF and the terminating zero
  // make 131 bytes.
  char line[kNetplayMatchKeyChars + 2];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return -1;
  size_t n = std::strlen(line);
  // fgets stores at most 130 characters here. A line that fills the buffer without a newline may
  // have been cut, and is refused rather than used as a shortened key. A shorter last line without
  // a newline still counts as whole.
  const bool whole = n > 0 && (line[n - 1] == '\n' || n < sizeof line - 1);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t')) n--;
  size_t b = 0;
  while (b < n && (line[b] == ' ' || line[b] == '\t')) b++;
  const size_t len = n - b;
  // A line of blanks leaves len at 0 and fails. The upper bounds keep one byte for the terminator:
  // 128 characters pass, 129 do not, and a caller's smaller buffer lowers the limit further.
  const bool ok = whole && len > 0 && len < kNetplayMatchKeyChars && len < size;
  if (ok) {
    std::memcpy(out, line + b, len);
    out[len] = '\0';
  }
  std::memset(line, 0, sizeof line);
  return ok ? 0 : -1;
}

void psx_netplay_config_defaults(PsxNetplayConfig* config) {
  if (!config) return;
  std::memset(config, 0, sizeof *config);
  config->seats = 2;
  config->input_player = -1;
  config->input_delay = 2;
  config->prediction = 4;
  config->session_id = 1;
  std::snprintf(config->bind, sizeof config->bind, "%s", "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* config) {
  if (!config) return;
  env_set_only("PSX_NETPLAY", &config->enabled);
  env_int("PSX_NET_SLOT", &config->local_slot);
  env_int("PSX_NET_SLOTS", &config->seats);
  env_int("PSX_NET_INPUT_PLAYER", &config->input_player);
  env_int("PSX_NET_DELAY", &config->input_delay);
  env_int("PSX_NET_PREDICTION", &config->prediction);
  env_unsigned("PSX_NET_SESSION_ID", &config->session_id);
  env_text("PSX_NET_BIND", config->bind, sizeof config->bind);
  env_text("PSX_NET_PEER", config->peer, sizeof config->peer);
  // Automatic transport is the default and cannot be asked for here.
  if (const char* v = env_value("PSX_NET_TRANSPORT")) {
    if (is(v, "ice", "ICE"))
      config->transport = 1;
    else if (is(v, "lan", "LAN"))
      config->transport = 2;
  }
  env_set_only("PSX_NET_FORCE_TURN", &config->force_turn);
  if (const char* v = env_value("PSX_NET_MODE")) {
    if (is(v, "rollback", "rb"))
      config->mode = 1;
    else if (is(v, "delay", "delay-sync"))
      config->mode = 0;
  }
  env_flag("PSX_NET_GUEST_MEMCARD", &config->guest_memcard);
  env_flag("PSX_NET_HOST_SPECTATES", &config->host_spectates);
  env_text("PSX_NET_KEY", config->match_key, sizeof config->match_key);
  // Read after PSX_NET_KEY, so a named file wins over the key text. If the file fails, a key
  // already taken from PSX_NET_KEY is cleared too, and the flag set below tells the start to
  // refuse.
  if (const char* v = env_value("PSX_NET_KEY_FILE"))
    if (psx_netplay_read_key_file(v, config->match_key, sizeof config->match_key) != 0) {
      // A key file that cannot be read must not quietly give an open match.
      std::fprintf(stderr, "psx_netplay: the match key file of PSX_NET_KEY_FILE cannot be read\n");
      std::fflush(stderr);
      config->match_key[0] = '\0';
      config->match_key_unreadable = 1;
    }
  env_set_only("PSX_NET_OPEN_MATCH", &config->open_match);
  // Has to follow the PSX_NET_MODE step, or a rollback request from the environment would override
  // the title's profile.
  if (!psx_mod_netplay_rollback_supported()) config->mode = 0;
}

void psx_netplay_drops(PsxNetplayDrops* out) {
  if (!out) return;
  *out = PsxNetplayDrops{};
  // The result was zeroed above, so without a session the caller gets zeros and not stale counts.
  const vask_session* s = g_np.session;
  if (!s) return;
  out->keyed = s->transport.keyed;
  out->unauthenticated = s->transport.drops.unauthenticated;
  out->replayed = s->transport.drops.replayed;
  out->stranger = s->transport.drops.stranger;
  out->unasked_state = s->unasked_state_drops;
}

void psx_netplay_state_clear() {
  // Carried over the wipe because the CPU is bound through psx_netplay_bind_cpu and not by the
  // match start.
  CPUState* cpu = g_np.cpu;
  g_np = PsxNetplayState{};  // every field zero, the staged pads neutral
  g_np.cpu = cpu;
  g_np_host_spectates = 0;
  g_np_port_map_valid = 0;
  psx_netplay_sim_mode_sync();
}

int psx_netplay_active() { return s_active_for_test || running() ? 1 : 0; }

void psx_netplay_set_active_for_test(int on, int local_port) {
  s_active_for_test = on ? 1 : 0;
  s_port_for_test = on ? local_port : -1;
  psx_netplay_sim_mode_sync();
}

int psx_netplay_is_host() { return running() && g_np.local_slot == 0 ? 1 : 0; }

int psx_netplay_is_running() { return running() && vask_session_is_running(g_np.session) ? 1 : 0; }

int psx_netplay_ice_failed() {
  // A host relay over ICE sets ice_hub and leaves ice at 0, so it gets 0 here whatever its agent's
  // state.
  if (!running() || !g_np.ice) return 0;
  vask_session_stats st;
  vask_session_get_stats(g_np.session, &st);
  return st.ice_state == kIceStateFailed ? 1 : 0;
}

const char* psx_netplay_transport_name() {
  if (!running()) return "none";
  if (g_np.ice_hub) return "ice_hub";
  return g_np.ice ? "ice" : "lan";
}

int psx_netplay_is_spectator() { return g_np.session && g_np.spectator ? 1 : 0; }
int psx_netplay_host_spectates() { return g_np.session && g_np.host_spectates ? 1 : 0; }
int psx_netplay_local_slot() { return running() ? g_np.local_slot : -1; }

int psx_netplay_local_port() {
  if (s_active_for_test) return s_port_for_test;
  if (!running() || g_np.spectator || g_np.local_slot < 0 || g_np.local_slot >= kNetplayMaxPortSlots) return -1;
  // The map takes precedence over the seat arithmetic below and may itself hold -1 for a seat
  // without a port.
  if (g_np_port_map_valid) return g_np_port_of_slot[g_np.local_slot];
  // A spectating host holds slot 0 without a pad: seat k plays port k-1.
  return g_np_host_spectates ? g_np.local_slot - 1 : g_np.local_slot;
}

int psx_netplay_input_player() { return running() ? g_np.input_player : 0; }
int psx_netplay_seat_count() { return running() ? g_np.seat_count : 0; }
unsigned psx_netplay_peer_seats() { return g_np_peer_seats; }

int psx_netplay_diag_snapshot(char* text, size_t size, int* max_players, int* players) {
  if (text && size) std::snprintf(text, size, "%s", g_np_diag_arch);
  if (max_players) *max_players = g_np_diag_max_players;
  if (players) *players = g_np_diag_player_count;
  return g_np_diag_configured;
}

void psx_netplay_bind_cpu(CPUState* cpu) {
  // Rollback is handed the same pointer in the next step; changing only one of the two would leave
  // them on different CPU records.
  g_np.cpu = cpu;
  psx_netplay_rb_set_cpu(cpu);
}

void psx_netplay_release_pads() {
  // A count of 0, before any match, becomes 2, and a five-seat match becomes 4.
  int n = g_np_slot_count < 2 ? 2 : g_np_slot_count > 4 ? 4 : g_np_slot_count;
  sio_netplay_canonicalize_session_pads(n);
}
