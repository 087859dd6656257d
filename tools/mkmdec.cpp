// mkmdec: writes the demo's MDEC still (tools/mdec_still.h describes the
// stream) to a file.
//
//   mkmdec OUT
//
// The picture is computed, not read, so the file is the same on every
// build. Exit status 0 on success, 1 on an error, 2 on wrong usage.
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/platform/platform_file.h"
#include "tools/mdec_still.h"
#include "tools/mdecenc.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mkmdec OUT\n");
    return 2;
  }
  std::vector<uint16_t> stream = mdecenc_demo_still_stream();
  std::vector<uint8_t> bytes;
  for (uint16_t h : stream) {
    bytes.push_back((uint8_t)h);
    bytes.push_back((uint8_t)(h >> 8));
  }
  if (bytes.size() > kMdecStillMaxBytes) {
    fprintf(stderr, "mkmdec: the still takes %zu bytes, more than the %d the demo reads\n", bytes.size(),
            (int)kMdecStillMaxBytes);
    return 1;
  }
  std::string err;
  if (!plat_file_replace(argv[1], bytes.data(), bytes.size(), &err)) {
    fprintf(stderr, "mkmdec: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
