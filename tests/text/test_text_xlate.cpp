// The text translation's tables and entry hook over a booted core's RAM:
// records read and replaced below sp, the rules that keep a record or a
// table element out, the pending RAM patches, VRAM patches and capture.
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/text/text_xlate.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr uint32_t kRec = 0x80010000u;   // source records
constexpr uint32_t kSp = 0x801FFF00u;
// Where the hook is expected to put its copy: 0x900 below sp, rounded down to 8 bytes. 0x801FFF00
// - 0x900 is 0x801FF600, already a multiple of 8. A change of the placement in the text layer has
// to be repeated here.
constexpr uint32_t kCopy = (kSp - 0x900) & ~7u;

uint8_t* ram() { return memory_get_ram_ptr(); }
// The mask turns a guest address into an offset into RAM. It is applied to the start alone, so the
// range must not run past the end of RAM.
void poke(uint32_t addr, const std::vector<uint8_t>& b) {
  std::memcpy(ram() + (addr & g_psx_ram_mask), b.data(), b.size());
}
// Returns a copy, so later writes by the hook do not change what a test already holds.
std::vector<uint8_t> peek(uint32_t addr, size_t n) {
  const uint8_t* p = ram() + (addr & g_psx_ram_mask);
  return std::vector<uint8_t>(p, p + n);
}
// Lower case without separators, the form used both for src_hex in the tables and for expected
// bytes. The comma operator makes the append part of the loop body; t has room for two digits and
// the NUL.
std::string hex(const std::vector<uint8_t>& b) {
  std::string s;
  char t[3];
  for (uint8_t v : b) std::snprintf(t, sizeof t, "%02x", v), s += t;
  return s;
}

// "あいう" and "かき" in Shift-JIS: kana, so worth capturing.
const std::vector<uint8_t> kAiu = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
const std::vector<uint8_t> kKaki = {0x82, 0xA9, 0x82, 0xAB};

// A null sub asks for the counters. Each call takes a new snapshot, so a test can compare the
// values before and after a step.
json stats() {
  char buf[4096];
  int n = text_xlate_debug_json(nullptr, buf, sizeof buf);
  return json::parse(std::string(buf, size_t(n)));
}
// The lists can be far longer than the counters, hence the large static buffer, which stays off
// the stack. The parsed result does not refer to it, so the next call may overwrite it.
json sub(const char* s) {
  static std::vector<char> buf(1 << 20);
  int n = text_xlate_debug_json(s, buf.data(), int(buf.size()));
  return json::parse(std::string(buf.data(), size_t(n)));
}

// A test writes its files with table(), reads them in with load(), puts guest text in RAM with
// poke() and then calls enter() as a routine entry would. Boot comes first, in SetUp, since the
// RAM belongs to the core. The text layer's own state is not reset by TearDown.
class Xlate : public ::testing::Test {
protected:
  void SetUp() override {
    // The environment belongs to the whole process, so values from the shell or an earlier test
    // are cleared before load() is called.
    unsetenv("PSX_LANG");
    unsetenv("PSX_XLATE_ALLOW_NUL");
    setenv("PSX_XLATE_CAPTURE", "0", 1);
    boot_core(&cpu_);
    dir_ = fs::temp_directory_path() / ("kestrova_xlate_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "translations");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // May be called several times before load(); the file is closed on return.
  void table(const std::string& name, const std::string& toml) {
    std::ofstream(dir_ / "translations" / name) << toml;
  }
  // Can be called again within a test, which is how a changed environment variable is taken up.
  void load(const char* lang = "en") { text_xlate_init(dir_.string().c_str(), lang); }
  // One entry of a routine with a0 at addr; the register afterwards.
  uint32_t enter(uint32_t addr, uint32_t sp = kSp) {
    // r[4] to r[7] are the MIPS argument registers a0 to a3. Clearing the other three leaves a0 as
    // the one argument that can point at a record.
    cpu_.r[4] = addr;
    cpu_.r[5] = cpu_.r[6] = cpu_.r[7] = 0;
    cpu_.r[29] = sp;
    text_xlate_on_dispatch(&cpu_, 0x80020000u);
    return cpu_.r[4];
  }
  CPUState cpu_{};
  fs::path dir_;
};

TEST(XlateReader, RecordsEndWithin512BytesAndHoldText) {
  CPUState cpu{};
  boot_core(&cpu);
  // len and term are compared for accepted records; for a refused one the result itself is the
  // whole check.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t len;
    int term;
  };
  // The terminator counts towards the limit: 511 letters and a NUL make 512 bytes and pass, 512
  // letters and a NUL make 513 and do not.
  std::vector<uint8_t> b511(511, 'A'), b512(512, 'A');
  b511.push_back(0);
  b512.push_back(0);
  // Lengths leave out the terminator. Two plain bytes are refused and three pass, yet 82 A0 0A is
  // refused too, so the number of bytes alone does not decide.
  const Case cases[] = {
      {"511 bytes", b511, true, 511, kXlateTermNul},
      {"512 bytes", b512, false, 0, 0},
      {"AB", {'A', 'B', 0}, false, 0, 0},
      {"ABC", {'A', 'B', 'C', 0}, true, 3, kXlateTermNul},
      {"two pairs", {0x82, 0xA0, 0x82, 0xA2, 0}, true, 4, kXlateTermNul},
      {"one pair and a byte", {0x82, 0xA0, 0x0A, 0}, false, 0, 0},
      {"FFFF ends it", {'A', 'B', 'C', 0xFF, 0xFF, 'D'}, true, 3, kXlateTermFFFF},
      {"a single FF is a byte", {'A', 0xFF, 'B', 'C', 0}, true, 4, kXlateTermNul},
  };
  for (const Case& c : cases) {
    // The cases share one address; without the wipe, the tail of a longer case would follow the
    // bytes of a shorter one.
    std::memset(ram() + (kRec & g_psx_ram_mask), 0, 1024);
    poke(kRec, c.bytes);
    uint8_t out[kXlateRecordMax];
    uint32_t len = 0;
    int term = -1;
    EXPECT_EQ(sj_read_record(ram(), kRec, out, &len, &term), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(len, c.len) << c.name;
    EXPECT_EQ(term, c.term) << c.name;
  }
}

TEST(XlateTranscoder, MapsLettersDigitsAndPunctuation) {
  uint8_t out[64];
  const std::string text = "Az9!? #\n\xEF\xBC\xA1\xE3\x81\x82";  // ..., full-width A, a kana
  // Letters, digits, "!" and "?" become their full-width pairs, and a full-width A gives the same
  // 8260 as a plain one. "#" and the kana have no mapping and turn into the full-width space 8140,
  // while the line feed stays the single byte 0a: nine pairs and one byte, 19 in all.
  const size_t n = sj_transcode(text.data(), text.size(), out, sizeof out);
  EXPECT_EQ(hex(std::vector<uint8_t>(out, out + n)), "8260829a825881498148814081400a82608140");
  // Three letters need 6 bytes and 5 are offered. A caller has to compare the result with cap
  // before using it as a length.
  EXPECT_EQ(sj_transcode("ABC", 3, out, 5), 6u) << "a result that does not fit reports cap + 1";
}

TEST_F(Xlate, ReplacesARecordWithACopyBelowSp) {
  // The doubled backslash reaches the TOML parser as \n, which makes it a line feed in the text.
  table("t.toml", "[[entry]]\nsrc_hex = \"" + hex(kAiu) + "\"\nen = \"Hi\\nyou\"\nfr = \"Salut\"\n");
  load();
  poke(kRec, kAiu);
  poke(kRec + 6, {0});
  // Taken as a starting value, so the checks below do not depend on what the counter held before
  // this test.
  const uint64_t hits = stats()["hits"];
  ASSERT_EQ(enter(kRec), kCopy);
  // The line feed of a NUL-terminated record is dropped.
  EXPECT_EQ(hex(peek(kCopy, 11)), "826782898299828f829500");
  // The replacement goes through the register alone; the guest's record, with its terminator,
  // stays as it was.
  EXPECT_EQ(peek(kRec, 7), (std::vector<uint8_t>{0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0}));
  EXPECT_EQ(stats()["hits"], hits + 1);
  // The copy is ours: a pointer into it is left alone.
  EXPECT_EQ(enter(kCopy + 2), kCopy + 2);
  EXPECT_EQ(stats()["hits"], hits + 1);
  // No room below the stack.
  EXPECT_EQ(enter(kRec, 0x80000FFFu), kRec);
  // The lowest sp that still gets a copy: 0x80001000 - 0x900 is 0x80000700, in the first 4 KiB of
  // RAM, while the record's own address would mask to 0x80010000. One byte lower, above, a0 is
  // kept.
  EXPECT_EQ(enter(kRec, 0x80001000u) & 0xFFFFF000u, 0x80000000u);
  // Another language takes its own text; "jp" turns replacement off but
  // keeps the entries for the translated flags.
  text_xlate_set_language("fr");
  EXPECT_EQ(enter(kRec), kCopy);
  // "Salut" is five pairs and the NUL, 11 bytes. The switch of language needed no new load().
  EXPECT_EQ(hex(peek(kCopy, 11)), "82728281828c8295829400");
  text_xlate_set_language("jp");
  EXPECT_EQ(enter(kRec), kRec);
  EXPECT_EQ(stats()["apply"], false);
  EXPECT_EQ(stats()["table_entries"], 1);
  // The language is held by the text layer and not by the fixture, so the test puts it back.
  text_xlate_set_language("en");
}

TEST_F(Xlate, FfffRecordsKeepLineBreaksAndControlBytesAbortNulRecords) {
  const std::vector<uint8_t> ctl = {0x82, 0xA0, 0x05, 0x82, 0xA2};
  // The text is the same kind as in a NUL record, but with term "ffff" its line feed is kept, as
  // the halfword FE FF between the two letters, and the copy ends in FF FF.
  table("t.toml", "[[entry]]\nsrc_hex = \"" + hex(kKaki) + "\"\nen = \"a\\nb\"\nterm = \"ffff\"\n"
                  "[[entry]]\nsrc_hex = \"" + hex(ctl) + "\"\nen = \"ok\"\n");
  load();
  poke(kRec, kKaki);
  poke(kRec + 4, {0xFF, 0xFF});
  ASSERT_EQ(enter(kRec), kCopy);
  EXPECT_EQ(hex(peek(kCopy, 8)), "8281feff8282ffff");

  poke(kRec + 0x100, ctl);
  poke(kRec + 0x105, {0});
  // The byte 05 inside the record keeps it from being replaced although its bytes match an entry
  // in the table.
  EXPECT_EQ(enter(kRec + 0x100), kRec + 0x100);
  // The variable takes effect through the load() that follows. The next test's SetUp clears it
  // again.
  setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
  load();
  EXPECT_EQ(enter(kRec + 0x100), kCopy);
  EXPECT_EQ(hex(peek(kCopy, 5)), "828f828b00");
}

TEST_F(Xlate, TableRulesDropBadElementsAndTheLaterFileWins) {
  // b.toml is written first, so the order of writing cannot be what makes it win.
  table("b.toml", "[[entry]]\nsrc_hex = \"" + hex(kAiu) + "\"\nen = \"second\"\n");
  // Each line of the table tests one rule. The space inside a src_hex drops its entry. Of the two
  // wide patches, 1000 + 25 passes the 1024 columns of VRAM and 1000 + 24 just fits; their hex
  // strings have four digits per pixel, 100 and 96, so the size of the data is not what tells them
  // apart. The last two coordinates are the largest signed 64-bit value, where adding w or h would
  // overflow.
  table("a.toml",
        "[[entry]]\nsrc_hex = \"" + hex(kAiu) + "\"\nen = \"first\"\n"
        "[[entry]]\nsrc_hex = \"82a0 82a2\"\nen = \"spaced\"\n"
        "[[entry]]\nsrc_hex = \"" + hex(kKaki) + "\"\nen = \"mixed\"\nterm = \"fFfF\"\n"
        "[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"" + std::string(100, '0') +
        "\"\nen_hex = \"" + std::string(100, '1') + "\"\n"
        "[[vram_patch]]\nx = 1000\ny = 0\nw = 24\nh = 1\nsrc_hex = \"" + std::string(96, '0') +
        "\"\nen_hex = \"" + std::string(96, '1') + "\"\n"
        "[[vram_patch]]\nx = 9223372036854775807\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"1111\"\n"
        "[[vram_patch]]\nx = 0\ny = 9223372036854775807\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"1111\"\n");
  table("c.txt", "[[entry]]\nsrc_hex = \"41424344\"\nen = \"not a table file\"\n");
  // A file that does not parse is left out of the count, and the other files still load.
  table("d.toml", "[[entry]\nbroken");
  // The summary line goes to stderr, so the capture has to start before load().
  testing::internal::CaptureStderr();
  load();
  const std::string log = testing::internal::GetCapturedStderr();
  // Three entries: "first" and "mixed" from a.toml, "second" from b.toml. The text stops after "in
  // " because what follows it is not compared.
  EXPECT_NE(log.find("[xlate] loaded 3 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace from 2 file(s) in "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(lang=en apply=on)"), std::string::npos) << log;
  json s = stats();
  // One less than the log says: "first" and "second" have the same source bytes and end up as one
  // entry.
  EXPECT_EQ(s["table_entries"], 2);
  EXPECT_EQ(s["vram_patches"], 1) << "x + w = 1025 is dropped, and so are x or y near the integer limit";
  // b.toml comes after a.toml in name order.
  poke(kRec, kAiu);
  poke(kRec + 6, {0});
  ASSERT_EQ(enter(kRec), kCopy);
  EXPECT_EQ(hex(peek(kCopy, 2)), "8293");  // 's'
  // A mixed-case "fFfF" reads as "nul": the NUL record keeps its zero byte.
  poke(kRec + 0x40, kKaki);
  poke(kRec + 0x44, {0x00, 0xEE});
  ASSERT_EQ(enter(kRec + 0x40), kCopy);
  // Five letters and a single zero byte; a record ending in ffff would show ffff here.
  EXPECT_EQ(hex(peek(kCopy, 11)), "828d828982988285828400");
}

// Patches in place wait until RAM holds the expected bytes, which is why load() may come before
// the pokes. enter(0) passes no record and just advances the entry count; 512 calls in a row
// include a pass whatever the count was at the start.
TEST_F(Xlate, PendingPassesPatchLabelsMessagesAndSeparators) {
  const uint32_t label = 0x80030000u, msg = 0x80030100u, sep = 0x80030200u;
  // The lengths are chosen to differ: the label's width of 8 exceeds its 6 source bytes, so "OK"
  // is padded with two spaces, and "Yes" needs 6 bytes where the message has 4, so just "Ye" fits.
  table("t.toml", "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"" + hex(kAiu) + "\"\nwidth = 8\nen = \"OK\"\n"
                  "[[entry]]\nsrc_hex = \"" + hex(kKaki) + "\"\nen = \"Yes\"\nram_addr = 0x80030100\n"
                  "[[msg_sep]]\naddr = 0x80030200\n");
  load();
  poke(label, kAiu);
  poke(msg, kKaki);
  poke(msg + 4, {0});
  // A full-width space, 8140, stored low byte first.
  poke(sep, {0x40, 0x81});
  // The passes run at the first entry and every 512th after it.
  for (int i = 0; i < 512; ++i) enter(0);
  json s = stats();
  EXPECT_EQ(s["glyph_patched"], 1) << s.dump();
  EXPECT_EQ(s["glyph_pending"], 0);
  EXPECT_EQ(s["msg_inplace_patched"], 1);
  // Labels hold halfwords low byte first, padded with spaces to the width.
  EXPECT_EQ(hex(peek(label, 8)), "6e826a8240814081");
  // A message is cut to its source's length and gets its terminator.
  EXPECT_EQ(hex(peek(msg, 5)), "7882858200");
  EXPECT_EQ(hex(peek(sep, 2)), "ffff");
  json g = sub("glyph");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]["addr"], "80030000");
  EXPECT_EQ(g[0]["patched"], true);
  EXPECT_EQ(g[0]["en"], "OK");
}

TEST_F(Xlate, VramPatchFollowsAWholeUploadOnly) {
  // The patch compares and writes pixels in VRAM, so the GPU has to be set up first.
  gpu_init();
  // The hex strings hold pixels low byte first: 0100 is the pixel value 1.
  table("t.toml", "[[vram_patch]]\nx = 16\ny = 8\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\n"
                  "en_hex = \"aaaabbbbccccdddd\"\n");
  load();
  const uint16_t src[4] = {1, 2, 3, 4};
  // Pixels are written before the layer is told, since it compares what VRAM holds at that moment.
  // The source index keeps a row length of 2 even when w is 1.
  auto upload = [&](int w) {
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < w; ++c) gr_vram_write(16 + c, 8 + r, src[r * 2 + c]);
    text_xlate_vram_upload(16, 8, w, 2);
  };
  upload(1);  // half of the patch's rectangle
  EXPECT_EQ(gr_vram_read(16, 8), 1);
  EXPECT_EQ(stats()["vram_applied"], 0);
  upload(2);
  // Opposite corners of the rectangle, so both rows and both columns are covered.
  EXPECT_EQ(gr_vram_read(16, 8), 0xAAAA);
  EXPECT_EQ(gr_vram_read(17, 9), 0xDDDD);
  upload(2);
  EXPECT_EQ(stats()["vram_applied"], 2) << "a second upload of the picture is patched again";
  json v = sub("vpatch");
  // applied_now looks at VRAM as it stands, applied is a running count; after a successful patch
  // the first is 0 while the second keeps growing.
  EXPECT_EQ(v["applied_now"], 0) << "the patched pixels no longer match";
  EXPECT_EQ(v["patches"][0]["applied"], 2);
}

TEST_F(Xlate, CaptureKeepsUntranslatedRecords) {
  table("t.toml", "[[entry]]\nsrc_hex = \"" + hex(kAiu) + "\"\nen = \"x\"\n");
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  load();
  // The byte before the first record is made zero, as the terminator at kRec + 6 is for the second
  // one.
  poke(kRec - 1, {0});
  poke(kRec, kAiu);
  // One write holds the first record's terminator and, from kRec + 7, a second record of three
  // kana that no table translates.
  poke(kRec + 6, {0, 0x82, 0xA9, 0x82, 0xAB, 0x82, 0xA9, 0});
  enter(kRec);
  enter(kRec + 7);
  enter(kRec + 7);
  json todo = sub("todo");
  // Entering the same record twice gives one element with a count of 2, and the translated record
  // is left out.
  ASSERT_EQ(todo.size(), 1u) << todo.dump();
  EXPECT_EQ(todo[0]["addr"], "80010007");
  EXPECT_EQ(todo[0]["count"], 2);
  EXPECT_EQ(todo[0]["hex"], "82a982ab82a9");
  EXPECT_EQ(todo[0]["xl"], false);
  EXPECT_EQ(sub("foo").size(), 2u) << "any other sub lists every captured record";
  EXPECT_EQ(stats()["capture"], true);
  // Capture is state of the text layer that outlives the fixture, so it is turned off through
  // another load().
  setenv("PSX_XLATE_CAPTURE", "0", 1);
  load();
}

}  // namespace
