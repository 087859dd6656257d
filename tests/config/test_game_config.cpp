// game.toml: loading, the [game], [netplay], [recompiler], [video],
// [data_shards] and [load_accel] tables, and the shared value readers.
#include "config_test_util.h"
#include "runtime/config/config_paths.h"

using namespace TolvaneV4;
using namespace cfgtest;

namespace {

// Writes the text as game.toml in the given folder and loads it from there. A second call with the
// same folder replaces that file but leaves others alone, so a test can put an EXE beside it first
// and load several variants in turn.
GameConfig load_text(const ScratchDir& d, const std::string& text) {
  return load_game_config(d.write("game.toml", text));
}

// Uses a scratch folder of its own for each call, so no EXE written by another test can supply
// header values. The tests read an empty result as "nothing was thrown", which is why some of them
// only compare with "".
std::string load_error(const std::string& text) {
  ScratchDir d;
  return error_of([&] { load_text(d, text); });
}

}  // namespace

TEST(HexParsing, ReadsLikeA32BitStrtoul) {
  // Parsing stops at the first character that is not a hex digit, so "80010000zz" still gives
  // 0x80010000 and "0x" gives the zero before the x. A minus sign negates modulo 2^32: "-1"
  // becomes 0xFFFFFFFF and "-FFFFFFFF" becomes 1. Leading zeros do not count towards the width.
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"0x80010000", 0x80010000u}, {"80010000", 0x80010000u}, {"  80010000", 0x80010000u},
      {"80010000 zz", 0x80010000u}, {"80010000zz", 0x80010000u}, {"0XFFFFFFFF", 0xFFFFFFFFu},
      {"FFFFFFFF", 0xFFFFFFFFu},   {"0", 0u},                  {"-1", 0xFFFFFFFFu},
      {"+10", 0x10u},              {"0x", 0u},                 {"0xg", 0u},
      {"-FFFFFFFF", 1u},           {"00000000FFFFFFFF", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex(c.text, "f"), c.want) << c.text;
}

TEST(HexParsing, NoDigitOrAbove32BitsFailsNamingTheField) {
  // The magnitude is checked before the sign is applied: "-100000000" is refused although negating
  // 2^32 modulo 2^32 would give 0. Empty and blank text fail too, so a key left blank cannot pass
  // as address 0.
  for (const char* bad : {"xyz", "", " ", "100000000", "-100000000", "0x1FFFFFFFF"}) {
    std::string e = error_of([&] { parse_hex(bad, "game.load_address"); });
    // The message quotes the input unchanged, blanks included, and the field name is whatever the
    // caller passed in. Users find the faulty key by that name.
    EXPECT_EQ(e, std::string("config field 'game.load_address': expected hex string, got '") + bad + "' (stoul)");
  }
}

TEST(GameConfig, MinimalFileGetsEveryDefault) {
  ScratchDir d;
  GameConfig c = load_text(d, game_toml());
  EXPECT_EQ(c.config_path, d.dir / "game.toml");
  EXPECT_EQ(c.project_root, d.dir);
  EXPECT_EQ(c.name, "Test Title");
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.players, 1);
  EXPECT_EQ(c.exe, d.dir / "bin/TITLE.EXE");
  EXPECT_EQ(c.load_address, 0x80010000u);
  // This is not 0x801FFFF0, the fallback that the EXE header tests below expect, so mixing up a
  // given stack and the fallback would show here.
  EXPECT_EQ(c.stack_base, 0x801FFF00u);
  EXPECT_TRUE(c.discs.empty());
  // The flag, not the value, tells whether a checksum was given, since 0 is itself a possible CRC.
  EXPECT_FALSE(c.has_disc_crc);
  // [netplay] absent
  EXPECT_FALSE(c.require_cue);
  EXPECT_FALSE(c.has_required_leadout_lba);
  EXPECT_TRUE(c.local_viewport.empty());
  EXPECT_FALSE(c.content_negotiation);
  // [recompiler]
  EXPECT_EQ(c.seeds, d.dir / "seeds.txt");
  EXPECT_TRUE(c.bios_thunks.empty());
  EXPECT_EQ(c.out_dir, d.dir / "generated");
  EXPECT_TRUE(c.strict);
  EXPECT_EQ(c.discovery, "whole-image");
  // With no out_stem key the stem comes from the exe path: "bin/TITLE.EXE" loses its folder and
  // its extension, and the case of the name is kept.
  EXPECT_EQ(c.out_stem, "TITLE");
  EXPECT_TRUE(c.patches.empty());
  EXPECT_FALSE(c.load_charge_batch);
  // [video], [data_shards], [load_accel] absent
  EXPECT_FALSE(c.offer_vulkan);
  EXPECT_TRUE(c.data_shard_funcs.empty());
  EXPECT_EQ(c.vsync_query_func, 0u);
  EXPECT_FALSE(c.event_horizon_any);
  // runtime tables absent
  EXPECT_EQ(c.runtime.language, "en");
  // The three switches are joined, so a failure here does not say which one is off. They default
  // to on, and a change to any one of them breaks this line.
  EXPECT_TRUE(c.runtime.openbios && c.runtime.bios_hle && c.runtime.hle_scheduler);
  EXPECT_EQ(c.runtime.guest_cycle_scale, 1u);
}

TEST(GameConfig, GameKeysAreReadAndResolved) {
  ScratchDir d;
  // Upper-case digits go in and lower-case ones are expected back, as for disc_sha1. Later
  // comparisons can then be plain string comparisons.
  const std::string sha(64, 'A');
  GameConfig c = load_text(d, game_toml("id = \"GAME_000.01\"\nregion = \"NTSC-J\"\nplayers = 2\n"
                                        "discs = [\"a.cue\", \"/abs/b.cue\"]\ndisc = \"ignored.cue\"\n"
                                        "disc_serials = [\"S1\"]\ndisc_crc = \"DEADBEEF\"\ndisc_sha1 = \"ABC\"\n"
                                        "required_disc_sha256 = [\"" + sha + "\"]\n"));
  EXPECT_EQ(c.id, "GAME_000.01");
  EXPECT_EQ(c.players, 2);
  // The size proves that "disc" is neither appended nor preferred once "discs" is present. It is
  // an ASSERT because the next lines index the vector and would read past its end if it were
  // shorter.
  ASSERT_EQ(c.discs.size(), 2u);
  EXPECT_EQ(c.discs[0], d.dir / "a.cue");
  EXPECT_EQ(c.discs[1], fs::path("/abs/b.cue"));  // an absolute path is used unchanged
  EXPECT_EQ(c.disc_serials, std::vector<std::string>{"S1"});
  EXPECT_TRUE(c.has_disc_crc);
  EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
  EXPECT_EQ(c.disc_sha1, "abc");
  EXPECT_EQ(c.required_disc_sha256, std::vector<std::string>{std::string(64, 'a')});
}

TEST(GameConfig, ProgramTableStandsInForGameAndExeWinsOverRom) {
  ScratchDir d;
  // Only the table header is swapped, so the same keys must be read under the other name. The
  // extra rom key sits in that table together with exe, which makes the choice between the two
  // visible.
  std::string text = replaced(game_toml("rom = \"other.bin\"\n"), "[game]", "[program]");
  GameConfig c = load_text(d, text);
  EXPECT_EQ(c.name, "Test Title");
  EXPECT_EQ(c.exe, d.dir / "bin/TITLE.EXE");

  // With both tables present [game] is used and [program] raises no error. Its name "Other" must
  // not leak into the result.
  GameConfig both = load_text(d, game_toml() + "[program]\nname = \"Other\"\n");
  EXPECT_EQ(both.name, "Test Title");
}

TEST(GameConfig, ProjectRootSearch) {
  ScratchDir d;
  // Two levels below the marker folder: relative paths resolve against it.
  fs::path deep = d.write("a/b/game.toml", game_toml());
  // The file lies in a/b, yet the exe resolves to bin/TITLE.EXE under the scratch folder and not
  // under a/b. Relative paths therefore depend on the root that was found, not on where game.toml
  // is.
  EXPECT_EQ(load_game_config(deep).exe, d.dir / "bin/TITLE.EXE");
  // The licence file beside game.toml makes its own folder the root.
  d.write("a/b/licenses/tolvane-LICENSE", "");
  // The search goes upwards and stops at the first marker, so the nearer folder now wins over the
  // scratch folder that won a moment ago. This marker stays on disk, but a/b is not a parent of
  // the folders used below.
  EXPECT_EQ(load_game_config(deep).exe, d.dir / "a/b/bin/TITLE.EXE");
  // Eight folders are examined; a marker nine levels up is not found.
  fs::path nine = d.write("1/2/3/4/5/6/7/8/game.toml", game_toml());
  // The search looks at folders 8, 7 and so on up to 1, which uses up its eight steps. The scratch
  // folder would be the ninth, so the result falls back to the folder that holds the file.
  EXPECT_EQ(find_project_root(nine), nine.parent_path());
  fs::path eight = d.write("1/2/3/4/5/6/7/game.toml", game_toml());
  // One level less: folders 7 to 1 take seven steps and the scratch folder is the eighth and last
  // one examined. Together with the check above this pins the limit from both sides.
  EXPECT_EQ(find_project_root(eight), d.dir);
}

TEST(GameConfig, AddressesComeFromTheExeHeaderWhenKeysAreMissing) {
  ScratchDir d;
  // The arguments are load address, entry point, text size and stack. The file must exist under
  // bin before the config is loaded, because the header is read during loading.
  d.write_bytes("bin/TITLE.EXE", make_exe(0x80010000, 0x80010100, 0x1801, 0x801FF000));
  // Written out by hand rather than taken from game_toml(), because none of the address keys may
  // be present here; the header has to supply them.
  std::string text = "[game]\nname = \"T\"\nexe = \"bin/TITLE.EXE\"\n[recompiler]\nseeds = \"s\"\n";
  GameConfig c = load_text(d, text);
  EXPECT_EQ(c.load_address, 0x80010000u);
  EXPECT_EQ(c.entry_pc, 0x80010100u);
  EXPECT_EQ(c.text_size, 0x2000u);  // rounded up to the page
  EXPECT_EQ(c.stack_base, 0x801FF000u);

  // A size already on the boundary must stay 0x2000 and not grow by another page, while 0x1801
  // above was raised to 0x2000. The config text is unchanged, so any difference comes from the new
  // header.
  d.write_bytes("bin/TITLE.EXE", make_exe(0x80010000, 0x80010000, 0x2000, 0));
  c = load_text(d, text);
  EXPECT_EQ(c.text_size, 0x2000u);
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);  // a zero stack in the header takes the default
}

TEST(GameConfig, UnreadableExeLeavesTheKeysToDecide) {
  ScratchDir d;
  GameConfig c = load_text(d, "[game]\nname = \"T\"\nexe = \"missing.exe\"\nload_address = \"80010000\"\n"
                              "text_size = \"1000\"\n[recompiler]\nseeds = \"s\"\n");
  // With no header and no entry key, execution starts at the load address. Only load_address and
  // text_size are indispensable when the EXE cannot be read; the failure cases below leave out
  // each in turn.
  EXPECT_EQ(c.entry_pc, 0x80010000u);
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);
}

TEST(GameConfig, FailureMessages) {
  const std::string h64(64, '0');
  // The exe named here does not exist, so the header cannot fill in an address. Each case then
  // adds just one of the two required keys, and the message must name the other.
  const std::string noaddr = "[game]\nname = \"T\"\nexe = \"missing.exe\"\n";
  // The hash cases separate two faults: 63 digits is too short, and 63 digits plus "g" has the
  // right length but a wrong character. "Reachable" fails because the word is compared with its
  // case. C0000000 is aligned but outside main RAM, and 80800000 is the first address past the 8
  // MiB range. Giving func alone breaks the rule that its five addresses come together.
  struct Case {
    std::string text;
    std::string want;  // substring of the message
  } cases[] = {
      {"[recompiler]\nseeds = \"s\"\n", ": missing [game] (or [program]) block"},
      {"[game]\nname = \"T\"\n[recompiler]\nseeds = \"s\"\n", ": [game] missing 'exe' or 'rom' field"},
      {noaddr + "text_size = \"1000\"\n[recompiler]\nseeds = \"s\"\n",
       "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
      {noaddr + "load_address = \"80010000\"\n[recompiler]\nseeds = \"s\"\n",
       "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
      {game_toml("disc_crc = \"xyz\"\n"), "config field 'game.disc_crc': expected hex string, got 'xyz' (stoul)"},
      {game_toml("required_disc_sha256 = []\n"), "game.required_disc_sha256 must not be empty"},
      {game_toml("required_disc_fps = [\"" + h64.substr(1) + "\"]\n"),
       "game.required_disc_fps requires 64 hexadecimal characters per hash"},
      {game_toml("required_disc_fps = [\"" + h64.substr(1) + "g\"]\n"),
       "game.required_disc_fps requires 64 hexadecimal characters per hash"},
      {game_toml().substr(0, game_toml().find("[recompiler]")), ": missing [recompiler] block"},
      {replaced(game_toml(), "seeds = \"seeds.txt\"", "strict = true"),
       ": [recompiler] missing 'seeds' field"},
      {game_toml("", "discovery = \"Reachable\"\n"), ": [recompiler].discovery must be 'whole-image' or 'reachable'"},
      {game_toml("", "mod_instruction_sites = [\"C0000000\"]\n"), "mod instruction site must be aligned main RAM"},
      {game_toml("", "mod_instruction_sites = [\"80800000\"]\n"), "mod instruction site must be aligned main RAM"},
      {game_toml("", "[load_accel.vsync_query]\nfunc = \"80010000\"\n"),
       ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
       "must be set together"},
  };
  for (const Case& c : cases) {
    std::string e = load_error(c.text);
    // Only a part of the message is compared, because many of these messages start with the path
    // of a scratch folder. The full message and the input are printed so that a failing case can
    // be told from its neighbours.
    EXPECT_NE(e.find(c.want), std::string::npos) << "got: " << e << "\nfor:\n" << c.text;
  }
  // Messages that name the file begin with its absolute path.
  std::string e = load_error("[recompiler]\nseeds = \"s\"\n");
  EXPECT_EQ(e.find('/'), 0u) << e;
}

TEST(GameConfig, FileLevelFailures) {
  ScratchDir d;
  std::string missing = error_of([&] { load_game_config(d.dir / "nope.toml"); });
  // The folder is kept in this test so that its path is known, which allows the whole message to
  // be compared.
  EXPECT_EQ(missing, "game config not found: " + (d.dir / "nope.toml").string());
  std::string syntax = load_error("[game\nname = 1\n");
  EXPECT_EQ(syntax.find("TOML syntax error in /"), 0u) << syntax;
  // Bytes that are not UTF-8 are a syntax error too, even inside a quoted key.
  std::string utf8 = load_error("['a\xec' = 'a']\n" + game_toml());
  EXPECT_EQ(utf8.find("TOML syntax error in /"), 0u) << utf8;
  // The offset counts from zero: the bracket is byte 0, the quote 1, the letter 2 and the bad byte
  // 3.
  EXPECT_NE(utf8.find("invalid UTF-8 sequence at byte 3"), std::string::npos) << utf8;
  // Nesting that would exhaust the parser's stack, and an oversized file, are
  // refused before parsing; brackets inside strings and comments do not count.
  std::string chain = "a";
  // This makes a dotted key of 300001 parts, 600001 bytes long. That is well below the 2 MiB
  // comment in the last case, so depth and size are tested apart.
  for (int i = 0; i < 300000; i++) chain += ".a";
  // Two of the cases put the deep construct first, so the line number is known to be 1. The others
  // append it after the normal text and leave the number open. Dotted keys, dotted table headers,
  // arrays and inline tables are each covered.
  struct Limit {
    std::string text, want;
  } limits[] = {
      {game_toml() + chain + " = 1\n", "nest deeper than 64 levels at line"},
      {"[" + chain + "]\n" + game_toml(), "nest deeper than 64 levels at line 1"},
      {"x = " + std::string(20000, '[') + "\n" + game_toml(), "nest deeper than 64 levels at line 1"},
      {game_toml() + "y = " + std::string(5000, '{') + "\n", "nest deeper than 64 levels at line"},
      {game_toml() + "# " + std::string(2u << 20, ' ') + "\n", "bytes is more than a configuration file may hold"},
  };
  for (const Limit& l : limits) {
    std::string e = load_error(l.text);
    EXPECT_EQ(e.find("TOML syntax error in /"), 0u) << e.substr(0, 200);
    EXPECT_NE(e.find(l.want), std::string::npos) << e.substr(0, 200);
  }
  // A hundred decimal points on one line: the depth check must not take the dots in numbers for
  // the dots of a dotted key.
  std::string floats;
  for (int i = 0; i < 100; i++) floats += "1.5, ";
  // Exactly 64 brackets are still allowed. The long runs of 100 sit in a basic string, a
  // multi-line literal string and a comment, where they do not nest anything. The text goes before
  // the normal config so that its keys belong to the top level and not to the last table.
  const std::string deep_ok = "x = " + std::string(64, '[') + std::string(64, ']') + "\nf = [" + floats +
                              "2.5]\nk.a.b = 1\ns = \"" +
                              std::string(100, '[') + "\"\nl = '''" + std::string(100, '{') + "'''\n# " +
                              std::string(100, '[') + "\n";
  EXPECT_NO_THROW(load_game_config(d.write("deep_ok.toml", deep_ok + game_toml())));
  // A wrong TOML type is the library's own error, not a message of ours.
  std::string type = load_error(replaced(game_toml(), "\"80010000\"", "0x80010000"));
  // The address is given as a TOML integer where a string is required. The exact wording belongs
  // to the library, so the test only asks that there is an error and that it is not in the style
  // of parse_hex.
  EXPECT_NE(type, "");
  EXPECT_EQ(type.find("config field"), std::string::npos);
  EXPECT_NE(load_error("[game]\nexe = \"x\"\n[recompiler]\nseeds = \"s\"\n"), "");  // name is required
}

TEST(Netplay, ContentRulesAndViewport) {
  ScratchDir d;
  GameConfig c = load_text(d, game_toml("", "[netplay]\ncontent_negotiation = true\nrequire_cue = true\n"
                                            "required_tracks = 3\nrequired_leadout_lba = 0\nrequired_disc_fp = \"AB\"\n"
                                            "required_disc_fps = [\"CD\", \"\"]\nlocal_viewport = \"VERTICAL_SPLIT\"\n"
                                            "local_viewport_aspect = \"21:9\"\nlocal_viewport_renderer = \"Projection\"\n"
                                            "local_viewport_width_sites = [\"80012340\", \"00012344\"]\n"
                                            "local_viewport_state_addr = \"800A0000\"\n"
                                            "local_viewport_state_values = [\"1\", \"2\"]\n"));
  EXPECT_TRUE(c.content_negotiation && c.require_cue);
  EXPECT_EQ(c.required_tracks, 3);
  EXPECT_TRUE(c.has_required_leadout_lba);  // 0 still counts as given
  EXPECT_EQ(c.required_disc_fp, "ab");
  // This list is stored apart from the [game] key of the same name. It is lower-cased too, but
  // short and empty entries are kept as they are.
  EXPECT_EQ(c.netplay_required_disc_fps, (std::vector<std::string>{"cd", ""}));
  EXPECT_EQ(c.local_viewport, "vertical_split");
  EXPECT_EQ(c.local_viewport_renderer, "projection");
  // Sites keep the segment they were written with: 00012344 is not turned into 80012344. Code that
  // compares them has to reduce them to physical addresses first.
  EXPECT_EQ(c.local_viewport_width_sites, (std::vector<uint32_t>{0x80012340u, 0x00012344u}));
  EXPECT_EQ(c.local_viewport_state_values, (std::vector<uint32_t>{1, 2}));

  // Empty text counts as not given for these two keys. A non-empty aspect without a viewport would
  // be refused, as the rule messages below show, and an empty renderer is refused even with one.
  GameConfig empty = load_text(d, game_toml("", "[netplay]\nlocal_viewport = \"\"\nlocal_viewport_aspect = \"\"\n"));
  EXPECT_TRUE(empty.local_viewport.empty());
}

TEST(Netplay, RuleMessages) {
  auto np = [](const std::string& body) { return game_toml("", "[netplay]\n" + body); };
  const std::string vp = "local_viewport = \"vertical_split\"\n";
  const std::string proj = vp + "local_viewport_renderer = \"projection\"\n";
  std::string sixteen, seventeen;
  for (int i = 0; i < 17; i++) {
    // The sites are four bytes apart, so each is aligned and unique: the sixteenth is 0x8001203C
    // and the seventeenth 0x80012040. Only their number can then break a rule.
    std::string s = fmt::format("\"{:08X}\"", 0x80012000u + 4 * i);
    if (i < 16) sixteen += (i ? ", " : "") + s;
    seventeen += (i ? ", " : "") + s;
  }
  // The order of the checks matters to some cases. The native_wide case also holds an address
  // outside main RAM, yet the renderer message must win. 80012340 and A0012340 count as duplicates
  // because both reach physical address 0x00012340.
  struct Case {
    std::string body, want;
  } cases[] = {
      {"local_viewport = \"horizontal\"\n", "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
      {vp + "local_viewport_aspect = \"4:3\"\n",
       "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
      {"local_viewport_aspect = \"16:9\"\n", "[netplay] local_viewport_aspect requires local_viewport"},
      {vp + "local_viewport_renderer = \"\"\n",
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
      {"local_viewport_renderer = \"projection\"\n", "[netplay] local_viewport_renderer requires local_viewport"},
      {vp + "local_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"80800000\"]\n",
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {proj + "local_viewport_width_sites = [" + seventeen + "]\n",
       "[netplay] local_viewport_width_sites supports at most 16 sites"},
      {proj + "local_viewport_width_sites = [\"80012342\"]\n",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {proj + "local_viewport_width_sites = [\"80800000\"]\n",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {proj + "local_viewport_width_sites = [\"80012340\", \"A0012340\"]\n",
       "[netplay] duplicate local_viewport_width_sites address"},
      {"local_viewport_state_addr = \"80010000\"\n",
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {"local_viewport_state_addr = \"80010000\"\nlocal_viewport_state_values = [\"1\"]\n",
       "[netplay] local_viewport_state_addr requires local_viewport"},
      {vp + "local_viewport_state_addr = \"80010000\"\nlocal_viewport_state_values = []\n",
       "[netplay] local_viewport_state_values must not be empty"},
      {proj + "local_viewport_width_sites = [\"zz\"]\n",
       "config field 'netplay.local_viewport_width_sites': expected hex string, got 'zz' (stoul)"},
  };
  // These messages carry no file path, so unlike most of the [game] failures they can be compared
  // in full.
  for (const Case& c : cases) EXPECT_EQ(load_error(np(c.body)), c.want) << c.body;
  ScratchDir d;
  // Sixteen is the largest accepted number, the counterpart of the seventeen refused above.
  EXPECT_EQ(load_text(d, np(proj + "local_viewport_width_sites = [" + sixteen + "]\n")).local_viewport_width_sites.size(),
            16u);
  // [netplay] fingerprints accept any length, unlike the [game] key.
  EXPECT_EQ(load_text(d, np("required_disc_fps = [\"x\"]\n")).netplay_required_disc_fps.size(), 1u);
}

TEST(Recompiler, KeysPatchesAndLists) {
  ScratchDir d;
  GameConfig c = load_text(d, game_toml("", "bios_thunks = \"t.txt\"\nout_dir = \"/abs/out\"\nstrict = false\n"
                                            "discovery = \"reachable\"\nhot_funcs = [\"80010000\", \"80010000\"]\n"
                                            "load_charge_batch = true\nload_charge_batch_funcs = []\n"
                                            "mod_instruction_sites = [\"00001000\", \"00001000\"]\n"
                                            "[[recompiler.patch]]\nid = \"p1\"\naddress = \"80012340\"\n"
                                            "expected = \"0\"\nreplacement = \"1\"\nnote = \"n\"\n"
                                            "[[recompiler.patch]]\nid = \"p2\"\naddress = \"80012344\"\n"
                                            "expected = \"2\"\nreplacement = \"3\"\n"
                                            "[video]\noffer_vulkan = true\n[data_shards]\nfuncs = [\"1\", \"1\"]\n"));
  EXPECT_EQ(c.bios_thunks, d.dir / "t.txt");
  EXPECT_EQ(c.out_dir, fs::path("/abs/out"));
  EXPECT_FALSE(c.strict);
  EXPECT_EQ(c.discovery, "reachable");
  ASSERT_EQ(c.patches.size(), 2u);
  EXPECT_EQ(c.patches[0].note, "n");
  EXPECT_EQ(c.patches[1].replacement, 3u);
  // The copy takes hot_funcs as it stands, with its repeated address.
  EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);  // empty list with the switch on copies hot_funcs
  EXPECT_EQ(c.mod_instruction_sites.size(), 2u);      // duplicates allowed
  EXPECT_TRUE(c.offer_vulkan);
  EXPECT_EQ(c.data_shard_funcs.size(), 2u);

  // The switch is off by default here, yet the list is still read, and hot_funcs does not replace
  // a list that has entries.
  GameConfig off = load_text(d, game_toml("", "load_charge_batch_funcs = [\"5\"]\nhot_funcs = [\"6\"]\n"));
  EXPECT_EQ(off.load_charge_batch_funcs, std::vector<uint32_t>{5});
}

TEST(Recompiler, PatchRules) {
  auto patch = [](const char* id, const char* addr) {
    return fmt::format("[[recompiler.patch]]\nid = \"{}\"\naddress = \"{}\"\nexpected = \"0\"\nreplacement = \"0\"\n",
                       id, addr);
  };
  // The ids differ, so only the address can clash. Without its segment bits 0x80012340 becomes
  // 0x00012340, the same word as the second patch, and two patches there would overwrite each
  // other.
  EXPECT_NE(load_error(game_toml("", patch("a", "80012340") + patch("b", "00012340")))
                .find(": duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"),
            std::string::npos);
  EXPECT_NE(load_error(game_toml("", patch("a", "80012340") + patch("a", "80012344")))
                .find(": duplicate [[recompiler.patch]] id 'a'"),
            std::string::npos);
  // The low two bits of 0x80012342 are not zero, so it points into the middle of a four-byte
  // instruction. The id appears in the message to tell patches apart.
  EXPECT_NE(load_error(game_toml("", patch("odd", "80012342")))
                .find(": recompiler patch 'odd' address 0x80012342 is not instruction-aligned"),
            std::string::npos);
  EXPECT_EQ(load_error(game_toml("", patch("", "80012340"))), "recompiler.patch.id must not be empty");
  EXPECT_EQ(load_error(game_toml("", patch("a", "q"))),
            "config field 'recompiler.patch.address': expected hex string, got 'q' (stoul)");
  EXPECT_NE(load_error(game_toml("", "[recompiler.patch]\nid = \"a\"\n")), "");  // a table, not an array
}

TEST(Recompiler, OutStemFromTheExeText) {
  EXPECT_EQ(derive_out_stem("ROM.BIN"), "ROM");
  EXPECT_EQ(derive_out_stem("title.Exe"), "title");
  // Only the extension is removed, whatever its case, so a name that is nothing but ".bin" leaves
  // an empty stem. "bin" has no dot and is kept, and ".elf" is not an extension that gets removed.
  EXPECT_EQ(derive_out_stem(".bin"), "");
  EXPECT_EQ(derive_out_stem("title.elf"), "title.elf");
  EXPECT_EQ(derive_out_stem("bin"), "bin");
  ScratchDir d;
  // After the C++ and TOML escapes the value is dir\ROM.BIN. The backslash must count as a folder
  // separator on every host, since the stem is taken from the text of the key.
  EXPECT_EQ(load_text(d, replaced(game_toml(), "bin/TITLE.EXE", "dir\\\\ROM.BIN")).out_stem, "ROM");
  EXPECT_EQ(load_text(d, game_toml("", "out_stem = \"x\"\n")).out_stem, "x");
}

TEST(LoadAccel, VsyncQueryGroup) {
  ScratchDir d;
  GameConfig all = load_text(d, game_toml("", "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\n"
                                              "gpustat_ptr_addr = \"3\"\ntimer1_ptr_addr = \"4\"\n"
                                              "timer1_cache_addr = \"5\"\nevent_horizon_sites = [\"6\"]\n"
                                              "event_horizon_extra_sites = [\"7\"]\nevent_horizon_any = true\n"));
  EXPECT_EQ(all.vsync_query_func, 1u);
  EXPECT_EQ(all.vsync_query_timer1_cache_addr, 5u);
  EXPECT_EQ(all.event_horizon_sites, std::vector<uint32_t>{6});
  EXPECT_EQ(all.event_horizon_extra_sites, std::vector<uint32_t>{7});
  EXPECT_TRUE(all.event_horizon_any);
  // Without the five addresses the event-horizon keys are not read at all.
  GameConfig none = load_text(d, game_toml("", "[load_accel.vsync_query]\nevent_horizon_sites = [\"zz\"]\n"));
  // "zz" would raise a hex error if it were parsed, so loading without an error shows that the key
  // was skipped.
  EXPECT_TRUE(none.event_horizon_sites.empty());
  EXPECT_EQ(load_text(d, game_toml("", "[load_accel]\n")).vsync_query_func, 0u);
}

TEST(HostPaths, AbsoluteFormsAndResolution) {
  EXPECT_TRUE(host_path_is_absolute("/usr/x"));
  EXPECT_TRUE(host_path_is_absolute("//server/share"));
  EXPECT_FALSE(host_path_is_absolute("rel/x"));
  // A drive letter without a slash after it is relative to the current folder of that drive, so it
  // does not count as absolute.
  EXPECT_FALSE(host_path_is_absolute("C:rel"));
#ifdef _WIN32
  EXPECT_TRUE(host_path_is_absolute("C:\\x"));
#endif
  EXPECT_EQ(host_resolve("/root", "a/b"), fs::path("/root/a/b"));
  EXPECT_EQ(host_resolve("/root", "/x/y"), fs::path("/x/y"));
  EXPECT_EQ(host_resolve("/root", "a/../b"), fs::path("/root/a/../b"));  // no normalisation
  // Even a relative root gives an absolute result, so the path no longer depends on a later change
  // of the working directory.
  EXPECT_TRUE(host_resolve("rel", "x").is_absolute());
}
