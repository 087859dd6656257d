// Installing package versions from ZIP archives and removing them again:
// an archive written by the test's own writer is published whole into the
// installed root; every refusal comes with its message in the order the
// checks run, leaves no staging folder behind and writes nothing outside the
// mods root; removal is refused while something uses the version, and
// deletes links as links.
#include "runtime/checksum/crc32.h"
#include "runtime/mods/mod_packages.h"
#include "tests/mods/mods_fixture.h"
#include "tests/mods/zip_writer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace TolvaneV4;
using namespace mods_test;
using zip_test::Member;

namespace {

// What one install reported: id and version come back through the out-parameters of
// install_archive, and error is compared word for word by most tests, so changing a message in the
// installer means changing it here too.
struct Outcome {
  bool ok = false;
  std::string id, version, error;
};

// Starts from an empty Outcome each time, so no text of a former install can satisfy a check. The
// manager is taken by reference because the tests go on to read its catalogue, which the install
// updates in place.
Outcome install(ModPackageManager& m, const fs::path& archive) {
  Outcome o;
  o.ok = m.install_archive(archive, &o.id, &o.version, &o.error);
  return o;
}

// Creates missing parent folders through write_text and hands the path back, so that a call can
// stand directly as an argument of install().
fs::path write_archive(const fs::path& path, const std::string& bytes) {
  write_text(path, bytes);
  return path;
}

// Predicts the staging folder: "install-" and the decimal CRC-32 of the whole archive. The same
// bytes therefore give the same folder on every run, which lets tests occupy it beforehand or
// expect it inside an error message. It must stay in step with the installer's own naming.
fs::path staging_of(const fs::path& root, const std::string& bytes) {
  return root / ".staging" / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
}

// Every path below dir, links not followed, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code overloads turn a missing folder into an empty set instead of an exception. An
  // empty result thus means "nothing inside or not there at all", and a test that needs the folder
  // itself to exist has to check that separately.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(fs::relative(it->path(), dir).generic_string());
  return out;
}

// The name goes into the member as given, backslashes and climbs included, since many cases are
// about names that a careful writer would never produce. With deflate false the data is stored as
// it is.
Member file(const std::string& name, const std::string& data, bool deflate = true) {
  Member m;
  m.name = name;
  m.data = data;
  m.deflate = deflate;
  return m;
}

// Carries no data and no folder flag: only the trailing slash that callers put in the name tells
// it from an empty stored file.
Member folder(const std::string& name) {
  Member m;
  m.name = name;
  m.deflate = false;
  return m;
}

// Id and version here decide where a successful install lands: installed/demo/1.0.0 under the mods
// root.
const std::string kManifest = manifest_for("demo", "1.0.0");

std::string binary_data(size_t size) {
  std::string s(size, '\0');
  // The product alone would repeat every 256 bytes in its low byte. Mixing in i >> 5 changes the
  // pattern every 32 bytes, so a block copied to the wrong place shows up: index 1 gives 0xEF,
  // index 32 gives 0xE0 ^ 1 = 0xE1. The result is the same on every run.
  for (size_t i = 0; i < size; i++) s[i] = char((i * 7919u) ^ (i >> 5));
  return s;
}

// Goes through the accepted shapes in one archive: deflated and stored members, a backslash as
// separator, an empty file, a folder listed before its content and a folder that stays empty. It
// then compares the catalogue built by installing with one built by scanning.
TEST(ArchiveInstall, TheExpandedArchiveIsPublishedAsOneVersion) {
  const fs::path dir = case_dir(), root = dir / "mods";
  const std::string data = binary_data(100000);
  const std::string bytes = zip_test::archive({
      file("manifest.toml", kManifest),
      folder("data/"),
      file("data/track.bin", data, false),
      file("docs\\readme.txt", "Read me.\n"),
      file("docs/empty.txt", ""),
      folder("empty/"),
  });
  // No scan is made before the first install, so the catalogue entry checked below can only come
  // from install_archive itself.
  ModPackageManager m(root);
  const Outcome o = install(m, write_archive(dir / "demo.zip", bytes));
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.id, "demo");
  EXPECT_EQ(o.version, "1.0.0");
  const fs::path target = root / "installed" / "demo" / "1.0.0";
  EXPECT_EQ(read_text(target / "manifest.toml"), kManifest);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 100,000 binary bytes twice.
  EXPECT_TRUE(read_text(target / "data" / "track.bin") == data);
  EXPECT_EQ(read_text(target / "docs" / "readme.txt"), "Read me.\n");
  EXPECT_TRUE(fs::is_regular_file(target / "docs" / "empty.txt"));
  EXPECT_TRUE(fs::is_directory(target / "empty"));
  // The staging root stays, empty.
  EXPECT_TRUE(fs::is_directory(root / ".staging"));
  EXPECT_TRUE(tree(root / ".staging").empty());

  // Looked up with count first, because operator[] would insert an empty package and hide that the
  // install had not added one.
  ASSERT_TRUE(m.packages.count("demo") && m.packages["demo"].count("1.0.0"));
  const ModPackage& p = m.packages["demo"]["1.0.0"];
  EXPECT_EQ(p.folder, target);
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  // No bundled version of demo exists yet; the flag is expected to turn true only for the version
  // installed after 0.9.0 is written below.
  EXPECT_FALSE(p.overrides_bundled);
  EXPECT_EQ(p.name, "demo");

  // Beside a bundled version of the same id the new one overrides it, as a
  // scan would say; a scan then finds the same catalogue.
  write_text(root / "bundled" / "demo" / "0.9.0" / "manifest.toml", manifest_for("demo", "0.9.0"));
  std::string error;
  // The bundled 0.9.0 was written straight to disk, so the manager has to scan before it can know
  // of it.
  ASSERT_TRUE(m.scan(&error)) << error;
  const std::string newer = zip_test::archive({file("manifest.toml", manifest_for("demo", "1.1.0"))});
  const Outcome o2 = install(m, write_archive(dir / "demo2.zip", newer));
  ASSERT_TRUE(o2.ok) << o2.error;
  EXPECT_TRUE(m.packages["demo"]["1.1.0"].overrides_bundled);
  ModPackageManager rescanned(root);
  ASSERT_TRUE(rescanned.scan(&error)) << error;
  EXPECT_TRUE(rescanned.messages.empty());
  // The bundled 0.9.0 and the installed 1.0.0 and 1.1.0.
  ASSERT_EQ(rescanned.packages["demo"].size(), 3u);
  EXPECT_TRUE(rescanned.packages["demo"]["1.1.0"].overrides_bundled);
  EXPECT_EQ(rescanned.packages["demo"]["1.0.0"].folder, target);
}

// Paths the manifest reader joined to the staging folder move with it.
TEST(ArchiveInstall, PayloadPathsFollowThePublishedFolder) {
  const fs::path dir = case_dir(), root = dir / "mods";
  const std::string payload = "overlay payload bytes";
  // The overlay's sha256 is computed from the payload, so manifest and file agree, and the file
  // path is relative to the manifest's folder.
  const std::string overlay_manifest =
      "format_version = 11\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n[[target]]\n"
      "game_id = \"GAME_000.01\"\ndisc_sha256 = \"" + std::string(64, 'a') + "\"\n"
      "[[feature]]\nid = \"a\"\nname = \"A\"\n"
      "[[overlay]]\nfeature = \"a\"\ntarget = \"disc_raw\"\noffset = 4704\nfile = 'data/p.bin'\n"
      "sha256 = \"" + fingerprint_text(payload) + "\"\n";
  const std::string derived_manifest =
      manifest_for("delta", "1.0.0",
                   "[[derived_disc]]\npatch = 'deltas/d.vcdiff'\npatch_sha256 = \"" + std::string(64, 'a') +
                       "\"\noutput_size = 4096\noutput_sha256 = \"" + std::string(64, 'b') + "\"\n");
  ModPackageManager m(root);
  Outcome o = install(m, write_archive(dir / "overlay.zip", zip_test::archive({file("manifest.toml", overlay_manifest),
                                                                               file("data/p.bin", payload)})));
  ASSERT_TRUE(o.ok) << o.error;
  // The install is expected to succeed although patch_sha256 is not the hash of the five bytes
  // "delta": a derived disc's patch is not compared with its hash at this stage.
  o = install(m, write_archive(dir / "delta.zip", zip_test::archive({file("manifest.toml", derived_manifest),
                                                                     file("deltas/d.vcdiff", "delta")})));
  ASSERT_TRUE(o.ok) << o.error;
  const ModPackage& overlay = m.packages["demo"]["1.0.0"];
  ASSERT_EQ(overlay.overlays.size(), 1u);
  // The manifest is read while it lies in the staging folder, so a path joined there would still
  // point below .staging after publishing. Reading the payload through the stored path then proves
  // that it leads to a real file, not just to the right text.
  EXPECT_EQ(overlay.overlays[0].file, root / "installed" / "demo" / "1.0.0" / "data" / "p.bin");
  EXPECT_EQ(read_text(overlay.overlays[0].file), payload);
  const ModPackage& delta = m.packages["delta"]["1.0.0"];
  ASSERT_EQ(delta.derived_discs.size(), 1u);
  EXPECT_EQ(delta.derived_discs[0].patch, root / "installed" / "delta" / "1.0.0" / "deltas" / "d.vcdiff");
  EXPECT_EQ(read_text(delta.derived_discs[0].patch), "delta");
}

// A member table for the refusals: one valid manifest plus what the case adds.
std::string with_manifest(std::vector<Member> more, const zip_test::Options& options = {}) {
  // The manifest is always the first member, so an archive made here holds one record more than
  // the case adds, and a case that adds another manifest.toml creates a duplicate.
  std::vector<Member> members{file("manifest.toml", kManifest)};
  for (Member& m : more) members.push_back(std::move(m));
  return zip_test::archive(members, options);
}

// Works on a copy, so the shared member that many cases start from stays intact. The edit
// overrides single header fields, which lets an archive contradict its own data in exactly one
// respect.
template <typename Edit>
Member edited(Member m, Edit edit) {
  edit(m);
  return m;
}

// Each archive breaks one rule, except the few that break two in order to fix which check comes
// first: encryption is reported before an unknown method, and the size total before an unsafe name
// in a later record. Reordering the installer's checks makes those cases fail.
TEST(ArchiveInstall, EveryRefusalComesWithItsMessageInOrder) {
  // Hides the Case of mods_test inside this test; that one describes manifests, not archives.
  struct Case {
    const char* what;
    std::string bytes;
    // A std::string, since one expected message contains a NUL byte that a plain C string would
    // end at.
    std::string message;
    bool prefix = false;      // the message begins so; the rest is the system's wording
    bool before_disk = true;  // refused before the mods root is touched at all
  };
  // 43 bytes with repeats. The cases that declare one byte less or more therefore claim 42 and 44,
  // and the decoder has to notice both.
  const Member data = file("data.bin", "payload bytes, payload bytes, payload bytes");
  const std::string valid = with_manifest({data});
  zip_test::Options records_4097;
  records_4097.records = 4097;
  // 1,048,576 is far beyond the end of an archive of this size, for the offset here as for the
  // directory length below.
  zip_test::Options far_directory;
  far_directory.directory_offset = 1u << 20;
  zip_test::Options long_directory;
  long_directory.directory_size = 1u << 20;
  zip_test::Options bad_record;
  bad_record.corrupt_first_record_signature = true;
  // Used with an archive of two members, the manifest and data.bin, so the third record claimed is
  // not there and the reader meets something else in its place.
  zip_test::Options one_record_short;
  one_record_short.records = 3;
  // One byte more than the longest comment ZIP allows (65,535). The end record is 22 bytes long,
  // so it starts 65,558 bytes before the end of the file, one byte outside the 65,557 that a
  // search for it has to cover.
  zip_test::Options trailing_past_comment;
  trailing_past_comment.trailing = std::string(65536, 'z');
  Member big1 = file("big1.bin", "a"), big2 = file("big2.bin", "b");
  // Only the declared sizes are large; the data is one byte each. 200 MiB and 100 MiB each stay
  // below the limit and only their sum of 300 MiB passes it, so the check has to add up all
  // records. A single member declaring 250 MiB gets past this check and fails later, in the
  // decoder.
  big1.uncompressed_size = 200u << 20;
  big2.uncompressed_size = 100u << 20;

  // The order follows the install: end record, directory, names and totals first, then local
  // headers, payloads and the manifest's content. Names are reported with backslashes already
  // turned into slashes, so "\x" is refused as "/x", and a folder loses its trailing slash.
  // Duplicates are found after normalising: "a//./b.bin" clashes with "a/b.bin". The name with a
  // NUL is built with an explicit length of 10, as the literal would otherwise stop after
  // "data.bin". Cases whose last value is false fail only once the staging root has been created.
  std::vector<Case> cases = {
      {"under 22 bytes", "PK\x05\x06 short", "not a ZIP archive"},
      {"no end record", std::string(100, '\0'), "ZIP end record is missing"},
      {"end record before a 64 KiB tail", with_manifest({}, trailing_past_comment), "ZIP end record is missing"},
      {"4097 records", with_manifest({}, records_4097), "ZIP central directory is invalid"},
      {"directory offset past the end", with_manifest({}, far_directory), "ZIP central directory is invalid"},
      {"directory size past the end", with_manifest({}, long_directory), "ZIP central directory is invalid"},
      {"no records", zip_test::archive({}), "archive root does not contain manifest.toml"},
      {"bad record signature", with_manifest({data}, bad_record), "ZIP entry record is invalid"},
      {"truncated central directory", with_manifest({data}, one_record_short), "ZIP entry record is invalid"},
      {"encrypted", with_manifest({edited(data, [](Member& m) { m.flags = 1; })}),
       "encrypted ZIP entries are not supported"},
      {"encrypted before method", with_manifest({edited(data, [](Member& m) { m.flags = 1, m.method = 12; })}),
       "encrypted ZIP entries are not supported"},
      {"method 12", with_manifest({edited(data, [](Member& m) { m.method = 12; })}),
       "ZIP compression method is not supported"},
      {"name past the end", with_manifest({edited(data, [](Member& m) { m.central_name_length = 60000; })}),
       "ZIP entry name is truncated"},
      {"parent climb", with_manifest({file("../x", "x")}), "unsafe ZIP path: ../x"},
      {"absolute", with_manifest({file("/x", "x")}), "unsafe ZIP path: /x"},
      {"backslash absolute", with_manifest({file("\\x", "x")}), "unsafe ZIP path: /x"},
      {"drive letter", with_manifest({file("C:x", "x")}), "unsafe ZIP path: C:x"},
      {"backslash climb", with_manifest({file("a\\..\\..\\b", "x")}), "unsafe ZIP path: a/../../b"},
      {"climb inside a folder name", with_manifest({folder("a/../../")}), "unsafe ZIP path: a/../.."},
      {"empty name", with_manifest({file("", "x")}), "unsafe ZIP path: "},
      {"NUL in a name", with_manifest({file(std::string("data.bin\0x", 10), "x")}),
       "unsafe ZIP path: " + std::string("data.bin\0x", 10)},
      {"name above 512 bytes", with_manifest({file(std::string(513, 'n'), "x")}),
       "unsafe ZIP path: " + std::string(513, 'n')},
      {"size total before a later unsafe name", with_manifest({big1, big2, file("../x", "x")}),
       "expanded archive exceeds the size limit"},
      {"300 MiB declared", with_manifest({big1, big2}), "expanded archive exceeds the size limit"},
      {"two manifests", with_manifest({file("manifest.toml", manifest_for("probe.second", "1.0.0"))}),
       "ZIP archive has two entries named manifest.toml"},
      {"two manifests, one through ./", with_manifest({file("./manifest.toml", manifest_for("probe.second", "1.0.0"))}),
       "ZIP archive has two entries named manifest.toml"},
      {"one file twice in a folder", with_manifest({file("a/b.bin", "x"), file("a//./b.bin", "y")}),
       "ZIP archive has two entries named a/b.bin"},
      {"manifest in a subfolder", zip_test::archive({file("pkg/manifest.toml", kManifest)}),
       "archive root does not contain manifest.toml"},
      {"manifest as a folder", zip_test::archive({folder("manifest.toml/")}),
       "archive root does not contain manifest.toml"},
      {"bad local signature", with_manifest({edited(data, [](Member& m) { m.corrupt_local_signature = true; })}),
       "ZIP local entry is invalid", false, false},
      {"local header past the end", with_manifest({edited(data, [](Member& m) { m.local_offset = 1u << 20; })}),
       "ZIP local entry is invalid", false, false},
      {"payload past the end", with_manifest({edited(data, [](Member& m) { m.compressed_size = 1u << 20; })}),
       "ZIP entry payload is invalid", false, false},
      {"stored sizes differ", with_manifest({edited(file("data.bin", "stored", false), [](Member& m) {
         // "stored" has six bytes, and a stored member must have equal sizes, so declaring seven
         // contradicts the payload.
         m.uncompressed_size = 7;
       })}),
       "stored ZIP entry has inconsistent size", false, false},
      {"not a DEFLATE stream", with_manifest({edited(data, [](Member& m) { m.payload = "\x07\x00\x00"; })}),
       "cannot inflate ZIP entry: data.bin", false, false},
      {"expands past its declared size",
       with_manifest({edited(data, [](Member& m) { m.uncompressed_size = uint32_t(m.data.size() - 1); })}),
       "cannot inflate ZIP entry: data.bin", false, false},
      {"expands short of its declared size",
       with_manifest({edited(data, [](Member& m) { m.uncompressed_size = uint32_t(m.data.size() + 1); })}),
       "cannot inflate ZIP entry: data.bin", false, false},
      {"declares 250 MiB from 40 bytes",
       with_manifest({edited(data, [](Member& m) { m.uncompressed_size = 250u << 20; })}),
       "cannot inflate ZIP entry: data.bin", false, false},
      {"CRC-32 differs", with_manifest({edited(data, [](Member& m) { m.crc = 0x12345678; })}),
       "ZIP entry checksum failed: data.bin", false, false},
      {"CRC-32 of a stored member differs",
       with_manifest({edited(file("data.bin", "stored", false), [](Member& m) { m.crc = 1; })}),
       "ZIP entry checksum failed: data.bin", false, false},
      {"a file where a parent folder goes", with_manifest({file("a", "x"), file("a/b", "y")}),
       "cannot create archive parent directory: ", true, false},
      {"a file where a folder goes", with_manifest({file("a", "x"), folder("a/")}),
       "cannot create archive directory: ", true, false},
      {"a folder where a file goes", with_manifest({folder("a/"), file("a", "x")}),
       "cannot extract archive entry: a", false, false},
      {"developer features only",
       zip_test::archive({file("manifest.toml", manifest_for("demo", "1.0.0",
                                                              "[[feature]]\nid = \"dev\"\nname = \"Dev\"\n"
                                                              "channel = \"developer\"\n"))}),
       "this package contains only developer-channel features, which are not available in this build", false, false},
      {"version with a separator",
       zip_test::archive({file("manifest.toml", manifest_for("demo", "1.0.0-a/b"))}),
       "package version is not a safe folder name", false, false},
      {"version with a backslash",
       zip_test::archive({file("manifest.toml", manifest_for("demo", "1.0.0-a\\\\b"))}),
       "package version is not a safe folder name", false, false},
      {"version with a colon",
       zip_test::archive({file("manifest.toml", manifest_for("demo", "1.0.0-a:b"))}),
       "package version is not a safe folder name", false, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The description doubles as the folder name, so it must differ from case to case: the tree
    // comparison below expects no files left by another case.
    const fs::path dir = case_dir() / c.what, root = dir / "mods";
    fs::create_directories(dir);
    const fs::path archive = write_archive(dir / "p.zip", c.bytes);
    ModPackageManager m(root);
    const Outcome o = install(m, archive);
    EXPECT_FALSE(o.ok);
    // Where the system's own wording follows, only the first c.message.size() characters are
    // compared; a shorter error still fails, as substr then returns all of it.
    EXPECT_EQ(c.prefix ? o.error.substr(0, c.message.size()) : o.error, c.message) << o.error;
    EXPECT_TRUE(m.packages.empty());
    // Holds for the late refusals too: a package that was already extracted must not leave even an
    // empty installed folder.
    EXPECT_FALSE(fs::exists(root / "installed"));
    EXPECT_TRUE(tree(root / ".staging").empty());
    // The full listing catches stray files anywhere in the case's folder. An early refusal leaves
    // the archive alone, a late one adds the mods root and its empty .staging, and nothing else is
    // accepted.
    EXPECT_EQ(tree(dir), (c.before_disk ? std::set<std::string>{"p.zip"}
                                        : std::set<std::string>{"p.zip", "mods", "mods/.staging"}));
  }

  // The end record found at the far end of a comment of 65,535 bytes.
  zip_test::Options longest_comment;
  // The largest value the 16-bit comment length can hold, one byte less than the tail that is
  // refused above; together the two cases pin both sides of the search limit.
  longest_comment.comment = std::string(65535, 'c');
  const fs::path dir = case_dir() / "longest comment";
  ModPackageManager m(dir / "mods");
  const Outcome o = install(m, write_archive(dir / "p.zip", with_manifest({data}, longest_comment)));
  EXPECT_TRUE(o.ok) << o.error;
}

TEST(ArchiveInstall, FileReadFailuresNameTheArchive) {
  const fs::path dir = case_dir();
  ModPackageManager m(dir / "mods");
  const Outcome missing = install(m, dir / "absent.zip");
  EXPECT_EQ(missing.error, "cannot open " + (dir / "absent.zip").string());
  fs::create_directories(dir / "folder.zip");
  // A folder can be opened for reading on Linux and fail only when read, so this checks the
  // refusal but not its wording.
  const Outcome folder_archive = install(m, dir / "folder.zip");
  EXPECT_FALSE(folder_archive.ok);
  // Neither failure may create the mods root, as the archive is read before anything is written.
  EXPECT_FALSE(fs::exists(dir / "mods"));
}

TEST(ArchiveInstall, AManifestTheReaderRefusesEndsTheInstallWithItsMessage) {
  const fs::path dir = case_dir(), root = dir / "mods";
  const std::string nameless = "format_version = 11\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"\"\n";
  const std::string bytes = zip_test::archive({file("manifest.toml", nameless)});
  ModPackageManager m(root);
  const Outcome o = install(m, write_archive(dir / "p.zip", bytes));
  // The reader's message names the manifest where it was read, in the staging folder, although
  // that folder is gone by the time the caller sees the text.
  EXPECT_EQ(o.error, (staging_of(root, bytes) / "manifest.toml").string() + ": package name is empty");
  EXPECT_TRUE(tree(root / ".staging").empty());
}

TEST(ArchiveInstall, AnUnsafeVersionWritesNothingOutsideTheModsRoot) {
  // The mods root lies two folders down, so that a version climbing out of it would still land
  // inside the case's folder, where the listing at the end sees it.
  const fs::path dir = case_dir() / "a" / "b", root = dir / "mods";
  // Joined to installed/demo, the five climbs lead from 1.0.0-x to demo, installed, mods, b and a,
  // so the package would end up as a/y. The manifest reader accepts this version; the refusal has
  // to come from the folder name check before publishing.
  const std::string version = "1.0.0-x/../../../../../y";
  ModPackageManager m(root);
  const Outcome o = install(m, write_archive(dir / "p.zip", zip_test::archive({file("manifest.toml",
                                                                                  manifest_for("demo", version))})));
  EXPECT_EQ(o.error, "package version is not a safe folder name");
  EXPECT_FALSE(fs::exists((root / "installed" / "demo" / version).lexically_normal()));
  EXPECT_EQ(tree(case_dir()), (std::set<std::string>{"a", "a/b", "a/b/p.zip", "a/b/mods", "a/b/mods/.staging"}));
}

TEST(ArchiveInstall, TheSameArchiveTwiceIsAlreadyInstalled) {
  const fs::path dir = case_dir(), root = dir / "mods";
  const fs::path archive = write_archive(dir / "p.zip", with_manifest({file("data.bin", "first")}));
  ModPackageManager m(root);
  ASSERT_TRUE(install(m, archive).ok);
  const Outcome again = install(m, archive);
  // Equal bytes mean an equal staging folder, so this message also shows that the first install
  // cleared its own; a leftover would be reported as an existing staging path instead.
  EXPECT_EQ(again.error, "package version is already installed");
  EXPECT_TRUE(tree(root / ".staging").empty());
  EXPECT_EQ(read_text(root / "installed" / "demo" / "1.0.0" / "data.bin"), "first");
  EXPECT_EQ(m.packages["demo"].size(), 1u);
}

// The installer can't know whether a folder with its staging name is still wanted, so it must
// refuse and name the path instead of deleting or reusing it.
TEST(ArchiveInstall, ALeftoverStagingFolderIsNamedAndLeftAlone) {
  const fs::path dir = case_dir(), root = dir / "mods";
  const std::string bytes = with_manifest({});
  const fs::path archive = write_archive(dir / "p.zip", bytes), staging = staging_of(root, bytes);
  write_text(staging / "keep.txt", "from an earlier run");
  ModPackageManager m(root);
  const Outcome o = install(m, archive);
  EXPECT_EQ(o.error, "install staging path already exists; remove " + staging.string());
  EXPECT_EQ(read_text(staging / "keep.txt"), "from an earlier run");
  // A dangling link in its place is someone's too.
  fs::remove_all(staging);
  // fs::exists follows links and answers false for a dangling one, so the installer has to look at
  // the link itself to notice it.
  fs::create_symlink(dir / "nowhere", staging);
  EXPECT_EQ(install(m, archive).error, "install staging path already exists; remove " + staging.string());
  EXPECT_TRUE(fs::is_symlink(staging));
  EXPECT_FALSE(fs::exists(root / "installed"));
}

TEST(ArchiveInstall, HostileMembersStayRegularFilesInsideThePackage) {
  const fs::path dir = case_dir(), root = dir / "mods";
  write_text(dir / "outside.txt", "outside");
  // Seen from installed/demo/1.0.0, the four climbs pass demo, installed and mods and reach
  // outside.txt beside the mods root. If the member became a link, reading it would give "outside"
  // and not the path text.
  Member link = file("link", "../../../../outside.txt", false);
  // The upper 16 bits of the attributes carry the Unix mode: 0120000 is the link type and 0777 the
  // permissions.
  link.external_attributes = uint32_t(0120777) << 16;  // a Unix symbolic link
  // The second name climbs but stays within the package, so it is normalised to a/c.txt and not
  // refused as "../x" is. The folder b must not be created on the way.
  const std::string bytes = with_manifest({
      link,
      file("a/b/../c.txt", "normalised"),
  });
  ModPackageManager m(root);
  const Outcome o = install(m, write_archive(dir / "p.zip", bytes));
  ASSERT_TRUE(o.ok) << o.error;
  const fs::path target = root / "installed" / "demo" / "1.0.0";
  EXPECT_FALSE(fs::is_symlink(target / "link"));
  EXPECT_EQ(read_text(target / "link"), "../../../../outside.txt");
  EXPECT_EQ(read_text(target / "a" / "c.txt"), "normalised");
  EXPECT_FALSE(fs::exists(target / "a" / "b"));
  EXPECT_EQ(read_text(dir / "outside.txt"), "outside");
  for (const std::string& rel : tree(target)) {
    // symlink_status reports a link as a link; plain status would follow it and could pass one
    // that leads to a regular file.
    const fs::file_status s = fs::symlink_status(target / rel);
    EXPECT_TRUE(fs::is_regular_file(s) || fs::is_directory(s)) << rel;
  }
}

// ---- Removal ------------------------------------------------------------------

constexpr const char* kFeatureMain = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

// A catalogue from folders: base 1.0.0 and 2.0.0, user (depends on base
// below 2.0.0), lib with feature core, app whose main requires lib/core,
// and a bundled package.
ModPackageManager removal_catalogue(const fs::path& root) {
  // Writes folders only; the catalogue is filled by the scan further down, so the tests start from
  // what a real start would find.
  const auto put = [&](const char* origin, const std::string& id, const std::string& version,
                       const std::string& tables = "") {
    write_text(root / origin / id / version / "manifest.toml", manifest_for(id, version, tables));
  };
  put("installed", "base", "1.0.0");
  put("installed", "base", "2.0.0");
  // Only base 1.0.0 satisfies "<2.0.0", so user holds that version although 2.0.0 is the one in
  // use.
  put("installed", "user", "1.0.0", "[[dependency]]\nid = \"base\"\nversion = \"<2.0.0\"\n");
  put("installed", "lib", "1.0.0", "[[feature]]\nid = \"core\"\nname = \"Core\"\n");
  put("installed", "app", "1.0.0",
      std::string(kFeatureMain) +
          "[[requirement]]\nfeature = \"main\"\npackage = \"lib\"\nrequires_feature = \"core\"\n");
  put("bundled", "shipped", "1.0.0");
  ModPackageManager m(root);
  std::string error;
  EXPECT_TRUE(m.scan(&error)) << error;
  // The streamed messages[0] is evaluated only when the check fails, that is, when there is a
  // first message.
  EXPECT_TRUE(m.messages.empty()) << m.messages[0];
  m.selections["base"].enabled = true;  // 2.0.0, the highest, is in use
  m.selections["user"].enabled = true;
  // Makes the requirement count: lib/core is held through this feature, and the tests release it
  // by switching the feature off.
  m.selections["app"].features["main"].enabled = true;
  m.selections["app"].features["main"].explicit_choice = true;
  return m;
}

TEST(ArchiveRemoval, VersionsInUseAreKeptAndOthersDeleted) {
  const fs::path root = case_dir() / "mods";
  ModPackageManager m = removal_catalogue(root);
  struct Case {
    const char* id;
    const char* version;
    const char* message;
  };
  // One row for each reason to refuse. An unknown version of a known id and an unknown id share a
  // message. All rows run on the same manager, so a refusal that changed the catalogue would
  // disturb the rows after it.
  const Case refusals[] = {
      {"base", "2.0.0", "cannot remove an active package version"},
      {"lib", "1.0.0", "cannot remove a version required by app/main"},
      {"base", "1.0.0", "cannot remove a version required by user"},
      {"shipped", "1.0.0", "cannot remove a bundled package; it ships with the game"},
      {"base", "9.9.9", "package version is not installed"},
      {"absent", "1.0.0", "package version is not installed"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(std::string(c.id) + " " + c.version);
    std::string error;
    EXPECT_FALSE(m.remove_version(c.id, c.version, &error));
    EXPECT_EQ(error, c.message);
  }
  for (const char* rel :
       {"installed/base/1.0.0", "installed/base/2.0.0", "installed/lib/1.0.0", "bundled/shipped/1.0.0"})
    EXPECT_TRUE(fs::exists(root / rel / "manifest.toml")) << rel;

  // A dependency of a package that is off, and a requirement of a feature
  // that is off, hold nothing.
  std::string error;
  // base 1.0.0 was held by user alone, while 2.0.0 stays in use through base's own selection and
  // must not stand in the way.
  m.selections["user"].enabled = false;
  EXPECT_TRUE(m.remove_version("base", "1.0.0", &error)) << error;
  m.selections["app"].features["main"].enabled = false;
  EXPECT_TRUE(m.remove_version("lib", "1.0.0", &error)) << error;
  EXPECT_FALSE(fs::exists(root / "installed" / "base" / "1.0.0"));
  EXPECT_FALSE(m.packages["base"].count("1.0.0"));
  // Asked with count, as operator[] would create the very entry that must be gone.
  EXPECT_EQ(m.packages.count("lib"), 0u);  // its last version
  EXPECT_FALSE(fs::exists(root / "installed" / "lib" / "1.0.0"));
  // A version chosen by a selection but not the one in use goes too; the
  // selections stay as they were.
  m.selections["base"].version = "1.0.0";  // names the removed version: nothing in use
  // The selection is still enabled, but it names a version that no longer exists and does not fall
  // back to the highest one, so 2.0.0 counts as unused and can go.
  EXPECT_TRUE(m.remove_version("base", "2.0.0", &error)) << error;
  EXPECT_EQ(m.packages.count("base"), 0u);
  EXPECT_TRUE(m.selections.count("base"));
  // A selection whose package is gone is kept and listed as dormant. user and app still have their
  // packages and are not listed.
  EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"base"}));
}

// Covers both places a link can have: inside a version folder, and as the version folder itself.
// Following either while deleting would destroy files outside the mods root.
TEST(ArchiveRemoval, LinksGoAsLinksAndTheirTargetsStay) {
  const fs::path dir = case_dir(), root = dir / "mods", outside = dir / "outside";
  write_text(outside / "shared" / "keep.bin", "shared data");
  write_text(outside / "pkg" / "manifest.toml", manifest_for("linked", "1.0.0"));
  write_text(root / "installed" / "demo" / "1.0.0" / "manifest.toml", manifest_for("demo", "1.0.0"));
  fs::create_symlink(outside / "shared", root / "installed" / "demo" / "1.0.0" / "shared");
  fs::create_directories(root / "installed" / "linked");
  fs::create_directory_symlink(outside / "pkg", root / "installed" / "linked" / "1.0.0");
  ModPackageManager m(root);
  std::string error;
  ASSERT_TRUE(m.scan(&error)) << error;
  ASSERT_TRUE(m.packages.count("demo") && m.packages.count("linked"));

  EXPECT_TRUE(m.remove_version("demo", "1.0.0", &error)) << error;
  EXPECT_TRUE(m.remove_version("linked", "1.0.0", &error)) << error;
  // Checks the link itself: a plain fs::exists follows it and would miss a link left behind with
  // its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "installed" / "demo" / "1.0.0")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "installed" / "linked" / "1.0.0")));
  EXPECT_EQ(read_text(outside / "shared" / "keep.bin"), "shared data");
  EXPECT_TRUE(fs::exists(outside / "pkg" / "manifest.toml"));
  EXPECT_TRUE(m.packages.empty());
}

TEST(ArchiveRemoval, AVersionThatIsNoPlainFolderNameIsNotDeleted) {
  const fs::path dir = case_dir(), root = dir / "mods";
  write_text(dir / "victim" / "keep.txt", "keep");
  ModPackageManager m(root);
  // From installed/demo the first version leads to the victim folder beside the mods root, the
  // second to the installed folder with every package in it, and the third reaches the victim by
  // way of a name that begins like a version.
  for (const std::string version : {"../../../victim", "..", "1.0.0-a/../../../../victim"}) {
    SCOPED_TRACE(version);
    ModPackage p;
    p.id = "demo";
    p.version = version;
    p.origin = ModPackageOrigin::installed;
    // Put into the catalogue by hand, past the manifest reader and the scan, so remove_version
    // must check the name itself. The entry is of installed origin and has no selection, so
    // neither the bundled nor the in-use refusal can answer first.
    m.packages["demo"][version] = p;
    std::string error;
    EXPECT_FALSE(m.remove_version("demo", version, &error));
    EXPECT_EQ(error, "package version is not a safe folder name");
    EXPECT_EQ(read_text(dir / "victim" / "keep.txt"), "keep");
  }
}

}  // namespace
