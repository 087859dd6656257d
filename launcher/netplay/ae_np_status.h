// What the launcher's netplay screens show about this machine's link: its
// local addresses (adapters that are up, loopback left out), the public
// address told by an IP-echo web service, and one status text about how the
// match travels (directly, through the host's relay or through the host's
// ICE hub). Launcher thread only; the address list is rebuilt on every call.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "launcher/velmor_launcher_c.h"

// Appends every local IPv4 address once (the first adapter's name kept),
// leaving out 0.0.0.0 and 127.0.0.1.
void ae_np_collect_local_addresses(std::vector<VelmorLauncherCNetplayLocalAddress>* list);
// Slot 11: 1 and the first local address; 0 and "Unavailable" when none; 0
// for a null buffer or size 0.
int ae_np_local_ip(void* user, char* buf, size_t size);
// Slot 28: non-zero when the record got a non-empty address.
int ae_np_local_address_get(void* user, int index, VelmorLauncherCNetplayLocalAddress* out);
// Slot 12: 1 and the public IPv4 address the IP-echo service answers, else
// 0. Blocks for up to 3 s per socket step.
int ae_np_external_ip(void* user, char* buf, size_t size);
// The IP-echo service (host name or address, and port); an empty host
// restores the built-in one on port 80.
void ae_np_set_ip_echo_service(const char* host, int port);
// 1 and a text from the lobby's host-ICE status, else 0.
int ae_np_ice_status_line(char* buf, size_t size);
// Tests: the host-ICE status is read through fn (null: the lobby client's).
struct VaskHostIceStatus;
void ae_np_set_ice_status_source_for_test(int (*fn)(VaskHostIceStatus* out));
// Tests: the host-relay status likewise.
struct VaskHostRelayStatus;
void ae_np_set_relay_status_source_for_test(int (*fn)(VaskHostRelayStatus* out));
// Slot 121: 1 and a text about how the match travels, else 0 and an empty
// buffer.
int ae_np_relay_status(void* user, char* buf, size_t size);
