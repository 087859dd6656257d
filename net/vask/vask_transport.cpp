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

// Resets everything but the socket (closed by the callers that own it).
void clear_state(vask_transport* t) {
  vask_netsim_destroy(t->netsim);
  vask_socket_t s = t->socket;
  std::memset(t, 0, sizeof *t);
  t->socket = s;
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
  vask_os_setsockopt_reuseaddr(s, 1);
  vask_os_setsockopt_recvbuf(s, kVaskLanRecvBufferBytes);
  if (vask_os_bind(s, &addr) != 0 || vask_os_set_nonblocking(s) != 0) {
    vask_os_socket_destroy(&s);
    return -1;
  }
  t->socket = s;
  t->mode = 1;
  return 0;
}

bool is_slotless(const uint8_t* d) {
  uint16_t type = uint16_t(d[4] | d[5] << 8);
  return type == VASK_MSG_START || type == VASK_MSG_DELAY_SYNC;
}

bool is_present_guest(const vask_transport* t, const vask_sockaddr_in& a) {
  for (int s = 1; s < kVaskSlots; s++)
    if (t->guest_present[s] && vask_sockaddr_same(t->guest_addr[s], a)) return true;
  return false;
}

// A LAN hub's work on one received datagram: learn the sender's seat and
// pass the datagram on to the other guests. Only a datagram of this
// session teaches or travels: its slot byte names the seat it comes from
// (START and DELAY_SYNC carry none, so they never teach and travel only
// from a guest already known).
void hub_learn_and_forward(vask_transport* t, const uint8_t* d, size_t n, const vask_sockaddr_in& src) {
  if (n < kVaskProtoHeaderBytes) return;
  vask_proto_msg m;
  if (vask_proto_decode(d, n, t->hub_magic, &m) != 0 || m.session_id != t->hub_session_id) return;
  bool slotless = is_slotless(d);
  uint8_t slot = d[10];
  bool guest_slot = slot >= 1 && slot < kVaskSlots;
  if (!slotless && guest_slot) {
    t->guest_addr[slot] = src;
    t->guest_present[slot] = 1;
    t->has_peer = 1;
  }
  if (slotless ? !is_present_guest(t, src) : !guest_slot) return;
  for (int s = 0; s < kVaskSlots; s++)
    if (t->guest_present[s] && !vask_sockaddr_same(t->guest_addr[s], src))
      vask_os_sendto(t->socket, d, n, &t->guest_addr[s]);
}

int hub_ice_recv(vask_transport* t, uint8_t* buf, size_t size) {
  if (!t->recv_fn) return -1;
  for (int i = 0; i < kVaskSlots; i++) {
    int slot = (t->hub_next_slot + i) % kVaskSlots;
    if (slot == 0 || !t->hub_ctx[slot]) continue;
    size_t len = 0;
    while (t->recv_fn(t->hub_ctx[slot], buf, size, &len) == 0) {
      if (len < kVaskProtoHeaderBytes || len > size) continue;  // not a message: read the slot again
      t->guest_present[slot] = 1;
      t->has_peer = 1;
      if (t->send_fn)
        for (int o = 1; o < kVaskSlots; o++)
          if (o != slot && t->hub_ctx[o]) t->send_fn(t->hub_ctx[o], buf, len);
      t->hub_next_slot = (slot + 1) % kVaskSlots;
      return int(len);
    }
  }
  return 0;
}

// One datagram from the mode's source; *has_src tells whether *src holds
// its sender.
int raw_recv(vask_transport* t, uint8_t* buf, size_t size, vask_sockaddr_in* src, int* has_src) {
  *has_src = 0;
  switch (t->mode) {
    case 1:
      for (;;) {
        int would_block = 0;
        int n = vask_os_recvfrom(t->socket, buf, size, src, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        if (!t->hub && t->has_peer && !vask_sockaddr_same(*src, t->peer)) continue;
        if (t->hub) hub_learn_and_forward(t, buf, size_t(n), *src);
        *has_src = 1;
        return n;
      }
    case 2: {
      if (!t->recv_fn) return -1;
      size_t len = 0;
      if (t->recv_fn(t->ice_ctx, buf, size, &len) != 0) return 0;
      return int(len > size ? size : len);
    }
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

int vask_transport_send(vask_transport* t, const uint8_t* data, size_t len) {
  if (!t || !data || len == 0) return -1;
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
