// The lobby client's one link to the lobby service: a websocket over TCP
// (TLS for wss://) carrying one JSON object per text frame each way.
//
// Connection side only: the server URL, the connect worker, the HTTP
// upgrade and its check, the outgoing queue of eight texts, the hello, the
// receive buffer with its frame splitter, and the order of work in
// psx_lobby_pump. What each message means is lobby_messages.*; the later
// pump stages are lobby_signal.* and lobby_latency.*.
//
// Threads: everything runs on the thread that calls it (the launcher's frame
// loop or the netplay pump of the game process), except the connect worker:
// one thread per connection attempt that resolves, connects (3 s per
// address), runs the TLS handshake and sends the upgrade request, then hands
// its socket over through generation-tagged atomics. A stale worker's
// report is closed and dropped. The pump never blocks on the network, except
// that a frame write waits (2 s at most) for a full socket buffer to drain.
//
// Invariants: frames go out only once the server's 101 answer carried the
// accept key of the key sent; a text reaches the handler only whole, at
// most 17806 bytes; the session token of the hello is never printed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_chat.h"
#include "net/lobby/lobby_rooms.h"
#include "net/lobby/lobby_signal.h"

struct PlatTls;

constexpr int kLobbyDefaultPort = 8765;
constexpr int kLobbyHandshakeDeadlineMs = 5000;
// The last error's code then (the launcher shows its own sentence for it).
constexpr char kLobbyNoAnswerCode[] = "lobby_no_answer";
constexpr size_t kLobbyUpgradeReplyBytes = 4096;  // the whole HTTP answer must be shorter
constexpr size_t kLobbyRxBytes = 17823;           // received bytes not yet split
constexpr int kLobbySendQueueTexts = 8;
constexpr size_t kLobbyQueueTextBytes = 17807;    // a queued text must be shorter
constexpr size_t kLobbyMaxTextBytes = 17806;      // longest text handed to the handler
constexpr int kLobbyMemberLatencySlots = 12;      // seats 0..7, then four spectator seats

// The lobby client's state. One static record shared by the lobby modules on
// the pumping thread; the connect worker never touches it. A new connection
// and a disconnect reset it whole except the identity, so nothing of a room
// or list outlives its server session.
struct PsxLobbyClient {
  int socket;     // websocket TCP socket, -1 when none
  int connected;  // the worker handed a connection over
  int upgraded;   // the server accepted the upgrade; frames may flow
  char local_player_id[40];
  char display_name[64];
  char host[128];
  int port;
  char peer_address[64];  // numeric address of the connected server
  char path[128];
  char upgrade_reply[kLobbyUpgradeReplyBytes];
  size_t upgrade_reply_len;
  uint64_t upgrade_deadline_ms;  // monotonic; the whole answer must be in by then
  uint8_t rx[kLobbyRxBytes];
  size_t rx_len;
  char send_queue[kLobbySendQueueTexts][kLobbyQueueTextBytes];
  int send_count;
  char game_name[64];
  char client_version[64];
  char disc_fingerprint[65];
  int secure;       // wss://: the stream runs over TLS
  PlatTls* tls;     // the TLS session on socket, null for ws://
  char ws_key[25];  // the Sec-WebSocket-Key sent, for the answer's check
  int member_latency_ms[kLobbyMemberLatencySlots];  // -1 unknown

  // The room (lobby_rooms.h). join.last_error is the lobby's last error text.
  PsxLobbyJoinInfo join;
  int in_room;
  int is_host;
  char host_player_id[40];
  char local_bind[64];  // sent as "host_bind" or "guest_bind"
  PsxLobbyMember members[kLobbyMaxMembers];
  int member_count;
  int local_ready;  // as the server's last seat list said
  int all_ready;
  int launch_pending;
  int swap_in_pending;  // a member asks to swap seats with the local player
  char swap_asker_player_id[40];
  char swap_asker_name[64];
  int swap_from_slot;
  int swap_out;  // 0 none, 1 pending, 2 accepted, -1 declined
  PsxLobbyMatchCaps match_caps;
  int launched;  // the server launched the room's match (lobby_signal.h)
  char match_key[65];  // the match key of the room's last start (lobby_signal.h), "" none

  // The room list and the online list, replaced by each "lobby_list".
  PsxLobbyListEntry list[kLobbyMaxListed];
  int list_count;
  PsxLobbyOnlinePlayer online[kLobbyMaxOnline];
  int online_count;

  // Chat (lobby_chat.h): the room and server histories, and the names of
  // the last set_blocks, quoted and comma-separated.
  PsxLobbyChatHistory room_chat;
  PsxLobbyChatHistory server_chat;
  char blocks[kLobbyBlocksChars + 1];

  // TURN credentials from the server (lobby_signal.h).
  PsxLobbyTurnCredentials turn;
  int64_t turn_obtained_at;  // wall-clock seconds, 0 none
  int turn_requested;        // a get_turn_credentials is outstanding
};
extern PsxLobbyClient g_lc;

// A server URL taken apart.
struct PsxLobbyUrl {
  char host[128];
  int port;
  char path[128];
  int secure;  // wss://
};

// Takes "ws://host[:port][/path]" or "wss://..." apart (no scheme reads as
// ws://). The host part runs to the first "/" (cut to 191 characters), the
// path is the rest ("/" when none, cut to 127). A host part without ":" or
// with "]" anywhere is all host, on port 8765; otherwise the text after the
// last ":" is the port. 0, or -1 for a null URL, an empty host or a port
// that is not 1..65535 in decimal.
int parse_ws_url(const char* url, PsxLobbyUrl* out);

// PSX_NET_LOBBY_URL when set and not empty, else the built-in server URL.
const char* psx_lobby_default_url();
// Starts connecting (null: the default URL): 0 (also when already connected
// or connecting: nothing changes), -1 URL refused, -3 worker not started.
int psx_lobby_connect(const char* url);
// Closes everything; a worker still running is abandoned (its report will
// be dropped).
void psx_lobby_disconnect();
// 1 while a connection is held (it may still wait for the upgrade, at most
// kLobbyHandshakeDeadlineMs after the connection was made; a TLS handshake
// before it has as long). Past that the connection is dropped and the last
// error says kLobbyNoAnswerCode.
int psx_lobby_connected();
// 1 while a connect is under way or its result not yet collected.
int psx_lobby_connecting();
// One step of all lobby work; call once per frame.
void psx_lobby_pump();
// Copies at most 191 characters into the join information's last_error
// (empty for null).
void psx_lobby_set_last_error(const char* text);

// Appends a text to the send queue without sending: 1, or 0 when 8 texts
// wait, the text is null or it is 17807 bytes or longer.
int queue_send(const char* text);
// Queues a text and, once upgraded, sends the queue: 1 queued, 0 refused
// (as queue_send).
int lobby_send(const char* text);
// Once upgraded: sends each queued text as one masked text frame, in order,
// and empties the queue. A frame that cannot be written whole disconnects.
void flush_pending();
// Queues the hello (display name, game name, the account's session when
// signed in) and flushes when upgraded.
void queue_hello();
// Zero-fills g_lc but keeps display_name, game_name, client_version
// ("0.2.0" when empty) and disc_fingerprint; socket -1, latencies -1, the
// room's match capabilities at their defaults. The socket is not closed
// here.
void lobby_client_reset_keep_identity();

// Tests: every received text goes to fn instead of handle_server_json; null
// restores it.
typedef void (*psx_lobby_text_handler)(const char* text, size_t len);
void psx_lobby_set_text_handler_for_test(psx_lobby_text_handler fn);
