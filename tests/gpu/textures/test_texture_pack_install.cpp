// The installation check of XXH3-layout packs: every verdict, finding the
// pack folder, texture-pack.toml and the scale check on tiny images.
#include "runtime/gpu/textures/texture_pack_install.h"
#include "tests/gpu/textures/texture_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Builds small pack folders in a temporary directory and compares the return code, folder and
// message that gpu_hd_textures_validate_install gives for them. check() makes the call and gathers
// the three results in a Verdict, which the tests hold against exact texts or fixed prefixes. The
// cases run from choosing the folder, through game IDs and search depth, to single images and
// conditions that reject a whole pack. Game IDs match without regard to case or punctuation, so
// folders named abcd-123-45 and ABCD12345 both fit ABCD_123.45.
const char* kGame = "ABCD_123.45";
const std::string k64 = "texupload-C16-00000000000000AA-64x64-0-0-64x64";
// The scale is measured against the last pair, not against 16x16: images of 4x4 (factor 1) and 8x8
// (factor 2) both install under this name.
const std::string kSmall = "texupload-C16-00000000000000BB-16x16-0-0-4x4";

struct Verdict {
  int rc;
  std::string dir;
  std::string message;
};

// Both buffers start as "junk", so an output left unwritten cannot pass for an empty one. dir_size
// is what the callee is told, not the real size of dir, which lets a test simulate a shorter
// buffer; it must not exceed 4096.
Verdict check(const std::string& source, const char* game = kGame, size_t dir_size = 4096) {
  char dir[4096] = "junk";
  char msg[1024] = "junk";
  Verdict v;
  v.rc = gpu_hd_textures_validate_install(source.c_str(), game, dir, dir_size, msg, sizeof msg);
  v.dir = dir;
  v.message = msg;
  return v;
}

void image(const std::string& path, uint32_t w, uint32_t h) { write_file(path, png_pattern(w, h)); }

// The message repeats the game ID as the caller spelled it, whatever the folder is called.
std::string installed(int n, const char* game = kGame) {
  return "Installed - " + std::to_string(n) + " validated images; target " + game + ". Asset coverage depends on the pack.";
}

TEST(TexturePackInstall, FindsThePackFolder) {
  TempDir dir;
  std::string pack = dir.file("abcd-123-45");
  image(pack + "/replacements/sub/" + kSmall + ".png", 8, 8);
  // Neither this file nor the one-byte .dds counts as an image or spoils the pack: the verdict
  // below still expects one.
  write_text(pack + "/replacements/notes.txt", "ignored");
  write_file(pack + "/replacements/x.dds", Bytes{1});

  Verdict v = check(pack);
  EXPECT_EQ(v.rc, 1) << v.message;
  EXPECT_EQ(v.message, installed(1));
  EXPECT_EQ(v.dir, pack);
  EXPECT_EQ(check(pack + "/replacements").dir, pack);  // the images folder selects its pack
  EXPECT_EQ(check(dir.path).dir, pack);                // found one level below
  Verdict small = check(pack, kGame, pack.size());      // no room for the terminator
  EXPECT_EQ(small.rc, 0);
  EXPECT_EQ(small.message, "Not installed - Selected path is too long.");
  // The path is not cut to fit; the buffer comes back as an empty string.
  EXPECT_EQ(small.dir, "");

  EXPECT_EQ(check("").message, "No texture pack installed");
  char msg[64];
  // A null source is treated like an empty one, and the folder output may be null when its size is
  // 0.
  EXPECT_EQ(gpu_hd_textures_validate_install(nullptr, kGame, nullptr, 0, msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "No texture pack installed");
  EXPECT_EQ(check(dir.file("missing")).message, "No texture pack installed - selected folder is missing.");
  EXPECT_EQ(check(pack, "OTHER").message,
            "Not installed - Incompatible or unidentified pack: no target for OTHER. Select a matching game-ID folder or "
            "a pack declaring game_ids in texture-pack.toml.");
  EXPECT_NE(check(pack, nullptr).message.find("no target for . Select"), std::string::npos);
}

TEST(TexturePackInstall, TomlTargetsSeveralCandidatesAndDepth) {
  TempDir dir;
  // Named after the game, but its toml says otherwise: not a candidate.
  image(dir.file("a/ABCD12345/replacements/" + kSmall + ".png"), 4, 4);
  // If this list were ignored, the folder name would match too and the check would report several
  // packs instead of a/pack.
  write_text(dir.file("a/ABCD12345/texture-pack.toml"), "game_ids = [\"ZZZZ00000\"]\n");
  image(dir.file("a/pack/replacements/" + kSmall + ".png"), 4, 4);
  write_text(dir.file("a/pack/texture-pack.toml"), "game_ids = [\"other\", \"abcd.12345\"]\n");
  Verdict one = check(dir.file("a"));
  EXPECT_EQ(one.rc, 1) << one.message;
  EXPECT_EQ(one.dir, dir.file("a/pack"));

  image(dir.file("b/x/ABCD12345/replacements/" + kSmall + ".png"), 4, 4);
  image(dir.file("b/y/abcd-12345/replacements/" + kSmall + ".png"), 4, 4);
  EXPECT_EQ(check(dir.file("b")).message, "Not installed - Several compatible packs found; select the desired pack folder.");
  // The selection itself targets the game: what lies below is not looked at.
  image(dir.file("b/replacements/" + kSmall + ".png"), 4, 4);
  // The packs under b/x and b/y still exist, so success shows that they no longer make the
  // selection ambiguous.
  write_text(dir.file("b/texture-pack.toml"), "game_ids = [\"ABCD12345\"]\n");
  EXPECT_EQ(check(dir.file("b")).rc, 1);

  // Depth counts from 0 at the first folder below the selection: c/1 is 0, c/1/2 is 1, c/1/2/3 is
  // 2 and the pack itself is 3.
  image(dir.file("c/1/2/3/ABCD12345/replacements/" + kSmall + ".png"), 4, 4);  // depth 3: found
  EXPECT_EQ(check(dir.file("c")).rc, 1);
  image(dir.file("d/1/2/3/4/ABCD12345/replacements/" + kSmall + ".png"), 4, 4);  // depth 4: not
  EXPECT_EQ(check(dir.file("d")).message.rfind("Not installed - Incompatible or unidentified pack", 0), 0u);

  image(dir.file("e/replacements/" + kSmall + ".png"), 4, 4);
  write_text(dir.file("e/texture-pack.toml"), "name = \"x\"\n");
  Verdict no_ids = check(dir.file("e"));
  EXPECT_EQ(no_ids.rc, 0);
  EXPECT_EQ(no_ids.message.rfind("Not installed - ", 0), 0u);
  EXPECT_NE(no_ids.message.find("game_ids"), std::string::npos) << no_ids.message;
  // An array left open is a syntax error; the test fixes the prefix of the verdict but not the
  // parser's wording.
  write_text(dir.file("e/texture-pack.toml"), "game_ids = [\n");
  EXPECT_EQ(check(dir.file("e")).message.rfind("Not installed - ", 0), 0u);

  TempDir wide;
  // None of these folders holds a pack, so the limit has to be reported ahead of the "no target"
  // verdict.
  for (int i = 0; i < 4100; ++i) fs::create_directories(wide.file("f/" + std::to_string(i)));
  EXPECT_EQ(check(wide.file("f")).message, "Not installed - Folder scan limit reached; select the pack folder itself.");
}

TEST(TexturePackInstall, ImageVerdicts) {
  // Against the 64x64 in the name, 256x256 gives 4 on both axes and installs. 256x128 gives 4 and
  // 2, and 96x96 gives 1.5 on both, which is equal but not whole.
  struct Case {
    const char* what;
    uint32_t w, h;  // 0: a damaged file
    const char* message;  // null: installed
  } cases[] = {
      {"256x256", 256, 256, nullptr},
      {"64x64", 64, 64, nullptr},
      {"256x128", 256, 128, "Replacement image has an incompatible scale: "},
      {"96x96", 96, 96, "Replacement image has an incompatible scale: "},
      {"damaged", 0, 0, "Invalid image "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string pack = dir.file("ABCD12345");
    std::string file = pack + "/replacements/" + k64 + ".png";
    if (c.w) image(file, c.w, c.h);
    else write_file(file, Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
    Verdict v = check(pack);
    if (!c.message) {
      EXPECT_EQ(v.rc, 1) << v.message;
      continue;
    }
    EXPECT_EQ(v.rc, 0);
    EXPECT_EQ(v.message.rfind(std::string("Not installed - ") + c.message, 0), 0u) << v.message;
    EXPECT_NE(v.message.find(k64 + ".png"), std::string::npos) << v.message;
  }
}

TEST(TexturePackInstall, PackVerdicts) {
  TempDir dir;
  // The ABCD12345 folder matches the game without a toml, so each verdict below depends on the
  // pack's contents alone.
  auto pack = [&](const std::string& name) {
    std::string p = dir.file(name + "/ABCD12345");
    fs::create_directories(p + "/replacements");
    return p;
  };
  std::string empty = pack("empty");
  Verdict v = check(empty);
  EXPECT_EQ(v.rc, 0);
  EXPECT_EQ(v.message, "No texture pack installed");

  std::string bad = pack("bad");
  image(bad + "/replacements/" + kSmall + ".png", 4, 4);
  // One bad name rejects the pack although a valid image lies beside it. A name with the
  // texupload- prefix gets this general message, while holiday.png below is quoted in its own.
  write_file(bad + "/replacements/texupload-oops.png", Bytes{1});
  EXPECT_EQ(check(bad).message, "Not installed - invalid or unsupported replacement filename");

  std::string badname = pack("badname");
  image(badname + "/replacements/" + kSmall + ".png", 4, 4);
  image(badname + "/replacements/holiday.png", 4, 4);
  EXPECT_EQ(check(badname).message, "Not installed - Invalid replacement filename: holiday.png");

  std::string twice = pack("twice");
  image(twice + "/replacements/" + kSmall + ".png", 4, 4);
  // bb and BB are the same hash, so two files claim one key. The names differ in case alone, so
  // the test needs a case-sensitive file system.
  image(twice + "/replacements/texupload-C16-00000000000000bb-16x16-0-0-4x4.png", 4, 4);
  EXPECT_EQ(check(twice).message, "Not installed - Ambiguous replacement names.");

  std::string linked = pack("linked");
  image(linked + "/replacements/" + kSmall + ".png", 4, 4);
  // The link has a key of its own, so the duplicate-name verdict cannot be what rejects it.
  ASSERT_EQ(symlink((linked + "/replacements/" + kSmall + ".png").c_str(),
                    (linked + "/replacements/texupload-C16-00000000000000CC-16x16-0-0-4x4.png").c_str()), 0);
  EXPECT_EQ(check(linked).message, "Not installed - Linked replacement files are not supported.");

  std::string aliased = pack("aliased");
  image(aliased + "/replacements/" + kSmall + ".png", 4, 4);
  // The alias adds a second key for the same file: two replacements against one image.
  write_text(aliased + "/config.yaml",
             "Aliases:\n  texupload-C16-00000000000000CC-16x16-0-0-4x4: " + kSmall + ".png\n");
  EXPECT_EQ(check(aliased).message, "Not installed - Incomplete or aliased pack: replacement/image counts differ.");

  std::string huge = pack("huge");
  // A file of zero bytes gets the limits verdict, not "Invalid image".
  write_file(huge + "/replacements/" + kSmall + ".png", Bytes{});
  EXPECT_EQ(check(huge).message, "Not installed - Replacement image exceeds installer limits.");
}

}  // namespace
