// Native BIOS modules with stand-ins: a synthetic 512 KB image whose last
// four bytes forge a known CRC-32, the stand-in module
// (bios/standin_bios_module.cpp) at the cache path beside a fake executable
// folder, and a stand-in toolchain whose interpreter is the system shell
// and whose build script is bios/standin_bios_build.sh. Registered backends
// stay for the process, so each case is its own test (CTest runs each in a
// process of its own).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/overlay/autocompile.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/psx_bios_module.h"
#include "tests/overlay/bios/forge_crc.h"

namespace fs = std::filesystem;

namespace {

std::string standin(const char* kind) { return std::string(KESTROVA_STANDIN_DIR) + "/standin_bios_" + kind + ".so"; }

// Sets up a private folder with an image, an empty executable folder and the module's expected
// cache path, and records the progress reports. The helpers place, damage or build a module before
// acquire is called.
struct BiosModules : ::testing::Test {
  fs::path dir, exe, image, module;
  std::vector<std::pair<float, std::string>> steps;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kestrova_bios_module_" + std::to_string(getpid()));
    // A process id can be used again, so leftovers of an earlier run under the same name are
    // cleared first.
    fs::remove_all(dir);
    exe = dir / "exe";
    fs::create_directories(exe);
    // The mode is set explicitly, so it does not depend on the umask. Modules that others may
    // write are rejected, and the tests should meet that rule only where they ask for it.
    chmod(dir.c_str(), 0700);
    image = dir / "scph1001.bin";
    write_image(image, 524288, 0x37157331u);
    char path[1400];
    // The path is asked from the code under test, so the files the tests place land where acquire
    // looks for them.
    EXPECT_EQ(psx_bios_module_cache_path(exe.c_str(), "SCPH1001", 0x37157331u, path, sizeof path), 1);
    module = path;
    // The callback is a plain function pointer and cannot capture, so the fixture travels through
    // the context argument.
    psx_bios_module_set_progress(
        [](void* ctx, float f, const char* text) {
          static_cast<BiosModules*>(ctx)->steps.emplace_back(f, text);
        },
        this);
  }
  void TearDown() override {
    // The callback holds a pointer to this fixture, so it is cleared before the object goes away.
    psx_bios_module_set_progress(nullptr, nullptr);
    std::error_code ec;
    // The overload with an error code does not throw if something cannot be removed.
    fs::remove_all(dir, ec);
  }
  static void write_image(const fs::path& p, size_t size, uint32_t crc) {
    std::vector<uint8_t> b(size);
    // A simple pattern whose bytes wrap at 256: byte 37 is 259 - 256 = 3. The last four bytes are
    // then changed until the CRC is the requested one, which the next check confirms.
    for (size_t i = 0; i < size; i++) b[i] = uint8_t(i * 7);
    forge_crc32(&b, crc);
    ASSERT_EQ(crc32_compute(b.data(), b.size()), crc);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  // A copy of a stand-in module (or its bytes cut or patched) at the cache path.
  void cache_module(const char* kind, size_t keep = 0, mode_t mode = 0700) {
    fs::create_directories(module.parent_path());
    std::ifstream in(standin(kind), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A keep of 0 means the whole library; another value cuts it to that many bytes.
    if (keep) bytes.resize(keep);
    std::ofstream(module, std::ios::binary) << bytes;
    // Set after writing, because the mode of a newly created file is reduced by the umask.
    chmod(module.c_str(), mode);
  }
  // Rewrites one word of the module's identity note in place.
  void patch_note(uint32_t from, uint32_t to) {
    std::fstream f(module, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The explicit length of 8 includes the terminating zero, so the match is the note's full name
    // field and not a longer word with the same start.
    const std::string marker = std::string("tolvane\0", 8);
    size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    // The search starts at the note's name, so an equal word earlier in the library is left alone.
    // The word is compared in the machine's own byte order, as it is stored in the note.
    at = bytes.find(std::string(reinterpret_cast<const char*>(&from), 4), at);
    ASSERT_NE(at, std::string::npos);
    f.seekp(std::streamoff(at));
    f.write(reinterpret_cast<const char*>(&to), 4);
  }
  // The stand-in toolchain beside the executable folder.
  void toolchain(bool tcc = true) {
    const fs::path t = exe / "overlay_toolchain";
    fs::create_directories(t / "python");
    fs::create_directories(t / "tcc");
    // The interpreter is a link to the system shell, so the build script runs as a shell script in
    // spite of its .py name.
    fs::create_symlink("/bin/sh", t / "python" / "python");
    fs::copy_file(std::string(KESTROVA_SOURCE_DIR) + "/tests/overlay/bios/standin_bios_build.sh",
                  t / "bios_module_build.py");
    std::ofstream(t / "tolvane-bios") << "";
    // Without this file the toolchain has no compiler of its own, which the probe test needs.
    if (tcc) std::ofstream(t / "tcc" / "tcc") << "";
    // Tells the build script which library to use as its result. Child processes inherit it.
    setenv("STANDIN_BIOS_MODULE", standin("module").c_str(), 1);
  }
  // acquire with its standard output taken (failures are reported after it).
  std::string acquire_quiet(int build, std::string* out, BiosBackendDesc** b = nullptr) {
    testing::internal::CaptureStdout();
    std::string why = acquire(build, b);
    *out = testing::internal::GetCapturedStdout();
    return why;
  }
  std::string acquire(int build, BiosBackendDesc** out = nullptr, const fs::path* bios = nullptr) {
    char err[512] = "";
    BiosBackendDesc* b = psx_bios_module_acquire((bios ? *bios : image).c_str(), exe.c_str(), build, err, sizeof err);
    if (out) *out = b;
    // Success gives an empty string and failure gives the reason, so one comparison checks both.
    return b ? "" : err;
  }
};

TEST(BiosModuleIds, KnownImagesAndTheCachePath) {
  struct Case {
    uint32_t crc, size;
    const char* label;
  } cases[] = {
      {0x37157331u, 524288, "SCPH-1001"}, {0xFF3EEB8Cu, 524288, "SCPH-5500"}, {0x8D8CB7E4u, 524288, "SCPH-5501"},
      {0xD786F0B9u, 524288, "SCPH-5552"}, {0x37157331u, 524289, nullptr},    {0x37157332u, 524288, nullptr},
  };
  // Both CRC and size must match: the CRC of SCPH-1001 with 524289 bytes is unknown, and so is a
  // CRC that is off by one. A null label is compared as "(none)", since a null pointer cannot be
  // printed.
  for (const Case& k : cases) {
    const char* got = psx_bios_module_known_id(k.crc, k.size);
    EXPECT_STREQ(got ? got : "(none)", k.label ? k.label : "(none)") << std::hex << k.crc;
  }
  char path[1400];
  ASSERT_EQ(psx_bios_module_cache_path("/opt/k", "SCPH5501", 0x8D8CB7E4u, path, sizeof path), 1);
  EXPECT_STREQ(path, "/opt/k/cache/bios/linux-x64/bm2_e060fa62_f0/SCPH5501_8D8CB7E4.so");
  // A path that does not fit is refused with 0 instead of being cut, because a cut path would name
  // another file.
  EXPECT_EQ(psx_bios_module_cache_path("/opt/k", "SCPH5501", 0x8D8CB7E4u, path, 30), 0);
  EXPECT_EQ(psx_bios_module_cache_path(std::string(1390, 'x').c_str(), "SCPH5501", 1, path, sizeof path), 0)
      << "1399 characters or more";
  EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH5501", 1, path, sizeof path), 0);
  BiosModuleHostCallbacks t;
  psx_bios_module_fill_callbacks(&t);
  EXPECT_EQ(t.size, 192u);
  // A module calls through these slots, so an empty one would crash it at the first use.
  for (int i = 0; i < kBiosModuleHostSlots; i++) EXPECT_NE(t.slot[i], nullptr) << i;
}

TEST_F(BiosModules, ImagesAndModulesAreCheckedBeforeAnyModuleCodeRuns) {
  // Images that are no known one, or cannot be read.
  const fs::path unknown = dir / "unknown.bin", small = dir / "small.bin";
  // One image has the right size with an unknown CRC, the other a known CRC with 1024 bytes, so
  // neither property is accepted alone.
  write_image(unknown, 524288, 0x12345678u);
  write_image(small, 1024, 0x37157331u);
  for (const fs::path& p : {unknown, small})
    EXPECT_EQ(acquire(0, nullptr, &p), "no shipped profile matches this image (size/CRC)") << p;
  const fs::path missing = dir / "missing.bin";
  EXPECT_EQ(acquire(0, nullptr, &missing), "cannot read the BIOS file");
  EXPECT_EQ(psx_bios_module_is_cached(image.c_str(), exe.c_str()), 0);
  // With build at 0 a missing module is simply reported; with 1 the search for a toolchain comes
  // next and fails, as the executable folder is still empty.
  EXPECT_EQ(acquire(0), "not built yet");
  EXPECT_EQ(acquire(1), "no overlay toolchain beside the executable (or no compiler)");

  // Modules that are rejected, noted and deleted; the start then finds none.
  struct Case {
    // Each entry names the library to place, how much of it to keep, its file mode, an optional
    // change to its note, and the words expected in the rejection.
    const char* kind;
    size_t keep;
    mode_t mode;
    uint32_t note_from, note_to;  // a word of the identity note changed
    const char* why;
  } cases[] = {
      {"module", 4096, 0700, 0, 0, "truncated"},
      {"module", 0, 0720, 0, 0, "may be written by another user"},
      {"module", 0, 0700, kBiosModuleCodegenHash, 0xE060FA63u, "codegen hash e060fa63 != host e060fa62"},
      {"module", 0, 0700, 0x37157331u, 0xFF3EEB8Cu, "built for the image of CRC FF3EEB8C (524288 bytes), not this one"},
      {"badhash", 0, 0700, 0, 0, "codegen hash 12345678 != host e060fa62"},
      {"refuses", 0, 0700, 0, 0, "module init refused the callback tables"},
  };
  for (const Case& k : cases) {
    // Placed anew for each entry, since the rejection before it deleted the file.
    cache_module(k.kind, k.keep, k.mode);
    if (k.note_from) patch_note(k.note_from, k.note_to);
    // The cached check answers 1 even for these modules: it does not judge what is in the file.
    EXPECT_EQ(psx_bios_module_is_cached(image.c_str(), exe.c_str()), 1);
    std::string out;
    // The returned reason is about the state after the deletion. Why the module was rejected
    // appears in the printed output, which the next checks read.
    EXPECT_EQ(acquire_quiet(0, &out), "not built yet") << k.why << out;
    EXPECT_NE(out.find("psx_bios_module: cached module " + module.string() + " rejected: "), std::string::npos) << out;
    EXPECT_NE(out.find(k.why), std::string::npos) << out;
    EXPECT_NE(out.find("(rebuilding)"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(module)) << "deleted: " << k.why;
  }
  // This includes the module whose init did run and refused.
  EXPECT_EQ(psx_bios_has_selectable(), 0) << "nothing was registered";

  // A link at the cache path is removed; what it names stays.
  const fs::path elsewhere = dir / "elsewhere.so";
  fs::copy_file(standin("module"), elsewhere);
  fs::create_directories(module.parent_path());
  fs::create_symlink(elsewhere, module);
  std::string out;
  EXPECT_EQ(acquire_quiet(0, &out), "not built yet") << out;
  EXPECT_NE(out.find("is not under the cache root"), std::string::npos) << out;
  // Asks about the link itself; an existence check would follow it to its target.
  EXPECT_FALSE(fs::is_symlink(module));
  EXPECT_TRUE(fs::exists(elsewhere));

  // The module itself: loaded and registered once; the second acquire takes
  // the registered backend without loading the library again.
  cache_module("module");
  BiosBackendDesc* b = nullptr;
  EXPECT_EQ(acquire_quiet(0, &out, &b), "") << out;
  EXPECT_EQ(out, "psx_bios_module: loaded " + module.string() + " (SCPH1001, CRC 37157331)\n");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->image->crc32, 0x37157331u);
  EXPECT_EQ(psx_bios_has_selectable(), 1);
  // With the file gone, a second success can only come from the registered backend. The empty
  // output and the equal pointer confirm that nothing was loaded again.
  fs::remove(module);
  BiosBackendDesc* again = nullptr;
  EXPECT_EQ(acquire_quiet(0, &out, &again), "") << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(again, b);
}

TEST_F(BiosModules, ARejectedModuleIsRebuiltByTheBuildScriptWithItsProgress) {
  toolchain();
  EXPECT_EQ(psx_bios_module_supported(exe.c_str()), 1);
  cache_module("module");
  // The bad hash has the cached file rejected first, so this one call goes through rejection,
  // deletion, build, check and load.
  patch_note(kBiosModuleCodegenHash, 0x0BADC0DEu);  // built with another codegen hash
  BiosBackendDesc* b = nullptr;
  std::string out;
  EXPECT_EQ(acquire_quiet(1, &out, &b), "") << out;
  ASSERT_NE(b, nullptr) << out;
  // Hashes are printed with eight digits, so 0x0BADC0DE keeps its leading zero.
  EXPECT_NE(out.find("rejected: codegen hash 0badc0de != host e060fa62 (rebuilding)"), std::string::npos) << out;
  // The compiler depends on the machine running the test, so the expected name comes from the same
  // probe.
  EXPECT_NE(out.find("psx_bios_module: building SCPH1001 backend from " + image.string() +
                     " with " + (autocompile_toolchain_available() ? "gcc" : "tcc") +
                     " (one-time; this can take a while)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" --dump " + image.string() + " --toolchain " + (exe / "overlay_toolchain").string() +
                     " --stem SCPH1001 --out " + module.string() + " --flavor 0 --arch-abi linux-x64 --compiler "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("warning: opcode 0x2F"), std::string::npos) << "the build's output is echoed";
  EXPECT_NE(out.find("psx_bios_module: loaded " + module.string()), std::string::npos) << out;
  const std::vector<std::pair<float, std::string>> want = {
      {0.02f, "Starting the BIOS build\xE2\x80\xA6"},
      {0.05f, "dump: read 524288 bytes"},
      {0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
      {0.3f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
      {0.9f, "Checking the built backend\xE2\x80\xA6"},
      {1.0f, "BIOS backend ready."},
  };
  // Compares the whole list, so a missing, extra or reordered report fails.
  EXPECT_EQ(steps, want);
}

TEST_F(BiosModules, BuildsThatFailOrHangAndTheToolchainProbe) {
  toolchain(false);
  // With no gcc, cc or clang on PATH and no tcc the probe fails.
  const std::string saved = getenv("PATH") ? getenv("PATH") : "";
  // The folder does not exist, so no compiler can be found there. The remembered answer is then
  // forgotten to make the probe look again.
  setenv("PATH", (dir / "nothing").c_str(), 1);
  autocompile_test_forget_toolchain_answer();
  EXPECT_EQ(psx_bios_module_supported(exe.c_str()), 0);
  EXPECT_EQ(acquire(1), "no overlay toolchain beside the executable (or no compiler)");
  // A gcc named by compiler.txt is used and passed on.
  std::ofstream(exe / "overlay_toolchain" / "compiler.txt") << (dir / "gcc").string() << " \r\n";
  std::ofstream(dir / "gcc") << "";
  EXPECT_EQ(psx_bios_module_supported(exe.c_str()), 1);
  // The remembered toolchain answer is not cleared after this, so the later tcc cases do not pick
  // up a compiler from the restored PATH.
  setenv("PATH", saved.c_str(), 1);  // the build script runs the system's tools
  setenv("STANDIN_BIOS_EXIT", "5", 1);
  std::string out;
  EXPECT_EQ(acquire_quiet(1, &out), "bios_module_build.py exited 5 (see log above)") << out;
  // The path is followed directly by the line end, so the space and carriage return in
  // compiler.txt were trimmed.
  EXPECT_NE(out.find("--compiler gcc --gcc " + (dir / "gcc").string() + "\n"), std::string::npos) << out;
  // A failed build is reported with a fraction of -1, outside the 0 to 1 of normal progress.
  EXPECT_EQ(steps.back(), std::make_pair(-1.0f, std::string("builder failed")));
  unsetenv("STANDIN_BIOS_EXIT");
  // The file would still name gcc, so it has to go before tcc alone is tested.
  fs::remove(exe / "overlay_toolchain" / "compiler.txt");
  std::ofstream(exe / "overlay_toolchain" / "tcc" / "tcc") << "";
  EXPECT_EQ(psx_bios_module_supported(exe.c_str()), 1) << "tcc alone";
  // The script ends with exit code 0 here, so success depends on the module file as well.
  setenv("STANDIN_BIOS_NO_OUTPUT", "1", 1);
  EXPECT_EQ(acquire_quiet(1, &out), "builder reported success but wrote no module") << out;
  EXPECT_NE(out.find("--compiler tcc --tcc "), std::string::npos) << out;
  unsetenv("STANDIN_BIOS_NO_OUTPUT");
  // A build past its time limit is ended and fails.
  setenv("STANDIN_BIOS_HANG", "1", 1);
  // 300 ms is 0 in whole seconds, as the message shows.
  psx_bios_module_test_set_build_time_limit_ms(300);
  EXPECT_EQ(acquire_quiet(1, &out), "bios_module_build.py ran past its time limit of 0 s and was ended") << out;
  unsetenv("STANDIN_BIOS_HANG");
  // A build that cannot start says why.
  fs::remove(exe / "overlay_toolchain" / "python" / "python");
  // The link had to be removed first: opening it for writing would have followed it to the system
  // shell. What stands here now is plain text without execute permission.
  std::ofstream(exe / "overlay_toolchain" / "python" / "python") << "not a program";
  const std::string why = acquire_quiet(1, &out);
  // rfind from position 0 tests for the start of the text; the system's own reason follows and is
  // left open.
  EXPECT_EQ(why.rfind("cannot start bios_module_build.py: ", 0), 0u) << why << out;
}

TEST_F(BiosModules, AFullRegistryRefusesTheModuleAndUnloadsIt) {
  static BiosImageDesc images[8];
  static BiosBackendDesc backends[8];
  // Fills up to the limit by asking for the count, because some slots may be taken before the test
  // begins.
  for (int i = 0; psx_bios_registry_seeded_count() < kBiosRegistrySlots; i++) {
    images[i] = BiosImageDesc{0, 0, 0, 0, 0, 16, uint32_t(i), 0, "", "DUMMY", 0, 0};
    backends[i] = BiosBackendDesc{&images[i], nullptr, nullptr, nullptr, 0, nullptr, 0};
    ASSERT_EQ(psx_bios_register(&backends[i]), 1);
  }
  cache_module("module");
  std::string out;
  EXPECT_EQ(acquire_quiet(0, &out), "not built yet") << out;
  EXPECT_NE(out.find("rejected: backend registry full (rebuilding)"), std::string::npos) << out;
  char err[128];
  // The rejection above deleted the cached file, so it is placed again for the direct load, which
  // hands back the reason itself.
  cache_module("module");
  EXPECT_EQ(psx_bios_module_load(module.c_str(), err, sizeof err), nullptr);
  EXPECT_STREQ(err, "backend registry full");
  // A size of 10 leaves room for nine characters and the terminating zero, hence "module fi".
  EXPECT_EQ(psx_bios_module_load((dir / "none.so").c_str(), err, 10), nullptr);
  EXPECT_STREQ(err, "module fi") << "cut to fit";
}

}  // namespace
