// Save-state slots and requests on the real machine modules: slot names and
// scopes, the folder migration, thumbnails and size limits, the request
// checks, the poll (save deferral with a fake clock, load and rollback), the
// residency file, and a slot file that survives being killed mid-save.
#include "runtime/state/savestate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/checksum/crc32.h"
#include "runtime/gpu/gpu.h"
#include "net/rollback/netplay_rb.h"
#include "runtime/state/netplay_digest.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "tests/state/machine_boot.h"
#include "tools/testdisc.h"

namespace fs = std::filesystem;

namespace {

// Drives the save-state module against a fully booted machine, with slot files in a private
// temporary folder. A test configures the module, queues a save or load, and lets one poll at a
// chosen resume address serve it; the result is then read from the status, the files on disk, the
// captured log and the machine's memory. Much of this state is global to the process, so the
// fixture resets it before and after each test. Two tests also fork: one to kill a saving process,
// one to obtain the id of a process that has ended.
constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kGoodPc = 0x80010040u;
const std::string kPlan(64, 'a');

uint64_t g_fake_ms;
// Stands in for the module's millisecond clock, so that a test moves time by changing g_fake_ms
// instead of sleeping.
uint64_t fake_clock() { return g_fake_ms; }

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds the first 36 bytes of a state file with three little-endian words: magic at 0, version at
// 4, BIOS checksum at 8. For kBios, 0x1234ABCD, bytes 8 to 11 are CD AB 34 12. The rest stays
// zero, which is enough for the migration test but is not a loadable state.
std::vector<uint8_t> header_bytes(uint32_t magic, uint32_t version, uint32_t bios) {
  std::vector<uint8_t> h(36, 0);
  for (int i = 0; i < 4; i++) {
    h[i] = uint8_t(magic >> (8 * i));
    h[4 + i] = uint8_t(version >> (8 * i));
    h[8 + i] = uint8_t(bios >> (8 * i));
  }
  return h;
}

// Fixture that owns a booted CPU and a folder named after the process id and the test, so that
// runs side by side do not share slot files. SetUp leaves the module unconfigured; a test calls
// configure() itself, after placing any files that must exist at start.
class Savestate : public ::testing::Test {
 protected:
  CPUState cpu{};
  fs::path dir;

  void SetUp() override {
    setenv("PSX_NETPLAY_LOAD_TRACE", "1", 1);  // read once, at the first load
    boot_whole_machine(&cpu);
    boot_state_vram_mirror_reset();
    psx_irq_clear_resume_latches();
    savestate_reset_for_test();
    savestate_set_clock_ms(nullptr);
    dir = fs::temp_directory_path() / ("kestrova_slots_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A resume point the save accepts. Tests that need a save to be deferred overwrite it.
    cpu.pc = kGoodPc;
  }
  void TearDown() override {
    savestate_reset_for_test();
    savestate_set_clock_ms(nullptr);
    // The error_code form keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The same checksum is passed as the BIOS of this run and as the last argument, and the token
  // names the subfolder. States whose header carries kBios therefore belong in "openbios".
  void configure(const char* token = "openbios") {
    savestate_configure((dir / "savestates").c_str(), kBios, kEntry, token, kBios);
  }
  std::string slot_path(int slot) {
    char p[700];
    EXPECT_EQ(savestate_slot_path(slot, p, sizeof p), 1);
    return p;
  }
  // A save request served by one poll at a good resume point.
  void save_now(int slot) {
    // An ASSERT here only leaves this helper, not the calling test. That pending is 0 afterwards
    // says the request was served, not that the file was written: a failed save passes here too.
    ASSERT_EQ(savestate_request_save(slot), 1);
    savestate_poll(&cpu, kGoodPc);
    ASSERT_EQ(savestate_pending(), 0);
  }
};

TEST_F(Savestate, SlotNamesCarryEntryDiscAndModScope) {
  savestate_configure((dir / "saves").c_str(), kBios, kEntry, "scph1001", 0);
  // The scopes add parts to the file name: disc 2 gives "_disc2", a content plan gives "_mods_"
  // and its 64 characters, and the two-digit slot comes last. Scope 0 and a null plan take their
  // parts out again.
  savestate_set_disc_scope(2);
  EXPECT_EQ(slot_path(3), (dir / "saves" / "scph1001" / "state_80010000_disc2_slot03.pst").string());
  EXPECT_TRUE(fs::is_directory(dir / "saves" / "scph1001"));
  EXPECT_EQ(savestate_set_content_scope(kPlan.c_str()), 1);
  EXPECT_EQ(fs::path(slot_path(0)).filename().string(), "state_80010000_disc2_mods_" + kPlan + "_slot00.pst");
  savestate_set_disc_scope(0);
  EXPECT_EQ(savestate_set_content_scope(nullptr), 1);
  EXPECT_EQ(fs::path(slot_path(11)).filename().string(), "state_80010000_slot11.pst");
  char p[700];
  // Slots run from 0 to 11, so 12 and -1 are the nearest values outside the range on either side.
  EXPECT_EQ(savestate_slot_path(12, p, sizeof p), 0);
  EXPECT_EQ(savestate_slot_path(-1, p, sizeof p), 0);
}

// The drive names the disc it mounted; the slots follow it only in a set of
// two or more discs.
TEST_F(Savestate, TheDrivesDiscSwapScopesTheSlots) {
  configure();
  std::string discs[2];
  for (int i = 0; i < 2; ++i) {
    TestdiscLayout layout;
    // The two images differ in their file's content, 64 times '1' or 64 times '2', so they are not
    // copies of one disc.
    layout.files.push_back({"DISC.TXT", std::vector<uint8_t>(64, uint8_t('1' + i))});
    std::string err, base = i == 0 ? "one" : "two";
    ASSERT_TRUE(testdisc_write(layout, dir.string(), base, &err)) << err;
    discs[i] = (dir / (base + ".cue")).string();
  }
  // These pointers borrow from the discs array, which has to outlive the roster calls below.
  const char* paths[] = {discs[0].c_str(), discs[1].c_str()};
  struct Case {
    int count, select;
    const char* name;
  };
  // The last case mounts the same first disc as the one before it, but in a roster of one, and so
  // the name loses its disc part.
  const Case cases[] = {{2, 2, "state_80010000_disc2_slot00.pst"},
                        {2, 1, "state_80010000_disc1_slot00.pst"},
                        {1, 1, "state_80010000_slot00.pst"}};
  for (const Case& c : cases) {
    cdrom_disc_roster_set(paths, c.count, 1);
    ASSERT_EQ(cdrom_disc_select(c.select), 1) << c.name;
    EXPECT_EQ(fs::path(slot_path(0)).filename().string(), c.name);
  }
  // The roster is global and the fixture does not reset it, so it is emptied here for the tests
  // that follow.
  cdrom_disc_roster_set(nullptr, 0, 0);
}

TEST_F(Savestate, ContentScopeRulesAndCancelling) {
  configure();
  // A save and a load may wait at the same time. The pending value is a flag, not a count: it
  // reads 1 with both queued.
  ASSERT_EQ(savestate_request_save(1), 1);
  ASSERT_EQ(savestate_request_load(2), 1);
  // The same scope again (none) changes nothing: the requests stay.
  EXPECT_EQ(savestate_set_content_scope(""), 1);
  EXPECT_EQ(savestate_pending(), 1);
  EXPECT_EQ(g_psx_savestate_pending, 1u);

  // A valid plan is exactly 64 characters with no capitals. The cases try one capital letter, 63
  // characters, 65 characters and a short word before the valid plan, which has to come last so
  // that it is the scope in force afterwards.
  std::string upper = kPlan;
  upper[10] = 'A';
  const struct {
    std::string scope;
    int valid;
  } cases[] = {{upper, 0}, {kPlan.substr(1), 0}, {kPlan + "0", 0}, {"xyz", 0}, {kPlan, 1}};
  for (const auto& c : cases) EXPECT_EQ(savestate_set_content_scope(c.scope.c_str()), c.valid) << c.scope;
  // A change cancels: both requests failed, nothing pending.
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(g_psx_savestate_pending, 0u);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_take_load_failed(), 1);
  ASSERT_EQ(savestate_request_save(1), 1);
  // Setting the plan already in force is no change, so the save queued just before survives.
  EXPECT_EQ(savestate_set_content_scope(kPlan.c_str()), 1);
  EXPECT_EQ(savestate_pending(), 1);

  // A refused scope does not fall back to the previous plan: until a valid one is set there is no
  // slot path, and a save request is turned down with its reason.
  EXPECT_EQ(savestate_set_content_scope(upper.c_str()), 0);
  char p[700];
  EXPECT_EQ(savestate_slot_path(0, p, sizeof p), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_save(0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: Save states require a verified content plan"),
            std::string::npos);
}

TEST_F(Savestate, RequestsRefusedSilentlyOrWithTheirReason) {
  // SetUp does not configure the module, so this request meets it in its initial state.
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_save(0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: not configured"), std::string::npos);

  configure();
  const uint8_t byte = 0;
  // Arguments out of range are refused without a log line: two slots past the end, a blob of
  // length zero and a null blob with a length. None of them may leave a request pending.
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_save(12), 0);
  EXPECT_EQ(savestate_request_load(12), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(&byte, 0), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(nullptr, 10), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(savestate_pending(), 0);

  savestate_set_title_blocked(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_load(0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Save states are unavailable in this game mode"),
            std::string::npos);
  savestate_set_title_blocked(0);

  char json[256];
  savestate_status_json(json, sizeof json);
  EXPECT_STREQ(json, "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1,\"polls\":0,"
                     "\"wait\":\"\"");
  // Queuing a load already changes last_op and last_slot, while the generation stays 0 because
  // nothing has been carried out. Without a poll the request waits for a "boundary".
  ASSERT_EQ(savestate_request_load(4), 1);
  savestate_status_json(json, sizeof json);
  EXPECT_STREQ(json, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":4,\"polls\":0,"
                     "\"wait\":\"boundary\"");
}

TEST_F(Savestate, OldFilesMoveIntoTheirBiosFolderOnce) {
  const fs::path root = dir / "savestates";
  fs::create_directories(root);
  // The header decides the folder, not the file name: kBios leads to this run's "openbios",
  // 0x11111111 to "scph1001". The text file is no state, so it stays and is not counted as skipped
  // either.
  write_file(root / "state_1A2B_slot00.pst", header_bytes(kBootStateMagic, 9, kBios));
  write_file(root / "state_80010000_slot01.pst", header_bytes(kBootStateMagic, 9, 0x11111111u));
  write_file(root / "notes.txt", {1, 2, 3});
  testing::internal::CaptureStdout();
  configure();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("migrated 2 legacy .pst (skipped 0)"), std::string::npos);
  EXPECT_TRUE(fs::exists(root / "openbios" / "state_1A2B_slot00.pst"));
  EXPECT_TRUE(fs::exists(root / "scph1001" / "state_80010000_slot01.pst"));
  EXPECT_TRUE(fs::exists(root / "notes.txt"));
  std::ifstream marker(root / ".pst_bios_isolated");
  std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "tolvane-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");

  // With the marker present a later start moves nothing.
  write_file(root / "state_1A2B_slot02.pst", header_bytes(kBootStateMagic, 9, kBios));
  // Forgets the earlier configuration, so that the next configure() acts like a new start of the
  // program on the same folder.
  savestate_reset_for_test();
  testing::internal::CaptureStdout();
  configure();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The late file matches this run's BIOS and would have been moved the first time; only the
  // marker file keeps it in the root.
  EXPECT_TRUE(fs::exists(root / "state_1A2B_slot02.pst"));
  EXPECT_EQ(savestate_dir(), (root / "openbios").string());
}

TEST_F(Savestate, ThumbnailAndSlotFileLimits) {
  configure();
  // A thumbnail can be captured without a state in the slot, so the checks below need no save.
  ASSERT_EQ(savestate_capture_thumb(5), 1);
  const fs::path thumb = fs::path(slot_path(5)).replace_extension(".thumb");
  ASSERT_EQ(fs::file_size(thumb), kSavestateThumbBytes);
  std::vector<uint32_t> px(128 * 96);
  ASSERT_EQ(savestate_read_thumb(5, px.data(), 128, 96), 1);
  // First pixel, one near the middle (row 50, column 64) and the last: each has its alpha byte
  // forced to FF.
  for (uint32_t p : {px[0], px[128 * 50 + 64], px.back()}) EXPECT_EQ(p >> 24, 0xFFu);
  // The size asked for must match the stored 128 x 96 exactly; the picture is neither cropped nor
  // scaled.
  EXPECT_EQ(savestate_read_thumb(5, px.data(), 128, 95), 0);

  // A header that says height 95 is not read.
  std::vector<uint8_t> bytes(kSavestateThumbBytes);
  std::ifstream(thumb, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  // Only the height in the header changes, from 96 to 95. The file keeps its full length, so the
  // refusal comes from the header and not from the size.
  bytes[8] = 95;
  write_file(thumb, bytes);
  EXPECT_EQ(savestate_read_thumb(5, px.data(), 128, 96), 0);

  // A 17 MiB slot file is not read; 16 MiB is; an empty one does not exist.
  uint8_t* data = nullptr;
  size_t length = 0;
  std::ofstream(slot_path(5)).close();
  EXPECT_EQ(savestate_slot_exists(5), 0);
  // resize_file fills the slot with zero bytes, which is no valid state. Existence and reading
  // look at the size only, so a 17 MiB slot exists yet cannot be read, and the output pointer
  // stays null.
  fs::resize_file(slot_path(5), 17u << 20);
  EXPECT_EQ(savestate_slot_exists(5), 1);
  EXPECT_EQ(savestate_read_slot(5, &data, &length), 0);
  EXPECT_EQ(data, nullptr);
  fs::resize_file(slot_path(5), 16u << 20);
  ASSERT_EQ(savestate_read_slot(5, &data, &length), 1);
  EXPECT_EQ(length, size_t(16) << 20);
  // A successful read hands over a malloc buffer that the caller has to free.
  std::free(data);
  char reason[256];
  EXPECT_EQ(savestate_slot_compatible(6, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing");
}

TEST_F(Savestate, SaveWithoutSafePcDefersThenFailsAfterTwoSeconds) {
  configure();
  savestate_set_clock_ms(fake_clock);
  g_fake_ms = 5000;
  // With pc, the polled address and the return address all unusable, the save finds no place to
  // resume from and must wait.
  cpu.pc = 0;
  cpu.r[31] = 0x80000080u;  // excluded by the resume rule
  ASSERT_EQ(savestate_request_save(2), 1);
  testing::internal::CaptureStderr();
  // Thirty polls 100 ms apart see the clock at 5000 to 7900, well past the two-second limit at
  // 7000. The polls after the failure find nothing pending, so they must not log it again.
  for (int i = 0; i < 30; i++) {
    savestate_poll(&cpu, 0);
    g_fake_ms += 100;
  }
  std::string err = testing::internal::GetCapturedStderr();
  // Counts the occurrences of a text in the log. A plain search would not notice a message
  // repeated on every poll.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = err.find(what); p != std::string::npos; p = err.find(what, p + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("savestate: deferring slot 2 \xE2\x80\x94 no safe resume PC"), 1u) << err;
  EXPECT_EQ(count("savestate: SAVE FAILED slot 2 \xE2\x80\x94 no safe resume PC"), 1u) << err;
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  SavestateStatus st;
  savestate_get_status(&st);
  // A failed save finishes an operation too, so the generation moves from 0 to 1 while last_ok
  // stays 0.
  EXPECT_EQ(st.generation, 1u);
  EXPECT_EQ(st.last_ok, 0);
  EXPECT_FALSE(fs::exists(slot_path(2)));
}

TEST_F(Savestate, SaveAndLoadThroughThePoll) {
  configure();
  const fs::path hdres = fs::path(slot_path(0)).replace_extension(".hdres");
  write_file(hdres, {1, 2, 3});  // stale: this run keeps no residency
  // A marker byte in RAM. It is changed to 0x99 after the save, so reading 0x42 again proves that
  // the load restored memory.
  memory_get_ram_ptr()[0x4000] = 0x42;
  save_now(0);
  EXPECT_EQ(savestate_last_save_pc(), kGoodPc);
  EXPECT_FALSE(fs::exists(hdres));
  ASSERT_TRUE(savestate_slot_exists(0));
  std::ifstream f(slot_path(0), std::ios::binary);
  char magic[4] = {};
  f.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "BXSP");
  std::ifstream t(fs::path(slot_path(0)).replace_extension(".thumb"), std::ios::binary);
  t.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "PSTH");
  char reason[256];
  EXPECT_EQ(savestate_slot_compatible(0, reason, sizeof reason), 1) << reason;

  memory_get_ram_ptr()[0x4000] = 0x99;
  // Moves the CPU away from the saved address, so that finding kGoodPc afterwards can only come
  // from the state.
  cpu.pc = 0x80020000u;
  ASSERT_EQ(savestate_request_load(0), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&cpu, 0x80020000u);  // outside the scheduler the resume only arms it
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memory_get_ram_ptr()[0x4000], 0x42);
  // The load trace: three stages with the part digests of the machine.
  char ram_crc[16];
  // Computed after the load, when RAM holds the restored content, and printed the way the trace
  // prints it.
  std::snprintf(ram_crc, sizeof ram_crc, "ram=%08x", crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes()));
  for (const char* stage : {"before_apply", "after_restore", "before_resume"})
    EXPECT_NE(err.find(std::string("savestate: load_trace gen=1 stage=") + stage + " source=file slot=0 sim=0"),
              std::string::npos)
        << err;
  // The later searches start at this offset; otherwise a match in an earlier stage could satisfy
  // them.
  const size_t resume = err.find("stage=before_resume");
  ASSERT_NE(resume, std::string::npos);
  EXPECT_NE(err.find(ram_crc, resume), std::string::npos) << err;
  EXPECT_NE(err.find("pc=80010040", resume), std::string::npos) << err;
  EXPECT_EQ(cpu.pc, kGoodPc);
  EXPECT_EQ(savestate_take_load_completed(), 1);
  EXPECT_EQ(savestate_pending(), 0);
  SavestateStatus st;
  savestate_get_status(&st);
  // The save made the generation 1 and the finished load makes it 2. The trace above says gen=1
  // because it is written before the load counts as done.
  EXPECT_EQ(st.generation, 2u);
  EXPECT_EQ(st.last_ok, 1);
  EXPECT_EQ(st.last_load, 1);
}

// A state of another BIOS, a truncated file and a foreign blob are refused
// and leave the running machine as it was.
TEST_F(Savestate, RefusedLoadsRollBack) {
  configure();
  save_now(0);
  uint8_t* good = nullptr;
  size_t good_len = 0;
  ASSERT_EQ(savestate_read_slot(0, &good, &good_len), 1);
  std::vector<uint8_t> foreign(good, good + good_len);
  std::free(good);
  // The copies must be taken before any byte is flipped: intact stays loadable until it is cut,
  // and other_disc keeps the right BIOS.
  const std::vector<uint8_t> intact = foreign;
  std::vector<uint8_t> other_disc = foreign;
  // Byte 8 is the lowest byte of the BIOS checksum, so CD becomes 32 and the BIOS no longer
  // matches.
  foreign[8] ^= 0xFF;
  // Byte 12 starts the entry address: 0x80010000 becomes 0x80010004 while the BIOS still matches.
  other_disc[12] ^= 0x04;  // the title's entry

  // reason: the loader's line; failure: what the player is told.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool blob;
    const char* reason;
    const char* failure;
  } cases[] = {{"foreign", foreign, false, "bios=", "it was made with another BIOS"},
               {"other disc", other_disc, false, "entry=", "it was made on another disc"},
               {"truncated", std::vector<uint8_t>(foreign.begin(), foreign.begin() + 3000), false, "",
                "it was made with another BIOS"},
               {"truncated intact", std::vector<uint8_t>(intact.begin(), intact.begin() + 3000), false, "",
                "the file is damaged"},
               {"foreign blob", foreign, true, "bios=", "it was made with another BIOS"}};
  for (const Case& c : cases) {
    // Values that are not in the saved state. If a refused load had changed the machine and not
    // rolled back, one of them would be gone.
    memory_get_ram_ptr()[0x4000] = 0x77;
    cpu.r[5] = 0xABCD;
    cpu.pc = 0x80030000u;
    if (c.blob) {
      ASSERT_EQ(savestate_request_load_blob_protocol(c.file.data(), c.file.size()), 1);
    } else {
      write_file(slot_path(0), c.file);
      ASSERT_EQ(savestate_request_load(0), 1);
    }
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0x80030000u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED"), std::string::npos) << c.name << err;
    // An empty reason matches any output, so for the truncated files the failure text below
    // carries the check.
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << err;
    EXPECT_EQ(savestate_take_load_failed(), 1) << c.name;
    EXPECT_STREQ(savestate_last_failure(), c.failure) << c.name;
    EXPECT_EQ(memory_get_ram_ptr()[0x4000], 0x77) << c.name;
    EXPECT_EQ(cpu.r[5], 0xABCDu) << c.name;
    EXPECT_EQ(cpu.pc, 0x80030000u) << c.name;
    EXPECT_EQ(savestate_pending(), 0) << c.name;
  }
  // The slot still holds a truncated file here. A successful save replaces it and clears the
  // failure text.
  save_now(0);
  EXPECT_STREQ(savestate_last_failure(), "");
}

// A save into a folder that cannot be made says so, and the slot stays
// empty.
TEST_F(Savestate, SaveThatCannotBeWrittenSaysWhy) {
  // A regular file takes the folder's name, so creating the folder fails whatever the user's
  // permissions are.
  std::ofstream(dir / "savestates") << "a file where the folder should be";
  configure();
  testing::internal::CaptureStderr();
  save_now(0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: SAVE FAILED slot 0"), std::string::npos) << err;
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_STREQ(savestate_last_failure(), "the folder is not writable");
  EXPECT_EQ(savestate_slot_exists(0), 0);
}

// The part digests change with their part only; the combined and auxiliary
// digests chain the parts' words.
TEST_F(Savestate, PartDigestsFollowTheirParts) {
  NetplayCoreDigestParts a{}, b{};
  netplay_core_digest_parts(&cpu, &a);
  // Starting values, taken before anything is changed; the checks below compare against them.
  const uint32_t av = netplay_av_digest(), cd = netplay_cdrom_digest(), spad = netplay_spad_digest();
  EXPECT_EQ(a.ram, crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes()));
  uint8_t words[8];
  // The auxiliary digest is the CRC of eight bytes: the SPU digest followed by the MDEC digest,
  // each as a word in the host's byte order.
  const uint32_t spu = netplay_spu_digest(), mdec = netplay_mdec_digest();
  std::memcpy(words, &spu, 4);
  std::memcpy(words + 4, &mdec, 4);
  EXPECT_EQ(netplay_aux_digest(), crc32_compute(words, 8));
  EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0u);

  // One flipped bit each in RAM and in a register. The combined core digest must move with them,
  // while the clock, timer and dirty parts stay.
  memory_get_ram_ptr()[0x100] ^= 1;
  cpu.r[7] ^= 1;
  netplay_core_digest_parts(&cpu, &b);
  EXPECT_NE(a.ram, b.ram);
  EXPECT_NE(a.cpu, b.cpu);
  EXPECT_NE(a.core, b.core);
  EXPECT_EQ(a.clk, b.clk);
  EXPECT_EQ(a.tim, b.tim);
  EXPECT_EQ(a.dirty, b.dirty);
  EXPECT_EQ(netplay_av_digest(), av);
  memory_get_scratchpad_ptr()[3] ^= 1;
  EXPECT_NE(netplay_spad_digest(), spad);
  EXPECT_EQ(netplay_cdrom_digest(), cd);
  gpu_write_gp0(0x020000FFu);  // fill a VRAM rectangle red
  // The fill command takes three words: colour, position (x 16, y 16) and size (8 x 8). It draws
  // only once the third has arrived.
  gpu_write_gp0(0x00100010u);
  gpu_write_gp0(0x00080008u);
  EXPECT_NE(netplay_av_digest(), av);
  uint32_t sio[5];
  netplay_sio_digest_parts(sio);
  for (uint32_t d : sio) EXPECT_NE(d, 0u);
}

// A process saving slot 0 in a loop is killed at varied moments: the slot
// file is always a whole state (the old one or the new one) that loads.
TEST_F(Savestate, SlotSurvivesKillsMidSave) {
  configure();
  // The child writes to its own copy of this memory after the fork, so the parent's RAM changes
  // only through the load below.
  uint8_t* ram = memory_get_ram_ptr();
  // A fixed seed gives the same sequence of delays on every run; the exact moment of the kill
  // still depends on scheduling.
  std::mt19937 rng(12345);
  uint32_t last_seen = 0;
  int loaded = 0;
  for (int round = 0; round < 24; round++) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (uint32_t n = 1;; n++) {
        // Marks grow with the round and the save, so save 7 of round 3 writes 300007. This holds
        // while a round makes fewer than 100000 saves.
        uint32_t mark = uint32_t(round) * 100000u + n;
        std::memcpy(ram + 0x8000, &mark, 4);
        // _exit skips the fixture's TearDown, which in the child would delete the folder the
        // parent is still using.
        if (!savestate_request_save(0)) _exit(3);
        savestate_poll(&cpu, kGoodPc);
      }
    }
    if (round == 0) {
      // The first kill comes once a slot file exists.
      for (int i = 0; i < 1000 && !savestate_slot_exists(0); i++) usleep(5000);
    } else {
      // From 5 up to just under 45 ms, so that kills fall into different stages of a save.
      usleep(5000 + rng() % 40000);
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone. Reading the slot earlier could race with its last
    // writes.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(savestate_read_slot(0, &data, &length), 1) << "round " << round;
    int ok = boot_state_load_buffer(data, length, kBios, kEntry, &cpu);
    std::free(data);
    ASSERT_EQ(ok, 1) << "round " << round;
    uint32_t mark = 0;
    std::memcpy(&mark, ram + 0x8000, 4);
    // Equal is allowed: a child killed before its first save of the round completes leaves the
    // previous round's state in place. A smaller mark would mean that an older state had come
    // back.
    EXPECT_GE(mark, last_seen) << "round " << round;
    last_seen = mark;
    loaded++;
  }
  EXPECT_EQ(loaded, 24);
}

// Those kills leave NAME.tmp.PID.N beside the slot files (states,
// thumbnails, residency files): the next start removes the ones of
// processes that are gone and nothing else, as the card writer does.
TEST_F(Savestate, StartRemovesStaleSlotTemporariesOfDeadProcessesOnly) {
  // A child that ends at once and is reaped gives the id of a process that no longer exists.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  // The parent process is running for as long as this test does, so its id stands for another live
  // writer.
  const std::string gone = std::to_string(dead), live = std::to_string(getppid()), me = std::to_string(getpid());
  const fs::path folder = dir / "savestates" / "openbios";
  fs::create_directories(folder);
  // A name is removed only if all of it fits: a slot file name, then ".tmp.", a dead process id
  // and a number. The cases that stay break one of these each: a live id, the test's own id, no
  // number, a letter for the number, a foreign name, and a real slot file.
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"state_80010000_slot00.pst.tmp." + gone + ".3", true},
      {"state_80010000_disc2_slot04.thumb.tmp." + gone + ".0", true},
      {"state_80010000_slot11.hdres.tmp." + gone + ".7", true},
      {"state_80010000_slot00.pst.tmp." + live + ".1", false},
      {"state_80010000_slot00.pst.tmp." + me + ".2", false},
      {"state_80010000_slot00.pst.tmp." + gone, false},
      {"state_80010000_slot00.pst.tmp." + gone + ".x", false},
      {"other.pst.tmp." + gone + ".1", false},
      {"state_80010000_slot00.pst", false},
  };
  // The files must be in place before configure(), because the clean-up is part of it.
  for (const Case& c : cases) std::ofstream(folder / c.name) << "partial";
  configure();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
}

}  // namespace
