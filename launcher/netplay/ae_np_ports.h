// UDP port helpers of the launcher's netplay screens and the LAN lobby:
// whether a port can be bound, the first free port of a range, a free guest
// bind address, and the port and host part of an endpoint text ("address:
// port", split at the last colon).
//
// The launcher_* functions serve the host dialog (port check, free-port
// search, rewriting the port of the bind text) and the join action (guest
// bind); they take and return only integers and text buffers. The LAN lobby
// splits its endpoints with the ae_np_lan_endpoint_* pair. 7777 is the
// default port of a host endpoint; guest binds come from 7778 upwards.
//
// A probe binds a fresh IPv4 UDP socket to 0.0.0.0 and the port (no reuse
// option) and releases it at once, so another program may take the port
// between the probe and its use; callers accept that. Launcher thread.
#pragma once
#include <cstddef>

constexpr int kAeNpDefaultHostPort = 7777;
constexpr int kAeNpFirstGuestPort = 7778;
constexpr int kAeNpGuestPortSpan = 32;  // guest binds probe 7778..7809

// Starts the socket library once per process: 0 when this call started it,
// 1 when it already was, else the start-up error code.
int lng_net_startup();
// 1 when a UDP socket binds to 0.0.0.0:port (0 and ports above 65535 give
// 0 without a probe), else 0.
int launcher_udp_port_available(unsigned port);
// The first port from first (7777 when outside 1..65535) upwards that
// binds, probing at most span ports (32 when span <= 0) and never past
// 65535; -1 when none does.
int launcher_udp_find_free_port(unsigned first, int span);
// Writes "0.0.0.0:%d" with the first bindable port of 7778..7809: 0, or
// -1 when none binds, the buffer is missing or shorter than 16 bytes, or
// the text was cut.
int launcher_udp_prepare_guest_bind(char* buffer, size_t size);
// The port after the last colon when it is 1..65535, else 7777 (also for a
// null or empty text, no colon, nothing after it).
int launcher_endpoint_port(const char* text);
// Rewrites the text as "host:port" with the text before the last colon (or
// the whole text without one; "0.0.0.0" when empty) as host: 0, or -1 for
// a null buffer, a size below 4, a port outside 1..65535 or a result that
// does not fit (the buffer then stays as it was).
int launcher_endpoint_set_port(char* buffer, size_t size, int port);
// The LAN lobby's port of an endpoint: as launcher_endpoint_port.
int ae_np_lan_endpoint_port(const char* text);
// Copies the host part (the 1 to 63 characters before the last colon) into
// out (64 bytes): true when one was copied; false without a colon, with a
// leading colon or a longer host part.
bool ae_np_lan_endpoint_host(const char* text, char out[64]);
