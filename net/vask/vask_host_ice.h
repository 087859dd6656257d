// The host-side ICE hub: ICE connections built in the lobby's waiting room,
// measured, and handed to the match at launch.
//
// When a room plays over ICE with the host as hub, vask_host_ice keeps one
// ICE agent (vask_ice.h) per peer: on the host one per seated guest
// (answering), on a guest one toward the host (offering). It carries the
// agents' signalling through the lobby with the types shifted by 130 and
// the generation in the flag, holds signals that arrive before their
// agent exists, measures each completed path's round-trip time with small
// "VASKHP1" pings, reports a guest's path to the lobby ("path_report"), and
// hands completed agents to the peer session at launch
// (vask_host_ice_take_completed), frozen and without an emit function.
//
// Trust: in guest mode only the host's signals are taken; a signal whose
// seat differs from the entry's is held, not applied, so a member cannot
// speak for another seat. The lobby client owns the hub and calls every
// operation from its pump thread; no lock is taken.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/vask/vask_ice.h"

constexpr int kVaskHostIcePeers = 8;

// Sends one signal to a peer through the lobby.
typedef void (*vask_host_ice_emit_fn)(const char* peer_id, int type, int flag, const char* text, void* user);
// Sends one lobby message: 0 when sent.
typedef int (*vask_host_ice_send_json_fn)(const char* text, void* user);

struct vask_host_ice;

struct vask_host_ice_peer {
  int in_use;
  vask_host_ice* hub;
  char peer_id[64];
  int slot;
  int local_slot;
  vask_ice_agent* agent;
  int generation;  // 1..255; on the host 0 until the guest's first description
  uint64_t built_ms;
  char path[8];  // guest mode: "direct" or "fail" once reported
  uint64_t next_report_ms;
  uint64_t retry_ms;  // 0: not scheduled
  int rtt_ms;         // -1 until measured
  uint64_t next_ping_ms;
};

struct vask_host_ice {
  int mode;  // 0 idle, 1 host, 2 guest
  vask_host_ice_peer peers[kVaskHostIcePeers];
  vask_sig_hold held;
  vask_host_ice_emit_fn emit_signal;
  vask_host_ice_send_json_fn send_json;
  void* user;
  char stun_host[128];
  int stun_override;
  uint16_t stun_port;
  char bind_address[64];
  char host_id[64];  // guest mode: the host's player id
  uint32_t rejected;
  int reports;
  char last_path[8];
};

struct VaskHostIcePeerArg {
  const char* peer_id;
  int slot;
};

struct VaskHostIceArgs {
  int active;
  int is_host;
  int local_slot;  // -1 when not seated
  const VaskHostIcePeerArg* peers;
  int count;
  const char* stun_host;  // may be null
  uint16_t stun_port;
  const char* bind_address;  // may be null
  vask_host_ice_emit_fn emit_signal;
  vask_host_ice_send_json_fn send_json;
  void* user;
};

struct VaskHostIceStatusEntry {
  char peer_id[64];
  int slot;
  int state;  // 0 without agent
  char kind[8];
  int generation;
};

struct VaskHostIceStatus {
  int mode;
  int count;
  int completed;
  VaskHostIceStatusEntry entries[kVaskHostIcePeers];
  uint32_t held_refused;
  uint32_t rejected;
  int reports;
  char last_path[8];
};

int vask_host_ice_available();  // always 1
vask_host_ice* vask_host_ice_create();
// Destroys every agent and the held signals, frees the hub; *h becomes null.
void vask_host_ice_destroy(vask_host_ice** h);
// Destroys an agent that was taken over and not used.
void vask_host_ice_destroy_agent(vask_ice_agent* agent);
int vask_host_ice_sig_is_ours(int type);  // 131..136
// 0 when applied, ignored or held; -1 when refused (counted) or holding failed.
int vask_host_ice_push_signal(vask_host_ice* h, const char* peer_id, int seat, int type, int flag, const char* text);
// One step: follows the seat list, polls, pings, reports and expires.
void vask_host_ice_update(vask_host_ice* h, const VaskHostIceArgs* args);
int vask_host_ice_peer_rtt_ms(const vask_host_ice* h, int seat);
void vask_host_ice_status(const vask_host_ice* h, VaskHostIceStatus* out);
int vask_host_ice_held_count(const vask_host_ice* h, const char* peer_id);
int vask_host_ice_peer_completed(const vask_host_ice* h, const char* peer_id);
// The peer's agent when completed (removed from the hub, emit cleared,
// frozen), else null.
vask_ice_agent* vask_host_ice_take_completed(vask_host_ice* h, const char* peer_id);
