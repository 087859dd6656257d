// Prints what vask_ipv4_enumerate finds, for the address-listing test that
// runs it inside a network namespace of its own: the count, then one
// "address name" line per entry.
#include "net/vask/vask_address.h"

#include <cstdio>

int main() {
  vask_local_address list[16];
  int n = vask_ipv4_enumerate(list, 16);
  std::printf("count %d\n", n);
  for (int i = 0; i < n && i < 16; i++) std::printf("%s %s\n", list[i].address, list[i].name);
  return n < 0 ? 1 : 0;
}
