// Latency probes before a match: vask_rtt_probe measures the round trip
// to another player over a plain UDP socket ("VASKDJ1" PING/PONG text),
// vask_ice_rtt over an ICE agent whose signalling the caller carries
// ("VASKIR2" pings with the answer's queueing delay taken out).
//
// Both are passive: the owner (the lobby client) pumps them on its thread.
// A UDP probe answers pings from anyone while pumped (the answer goes to
// the sender, and only a probe without a peer adopts it); an ICE probe with
// a TURN server that is still unconnected after 3500 ms restarts relay-only
// once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/vask/vask_ice.h"

constexpr uint32_t kVaskRttMaxMs = 60000;
constexpr uint64_t kVaskIceRttRelayRetryMs = 3500;
constexpr uint64_t kVaskIceRttPingMs = 250;

struct vask_rtt_probe;

// Null or empty bind text: 0.0.0.0:0; else host:port with a non-zero port.
int vask_rtt_probe_open(vask_rtt_probe** out, const char* bind_text);
void vask_rtt_probe_close(vask_rtt_probe** p);
// Clears the peer; an empty text leaves none (0); else the host must be
// non-empty, the port non-zero and the name resolve (else -1).
int vask_rtt_probe_set_peer(vask_rtt_probe* p, const char* peer_text);
int vask_rtt_probe_peer_known(const vask_rtt_probe* p);
int vask_rtt_probe_ping_ts(vask_rtt_probe* p, uint64_t* ts);
int vask_rtt_probe_ping(vask_rtt_probe* p);
// Handles pending datagrams: 1 with *rtt from a pong, 0 when none is left,
// -1 on a socket error. Pongs report their time stamp through *ts.
int vask_rtt_probe_pump_ex(vask_rtt_probe* p, uint32_t* rtt, uint64_t* ts);
int vask_rtt_probe_pump(vask_rtt_probe* p, uint32_t* rtt);
// One blocking measurement: 1 with *rtt, or 0.
int vask_rtt_probe_once(const char* peer_text, int timeout_ms, uint32_t* rtt);

struct vask_ice_rtt;

int vask_ice_rtt_open(vask_ice_rtt** out, const VaskIceConfig* cfg, vask_ice_emit_fn emit, void* user);
void vask_ice_rtt_close(vask_ice_rtt** p);
void vask_ice_rtt_push_signal(vask_ice_rtt* p, const vask_ice_signal* signal);
void vask_ice_rtt_pump(vask_ice_rtt* p);
int vask_ice_rtt_state(const vask_ice_rtt* p);
int vask_ice_rtt_ms(const vask_ice_rtt* p);
int vask_ice_rtt_samples(const vask_ice_rtt* p);
void vask_ice_rtt_selected_path(const vask_ice_rtt* p, char* out, size_t size);
// Tests: the probe's agent.
vask_ice_agent* vask_ice_rtt_agent(vask_ice_rtt* p);
