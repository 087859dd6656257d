// Helper of the port-helper test, run inside a network namespace of the
// test's own so that it may use the fixed ports 7777 and up while other
// tests run. Each argument is one step; each step prints one line:
//   hold:P or hold:P-Q   binds 0.0.0.0:P (..Q) and keeps it: "held N"
//   avail:P              launcher_udp_port_available(P)
//   find:FIRST:SPAN      launcher_udp_find_free_port(FIRST, SPAN)
//   guest:SIZE           launcher_udp_prepare_guest_bind into SIZE bytes:
//                        the result and the text
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/netplay/ae_np_ports.h"
#include "net/vask/vask_platform.h"

int main(int argc, char** argv) {
  std::vector<vask_socket_t> held;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (std::strncmp(a, "hold:", 5) == 0) {
      char* end = nullptr;
      const long lo = std::strtol(a + 5, &end, 10);
      const long hi = end && *end == '-' ? std::strtol(end + 1, nullptr, 10) : lo;
      int n = 0;
      for (long p = lo; p <= hi; p++) {
        vask_socket_t s = vask_os_socket_create_dgram();
        const vask_sockaddr_in any = plat_sockaddr_in_make(0, uint16_t(p));
        if (vask_os_bind(s, &any) == 0) {
          held.push_back(s);
          n++;
        } else {
          vask_os_socket_destroy(&s);
        }
      }
      std::printf("held %d\n", n);
    } else if (std::strncmp(a, "avail:", 6) == 0) {
      std::printf("%d\n", launcher_udp_port_available(unsigned(std::strtoul(a + 6, nullptr, 10))));
    } else if (std::strncmp(a, "find:", 5) == 0) {
      char* end = nullptr;
      const unsigned long first = std::strtoul(a + 5, &end, 10);
      const int span = end && *end == ':' ? int(std::strtol(end + 1, nullptr, 10)) : 0;
      std::printf("%d\n", launcher_udp_find_free_port(unsigned(first), span));
    } else if (std::strncmp(a, "guest:", 6) == 0) {
      const size_t size = std::strtoul(a + 6, nullptr, 10);
      std::vector<char> buf(size + 1, 'x');
      buf[size] = 0;
      const int rc = launcher_udp_prepare_guest_bind(size ? buf.data() : nullptr, size);
      std::printf("%d %s\n", rc, rc == 0 ? buf.data() : "-");
    } else {
      std::printf("bad step %s\n", a);
      return 2;
    }
  }
  for (vask_socket_t& s : held) vask_os_socket_destroy(&s);
  return 0;
}
