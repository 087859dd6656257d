// Game options: declarations, the values file, store substitution and the
// exit-time save from guest RAM.
#include "config_test_util.h"
#include "runtime/config/game_options.h"
#include "runtime/core/memory.h"

using namespace TolvaneV4;
using namespace cfgtest;

namespace {

// Two fields: volume (1 byte, range 0..10) at 0x80100000 and speed
// (2 bytes, no range) at 0x80100010.
struct Options : ::testing::Test {
  ScratchDir d;
  std::string values;
  uint8_t* ram = nullptr;
  void SetUp() override {
    ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    memset(ram + 0x100000, 0, 0x20);
    values = (d.dir / "GAME_000.01.options").string();
  }
  int configure() {
    const uint32_t addrs[] = {0x80100000, 0x80100010};
    const uint8_t sizes[] = {1, 2};
    const char* names[] = {"volume", "speed"};
    const int32_t mins[] = {0, INT32_MIN};
    const int32_t maxs[] = {10, INT32_MAX};
    return game_options_configure(values.c_str(), addrs, sizes, names, mins, maxs, 2);
  }
  std::string json() {
    char buf[3072];
    game_options_debug_json(buf, sizeof buf);
    return buf;
  }
};

}  // namespace

TEST(GameOptionDecls, ReadAndChecked) {
  ScratchDir d;
  EXPECT_TRUE(load_game_options(d.dir / "none.toml").empty());
  auto defs = load_game_options(d.write("game_options.toml",
                                        "[[option]]\nname = \"volume\"\naddr = \"80100000\"\nsize = 1\nmax = 3\n"
                                        "[[option]]\nname = \"speed\"\naddr = \"80100010\"\nsize = 2\n"
                                        "init_store_pc = \"80012340\"\nmin = 5\n"));
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_TRUE(defs[0].has_range);
  EXPECT_EQ(defs[0].min, 0);  // max without min: range 0..max
  EXPECT_EQ(defs[0].max, 3);
  EXPECT_FALSE(defs[1].has_range);  // min without max is not read
  EXPECT_EQ(defs[1].min, 0);
  EXPECT_EQ(defs[1].init_store_pc, 0x80012340u);

  auto err = [&](const std::string& t) { return error_of([&] { load_game_options(d.write("o.toml", t)); }); };
  EXPECT_EQ(err("[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 4\n"), "game_options [[option]] 'v' size must be 1 or 2: 4");
  EXPECT_EQ(err("[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\nmin = 5\nmax = 4\n"), "game_options 'v' max (4) < min (5)");
  EXPECT_EQ(err("[[option]]\nname = \"v\"\naddr = \"q\"\nsize = 1\n"),
            "config field 'game_options [[option]] 'v' addr': expected hex string, got 'q' (stoul)");
  EXPECT_NE(err("[[option]]\nname = \"v\"\nsize = 1\n"), "");  // addr is required
  EXPECT_NE(err("[[option\n"), "");
}

TEST_F(Options, ValuesFileSubstitutesAcceptedValues) {
  d.write("GAME_000.01.options", "# c\nformat_version=1\nvolume=11\nvolume =7\nspeed=0x1234\nvolume=7\n");
  EXPECT_EQ(configure(), 2);
  EXPECT_EQ(psx_game_option_store(0x80100000, 3), 7u);
  EXPECT_EQ(psx_game_option_store(0xA0100000, 3), 7u);  // the segment does not matter
  EXPECT_EQ(psx_game_option_store(0x80100010, 1), 0x1234u);
  EXPECT_EQ(psx_game_option_store(0x80100020, 9), 9u);
  std::string j = json();
  EXPECT_NE(j.find("\"rejected\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"matched\":2"), std::string::npos) << j;
  EXPECT_NE(j.find("\"addr\":\"0x80100000\""), std::string::npos) << j;
  EXPECT_EQ(j.substr(j.size() - 2), "]}");
}

TEST_F(Options, NewerFormatIsAbandoned) {
  d.write("GAME_000.01.options", "format_version=2\nvolume=7\n");
  EXPECT_EQ(configure(), 0);
  EXPECT_EQ(psx_game_option_store(0x80100000, 3), 3u);
  EXPECT_NE(json().find("\"version_rejected\":1"), std::string::npos);
}

TEST_F(Options, SaveWritesRamValuesAndNothingOnAFreshRun) {
  EXPECT_EQ(configure(), 0);  // no values file yet
  game_options_save_now();
  EXPECT_FALSE(fs::exists(values));  // every value 0 and nothing read: no file

  ram[0x100000] = 5;
  ram[0x100010] = 0x34;
  ram[0x100011] = 0x12;
  game_options_save_now();
  EXPECT_EQ(d.read("GAME_000.01.options"),
            "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nvolume=5\n"
            "speed=4660\n");
}

TEST_F(Options, SaveKeepsSavedValuesTheTitleNeverStored) {
  d.write("GAME_000.01.options", "format_version=1\nvolume=7\nspeed=9\n");
  ASSERT_EQ(configure(), 2);
  // The run ends before the title set up its options: RAM still holds zeros.
  game_options_save_now();
  EXPECT_NE(d.read("GAME_000.01.options").find("volume=7\nspeed=9\n"), std::string::npos);
  // Once the title stored a field, its RAM value is the player's and is saved.
  ASSERT_EQ(configure(), 2);
  psx_game_option_store(0x80100000, 7);
  ram[0x100000] = 2;
  game_options_save_now();
  EXPECT_NE(d.read("GAME_000.01.options").find("volume=2\nspeed=9\n"), std::string::npos);
}
