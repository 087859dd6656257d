// mkmdec: writes the demo's MDEC still (tools/mdec_still.h describes the
// stream) to a file, the full-screen test picture as C source for a guest
// program, or the test movie's MOVIE.STR.
//
//   mkmdec OUT
//   mkmdec --test-picture OUT.c
//   mkmdec --movie OUT
//
// The pictures are computed, not read, so the files are the same on every
// build. Exit status 0 on success, 1 on an error, 2 on wrong usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/platform/platform_file.h"
#include "tools/mdec_still.h"
#include "tools/mdecenc.h"

namespace {

// The stream as the words DMA channel 0 sends: kMdecTestPictureWords and
// kMdecTestPicture[].
std::string c_source(const std::vector<uint16_t>& stream) {
  std::string out = "/* Written by mkmdec --test-picture: the MDEC test picture (tools/mdecenc.h). */\n"
                    "#include <stdint.h>\n";
  size_t words = stream.size() / 2;
  char line[64];
  snprintf(line, sizeof line, "const uint32_t kMdecTestPictureWords = %zu;\n", words);
  out += line;
  out += "const uint32_t kMdecTestPicture[] = {\n";
  for (size_t i = 0; i < words; i++) {
    snprintf(line, sizeof line, "0x%08X,%s", (uint32_t)stream[2 * i] | (uint32_t)stream[2 * i + 1] << 16,
             i % 8 == 7 ? "\n" : "");
    out += line;
  }
  out += "};\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool test_picture = argc == 3 && strcmp(argv[1], "--test-picture") == 0;
  bool movie = argc == 3 && strcmp(argv[1], "--movie") == 0;
  if (argc != 2 && !test_picture && !movie) {
    fprintf(stderr, "usage: mkmdec OUT | mkmdec --test-picture OUT.c | mkmdec --movie OUT\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (movie) {
    bytes = mdecenc_movie_file();
    if (bytes.empty()) {
      fprintf(stderr, "mkmdec: a movie frame takes more than its %d sectors\n", (int)kMdecMovieFrameSectors);
      return 1;
    }
  } else if (test_picture) {
    std::string src = c_source(mdecenc_test_picture_stream());
    bytes.assign(src.begin(), src.end());
  } else {
    for (uint16_t h : mdecenc_demo_still_stream()) {
      bytes.push_back((uint8_t)h);
      bytes.push_back((uint8_t)(h >> 8));
    }
    if (bytes.size() > kMdecStillMaxBytes) {
      fprintf(stderr, "mkmdec: the still takes %zu bytes, more than the %d the demo reads\n", bytes.size(),
              (int)kMdecStillMaxBytes);
      return 1;
    }
  }
  std::string err;
  if (!plat_file_replace(argv[argc - 1], bytes.data(), bytes.size(), &err)) {
    fprintf(stderr, "mkmdec: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
