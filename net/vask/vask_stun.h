// Public address discovery by STUN (RFC 5389 Binding): the public IPv4
// address of this machine, and the public address and port a given local
// UDP endpoint maps to, each from one short-lived socket; plus the Binding
// response parser that the host's port opener also uses on its game socket.
//
// Only answers from the STUN server's own address and port count; an
// answer to another transaction or a malformed one never ends the wait.
// Discovery blocks the calling thread for at most its time-out (1000 ms);
// nothing is printed. Any thread may call it; each call owns its socket.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t kVaskStunDefaultPort = 19302;
constexpr int kVaskStunDefaultTimeoutMs = 750;
constexpr int kVaskStunMaxTimeoutMs = 1000;
constexpr uint32_t kVaskStunMagicCookie = 0x2112A442u;
constexpr int kVaskStunRequestBytes = 20;

struct vask_external_ipv4_config {
  const char* server_host;  // null or empty: the default public STUN server
  uint16_t server_port;     // 0: 19302
  int timeout_ms;           // 0 or negative: 750; above 1000: 1000
};

void vask_external_ipv4_config_init(vask_external_ipv4_config* cfg);
// 0 and the public address as dotted text; -1 for a null buffer, size 0 or
// a buffer too small for the text; else a discovery error (-2 .. -7).
int vask_external_ipv4_discover(const vask_external_ipv4_config* cfg, char* out, size_t size);
// 0 and "a.b.c.d:port" of a socket bound to local_endpoint ("host:port",
// port non-zero); -1 for bad arguments or a buffer too small; else a
// discovery error: -2 no server or local address, -3 socket, send or
// receive error, -4 time-out, -5 time-out after a malformed answer, -6 no
// random transaction id, -7 the endpoint cannot be bound.
int vask_external_udp_endpoint_discover(const vask_external_ipv4_config* cfg, const char* local_endpoint, char* out,
                                        size_t size);
// 0 success (address in host order, port when wanted), 1 a valid response
// to another transaction, -1 malformed or without a usable address.
int vask_stun_parse_binding_response_ex(const uint8_t* msg, size_t len, const uint8_t txn[12], uint32_t* ipv4,
                                        uint16_t* port);
int vask_stun_parse_binding_response(const uint8_t* msg, size_t len, const uint8_t txn[12], uint32_t* ipv4);
// The 20-byte Binding request for a transaction id.
void vask_stun_build_binding_request(const uint8_t txn[12], uint8_t out[kVaskStunRequestBytes]);
