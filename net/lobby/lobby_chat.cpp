// Lobby chat, the online list, blocks, reports and identity (see
// lobby_chat.h).
#include "net/lobby/lobby_chat.h"

#include <cstring>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_rooms.h"
#include "net/vask/vask_chat_filter.h"
#include "net/vask/vask_chat_report.h"

namespace {

constexpr size_t kAccountChars = 39;
constexpr size_t kDiscFpDigits = 64;
constexpr char kDefaultVersion[] = "0.2.0";

// Copies at most max bytes of src (null: empty), cut on a character
// boundary, control bytes as spaces (lobby_json.h).
void copy_cut(char* dst, const char* src, size_t max) {
  // max excludes the terminator while json_copy_text takes the buffer size, hence the + 1. Callers
  // pass the size of their buffer less one.
  json_copy_text(src, src ? std::strlen(src) : 0, dst, max + 1);
}

// Index 0 is the oldest line, stored at head, and the index wraps round the ring. With head 3,
// index 0 reads slot 3 and index 1 the slot after it.
int history_get(const PsxLobbyChatHistory& h, int index, PsxLobbyChatEntry* out) {
  if (!out || index < 0 || index >= h.count) return 0;
  *out = h.lines[(h.head + index) % kLobbyChatLines];
  return 1;
}

}  // namespace

// ---- the online list --------------------------------------------------------------------

int psx_lobby_online_count() { return g_lc.online_count; }

int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out) {
  if (!out || index < 0 || index >= g_lc.online_count) return 0;
  *out = g_lc.online[index];
  return 1;
}

// ---- chat -------------------------------------------------------------------------------

int psx_lobby_send_chat(const char* text) {
  if (!psx_lobby_connected() || !g_lc.in_room || !text || !text[0]) return -1;
  char msg[kLobbyEscChat + 32];
  if (lobby_msg_chat(text, msg, sizeof msg) < 0) return -1;
  return lobby_send(msg) ? 0 : -1;
}

int psx_lobby_chat_count() { return g_lc.room_chat.count; }

int psx_lobby_chat_get(int index, PsxLobbyChatEntry* out) { return history_get(g_lc.room_chat, index, out); }

// seq is left running, so lines that arrive after a clear still get higher numbers than those
// shown before it.
void psx_lobby_chat_clear() {
  g_lc.room_chat.head = 0;
  g_lc.room_chat.count = 0;
}

int psx_lobby_send_server_chat(const char* text) {
  if (!psx_lobby_connected() || !text || !text[0]) return -1;
  char msg[kLobbyEscChat + kLobbyEscName + 64];
  if (lobby_msg_server_chat(g_lc.game_name, text, msg, sizeof msg) < 0) return -1;
  return lobby_send(msg) ? 0 : -1;
}

int psx_lobby_server_chat_count() { return g_lc.server_chat.count; }

int psx_lobby_server_chat_get(int index, PsxLobbyChatEntry* out) { return history_get(g_lc.server_chat, index, out); }

void lobby_chat_receive(const LobbyJson& msg, int room) {
  char text[sizeof PsxLobbyChatEntry::text] = "";
  json_get_str(msg, "text", text, sizeof text);
  // An empty text is dropped before a slot is taken, so it cannot push an old line out of a full
  // history.
  if (!text[0]) return;
  PsxLobbyChatHistory& h = room ? g_lc.room_chat : g_lc.server_chat;
  int slot;
  // While there is room, the line goes behind the newest one. Once the ring is full it overwrites
  // the oldest at head, and head moves on by one, so the order stays oldest to newest and count
  // stays put.
  if (h.count < kLobbyChatLines) {
    slot = (h.head + h.count) % kLobbyChatLines;
    h.count++;
  } else {
    slot = h.head;
    h.head = (h.head + 1) % kLobbyChatLines;
  }
  PsxLobbyChatEntry& e = h.lines[slot];
  // The slot may hold an older line. Zeroing it keeps that line's message id, account or flags
  // from showing up on the new one.
  std::memset(&e, 0, sizeof e);
  json_get_str(msg, "from_player_id", e.from_player_id, sizeof e.from_player_id);
  json_get_str(msg, "from", e.from, sizeof e.from);
  std::memcpy(e.text, text, sizeof e.text);
  // The flag counts in room chat only; a server chat line that carries it is handled as a player's
  // line and filtered.
  if (room && json_get_true(msg, "system")) {
    // The server's own line (a join, a kick): shown as sent.
    e.system = 1;
  } else {
    json_get_str(msg, "mid", e.mid, sizeof e.mid);
    json_get_str(msg, "from_account", e.from_account, sizeof e.from_account);
    vask_chat_filter_apply(e.text, sizeof e.text);
    // The first test matters before an own id is known: an empty id would otherwise equal the
    // empty sender id of a line that names none.
    e.is_self = g_lc.local_player_id[0] && std::strcmp(e.from_player_id, g_lc.local_player_id) == 0 ? 1 : 0;
  }
  e.seq = ++h.seq;
}

// ---- blocks and reports -----------------------------------------------------------------

int psx_lobby_set_blocks(const char* accounts) {
  // The new list replaces the old one completely and stays in g_lc.blocks even if sending fails
  // afterwards. A null or empty argument sends an empty list, which unblocks everyone.
  if (!psx_lobby_connected()) return -1;
  char* out = g_lc.blocks;
  size_t n = 0;
  out[0] = 0;
  for (const char* p = accounts; p && *p;) {
    const char* e = std::strchr(p, ';');
    if (!e) e = p + std::strlen(p);
    const size_t len = size_t(e - p);
    // Empty pieces, as in "a;;b", and pieces over 39 characters are skipped, and the rest of the
    // list still counts.
    if (len >= 1 && len <= kAccountChars) {
      // Escaped, though an account id never needs it: a quote in a name
      // from a hand-edited list must not end the string early.
      char name[kAccountChars + 1], esc[kLobbyEscId];
      std::memcpy(name, p, len);
      name[len] = 0;
      const size_t k = json_escape(name, esc, sizeof esc);
      // This counts two quotes, plus a comma for every entry but the first. "ab;cd" becomes
      // "ab","cd": 4 characters, then 5, 9 in all. An entry that does not fit is left out whole,
      // and a shorter one after it may still fit.
      const size_t need = k + 2 + (n ? 1 : 0);
      if (k > 0 && n + need <= kLobbyBlocksChars) {
        if (n) out[n++] = ',';
        out[n++] = '"';
        std::memcpy(out + n, esc, k);
        n += k;
        out[n++] = '"';
        out[n] = 0;
      }
    }
    p = *e ? e + 1 : e;
  }
  static char msg[kLobbyBlocksChars + 64];
  if (lobby_msg_set_blocks(out, msg, sizeof msg) < 0) return -1;
  return lobby_send(msg) ? 0 : -1;
}

int psx_lobby_report_chat(const char* const* mids, int mid_count, const char* reason, const char* note) {
  if (!psx_lobby_connected()) return -1;
  // The builder takes these by position, so the order must stay. The last two go together: a lobby
  // id with "lobby" in a room, an empty id with "server" outside one.
  const char* context[6] = {g_lc.game_name,
                            psx_lobby_game_version(),
                            "psx",
                            g_lc.host,
                            g_lc.in_room ? g_lc.join.lobby_id : "",
                            g_lc.in_room ? "lobby" : "server"};
  char report[kLobbyReportBytes];
  if (vask_chat_report_build(report, sizeof report, mids, mid_count, reason, note, context) == 0) return -1;
  return lobby_send(report) ? 0 : -1;
}

// ---- identity ---------------------------------------------------------------------------

void psx_lobby_set_display_name(const char* name) {
  if (!name) return;
  char next[sizeof g_lc.display_name];
  copy_cut(next, name, sizeof next - 1);
  // The names are compared after cutting, so a difference beyond the stored length does not send
  // another hello. Without a connection the name is only stored.
  const bool changed = std::strcmp(next, g_lc.display_name) != 0;
  std::memcpy(g_lc.display_name, next, sizeof next);
  if (changed && psx_lobby_connected()) queue_hello();
}

const char* psx_lobby_display_name() { return g_lc.display_name; }

const char* psx_lobby_player_id() { return g_lc.local_player_id; }

void psx_lobby_set_game_identity(const char* game_name, const char* version) {
  copy_cut(g_lc.game_name, game_name, sizeof g_lc.game_name - 1);
  // A null or empty version falls back to the default, while a null game name is stored as empty.
  copy_cut(g_lc.client_version, version && version[0] ? version : kDefaultVersion, sizeof g_lc.client_version - 1);
}

const char* psx_lobby_game_version() { return lobby_effective_version(); }

void psx_lobby_set_disc_fp(const char* text) {
  // The old fingerprint is cleared first, and the new one is stored only after all 64 digits were
  // checked. Wrong length or a bad digit therefore leaves it empty, never partly written. Capitals
  // are stored in lower case, so "AB" and "ab" give the same text.
  g_lc.disc_fingerprint[0] = 0;
  if (!text || std::strlen(text) != kDiscFpDigits) return;
  char fp[kDiscFpDigits + 1];
  for (size_t i = 0; i < kDiscFpDigits; i++) {
    const char c = text[i];
    if (c >= '0' && c <= '9') fp[i] = c;
    else if (c >= 'a' && c <= 'f') fp[i] = c;
    else if (c >= 'A' && c <= 'F') fp[i] = char(c - 'A' + 'a');
    else return;
  }
  fp[kDiscFpDigits] = 0;
  std::memcpy(g_lc.disc_fingerprint, fp, sizeof fp);
}

const char* psx_lobby_disc_fp() { return g_lc.disc_fingerprint; }
