// mdecdecode: decodes an MDEC stream file with the runtime's decoder, into
// a PNG picture to look at or into the raw output bytes to compare with a
// console's.
//
//   mdecdecode --quant QUANT --idct IDCT [--depth 24|15|8|4] [--signed]
//              [--bit15] [--height H] STREAM OUT
//
// QUANT holds the quantisation tables as command 40000001h takes them: 128
// bytes (luminance, then colour) or 64 (one table for both). IDCT holds the
// 64 scale entries of command 60000000h as little-endian halfwords. STREAM
// is the decode command's parameter data (little-endian halfwords, as DMA
// channel 0 sends them). The decode command has the depth (24 unless
// given), signed output and bit 15 as the options say.
//
// OUT ending in ".png" gets the picture: macroblocks (16x16 pixels at 15
// and 24 bits, 8x8 blocks at 4 and 8 bits) laid in columns H pixels high
// (240 unless given), top to bottom and then left to right, the way movie
// players send them to VRAM; 4- and 8-bit output shows as grey, and signed
// output is shown with each value's top bit flipped back, so it looks like
// the unsigned picture. Any other OUT gets the output bytes in the order
// DMA channel 1 delivers them.
//
// Exit status 0 on success, 1 on an error, 2 on wrong usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/gpu/mdec.h"
#include "runtime/image/png_write.h"
#include "runtime/platform/platform_file.h"
#include "tools/mdec_decode.h"

namespace {

const char kUsage[] =
    "usage: mdecdecode --quant QUANT --idct IDCT [--depth 24|15|8|4] [--signed] [--bit15] [--height H] STREAM OUT\n";

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The picture of the decoded words: RGB rows of width x height. Blocks of
// side `side` pixels (16 colour, 8 monochrome), each `block_bytes` of
// output, fill columns of height pixels.
std::vector<uint8_t> picture(const std::vector<uint8_t>& out, int depth, bool is_signed, int height, int* width) {
  const int side = depth >= 15 ? 16 : 8;
  const int pixels = side * side;
  const int block_bytes = depth == 24 ? pixels * 3 : depth == 15 ? pixels * 2 : depth == 8 ? pixels : pixels / 2;
  const int blocks = (int)(out.size() / block_bytes), per_column = height / side;
  const int columns = (blocks + per_column - 1) / per_column;
  *width = columns * side;
  std::vector<uint8_t> rgb(size_t(*width) * height * 3);
  const uint8_t flip = is_signed ? 0x80 : 0;
  for (int b = 0; b < blocks; b++) {
    const uint8_t* o = &out[size_t(b) * block_bytes];
    const int x0 = (b / per_column) * side, y0 = (b % per_column) * side;
    for (int i = 0; i < pixels; i++) {
      uint8_t* p = &rgb[(size_t(y0 + i / side) * *width + x0 + i % side) * 3];
      if (depth == 24) {
        for (int ch = 0; ch < 3; ch++) p[ch] = o[3 * i + ch] ^ flip;
      } else if (depth == 15) {
        const uint32_t px = o[2 * i] | o[2 * i + 1] << 8;
        for (int ch = 0; ch < 3; ch++) {
          const uint32_t v = (px >> (5 * ch) & 31) ^ (flip >> 3);
          p[ch] = (uint8_t)(v << 3 | v >> 2);
        }
      } else if (depth == 8) {
        p[0] = p[1] = p[2] = o[i] ^ flip;
      } else {
        const uint32_t v = (o[i / 2] >> (4 * (i % 2)) & 15) ^ (flip >> 4);
        p[0] = p[1] = p[2] = (uint8_t)(v * 17);
      }
    }
  }
  return rgb;
}

// Writes the PNG through a temporary file and a rename.
bool write_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height, std::string* err) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir = plat_dir_open(folder.c_str());
  if (dir < 0) {
    *err = "cannot open the folder of " + path;
    return false;
  }
  PlatReplaceFile r;
  bool ok = plat_file_replace_begin(dir, name.c_str(), &r) == kPlatReplaceOk;
  if (ok) {
    FILE* f = plat_file_replace_stream(&r);
    ok = f != nullptr;
    if (ok) {
      {
        std::lock_guard<std::mutex> lock(png_writer_mutex());
        ok = png_write_channels(f, rgb.data(), (uint32_t)width, (uint32_t)height, 3) == 1;
      }
      ok = fclose(f) == 0 && ok;
      r.fd = -1;
    }
    if (ok) {
      ok = plat_file_replace_commit(&r, 0) == kPlatReplaceOk;
    } else {
      plat_file_replace_abort(&r);
    }
  }
  plat_dir_close(dir);
  if (!ok) *err = "cannot write " + path;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string quant_path, idct_path;
  std::vector<std::string> files;
  int depth = 24, height = 240;
  bool is_signed = false, bit15 = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--quant" && has_value) {
      quant_path = argv[++i];
    } else if (a == "--idct" && has_value) {
      idct_path = argv[++i];
    } else if (a == "--depth" && has_value) {
      depth = atoi(argv[++i]);
    } else if (a == "--height" && has_value) {
      height = atoi(argv[++i]);
    } else if (a == "--signed") {
      is_signed = true;
    } else if (a == "--bit15") {
      bit15 = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      fprintf(stderr, "mdecdecode: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (quant_path.empty() || idct_path.empty() || files.size() != 2 ||
      (depth != 24 && depth != 15 && depth != 8 && depth != 4)) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const int side = depth >= 15 ? 16 : 8;
  if (height < side || height % side != 0) {
    fprintf(stderr, "mdecdecode: --height must be a positive multiple of %d at %d bits\n", side, depth);
    return 2;
  }
  std::string quant, idct, stream, err;
  if (!plat_file_read_all(quant_path, &quant, &err) || !plat_file_read_all(idct_path, &idct, &err) ||
      !plat_file_read_all(files[0], &stream, &err)) {
    fprintf(stderr, "mdecdecode: %s\n", err.c_str());
    return 1;
  }
  if (quant.size() == 64) quant += quant;
  if (quant.size() != 128) {
    fprintf(stderr, "mdecdecode: %s holds %zu bytes, not the 64 or 128 of the quantisation tables\n",
            quant_path.c_str(), quant.size());
    return 1;
  }
  if (idct.size() != 128) {
    fprintf(stderr, "mdecdecode: %s holds %zu bytes, not the 128 of the IDCT table\n", idct_path.c_str(), idct.size());
    return 1;
  }
  if (stream.size() % 2) {
    fprintf(stderr, "mdecdecode: %s holds an odd number of bytes, not halfwords\n", files[0].c_str());
    return 1;
  }
  uint16_t table[64];
  for (int i = 0; i < 64; i++) table[i] = (uint16_t)((uint8_t)idct[2 * i] | (uint8_t)idct[2 * i + 1] << 8);
  std::vector<uint16_t> halfwords(stream.size() / 2);
  for (size_t i = 0; i < halfwords.size(); i++)
    halfwords[i] = (uint16_t)((uint8_t)stream[2 * i] | (uint8_t)stream[2 * i + 1] << 8);
  const uint32_t depth_bits = depth == 4 ? 0 : depth == 8 ? 1 : depth == 24 ? 2 : 3;
  const uint32_t cmd = 0x20000000u | depth_bits << 27 | (is_signed ? 1u << 26 : 0) | (bit15 ? 1u << 25 : 0);
  mdec_init();
  const std::vector<uint32_t> words =
      mdec_decode_stream((const uint8_t*)quant.data(), table, halfwords, cmd, true);
  if (words.empty()) {
    fprintf(stderr, "mdecdecode: %s gives no output (empty, or longer than one decode command's 65535 words)\n",
            files[0].c_str());
    return 1;
  }
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int b = 0; b < 4; b++) out.push_back((uint8_t)(w >> (8 * b)));
  bool ok;
  if (ends_with(files[1], ".png")) {
    int width = 0;
    const std::vector<uint8_t> rgb = picture(out, depth, is_signed, height, &width);
    ok = write_png(files[1], rgb, width, height, &err);
  } else {
    ok = plat_file_replace(files[1], out.data(), out.size(), &err);
  }
  if (!ok) {
    fprintf(stderr, "mdecdecode: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
