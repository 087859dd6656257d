// Host port opening: binds the host's game port and gets it forwarded by
// the home router (UPnP IGD found by SSDP and driven by SOAP, then NAT-PMP
// of RFC 6886), else learns the game socket's public mapping by STUN. While
// it works it answers guests' reachability probes ("TAVRIN_HOSTPROBE1 ")
// on the game socket, and keeps answering after the result is final.
//
// Trust: router answers are believed only from the router. An SSDP
// LOCATION, and a control URL from the device description, are used only
// when they are plain http URLs without control characters or blanks, the
// LOCATION names the address that answered the search, and the control URL
// stays on that host; NAT-PMP answers count only from the gateway's port
// 5351 and STUN answers only from the STUN server. Without that any LAN
// host could make us fetch from, and POST to, any address.
//
// A state machine pumped by its owner (the host relay) on the lobby's
// thread; it never blocks, except for at most 600 ms while a mapping is
// removed. The vask_hr_* helpers are the pure pieces of the protocols.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/vask/vask_platform.h"

constexpr uint16_t kVaskHostPortFirst = 7777;
constexpr uint16_t kVaskHostPortLast = 7808;

struct VaskHostPortStatus {
  int done;
  char endpoint[64];  // "a.b.c.d:port"; empty when none was found
  char method[12];    // "upnp", "nat-pmp", "stun", "env" or empty
  char stage[32];     // "upnp", "nat-pmp", "stun", "done"
  char message[200];
  uint16_t port;  // the local game port
  uint32_t probe_acks;
};

struct vask_host_port;

// Opens the game port (preferred port, or the first of 7777..7808 that
// binds when 0) and starts: 0, -1 (null owner, no memory), -2 (no port).
int vask_host_port_open(vask_host_port** owner, uint16_t preferred_port, const char* stun_server, int router_allowed);
void vask_host_port_pump(vask_host_port* p);
void vask_host_port_status(const vask_host_port* p, VaskHostPortStatus* out);
// Frees the opener; a router mapping stays in place.
void vask_host_port_release(vask_host_port** p);
// Removes a router mapping made (best effort), then frees the opener.
void vask_host_port_unmap_release(vask_host_port** p);
// Tests: the stage number (0..7).
int vask_host_port_stage(const vask_host_port* p);

// ---- protocol pieces ----------------------------------------------------------------

// The LOCATION header of an SSDP reply ("location" in any case, directly
// followed by the colon), trimmed and cut to 511 characters: 1, else 0.
int vask_hr_ssdp_location(const char* reply, size_t len, char* out, size_t size);
// 1 when the URL is "http://" followed by a host and an optional port and
// path, without blanks, control characters or "@".
int vask_hr_url_safe(const char* url);
// Splits an http URL: host (up to 127 characters), port (80 when none) and
// path ("/" when none, up to 511 characters): 0, or -1.
int vask_hr_url_split(const char* url, char* host, size_t host_size, uint16_t* port, char* path, size_t path_size);
// The text of the first element with that name (with or without a
// namespace prefix), up to the next "</": 1, else 0.
int vask_hr_xml_text(const char* xml, const char* name, char* out, size_t size);
// The control URL (absolute) and service type of the first WAN connection
// service of a device description, WANIPConnection:2, WANIPConnection:1
// and WANPPPConnection:1 tried in this order: 1, else 0. A control URL
// that is unsafe or leaves the LOCATION's host gives 0.
int vask_hr_igd_control_url(const char* xml, const char* location, char* url, size_t url_size, char* type,
                            size_t type_size);
// rel made absolute against base (kept when it has "://").
int vask_hr_absolute_url(const char* base, const char* rel, char* out, size_t size);
// A SOAP 1.1 envelope for an action with name/value argument pairs: the
// length, or -1 when it does not fit.
int vask_hr_soap_body(const char* service_type, const char* action, const char* const (*args)[2], int count,
                      char* out, size_t size);
// The 12-byte NAT-PMP UDP mapping request.
void vask_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s);
// A mapping answer: 0 with the result code and (result 0) the mapped
// port, -1 when it is no mapping answer.
int vask_hr_natpmp_parse_mapping(const uint8_t* buf, size_t len, int* result, uint16_t* port);
// A public address answer with result 0: 0 and the dotted address, else -1.
int vask_hr_natpmp_parse_address(const uint8_t* buf, size_t len, char* out, size_t size);
// The default gateway from the system's route table: 0 and dotted text, or -1.
int vask_hr_default_gateway(char* out, size_t size);
// The same from Linux route text (procfs net/route).
int vask_hr_gateway_from_route(const char* text, char* out, size_t size);
// An HTTP response's status code and body (after CRLF CRLF, or LF LF;
// null when none): the status, or -1.
int vask_hr_http_split(const char* response, size_t len, const char** body);
