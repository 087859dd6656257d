// The session transport and the input receive rings (see vask_transport.h).
//
// Receiving is two layers: the raw receive takes one datagram from the
// mode's source (socket, agent, or the next hub slot with traffic), doing the
// hub's learning and forwarding on the way; vask_transport_recv puts the
// link simulator in front of it and learns the pending peer. Hub forwarding
// happens as datagrams are read, so guests hear each other no later than
// the host does.
#include "net/vask/vask_transport.h"

#include <cstring>

#include "net/vask/vask_netsim.h"

namespace {

// A recv call reads past at most this many dropped datagrams before it
// answers that nothing is waiting, so a flood cannot hold the pump.
constexpr int kMaxDropsPerRecv = 256;

// Resets everything but the socket (closed by the callers that own it), the
// key and the drop counts.
void clear_state(vask_transport* t) {
  vask_netsim_destroy(t->netsim);
  vask_socket_t s = t->socket;
  const int keyed = t->keyed;
  const uint8_t key_slot = t->key_slot;
  const vask_auth_key key = t->key;
  const vask_transport_drops drops = t->drops;
  std::memset(t, 0, sizeof *t);
  t->socket = s;
  t->keyed = keyed;
  t->key_slot = key_slot;
  t->key = key;
  t->drops = drops;
}

void close_socket(vask_transport* t) {
  if (t->mode == 1) vask_os_socket_destroy(&t->socket);
  t->socket = VASK_INVALID_SOCKET;
}

int bind_lan(vask_transport* t, const char* bind_text) {
  if (!t || !bind_text) return -1;
  close_socket(t);
  clear_state(t);
  char host[128];
  uint16_t port = 0;
  vask_sockaddr_in addr;
  if (vask_os_parse_hostport(bind_text, host, sizeof host, &port) != 0) return -1;
  if (vask_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
  vask_socket_t s = vask_os_socket_create_dgram();
  if (!vask_os_socket_valid(s)) return -1;
  // No address reuse: with it another local program could bind the same
  // port and take the match's datagrams.
  vask_os_setsockopt_recvbuf(s, kVaskLanRecvBufferBytes);
  if (vask_os_bind(s, &addr) != 0 || vask_os_set_nonblocking(s) != 0) {
    vask_os_socket_destroy(&s);
    return -1;
  }
  t->socket = s;
  t->mode = 1;
  return 0;
}

uint16_t msg_type(const uint8_t* d) { return uint16_t(d[4] | d[5] << 8); }

bool is_slotless(const uint8_t* d) {
  uint16_t type = msg_type(d);
  return type == VASK_MSG_START || type == VASK_MSG_DELAY_SYNC;
}

bool is_present_guest(const vask_transport* t, const vask_sockaddr_in& a) {
  for (int s = 1; s < kVaskSlots; s++)
    if (t->guest_present[s] && vask_sockaddr_same(t->guest_addr[s], a)) return true;
  return false;
}

bool is_guest_slot(unsigned slot) { return slot >= 1 && slot < unsigned(kVaskSlots); }

void forward_to_guests(vask_transport* t, const uint8_t* d, size_t n, const vask_sockaddr_in& src) {
  for (int s = 1; s < kVaskSlots; s++)
    if (t->guest_present[s] && !vask_sockaddr_same(t->guest_addr[s], src))
      vask_os_sendto(t->socket, d, n, &t->guest_addr[s]);
}

// An unkeyed LAN hub's look at one datagram: whether it is taken, binding
// a guest seat to the address of its first HELLO on the way, and passing it
// on to the other guests. Only a datagram of this session from a bound
// guest travels; a seat never moves (without a key nothing proves a new
// address is still that player's).
bool hub_plain_admit(vask_transport* t, const uint8_t* d, size_t n, const vask_sockaddr_in& src) {
  if (n < kVaskProtoHeaderBytes) return false;
  vask_proto_msg m;
  if (vask_proto_decode(d, n, t->hub_magic, &m) != 0 || m.session_id != t->hub_session_id) return false;
  const uint8_t slot = d[10];
  if (is_slotless(d)) {
    if (!is_present_guest(t, src)) {
      t->drops.stranger++;
      return false;
    }
  } else if (slot == 0) {
    t->drops.stranger++;  // the hub itself is slot 0
    return false;
  } else if (!is_guest_slot(slot)) {
    return true;  // an observer's relay slot: taken, never forwarded
  } else if (!t->guest_present[slot]) {
    if (msg_type(d) != VASK_MSG_HELLO) return false;
    t->guest_addr[slot] = src;
    t->guest_present[slot] = 1;
    t->has_peer = 1;
  } else if (!vask_sockaddr_same(t->guest_addr[slot], src)) {
    t->drops.stranger++;
    return false;
  }
  forward_to_guests(t, d, n, src);
  return true;
}

// A keyed LAN hub's seat rule for an authenticated, fresh datagram of a
// guest slot: the first HELLO binds the seat, a fresh datagram of the seat
// from a new address moves it.
bool hub_keyed_admit(vask_transport* t, uint8_t slot, uint32_t seq, const uint8_t* d, const vask_sockaddr_in& src) {
  if (!is_guest_slot(slot)) return true;  // an observer's relay slot: taken, never forwarded
  if (!t->guest_present[slot]) {
    if (msg_type(d) != VASK_MSG_HELLO) return false;
    t->guest_present[slot] = 1;
    t->has_peer = 1;
  } else if (!vask_sockaddr_same(t->guest_addr[slot], src) && !vask_auth_window_newest(&t->rx_window[slot], seq)) {
    return false;
  }
  t->guest_addr[slot] = src;
  return true;
}

// A keyed point-to-point transport's rule: the peer is learned from the
// first authenticated HELLO, and follows a new address only on a fresh
// datagram of the other side itself (a guest's host speaks as slot 0; the
// other guests' datagrams it forwards come from it too and do not move it).
bool peer_keyed_admit(vask_transport* t, uint8_t slot, uint32_t seq, const uint8_t* d, const vask_sockaddr_in& src) {
  if (!t->has_peer) {
    if (!t->learn_peer || msg_type(d) != VASK_MSG_HELLO) return false;
    t->peer = src;
    t->has_peer = 1;
    return true;
  }
  if (vask_sockaddr_same(src, t->peer)) return true;
  const bool other_side = t->key_slot == 0 || slot == 0;
  if (!other_side || !vask_auth_window_newest(&t->rx_window[slot], seq)) return false;
  t->peer = src;
  return true;
}

// Opens one keyed datagram: the message length, or -1 when it is dropped
// (counted). *slot and *seq name its sender.
int open_keyed(vask_transport* t, const uint8_t* buf, size_t n, uint8_t* slot, uint32_t* seq) {
  int inner = vask_auth_open(&t->key, buf, n, slot, seq);
  if (inner < 0 || *slot == t->key_slot) {
    t->drops.unauthenticated++;
    return -1;
  }
  if (!vask_auth_window_fresh(&t->rx_window[*slot], *seq)) {
    t->drops.replayed++;
    return -1;
  }
  return inner;
}

int lan_recv(vask_transport* t, uint8_t* buf, size_t size, vask_sockaddr_in* src, int* has_src) {
  for (int i = 0; i < kMaxDropsPerRecv; i++) {
    int would_block = 0;
    int n = vask_os_recvfrom(t->socket, buf, size, src, &would_block);
    if (n < 0) return would_block ? 0 : -1;
    if (!t->keyed) {
      if (t->hub ? !hub_plain_admit(t, buf, size_t(n), *src) : t->has_peer && !vask_sockaddr_same(*src, t->peer))
        continue;
      *has_src = 1;
      return n;
    }
    uint8_t slot = 0;
    uint32_t seq = 0;
    int inner = open_keyed(t, buf, size_t(n), &slot, &seq);
    if (inner < 0) continue;
    const bool admitted = t->hub ? hub_keyed_admit(t, slot, seq, buf, *src) : peer_keyed_admit(t, slot, seq, buf, *src);
    if (!admitted) {
      t->drops.stranger++;
      continue;
    }
    vask_auth_window_take(&t->rx_window[slot], seq);
    if (t->hub && is_guest_slot(slot)) forward_to_guests(t, buf, size_t(n), *src);
    // The peer is bound here already; the pending-peer path is for
    // unkeyed learning only.
    return inner;
  }
  return 0;
}

int hub_ice_recv(vask_transport* t, uint8_t* buf, size_t size) {
  if (!t->recv_fn) return -1;
  int drops = 0;
  for (int i = 0; i < kVaskSlots; i++) {
    int slot = (t->hub_next_slot + i) % kVaskSlots;
    if (slot == 0 || !t->hub_ctx[slot]) continue;
    size_t len = 0;
    while (drops < kMaxDropsPerRecv && t->recv_fn(t->hub_ctx[slot], buf, size, &len) == 0) {
      if (len < kVaskProtoHeaderBytes || len > size) continue;  // not a message: read the slot again
      int inner = int(len);
      if (t->keyed) {
        uint8_t from = 0;
        uint32_t seq = 0;
        inner = open_keyed(t, buf, len, &from, &seq);
        if (inner < 0) {
          drops++;
          continue;
        }
        // Each agent is one guest's link: it speaks for that seat alone.
        if (from != slot) {
          t->drops.stranger++;
          drops++;
          continue;
        }
        vask_auth_window_take(&t->rx_window[from], seq);
      }
      t->guest_present[slot] = 1;
      t->has_peer = 1;
      if (t->send_fn)
        for (int o = 1; o < kVaskSlots; o++)
          if (o != slot && t->hub_ctx[o]) t->send_fn(t->hub_ctx[o], buf, len);
      t->hub_next_slot = (slot + 1) % kVaskSlots;
      return inner;
    }
  }
  return 0;
}

int ice_recv(vask_transport* t, uint8_t* buf, size_t size) {
  if (!t->recv_fn) return -1;
  for (int i = 0; i < kMaxDropsPerRecv; i++) {
    size_t len = 0;
    if (t->recv_fn(t->ice_ctx, buf, size, &len) != 0) return 0;
    if (len > size) len = size;
    if (!t->keyed) return int(len);
    uint8_t from = 0;
    uint32_t seq = 0;
    int inner = open_keyed(t, buf, len, &from, &seq);
    if (inner < 0) continue;
    vask_auth_window_take(&t->rx_window[from], seq);
    return inner;
  }
  return 0;
}

// One datagram from the mode's source; *has_src tells whether *src holds
// its sender.
int raw_recv(vask_transport* t, uint8_t* buf, size_t size, vask_sockaddr_in* src, int* has_src) {
  *has_src = 0;
  switch (t->mode) {
    case 1: return lan_recv(t, buf, size, src, has_src);
    case 2: return ice_recv(t, buf, size);
    case 3: return hub_ice_recv(t, buf, size);
    default: return -1;
  }
}

void learn_pending(vask_transport* t, const vask_sockaddr_in& src) {
  if (t->learn_peer && !t->has_peer && !t->hub) {
    t->pending_peer = src;
    t->pending_valid = 1;
  }
}

bool is_zero_addr(const vask_sockaddr_in& a) {
  static const vask_sockaddr_in zero{};
  return std::memcmp(&a, &zero, sizeof a) == 0;
}

// A held datagram now due, into the caller's buffer (learning its source).
int deliver_due(vask_transport* t, uint8_t* buf, size_t size) {
  vask_sockaddr_in src{};
  size_t n = vask_netsim_due(t->netsim, buf, size, &src);
  if (n > 0 && !is_zero_addr(src)) learn_pending(t, src);
  return int(n);
}

}  // namespace

void vask_transport_init(vask_transport* t) {
  if (!t) return;
  std::memset(t, 0, sizeof *t);
  t->socket = VASK_INVALID_SOCKET;
}

void vask_transport_shutdown(vask_transport* t) {
  if (!t) return;
  close_socket(t);
  clear_state(t);
}

void vask_transport_set_key(vask_transport* t, const vask_auth_key* key, uint8_t slot) {
  if (!t || !key) return;
  t->key = *key;
  t->key_slot = slot;
  t->keyed = 1;
}

void vask_transport_forget_key(vask_transport* t) {
  if (!t) return;
  vask_auth_key_wipe(&t->key);
  t->keyed = 0;
}

int vask_transport_start_lan(vask_transport* t, const char* bind_text, const char* peer_text) {
  if (bind_lan(t, bind_text) != 0) return -1;
  if (!peer_text || !*peer_text) {
    t->learn_peer = 1;
    return 0;
  }
  char host[128];
  uint16_t port = 0;
  if (vask_os_parse_hostport(peer_text, host, sizeof host, &port) != 0 || port == 0 ||
      vask_os_resolve_sockaddr(host, port, &t->peer) != 0) {
    vask_transport_shutdown(t);
    return -1;
  }
  t->has_peer = 1;
  return 0;
}

int vask_transport_start_lan_hub(vask_transport* t, const char* bind_text, uint32_t magic, uint32_t session_id) {
  if (bind_lan(t, bind_text) != 0) return -1;
  t->hub = 1;
  t->hub_magic = magic;
  t->hub_session_id = session_id;
  return 0;
}

int vask_transport_start_ice_hub(vask_transport* t, vask_transport_send_fn send_fn, vask_transport_recv_fn recv_fn,
                                 void* const contexts[kVaskSlots]) {
  if (!t || !send_fn || !recv_fn || !contexts) return -1;
  bool any = false;
  for (int s = 1; s < kVaskSlots; s++) any = any || contexts[s];
  if (!any) return -1;
  vask_transport_shutdown(t);
  for (int s = 1; s < kVaskSlots; s++) t->hub_ctx[s] = contexts[s];
  t->mode = 3;
  t->send_fn = send_fn;
  t->recv_fn = recv_fn;
  t->hub = 1;
  return 0;
}

namespace {

int send_raw(vask_transport* t, const uint8_t* data, size_t len) {
  switch (t->mode) {
    case 1: {
      if (!vask_os_socket_valid(t->socket)) return -1;
      if (!t->hub) return t->has_peer ? vask_os_sendto(t->socket, data, len, &t->peer) : -1;
      int last = 0;
      for (int s = 1; s < kVaskSlots; s++) {
        if (!t->guest_present[s]) continue;
        int r = vask_os_sendto(t->socket, data, len, &t->guest_addr[s]);
        if (r >= 0) last = r;
      }
      return last;
    }
    case 2: return t->send_fn ? t->send_fn(t->ice_ctx, data, len) : -1;
    case 3: {
      if (!t->send_fn) return -1;
      int last = 0;
      for (int s = 1; s < kVaskSlots; s++) {
        if (!t->hub_ctx[s]) continue;
        int r = t->send_fn(t->hub_ctx[s], data, len);
        if (r >= 0) last = r;
      }
      return last;
    }
    default: return -1;
  }
}

}  // namespace

int vask_transport_send(vask_transport* t, const uint8_t* data, size_t len) {
  if (!t || !data || len == 0) return -1;
  if (!t->keyed) return send_raw(t, data, len);
  uint8_t sealed[kVaskMaxDatagramBytes];
  if (len > sizeof sealed) return -1;
  std::memcpy(sealed, data, len);
  const int n = vask_auth_seal(&t->key, sealed, len, sizeof sealed, t->key_slot, vask_auth_next_seq());
  if (n < 0) return -1;
  const int r = send_raw(t, sealed, size_t(n));
  return r > 0 ? int(len) : r;
}

int vask_transport_recv(vask_transport* t, uint8_t* buf, size_t size) {
  if (!t || !buf || size == 0 || t->mode == 0) return -1;
  vask_sockaddr_in src{};
  int has_src = 0;
  if (t->mode == 3) return raw_recv(t, buf, size, &src, &has_src);
  if (!t->netsim_tried) {
    t->netsim_tried = 1;
    t->netsim = vask_netsim_create();
  }
  if (!t->netsim) {
    int n = raw_recv(t, buf, size, &src, &has_src);
    if (n > 0 && has_src) learn_pending(t, src);
    return n;
  }
  vask_netsim_heartbeat(t->netsim);
  uint8_t scratch[kVaskMaxDatagramBytes];
  for (;;) {
    int n = raw_recv(t, scratch, sizeof scratch, &src, &has_src);
    if (n > 0) {
      if (vask_netsim_hold(t->netsim, scratch, size_t(n), has_src ? &src : nullptr)) continue;
      if (size_t(n) <= size) {
        std::memcpy(buf, scratch, size_t(n));
        if (has_src) learn_pending(t, src);
        return n;
      }
      return deliver_due(t, buf, size);  // too big for the caller: lost
    }
    int due = deliver_due(t, buf, size);
    if (n == 0 || due > 0) return due;
    return -1;
  }
}

void vask_transport_accept_pending_peer(vask_transport* t) {
  if (!t || t->hub || !t->learn_peer || t->has_peer || !t->pending_valid) return;
  t->peer = t->pending_peer;
  t->has_peer = 1;
  t->pending_valid = 0;
}

void vask_ring_clear(vask_ring* r) {
  if (r) std::memset(r, 0, sizeof *r);
}

void vask_ring_store(vask_ring* r, const vask_input_entry* e) {
  if (!r || !e || !e->valid) return;
  r->entries[e->tick & (kVaskRingEntries - 1)] = *e;
}

int vask_ring_get(const vask_ring* r, uint32_t tick, vask_input_entry* out) {
  if (!r) return 0;
  const vask_input_entry& e = r->entries[tick & (kVaskRingEntries - 1)];
  if (!e.valid || e.tick != tick) return 0;
  if (out) *out = e;
  return 1;
}

uint32_t vask_ring_highest_valid(const vask_ring* r) {
  if (!r) return 0;
  uint32_t best = 0;
  for (const vask_input_entry& e : r->entries)
    if (e.valid && e.tick > best) best = e.tick;
  return best;
}
