// The peer session's transport, and the receive rings of its input entries.
//
// One vask_transport moves protocol datagrams in one of four ways (mode):
//   1  a LAN UDP socket, either to one peer (given, or learned from the
//      first traffic) or, as the host of up to seven guests, as a hub that
//      forwards every guest's datagram to the other guests;
//   2  one ICE agent, through the session's send and receive bridges;
//   3  a hub of ICE agents, one per guest slot, forwarding likewise.
// Guests of a hub never talk to each other directly. Slots are the
// protocol's seats 0..7; slot 0 is the host.
//
// A keyed transport (vask_transport_set_key) seals every datagram it sends
// and opens every one it receives before anything else looks at it
// (vask_auth.h): a datagram that fails, that carries this peer's own slot
// (a reflection) or that was taken before is dropped and counted. A seat
// is bound to the address its first authenticated HELLO came from and
// moves only on a fresh authenticated datagram of that seat (a peer behind
// a NAT may change its port); a learning peer binds the same way. Without a
// key (a loopback or an explicitly open match) a hub binds each guest seat
// to its first HELLO's address for good and takes nothing for that seat
// from anywhere else; a stranger can then still take an unbound seat, which
// is why such a match needs the player's word.
//
// The socket is bound exclusively: another program, or another user, cannot
// bind the match's port beside it and read its datagrams.
//
// On receive an optional link simulator (vask_netsim.h) may hold datagrams
// back; it is created on the first receive after a start when the
// environment asks for it, and never used by the ICE hub.
//
// The transport belongs to the thread that pumps the session: no locks, and
// nothing is allocated per datagram.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/vask/vask_auth.h"
#include "net/vask/vask_platform.h"
#include "net/vask/vask_proto.h"

struct vask_netsim;

constexpr int kVaskSlots = 8;
constexpr int kVaskLanRecvBufferBytes = 262144;  // bursts after a stall must not be lost

// Modes 2 and 3: sends one datagram (bytes sent, or negative); takes one
// datagram (0 with *len when one was waiting, non-zero when none).
typedef int (*vask_transport_send_fn)(void* ctx, const uint8_t* data, size_t len);
typedef int (*vask_transport_recv_fn)(void* ctx, uint8_t* buf, size_t size, size_t* len);

// Datagrams dropped before use, kept across restarts of the transport.
struct vask_transport_drops {
  uint32_t unauthenticated;  // no valid code for the match key, or this peer's own slot
  uint32_t replayed;         // a sequence number already taken or too old
  uint32_t stranger;         // from an address that holds no seat, for a seat bound elsewhere
};

struct vask_transport {
  int mode;  // 0 none, 1 LAN UDP (one peer or hub), 2 one ICE agent, 3 ICE hub
  vask_socket_t socket;
  vask_sockaddr_in peer;
  vask_sockaddr_in pending_peer;  // latest source while the peer is being learned
  int has_peer;  // mode 1 one peer: peer set, receives filtered; hubs: a guest is known
  int pending_valid;
  int learn_peer;  // LAN started without a peer address
  int hub;
  int guest_present[kVaskSlots];
  vask_sockaddr_in guest_addr[kVaskSlots];
  uint32_t hub_magic;  // LAN hub: the session whose datagrams may teach and be forwarded
  uint32_t hub_session_id;
  vask_transport_send_fn send_fn;
  vask_transport_recv_fn recv_fn;
  void* ice_ctx;
  void* hub_ctx[kVaskSlots];  // slot 0 (the host) is never used
  int hub_next_slot;
  vask_netsim* netsim;
  int netsim_tried;
  // The match key: kept across restarts, cleared by init and by
  // vask_transport_forget_key.
  int keyed;
  uint8_t key_slot;  // this peer's wire slot, written into every trailer
  vask_auth_key key;
  vask_transport_drops drops;
  vask_auth_window rx_window[256];  // per sender slot; every start clears them
};

// Zeroes the record with no socket and no key. Null is ignored.
void vask_transport_init(vask_transport* t);
// Closes a LAN socket, destroys the simulator and clears the mode, flags,
// guest tables, functions and contexts; the key and the drop counts stay.
// Null is ignored.
void vask_transport_shutdown(vask_transport* t);
// Keys the transport: from now on it sends only sealed datagrams under
// slot and takes only datagrams that open under the key. Null is ignored.
void vask_transport_set_key(vask_transport* t, const vask_auth_key* key, uint8_t slot);
// Wipes the key and returns to unkeyed datagrams.
void vask_transport_forget_key(vask_transport* t);
// Binds the LAN socket to bind_text ("host:port"; port 0 lets the system
// choose). With no peer text the peer is learned from traffic; else it is
// resolved (its port must not be 0). 0, or -1 with the socket closed.
int vask_transport_start_lan(vask_transport* t, const char* bind_text, const char* peer_text);
// Binds the LAN socket as the hub of the session (magic, session id).
int vask_transport_start_lan_hub(vask_transport* t, const char* bind_text, uint32_t magic, uint32_t session_id);
// The ICE hub: contexts[1..7] are the guest slots' agents (at least one).
int vask_transport_start_ice_hub(vask_transport* t, vask_transport_send_fn send_fn, vask_transport_recv_fn recv_fn,
                                 void* const contexts[kVaskSlots]);
// Bytes sent, 0 when a hub reached nobody, -1 on error.
int vask_transport_send(vask_transport* t, const uint8_t* data, size_t len);
// One datagram's bytes, 0 when nothing is waiting, -1 on error.
int vask_transport_recv(vask_transport* t, uint8_t* buf, size_t size);
// A learning LAN transport takes the latest source as its peer; from then
// on datagrams from anyone else are dropped.
void vask_transport_accept_pending_peer(vask_transport* t);

// The entries of one seat, indexed by tick modulo 128.
constexpr uint32_t kVaskRingEntries = 128;
struct vask_ring {
  vask_input_entry entries[kVaskRingEntries];
};

void vask_ring_clear(vask_ring* r);
// Stores a valid entry at its tick's index (an invalid one is ignored).
void vask_ring_store(vask_ring* r, const vask_input_entry* e);
// 1 and a copy when the ring holds exactly that tick, else 0.
int vask_ring_get(const vask_ring* r, uint32_t tick, vask_input_entry* out);
// The largest tick held (0 when none or no ring).
uint32_t vask_ring_highest_valid(const vask_ring* r);
