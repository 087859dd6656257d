// CRC-32 layout packs: layout detection, file-name grammar, Hashes.ini,
// confinement to the pack root, and the pack's identity.
#include "runtime/gpu/textures/hd_texture_pack.h"
#include "tests/gpu/textures/texture_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace {

// The static is encoded on the first call and reused after that. Tests write these bytes under
// .txt, .jpg and .ini names too, because creation is judged here by file names and not by what the
// files hold.
const Bytes& tiny_png() {
  static Bytes png = png_pattern(2, 2);
  return png;
}

// Holds the outcome of one creation call and owns the pack, which the destructor destroys, also
// when a failed call left it null. A copy would destroy the same pack twice, so it is passed by
// reference. The preset err text can't match an expected message, so a comparison passes only if
// the call wrote one.
struct Built {
  HdTexturePack* pack = nullptr;
  int rc = 0;
  char err[256] = "untouched";
  ~Built() { hd_texture_pack_destroy(pack); }
};

// Overwrites b.pack without destroying an earlier one, so each Built takes a single call.
void build(Built& b, const std::string& root) { b.rc = hd_texture_pack_create(root.c_str(), &b.pack, b.err, sizeof b.err); }

TEST(HdTexturePack, CreationFailuresCarryTheirMessages) {
  char err[128];
  EXPECT_EQ(hd_texture_pack_create("/", nullptr, err, sizeof err), 0);
  EXPECT_STREQ(err, "out_pack is null");

  // A null root falls back to this variable, so a value inherited from the shell would change the
  // outcome below.
  unsetenv("TOLVANE_HD_TEXTURE_ROOT");
  // Starts as a non-null dummy so that the null check after the call shows that a failed creation
  // clears the output itself.
  HdTexturePack* pack = reinterpret_cast<HdTexturePack*>(1);
  EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, err, sizeof err), 0);
  EXPECT_EQ(pack, nullptr);
  EXPECT_STREQ(err, "HD asset root is unset (TOLVANE_HD_TEXTURE_ROOT)");

  TempDir dir;
  // Hashes.ini alone is enough to select the folder layout: without a folder beside it the message
  // is about the folder, not about missing PNGs. In "two folders" the suffixes differ in case and
  // both count. In the last case abc-1 is a valid key, but .jpg rules it out.
  struct {
    const char* what;
    std::vector<std::string> files;
    const char* message;
  } cases[] = {
      {"root missing", {}, "HD asset root is not a directory"},
      {"nothing usable", {"readme.txt"}, "no numeric PNGs or Hashes.ini + replacement directory found"},
      {"no folder", {"Hashes.ini"}, "pack root must contain exactly one *-texture-replacements directory"},
      {"two folders",
       {"Hashes.ini", "A-texture-replacements/1-1.png", "B-Texture-Replacements/2-2.png"},
       "pack root must contain exactly one *-texture-replacements directory"},
      {"folder without images",
       {"Hashes.ini", "x-texture-replacements/notes.txt", "x-texture-replacements/abc-1.jpg"},
       "replacement directory has no numeric PNGs"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string root = dir.file("case" + std::to_string(n++));
    if (std::string(c.what) != "root missing") std::filesystem::create_directories(root);
    for (const auto& f : c.files) write_file(root + "/" + f, tiny_png());
    Built b;
    build(b, root);
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.pack, nullptr);
    EXPECT_STREQ(b.err, c.message);
  }
  // A message is cut to the buffer, terminating zero included.
  char small[8];
  HdTexturePack* p = nullptr;
  // Eight bytes hold seven characters of "HD asset root is not a directory" and the zero.
  EXPECT_EQ(hd_texture_pack_create(dir.file("none").c_str(), &p, small, sizeof small), 0);
  EXPECT_STREQ(small, "HD asse");
}

TEST(HdTexturePack, FileNamesFollowTheKeyGrammar) {
  TempDir dir;
  // Only the first two names parse, as (ABC, FFFFFFFF) and (DEF, 1): "index" in any case stands
  // for FFFFFFFF, and leading zeros are accepted. The others fail for a second dash, no dash, nine
  // digits, non-hex letters, an empty half on either side, or the wrong extension.
  const char* names[] = {"ABC-Index.PNG", "00def-00000001.png", "abc-12-34.png", "abc.png", "123456789-1.png",
                         "xyz-1.png",     "-1.png",             "abc-.png",      "abc-1.jpg", "1-2.png.txt"};
  for (const char* n : names) write_file(dir.file(n), tiny_png());
  Built b;
  build(b, dir.path);
  ASSERT_EQ(b.rc, 1) << b.err;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(b.pack, &info);
  EXPECT_EQ(info.image_files, 2u);
  EXPECT_EQ(info.unique_keys, 2u);
  HdTexturePackEntryInfo e;
  EXPECT_EQ(hd_texture_pack_lookup(b.pack, 0xABC, 0xFFFFFFFF, &e), 1);
  EXPECT_EQ(std::filesystem::path(e.path).filename(), "ABC-Index.PNG");
  EXPECT_EQ(hd_texture_pack_lookup(b.pack, 0xDEF, 1, &e), 1);
  EXPECT_EQ(hd_texture_pack_lookup(b.pack, 0xDEF, 2, &e), 0);
  // e still held the path of the hit before, so null here shows that a miss overwrites the record.
  EXPECT_EQ(e.path, nullptr);
  // Asks by the first half of the key alone, whatever the second half is.
  EXPECT_EQ(hd_texture_pack_has_texture(b.pack, 0xABC), 1);
  EXPECT_EQ(hd_texture_pack_has_texture(b.pack, 0x123), 0);
  EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 1, &e), -1);
}

TEST(HdTexturePack, DuplicateKeysMakeOneAmbiguousEntryKeepingTheFirstPath) {
  TempDir dir;
  // All three names parse to the key (ABC, 1), giving three image files, no unique key and one
  // ambiguous key. Lookup then answers 2 and hands out no path.
  write_file(dir.file("000abc-001.png"), tiny_png());
  write_file(dir.file("ABC-1.png"), tiny_png());
  write_file(dir.file("abc-01.png"), tiny_png());
  Built b;
  build(b, dir.path);
  ASSERT_EQ(b.rc, 1) << b.err;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(b.pack, &info);
  EXPECT_EQ(info.image_files, 3u);
  EXPECT_EQ(info.unique_keys, 0u);
  EXPECT_EQ(info.ambiguous_keys, 1u);
  HdTexturePackEntryInfo e;
  EXPECT_EQ(hd_texture_pack_lookup(b.pack, 0xABC, 1, &e), 2);
  EXPECT_EQ(e.path, nullptr);
}

TEST(HdTexturePack, HashesIniGivesNames) {
  TempDir dir;
  write_file(dir.file("pack/abc-index.png"), tiny_png());
  write_file(dir.file("pack/1-2.png"), tiny_png());
  write_file(dir.file("pack/3-4.png"), tiny_png());
  // Blanks around key and value and the carriage return are trimmed, and the last of several lines
  // for a key wins, so 1-2 becomes "Second". "3-4=" gives an empty name.
  write_text(dir.file("pack/Hashes.ini"),
             "# comment\r\n[Section]\n   ABC-index  =   Sky  \r\n;1-2=Semicolon\n1-2 no equals\n3-4=\n"
             "1-2=First\n1-2=Second\nzz-1=Bad key\n");
  write_text(dir.file("Hashes.ini"), "3-4=FromParent\n");
  Built b;
  build(b, dir.file("pack"));
  ASSERT_EQ(b.rc, 1) << b.err;
  HdTexturePackEntryInfo e;
  ASSERT_EQ(hd_texture_pack_lookup(b.pack, 0xABC, 0xFFFFFFFF, &e), 1);
  EXPECT_STREQ(e.name, "Sky");
  ASSERT_EQ(hd_texture_pack_lookup(b.pack, 1, 2, &e), 1);
  EXPECT_STREQ(e.name, "Second");
  ASSERT_EQ(hd_texture_pack_lookup(b.pack, 3, 4, &e), 1);
  EXPECT_STREQ(e.name, "");  // the root's own file wins over the parent's
  HdTexturePackInfo info;
  hd_texture_pack_get_info(b.pack, &info);
  // ABC-index and 1-2 count; the empty name of 3-4 and the unparsable zz-1 do not.
  EXPECT_EQ(info.named_keys, 2u);
}

TEST(HdTexturePack, FlatRootWithoutHashesIniReadsTheParentsFile) {
  TempDir dir;
  write_file(dir.file("pack/3-4.png"), tiny_png());
  write_text(dir.file("Hashes.ini"), "3-4=FromParent\n");
  Built b;
  // The trailing slash must not disturb the search for the parent's file: std::filesystem takes
  // the parent of "pack/" to be "pack" itself. The root is reported without the slash.
  build(b, dir.file("pack") + "/");
  ASSERT_EQ(b.rc, 1) << b.err;
  HdTexturePackEntryInfo e;
  ASSERT_EQ(hd_texture_pack_lookup(b.pack, 3, 4, &e), 1);
  EXPECT_STREQ(e.name, "FromParent");
  HdTexturePackInfo info;
  hd_texture_pack_get_info(b.pack, &info);
  EXPECT_EQ(std::string(info.root), dir.file("pack"));
  EXPECT_EQ(std::string(info.replacement_folder), dir.file("pack"));
}

TEST(HdTexturePack, FolderLayoutUsesItsOneReplacementFolder) {
  TempDir dir;
  write_text(dir.file("Hashes.ini"), "10-20=Door\n");
  write_file(dir.file("Game-Texture-Replacements/10-20.png"), tiny_png());
  write_file(dir.file("Game-Texture-Replacements/deep/30-40.png"), tiny_png());  // subfolders are not read
  Built b;
  build(b, dir.path);
  ASSERT_EQ(b.rc, 1) << b.err;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(b.pack, &info);
  EXPECT_EQ(std::string(info.replacement_folder), dir.file("Game-Texture-Replacements"));
  EXPECT_EQ(info.image_files, 1u);
  HdTexturePackEntryInfo e;
  // Both halves of a file name are hexadecimal, so 10-20 is looked up as 0x10 and 0x20.
  ASSERT_EQ(hd_texture_pack_lookup(b.pack, 0x10, 0x20, &e), 1);
  EXPECT_STREQ(e.name, "Door");
  EXPECT_EQ(std::string(e.path), dir.file("Game-Texture-Replacements/10-20.png"));
}

TEST(HdTexturePack, RootComesFromArgumentThenEnvironmentAndMayBeRelative) {
  // Each folder has its own key, so the key that is found tells which root was read: 1 for the
  // argument, 2 for the environment.
  TempDir a, b;
  write_file(a.file("1-1.png"), tiny_png());
  write_file(b.file("2-2.png"), tiny_png());
  setenv("TOLVANE_HD_TEXTURE_ROOT", b.path.c_str(), 1);
  Built from_arg, from_env, empty_arg;
  build(from_arg, a.path);
  EXPECT_EQ(hd_texture_pack_has_texture(from_arg.pack, 1), 1);
  // A null error buffer of size 0 is accepted.
  from_env.rc = hd_texture_pack_create(nullptr, &from_env.pack, nullptr, 0);
  EXPECT_EQ(hd_texture_pack_has_texture(from_env.pack, 2), 1);
  // An empty argument counts as none and falls back to the environment.
  build(empty_arg, "");
  EXPECT_EQ(hd_texture_pack_has_texture(empty_arg.pack, 2), 1);
  unsetenv("TOLVANE_HD_TEXTURE_ROOT");

  auto here = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(a.path).parent_path());
  Built rel;
  build(rel, std::filesystem::path(a.path).filename().string());
  // Restored before the assertion, since a failing ASSERT returns at once and would leave the
  // whole process in the other directory.
  std::filesystem::current_path(here);
  ASSERT_EQ(rel.rc, 1) << rel.err;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(rel.pack, &info);
  EXPECT_EQ(std::string(info.root), a.path);
}

// Links are followed, but only to files inside the pack root: a link that
// leads out is ignored like a name that does not parse.
TEST(HdTexturePack, OnlyFilesResolvingInsideTheRootAreIndexed) {
  TempDir outside, dir;
  write_file(outside.file("secret.png"), tiny_png());
  write_file(dir.file("1-1.png"), tiny_png());
  write_file(dir.file("real/x.png"), tiny_png());
  std::filesystem::create_symlink(outside.file("secret.png"), dir.file("2-2.png"));
  // The key comes from the link's name; the target's own name, x.png, would not parse.
  std::filesystem::create_symlink(dir.file("real/x.png"), dir.file("3-3.png"));
  Built b;
  build(b, dir.path);
  ASSERT_EQ(b.rc, 1) << b.err;
  EXPECT_EQ(hd_texture_pack_has_texture(b.pack, 1), 1);
  EXPECT_EQ(hd_texture_pack_has_texture(b.pack, 2), 0);
  EXPECT_EQ(hd_texture_pack_has_texture(b.pack, 3), 1);

  // A replacement folder that is a link out of the root holds nothing usable.
  TempDir layout;
  write_text(layout.file("Hashes.ini"), "");
  write_file(outside.file("imgs/5-5.png"), tiny_png());
  // The link still counts as the one replacement folder, so the error is about missing PNGs and
  // not about the folder count.
  std::filesystem::create_symlink(outside.file("imgs"), layout.file("x-texture-replacements"));
  Built out;
  build(out, layout.path);
  EXPECT_EQ(out.rc, 0);
  EXPECT_STREQ(out.err, "replacement directory has no numeric PNGs");
}

TEST(HdTexturePack, IdentityFollowsTheKeySetOnly) {
  TempDir a, b, c;
  write_file(a.file("1-2.png"), tiny_png());
  write_file(a.file("3-4.png"), tiny_png());
  write_file(b.file("0003-4.PNG"), tiny_png());  // same keys, other names and order
  // Different image content under the same key leaves the identity unchanged.
  write_file(b.file("1-2.png"), png_pattern(3, 3));
  write_file(c.file("1-2.png"), tiny_png());
  Built pa, pb, pc;
  build(pa, a.path);
  build(pb, b.path);
  build(pc, c.path);
  EXPECT_EQ(hd_texture_pack_identity(pa.pack), hd_texture_pack_identity(pb.pack));
  EXPECT_NE(hd_texture_pack_identity(pa.pack), hd_texture_pack_identity(pc.pack));
  EXPECT_NE(hd_texture_pack_identity(pa.pack), 0u);
  EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
  // FNV-1a over the sorted keys, least significant byte first.
  uint32_t h = 0x811C9DC5u;
  // The first half of the name fills the upper 32 bits, so 1-2 is hashed as the bytes 02 00 00 00
  // 01 00 00 00.
  for (uint64_t key : {uint64_t(1) << 32 | 2, uint64_t(3) << 32 | 4})
    for (int i = 0; i < 8; i++) h = (h ^ uint8_t(key >> (8 * i))) * 0x01000193u;
  EXPECT_EQ(hd_texture_pack_identity(pa.pack), h);

  HdTexturePackInfo info{};
  // Set to 5 so that the zero below shows that a null pack clears the record.
  info.image_files = 5;
  hd_texture_pack_get_info(nullptr, &info);
  EXPECT_EQ(info.image_files, 0u);
  EXPECT_EQ(info.root, nullptr);
}

}  // namespace
