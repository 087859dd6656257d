// The LAN lobby's wire: the "ZENU" text messages, the one lobby socket of
// this process and the operations that build and send messages.
//
// One datagram carries one message: a token line ("ZENU", a version digit,
// a blank and a verb, e.g. "ZENU3 JOIN"), then one field per line, every
// line ended by a single "\n". Numbers are decimal text, booleans "0" or
// "1". Texts that go into a line (room, seat and player names, ids, chat,
// password) are sent with CR, LF and other control bytes as spaces, so a
// field can never add a line. Each message has a fixed buffer (the
// constants below); a message that does not fit is cut by the formatter and
// sent cut, and the receiver then finds a line missing and ignores it.
// Messages carry no sequence numbers: the host resends the whole seat table
// after every change and a guest repeats its join every 400 ms.
//
// The host is the authority: it owns the room (ae_np_lan_state.h) and
// pushes the seat table to every guest with its peer flag set after each
// change; a guest keeps its copy in g_lnch_remote_lan_state. The host's
// socket is bound to its endpoint's port; a guest's is not bound (the
// system picks a port at the first send). How each message is handled is
// the lobby pump's; this file only builds and sends.
//
// Traces go to standard error only with PSX_NET_LOBBY_TRACE set (read
// once), and show only a message's first line. Launcher thread only; the
// socket is non-blocking and send errors are ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/netplay/ae_np_lan_state.h"
#include "net/vask/vask_platform.h"

// Buffers of the messages (bytes, terminator included).
constexpr size_t kAeLanRecvBytes = 8448;      // lobby socket receive: 8447 bytes and a NUL
constexpr size_t kAeLanBeaconBytes = 768;
constexpr size_t kAeLanJoinBytes = 448;
constexpr size_t kAeLanSwapAskBytes = 224;
constexpr size_t kAeLanChatBytes = 448;       // chat relay and join announcement
constexpr size_t kAeLanLegacyIdBytes = 48;    // "zenu1-%08x-%04x"
constexpr size_t kAeLanRequestBytes = 448;    // seat move, swap answer and result, chat request, card, leave
constexpr size_t kAeLanUpdate3Bytes = 1536;
constexpr size_t kAeLanUpdate4Bytes = 2048;
constexpr size_t kAeLanUpdate5Bytes = 2304;
constexpr size_t kAeLanStartBytes = 8448;     // start and capability messages
// A seat-table row is appended only while the update holds fewer bytes
// than this.
constexpr size_t kAeLanUpdate3RowLimit = 1408;
constexpr size_t kAeLanUpdate4RowLimit = 1888;
constexpr size_t kAeLanUpdate5RowLimit = 2128;

// The fixed messages.
constexpr const char* kAeLanPing = "ZENU1 PING\n";
constexpr const char* kAeLanPong = "ZENU1 PONG\n";
constexpr const char* kAeLanBrowse = "ZENU1 BROWSE\n";
constexpr const char* kAeLanErrBadPassword = "ZENU1 ERR\nbad_password\n";
constexpr const char* kAeLanErrFull = "ZENU1 ERR\nfull\n";
constexpr const char* kAeLanKick = "ZENU1 KICK\n";

// The lobby's process-wide state.
extern vask_socket_t g_lnch_lan_udp;            // the lobby socket, VASK_INVALID_SOCKET when none
extern bool g_lnch_hosting_lan;                 // this process hosts a LAN room
extern bool g_lnch_joined_lan;                  // this process is a guest in a LAN room
extern bool g_lnch_remote_lan;                  // the room is g_lnch_remote_lan_state, not the file
extern AeLanLobbyState g_lnch_remote_lan_state; // a guest's copy of the host's room
extern std::string g_lnch_lan_endpoint;         // the host endpoint a guest talks to (host: its own)
extern int g_lnch_lan_my_slot;                  // a guest's own seat, -1 unknown
extern vask_sockaddr_in g_lnch_lan_peers[kAeLanMaxSeats];  // host: the guest address of each seat
extern uint8_t g_lnch_lan_peer_ok[kAeLanMaxSeats];         // host: the seat holds a reachable guest
extern uint32_t g_lnch_lan_beacon_announce_ms;  // host: last broadcast beacon, 0 never
extern uint32_t g_lnch_lan_join_pulse_ms;       // guest: last join message
extern int g_lnch_lan_start_plan_session;       // guest: session of the last "ZENU6 START"

// PSX_NET_LOBBY_TRACE is set (read once): trace lines go to standard error.
bool ae_np_lan_trace_on();
// Makes sure the lobby socket exists: an IPv4 UDP socket, non-blocking,
// bound to 0.0.0.0:port when bind is set. False (no socket) on any
// failure; true at once when the socket already exists.
bool ae_np_lan_udp_ensure(bool bind, int port);
// Closes the lobby socket and clears every peer flag (the guest addresses
// are forgotten with it).
void ae_np_lan_udp_close();
// Sends the text (without its terminator) to addr on the lobby socket;
// nothing for a null text or no socket.
void ae_np_lan_udp_sendto(const vask_sockaddr_in& addr, const char* text);
// A guest (joined, remote, with a socket) sends the text to the host
// endpoint: false when not a guest or the endpoint has no dotted IPv4 host
// part.
bool ae_np_lan_send_to_host(const char* text);

// "ZENU1 BEACON" for the room with the host's lobby settings, into a
// 768-byte buffer: the length written.
int ae_np_lan_format_beacon(char* buffer, const AeLanLobbyState& room);
// "ZENU3 JOIN" with the local player id, the lobby client's display name
// ("Player" when empty), the proof of the password (ae_np_lan_join_proof;
// never the password itself) and the capability block,
// into a 448-byte buffer: the length written.
int ae_np_lan_format_join(char* buffer, const char* proof);
// Appends the join's capability block (BIOS preference and capabilities,
// memory-card offer, retail BIOS CRC) to a 448-byte join buffer holding
// *length bytes, each piece only while there is room; *length grows.
void ae_np_append_lan_bios_join(char* buffer, int* length);
// The "ZENU3", "ZENU4" or "ZENU5 UPDATE" of the room (seat rows from the
// room and the seat tables) into buffer: the length written, -1 for
// another version or a buffer that cannot hold the header.
int ae_np_lan_format_update(int version, const AeLanLobbyState& room, char* buffer, size_t size);
// "ZENU6 MODS" with the room's session and capability text: the length
// written, 0 when the room has no capability text.
int ae_np_lan_format_mods(const AeLanLobbyState& room, char* buffer, size_t size);
// The seat table to every seat with its peer flag set, in seat order:
// "ZENU6 MODS" first when the room has a capability text, then the three
// updates, each its own datagram. The host first refreshes its own seat's
// BIOS record.
void ae_np_lan_send_update_to_peers(const AeLanLobbyState& room);
// A guest sends "ZENU5 MEMCARD" with its memory-card offer.
void ae_np_lan_send_memcard_offer_to_host();

// The requests and answers: the length written, into buffers of the
// sizes above. The legacy id is the one a host gives a version 1 joiner
// (its address and port).
int ae_np_lan_format_legacy_id(char* buffer, size_t size, const vask_sockaddr_in& sender);
int ae_np_lan_format_leave(char* buffer, size_t size, const char* player_id);
int ae_np_lan_format_seat_move(char* buffer, size_t size, const char* player_id, int wanted_seat);
int ae_np_lan_format_swap_ask(char* buffer, size_t size, const char* requester_id, const char* requester_name,
                              int requester_seat);
int ae_np_lan_format_swap_answer(char* buffer, size_t size, const char* answerer_id, const char* requester_id,
                                 int accept);
int ae_np_lan_format_swap_result(char* buffer, size_t size, int swapped);
int ae_np_lan_format_chat_request(char* buffer, size_t size, const char* player_id, const char* text);
int ae_np_lan_format_chat(char* buffer, size_t size, const char* sender_id, const char* sender_name,
                          const char* text);
int ae_np_lan_format_memcard(char* buffer, size_t size, const char* player_id, int has_card, int share);
