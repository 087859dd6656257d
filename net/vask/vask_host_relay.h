// The host relay's role machine: decides before a match whether guests
// reach the host's opened port directly or the lobby server must relay.
// It carries no game data. On the host it opens the game port
// (vask_host_port.h) and tells the lobby the public endpoint found
// ("set_host_endpoint"); on a guest it probes the endpoint the lobby
// announces for the host and reports the outcome ("path_report", "direct"
// or "fail"). The lobby client owns one relay and updates it on every pump
// with the current role; everything runs on that thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/vask/vask_host_port.h"

constexpr uint64_t kVaskHostRelayOpenRetryMs = 5000;
constexpr uint64_t kVaskHostRelayDirectRepeatMs = 45000;
constexpr uint64_t kVaskHostRelayFailRepeatMs = 20000;
constexpr int kVaskHostProbeAttempts = 6;
constexpr uint64_t kVaskHostProbeGapMs = 400;

struct VaskHostRelayStatus {
  int role;  // 0 inactive, 1 host, 2 guest
  VaskHostPortStatus port;
  char advertised[64];
  int probing;
  char probed_endpoint[64];
  char path[8];  // "direct" or "fail" once reported
  int reports;
};

typedef int (*vask_host_relay_send_json_fn)(const char* text, void* user);

struct VaskHostRelayArgs {
  int active;
  int is_host;
  uint16_t port;  // 0: search 7777..7808
  const char* host_endpoint;  // guests: the host's announced endpoint
  const char* stun_server;    // host:port for the opener
  vask_host_relay_send_json_fn send_json;
  void* user;
};

struct vask_host_probe;
struct vask_host_relay;

vask_host_relay* vask_host_relay_create();
// Removes any router mapping, closes the probe, frees; *r becomes null.
void vask_host_relay_destroy(vask_host_relay** r);
void vask_host_relay_update(vask_host_relay* r, const VaskHostRelayArgs* args);
// A guest with a stored path and no probe in flight probes again next update.
void vask_host_relay_path_cleared(vask_host_relay* r);
// Closes the opener (the mapping stays) and the probe: the match takes the port.
void vask_host_relay_release_port(vask_host_relay* r);
// Removes the mapping, frees everything and clears the status.
void vask_host_relay_leave(vask_host_relay* r);
void vask_host_relay_status(const vask_host_relay* r, VaskHostRelayStatus* out);

// A reachability probe: 0, or -1 (bad endpoint, port 0, no socket, ...).
int vask_host_probe_open(vask_host_probe** out, const char* endpoint, int attempts);
// 1 answered, -1 every attempt unanswered, else 0.
int vask_host_probe_pump(vask_host_probe* p);
void vask_host_probe_close(vask_host_probe** p);
