// The LAN room record and its state file (see ae_np_lan_state.h).
#include "launcher/netplay/ae_np_lan_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "launcher/netplay/ae_np_lan_browse.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/velmor_launcher_c.h"
#include "net/lobby/lobby_json.h"
#include "runtime/checksum/sha256.h"
#include "runtime/platform/path_text.h"
#include "runtime/platform/platform_crypto.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"

namespace {

std::string s_program_path;  // recorded program path, "" none
// Holds paths rather than one flag, so each state file is swept once even if the program path, and
// with it the file, changes during the run.
std::set<std::string> s_swept;  // state files whose stale temporaries were removed

// A SHA-256 digest is 32 bytes, so 64 hex digits; both letter cases are accepted.
bool is_hex_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Only A to F need handling, as the text has already passed is_hex_digest. One spelling matters
// because the digest's text is itself the HMAC key: "AB" and "ab" would give different proofs.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  return s;
}

// Line 8 of the file: a digest stays as it is, anything else non-empty is
// a plain password (the host's own record, or an older file) and becomes
// its digest.
std::string stored_digest(const std::string& password) {
  // Running this on its own result changes nothing, so it can be applied both when writing and
  // when reading the file without hashing a digest again.
  if (password.empty()) return "";
  if (is_hex_digest(password)) return lower(password);
  return ae_np_lan_password_digest(password);
}

// Plain decimal conversion: optional sign and leading digits, else 0.
long to_int(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }
// Unsigned conversion keeps session ids above 2147483647 intact where long has 32 bits.
uint32_t to_u32(const std::string& s) { return uint32_t(std::strtoul(s.c_str(), nullptr, 10)); }

// The reader finds fields by position alone, so the order here is the file format. Cleaning each
// field turns a line break inside a name into a space; left in, it would shift every line after
// it.
std::string file_text(const AeLanLobbyState& r) {
  std::string t;
  auto line = [&t](const std::string& s) {
    t += ae_np_lan_clean_text(s);
    t += '\n';
  };
  line(r.room_name);
  line(r.game_name);
  line(r.host_endpoint);
  line(r.host_name);
  line(r.guest_name);
  line(r.started ? "1" : "0");
  line(std::to_string(r.host_slot));
  line(stored_digest(r.password));
  line(std::to_string(r.session_id ? r.session_id : 1u));
  line(std::to_string(r.seats));
  const int n = r.seats < kAeLanMaxSeats ? r.seats : kAeLanMaxSeats;
  // All names come before all ids. With 4 seats, counting lines from 0, names take 10 to 13, ids
  // 14 to 17, capabilities 18 and the challenge 19.
  for (int i = 0; i < n; i++) line(r.seat_names[i]);
  for (int i = 0; i < n; i++) line(r.seat_ids[i]);
  // The capability and challenge lines end the file, each only when it (or
  // a line after it) has something to say.
  if (!r.match_caps_text.empty() || !r.challenge.empty()) line(r.match_caps_text);
  if (!r.challenge.empty()) line(r.challenge);
  return t;
}

// The file's lines: each ended by "\n", the last one also without it.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Empty lines in the middle are kept, since they stand for empty fields; the final line break
  // adds no extra line.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(ae_np_lan_clean_text(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::string ae_np_lan_clean_text(const std::string& text) {
  // Never longer than the text: a control becomes one space, a
  // bidirectional control nothing.
  std::vector<char> out(text.size() + 1);
  json_copy_text(text.data(), text.size(), out.data(), out.size());
  return out.data();
}

std::string ae_np_lan_password_digest(const std::string& password) {
  // No password stays an empty digest, which the other functions take as an open room. Hashing the
  // empty text would give a real digest and close the room.
  if (password.empty()) return "";
  uint8_t digest[32];
  psx_sha256_compute(password.data(), password.size(), digest);
  return psx_sha256_hex(digest);
}

namespace {

std::string hex_of(const uint8_t* b, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

std::string hmac_hex(const std::string& key, const std::string& data) {
  uint8_t code[32];
  plat_hmac_sha256(key.data(), key.size(), data.data(), data.size(), code);
  std::string out = hex_of(code, sizeof code);
  plat_secure_zero(code, sizeof code);
  return out;
}

}  // namespace

// Gives 32 hex digits, or an empty text when the random source fails. With an empty challenge,
// ae_np_lan_proof_ok refuses every join to a room with a password and ae_np_lan_match_key gives no
// key.
std::string ae_np_lan_new_challenge() {
  uint8_t b[16];
  if (plat_random_bytes(b, sizeof b) != 0) return "";
  return hex_of(b, sizeof b);
}

std::string ae_np_lan_join_proof(const std::string& password_digest, const std::string& challenge,
                                 const std::string& player_id) {
  if (password_digest.empty()) return "";
  // The password's digest is the key and is not part of the message. Including the player id ties
  // the proof to one player, and the line break keeps challenge and id apart, so "ab" with "c"
  // differs from "a" with "bc".
  return "p1:" + hmac_hex(password_digest, challenge + "\n" + player_id);
}

bool ae_np_lan_proof_ok(const std::string& room_digest, const std::string& challenge, const std::string& player_id,
                        const std::string& offered) {
  // The order of the tests counts: an open room accepts whatever was offered, even without a
  // challenge, while a room with a password needs one.
  if (room_digest.empty()) return true;
  if (challenge.empty()) return false;
  const std::string want = ae_np_lan_join_proof(room_digest, challenge, player_id);
  // The sizes are compared first because the byte comparison reads want.size() bytes from both
  // texts.
  return offered.size() == want.size() && plat_equal_const_time(offered.data(), want.data(), want.size());
}

// An open room gets a key too, from the fixed prefix alone. The prefix also separates this key
// from the one used for join proofs, and the session id gives each session of the same room a
// different key.
std::string ae_np_lan_match_key(const std::string& password_digest, const std::string& challenge, uint32_t session_id) {
  if (challenge.empty()) return "";
  return hmac_hex("kestrova lan match\n" + password_digest, challenge + "\n" + std::to_string(session_id));
}

void ae_np_lan_set_program_path(const char* path) { s_program_path = path ? path : ""; }

std::string ae_np_exe_dir() {
  return exe_dir_from_argv(s_program_path.empty() ? plat_program_path(nullptr) : s_program_path);
}

std::string ae_np_lan_file() {
  const std::string dir = ae_np_exe_dir();
  if (!dir.empty()) return (std::filesystem::path(dir) / kAeLanStateFileName).string();
  // If the current directory cannot be read either, cwd stays empty and the result is the bare
  // file name.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return (cwd / kAeLanStateFileName).string();
}

// Brings the record into a consistent form, and doing it twice changes nothing more. Seats "",
// "A", "B", "C" with host seat 2 give host name "B" and guest name "A".
void ae_np_lan_sync_legacy_names(AeLanLobbyState* r) {
  if (!r) return;
  // The seat count is clamped before the host seat is checked against it, and both before the host
  // seat is used as an index below.
  if (r->seats < 2) r->seats = 2;
  if (r->seats > kAeLanMaxSeats) r->seats = kAeLanMaxSeats;
  if (r->host_slot < 0 || r->host_slot >= r->seats) r->host_slot = 0;
  std::string& host_seat = r->seat_names[r->host_slot];
  // The seat's name wins over the separate host name; the latter only fills a host seat that is
  // still empty.
  if (!host_seat.empty()) r->host_name = host_seat;
  else if (!r->host_name.empty()) host_seat = r->host_name;
  r->guest_name.clear();
  for (int i = 0; i < r->seats; i++) {
    if (i != r->host_slot && !r->seat_names[i].empty()) {
      r->guest_name = r->seat_names[i];
      break;
    }
  }
}

bool ae_np_write_lan_state(const AeLanLobbyState& room) {
  AeLanLobbyState copy = room;
  ae_np_lan_sync_legacy_names(&copy);
  // A guest on another machine keeps the room in memory only, so its updates leave the state file
  // in its own directory alone.
  if (g_lnch_remote_lan) {
    g_lnch_remote_lan_state = copy;
    return true;
  }
  const std::string path = ae_np_lan_file();
  // A writer killed between its temporary file and the rename leaves the
  // temporary behind; the first write of each run clears those of dead
  // processes.
  if (s_swept.insert(path).second) plat_file_sweep_stale_temps(path);
  return plat_file_replace_text(path, file_text(copy));
}

bool ae_np_read_lan_state(AeLanLobbyState* out) {
  if (!out) return false;
  if (g_lnch_remote_lan) {
    *out = g_lnch_remote_lan_state;
    ae_np_lan_sync_legacy_names(out);
    // An empty host endpoint means there is no room. The record has been filled in even then, so
    // callers must go by the result.
    return !out->host_endpoint.empty();
  }
  std::string text;
  if (!plat_file_read_all(ae_np_lan_file(), &text)) return false;
  const std::vector<std::string> lines = split_lines(text);
  // A missing line reads as empty, which lets short and older files go through the same code.
  auto at = [&lines](size_t i) -> std::string { return i < lines.size() ? lines[i] : std::string(); };

  AeLanLobbyState r;
  r.room_name = at(0);
  r.game_name = at(1);
  r.host_endpoint = at(2);
  r.host_name = at(3);
  r.guest_name = at(4);
  r.started = at(5) == "1";
  const long host_slot = to_int(at(6));
  // Limited while still a long, so a huge number cannot wrap in the conversion to int. The upper
  // limit is one past the last seat: "12" becomes 8 here, and ae_np_lan_sync_legacy_names then
  // resets it to 0.
  r.host_slot = host_slot < 0 ? 0 : host_slot > kAeLanMaxSeats ? kAeLanMaxSeats : int(host_slot);
  r.password = stored_digest(at(7));
  r.session_id = to_u32(at(8));
  if (r.session_id == 0) r.session_id = 1;
  r.seats = 2;

  size_t next = 10;
  if (lines.size() < 10) {
    // The older two-seat form: the legacy names are the seats.
    const int host = r.host_slot == 1 ? 1 : 0;
    r.seat_names[host] = r.host_name;
    r.seat_names[1 - host] = r.guest_name;
  } else {
    const long seats = to_int(at(9));
    // A seat count out of range falls back to 2 rather than to the nearest limit, so "9" is read
    // as two seats.
    r.seats = seats >= 2 && seats <= kAeLanMaxSeats ? int(seats) : 2;
    for (int i = 0; i < r.seats; i++) r.seat_names[i] = at(next++);
    for (int i = 0; i < r.seats; i++) r.seat_ids[i] = at(next++);
  }
  ae_np_lan_sync_legacy_names(&r);
  // After the seats, next is 10 + 2 * seats, the capability line. Files from before these lines
  // existed simply give empty texts.
  r.match_caps_text = lines.size() >= 10 ? at(next) : std::string();
  r.challenge = lines.size() >= 10 ? at(next + 1) : std::string();
  *out = r;
  return !out->host_endpoint.empty();
}

void ae_np_lan_atexit_cleanup() {
  // Only the host removes the file, as a guest on the same machine may be reading it. Clearing the
  // flag makes a second call do nothing.
  if (!g_lnch_hosting_lan) return;
  std::error_code ec;
  std::filesystem::remove(ae_np_lan_file(), ec);
  g_lnch_hosting_lan = false;
}

bool ae_np_read_lan_lobby(VelmorLauncherCNetplayLobby* out) {
  if (!out) return false;
  AeLanLobbyState r;
  if (!ae_np_read_lan_state(&r)) return false;
  std::memset(out, 0, sizeof *out);
  // Cut on a character boundary with control bytes as spaces: the list
  // shows these texts as they are.
  auto put = [](const std::string& s, char* field, size_t size) { json_copy_text(s.data(), s.size(), field, size); };
  put("lan:" + r.host_endpoint, out->id, sizeof out->id);
  put("LAN - " + (r.room_name.empty() ? std::string("Lobby") : r.room_name), out->name, sizeof out->name);
  put(r.game_name.empty() ? std::string("PSX") : r.game_name, out->game, sizeof out->game);
  int named = 0;
  for (int i = 0; i < r.seats; i++)
    if (!r.seat_names[i].empty()) named++;
  out->player_count = named;
  out->max_slots = r.seats < 4 ? r.seats : 4;
  // Only whether a password is set goes into the list entry, not its digest.
  out->has_password = r.password.empty() ? 0 : 1;
  out->rtt_ms = g_lnch_hosting_lan ? 0 : g_lnch_lan_latency_ms;
  return true;
}

bool ae_np_lan_list_visible() {
  const bool remote = g_lnch_remote_lan;
  // With the flag off, the read goes to the state file instead of the guest's copy in memory. It
  // has to be put back before any return, or a guest would go on working on the file.
  g_lnch_remote_lan = false;
  AeLanLobbyState r;
  const bool ok = ae_np_read_lan_state(&r);
  g_lnch_remote_lan = remote;
  return ok && !r.started;
}
