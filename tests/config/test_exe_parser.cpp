// PS-X EXE header parser and validator.
#include "config_test_util.h"
#include "runtime/config/ps1_exe_parser.h"

using namespace Tolvane;
using namespace cfgtest;

namespace {

// For input that must be refused. It uses EXPECT because a googletest ASSERT cannot return from a
// function with a result, so the message comes back even when the check fails.
std::string parse_error(const std::vector<uint8_t>& b) {
  std::string err;
  EXPECT_FALSE(PS1ExeParser::parse_buffer(b, err).has_value());
  return err;
}

}  // namespace

TEST(ExeParser, ValidImageKeepsHeaderAndBytes) {
  std::string err;
  auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x80010000, 0x800), err);
  ASSERT_TRUE(exe.has_value()) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(exe->header.text_addr, 0x80010000u);
  EXPECT_EQ(exe->header.text_size, 0x800u);
  EXPECT_EQ(exe->header.stack_base, 0x801FFF00u);
  // The image holds the text alone; the 2048 header bytes in front of it are not part of it.
  EXPECT_EQ(exe->image.size(), 0x800u);
  EXPECT_EQ(exe->image[0], 0x11);
  EXPECT_EQ(exe->analysis_guard, 0u);
  // The smallest file passes the size test.
  EXPECT_TRUE(PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x80010000, 4), err).has_value());
}

TEST(ExeParser, RefusedHeaders) {
  auto bad_magic = make_exe(0x80010000, 0x80010000, 0x800);
  // The length is given because the magic has a zero byte in the middle. The error prints the text
  // only up to that byte, hence 'PS-Y'.
  memcpy(bad_magic.data(), "PS-Y\0EXE", 8);
  auto bad_size = make_exe(0x80010000, 0x80010000, 0x800);
  bad_size.push_back(0);
  auto short_file = make_exe(0x80010000, 0x80010000, 0x800);
  // 0x7FC is 2044, so the file is four bytes short of the 4096 its header promises; the case above
  // is one byte too long.
  short_file.resize(2048 + 0x7FC);
  struct Case {
    std::vector<uint8_t> bytes;
    std::string want;
  } cases[] = {
      {std::vector<uint8_t>(2051), "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
      {bad_magic, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y'"},
      {make_exe(0x1F800000, 0x1F800000, 0x800),
       "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {make_exe(0xC0000000, 0xC0000000, 0x800), "Invalid load address 0xC0000000."},
      {make_exe(0x80800000, 0x80800000, 0x800), "Invalid load address 0x80800000."},
      {make_exe(0x807FF800, 0x807FF800, 0x1000),
       "Load region overflows RAM: 0x807FF800-0x80800800 (beyond 0x80800000)"},
      {make_exe(0x80010000, 0x1F000000, 0x800),
       "Invalid entry point 0x1F000000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
      {make_exe(0x80010000, 0xA0010000, 0x800),
       "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an image has "
       "one link segment"},
      {bad_size, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4097"},
      {short_file, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4092"},
  };
  for (const Case& c : cases) {
    std::string e = parse_error(c.bytes);
    // Compares only as much as the case spells out, so the repeated load address cases can leave
    // off the long list of valid ranges.
    EXPECT_EQ(e.substr(0, c.want.size()), c.want);
  }
  // The header is checked on its own here: a file with no text would already fail the minimum size
  // test, and the other limit would need a buffer of more than 8 MiB.
  PS1ExeHeader h = decode_exe_header(make_exe(0x80010000, 0x80010000, 0x800).data());
  std::string err;
  h.text_size = 0;
  EXPECT_FALSE(PS1ExeParser::validate_header(h, err));
  EXPECT_EQ(err, "Invalid file size: 0 bytes");
  // One byte over 8 MiB, the first size to be refused.
  h.text_size = 0x800001;
  EXPECT_FALSE(PS1ExeParser::validate_header(h, err));
  EXPECT_EQ(err, "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)");
}

TEST(ExeParser, EntryOutsideTheImageIsOnlyAWarning) {
  std::string err;
  auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x80020000, 0x800), err);
  ASSERT_TRUE(exe.has_value());
  // A filled error string does not mean failure: this image is accepted and the string carries a
  // warning. Callers must test the returned optional. The range end is exclusive, 0x80010000 +
  // 0x800 = 0x80010800.
  EXPECT_EQ(err,
            "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010800). This may indicate "
            "overlay-based loading.");
}

TEST(ExeParser, FileReading) {
  ScratchDir d;
  std::string err;
  EXPECT_FALSE(PS1ExeParser::parse_file((d.dir / "none.exe").string(), err));
  EXPECT_EQ(err, "Failed to open file: " + (d.dir / "none.exe").string());
  d.write_bytes("short.exe", std::vector<uint8_t>(100));
  EXPECT_FALSE(PS1ExeParser::parse_file((d.dir / "short.exe").string(), err));
  EXPECT_EQ(err, "File too small: 100 bytes (minimum 2052 bytes)");
  d.write_bytes("ok.exe", make_exe(0x00010000, 0x00010000, 0x1000));
  auto exe = PS1ExeParser::parse_file((d.dir / "ok.exe").string(), err);
  ASSERT_TRUE(exe.has_value()) << err;
  // A KUSEG address is kept as written, not moved to its KSEG0 mirror.
  EXPECT_EQ(exe->header.text_addr, 0x00010000u);
}

TEST(ExeParser, AnalysisGuardOffset) {
  // The offset counts only if it is nonzero, a multiple of 4, inside the text and no more than
  // 4096. So 10 fails on alignment, 12 in a 12-byte text is already the end, and 4100 is too far
  // although the text is 8192 bytes. An offset that fails gives guard 0 and the file is still
  // accepted.
  struct Case {
    uint32_t offset, text_size, want;
  } cases[] = {{8, 12, 8}, {10, 12, 0}, {0, 12, 0}, {4100, 8192, 0}, {4096, 8192, 4096}, {12, 12, 0}};
  for (const Case& c : cases) {
    auto b = make_exe(0x80010000, 0x80010000, c.text_size);
    // The marker lies in the last 32 bytes of the header, with the offset word directly after its
    // eight characters.
    memcpy(b.data() + 0x7E0, "KVRNGRD1", 8);
    put32(b, 0x7E8, c.offset);
    std::string err;
    auto exe = PS1ExeParser::parse_buffer(b, err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(exe->analysis_guard, c.want) << c.offset;
  }
}

TEST(ExeParser, BssOverTheImageMustBeZero) {
  auto b = make_exe(0x80010000, 0x80010000, 0x800);
  // Header words 0x28 and 0x2C are the BSS address and size. This BSS starts halfway through the
  // text and runs past its end.
  put32(b, 0x28, 0x80010400);
  put32(b, 0x2C, 0x1000);
  // Clears the half of the text that the BSS covers, which is what makes the overlap acceptable.
  std::fill(b.begin() + 2048 + 0x400, b.end(), 0);
  std::string err;
  EXPECT_TRUE(PS1ExeParser::parse_buffer(b, err).has_value()) << err;
  b[2048 + 0x7FF] = 1;
  // The message shows addresses without their segment bits, so 0x80010400 appears as 0x00010400.
  EXPECT_EQ(parse_error(b), "BSS section [0x00010400, 0x00011400) overlaps non-zero code/data [0x00010000, 0x00010800)");
  // This BSS ends exactly where the text starts, so nothing overlaps; starting below the text is
  // refused by itself.
  put32(b, 0x28, 0x8000F000);
  EXPECT_EQ(parse_error(b), "BSS section [0x0000F000, 0x00010000) begins before code [0x00010000, 0x00010800)");
  // The last text byte is still 1 from above, so acceptance proves that the range check treats the
  // text end as exclusive.
  put32(b, 0x28, 0x80010800);  // at the text end: no overlap
  EXPECT_TRUE(PS1ExeParser::parse_buffer(b, err).has_value()) << err;
}

// Start-up copies the image and clears the BSS exactly where the header
// says: both must fit the RAM of the run, and a size that wraps is refused.
TEST(ExeParser, TextAndBssMustLieInsideTheRunningRam) {
  // RAM sizes handed to the parser as the size of the run. Ends are computed wider than 32 bits:
  // 0x80100000 + 0xFFFFFFF0 gives 0x1800FFFF0 instead of wrapping to a small address. Mirrors fold
  // first: with 2 MiB, 0x80700000 is offset 0x100000, and 0x100000 more bytes end exactly at the
  // limit.
  constexpr uint32_t k2mb = 0x200000, k8mb = 0x800000;
  struct Case {
    uint32_t load, size, bss, bss_size, ram;
    const char* want;  // nullptr: accepted
  } cases[] = {
      {0x80010000, 0x800, 0x801FFF00, 0x800000, k2mb,
       "BSS section [0x801FFF00, 0x809FFF00) does not lie inside main RAM (0x200000 bytes)"},
      {0x80010000, 0x800, 0x801FFF00, 0x800000, k8mb,
       "BSS section [0x801FFF00, 0x809FFF00) does not lie inside main RAM (0x800000 bytes)"},
      {0x80010000, 0x800, 0x80100000, 0xFFFFFFF0, k2mb,
       "BSS section [0x80100000, 0x1800FFFF0) does not lie inside main RAM (0x200000 bytes)"},
      {0x80010000, 0x800, 0x1F800000, 0x100, k2mb,
       "BSS section [0x1F800000, 0x1F800100) does not lie inside main RAM (0x200000 bytes)"},
      {0x80100000, 0x180000, 0, 0, k2mb,
       "Text section [0x80100000, 0x80280000) does not lie inside main RAM (0x200000 bytes)"},
      {0x80100000, 0x180000, 0, 0, k8mb, nullptr},
      {0x80010000, 0x800, 0x80100000, 0x100000, k2mb, nullptr},  // up to the last byte
      {0x80010000, 0x800, 0x80700000, 0x100000, k2mb, nullptr},  // a mirror of RAM
      {0x80010000, 0x800, 0xFFFFFFFF, 0, k2mb, nullptr},         // no BSS at all
  };
  for (const Case& c : cases) {
    // The entry point equals the load address, so no entry error or warning can get in ahead of
    // the range checks.
    auto b = make_exe(c.load, c.load, c.size);
    put32(b, 0x28, c.bss);
    put32(b, 0x2C, c.bss_size);
    std::string err;
    auto exe = PS1ExeParser::parse_buffer(b, err, c.ram);
    if (c.want) {
      EXPECT_FALSE(exe.has_value()) << c.want;
      EXPECT_EQ(err, c.want);
    } else {
      EXPECT_TRUE(exe.has_value()) << err;
    }
  }
}

TEST(ExeParser, StaticAnalysisBound) {
  // Builds a new executable for every case, because applying a bound may cut the one it is given.
  auto make = [](uint32_t size) {
    std::string err;
    auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x80010000, size), err);
    EXPECT_TRUE(exe.has_value()) << err;
    return *exe;
  };
  struct Case {
    uint32_t size, bound;
    std::string want;  // "" = accepted
  } cases[] = {
      {0x2800, 0x3000, ""},
      {0x2800, 0x2800, ""},
      {0x2800, 0x3800, "game.text_size 0x3800 exceeds PS-X EXE size 0x2800 and is not its canonical page-rounded "
                       "reservation"},
      {0x2800, 0, "game.text_size must be nonzero"},
      {0x2800, 0x1002, "game.text_size 0x1002 is not instruction-aligned"},
      {0x2800, 0x800000, "game.text_size 0x800000 extends past PS1 RAM"},
      {0x2800, 0x1800, "truncated game.text_size 0x1800 must be 4 KiB page-aligned"},
  };
  // The bound may equal the image size or that size rounded up to 4 KiB: 0x2800 allows 0x2800 and
  // 0x3000 but not 0x3800. A smaller bound must itself be a multiple of 4 KiB, which 0x1800 is
  // not.
  for (const Case& c : cases) {
    PS1Executable exe = make(c.size);
    std::string err;
    EXPECT_EQ(apply_static_analysis_bound(exe, c.bound, err), c.want.empty()) << c.bound;
    EXPECT_EQ(err, c.want);
    // No row here changes the size: refused bounds leave the header alone, and the rounded-up
    // 0x3000 does not enlarge it.
    EXPECT_EQ(exe.header.text_size, c.size);
  }
  PS1Executable exe = make(0x2800);
  std::string err;
  ASSERT_TRUE(apply_static_analysis_bound(exe, 0x1000, err)) << err;
  // A valid smaller bound cuts the header size and the image together, so the two still agree.
  EXPECT_EQ(exe.header.text_size, 0x1000u);
  EXPECT_EQ(exe.image.size(), 0x1000u);
  // A full image is needed again, since the last call cut this one to 0x1000 bytes.
  exe = make(0x2800);
  // The entry sits at load address + 0x1000, the first address past the bound, so even the exact
  // end counts as excluded.
  exe.header.initial_pc = 0x80011000;
  EXPECT_FALSE(apply_static_analysis_bound(exe, 0x1000, err));
  EXPECT_EQ(err, "game.text_size 0x1000 excludes entry_pc 0x80011000");
}
