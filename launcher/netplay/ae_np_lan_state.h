// The LAN room record and the state file that the launchers of one machine
// share.
//
// A LAN room is one AeLanLobbyState: name, game, host endpoint (the room's
// key; empty means no room), password, seat table and match settings. The
// hosting launcher keeps the authoritative copy in "netplay_lan_lobby.txt"
// beside the executable, rewrites it after every change and re-reads it for
// every request, so a second launcher on the same machine (a local guest,
// the room list) sees the same room. A guest on another machine holds the
// room in memory instead (g_lnch_remote_lan_state, ae_np_lan_udp.h); while
// g_lnch_remote_lan is set the same read and write work on that copy.
//
// The file: one value per line, each ended by "\n": room name, game name,
// host endpoint, host name, guest name (the legacy two-seat mirror),
// started ("1" or "0"), host seat, password digest, session number, seat
// count, then one name line and one id line per seat, and the match
// capability text when there is one. A file that ends after the ninth line
// is a two-seat file of an older form.
//
// The password never reaches the file: line 8 holds its SHA-256 digest (64
// lower-case hex digits, empty for an open room); an older file's plain
// password is read as its digest. Texts that go into a line have CR, LF and
// other control bytes replaced by a space, when written and when read, so a
// name can never shift the lines after it.
//
// Other launchers re-read the file at any moment: it is written to a
// temporary file in its folder and renamed over the old one, so a reader
// sees the old room or the new one, never a torn mix.
//
// Invariant after every read and before every write
// (ae_np_lan_sync_legacy_names): seats in 2..8, host_slot in 0..seats - 1,
// host_name the host seat's name, guest_name the first other named seat.
// Launcher thread only.
#pragma once
#include <cstdint>
#include <string>

struct VelmorLauncherCNetplayLobby;

constexpr int kAeLanMaxSeats = 8;
constexpr const char* kAeLanStateFileName = "netplay_lan_lobby.txt";

struct AeLanLobbyState {
  std::string room_name;      // "LAN Lobby" when created without one
  std::string game_name;      // "PSX" when unknown
  std::string host_endpoint;  // address:port of the host's lobby socket; empty: no room
  std::string host_name;      // legacy mirror: the host seat's name
  std::string guest_name;     // legacy mirror: the first other named seat
  std::string password;       // plain when set by the host; the digest once read from the file
  bool started = false;
  int host_slot = 0;
  int seats = 2;
  uint32_t session_id = 1;  // 1 for a new room, raised by each start
  std::string seat_names[kAeLanMaxSeats];  // empty: a free seat
  std::string seat_ids[kAeLanMaxSeats];
  std::string match_caps_text;  // the host's capability text, may be empty
  // The room's challenge: 32 hex digits the host draws at creation. A join
  // proves the password by a code over it (the password itself never goes
  // on the wire), and every match of the room is keyed by it.
  std::string challenge;
};

// The text as it is stored and shown: controls (below 0x20, DEL, the C1
// range) as a space, bidirectional controls dropped (net/vask/vask_text.h).
std::string ae_np_lan_clean_text(const std::string& text);
// The 64 lower-case hex digits of the password's SHA-256; "" for an empty
// password (an open room matches only an empty one).
std::string ae_np_lan_password_digest(const std::string& password);
// A fresh room challenge (32 lower-case hex digits), "" when the system's
// random source fails.
std::string ae_np_lan_new_challenge();
// A join's proof of the password: "" for an open room (empty digest), else
// "p1:" and the hex HMAC-SHA256, keyed by the password's digest, of the
// challenge, a line feed and the joining player's id.
std::string ae_np_lan_join_proof(const std::string& password_digest, const std::string& challenge,
                                 const std::string& player_id);
// The host's check of a join: an open room takes any; a room with a
// password only the proof for its challenge and that player id.
bool ae_np_lan_proof_ok(const std::string& room_digest, const std::string& challenge, const std::string& player_id,
                        const std::string& offered);
// The match key of a room's match (64 hex digits): HMAC-SHA256, keyed by
// the password's digest, of the challenge and the match's session id. Each
// seat works it out; it never travels. "" without a challenge.
std::string ae_np_lan_match_key(const std::string& password_digest, const std::string& challenge, uint32_t session_id);

// The program path whose folder holds the state file. The kernel's path of
// the running executable serves until one is recorded; tests record one in
// their own folder. Null or empty forgets the recorded path.
void ae_np_lan_set_program_path(const char* path);
// The folder of that program ("" when its path has none): the folder the
// netplay side keeps its files in and looks for BIOS images near.
std::string ae_np_exe_dir();
// The state file: the executable's folder joined with
// "netplay_lan_lobby.txt", or the working folder's when that is empty.
std::string ae_np_lan_file();

// Writes the room (legacy names synchronised on a copy): to the memory copy
// while g_lnch_remote_lan is set, else to the file. False when the file
// cannot be written (the old one then stays).
bool ae_np_write_lan_state(const AeLanLobbyState& room);
// Fills *out from the memory copy or the file: true when the room has a
// host endpoint. A file that cannot be opened leaves *out as it was.
bool ae_np_read_lan_state(AeLanLobbyState* out);
// Restores the invariant above.
void ae_np_lan_sync_legacy_names(AeLanLobbyState* room);
// Process-exit hook: while this process still hosts, deletes the state
// file (errors ignored) and clears g_lnch_hosting_lan.
void ae_np_lan_atexit_cleanup();
// One entry of the launcher's room list from the room: false for a null
// record or a room that cannot be read.
bool ae_np_read_lan_lobby(VelmorLauncherCNetplayLobby* out);
// True when the state file (never the memory copy) holds a room that has
// not started.
bool ae_np_lan_list_visible();
