// mdecdecode on a console's capture (tests/data/hwdata/mdec-sunset): the
// PNG it writes is the console's picture, its raw output the
// same pixels in the order DMA channel 1 delivers them (16x16 macroblocks,
// row by row, in columns of 15); and what it refuses.
#include <stb/stb_image.h>

#include "runtime/platform/platform_process.h"
#include "tests/scratch_dir.h"
#include "tests/tools/fixture.h"

namespace {

// Ends in a slash, so file names are appended directly.
const std::string kCapture = std::string(KESTROVA_HWDATA_DIR) + "/mdec-sunset/";

// Checks that the program could be run at all; its exit code is left to the caller, since some
// tests expect a failure.
PlatProcessResult run(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTROVA_MDECDECODE};
  argv.insert(argv.end(), args.begin(), args.end());
  PlatProcessResult r;
  EXPECT_TRUE(plat_process_run(argv, {}, 60000, &r));
  return r;
}

TEST(MdecDecode, WritesTheConsolePictureAsPngAndRawBytes) {
  const std::string dir = test_scratch_dir("mdecdecode").string();
  const std::vector<std::string> tables = {"--quant", kCapture + "quant.bin", "--idct", kCapture + "idct.bin"};
  // Puts the table options in front of the remaining arguments, so both runs decode with the same
  // tables.
  auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> a = tables;
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  };
  // The two runs differ in the output name alone; its ending selects PNG or raw bytes.
  PlatProcessResult r = run(with({kCapture + "sunset.mdec", dir + "/sunset.png"}));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = run(with({kCapture + "sunset.mdec", dir + "/sunset.raw"}));
  ASSERT_EQ(r.exit_code, 0) << r.output;

  const std::vector<uint8_t> png = read_bytes(dir + "/sunset.png"), raw = read_bytes(dir + "/sunset.raw"),
                             console_png = read_bytes(kCapture + "console-vram-24bit.png");
  int w = 0, h = 0, n = 0, cw = 0, ch = 0;
  // The last argument asks for three channels whatever the file holds, so the index sums below can
  // use 3 bytes per pixel.
  stbi_uc* ours = stbi_load_from_memory(png.data(), (int)png.size(), &w, &h, &n, 3);
  stbi_uc* console = stbi_load_from_memory(console_png.data(), (int)console_png.size(), &cw, &ch, &n, 3);
  ASSERT_TRUE(ours && console);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  ASSERT_EQ(cw, 1024);
  ASSERT_EQ(raw.size(), size_t(320 * 240 * 3));
  int unlike_console = 0, unlike_raw = 0;
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++)
      for (int c = 0; c < 3; c++) {
        // The console's VRAM holds the packed bytes of a row as halfwords
        // of 5-bit fields (bit 15 not captured).
        const int b = 3 * x + c;
        // Two picture bytes share one VRAM pixel. For x = 1, c = 0, b is 3: pixel 1 of the row,
        // and its high byte because b is odd.
        const stbi_uc* v = &console[(y * 1024 + b / 2) * 3];
        // Dropping the low three bits of each 8-bit channel gives back the 5-bit fields, with red
        // lowest.
        const uint32_t hw = v[0] >> 3 | (v[1] >> 3) << 5 | (v[2] >> 3) << 10;
        // Bit 15 is the top bit of the odd bytes, so those are compared in their lower seven bits.
        const uint8_t known = b & 1 ? 0x7F : 0xFF, want = (uint8_t)(b & 1 ? hw >> 8 : hw);
        const uint8_t got = ours[(y * 320 + x) * 3 + c];
        // Differences are counted and checked once after the loop, not reported for each of 230400
        // bytes.
        unlike_console += ((got ^ want) & known) != 0;
        const int m = (x / 16) * 15 + y / 16;  // macroblocks in columns of 15
        // For x = 17, y = 33, m is 1 * 15 + 2 = 17, and the pixel is the second of the second row
        // in that block: 17 * 256 + 16 + 1 = 4369, so its bytes start at 13107.
        unlike_raw += raw[size_t(m * 256 + (y % 16) * 16 + x % 16) * 3 + c] != got;
      }
  stbi_image_free(ours);
  stbi_image_free(console);
  EXPECT_EQ(unlike_console, 0);
  EXPECT_EQ(unlike_raw, 0);
}

TEST(MdecDecode, RefusesTablesOfTheWrongSizeAndWrongUsage) {
  const std::string dir = test_scratch_dir("mdecdecode").string();
  // Exit code 1 goes with input files that are refused or missing, 2 with a wrong command line. In
  // the first case the IDCT table stands in for the quantisation tables and the complaint is still
  // about the other file: its 128 bytes are a valid size for both.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {{"--quant", kCapture + "idct.bin", "--idct", kCapture + "sunset.mdec", kCapture + "sunset.mdec", dir + "/x.raw"},
       1, "not the 128 of the IDCT table"},
      {{"--quant", kCapture + "sunset.mdec", "--idct", kCapture + "idct.bin", kCapture + "sunset.mdec", dir + "/x.raw"},
       1, "not the 64 or 128 of the quantisation tables"},
      {{"--quant", kCapture + "quant.bin", "--idct", kCapture + "idct.bin", dir + "/missing.mdec", dir + "/x.raw"}, 1,
       "missing.mdec"},
      {{"--quant", kCapture + "quant.bin", "--idct", kCapture + "idct.bin", "--depth", "12", kCapture + "sunset.mdec",
        dir + "/x.png"},
       2, "usage"},
      {{"--quant", kCapture + "quant.bin", "--idct", kCapture + "idct.bin", "--height", "100", kCapture + "sunset.mdec",
        dir + "/x.png"},
       2, "multiple of 16"},
      {{kCapture + "sunset.mdec", dir + "/x.raw"}, 2, "usage"},
  };
  for (const Case& c : cases) {
    const PlatProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  // The cases share these two output names, so one look after the loop shows that no refused run
  // left a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.raw"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.png"));
}

}  // namespace
