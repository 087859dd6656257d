// XXH3-layout packs: opening, the scan of "replacements", canonical-name
// ambiguity, config.yaml and its aliases. Fixture files are empty where only
// names count.
#include "runtime/gpu/textures/xxh_texture_pack.h"
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"
#include "tests/gpu/textures/texture_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kUp = "texupload-C16-00000000000000AA-16x16-0-0-16x16";
const std::string kUp2 = "texupload-C16-00000000000000BB-16x16-0-0-16x16";

// Opens a pack in the constructor, reads its info and config at once and destroys it at scope end.
// These calls also run after a failed open, when the pointer is null, so the getters and destroy
// have to accept null. Don't copy an Opened: both copies would destroy the same pack.
struct Opened {
  XxhTexturePack* pack = nullptr;
  int rc = 0;
  char err[256] = "untouched";
  XxhTexturePackInfo info{};
  XxhTexturePackConfig config{};
  explicit Opened(const std::string& root) {
    rc = xxh_texture_pack_create(root.c_str(), &pack, err, sizeof err);
    xxh_texture_pack_get_info(pack, &info);
    xxh_texture_pack_get_config(pack, &config);
  }
  ~Opened() { xxh_texture_pack_destroy(pack); }
  std::string message() const { return info.message ? info.message : ""; }
};

// The tests pass paths in folders they haven't made, so write_file has to create the parents.
void touch(const std::string& path) { write_file(path, Bytes{}); }

TEST(XxhTexturePack, RootFailuresAndAbsentRoot) {
  char err[64] = "x";
  // The start value is a bogus non-null pointer, so the null checked below has to come from
  // create, which resets its output even when it fails.
  XxhTexturePack* pack = reinterpret_cast<XxhTexturePack*>(1);
  EXPECT_EQ(xxh_texture_pack_create("", &pack, err, sizeof err), 0);
  EXPECT_EQ(pack, nullptr);
  EXPECT_STREQ(err, "texture pack root is unset");
  EXPECT_EQ(xxh_texture_pack_create(nullptr, &pack, err, sizeof err), 0);
  EXPECT_EQ(xxh_texture_pack_create("/tmp", nullptr, err, sizeof err), 0);
  EXPECT_STREQ(err, "texture pack root is unset");
  // Eight bytes hold the seven letters of "texture" and the terminator: an error text too long for
  // its buffer is cut and still terminated.
  char small[8];
  EXPECT_EQ(xxh_texture_pack_create("", &pack, small, sizeof small), 0);
  EXPECT_STREQ(small, "texture");

  TempDir dir;
  touch(dir.file("plain"));
  // A root that is a plain file fails the open, while a path that doesn't exist gives an empty
  // pack with default settings.
  Opened file(dir.file("plain"));
  EXPECT_EQ(file.rc, 0);
  EXPECT_STREQ(file.err, "texture pack root is not a directory");

  Opened absent(dir.file("nothing/here"));
  ASSERT_EQ(absent.rc, 1);
  EXPECT_EQ(absent.info.replacements, 0u);
  EXPECT_EQ(absent.message(), "");
  EXPECT_EQ(absent.config.dump_texture_width_threshold, 16);
  EXPECT_EQ(absent.config.dump_vram_write_width_threshold, 128);
  EXPECT_TRUE(absent.config.reduce_palette_range);
  EXPECT_TRUE(absent.config.dump_vram_write_force_alpha_channel);
  EXPECT_FALSE(absent.config.dump_c16_textures);
  EXPECT_EQ(xxh_texture_pack_revision(absent.pack), 1u);

  // This info has no initial value, so the null root shows that get_info writes its output even
  // without a pack. Revision 0 stands for no pack, since a newly opened one starts at 1.
  XxhTexturePackInfo info;
  xxh_texture_pack_get_info(nullptr, &info);
  EXPECT_EQ(info.root, nullptr);
  EXPECT_EQ(xxh_texture_pack_revision(nullptr), 0u);
  EXPECT_EQ(xxh_texture_pack_linear_filter(nullptr), 0);
}

TEST(XxhTexturePack, ReplacementsFolderSelectedItselfInAnyCase) {
  TempDir dir;
  touch(dir.file("pack/RePlacements/" + kUp + ".png"));
  write_text(dir.file("pack/config.yaml"), "ReplacementScaleLinearFilter: true\n");
  // The root given is the replacements folder itself, in mixed case and with a trailing slash. The
  // pack's root becomes its parent, which is why the config.yaml there is read and the linear
  // filter is on.
  Opened p(dir.file("pack/RePlacements/"));
  ASSERT_EQ(p.rc, 1) << p.err;
  EXPECT_EQ(std::string(p.info.root), fs::path(dir.file("pack")).lexically_normal().string());
  EXPECT_EQ(p.info.replacements, 1u);
  EXPECT_EQ(xxh_texture_pack_linear_filter(p.pack), 1);
}

TEST(XxhTexturePack, ScanNotesAmbiguityDepthAndLinks) {
  TempDir dir;
  std::string r = dir.file("pack/replacements/");
  // Same canonical name three times: lower-case hash, leading zeros.
  touch(r + "b/" + kUp + ".png");
  touch(r + "a/texupload-C16-00000000000000aa-16x16-0-0-16x16.webp");
  touch(r + "c/texupload-C16-00000000000000AA-016x16-0-0-16x16.jpg");
  touch(r + "texupload-C16-00000000000000CC-16x16-0-0-16x16.bmp");  // unsupported format
  touch(r + "vram-write-00000000000000CC-16x16-0-0-16x16.png");      // never parses
  touch(r + "texpage-bogus.png");                                   // does not parse
  touch(r + "readme.txt");                                          // ignored without a note
  touch(r + "other.png");
  // d0 to d15 are 16 nested folders. A file in d15 is still loaded, yet it also adds a note and an
  // ignored count. The folder d16 isn't entered, so the DD file never becomes an entry.
  std::string deep = r;
  for (int i = 0; i < 16; ++i) deep += "d" + std::to_string(i) + "/";
  touch(deep + kUp2 + ".png");                                      // depth 16: kept, noted
  touch(deep + "d16/texupload-C16-00000000000000DD-16x16-0-0-16x16.png");  // inside a folder at depth 16
  touch(dir.file("outside/texupload-C16-00000000000000EE-16x16-0-0-16x16.png"));
  // A linked file takes its key from the link's own name and is accepted by the place of its
  // target: EE leads outside the pack and is refused, while FF below leads to a file inside and
  // becomes an entry.
  ASSERT_EQ(symlink(dir.file("outside/texupload-C16-00000000000000EE-16x16-0-0-16x16.png").c_str(),
                    (r + "texupload-C16-00000000000000EE-16x16-0-0-16x16.png").c_str()), 0);
  ASSERT_EQ(symlink((r + "b/" + kUp + ".png").c_str(), (r + "texupload-C16-00000000000000FF-16x16-0-0-16x16.png").c_str()), 0);
  // The linked folder isn't entered and, unlike the linked file, adds nothing to the ignored
  // count.
  ASSERT_EQ(symlink(dir.file("outside").c_str(), (r + "linked-folder").c_str()), 0);

  Opened p(dir.file("pack"));
  ASSERT_EQ(p.rc, 1) << p.err;
  EXPECT_EQ(p.info.replacements, 3u);  // AA (once), BB at depth 16, FF through an inside link
  EXPECT_EQ(p.info.ambiguous, 1u);
  std::string m = p.message();
  EXPECT_NE(m.find("unsupported replacement image format"), std::string::npos) << m;
  EXPECT_NE(m.find("replacement outside the pack folder"), std::string::npos) << m;
  EXPECT_NE(m.find("replacement nesting exceeds 16 levels"), std::string::npos) << m;
  size_t invalid = 0;
  for (size_t at = 0; (at = m.find("invalid or unsupported replacement filename", at)) != std::string::npos; ++at) ++invalid;
  EXPECT_EQ(invalid, 2u) << m;  // the vram-write file and the bogus page name
  EXPECT_EQ(m.find("other.png"), std::string::npos);
  EXPECT_EQ(p.info.ignored, 6u) << m;  // 1 format + 1 outside + 2 names + 2 depth (folder d16, file)

  // The first file in path order became the entry: a/..., not b/... .
  XxhTexturePixels px;
  // Entry numbers start at 1, so this is the first element of entries.
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 1), -1);  // the ambiguous one is never decoded
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(p.pack, 1, &px), 0);
}

TEST(XxhTexturePack, NotesStopGrowingAt2048Characters) {
  TempDir dir;
  std::string text;
  // Each line yields a note of 56 to 58 characters plus a separator, about 7000 in total. The
  // ignored count still reaches 120 after the text has stopped growing.
  for (int i = 0; i < 120; ++i) text += "SomeUnknownOptionNumber" + std::to_string(i) + ": 1\n";
  write_text(dir.file("pack/config.yaml"), text);
  Opened p(dir.file("pack"));
  ASSERT_EQ(p.rc, 1);
  EXPECT_EQ(p.info.ignored, 120u);
  // The bounds let the last note run past 2048 characters; with 58 for the longest one plus its
  // separator, 80 is room enough.
  EXPECT_LT(p.message().size(), 2048u + 80u);
  EXPECT_GE(p.message().size(), 2048u);
}

struct ConfigCase {
  const char* yaml;
  const char* note;  // expected note, or "" for none
};

TEST(XxhTextureConfig, KeysValuesAndNotes) {
  // 70000 is out of range, as 65535 is still accepted further down, and 4294967296 is one more
  // than 32 bits hold. Option names are matched with their case, hence the refused
  // dumpc16textures, and an indented option outside Aliases counts as nested. In 32#x the #
  // follows no blank, so it belongs to the value and starts no comment.
  const ConfigCase cases[] = {
      {"MaxVRAMWriteSplits: 70000", "invalid config.yaml integer: MaxVRAMWriteSplits"},
      {"MaxVRAMWriteSplits: -1", "invalid config.yaml integer: MaxVRAMWriteSplits"},
      {"MaxVRAMWriteSplits: 0x10", "invalid config.yaml integer: MaxVRAMWriteSplits"},
      {"DumpTextureWidthThreshold: 32#x", "invalid config.yaml integer: DumpTextureWidthThreshold"},
      {"DumpC16Textures: maybe", "invalid config.yaml boolean: DumpC16Textures"},
      {"MaxHashCacheEntries: 4294967296", "invalid config.yaml cache limit: MaxHashCacheEntries"},
      {"MaxReplacementCacheVRAMUsageMB: 4", "unsupported config.yaml option: MaxReplacementCacheVRAMUsageMB"},
      {"dumpc16textures: yes", "unsupported config.yaml option: dumpc16textures"},
      {"  DumpC16Textures: yes", "unsupported nested config.yaml option: DumpC16Textures"},
      {"just words", "unsupported config.yaml syntax"},
      {"# a comment\n\n   \n", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.file("pack/config.yaml"), std::string(c.yaml) + "\n");
    Opened p(dir.file("pack"));
    ASSERT_EQ(p.rc, 1);
    EXPECT_EQ(p.message(), c.note) << c.yaml;
    // A refused line leaves the defaults in place.
    EXPECT_EQ(p.config.max_vram_write_splits, 0) << c.yaml;
    EXPECT_EQ(p.config.dump_texture_width_threshold, 16) << c.yaml;
    EXPECT_FALSE(p.config.dump_c16_textures) << c.yaml;
  }

  TempDir dir;
  // Accepted spellings: 0004 is read as decimal 4, either kind of quote may enclose a value, a #
  // after a blank starts a comment, a CRLF line end is tolerated, and boolean words may be in
  // mixed case. When a key is repeated the later line wins, as the linear filter shows.
  write_text(dir.file("pack/config.yaml"),
             "MaxVRAMWriteSplits: 3\nMaxVRAMWriteCoalesceWidth: 0004\nMaxVRAMWriteCoalesceHeight: 5\n"
             "DumpTextureWidthThreshold: 32 # comment\nDumpTextureHeightThreshold: '8'\n"
             "DumpVRAMWriteWidthThreshold: 1\nDumpVRAMWriteHeightThreshold: 65535\r\n"
             "DumpTexturePages: YeS\nDumpFullTexturePages: \"on\"\nDumpTextureForceAlphaChannel: 1\n"
             "DumpVRAMWriteForceAlphaChannel: off\nDumpC16Textures: TRUE\nReducePaletteRange: no\n"
             "ConvertCopiesToWrites: true\nReplacementScaleLinearFilter: false\nReplacementScaleLinearFilter: true\n"
             "MaxHashCacheEntries: 10000\nMaxHashCacheVRAMUsageMB: 100\nMaxReplacementCacheVRAMUsage: 0\n");
  Opened p(dir.file("pack"));
  ASSERT_EQ(p.rc, 1);
  EXPECT_EQ(p.message(), "");
  const XxhTexturePackConfig& c = p.config;
  EXPECT_EQ(c.max_vram_write_splits, 3);
  EXPECT_EQ(c.max_vram_write_coalesce_width, 4);
  EXPECT_EQ(c.max_vram_write_coalesce_height, 5);
  EXPECT_EQ(c.dump_texture_width_threshold, 32);
  EXPECT_EQ(c.dump_texture_height_threshold, 8);
  EXPECT_EQ(c.dump_vram_write_width_threshold, 1);
  EXPECT_EQ(c.dump_vram_write_height_threshold, 65535);
  EXPECT_TRUE(c.dump_texture_pages);
  EXPECT_TRUE(c.dump_full_texture_pages);
  EXPECT_TRUE(c.dump_texture_force_alpha_channel);
  EXPECT_FALSE(c.dump_vram_write_force_alpha_channel);
  EXPECT_TRUE(c.dump_c16_textures);
  EXPECT_FALSE(c.reduce_palette_range);
  EXPECT_TRUE(c.convert_copies_to_writes);
  EXPECT_TRUE(c.replacement_scale_linear_filter);
  // A budget of 0 from the file: nothing is ever decoded on request.
  EXPECT_EQ(xxh_texture_pack_request_decode(p.pack, 1), -1);
}

TEST(XxhTextureConfig, SizeAndLineLimits) {
  TempDir dir;
  // The first line has 21 characters, so the padding brings the file to 1048577 bytes, one over 1
  // MiB. The whole file is then dropped, including its valid first option.
  write_text(dir.file("big/config.yaml"), "DumpC16Textures: yes\n" + std::string(1048577 - 21, '#'));
  Opened big(dir.file("big"));
  EXPECT_EQ(big.message(), "config.yaml exceeds 1 MiB");
  EXPECT_FALSE(big.config.dump_c16_textures);

  // The first line is 4097 characters long. That line alone is skipped: its unknown key X isn't
  // reported, and the option after it takes effect.
  write_text(dir.file("long/config.yaml"), "X: " + std::string(4094, 'a') + "\nDumpC16Textures: yes\n");
  Opened lng(dir.file("long"));
  EXPECT_EQ(lng.message(), "oversized config.yaml line");
  EXPECT_TRUE(lng.config.dump_c16_textures);
}

TEST(XxhTextureConfig, Aliases) {
  TempDir dir;
  std::string r = dir.file("pack/replacements/");
  touch(r + kUp + ".png");
  // This file has no texture name, so the scan passes it over and it becomes an entry through
  // aliases.
  touch(r + "sub/img.png");
  // The file exists, so its alias is refused for leaving the replacements folder and not for a
  // missing target.
  touch(dir.file("pack/outside.png"));
  touch(dir.file("elsewhere.png"));
  ASSERT_EQ(symlink(dir.file("elsewhere.png").c_str(), (r + "leads-out.png").c_str()), 0);
  const std::string a1 = "texupload-C16-0000000000000001-16x16-0-0-16x16";
  const std::string a2 = "texupload-C16-0000000000000002-16x16-0-0-16x16";
  // The alias list survives the unindented line without a colon: a2 after it is still accepted,
  // with its path taken from the next line. The unindented DumpTexturePages ends the list, so the
  // last line, though it has the form of a valid alias, is noted as a nested option.
  write_text(dir.file("pack/config.yaml"),
             "Aliases:\n"
             "  " + a1 + ".png: sub/img.png\n"
             "  " + kUp + ": sub/img.png\n"                 // a file already has it: silent
             "  not-a-name: sub/img.png\n"
             "  texupload-C16-0000000000000003-16x16-0-0-16x16: ../outside.png\n"
             "  texupload-C16-0000000000000004-16x16-0-0-16x16: /etc/passwd.png\n"
             "  texupload-C16-0000000000000005-16x16-0-0-16x16: missing.png\n"
             "  texupload-C16-0000000000000006-16x16-0-0-16x16: leads-out.png\n"
             "  texupload-C16-0000000000000007-16x16-0-0-16x16: sub/img.txt\n"
             "no colon here\n"
             "  " + a2 + ": |\n"
             "      sub/img.png\n"
             "  texupload-C16-0000000000000008-16x16-0-0-16x16: |\n"
             "  DumpC16Textures: yes\n"
             "DumpTexturePages: yes\n"
             "  " + a1 + ": sub/img.png\n");
  Opened p(dir.file("pack"));
  ASSERT_EQ(p.rc, 1) << p.err;
  EXPECT_EQ(p.info.replacements, 3u);  // the file, a1 and a2
  EXPECT_EQ(p.info.ambiguous, 0u);
  // Notes are joined in file order, so moving a line in the text above also moves its note here.
  EXPECT_EQ(p.message(),
            "invalid alias key; unsupported alias path; unsupported alias path; alias target missing; "
            "unsupported alias path; unsupported alias path; unsupported config.yaml syntax; unsupported alias block; "
            "unsupported nested config.yaml option: " + a1);
  EXPECT_FALSE(p.config.dump_c16_textures);  // that line was taken by the block
  EXPECT_TRUE(p.config.dump_texture_pages);
}

}  // namespace

namespace {

// Slow (a quarter of a million files): run with --gtest_also_run_disabled_tests.
TEST(XxhTexturePack, DISABLED_FileLimit) {
  TempDir dir;
  std::string r = dir.file("pack/replacements/");
  fs::create_directories(r);
  // One file more than the limit. Even numbers are given a name that doesn't parse, so 131072
  // valid names remain. The open still fails, which shows that unusable names count towards the
  // limit too.
  for (int i = 0; i < 262145; ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "texupload-C16-%016X-1x1-0-0-1x1.png", i);  // half of them parse
    if (i % 2 == 0) std::snprintf(name, sizeof name, "texupload-bad-%d.png", i);
    touch(r + name);
  }
  Opened p(dir.file("pack"));
  EXPECT_EQ(p.rc, 0);
  EXPECT_STREQ(p.err, "texture replacement file limit (262144) exceeded");
}

}  // namespace

namespace {

// Paths sort by UTF-16 code units: U+1F600 (a surrogate pair, 0xD83D...)
// comes before U+FF21, although its UTF-8 bytes sort after. The first path
// wins the canonical name.
TEST(XxhTexturePack, PathOrderIsUtf16) {
  TempDir dir;
  std::string r = dir.file("pack/replacements/");
  // A plain byte comparison would put this path first, because 0xEF is less than 0xF0. By code
  // units the other one wins, since 0xD83D is less than 0xFF21.
  touch(r + "\xEF\xBC\xA1/" + kUp + ".png");
  touch(r + "\xF0\x9F\x98\x80/" + kUp + ".png");
  Opened p(dir.file("pack"));
  ASSERT_EQ(p.rc, 1);
  EXPECT_EQ(p.info.ambiguous, 1u);
  // An ambiguous name keeps a single entry, and that entry holds the winner's path.
  ASSERT_EQ(p.pack->entries.size(), 1u);
  EXPECT_NE(p.pack->entries[0].path.find("\xF0\x9F\x98\x80/"), std::string::npos) << p.pack->entries[0].path;
}

}  // namespace

namespace {

// A refused alias key takes no block line with it.
TEST(XxhTextureConfig, RefusedAliasKeyLeavesTheNextLine) {
  TempDir dir;
  touch(dir.file("pack/replacements/sub/img.png"));
  // The line after the refused key is read as an alias of its own and gives the one replacement.
  // In the Aliases test, a valid key with an unusable block takes the following line with it.
  write_text(dir.file("pack/config.yaml"),
             "Aliases:\n  not-a-name: |\n  texupload-C16-0000000000000009-16x16-0-0-16x16: sub/img.png\n");
  Opened p(dir.file("pack"));
  ASSERT_EQ(p.rc, 1);
  EXPECT_EQ(p.message(), "invalid alias key");
  EXPECT_EQ(p.info.replacements, 1u);
}

}  // namespace
