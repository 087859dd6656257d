// Native overlay shards: the cache's file names, manifests and backend
// choice, the checks a library passes before any of its code runs, and the
// loader dispatching interpreted calls to stand-in shards (hand-written
// shared libraries built for the fixture function of shards/shard_fixture.h).
// The loader lives for the process, so each case that starts it is its own
// test (CTest runs each in a process of its own).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "net/netplay/netplay.h"
#include "runtime/checksum/crc32.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/gte/gte.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/dirty_ram_xprobe.h"
#include "runtime/overlay/overlay_backend.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_path_canon.h"
#include "runtime/overlay/overlay_posix.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "shard_fixture_crc.h"
#include "tests/core/core_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/overlay/guest_asm.h"
#include "tests/overlay/shards/shard_cache.h"
#include "tests/overlay/shards/shard_fixture.h"
#include "tests/wait_until.h"

namespace fs = std::filesystem;
using namespace guest_asm;

namespace {

// Region and CRC are compared when a case expects success, since a refused name has no values to
// check. Both hex cases of the CRC parse to the same number, and a third group of eight hex digits
// is accepted without changing region or CRC. The extension is matched exactly, so ".SO" fails,
// and a region of seven digits such as "001000A" fails on its length.
TEST(ShardPaths, FileNamesSegmentsAndComponents) {
  struct Case {
    const char* name;
    int ok;
    uint32_t region, crc;
  } cases[] = {
      {"0001000A_deadbeef.so", 1, 0x0001000A, 0xDEADBEEF},
      {"0001000A_DEADBEEF_00000001.so", 1, 0x0001000A, 0xDEADBEEF},
      {"0001000A_deadbeef.SO", 0, 0, 0},
      {"0001000A_deadbeef.dll", 0, 0, 0},
      {"0001000A_deadbeef_0000000G.so", 0, 0, 0},
      {"0001000A-deadbeef.so", 0, 0, 0},
      {"001000A_deadbeef.so", 0, 0, 0},
  };
  for (const Case& k : cases) {
    uint32_t r = 0, c = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse(k.name, &r, &c), k.ok) << k.name;
    if (k.ok) {
      EXPECT_EQ(r, k.region) << k.name;
      EXPECT_EQ(c, k.crc) << k.name;
    }
  }
  // The segment comes from a folder on the path and matches in either case, unlike the file
  // extension. kuseg gives base 0 and kseg1 gives 0xA0000000. A path with no such folder falls
  // back to 0x80000000, so 0 is a real answer here and can't serve as "not found".
  EXPECT_EQ(cache_seg_from_path("/c/t/gcc/linux-x64/cg/seg-kuseg/a.so"), 0u);
  EXPECT_EQ(cache_seg_from_path("/c/t/gcc/linux-x64/cg/SEG-KSEG1/a.so"), 0xA0000000u);
  EXPECT_EQ(cache_seg_from_path("/c/t/gcc/linux-x64/cg/a.so"), 0x80000000u);
  // The match is on a whole path component: the doubled slash does no harm, while "gccx" doesn't
  // count as "gcc" although it starts with it.
  EXPECT_EQ(path_component_eq("/c//t/gcc/x", "gcc"), 1);
  EXPECT_EQ(path_component_eq("/c/t/gccx/x", "gcc"), 0);
  // Exact comparisons: a sibling folder whose name only differs in case is another folder.
  EXPECT_EQ(overlay_path_under_root("/tmp/Cache/a.so", "/tmp/cache"), 0);
  // A plain prefix test would accept this path, because "/tmp/cache2/a.so" begins with
  // "/tmp/cache". The root has to end at a separator in the path, and trailing separators on the
  // root itself are ignored, as the next check shows.
  EXPECT_EQ(overlay_path_under_root("/tmp/cache2/a.so", "/tmp/cache"), 0);
  EXPECT_EQ(overlay_path_under_root("/tmp/cache/a.so", "/tmp/cache//"), 1);
  EXPECT_EQ(overlay_path_under_root("/tmp/cache/a.so", "///"), 0) << "a root of only separators";
  EXPECT_EQ(cache_path_equal("/a/B", "/a/b"), 0);
}

// A recognised environment value beats the request, even "auto" over an explicit "gcc". An unknown
// value such as "bogus" is passed over and the request decides. The gcc flag matters when the
// choice is left open: an empty request gives gcc with the flag at 1 and tcc at 0, while an
// explicit "gcc" stands even at 0.
TEST(ShardBackend, RequestAndEnvironment) {
  struct Case {
    const char* env;
    const char* request;
    int gcc;
    int want;
  } cases[] = {
      {nullptr, "gcc", 0, kOverlayBackendGcc}, {nullptr, "", 1, kOverlayBackendGcc},
      {nullptr, "", 0, kOverlayBackendTcc},    {nullptr, "auto-no-gcc", 1, kOverlayBackendTcc},
      {"auto", "gcc", 0, kOverlayBackendTcc},  {"bogus", "gcc", 0, kOverlayBackendGcc},
      {"tcc", "gcc", 1, kOverlayBackendTcc},
  };
  for (const Case& k : cases) {
    // The variable is set or removed for each row, because a value left from the row before would
    // override the next row's request.
    if (k.env) setenv("PSX_OVERLAY_BACKEND", k.env, 1);
    else unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_EQ(overlay_backend_resolve(k.request, k.gcc), k.want) << (k.env ? k.env : "-") << " " << k.request;
    EXPECT_EQ(overlay_backend_active(), k.want);
  }
  unsetenv("PSX_OVERLAY_BACKEND");
  EXPECT_STREQ(overlay_backend_name(99), "auto");
  // The message belongs to the most recent resolve, which is the last row of the table. A row
  // added at the end with gcc as its result would make this check fail.
  EXPECT_NE(std::string(overlay_backend_last_msg()).find("effective=tcc"), std::string::npos);
}

// Parsing is strict about the text but lenient about records that were closed earlier. An overlap
// in the last function fails the whole manifest, while the same overlap followed by another F line
// still parses. Code that uses a parsed manifest must therefore also test each function with
// man_structurally_valid.
TEST(ShardManifest, AcceptedAndMalformedManifests) {
  const std::string good = manifest_text(0x11223344);
  // The limit counts the "#" but not the newline: 1 + 127 = 128 characters pass and 1 + 128 = 129
  // do not.
  const std::string long128 = "#" + std::string(127, 'x') + "\n", long129 = "#" + std::string(128, 'x') + "\n";
  struct Case {
    std::string text;
    int ok;
    const char* what;
  } cases[] = {
      {good, 1, "plain"},
      {long128 + good, 1, "a 128-character line"},
      {long129 + good, 0, "a 129-character comment"},
      {"# caf\xC3\xA9\n" + good, 0, "a non-ASCII byte"},
      {good + "R 800A0010 0\n", 0, "a zero length"},
      {"R 800A0000 10\n" + good, 1, "R before F is ignored"},
      {good + "F 800A0100 0\nR 800A0100 10\nR 800A0104 4\n", 0, "overlapping ranges in the last record"},
      {"F 800A0100 0\nR 800A0100 10\nR 800A0104 4\n" + good, 1, "overlap in an earlier record"},
      {"S A0000000\n" + manifest_text(1).substr(11), 0, "entry segment differs from S"},
      {good + "P 1\n", 0, "a second P line"},
      {good + "F 800A0000 1\nR 800A0000 4\n", 0, "a duplicate entry"},
      {"# nothing\n", 0, "no function"},
      {good.substr(0, good.size() - 1) + " x\n", 0, "text after the fields"},
  };
  // The parser gets the text with an explicit size, and a new ShardManifest per case keeps
  // functions from one text out of the next.
  for (const Case& k : cases) {
    ShardManifest m;
    EXPECT_EQ(overlay_manifest_parse(k.text.data(), k.text.size(), &m), k.ok) << k.what;
  }
  ShardManifest m;
  const std::string prov = "# tolvane overlay provenance hosted-v1\nS 80000000\n" + good;
  ASSERT_EQ(overlay_manifest_parse(prov.data(), prov.size(), &m), 1);
  EXPECT_EQ(m.provenance, 1);
  EXPECT_EQ(m.has_pair, 1);
  EXPECT_EQ(m.pair_id, 0x0123456789ABCDEFull);
  ASSERT_EQ(m.fns.size(), 1u);
  EXPECT_EQ(m.fns[0].crc, 0x11223344u);
  // Lengths in R lines are hexadecimal byte counts: "10" is 16 bytes, the four words of the
  // fixture function.
  EXPECT_EQ(m.fns[0].len[0], 0x10u);
  // The first range covers 800A0100 to 800A010F, and the second starts at 800A0104, inside it.
  // Functions keep the order of the text, so fns[0] is this overlapping one and fns[1] the valid
  // one from the good text.
  const std::string early = "F 800A0100 0\nR 800A0100 10\nR 800A0104 4\n" + good;
  ASSERT_EQ(overlay_manifest_parse(early.data(), early.size(), &m), 1);
  EXPECT_EQ(man_structurally_valid(m.fns[0]), 0) << "that function never becomes a candidate";
  EXPECT_EQ(man_structurally_valid(m.fns[1]), 1);
}

// Entry and CRC are handed over by address, so the caller's variables must live as long as the
// returned value is in use. The tests keep them as locals and pass the result straight into the
// open call.
OverlayShardExpect expect_fixture(const uint32_t* entry, const uint32_t* crc) {
  return OverlayShardExpect{kFixturePairId, 1, 1, entry, crc};
}

TEST(ShardChecks, LibrariesAreRefusedBeforeAnyCodeRuns) {
  Cache c;
  c.tag = c.root / "t";
  const std::string good = c.put("correct", manifest_text(kFixtureFnCrc));
  const uint32_t entry = kFixtureFn, crc = kFixtureFnCrc, bad_crc = kFixtureFnCrc ^ 1;
  std::string why;
  std::vector<std::string> exports;
  PlatLibrary* lib = psx_overlay_posix_library_open(good.c_str(), c.root.c_str(), expect_fixture(&entry, &crc),
                                                    &exports, &why);
  ASSERT_NE(lib, nullptr) << why;
  EXPECT_EQ(exports, std::vector<std::string>{"func_800A0000"});
  // A second library loaded while the first is: its own code, not the first one's.
  const std::string other = c.put("wrong", manifest_text(kFixtureFnCrc), "000A0000_00000001.so");
  PlatLibrary* lib2 = psx_overlay_posix_library_open(other.c_str(), c.root.c_str(), expect_fixture(&entry, &crc),
                                                     nullptr, &why);
  ASSERT_NE(lib2, nullptr) << why;
  // Both libraries export the same symbol name, so a lookup by name across the whole process could
  // return the first library's function for the second. Different addresses show that the lookup
  // stays within the handle it is given.
  EXPECT_NE(psx_overlay_posix_library_symbol(lib2, "func_800A0000"),
            psx_overlay_posix_library_symbol(lib, "func_800A0000"));
  psx_overlay_posix_library_close(lib2);
  psx_overlay_posix_library_close(lib);

  // Copies of the stand-in that must each be refused, and left where they are.
  const std::string bytes = [] {
    std::ifstream f(Cache::standin("correct"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  // The mode is set with chmod after the file exists because the mode of a newly created file is
  // cut down by the process umask. With a common umask of 022, a group-write bit asked for at
  // creation would be lost and the group-writable case would test nothing.
  auto write = [&](const fs::path& p, const std::string& data, mode_t mode) {
    std::ofstream(p, std::ios::binary) << data;
    chmod(p.c_str(), mode);
    return p.string();
  };
  // The library placed in this folder has mode 0700, so the folder's own 0777 is the one thing
  // left to refuse. The expected text therefore names the folder and not the file.
  fs::create_directories(c.root / "open");
  chmod((c.root / "open").c_str(), 0777);
  fs::path outside = fs::temp_directory_path() / ("kestrova_outside_" + std::to_string(getpid()) + ".so");
  // The target is a complete library with private permissions, and the link to it lies inside the
  // cache. The refusal can then come only from where the link leads, so the path has to be
  // resolved before it is compared with the root.
  write(outside, bytes, 0700);
  fs::create_symlink(outside, c.root / "t" / "link.so");
  struct Case {
    std::string path;
    const char* root;
    const uint32_t* crc;
    const char* why;
  } cases[] = {
      {write(c.root / "t" / "trunc.so", bytes.substr(0, bytes.size() / 2), 0700), nullptr, &crc, "truncated"},
      {write(c.root / "t" / "group.so", bytes, 0720), nullptr, &crc, "may be written by another user"},
      {write(c.root / "open" / "inopen.so", bytes, 0700), nullptr, &crc, "open may be written by another user"},
      {good, nullptr, &bad_crc, "identity note lists other functions or CRCs"},
      {write(c.root / "t" / "text.so", "not a library\n", 0700), nullptr, &crc, "not an ELF file"},
      {(c.root / "t" / "link.so").string(), nullptr, &crc, "is not under the cache root"},
      {good, "/", &crc, "is not under the cache root"},
  };
  for (const Case& k : cases) {
    // Clearing the text first keeps a reason left by one case from satisfying the search in the
    // next.
    why.clear();
    const char* root = k.root ? k.root : c.root.c_str();
    // The list of exports is optional: the earlier call passes a vector and this one passes null.
    EXPECT_EQ(psx_overlay_posix_library_open(k.path.c_str(), root, expect_fixture(&entry, k.crc), nullptr, &why),
              nullptr)
        << k.path;
    EXPECT_NE(why.find(k.why), std::string::npos) << k.path << ": " << why;
    EXPECT_TRUE(fs::exists(k.path)) << "never deleted: " << k.path;
  }
  // This has to wait until the loop is done. fs::exists follows symbolic links, so with the target
  // gone the check on link.so would report a missing file. The target also lies beside the cache
  // folder and not in it.
  fs::remove(outside);
}

// Group write (0775) is refused just like write for everybody (0777), and the sticky bit in 01777
// does not excuse a folder. Read and search permission for others (0755) is accepted, so what
// counts is who may replace files on the way to the library.
TEST(ShardChecks, EveryFolderFromTheCacheRootDownToTheLibraryIsChecked) {
  // root/mid/leaf/lib.so, with one folder on the way writable by others:
  // refused with the line naming that folder. Folders above the root are
  // not the cache's (the temporary folder itself is world-writable).
  const std::string bytes = [] {
    std::ifstream f(Cache::standin("correct"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  const uint32_t entry = kFixtureFn, crc = kFixtureFnCrc;
  struct Case {
    mode_t root, mid, leaf;
    const char* open_folder;  // nullptr: loads
  } cases[] = {
      {0700, 0755, 0755, nullptr}, {0777, 0755, 0755, ""},          {0700, 0777, 0755, "/mid"},
      {0700, 0775, 0755, "/mid"},  {0700, 0755, 0777, "/mid/leaf"}, {01777, 0755, 0755, ""},
  };
  for (const Case& k : cases) {
    Cache c;
    const fs::path leaf = c.root / "mid" / "leaf";
    fs::create_directories(leaf);
    std::ofstream(leaf / "lib.so", std::ios::binary) << bytes;
    chmod((leaf / "lib.so").c_str(), 0700);
    // The modes are applied after the folders and the library are in place, and through chmod, so
    // that the umask has no say in them. The library stays at 0700 throughout, leaving the folders
    // as the only variable.
    chmod(c.root.c_str(), k.root);
    chmod((c.root / "mid").c_str(), k.mid);
    chmod(leaf.c_str(), k.leaf);
    std::string why;
    PlatLibrary* lib = psx_overlay_posix_library_open((leaf / "lib.so").c_str(), c.root.c_str(),
                                                      expect_fixture(&entry, &crc), nullptr, &why);
    if (!k.open_folder) {
      EXPECT_NE(lib, nullptr) << why;
      psx_overlay_posix_library_close(lib);
      continue;
    }
    EXPECT_EQ(lib, nullptr) << k.open_folder;
    // The expected text uses the canonical root, because the message names resolved folders and
    // the temporary folder may itself be reached through a link. An empty open_folder therefore
    // stands for the root, and "/mid" for the folder below it.
    const std::string folder = fs::canonical(c.root).string() + k.open_folder;
    EXPECT_NE(why.find("folder " + folder + " may be written by another user"), std::string::npos)
        << k.open_folder << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
  }
}

// A small ELF shared object for this machine: a dynamic symbol table
// (section 1) with one defined "func_" function and its string table
// (section 2). Changes to section 2 make the cases below.
struct TinyElf {
  // The buffer holds a 64-byte file header, two 24-byte symbols, 16 bytes of strings and three
  // 64-byte section headers: 64 + 48 + 16 + 192 = 320 bytes. The zero fill matters, because it
  // already forms the empty symbol 0 and the empty section 0 that the format reserves.
  std::vector<uint8_t> b = std::vector<uint8_t>(64 + 48 + 16 + 3 * 64, 0);
  // These offsets follow from the sizes above: the symbols start after the header at 64, the
  // strings at 64 + 48 = 112, and the section headers at 112 + 16 = 128. Changing the size of one
  // part means moving those behind it.
  static constexpr size_t kSyms = 64, kStr = 112, kShdrs = 128;
  // memcpy is used because the offsets lie in a byte vector and a direct store through a wider
  // pointer would break the aliasing rules. Values go in with the machine's own byte order, which
  // must be little-endian to agree with the header. Nothing checks the bounds, so callers must
  // stay within the 320 bytes.
  template <typename T>
  void put(size_t at, T v) { std::memcpy(b.data() + at, &v, sizeof v); }
  // Section i has its header at 128 + 64 * i, so section 2 starts at byte 256. A second call for
  // the same section replaces the five fields written here, which lets a test alter section 2
  // after the constructor has run. Name, flags and address stay zero.
  void section(int i, uint32_t type, uint64_t offset, uint64_t size, uint32_t link, uint64_t entsize) {
    const size_t h = kShdrs + size_t(i) * 64;
    put<uint32_t>(h + 4, type);
    put<uint64_t>(h + 24, offset);
    put<uint64_t>(h + 32, size);
    put<uint32_t>(h + 40, link);
    put<uint64_t>(h + 56, entsize);
  }
  TinyElf() {
    // The literal is split after "\x7F" because a hex escape takes in as many hex digits as
    // follow, and the "E" of "ELF" is one. The three bytes after the name mean 64-bit,
    // little-endian and format version 1.
    std::memcpy(b.data(), "\x7F" "ELF\x02\x01\x01", 7);
    put<uint16_t>(16, 3);  // a shared object
#if defined(__aarch64__)
    // The machine number has to be that of the host, 183 for AArch64 or 62 for x86-64, or the
    // image would be refused for its architecture before its sections mattered.
    put<uint16_t>(18, 183);
#else
    put<uint16_t>(18, 62);
#endif
    // The header says where the section headers start, that each takes 64 bytes, that there are
    // three, and that section 2 holds the section names. The names share the symbol strings'
    // table, and since every name offset is 0 they read as empty.
    put<uint64_t>(40, kShdrs);
    put<uint16_t>(58, 64);
    put<uint16_t>(60, 3);
    put<uint16_t>(62, 2);
    // Symbol 1: "func_800A0000", global function in section 1.
    put<uint32_t>(kSyms + 24, 1);
    // The high four bits hold the binding (1, global) and the low four the type (2, function),
    // giving 0x12. The section index of 1 on the next line makes the symbol defined, since index 0
    // would mark it as undefined.
    b[kSyms + 24 + 4] = (1 << 4) | 2;
    put<uint16_t>(kSyms + 24 + 6, 1);
    // The name starts at offset 1 because offset 0 of a string table is the empty string. The
    // count of 14 is 13 characters plus the terminating zero, so the name ends at offset 14,
    // inside the 16 bytes.
    std::memcpy(b.data() + kStr + 1, "func_800A0000", 14);
    section(1, 11 /* dynamic symbols */, kSyms, 48, 2, 24);
    section(2, 3 /* strings */, kStr, 16, 0, 0);
  }
};

// Two of the bad cases have the no-bits type, and one of those uses the correct offset, so the
// type alone must be enough to refuse. The other bad case has the right type but runs from 112 to
// 112 + 4096 = 4208 in a 320-byte file, so offset and size have to be checked together.
TEST(ShardChecks, TheElfReaderFollowsOnlyOffsetsInsideTheFile) {
  // Without bytes in the file (a no-bits section), the symbol names would
  // be read wherever its offset points: far past the end here.
  struct Case {
    const char* what;
    uint32_t str_type;
    uint64_t str_offset, str_size;
    bool ok;
  } cases[] = {
      {"strings in the file", 3, TinyElf::kStr, 16, true},
      {"no-bits strings far away", 8, uint64_t(1) << 40, 4096, false},
      {"no-bits strings at an offset inside the file", 8, TinyElf::kStr, 16, false},
      {"strings past the end", 3, TinyElf::kStr, 4096, false},
  };
  for (const Case& k : cases) {
    TinyElf e;
    e.section(2, k.str_type, k.str_offset, k.str_size, 0, 0);
    OverlayShardImage img;
    std::string why;
    EXPECT_EQ(psx_overlay_posix_inspect(e.b.data(), e.b.size(), &img, &why), k.ok) << k.what << ": " << why;
    if (k.ok) {
      EXPECT_EQ(img.func_exports, std::vector<std::string>{"func_800A0000"}) << k.what;
    } else {
      EXPECT_NE(why.find("ELF"), std::string::npos) << k.what << ": " << why;
    }
  }
}

// ---------------------------------------------------------------------------
// The loader over a cache, with the empty image: interpreted code at kCode
// calls the fixture function (a0 = 5) and stores v0 at kOut.

constexpr uint32_t kCode = 0x80010000, kDone = 0x80011000;

// SetUp prepares the machine and the guest code but does not start the loader. A test first sets
// cache.tag, writes its shards and sets environment variables, and then calls init(), because the
// scan and the settings belong to that moment. Shards added later need a publication or a rescan
// to be noticed.
struct Shards : ::testing::Test {
  CPUState c{};
  Cache cache;
  void SetUp() override {
    boot_core(&c);
    psx_bios_activate(psx_bios_bundled());
    c.r[sp] = 0x801FF000;
    place_fixture();
    put_caller();
  }
  // The game id and the configuration value must agree with the defaults of
  // overlay_loader_tag_folder_for. If they differ, the loader reads another folder than the one
  // the test filled, which is what the test of the configuration hash does on purpose.
  void init() {
    cache.tag = overlay_loader_tag_folder_for(cache.root.string());
    overlay_loader_init(cache.root.c_str(), "TEST_000.00", 0x1234);
  }
  // Rebuilds the folder name the loader reads, from the game id, tier, architecture, code
  // generator version and hash, and the configuration. With the defaults the last two parts end in
  // cg18_e060fa62_gc00001234_f0, as the text expected in the hash mismatch test shows.
  static fs::path overlay_loader_tag_folder_for(const std::string& root, const char* tier = "gcc",
                                                uint32_t config = 0x1234u) {
    char tag[64];
    snprintf(tag, sizeof tag, "cg%u_%08x_gc%08x_f0", kOverlayCodegenVersion, kOverlayCodegenHash, config);
    return fs::path(root) / "TEST_000.00" / tier / kOverlayArchTag / tag;
  }
  // The overlay's code, loaded the way a game loads it: stores through the
  // guest paths (the page generation moves).
  void place_fixture(uint32_t first_word = kFixtureFnWords[0]) {
    // Only the first word can be varied, which is enough to change the function's CRC. The
    // function takes four words (16 bytes) and the leaf three (12 bytes), matching the lengths 10
    // and C in the manifests written by hand below.
    psx_write_word(kFixtureFn, first_word);
    for (int i = 1; i < 4; i++) psx_write_word(kFixtureFn + 4 * i, kFixtureFnWords[i]);
    for (int i = 0; i < 3; i++) psx_write_word(kFixtureLeaf + 4 * i, kFixtureLeafWords[i]);
  }
  void put_caller() {
    // In order: put 5 in a0, call the function, a nop for the delay slot, jump to kDone, and
    // another nop. The call is at kCode + 4, so it returns behind its delay slot to kCode + 12,
    // which is the jump. Without the nops, whatever follows in memory would run as part of each
    // jump.
    const uint32_t words[] = {I(0x09, a0, zero, 5), Jt(0x03, kFixtureFn), NOP, Jt(0x02, kDone), NOP};
    uint32_t a = kCode;
    for (uint32_t w : words) psx_write_word(a, w), a += 4;
  }
  // v0 is cleared first so that a result left from an earlier call can't pass for a new one. The
  // fixture adds 3 to a0 and doubles the sum, so the usual result is (5 + 3) * 2 = 16. Checking
  // the pc as well shows that the caller ran through to its end, natively or not.
  uint32_t call() {
    c.r[v0] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&c, kCode, kDone), kDirtyRamHandled);
    EXPECT_EQ(c.pc, kDone);
    return c.r[v0];
  }
  static OverlayLoaderStatus status() {
    OverlayLoaderStatus s;
    overlay_loader_status(&s);
    return s;
  }
};

// The result is 16 whether the function ran natively or was interpreted, so the counters tell the
// two apart. They are compared as a running story: three native calls, then an interpreted one
// that leaves the count at 3, and finally a revalidation.
TEST_F(Shards, TheCorrectStandInRunsNativelyAndAReloadIsCheckedByItsCrc) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc));
  init();
  ASSERT_EQ(status().rows, 1u) << overlay_loader_last_msg();
  EXPECT_TRUE(fs::exists(cache.tag / ".abi_00000023.ok")) << "every library of the folder passed the preflight";
  EXPECT_EQ(overlay_loader_has_cached_crc(0x000A0000u, 0), 1);
  EXPECT_EQ(overlay_loader_is_candidate(kFixtureFn), 1) << "the manifest's entry is known before any load";
  EXPECT_EQ(call(), 16u);
  OverlayLoaderStatus s = status();
  EXPECT_EQ(s.lazy_loads, 1u) << overlay_loader_last_msg();
  EXPECT_EQ(s.disp_native, 1u);
  EXPECT_EQ(s.candidates, 1u);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().gen_fastpath - s.gen_fastpath, 1u) << "unchanged pages: no CRC";

  // The same bytes loaded again: one CRC, then native.
  const uint64_t rehash = status().rehashes;
  // Storing identical words still moves the page generation, so the fast path no longer applies
  // and the CRC is worked out once more. It matches, and the call stays native.
  place_fixture();
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().rehashes, rehash + 1);
  EXPECT_EQ(status().disp_native, 3u);
  // One byte changed: stale, interpreted (the guest code's own result).
  place_fixture(0x24820004u);  // addiu v0, a0, 4
  // With 4 in place of 3 the guest code gives (5 + 4) * 2 = 18, while the shard would still give
  // 16. The value itself proves that the interpreter ran.
  EXPECT_EQ(call(), 18u);
  EXPECT_EQ(status().disp_native, 3u);
  EXPECT_EQ(status().invalidations, 1u);
  place_fixture();
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().revalidations, 1u) << "valid again once the bytes match";
}

TEST_F(Shards, TheWrongStandInGivesItsOwnResultAndTheHotTableCountsIt) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("wrong", manifest_text(kFixtureFnCrc));
  // The setting has to be in place when init() runs. It is removed right after, so it applies to
  // this loader without staying in the environment.
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  init();
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  EXPECT_EQ(call(), 32u) << "native code ran (and is wrong)";
  EXPECT_EQ(call(), 32u);
  EXPECT_EQ(status().disp_native, 2u);
  uint32_t entry = 0;
  uint64_t count = 0;
  overlay_loader_take_hot_native(&entry, &count);
  // Entries are kept as physical addresses: the mask takes the segment bits off, turning
  // 0x800A0000 into 0x000A0000.
  EXPECT_EQ(entry, kFixtureFn & 0x1FFFFFFFu);
  EXPECT_EQ(count, 2u);
  overlay_loader_take_hot_native(&entry, &count);
  EXPECT_EQ(count, 0u) << "taking resets the counts";
}

// Two calls are needed here. If a refused library were tried again on the next call, the second
// attempt would print the reason a second time, and find and rfind would land on different
// positions.
TEST_F(Shards, RefusedShardsLeaveTheCodeToTheInterpreterAndSaySoOnce) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  const std::string so = cache.put("correct", manifest_text(kFixtureFnCrc));
  chmod(so.c_str(), 0770);  // group-writable
  testing::internal::CaptureStderr();
  init();
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(call(), 16u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status().disp_native, 0u);
  EXPECT_EQ(status().candidates, 0u);
  const std::string needle = "may be written by another user";
  ASSERT_NE(err.find(needle), std::string::npos) << err;
  EXPECT_EQ(err.find(needle), err.rfind(needle)) << "printed once: " << err;
  EXPECT_TRUE(fs::exists(so));
}

TEST_F(Shards, WithoutAPairIdTheManifestMustHaveNoneAndLoadFreezeKeepsTheCacheShut) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc, false));
  init();
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 0u);
  // Zero native dispatches would also be seen if the shard had never been found. The message ties
  // the refusal to the pair id.
  EXPECT_NE(std::string(overlay_loader_last_msg()).find("pair"), std::string::npos) << overlay_loader_last_msg();
}

// A failed lookup is remembered, so the first call records a miss and the second just hits it.
// Lifting the freeze does not clear that memory. The code-write note does, and only then is the
// shard looked up and loaded.
TEST_F(Shards, LoadFreezeRecordsAMissUntilCodeIsWritten) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc));
  init();
  overlay_loader_set_load_freeze(1);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(call(), 16u);
  OverlayLoaderStatus s = status();
  EXPECT_EQ(s.disp_native, 0u);
  EXPECT_EQ(s.misses, 1u);
  EXPECT_EQ(s.miss_hits, 1u) << "the second call found the miss";
  overlay_loader_set_load_freeze(0);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 0u) << "still a miss: nothing changed";
  overlay_loader_note_code_write();
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 1u);
}

TEST_F(Shards, NativeExecutionOffAndTheBlockListInterpret) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc));
  init();
  overlay_loader_set_native_exec(0);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 0u);
  overlay_loader_set_native_exec(1);
  EXPECT_EQ(overlay_loader_native_block_add(kFixtureFn), 1u);
  // The same function is given once by its segment address and once by its physical address. The
  // count stays at 1, so the list compares physical addresses.
  EXPECT_EQ(overlay_loader_native_block_add(kFixtureFn & 0x1FFFFFFF), 1u);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  EXPECT_EQ(status().disp_native, 0u);
  overlay_loader_native_block_clear();
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 1u);
}

TEST_F(Shards, ABadEntryIsInterpretedAndItsRingRecordIsMarkedReturned) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("badentry", manifest_text(kFixtureFnCrc));
  init();
  EXPECT_EQ(call(), 16u) << "entered at its entry: native";
  EXPECT_EQ(status().disp_native, 1u);
  // The target names the function's entry but the pc is one word further on, so the native code
  // can't start there. Dispatch returns 0, which leaves the call to the interpreter, and the count
  // of native dispatches does not move.
  c.pc = kFixtureFn + 4;
  EXPECT_EQ(overlay_loader_dispatch(&c, kFixtureFn), 0);
  EXPECT_EQ(status().bad_entries, 1u);
  EXPECT_EQ(status().disp_native, 1u);
  static char buf[4096];
  overlay_loader_dump_native_ring(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"returned\":1"), std::string::npos) << buf;
}

TEST_F(Shards, SlotZeroCallsOutThroughTheProbe) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("callout", manifest_text(kFixtureFnCrc));
  init();
  setenv("PSX_XPROBE_WATCH", "0x800B0000", 1);
  setenv("PSX_XPROBE_FRAME_TRIP", "3", 1);
  s_frame_count = 40;
  EXPECT_EQ(call(), 30u) << "(7 + 5 + 3) * 2: the leaf ran interpreted from native code";
  // EXPECT_EXIT makes the call in a child process and checks its exit code and its stderr text.
  // The trip can end that process while the test itself carries on.
  EXPECT_EXIT(call(), ::testing::ExitedWithCode(1), "xprobe: interp<->compiled boundary onset trip");
}

// The loader's commands over a loopback socket, with this thread as the
// emulation thread.
TEST_F(Shards, LoaderCommandsReportAndSwitchTheLoader) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc));
  init();
  EXPECT_EQ(call(), 16u);
  static CPUState g;
  gpu_init();
  const fs::path out = cache.root / "out";
  fs::create_directories(out);
  debug_server_set_output_dir(out.c_str());
  const int port = debug_test_server_start(29);
  debug_server_set_cpu(&g);
  // Requests are polled from this thread because the server answers when the emulation thread
  // serves it, and here that is the test. A blocking request would wait for an answer that only
  // this thread can produce.
  auto ask = [&](const std::string& r) {
    nlohmann::json j = debug_ask_polled(port, r);
    EXPECT_FALSE(j.is_discarded()) << r;
    return j;
  };
  nlohmann::json st = ask("{\"cmd\":\"overlay_loader_status\",\"id\":2}");
  EXPECT_EQ(st["active"], 1) << st.dump();
  EXPECT_EQ(st["registered"], 1);
  EXPECT_EQ(st["dispatch_native"], 1);
  EXPECT_EQ(st["game_id"], "TEST_000.00");
  EXPECT_EQ(st["checked"][0], "0x000A0000");
  nlohmann::json cand = ask("{\"cmd\":\"overlay_candidates\"}");
  ASSERT_EQ(cand["candidates"].size(), 1u) << cand.dump();
  EXPECT_EQ(cand["candidates"][0]["addr"], "0x800A0000");
  EXPECT_EQ(cand["candidates"][0]["match"], 1);
  EXPECT_EQ(ask("{\"cmd\":\"overlay_candidates\",\"pc\":\"800A0000\"}")["candidates"][0]["seg"], "0x80000000");
  // With "lazy" the answer changes shape: "candidates" becomes an object with the region found and
  // its cache files, where the plain request gives an array of registered functions.
  nlohmann::json lazy = ask("{\"cmd\":\"overlay_candidates\",\"pc\":\"0x800A0000\",\"lazy\":1}");
  EXPECT_EQ(lazy["candidates"]["recovered_region"], "0x000A0000") << lazy.dump();
  EXPECT_EQ(lazy["candidates"]["entries"][0]["file"], "000A0000_00000000.so");
  EXPECT_EQ(lazy["candidates"]["entries"][0]["loaded"], 1);
  nlohmann::json ring = ask("{\"cmd\":\"overlay_native_ring\"}");
  EXPECT_EQ(ring["ring"]["calls_total"], 1) << ring.dump();
  EXPECT_EQ(ring["ring"]["recent"][0]["returned"], 1);
  EXPECT_EQ(ask("{\"cmd\":\"overlay_native_off\"}")["native_exec"], 0);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(ask("{\"cmd\":\"overlay_native_on\"}")["native_exec"], 1);
  // One more address than the list can hold: 65 requests from 0x80100000 to 0x80100100. The count
  // ends at 64, and the next request, which has no address, reports the list without adding to it.
  for (uint32_t i = 0; i < 65; i++) {
    char r[96];
    snprintf(r, sizeof r, "{\"cmd\":\"overlay_native_block\",\"addr\":\"0x%08X\"}", 0x80100000u + 4 * i);
    ask(r);
  }
  nlohmann::json blk = ask("{\"cmd\":\"overlay_native_block\"}");
  EXPECT_EQ(blk["count"], 64);
  EXPECT_EQ(blk["blocked"].size(), 64u);
  blk = ask("{\"cmd\":\"overlay_native_block\",\"clear\":1}");
  EXPECT_EQ(blk["count"], 0);
  EXPECT_EQ(blk["hits"], 0);
  EXPECT_TRUE(blk["blocked"].empty());
  EXPECT_EQ(ask("{\"cmd\":\"overlay_irq_ratelimit\",\"n\":0}")["ratelimit"], 1);
  EXPECT_EQ(ask("{\"cmd\":\"overlay_irq_suppress_off\"}")["irq_suppress"], 0);
  EXPECT_EQ(ask("{\"cmd\":\"overlay_irq_suppress_on\"}")["irq_suppress"], 1);
  nlohmann::json cps = ask("{\"cmd\":\"overlay_cps_probe\",\"addr\":\"0x800A0000\"}");
  EXPECT_EQ(cps["probe_pc"], "0x000A0000") << cps.dump();
  // No dispatch has happened since the probe command, so these are the values of a probe that
  // hasn't been reached, and they differ from a real candidate index such as 0.
  EXPECT_EQ(cps["ci"], -2);
  EXPECT_EQ(cps["crc_matched"], -1);
  debug_server_shutdown();
}

TEST(ShardDelaySlots, EveryBranchSlotMustLieInsideTheHashedRanges) {
  CPUState c;
  boot_core(&c);
  auto put = [](uint32_t a, std::initializer_list<uint32_t> w) {
    for (uint32_t x : w) psx_write_word(a, x), a += 4;
  };
  put(kFixtureFn, {kFixtureFnWords[0], kFixtureFnWords[1], kFixtureFnWords[2], kFixtureFnWords[3]});
  put(0x800A1000, {0x50000001u, 0, 0, 0});              // beql: branch-likely
  put(0x800A2000, {0x10000001u, 0x03E00008u, 0, 0});    // a branch in a delay slot
  put(0x800A3000, {0x45000001u, 0, 0, 0});              // bc1f: a coprocessor branch
  struct Case {
    uint32_t start, len;
    int want;
    const char* what;
  } cases[] = {
      {kFixtureFn, 16, 1, "the whole function"},
      {kFixtureFn, 12, 0, "the range ends before the last branch's slot"},
      {0x800A1000, 16, 0, "branch-likely"},
      {0x800A2000, 16, 0, "branch in a delay slot"},
      {0x800A3000, 16, 0, "coprocessor branch"},
      {kFixtureFn + 2, 16, 0, "misaligned start"},
      {kFixtureFn, 2, 0, "length below 4"},
      {0x80800000, 16, 0, "beyond 8 MB"},
  };
  // A branch's delay slot runs together with the branch, so a CRC that leaves it out would not
  // notice a change to it. The fixture's last branch is at offset 8 and its slot at 12: a length
  // of 16 covers both, while a length of 12 ends right before the slot.
  for (const Case& k : cases) EXPECT_EQ(ranges_delay_slots_hashed(&k.start, &k.len, 1), k.want) << k.what;
  // Two ranges: the slot may lie in the other one.
  const uint32_t starts[2] = {kFixtureFn + 8, kFixtureFn}, lens[2] = {4, 8};
  const uint32_t split_starts[2] = {kFixtureFn + 12, kFixtureFn};
  EXPECT_EQ(ranges_delay_slots_hashed(split_starts, lens + 0, 1), 1) << "a nop alone";
  EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 2), 0) << "jr's slot outside both";
}

TEST_F(Shards, TheGccTierWinsOverTheTccTier) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string(), "tcc");
  cache.put("correct", manifest_text(kFixtureFnCrc));
  cache.tag = overlay_loader_tag_folder_for(cache.root.string(), "gcc");
  cache.put("wrong", manifest_text(kFixtureFnCrc));
  init();
  EXPECT_EQ(status().rows, 2u);
  EXPECT_EQ(call(), 32u) << "the gcc tier's shard was chosen";
}

TEST_F(Shards, TheSamePairFromAnotherPathReusesTheFirstCandidates) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc));
  const std::string second = cache.put("correct", manifest_text(kFixtureFnCrc), "000A0000_00000001.so");
  init();
  EXPECT_EQ(call(), 16u);
  ASSERT_EQ(status().candidates, 1u);
  // The return value of -1 means that nothing new was registered. The alias counter is what
  // separates this from a library that failed its checks, and the number of candidates must stay
  // at 1.
  EXPECT_EQ(load_one_dll_impl(second.c_str()), -1) << overlay_loader_last_msg();
  EXPECT_EQ(status().pair_aliases, 1u);
  EXPECT_EQ(status().candidates, 1u);
}

TEST_F(Shards, ShardsUnderAnotherConfigurationHashAreNamedInAWarning) {
  // The shard is stored under 0x9999 while init() starts the loader with 0x1234. It is reported
  // but not used, so the call is interpreted and still gives 16.
  cache.tag = overlay_loader_tag_folder_for(cache.root.string(), "gcc", 0x9999u);
  cache.put("correct", manifest_text(kFixtureFnCrc));
  testing::internal::CaptureStderr();
  init();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg18_e060fa62_gc00001234_f0 but shards "
                     "exist under gcc/cg18_e060fa62_gc00009999_f0"),
            std::string::npos)
      << err;
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 0u);
}

TEST_F(Shards, InterruptChecksFromNativeCodeHonourSuppressionAndItsRateLimit) {
  // Zero means two different things. From the environment it is raised to 1, which skips nothing,
  // but passed straight to overlay_loader_irq_suppress it stays 0 and skips every check.
  setenv("PSX_OVERLAY_IRQ_RATELIMIT", "0", 1);
  init();
  unsetenv("PSX_OVERLAY_IRQ_RATELIMIT");
  int on = 0;
  uint32_t limit = 9;
  uint64_t calls = 0, skipped = 0;
  overlay_loader_irq_settings(&on, &limit, nullptr, nullptr);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(limit, 1u) << "a rate limit of 0 becomes 1";
  struct Case {
    int on;
    uint32_t limit, calls;
    uint64_t skipped;
  } cases[] = {{1, 4, 8, 6}, {1, 1, 5, 0}, {1, 0, 3, 3}, {0, 0, 3, 0}};
  // With a limit of 4, one check in four goes through: 8 calls let 2 pass and skip 6. A limit of 1
  // lets all 5 through, and with suppression off the limit has no effect. The expected totals
  // start from zero in each case, because setting the suppression also resets both counters.
  for (const Case& k : cases) {
    overlay_loader_irq_suppress(k.on, k.limit);
    for (uint32_t i = 0; i < k.calls; i++) overlay_ci_wrapper(&c);
    overlay_loader_irq_settings(nullptr, nullptr, &calls, &skipped);
    EXPECT_EQ(calls, k.calls) << k.limit;
    EXPECT_EQ(skipped, k.skipped) << k.on << " " << k.limit;
  }
}

TEST_F(Shards, BiosResidentShardsAreRegisteredAtTheScan) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc));
  // The marker shares the library's name apart from the extension. It makes the scan register the
  // shard at once, so the candidate exists before the first call and the count of lazy loads stays
  // at 0.
  std::ofstream(cache.tag / "000A0000_00000000.resident") << "tolvane bios resident shard v1\n";
  setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
  testing::internal::CaptureStderr();
  init();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
  EXPECT_NE(err.find("overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]"), std::string::npos) << err;
  EXPECT_NE(err.find("000A0000_00000000.so (region=0x000A0000, functions=1, BIOS-resident)"), std::string::npos) << err;
  EXPECT_EQ(status().candidates, 1u) << overlay_loader_last_msg();
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 1u);
  EXPECT_EQ(status().lazy_loads, 0u) << "nothing left to load lazily";
}

TEST_F(Shards, InContinuationModeATargetInsideAFunctionRunsItsCandidateByRange) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc));
  init();
  g_psx_cps_mode = 1;
  // The probe is set before the dispatch so that this one is counted. It is given the target
  // inside the function, one word after the start, and later reports the start of the candidate
  // that was chosen for it.
  overlay_loader_cps_probe_set(kFixtureFn + 4);
  c.r[a0] = 5;
  EXPECT_EQ(overlay_loader_dispatch(&c, kFixtureFn + 4), 1) << "loaded by the page search, then run by range";
  EXPECT_EQ(c.r[v0], 16u);
  // The search needs both the segment and the physical address. Index 0 is a valid answer, the
  // first candidate, so failure is reported as -1.
  EXPECT_EQ(overlay_find_by_range(0x80000000u, kFixtureFn & 0x1FFFFFFFu), 0);
  EXPECT_EQ(overlay_find_by_range(0xA0000000u, kFixtureFn & 0x1FFFFFFFu), -1) << "another segment";
  uint32_t pc = 0, chosen = 0;
  uint64_t hits = 0;
  int32_t ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  overlay_loader_cps_probe_get(&pc, &hits, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(ci, 0);
  EXPECT_EQ(chosen, kFixtureFn & 0x1FFFFFFFu);
  EXPECT_EQ(in_range, 1);
  EXPECT_EQ(outcome, 2) << "ran natively";
  EXPECT_EQ(overlay_loader_dispatch(&c, kFixtureFn + 0x100), 0) << "outside every range";
  EXPECT_EQ(status().misses, 1u);
  // The mode is a global of the process and not part of the fixture, so the test puts it back
  // itself.
  g_psx_cps_mode = 0;
}

TEST_F(Shards, AShardWhoseWholeBundleMatchesIsPreferredAndSelfWritesKeepItValid) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  char m[256];
  // The manifest lists two functions, the fixture with 10 (16 bytes) and the leaf with C (12
  // bytes). Both match memory in the first shard. In the second the leaf's CRC has one bit
  // flipped, so only part of its bundle matches.
  snprintf(m, sizeof m, "P %016llX\nF %08X %08X\nR %08X 10\nF %08X %08X\nR %08X C\n", (unsigned long long)kFixturePairId,
           kFixtureFn, kFixtureFnCrc, kFixtureFn, kFixtureLeaf, kFixtureLeafCrc, kFixtureLeaf);
  cache.put("bundle", m, "000A0000_00000000.so");
  // A shard of the same tier with the better single match for the fixture
  // function (a greater name), whose other function no longer matches RAM.
  snprintf(m, sizeof m, "P %016llX\nF %08X %08X\nR %08X 10\nF %08X %08X\nR %08X C\n", (unsigned long long)kFixturePairId,
           kFixtureFn, kFixtureFnCrc, kFixtureFn, kFixtureLeaf, kFixtureLeafCrc ^ 1, kFixtureLeaf);
  cache.put("wrong", m, "000A0000_00000001.so");
  init();
  // 16 rules out the second shard, which would give 32, but the interpreter would give 16 too. The
  // two candidates checked next, one per listed function, show that a shard was in fact loaded.
  EXPECT_EQ(call(), 16u) << "the bundle's shard was loaded";
  EXPECT_EQ(status().candidates, 2u);
  EXPECT_EQ(overlay_loader_is_candidate(kFixtureLeaf), 1);
}

TEST_F(Shards, ANativeFunctionThatStoresOverItsOwnCodeIsBlacklistedAtItsFirstWrite) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("selfwrite", manifest_text(kFixtureFnCrc));
  init();
  EXPECT_EQ(call(), 16u) << "the run that wrote finishes natively";
  char want[96];
  // Entry and write address are the same here because the function overwrites its own first word:
  // one write of 4 bytes at the start of its range.
  snprintf(want, sizeof want, "blacklist self-mod entry 0x%08X (write 0x%08X)", kFixtureFn & 0x1FFFFFFFu,
           kFixtureFn & 0x1FFFFFFFu);
  EXPECT_STREQ(overlay_loader_last_msg(), want);
  uint64_t n = 0;
  uint32_t pc = 0, addr = 0, size = 0;
  overlay_loader_selfmod_stats(&n, &pc, &addr, &size);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(addr, kFixtureFn & 0x1FFFFFFFu);
  EXPECT_EQ(size, 4u);
  int32_t state = -1;
  ASSERT_EQ(overlay_loader_candidate_shadow(0, nullptr, nullptr, &state), 1);
  // State 2 marks a blacklisted candidate. Unlike one that has merely gone stale, it does not come
  // back when the bytes match again, so the second call is interpreted and the native count stays
  // at 1.
  EXPECT_EQ(state, 2);
  EXPECT_EQ(status().valid, 0u);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 1u) << "never chosen again";
  // Writes outside a running function's ranges blacklist nothing.
  place_fixture();
  // place_fixture stores over the very same addresses, but no native function is running at that
  // moment. The count stays at 1, so the rule concerns a function's writes to itself and not every
  // write to its code.
  overlay_loader_selfmod_stats(&n, nullptr, nullptr, nullptr);
  EXPECT_EQ(n, 1u);
}

TEST_F(Shards, BootRegionShardsAreCheckedAndMappedInTheBackground) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc), "00010000_00000000.so");
  const std::string refused = cache.put("correct", manifest_text(kFixtureFnCrc), "00010000_00000001.so");
  init();
  chmod(refused.c_str(), 0770);  // changed after the scan: the warm thread's checks refuse it
  OverlayLoaderStatus s0 = status();
  EXPECT_EQ(s0.rows, 2u);
  static char buf[4096];
  overlay_loader_status_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"image_warm_pending\":2"), std::string::npos) << buf;
  // The warm thread runs below normal priority.
  test_wait::until([&] {
    overlay_loader_status_json(buf, sizeof buf);
    return std::string(buf).find("\"image_warm_pending\":0") != std::string::npos;
  }, std::chrono::milliseconds(50));
  EXPECT_NE(std::string(buf).find("\"image_warm_loaded\":1,\"image_warm_pending\":0"), std::string::npos) << buf;
  EXPECT_EQ(status().candidates, 0u) << "mapped only: nothing registered, nothing run";
}

TEST_F(Shards, TheCacheIndexHoldsAtMost4096Libraries) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  fs::create_directories(cache.tag);
  // The files below are empty and would not pass as libraries. With the marker already there the
  // scan does not open them, and the test measures the index limit alone.
  std::ofstream(cache.tag / ".abi_00000023.ok");  // preflight done: only names are read
  for (uint32_t i = 0; i < 4097; i++) {
    char name[32];
    // Steps of 0x1000 give each file its own region, from 0x00100000 up to 0x01100000 for the
    // 4097th, so the names are all different and well formed.
    snprintf(name, sizeof name, "%08X_00000000.so", 0x00100000u + i * 0x1000u);
    std::ofstream(cache.tag / name);
  }
  init();
  EXPECT_EQ(status().rows, 4096u) << "the 4097th is not indexed";
  EXPECT_EQ(status().lazy_entries, 0u) << "no manifests";
}

// ---------------------------------------------------------------------------
// Shadow checks: the interpreter's run counts, the shard is replayed on a
// copy of the same input and compared.

struct ShadowShards : Shards {
  // Both variables have to be set before init() and are removed after it, so a later change of the
  // checked address goes through overlay_loader_set_diff_addr instead.
  void init_checked(const char* kind, const char* addr = nullptr) {
    cache.tag = overlay_loader_tag_folder_for(cache.root.string());
    cache.put(kind, manifest_text(kFixtureFnCrc));
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    if (addr) setenv("PSX_OVERLAY_DIFF_ADDR", addr, 1);
    init();
    unsetenv("PSX_OVERLAY_DIFF");
    unsetenv("PSX_OVERLAY_DIFF_ADDR");
  }
  static nlohmann::json shadow() {
    static char buf[256 << 10];
    overlay_loader_dump_shadow(buf, sizeof buf);
    return nlohmann::json::parse(buf);
  }
  // This returns void because ASSERT_EQ leaves a function with a plain return. A failure therefore
  // ends this helper and not the calling test. Index 0 is enough, since these manifests list a
  // single function.
  static void cand(uint32_t* passes, int32_t* touch, int32_t* state) {
    ASSERT_EQ(overlay_loader_candidate_shadow(0, passes, touch, state), 1);
  }
};

TEST_F(ShadowShards, TheCorrectStandInPasses32ChecksAndIsThenRunNativelyUnlessItsAddressIsNamed) {
  init_checked("correct");
  // Of the 40 calls, the first 32 are checked and count as interpreted, and after 32 passes the
  // remaining 8 run natively.
  for (int i = 0; i < 40; i++) ASSERT_EQ(call(), 16u) << i;
  uint64_t calls = 0, divs = 0;
  overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
  EXPECT_EQ(calls, 32u);
  EXPECT_EQ(divs, 0u) << shadow().dump();
  uint32_t passes = 0;
  int32_t touch = -1, state = -1;
  cand(&passes, &touch, &state);
  EXPECT_EQ(passes, 32u);
  EXPECT_EQ(touch, 0);
  EXPECT_EQ(status().disp_native, 8u) << "checked calls are the interpreter's";
  // Named by address: checked again, however often it passed.
  overlay_loader_set_diff_addr(kFixtureFn);
  for (int i = 0; i < 3; i++) ASSERT_EQ(call(), 16u);
  overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
  // Naming the function brings the checks back for these three calls: 32 + 3 = 35. Once another
  // address is named the total stays at 35 and the next call is native again, the ninth.
  EXPECT_EQ(calls, 35u);
  EXPECT_EQ(divs, 0u);
  // Another address whose ranges do not touch it: not selected.
  overlay_loader_set_diff_addr(kFixtureLeaf);
  EXPECT_EQ(call(), 16u);
  overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
  EXPECT_EQ(calls, 35u);
  EXPECT_EQ(status().disp_native, 9u);
}

// The shard's 32 is compared with the interpreter's 16, and the guest sees the 16. The mark then
// keeps the function from being checked again and from running natively, which is why the second
// call adds neither a divergence nor a native dispatch.
TEST_F(ShadowShards, TheWrongStandInKeepsTheInterpretersResultAndGetsTheDeviceTouchMark) {
  init_checked("wrong");
  EXPECT_EQ(call(), 16u) << "the interpreter's result stands";
  EXPECT_EQ(call(), 16u) << "interpreted from then on";
  EXPECT_EQ(status().disp_native, 0u);
  uint32_t passes = 9;
  int32_t touch = 0, state = -1;
  cand(&passes, &touch, &state);
  EXPECT_EQ(touch, 1);
  EXPECT_EQ(passes, 0u);
  EXPECT_EQ(state, 0) << "marked, not blacklisted";
  const nlohmann::json j = shadow();
  EXPECT_EQ(j["divergences"], 1);
  EXPECT_EQ(j["shadow_calls"], 1) << "the marked candidate is not checked again";
  ASSERT_EQ(j["records"].size(), 1u);
  const nlohmann::json& r = j["records"][0];
  EXPECT_EQ(r["kind"], 2);
  EXPECT_EQ(r["reg"], 2);
  EXPECT_EQ(r["reg_native"], "0x00000020");
  EXPECT_EQ(r["reg_interp"], "0x00000010");
  EXPECT_EQ(r["addr"], "0x000A0000");
  static char buf[8192];
  overlay_loader_dump_shadow_detail(buf, sizeof buf);
  // Both sides are parsed before they are compared, so key order and spacing don't matter. "regs"
  // lists just the register that differed, while hi and lo appear even though they agree.
  EXPECT_EQ(nlohmann::json::parse(buf),
            nlohmann::json::parse("{\"captured\":1,\"addr\":\"0x000A0000\",\"regs\":[{\"r\":2,\"name\":\"v0\","
                                  "\"native\":\"0x00000020\",\"interp\":\"0x00000010\"}],\"hi\":{\"native\":"
                                  "\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\","
                                  "\"interp\":\"0x00000000\"}}"));
  overlay_loader_dump_candidates_at(buf, sizeof buf, kFixtureFn);
  EXPECT_EQ(nlohmann::json::parse(buf)[0]["device_touch"], 1);
}

TEST_F(ShadowShards, AReplayThatCannotStartIsKind16) {
  init_checked("correct");
  // The test takes the replay guard itself, so the check finds it in use. The guest's call must
  // still give the interpreter's 16, and the guard has to be released afterwards or later replays
  // would be refused too.
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);  // held: the check's own begin is refused
  EXPECT_EQ(call(), 16u);
  gte_replay_side_effects_end();
  const nlohmann::json j = shadow();
  ASSERT_EQ(j["records"].size(), 1u) << j.dump();
  EXPECT_EQ(j["records"][0]["kind"], 16);
  int32_t touch = 0;
  cand(nullptr, &touch, nullptr);
  EXPECT_EQ(touch, 1);
}

// The slot-0 stand-in calls the fixture leaf out; a hook on the leaf plays
// the core's part (a BIOS thread switch, an exception escape).
int (*s_leaf_action)();
jmp_buf s_escape;
// The hook acts for the leaf's physical address and only while a check is running, so other calls
// pass through untouched. It is a plain function, which is why the test's action and the jump
// buffer are kept at file scope.
int leaf_hook(CPUState*, uint32_t p) {
  if (p == (kFixtureLeaf & 0x1FFFFFFFu) && psx_overlay_shadow_diff_active() && s_leaf_action) s_leaf_action();
  return 0;
}

TEST_F(ShadowShards, The17thDivergenceOfAnEntryAndThe513thOfAllAreCountedButNotRecorded) {
  init_checked("correct");
  // The counter and the table are separate: the 17th call raises the count but finds 16 records of
  // this entry already kept.
  for (int i = 0; i < 17; i++) overlay_loader_note_divergence_for_test(0x000A0000u, 2);
  nlohmann::json j = shadow();
  EXPECT_EQ(j["divergences"], 17);
  ASSERT_EQ(j["records"].size(), 16u) << "the 17th of one entry is not kept";
  // 31 more entries of 16 records fill the table to 512.
  for (uint32_t e = 1; e <= 31; e++)
    for (int i = 0; i < 16; i++) overlay_loader_note_divergence_for_test(0x000A0000u + e * 0x100u, 3);
  // The table is full by now, at 16 + 31 * 16 = 512 records. The first call here brings a new
  // entry, refused because of the total, and the second an entry that has also reached its own
  // limit. Both are still counted, giving 17 + 496 + 2 = 515.
  overlay_loader_note_divergence_for_test(0x000B0000u, 4);
  overlay_loader_note_divergence_for_test(0x000A0000u, 2);
  static char buf[1 << 20];
  ASSERT_GT(overlay_loader_dump_shadow(buf, sizeof buf), 0);
  j = nlohmann::json::parse(buf);
  EXPECT_EQ(j["divergences"], 17 + 31 * 16 + 2) << "every divergence is counted";
  ASSERT_EQ(j["records"].size(), 512u) << "the 513th of all is not kept";
  uint32_t first_entry = 0;
  for (const nlohmann::json& r : j["records"]) {
    EXPECT_NE(r["addr"], "0x000B0000");
    first_entry += r["addr"] == "0x000A0000";
  }
  EXPECT_EQ(first_entry, 16u);
  EXPECT_EQ(j["records"][0]["kind"], 2);
  // Records keep the order in which they arrived. The last one kept belongs to the 31st added
  // entry: 0x000A0000 + 31 * 0x100 = 0x000A1F00.
  EXPECT_EQ(j["records"][511]["addr"], "0x000A1F00");
  EXPECT_EQ(j["records"][511]["kind"], 3);
  uint64_t divs = 0;
  overlay_loader_get_shadow_summary(nullptr, &divs, nullptr);
  EXPECT_EQ(divs, 17u + 31 * 16 + 2);
}

TEST_F(ShadowShards, AThreadSwitchInsideTheNativeRunBlacklistsTheFunction) {
  init_checked("callout");
  s_leaf_action = [] { return overlay_loader_shadow_native_thread_switch_bail(); };
  g_psx_func_override_hook = leaf_hook;
  EXPECT_EQ(call(), 16u);
  // The hook is global, so it is taken out straight after the call it was meant for.
  g_psx_func_override_hook = nullptr;
  EXPECT_EQ(g_psx_call_bail, 0u) << "restored after the check";
  int32_t state = -1, touch = 0;
  cand(nullptr, &touch, &state);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(touch, 1);
  EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x000A0000");
  EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0) << "no check running";
}

TEST_F(ShadowShards, AnExceptionEscapeDuringACheckRestoresSuppressionAndTheNativeSwitch) {
  init_checked("callout");
  // Suppression is on by default, so starting from off gives the later check something to prove: a
  // value left behind by the interrupted check, or reset to the default, would show as 1.
  overlay_loader_irq_suppress(0, 0);
  s_leaf_action = [] {
    // The repair has to come before the jump, because longjmp abandons the calls in between and
    // their own clean-up does not run.
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(s_escape, 1);
    return 0;
  };
  g_psx_func_override_hook = leaf_hook;
  // The jump skips the returns that would bring the depth down again, so it is saved here and
  // restored by hand. The local is set before setjmp and not changed after it, so its value is
  // still defined once the jump lands.
  const int32_t depth = g_psx_dispatch_depth;
  // setjmp returns 0 the first time, which makes the call, and 1 when the action jumps back, which
  // skips the block. Reaching ADD_FAILURE means that the call returned in the ordinary way.
  if (!setjmp(s_escape)) {
    call();
    ADD_FAILURE() << "the escape did not happen";
  }
  g_psx_func_override_hook = nullptr;
  g_psx_dispatch_depth = depth;  // the scheduler's part after its long jump
  EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  int suppressed = -1;
  overlay_loader_irq_settings(&suppressed, nullptr, nullptr, nullptr);
  EXPECT_EQ(suppressed, 0);
  const nlohmann::json j = shadow();
  EXPECT_EQ(j["escapes"], 1);
  EXPECT_EQ(j["escapes_native"], 1);
  int32_t touch = 0;
  cand(nullptr, &touch, nullptr);
  EXPECT_EQ(touch, 1);
}

// ---------------------------------------------------------------------------
// The fingerprint log.

TEST_F(Shards, FingerprintRecordsCarryTheRegisterCrcsAndTheFileIsTheirJson) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  cache.put("correct", manifest_text(kFixtureFnCrc));
  // Logging has to be asked for before init(). The call that follows leaves a single record, so
  // the file is an array of one.
  setenv("PSX_OVERLAY_FP_LOG", "1", 1);
  init();
  ASSERT_EQ(overlay_fp_enabled(), 1);
  EXPECT_EQ(call(), 16u);
  const fs::path file = cache.root / "fp.json";
  ASSERT_EQ(overlay_loader_write_fp_file(file.c_str()), 1);
  std::ifstream in(file);
  const nlohmann::json j = nlohmann::json::parse(in);
  ASSERT_EQ(j.size(), 1u);
  const nlohmann::json& r = j[0];
  EXPECT_EQ(r["native"], 1);
  EXPECT_EQ(r["addr"], "0x000A0000");
  ASSERT_EQ(r["in_regs"].size(), 34u);
  // There are 34 values: the 32 general registers, then hi and lo. Index 4 is a0, which holds the
  // argument 5, and index 2 is v0, which holds the result 16.
  uint32_t in_regs[34], out_regs[34];
  for (int i = 0; i < 34; i++) {
    in_regs[i] = (uint32_t)std::stoul(r["in_regs"][i].get<std::string>(), nullptr, 16);
    out_regs[i] = (uint32_t)std::stoul(r["out_regs"][i].get<std::string>(), nullptr, 16);
  }
  EXPECT_EQ(in_regs[4], 5u);
  EXPECT_EQ(out_regs[2], 16u);
  char crc[16];
  // Starting at index 1 leaves out register 0, which is zero on this processor. That leaves 33
  // values of 4 bytes, 132 in all.
  snprintf(crc, sizeof crc, "0x%08X", crc32_compute(in_regs + 1, 132));
  EXPECT_EQ(r["in"], crc) << "registers 1 to 31, hi and lo";
  snprintf(crc, sizeof crc, "0x%08X", crc32_compute(out_regs + 1, 132));
  EXPECT_EQ(r["out"], crc);
  EXPECT_EQ(overlay_regs_crc(out_regs), crc32_compute(out_regs + 1, 132));
  // The folders on this path do not exist and are not created, so the write reports -1.
  EXPECT_EQ(overlay_loader_write_fp_file((cache.root / "no" / "such" / "f.json").c_str()), -1);
  unsetenv("PSX_OVERLAY_FP_LOG");
}

// ---------------------------------------------------------------------------
// Publication: prepared on any thread, committed on the emulation thread.

TEST_F(Shards, APublishedStandInRunsFromTheNextDispatchAndBadPublicationsAreRefused) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  init();
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 0u);
  // Written after the scan, as a compile job would.
  const std::string wrong_name = cache.put("correct", manifest_text(kFixtureFnCrc), "000A0000.so");
  const std::string damaged = cache.put("correct", manifest_text(kFixtureFnCrc), "000A0000_00000003.so");
  fs::resize_file(damaged, fs::file_size(damaged) / 2);
  fs::path outside = fs::temp_directory_path() / ("kestrova_pub_outside_" + std::to_string(getpid()));
  fs::create_directories(outside);
  fs::copy_file(Cache::standin("correct"), outside / "000A0000_00000004.so", fs::copy_options::overwrite_existing);
  std::ofstream(outside / "000A0000_00000004.ranges") << manifest_text(kFixtureFnCrc);
  // The link has a proper name and a manifest beside it inside the cache, so it can only be
  // refused for leading out of the cache.
  fs::create_symlink(outside / "000A0000_00000004.so", cache.tag / "000A0000_00000004.so");
  std::ofstream(cache.tag / "000A0000_00000004.ranges") << manifest_text(kFixtureFnCrc);
  for (const std::string& bad : {wrong_name, damaged, (cache.tag / "000A0000_00000004.so").string(), std::string()})
    EXPECT_EQ(overlay_loader_prepare_published(bad.c_str()), nullptr) << bad;
  fs::remove_all(outside);

  const std::string good = cache.put("correct", manifest_text(kFixtureFnCrc), "000A0000_00000001.so");
  PreparedShard* p = nullptr;
  // Preparation runs on another thread, and the join makes sure it is finished and p is written
  // before this thread commits it.
  std::thread([&] { p = overlay_loader_prepare_published(good.c_str()); }).join();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(p), 1);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 1u) << "from the next dispatch";
  // The same file again: already loaded.
  EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(good.c_str())), 0);
  // A prepared shard is either committed or discarded. This one is given up without being
  // registered, while a commit takes its shard even when it returns 0, so no discard follows
  // there.
  overlay_loader_discard_prepared(overlay_loader_prepare_published(good.c_str()));
}

TEST_F(Shards, ACommitWhileFrozenRegistersNothingAndARescanAfterTheFreezeTakesTheShard) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  init();
  EXPECT_EQ(call(), 16u);
  const std::string good = cache.put("correct", manifest_text(kFixtureFnCrc), "000A0000_00000001.so");
  overlay_loader_set_load_freeze(1);
  PreparedShard* p = overlay_loader_prepare_published(good.c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(p), 0);
  overlay_loader_rescan();
  EXPECT_EQ(status().rows, 0u) << "the rescan is skipped too";
  overlay_loader_set_load_freeze(0);
  // Lifting the freeze does not bring the refused shard back, so this call is still interpreted.
  // The rescan indexes it, and the next call loads it lazily, with no code write needed in
  // between.
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().disp_native, 0u);
  overlay_loader_rescan();
  EXPECT_EQ(status().rows, 1u);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().lazy_loads, 1u) << overlay_loader_last_msg();
  EXPECT_EQ(status().disp_native, 1u);
}

TEST_F(Shards, ACommitOrRescanDuringANetplayReRunIsRefusedSilentlyAndTheShardIsTakenLater) {
  cache.tag = overlay_loader_tag_folder_for(cache.root.string());
  init();
  EXPECT_EQ(call(), 16u);
  const std::string good = cache.put("correct", manifest_text(kFixtureFnCrc), "000A0000_00000001.so");
  // The text is copied into a string, because the loader's own message may be replaced before the
  // comparison further down.
  const std::string before = overlay_loader_last_msg();
  psx_netplay_set_resimulating_for_test(1);
  PreparedShard* p = overlay_loader_prepare_published(good.c_str());
  ASSERT_NE(p, nullptr) << "prepare runs on the publish thread whatever the frame";
  EXPECT_EQ(overlay_loader_commit_published(p), 0);
  overlay_loader_rescan();
  EXPECT_EQ(status().rows, 0u) << "the rescan is skipped too";
  EXPECT_EQ(call(), 16u);
  // The flag is cleared before the rescan that should succeed. Until then both the commit and the
  // first rescan leave the index empty, and the guest keeps getting its result from the
  // interpreter.
  psx_netplay_set_resimulating_for_test(0);
  EXPECT_EQ(overlay_loader_last_msg(), before) << "the refusal is silent";
  EXPECT_EQ(status().disp_native, 0u) << "nothing was registered";
  overlay_loader_rescan();
  EXPECT_EQ(status().rows, 1u);
  EXPECT_EQ(call(), 16u);
  EXPECT_EQ(status().lazy_loads, 1u) << overlay_loader_last_msg();
  EXPECT_EQ(status().disp_native, 1u);
}

}  // namespace
