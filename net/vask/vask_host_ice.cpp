// The host-side ICE hub (see vask_host_ice.h).
//
// Generations: a guest numbers each agent it builds (1..255, wrapping to
// 1) and sends that number with every signal; the host takes a new
// number from a description as a restart of the guest and rebuilds its
// own side, and ignores anything of an older generation, so a late
// candidate of a dead attempt never reaches the new agent.
#include "net/vask/vask_host_ice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/vask/vask_platform.h"

namespace {

constexpr int kSignalShift = 130;
constexpr uint64_t kHeldMaxAgeMs = 30000;
constexpr uint64_t kPingIntervalMs = 1000;
// An answer older than this is dropped, so a sample always fits an int and the average in measure
// cannot overflow.
constexpr uint64_t kPingMaxAgeMs = 59999;
constexpr uint64_t kDirectReportMs = 45000;
constexpr uint64_t kStallMs = 25000;
constexpr uint64_t kRetryMs = 20000;
constexpr char kPingTag[] = "VASKHP1";  // followed by 'P' or 'Q', then "%llu %u"
constexpr size_t kPingTagLen = sizeof kPingTag - 1;
// One byte less than the receive buffer in measure, which writes a terminator at buf[len].
constexpr size_t kPingReadBytes = 63;

uint64_t now_ms() { return vask_os_monotonic_ms(); }

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The agent goes first, because the assignment overwrites the entry's pointer to it. The reset
// also forgets the generation and the last reported path.
void clear_entry(vask_host_ice_peer& p) {
  vask_ice_agent_destroy(&p.agent);
  p = vask_host_ice_peer{};
}

void clear_all(vask_host_ice* h) {
  for (vask_host_ice_peer& p : h->peers) clear_entry(p);
  vask_sig_hold_clear(&h->held);
}

// Agent to lobby: the agent's 1, 3 and 5 as 131, 133 and 135 with the
// generation, once the entry has one.
void forward_signal(const vask_ice_signal* s, void* user) {
  // user is the address of the entry itself, handed over in build_agent, so an entry must stay
  // where it is in h->peers while its agent lives.
  vask_host_ice_peer* p = static_cast<vask_host_ice_peer*>(user);
  if (!s || !p || !p->hub || p->generation <= 0) return;
  if (s->type != 1 && s->type != 3 && s->type != 5) return;
  vask_host_ice* h = p->hub;
  if (h->emit_signal) h->emit_signal(p->peer_id, s->type + kSignalShift, p->generation, s->text, h->user);
}

// Replaces the entry's agent and resets what belongs to one attempt: path, round trip and timers.
// Identity, seat and generation are left to the caller, which must have them right for the signals
// the new agent emits. Returns -1 when the agent cannot be created or cannot start gathering.
int build_agent(vask_host_ice* h, vask_host_ice_peer& p) {
  vask_ice_agent_destroy(&p.agent);
  VaskIceConfig cfg{};
  // An override with an empty host means no STUN server at all, and port 0 falls back to 3478.
  // Without an override the built-in server is used.
  if (h->stun_override) {
    cfg.stun_host = h->stun_host[0] ? h->stun_host : nullptr;
    cfg.stun_port = h->stun_port ? h->stun_port : 3478;
  } else {
    cfg.stun_host = kVaskDefaultStunHost;
    cfg.stun_port = kVaskDefaultStunPort;
  }
  cfg.bind_address = h->bind_address[0] ? h->bind_address : nullptr;
  cfg.gather_early = h->mode == 2 ? 1 : 0;  // the guest offers
  p.agent = vask_ice_agent_create(&cfg, forward_signal, &p);
  p.built_ms = now_ms();
  p.path[0] = '\0';
  p.rtt_ms = -1;
  // Zero makes the first ping and the first report due at once, and in retry_ms means that no
  // retry is scheduled.
  p.next_report_ms = p.retry_ms = p.next_ping_ms = 0;
  if (!p.agent || vask_ice_agent_start_gathering(p.agent) != 0) {
    vask_ice_agent_destroy(&p.agent);
    return -1;
  }
  return 0;
}

vask_host_ice_peer* find_peer(vask_host_ice* h, const char* id) {
  for (vask_host_ice_peer& p : h->peers)
    if (p.in_use && !std::strcmp(p.peer_id, id)) return &p;
  return nullptr;
}

// The generation rule and the push of one translated signal to an entry
// with an agent and the sender's seat.
void apply_signal(vask_host_ice* h, vask_host_ice_peer& p, const vask_ice_signal& sig) {
  const int gen = sig.flag;
  if (h->mode == 1) {
    if (sig.type == 2) {
      // Generation 0 means the host has heard no description yet. The first one, say number 1, is
      // adopted by the agent already built. A later one with number 2 rebuilds the agent, a repeat
      // of 2 is dropped, and so is a candidate still carrying 1.
      if (gen == 0 || gen == p.generation) return;
      if (p.generation != 0 && build_agent(h, p) != 0) return;  // the guest restarted
      // Set before the push below, so that signals the agent emits in answer carry the guest's
      // number; forward_signal drops them while it is 0.
      p.generation = gen;
    } else if (gen != p.generation) {
      return;
    }
  } else if (gen != p.generation) {
    return;
  }
  if (p.agent && !vask_ice_agent_is_frozen(p.agent)) vask_ice_agent_push_signal(p.agent, &sig);
}

// An entry survives only while its id and seat are both still listed. A peer that changed seats
// therefore loses its agent and gets a new one, as does a guest whose own slot changed.
bool wanted(const vask_host_ice* h, const vask_host_ice_peer& p, const VaskHostIceArgs* a) {
  if (h->mode == 2 && p.local_slot != a->local_slot) return false;
  for (int i = 0; i < a->count; i++)
    if (a->peers[i].peer_id && !std::strcmp(a->peers[i].peer_id, p.peer_id) && a->peers[i].slot == p.slot)
      return true;
  return false;
}

void add_peer(vask_host_ice* h, const VaskHostIceArgs* a, const VaskHostIcePeerArg& arg) {
  vask_host_ice_peer* p = nullptr;
  for (vask_host_ice_peer& f : h->peers)
    if (!f.in_use) {
      p = &f;
      break;
    }
  // With no free entry the peer is left out for now. The next update does not find it and tries
  // again, as it does after a failed build.
  if (!p) return;
  p->in_use = 1;
  p->hub = h;
  copy_text(p->peer_id, sizeof p->peer_id, arg.peer_id);
  p->slot = arg.slot;
  p->local_slot = a->local_slot;
  // Hub and generation are set before the agent is built, since forward_signal discards whatever
  // comes out without them. A guest numbers its first attempt 1; the host waits for the guest's
  // number.
  p->generation = h->mode == 2 ? 1 : 0;
  if (build_agent(h, *p) != 0) {
    clear_entry(*p);
    return;
  }
  // Signals that arrived before this entry existed were held by vask_host_ice_push_signal. Those
  // from the same seat are applied now, and the rest for this peer are discarded with them.
  const int n = vask_sig_hold_count(&h->held, p->peer_id);
  for (int i = 0; i < n; i++) {
    const vask_sig_hold_item* it = vask_sig_hold_get(&h->held, p->peer_id, i);
    if (it && it->slot == p->slot) apply_signal(h, *p, it->signal);
  }
  vask_sig_hold_drop(&h->held, p->peer_id);
}

void send_ping(vask_ice_agent* a, char kind, unsigned long long t, unsigned wait) {
  char msg[64];
  const int n = std::snprintf(msg, sizeof msg, "%s%c%llu %u", kPingTag, kind, t, wait);
  if (n > 0) vask_ice_agent_send(a, reinterpret_cast<const uint8_t*>(msg), size_t(n));
}

// Pings and answers over a completed path.
void measure(vask_host_ice_peer& p, uint64_t now) {
  uint8_t buf[kPingReadBytes + 1];
  size_t len = 0;
  uint64_t at = 0;
  while (vask_ice_agent_recv_at(p.agent, buf, kPingReadBytes, &len, &at) == 0) {
    buf[len] = '\0';
    const char* text = reinterpret_cast<const char*>(buf);
    if (len <= kPingTagLen || std::strncmp(text, kPingTag, kPingTagLen) != 0) continue;
    unsigned long long t = 0;
    unsigned wait = 0;
    if (std::sscanf(text + kPingTagLen + 1, "%llu %u", &t, &wait) != 2) continue;
    const char kind = text[kPingTagLen];
    if (kind == 'P') {
      // The answer returns the sender's own timestamp with the time the ping waited here, so the
      // two machines' clocks are never compared.
      send_ping(p.agent, 'Q', t, unsigned(now > at ? now - at : 0));
    } else if (kind == 'Q' && t <= at && at - t <= kPingMaxAgeMs) {
      const uint64_t elapsed = at - t;
      // A ping sent at 1000, answered at 1060 after waiting 15 ms, gives a sample of 45. With an
      // average of 60 the new one is (180 + 45 + 2) / 4 = 56. A wait as long as the whole trip is
      // ignored.
      const int sample = int(wait < elapsed ? elapsed - wait : elapsed);
      p.rtt_ms = p.rtt_ms < 0 ? sample : (3 * p.rtt_ms + sample + 2) / 4;
    }
  }
  if (now >= p.next_ping_ms) {
    send_ping(p.agent, 'P', now, 0);
    p.next_ping_ms = now + kPingIntervalMs;
  }
}

void report_direct(vask_host_ice* h, vask_host_ice_peer& p, uint64_t now) {
  // The first report goes out at once, then one every 45 seconds. A failed send changes nothing
  // here, so the next update tries again.
  if (!std::strcmp(p.path, "direct") && p.next_report_ms > now) return;
  char kind[16];
  vask_ice_agent_selected_info(p.agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
  char msg[128];
  if (!std::strcmp(kind, "host") || !std::strcmp(kind, "srflx") || !std::strcmp(kind, "prflx"))
    std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", "direct", kind);
  else
    std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\"}", "direct");
  if (h->send_json && h->send_json(msg, h->user) == 0) {
    h->reports++;
    copy_text(h->last_path, sizeof h->last_path, "direct");
    copy_text(p.path, sizeof p.path, "direct");
    p.next_report_ms = now + kDirectReportMs;
  }
}

// Works in two steps over several updates. The first call after a failure reports it and sets the
// retry time; a call once that time has passed builds a new agent. If the old agent completes
// during the wait, update no longer comes here and the attempt is kept.
void guest_retry(vask_host_ice* h, vask_host_ice_peer& p, uint64_t now) {
  if (p.retry_ms) {
    if (now < p.retry_ms) return;
    // Raised before the build so that the new agent's signals carry the new number, which makes
    // the host rebuild its side. 255 is followed by 1, because 0 stands for no generation.
    p.generation = p.generation >= 255 ? 1 : p.generation + 1;
    build_agent(h, p);
    return;
  }
  if (std::strcmp(p.path, "fail") != 0 && h->send_json &&
      h->send_json("{\"op\":\"path_report\",\"path\":\"fail\"}", h->user) == 0) {
    h->reports++;
    copy_text(h->last_path, sizeof h->last_path, "fail");
    copy_text(p.path, sizeof p.path, "fail");
  }
  // Scheduled even when the report could not be sent; that report is then not repeated for this
  // attempt.
  p.retry_ms = now + kRetryMs;
}

}  // namespace

int vask_host_ice_available() { return 1; }

vask_host_ice* vask_host_ice_create() { return new (std::nothrow) vask_host_ice(); }

void vask_host_ice_destroy(vask_host_ice** h) {
  if (!h || !*h) return;
  clear_all(*h);
  delete *h;
  *h = nullptr;
}

void vask_host_ice_destroy_agent(vask_ice_agent* agent) { vask_ice_agent_destroy(&agent); }

int vask_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136; }

int vask_host_ice_push_signal(vask_host_ice* h, const char* peer_id, int seat, int type, int flag, const char* text) {
  if (!h) return -1;
  // The even types lie in the range vask_host_ice_sig_is_ours accepts but are refused here. A
  // guest takes signals from its host only.
  const bool bad = h->mode == 0 || !peer_id || !peer_id[0] || seat < 0 || !vask_host_ice_sig_is_ours(type) ||
                   flag < 0 || flag >= 256 || type == 132 || type == 134 || type == 136 ||
                   (h->mode == 2 && std::strcmp(peer_id, h->host_id) != 0);
  if (bad) {
    h->rejected++;
    return -1;
  }
  vask_ice_signal sig{};
  // What the sender's agent emitted as 1 or 3 is pushed here as 2 or 4, while 5 stays 5. The flag
  // carries the generation, hence the limit of one byte above.
  sig.type = type == 131 ? 2 : type == 133 ? 4 : 5;
  sig.flag = uint8_t(flag);
  sig.slot = 255;
  copy_text(sig.text, sizeof sig.text, text);
  vask_host_ice_peer* p = find_peer(h, peer_id);
  // Without a matching entry the signal is held, not lost: it may come before the update that
  // lists the peer or its new seat.
  if (!p || !p->agent || p->slot != seat)
    return vask_sig_hold_push(&h->held, peer_id, seat, &sig, now_ms()) == 0 ? 0 : -1;
  apply_signal(h, *p, sig);
  return 0;
}

void vask_host_ice_update(vask_host_ice* h, const VaskHostIceArgs* a) {
  if (!h) return;
  if (!a || !a->active || !a->peers || a->count <= 0) {
    clear_all(h);
    h->mode = 0;
    return;
  }
  const int mode = a->is_host ? 1 : 2;
  if (mode != h->mode) {
    clear_all(h);
    h->last_path[0] = '\0';
    h->mode = mode;
  }
  // Taken anew on each call. The STUN and bind settings reach an agent only when it is built, so
  // running agents keep theirs.
  h->emit_signal = a->emit_signal;
  h->send_json = a->send_json;
  h->user = a->user;
  h->stun_override = a->stun_host != nullptr;
  copy_text(h->stun_host, sizeof h->stun_host, a->stun_host);
  h->stun_port = a->stun_port;
  copy_text(h->bind_address, sizeof h->bind_address, a->bind_address);
  const char* env_bind = std::getenv("VASK_HOST_ICE_BIND");
  if (!h->bind_address[0] && env_bind && env_bind[0]) copy_text(h->bind_address, sizeof h->bind_address, env_bind);
  const char* no_stun = std::getenv("VASK_HOST_ICE_NO_STUN");
  if (no_stun && no_stun[0] == '1') {
    h->stun_override = 1;
    h->stun_host[0] = '\0';
  }
  if (mode == 2) copy_text(h->host_id, sizeof h->host_id, a->peers[0].peer_id);

  // Dropping comes before adding, which frees entries for newcomers and lets a peer with a new
  // seat return within the same update.
  for (vask_host_ice_peer& p : h->peers)
    if (p.in_use && !wanted(h, p, a)) clear_entry(p);
  const int listed = a->count < kVaskHostIcePeers ? a->count : kVaskHostIcePeers;
  for (int i = 0; i < listed; i++) {
    const VaskHostIcePeerArg& arg = a->peers[i];
    if (!arg.peer_id || !arg.peer_id[0] || arg.slot < 0 || find_peer(h, arg.peer_id)) continue;
    add_peer(h, a, arg);
  }

  for (vask_host_ice_peer& p : h->peers) {
    if (!p.in_use || !p.agent) continue;
    vask_ice_agent_poll(p.agent);
    if (!p.agent) continue;
    const uint64_t now = now_ms();
    const int state = vask_ice_agent_state(p.agent);
    if (state == VASK_ICE_COMPLETED) {
      // apply_signal drops signals for a frozen agent, yet on the host a description with a new
      // generation still gets through, because it replaces the agent first.
      vask_ice_agent_freeze(p.agent);  // signalling is over
      measure(p, now);
      if (h->mode == 2) report_direct(h, p, now);
    } else if (h->mode == 2 && (state == VASK_ICE_FAILED || now - p.built_ms >= kStallMs)) {
      guest_retry(h, p, now);
    }
  }
  vask_sig_hold_expire(&h->held, now_ms(), kHeldMaxAgeMs);
}

int vask_host_ice_peer_rtt_ms(const vask_host_ice* h, int seat) {
  if (!h) return -1;
  for (const vask_host_ice_peer& p : h->peers)
    if (p.in_use && p.agent && p.slot == seat) return p.rtt_ms;
  return -1;
}

void vask_host_ice_status(const vask_host_ice* h, VaskHostIceStatus* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!h) return;
  out->mode = h->mode;
  for (const vask_host_ice_peer& p : h->peers) {
    if (!p.in_use) continue;
    VaskHostIceStatusEntry& e = out->entries[out->count++];
    copy_text(e.peer_id, sizeof e.peer_id, p.peer_id);
    e.slot = p.slot;
    e.state = vask_ice_agent_state(p.agent);
    e.generation = p.generation;
    if (e.state == VASK_ICE_COMPLETED) {
      out->completed++;
      vask_ice_agent_selected_info(p.agent, e.kind, sizeof e.kind, nullptr, 0, nullptr, 0);
    }
  }
  out->held_refused = h->held.refused;
  out->rejected = h->rejected;
  out->reports = h->reports;
  copy_text(out->last_path, sizeof out->last_path, h->last_path);
}

int vask_host_ice_held_count(const vask_host_ice* h, const char* peer_id) {
  return h ? vask_sig_hold_count(&h->held, peer_id) : 0;
}

int vask_host_ice_peer_completed(const vask_host_ice* h, const char* peer_id) {
  if (!h || !peer_id) return 0;
  const vask_host_ice_peer* p = find_peer(const_cast<vask_host_ice*>(h), peer_id);
  return p && p->agent && vask_ice_agent_state(p->agent) == VASK_ICE_COMPLETED;
}

// Hands a completed agent to the caller, who then owns it and can release it with
// vask_host_ice_destroy_agent. The entry is freed, so an update that still lists the peer starts a
// new one.
vask_ice_agent* vask_host_ice_take_completed(vask_host_ice* h, const char* peer_id) {
  if (!h || !peer_id) return nullptr;
  vask_host_ice_peer* p = find_peer(h, peer_id);
  if (!p || !p->agent || vask_ice_agent_state(p->agent) != VASK_ICE_COMPLETED) return nullptr;
  vask_ice_agent* a = p->agent;
  // Cleared so that clear_entry does not destroy the agent being handed out.
  p->agent = nullptr;
  // The callback's user pointer is the entry, which is about to be emptied and may be reused for
  // another peer.
  vask_ice_agent_set_emit(a, nullptr, nullptr);
  vask_ice_agent_freeze(a);
  clear_entry(*p);
  return a;
}
