// CD-ROM drive: response timing and order, errors, reads by port and DMA,
// deferred data-ready interrupts, XA-ADPCM decode, CD-DA volume and mute,
// lid and disc swap, read speeds and the snapshot section. The discs are
// written by the test-side writers.
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/disc/cdrom.h"
#include "runtime/disc/cdrom_internal.h"
#include "tests/disc/disc_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

using namespace fixtures;

namespace {

struct Drive : ::testing::Test {
  static std::unique_ptr<TempDir> dir;
  static std::vector<Sector> data, audio;
  static uint32_t data_sectors;

  static void SetUpTestSuite() {
    dir = std::make_unique<TempDir>();
    data = build_data_track("DRIVE", {{"SYSTEM.CNF", "", pattern(100, 3)}, {"BIG.DAT", "", pattern(20 * 2048, 4)}}, 60);
    data_sectors = uint32_t(data.size());
    for (uint32_t i = 0; i < 40; i++) audio.push_back(make_audio_sector(data_sectors + i));
    write_file(*dir / "d1.bin", raw_bytes(data));
    write_file(*dir / "d2.bin", raw_bytes(audio));
    write_text(*dir / "disc.cue", "FILE \"d1.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                  "FILE \"d2.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:00:02\n");
    write_file(*dir / "other.bin", raw_bytes(build_data_track("OTHER", {}, 30)));
  }
  static void TearDownTestSuite() { dir.reset(); }

  void SetUp() override {
    psx_cycle_count = 1000;
    psx_irq_set_state(0, 0x7FF);
    cdrom_set_speed(1);
    cdrom_set_instant_rate(32);
    cdrom_init((*dir / "disc.cue").string().c_str());
  }

  static void reg_w(int port, int bank, uint8_t v) {
    cdrom_write(0x1F801800, uint32_t(bank));
    cdrom_write(0x1F801800 + uint32_t(port), v);
  }
  static uint8_t reg_r(int port, int bank) {
    cdrom_write(0x1F801800, uint32_t(bank));
    return uint8_t(cdrom_read(0x1F801800 + uint32_t(port)));
  }
  static void cmd(uint8_t c, std::initializer_list<uint8_t> params = {}) {
    for (uint8_t p : params) reg_w(2, 0, p);
    reg_w(1, 0, c);
  }
  static uint8_t flag() { return reg_r(3, 1) & 7; }
  static void ack() { reg_w(3, 1, 0x1F); }
  static std::vector<uint8_t> response() {
    std::vector<uint8_t> v;
    while (reg_r(0, 0) & 0x20) v.push_back(reg_r(1, 0));
    return v;
  }
  static bool line() { return (psx_irq_stat() >> kIrqCdrom) & 1; }
  static void clear_line() { psx_irq_set_state(0, 0x7FF); }
  static void run(uint64_t cycles) {
    while (cycles) {
      uint32_t step = uint32_t(std::min<uint64_t>(cycles, 997));
      psx_cycle_count += step;
      cdrom_advance(step);
      cycles -= step;
    }
  }
  // Runs until the flag holds an interrupt; returns the cycles that took.
  static uint64_t run_until_flag(uint64_t limit = 80000000) {
    uint64_t start = psx_cycle_count;
    while (flag() == 0 && psx_cycle_count - start < limit) run(100);
    return psx_cycle_count - start;
  }
  // One command, its first response acknowledged; returns the response.
  static std::vector<uint8_t> call(uint8_t c, std::initializer_list<uint8_t> params = {}, uint8_t* type = nullptr) {
    cmd(c, params);
    if (type) *type = flag();
    auto r = response();
    ack();
    return r;
  }
};

std::unique_ptr<TempDir> Drive::dir;
std::vector<Sector> Drive::data, Drive::audio;
uint32_t Drive::data_sectors;

TEST_F(Drive, GetIdAnswersInt3ThenInt2AndEachReachesTheControllerAfter5000Cycles) {
  cmd(0x1A);
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(reg_r(3, 1), 0xE3);
  EXPECT_FALSE(line());
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFF), 5000u);
  EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu);
  run(4999);
  EXPECT_FALSE(line());
  run(1);
  EXPECT_TRUE(line());
  EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
  ack();
  clear_line();
  uint64_t t = run_until_flag();
  EXPECT_EQ(flag(), 2);
  EXPECT_NEAR(double(t), 33868 - 5000, 100);
  auto r = response();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[1], 0x00);
  EXPECT_EQ(r[2], 0x20);
  EXPECT_EQ(std::string(r.begin() + 4, r.end()).substr(0, 3), "SCE");
}

// The licence text in sector 4 splits the region word across its two lines
// ("...Entertainment Euro" then " pe   "); GetID names the region from it.
TEST_F(Drive, GetIdNamesTheRegionFromTheLicenceText) {
  struct Case {
    const char* line2;
    size_t len;
    char region;
  } cases[] = {
      {"Sony Computer Entertainment Euro pe   ", 38, 'E'},
      {"Sony Computer Entertainment Amer  ica ", 38, 'A'},
      {"Sony Computer Entertainment Inc.\n", 33, 'I'},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<uint8_t> text(2048, 0);
    std::memcpy(text.data(), "          Licensed  by          ", 32);
    std::memcpy(text.data() + 32, c.line2, c.len);
    auto track = build_data_track("REGION", {}, 30);
    track[4] = make_mode2_sector(4, 0, 0, 0x08, 0, text.data(), text.size());
    std::string name = "region" + std::to_string(n++);
    write_file(*dir / (name + ".bin"), raw_bytes(track));
    write_text(*dir / (name + ".cue"), "FILE \"" + name + ".bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    cdrom_init((*dir / (name + ".cue")).string().c_str());
    call(0x1A);
    run_until_flag();
    ASSERT_EQ(flag(), 2) << c.region;
    auto r = response();
    ack();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(std::string(r.begin() + 4, r.end()), std::string("SCE") + c.region);
  }
}

TEST_F(Drive, CommandsWaitBehindAFlagAndANewCommandCancelsThePendingSecondResponse) {
  cmd(0x01);  // Getstat: INT3 flagged
  cmd(0x19, {0x20});
  EXPECT_TRUE(reg_r(0, 0) & 0x80);  // queued
  cmd(0x13);                        // replaces the queued Test
  EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
  ack();
  EXPECT_FALSE(reg_r(0, 0) & 0x80);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x02, 0x01, 0x02}));  // GetTN ran, not Test
  ack();
  // Acknowledging with bit 6 empties the parameter FIFO, leaving the flag.
  cmd(0x01);
  reg_w(2, 0, 0x55);
  EXPECT_FALSE(reg_r(0, 0) & 0x08);
  reg_w(3, 1, 0x40);
  EXPECT_TRUE(reg_r(0, 0) & 0x08);
  EXPECT_EQ(flag(), 3);
  ack();
  call(0x1A);
  call(0x01);
  run(200000);
  EXPECT_EQ(flag(), 0);  // GetID's data never arrived
}

TEST_F(Drive, AnInterruptRaisedOverAnUnacknowledgedOneIsCountedAsAnOverwrite) {
  CdIrqOverwrite first, last;
  const uint64_t before = cdrom_get_irq_overwrites(nullptr, nullptr);
  cmd(0x01);  // INT3, left flagged
  cd_raise(1);
  cd_raise(2);
  EXPECT_EQ(cdrom_get_irq_overwrites(&first, &last), before + 2);
  if (before == 0) {
    EXPECT_EQ(first.prev_int, 3);
  }
  EXPECT_EQ(last.prev_int, 1);
  EXPECT_EQ(last.new_int, 2);
  ack();
  cd_raise(3);  // over an acknowledged flag: no overwrite
  EXPECT_EQ(cdrom_get_irq_overwrites(nullptr, nullptr), before + 2);
  response();
  ack();
  clear_line();
}

TEST_F(Drive, BadArgumentsAndUnknownCommandsAnswerInt5) {
  struct Case {
    uint8_t c;
    std::vector<uint8_t> params;
    uint8_t type;
    std::vector<uint8_t> resp;
  } cases[] = {
      {0x02, {0x00, 0x0A, 0x00}, 5, {0x03, 0x10}},  // Setloc, bad BCD
      {0x02, {0x00, 0x60, 0x00}, 5, {0x03, 0x10}},  // seconds above 59
      {0x02, {0x00, 0x02}, 3, {0x02}},              // two parameters: nothing changes
      {0x1F, {}, 5, {0x03}},                        // no such command
      {0x00, {}, 5, {0x03}},
      {0x03, {0x09}, 5, {0x03, 0x10}},              // Play a track the disc lacks
      {0x03, {0x01}, 5, {0x03, 0x10}},              // Play the data track
      {0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
      {0x19, {0x04}, 3, {0x02}},
      {0x07, {}, 5, {0x03, 0x20}},                  // MotorOn with the motor on
      {0x13, {}, 3, {0x02, 0x01, 0x02}},            // GetTN
  };
  for (const auto& c : cases) {
    for (uint8_t p : c.params) reg_w(2, 0, p);
    reg_w(1, 0, c.c);
    EXPECT_EQ(flag(), c.type) << int(c.c);
    EXPECT_EQ(response(), c.resp) << int(c.c);
    ack();
  }
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  cdrom_init(static_cast<const char*>(nullptr));
  iso_close(iso_handle);
  iso_handle = nullptr;
  cdrom_init(static_cast<const char*>(nullptr));
  uint8_t t;
  EXPECT_EQ(call(0x14, {0x01}, &t), std::vector<uint8_t>({0x11, 0x80}));
  EXPECT_EQ(t, 5);
  EXPECT_EQ(call(0x15, {}, &t), std::vector<uint8_t>({0x15}));
  EXPECT_EQ(call(0x13), std::vector<uint8_t>({0x10, 0x01, 0x01}));
  call(0x1A);
  run_until_flag();
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x18, 0x80}));
}

TEST_F(Drive, TableOfContents) {
  EXPECT_EQ(call(0x14, {0x00}), std::vector<uint8_t>({0x02, cd_bcd((data_sectors + 40 + 150) / 4500),
                                                      cd_bcd(((data_sectors + 40 + 150) / 75) % 60)}));
  uint32_t t2 = data_sectors + 2 + 150;
  EXPECT_EQ(call(0x14, {0x02}), std::vector<uint8_t>({0x02, cd_bcd(t2 / 4500), cd_bcd((t2 / 75) % 60)}));
  EXPECT_EQ(call(0x14, {0x01}), std::vector<uint8_t>({0x02, 0x00, 0x02}));
}

// Position queries before any data sector was read: GetlocL falls back to the
// read position with an empty Mode 2 header, GetlocP reports track 1 with the
// relative time counted from LBA 0; during CD-DA play GetlocP counts from the
// playing track's INDEX 01.
TEST_F(Drive, GetlocLAndGetlocPReportTheSeekTargetAndThePlayPosition) {
  call(0x02, {0x00, 0x02, 0x32});  // 00:02:32 = LBA 32
  call(0x15);
  run_until_flag();
  ASSERT_EQ(flag(), 2);
  ack();
  EXPECT_EQ(call(0x10), std::vector<uint8_t>({0x00, 0x02, 0x32, 0x02, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(call(0x11), std::vector<uint8_t>({0x01, 0x01, 0x00, 0x00, 0x32, 0x00, 0x02, 0x32}));

  call(0x03, {0x02});
  uint32_t a = data_sectors + 2 + 150;  // track 2's INDEX 01 on the whole disc
  auto abs_msf = [](uint32_t f) {
    return std::vector<uint8_t>({cd_bcd(f / 4500), cd_bcd((f / 75) % 60), cd_bcd(f % 75)});
  };
  std::vector<uint8_t> want = {0x02, 0x01, 0x00, 0x00, 0x00};
  for (uint8_t b : abs_msf(a)) want.push_back(b);
  EXPECT_EQ(call(0x11), want);
  run(451584 + 3 * 225792);  // a few sectors of play
  auto p = call(0x11);
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p[0], 0x02);
  EXPECT_EQ(p[1], 0x01);
  uint32_t rel = p[4];
  ASSERT_GT(rel, 0u) << "play advanced";
  ASSERT_LT(rel, 10u);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 5, p.end()), abs_msf(a + rel)) << "absolute = track start + relative";
}

TEST_F(Drive, ReadNDeliversSectorsByPortAndDmaAtDoubleSpeed) {
  call(0x0E, {0x80});
  call(0x02, {0x00, 0x02, 0x32});  // 00:02:32 = LBA 32
  uint8_t t;
  call(0x15);  // SeekL: far from 0, so the long seek
  EXPECT_NEAR(double(run_until_flag()), 1806336, 200) << "seek far";
  EXPECT_EQ(flag(), 2);
  ack();
  call(0x06, {}, &t);
  EXPECT_EQ(t, 3);
  uint64_t first = run_until_flag();
  EXPECT_EQ(flag(), 1);
  EXPECT_NEAR(double(first), 451584, 1000);
  clear_line();
  run(4999);
  EXPECT_FALSE(line());
  run(1);
  EXPECT_TRUE(line());
  response();
  ack();
  reg_w(3, 0, 0x80);  // want data
  auto want = user_data(data[32]);
  std::vector<uint8_t> got;
  for (int i = 0; i < 8; i++) got.push_back(reg_r(2, 0));
  ASSERT_TRUE(cdrom_dma_ready());
  EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
  while (cdrom_dma_ready()) {
    uint32_t w = cdrom_dma_read();
    for (int k = 0; k < 4; k++) got.push_back(uint8_t(w >> (8 * k)));
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(cdrom_dma_read(), 0u);
  reg_w(3, 0, 0x00);
  uint64_t next = run_until_flag();
  EXPECT_NEAR(double(next + 5000), 225792, 200);  // 5000 of the period ran above
  EXPECT_EQ(cdrom_get_delivered_lba(), 33);
  ack();
  // Pause from LBA 34 at double speed.
  call(0x09);
  uint64_t p = run_until_flag();
  EXPECT_NEAR(double(p), 1124584 + 34 * 42596 / 4500, 200);
  EXPECT_EQ(flag(), 2);
  EXPECT_EQ(response()[0] & 0x20, 0);
  ack();
  // GetlocL reports the last sector read.
  auto l = call(0x10);
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[0], 0x00);
  EXPECT_EQ(l[1], 0x02);
  EXPECT_EQ(l[2], 0x33);
  EXPECT_EQ(l[3], 0x02);
  EXPECT_EQ(l[5], 0x00);
}

TEST_F(Drive, ADataReadyWhileFlaggedIsDeferredUntil500AfterTheAcknowledge) {
  call(0x0E, {0x80});
  call(0x02, {0x00, 0x02, 0x10});
  call(0x06);
  run_until_flag();  // first sector, not acknowledged
  EXPECT_EQ(flag(), 1);
  run(225792);  // second sector produced while flagged
  CdDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.pending_dataready, 1);
  uint64_t pended = s.int1_pended;
  ack();
  EXPECT_EQ(flag(), 0);
  run(499);
  EXPECT_EQ(flag(), 0);
  run(2);
  EXPECT_EQ(flag(), 1);
  // Two sectors while flagged: the first deferred one is lost.
  run(225792 * 2 + 100);
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.int1_pended, pended + 2);
  EXPECT_EQ(s.int1_lost, 1u);
}

TEST_F(Drive, AnUnacknowledgedSectorHoldsAnAcceleratedReadAndTheHoldIsCounted) {
  cdrom_set_speed(4);
  CdDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  const uint64_t events = s.read_hold_events, cycles = s.read_hold_cycles, accel = s.accel_consumer_waits;
  call(0x0E, {0x80});
  call(0x02, {0x00, 0x02, 0x10});
  call(0x06);
  run_until_flag();  // the first sector, left unacknowledged
  run(20000);
  cdrom_debug_snapshot(&s);
  EXPECT_GT(s.read_hold_events, events);
  EXPECT_GE(s.read_hold_cycles - cycles, 20000u - 997u);
  EXPECT_EQ(s.read_hold_events - events, s.accel_consumer_waits - accel) << "no warm route runs here";
  cdrom_set_speed(1);
}

TEST_F(Drive, WholeSectorModeAndSpeedSettings) {
  call(0x0E, {0xA0});
  call(0x02, {0x00, 0x02, 0x05});
  call(0x06);
  run_until_flag();
  ack();
  reg_w(3, 0, 0x80);
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
  uint8_t b[2340];
  for (auto& x : b) x = reg_r(2, 0);
  EXPECT_EQ(0, std::memcmp(b, data[5].data() + 12, 2340));
  call(0x09);
  // Instant mode: one sector per frame / rate; a divisor of 4 shortens seeks.
  cdrom_set_speed(0);
  cdrom_set_instant_rate(10000);
  EXPECT_EQ(cdrom_get_instant_rate(), 4096);
  cdrom_set_instant_rate(0);
  EXPECT_EQ(cdrom_get_instant_rate(), 1);
  cdrom_set_instant_rate(32);
  EXPECT_EQ(cd_scaled_delay(451584), 17640);
  cdrom_set_speed(4);
  EXPECT_EQ(cd_scaled_delay(1806336), 451584);
  EXPECT_EQ(cd_scaled_delay(2048), 512);
}

// A Setloc more than 16 sectors from the old target makes the next SeekL a
// long seek; the Pause after a single-speed read waits twice the
// double-speed time.
TEST_F(Drive, SeekTimeFollowsTheSetlocDistanceAndPauseTimeTheReadSpeed) {
  auto setloc = [&](int32_t lba) {
    uint32_t a = uint32_t(lba) + 150;
    call(0x02, {cd_bcd(a / 4500), cd_bcd((a / 75) % 60), cd_bcd(a % 75)});
  };
  struct Case {
    int32_t lba;
    uint64_t cycles;
  } cases[] = {
      {10, 1806336},  // from the reset target 00:00:00
      {26, 2048},     // 16 sectors on: near
      {9, 1806336},   // 17 sectors back: far
      {25, 2048},     // 16 sectors back: near
  };
  for (const auto& c : cases) {
    setloc(c.lba);
    uint8_t t;
    EXPECT_EQ(call(0x15, {}, &t)[0] & 0x40, 0x40) << c.lba;
    EXPECT_EQ(t, 3);
    EXPECT_NEAR(double(run_until_flag()), double(c.cycles), 150) << c.lba;
    EXPECT_EQ(flag(), 2) << c.lba;
    EXPECT_EQ(response()[0] & 0x60, 0x20) << c.lba;
    ack();
  }
  call(0x0E, {0x00});  // single speed
  call(0x06);
  EXPECT_NEAR(double(run_until_flag()), 903168, 200);
  EXPECT_EQ(flag(), 1);
  response();
  ack();
  EXPECT_EQ(cdrom_get_delivered_lba(), 25);
  call(0x09);
  EXPECT_NEAR(double(run_until_flag()), 2.0 * (1124584 + 26 * 42596 / 4500), 200);
  EXPECT_EQ(flag(), 2);
}

// Request bit 7 gates the data FIFO: clearing it drops the unread bytes,
// setting it again reloads the current sector from its first byte, and the
// FIFO holds 2048 or 2340 bytes by the sector-size mode bit.
TEST_F(Drive, TheRequestBitReloadsTheCurrentSectorInEitherSectorSize) {
  struct Case {
    uint8_t mode;
    size_t size;
    size_t offset;  // of the FIFO's first byte in the raw sector
  } cases[] = {{0x80, 2048, 24}, {0xA0, 2340, 12}};
  for (const auto& c : cases) {
    call(0x0E, {c.mode});
    call(0x02, {0x00, 0x02, 0x20});  // LBA 20
    call(0x06);
    run_until_flag();
    ASSERT_EQ(flag(), 1);
    response();
    ack();
    const uint8_t* want = data[20].data() + c.offset;
    EXPECT_EQ(reg_r(0, 0) & 0x40, 0) << "no data before the request";
    reg_w(3, 0, 0x80);
    EXPECT_EQ(reg_r(0, 0) & 0x40, 0x40);
    for (int i = 0; i < 8; i++) EXPECT_EQ(reg_r(2, 0), want[i]) << i;
    reg_w(3, 0, 0x00);
    EXPECT_EQ(reg_r(0, 0) & 0x40, 0);
    EXPECT_EQ(reg_r(2, 0), 0);
    reg_w(3, 0, 0x80);
    std::vector<uint8_t> got;
    while (reg_r(0, 0) & 0x40) got.push_back(reg_r(2, 0));
    EXPECT_EQ(got, std::vector<uint8_t>(want, want + c.size)) << int(c.mode);
    EXPECT_EQ(reg_r(2, 0), 0) << "nothing past the sector";
    reg_w(3, 0, 0x00);
    call(0x09);
    run_until_flag();
    ack();
  }
}

// The status port's FIFO bits: PRMEMPT and PRMWRDY by the parameter count
// (16 bytes deep, further bytes dropped), RSLRRDY until the last response
// byte is read; Getparam reports mode and filter.
TEST_F(Drive, StatusPortFollowsBothFifosAndGetparamReportsModeAndFilter) {
  EXPECT_EQ(reg_r(0, 0) & 0x18, 0x18);
  for (int i = 0; i < 15; i++) reg_w(2, 0, uint8_t(i));
  EXPECT_EQ(reg_r(0, 0) & 0x18, 0x10);
  reg_w(2, 0, 15);
  EXPECT_EQ(reg_r(0, 0) & 0x18, 0x00);
  reg_w(2, 0, 16);
  EXPECT_EQ(cd.param_count, 16);
  reg_w(3, 1, 0x40);
  EXPECT_EQ(reg_r(0, 0) & 0x18, 0x18);
  call(0x0E, {0x48});
  call(0x0D, {0x01, 0x05});
  cmd(0x0F);
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(reg_r(0, 0) & 0x08, 0x08) << "the command drained its parameters";
  std::vector<uint8_t> r;
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(reg_r(0, 0) & 0x20, 0x20) << i;
    r.push_back(reg_r(1, 0));
  }
  EXPECT_EQ(r, std::vector<uint8_t>({0x02, 0x48, 0x00, 0x01, 0x05}));
  EXPECT_EQ(reg_r(0, 0) & 0x20, 0);
  EXPECT_EQ(reg_r(1, 0), 0);
  ack();
}

TEST_F(Drive, XaAdpcmDecodesKnownSamples) {
  uint8_t raw[2352] = {};
  raw[15] = 2;
  CdSectorInfo info{2, 1, 1, 0x64, 0x01, 0, 0, 0};  // 37800 Hz stereo
  for (int g = 0; g < 18; g++) {
    uint8_t* grp = raw + 24 + g * 128;
    grp[4] = 0x00;  // unit 0 (left): range 0 → shift 12, filter 0
    grp[5] = 0x1B;  // unit 1 (right): range 11 → shift 1, filter 1
    for (int j = 0; j < 28; j++) grp[16 + 4 * j] = uint8_t(((j & 1) ? 0xF : 0x1) | 0x70);
  }
  cd_reset_xa();
  static int16_t out[9408 * 2];
  int n = xa_decode_sector(raw, 0, &info, out);
  EXPECT_EQ(n, 2352);
  // Left 4096, -4096, 4096 ...; right 14, 27, 39 (filter 1 on 7 << 1);
  // resampled 37800 → 44100 by linear interpolation, truncating.
  const int16_t expect[3][2] = {{4096, 14}, {-2925, 25}, {1755, 35}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(out[2 * i], expect[i][0]) << i;
    EXPECT_EQ(out[2 * i + 1], expect[i][1]) << i;
  }
  // 18900 Hz mono gives exactly 9408 frames; ranges 13..15 decode with shift 0.
  CdSectorInfo mono{2, 1, 1, 0x64, 0x04, 0, 0, 0};
  for (int g = 0; g < 18; g++) {
    uint8_t* grp = raw + 24 + g * 128;
    for (int u = 0; u < 8; u++) grp[4 + u] = 0x0D;
    for (int j = 0; j < 28; j++) grp[16 + 4 * j] = grp[17 + 4 * j] = grp[18 + 4 * j] = grp[19 + 4 * j] = 0x77;
  }
  cd_reset_xa();
  EXPECT_EQ(xa_decode_sector(raw, 0, &mono, out), 9408);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 7);
  // The drive consumes XA sectors only with mode bit 6 and not muted.
  cd.mode_reg = 0x40;
  cd.cd_muted = 0;
  EXPECT_EQ(maybe_deliver_xa_audio(raw, 0, &info), 1);
  EXPECT_EQ(cdrom_xa_stream_active(), 1);
  info.coding = 0x08;  // unsupported rate
  EXPECT_EQ(maybe_deliver_xa_audio(raw, 0, &info), 0);
  cd.cd_muted = 1;
  info.coding = 0x01;
  EXPECT_EQ(maybe_deliver_xa_audio(raw, 0, &info), 0);
}

// The resampler interpolates between neighbours as far apart as a 16-bit
// sample can go: 28672 (nibble 7 at shift 12) to -32768 (nibble -8).
TEST_F(Drive, XaResamplingAcrossAFullScaleStepKeepsTheInterpolatedValue) {
  uint8_t raw[2352] = {};
  raw[15] = 2;
  CdSectorInfo info{2, 1, 1, 0x64, 0x01, 0, 0, 0};  // 37800 Hz stereo
  for (int g = 0; g < 18; g++)
    for (int j = 0; j < 28; j++) raw[24 + g * 128 + 16 + 4 * j] = (j & 1) ? 0x08 : 0x07;  // left only
  cd_reset_xa();
  static int16_t out[9408 * 2];
  ASSERT_EQ(xa_decode_sector(raw, 0, &info, out), 2352);
  // s[j] + (s[j+1] - s[j]) x phase / 44100 at phases 0, 37800, 31500, 25200:
  // 28672 - 52662, -32768 + 43885, 28672 - 35108.
  const int16_t left[4] = {28672, -23990, 11117, -6436};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out[2 * i], left[i]) << i;
    EXPECT_EQ(out[2 * i + 1], 0) << i;
  }
}

// Two streams interleaved on the disc with the filter off: a sector of the
// other stream in between restarts the decoder history; back-to-back
// sectors of one stream carry it over.
TEST_F(Drive, XaHistoryCarriesWithinAStreamAndRestartsAtEachSwitch) {
  // Sector "tail": filter 0, every sample 4 (nibble 4 at shift 0); sector
  // "hold": filter 1 on silent nibbles, which keeps a history of 4 at 4
  // ((60 x 4 + 32) >> 6) and one of 0 at 0.
  uint8_t tail[2352] = {}, hold[2352] = {};
  tail[15] = hold[15] = 2;
  for (int g = 0; g < 18; g++) {
    for (int u = 0; u < 8; u++) tail[24 + g * 128 + 4 + u] = 0x0C, hold[24 + g * 128 + 4 + u] = 0x1C;
    for (int j = 0; j < 28; j++)
      for (int b = 0; b < 4; b++) tail[24 + g * 128 + 16 + 4 * j + b] = 0x44;
  }
  CdSectorInfo a{2, 1, 1, 0x64, 0x00, 0, 0, 0}, other{2, 1, 2, 0x64, 0x00, 0, 0, 0};
  cd.mode_reg = 0x40;
  cd.cd_muted = 0;
  struct Case {
    bool switch_between;
    int32_t hist_after;
  } cases[] = {{false, 4}, {true, 0}};
  for (const Case& c : cases) {
    cd_reset_xa();
    ASSERT_EQ(maybe_deliver_xa_audio(tail, 0, &a), 1);
    if (c.switch_between) {
      ASSERT_EQ(maybe_deliver_xa_audio(tail, 1, &other), 1);
    }
    ASSERT_EQ(maybe_deliver_xa_audio(hold, 2, &a), 1);
    EXPECT_EQ(cd.xa_hist_l[0], c.hist_after) << c.switch_between;
    EXPECT_EQ(cd.xa_hist_l[1], c.hist_after) << c.switch_between;
  }
  cd.mode_reg = 0;
}

TEST_F(Drive, CdDaVolumeMatrixMuteAndPlay) {
  int16_t f[588 * 2];
  auto fill = [&] {
    for (int i = 0; i < 588; i++) f[2 * i] = 30000, f[2 * i + 1] = -1000;
  };
  fill();
  cdda_prepare_sector(f);
  EXPECT_EQ(f[0], 30000);  // unity matrix passes unchanged
  for (int b : {0, 1}) (void)b;
  reg_w(2, 2, 0x40);  // L→L
  reg_w(3, 2, 0x40);  // L→R
  reg_w(2, 3, 0x40);  // R→L
  reg_w(1, 3, 0x40);  // R→R
  fill();
  cdda_prepare_sector(f);
  EXPECT_EQ(f[0], 30000);  // not applied before bit 5 of bank 3 port 3
  reg_w(3, 3, 0x20);
  fill();
  cdda_prepare_sector(f);
  EXPECT_EQ(f[0], (30000 * 64 >> 7) + (-1000 * 64 >> 7));
  EXPECT_EQ(f[1], (-1000 * 64 >> 7) + (30000 * 64 >> 7));
  reg_w(2, 2, 0xFF);
  reg_w(2, 3, 0xFF);
  reg_w(3, 3, 0x20);
  fill();
  for (int i = 0; i < 588; i++) f[2 * i + 1] = 30000;
  cdda_prepare_sector(f);
  EXPECT_EQ(f[0], 32767);  // clamped
  call(0x0B);              // Mute
  fill();
  cdda_prepare_sector(f);
  EXPECT_EQ(f[0], 0);
  call(0x0C);
  // Play track 2 runs to the end of the disc and raises INT4.
  call(0x03, {0x02});
  EXPECT_TRUE(cd.cdda_playing);
  EXPECT_EQ(cd.cdda_track, 2);
  EXPECT_EQ(reg_r(0, 0) & 0x20, 0);
  run_until_flag(uint64_t(451584) * 50);
  EXPECT_EQ(flag(), 4);
  EXPECT_FALSE(cd.cdda_playing);
  EXPECT_EQ(cd.cdda_sectors_played, 38u);
}

TEST_F(Drive, LidOpensAnnouncesAndClosesAndTheRosterSwapsDiscs) {
  std::string a = (*dir / "disc.cue").string(), b = (*dir / "other.bin").string();
  const char* paths[] = {a.c_str(), nullptr, b.c_str()};
  cdrom_disc_roster_set(paths, 3, 1);
  EXPECT_EQ(cdrom_disc_roster_count(), 2);
  EXPECT_EQ(cdrom_disc_selected(), 1);
  EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
  EXPECT_EQ(cdrom_disc_select(5), 0);
  // Opening while an interrupt is flagged holds the lid response back.
  cmd(0x01);
  ASSERT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(flag(), 3);
  response();
  ack();
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x11, 0x08}));
  ack();
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(call(0x01)[0] & 0x10, 0x10);
  run(kCdLidCycleCycles);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(cdrom_mounted_track_count(), 1);
  EXPECT_EQ(call(0x01)[0] & 0x10, 0x10);  // the open state is reported once
  EXPECT_EQ(call(0x01)[0] & 0x10, 0x00);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  // A swap to an image that no longer opens leaves no disc.
  std::filesystem::remove(*dir / "missing.bin");
  std::string m = (*dir / "missing.bin").string();
  const char* bad[] = {m.c_str()};
  cdrom_disc_roster_set(bad, 1, 1);
  EXPECT_EQ(cdrom_disc_select(1), 0);
  EXPECT_EQ(cdrom_disc_selected(), 0);
  ack();
  run(kCdLidCycleCycles);
  EXPECT_EQ(call(0x01)[0] & 0x12, 0x10);
  cdrom_init((*dir / "disc.cue").string().c_str());
}

TEST_F(Drive, SnapshotRoundTripKeepsDeadlinesAndRefusesForgedSections) {
  ASSERT_EQ(cdrom_snapshot_bytes(), 23744u);
  call(0x0E, {0x80});
  call(0x02, {0x00, 0x02, 0x10});
  call(0x06);
  run_until_flag();
  cmd(0x1A);  // queued behind the flag
  run(1234);
  int32_t delay = cd.read_delay;
  std::vector<uint8_t> snap(cdrom_snapshot_bytes());
  cdrom_snapshot_write(snap.data());
  cdrom_snapshot_write(nullptr);
  ASSERT_EQ(cdrom_snapshot_validate(snap.data(), snap.size()), 1);
  CdState before = cd;
  cdrom_init(static_cast<const char*>(nullptr));
  psx_cycle_count += 1000000;
  ASSERT_EQ(cdrom_snapshot_read(snap.data(), snap.size()), 1);
  EXPECT_EQ(cd.read_delay, delay);
  EXPECT_EQ(cd.queued_cmd.valid, 1);
  EXPECT_EQ(cd.irq_flag, before.irq_flag);
  EXPECT_EQ(cd.s_ring_write, before.s_ring_write);
  EXPECT_EQ(0, std::memcmp(cd.s_sector_ring, before.s_sector_ring, sizeof(cd.s_sector_ring)));
  EXPECT_EQ(cd.s_cd_timing_next_due, psx_cycle_count + uint64_t(delay));
  // Older layouts restore too; version 2 clears setloc_pending.
  EXPECT_EQ(cdrom_snapshot_read(snap.data(), 4935), 1);
  EXPECT_EQ(cd.s_ring_read, 0);
  EXPECT_EQ(cdrom_snapshot_read(snap.data(), 23739), 1);

  auto le = [](std::vector<uint8_t>& v, size_t off, uint32_t x) {
    for (int i = 0; i < 4; i++) v[off + size_t(i)] = uint8_t(x >> (8 * i));
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"size", [](auto& v) { v.pop_back(); }},
      {"final byte", [](auto& v) { v.back() = 2; }},
      {"ring index", [&](auto& v) { le(v, 4939, 8); }},
      {"slot position", [&](auto& v) { le(v, 4955 + 2340, 3000); }},
      {"slot size", [&](auto& v) { le(v, 4955 + 2348 * 3 + 2344, 5000); }},
      {"magic", [](auto& v) { v[4935] = 'X'; }},
      {"deferred time", [&](auto& v) { le(v, 4951, 502); }},
      {"param count", [&](auto& v) { le(v, 37, 17); }},
      {"response count", [&](auto& v) { le(v, 61, 200); }},
      {"queued count", [&](auto& v) { le(v, 4925, 0xFFFFFFFF); }},
      {"read position", [&](auto& v) { le(v, 4811, 60); }},
  };
  for (auto& c : cases) {
    auto v = snap;
    c.damage(v);
    CdState keep = cd;
    EXPECT_EQ(cdrom_snapshot_read(v.data(), v.size()), 0) << c.what;
    EXPECT_EQ(0, std::memcmp(&keep, &cd, sizeof(cd))) << c.what << ": refused section changed the drive";
  }
  EXPECT_EQ(cdrom_snapshot_validate(nullptr, 23744), 0);
}

TEST_F(Drive, WarmRoutesDiagnosticsAndLastSector) {
  int32_t e[] = {200, 300};
  cdrom_register_warm_route(100, e, 2, 64);
  auto setloc = [&](int32_t lba) {
    uint32_t a = uint32_t(lba) + 150;
    call(0x02, {cd_bcd(a / 4500), cd_bcd((a / 75) % 60), cd_bcd(a % 75)});
  };
  for (int32_t x : {100, 200, 200, 300}) setloc(x);
  char js[512];
  cdrom_warm_route_stats_json(js, sizeof(js));
  EXPECT_NE(std::string(js).find("\"matches\":1,\"mismatches\":0"), std::string::npos) << js;
  setloc(100);
  setloc(250);
  cdrom_warm_route_stats_json(js, sizeof(js));
  EXPECT_NE(std::string(js).find("\"mismatches\":1"), std::string::npos) << js;
  // A queued command is recorded as 'Q' and again as 'C' when it runs.
  const CdCommandHistoryEntry* h;
  uint64_t before = cdrom_debug_get_command_history(&h);
  cmd(0x01);
  cmd(0x13);
  ack();
  uint64_t after = cdrom_debug_get_command_history(&h);
  ASSERT_EQ(after - before, 3u);
  EXPECT_EQ(h[(after - 2) % kCdCommandHistoryEntries].kind, 'Q');
  EXPECT_EQ(h[(after - 1) % kCdCommandHistoryEntries].kind, 'C');
  EXPECT_EQ(h[(after - 1) % kCdCommandHistoryEntries].command, 0x13);
  const CdTraceEntry* t;
  EXPECT_GT(cdrom_debug_get_trace(&t), 0u);
  uint8_t buf[16];
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 16, buf, nullptr), 0u);  // nothing read yet
}

}  // namespace

namespace {

TEST_F(Drive, XaSectorsOfAReadStreamGoToTheDecoderAndTheirEndRaisesInt4) {
  std::vector<Sector> disc = data;
  const uint32_t xa = uint32_t(disc.size());
  uint8_t groups[2328] = {};
  for (int i = 0; i < 6; i++)
    disc.push_back(make_mode2_sector(xa + uint32_t(i), 1, 2, i == 5 ? 0xE4 : 0x64, 0x01, groups, sizeof(groups)));
  disc.push_back(make_mode2_sector(xa + 6, 0, 0, 0x08, 0, nullptr, 0));
  write_file(*dir / "xa.bin", raw_bytes(disc));
  cdrom_init((*dir / "xa.bin").string().c_str());
  call(0x0E, {0xC8});  // double speed, XA-ADPCM, filter
  call(0x0D, {1, 2});
  uint32_t a = xa + 150;
  call(0x02, {cd_bcd(a / 4500), cd_bcd((a / 75) % 60), cd_bcd(a % 75)});
  uint64_t fires = cdrom_get_dataready_fires();
  call(0x1B);
  EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
  run_until_flag(451584 * 12);
  EXPECT_EQ(flag(), 4);  // no data-ready for the audio sectors, then the end of the file
  EXPECT_EQ(cdrom_xa_stream_active(), 1);
  EXPECT_EQ(cdrom_get_dataready_fires(), fires);
  ack();
  const CdSectorHistoryEntry* h;
  uint64_t n = cdrom_debug_get_sector_history(&h);
  ASSERT_GE(n, 6u);
  EXPECT_EQ(h[0].info.xa_result, 1);
  EXPECT_EQ(h[0].info.delivered, 0);
  cdrom_init((*dir / "disc.cue").string().c_str());
}

TEST_F(Drive, ResidentCompletionFinishesAReadNStreamAtOnce) {
  call(0x0E, {0x80});
  call(0x02, {0x00, 0x02, 0x30});  // LBA 30, inside BIG.DAT
  call(0x06);
  int calls = 0;
  auto cb = [](void* u) -> int { return ++*static_cast<int*>(u); };
  auto last = user_data(data[32]);
  auto wrong = user_data(data[31]);
  EXPECT_EQ(cdrom_resident_complete_read(30, 3, wrong.data(), cb, &calls), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(cdrom_resident_complete_read(30, 3, last.data(), cb, &calls), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cd.s_ring_read, 3);
  EXPECT_EQ(cd.s_ring_write, 3);
  EXPECT_EQ(cd_read_lba(), 33);
  EXPECT_EQ(cd.reading, 0);
  EXPECT_EQ(flag(), 0);
  EXPECT_EQ(cdrom_get_delivered_lba(), 32);
  EXPECT_TRUE(cd.request_reg & 0x80);
  EXPECT_FALSE(cdrom_dma_ready());  // the FIFO holds the sector as already read
  EXPECT_EQ(cdrom_resident_complete_read(30, 3, last.data(), cb, &calls), 0);  // no stream any more
}

TEST_F(Drive, CdDaReportsAlternateRelativeAndAbsoluteTimes) {
  call(0x0E, {0x04});
  call(0x03, {0x02});
  std::vector<std::vector<uint8_t>> reports;
  for (int i = 0; i < 4 && run_until_flag(451584 * 12) < 451584 * 12; i++) {
    if (flag() != 1) break;
    reports.push_back(response());
    ack();
  }
  ASSERT_GE(reports.size(), 2u);
  for (const auto& r : reports) ASSERT_EQ(r.size(), 8u);
  // Track 2 starts at LBA 62, absolute frame 62 of second 2: the first
  // report is at frame 70 (relative time, bit 7 on the seconds), the next at
  // frame 0 of the next second (absolute time).
  EXPECT_EQ(reports[0][1], 0x02);
  EXPECT_EQ(reports[0][2], 0x01);
  EXPECT_EQ(reports[0][4] & 0x80, 0x80);
  EXPECT_EQ(reports[0][5], cd_bcd(70 - 62));
  EXPECT_EQ(reports[1][3], 0x00);
  EXPECT_EQ(reports[1][4], 0x03);
  EXPECT_EQ(reports[1][5], 0x00);
}

}  // namespace
