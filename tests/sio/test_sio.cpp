/*
 * Drives an emulated serial port with its pads and memory cards through the guest's register
 * interface, and checks replies, timing, interrupts, card files and snapshots. Emulated time
 * passes when a test calls sio_advance: a byte needs 1088 cycles and its acknowledge pulse 170
 * more. The Bus helper wraps this into byte exchanges and holds the device selected for its
 * lifetime, so a C++ scope is one transaction. The module's state sits behind free functions and
 * is shared by the tests, so the fixture sets it up again before each one. The card tests work on
 * real files in a temporary folder and flush before they compare.
 */
#include "runtime/core/device_table.h"
#include "runtime/core/memory.h"
#include "runtime/debug/debug_server.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/sio.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kData = 0x1F801040, kStat = 0x1F801044, kCtrl = 0x1F80104A;
constexpr uint16_t kTxEn = 0x0001, kSelect = 0x0002, kAckBit = 0x0010, kAckIrq = 0x1000, kPort2 = 0x2000;

// Passes null for both outputs and uses just the returned count. Callers compare two readings to
// learn whether an interrupt fell between them.
uint32_t irq_count() { return sio_get_irq_ring(nullptr, nullptr); }

// Selects a port on construction and deselects it on destruction. Tests that send several commands
// put each Bus in its own braces, because the device must see the deselect before the next command
// starts.
struct Bus {
  uint16_t ctrl = 0;
  explicit Bus(int port = 0) {
    // Port 1 gives 0x1003 and port 2 gives 0x3003. The value is kept because later control writes
    // must repeat these bits.
    ctrl = kTxEn | kSelect | kAckIrq | (port ? kPort2 : 0);
    sio_write(kCtrl, ctrl);
  }
  // One byte exchange the way a polling guest does it; reports whether the
  // device acknowledged (an interrupt 7 after the 170-cycle delay).
  uint8_t xfer(uint8_t b, bool* acked = nullptr) {
    // Taken before the byte is sent, so an interrupt raised at any point of the 1258 cycles below
    // counts as an acknowledge.
    uint32_t before = irq_count();
    sio_write(kData, b);
    sio_advance(1088);
    // The answer is ready once the 1088 cycles of the shift are over; it is fetched before the
    // pulse is waited for.
    uint8_t rx = (uint8_t)sio_read(kData);
    sio_advance(170);
    bool a = irq_count() != before;
    // A control write replaces the whole register, so the acknowledge bit is added to the current
    // value. Writing it alone would drop TX enable and select in the middle of the transaction.
    if (a) sio_write(kCtrl, ctrl | kAckBit);
    if (acked) *acked = a;
    return rx;
  }
  // Sends the bytes within the current selection and returns one answer per byte sent. Flags are
  // appended to acks without clearing it, so pass an empty vector if indexes should match the
  // bytes.
  std::vector<uint8_t> run(const std::vector<uint8_t>& out, std::vector<bool>* acks = nullptr) {
    std::vector<uint8_t> in;
    for (uint8_t b : out) {
      // A local is needed because xfer takes a bool pointer and the packed elements of
      // vector<bool> have no such address.
      bool a = false;
      in.push_back(xfer(b, &a));
      if (acks) acks->push_back(a);
    }
    return in;
  }
  ~Bus() { sio_write(kCtrl, 0); }
};

class Sio : public ::testing::Test {
 protected:
  void SetUp() override {
    sio_init();
    memcard_init_slots(nullptr, nullptr);
    sio_set_pad_connected(0, 1);
    // Buttons are active low: 0xFFFF ^ 0x0008 is 0xFFF7. A poll sends the low byte first, which is
    // the 0xF7, 0xFF pair expected in the tests below.
    sio_set_pad_state_slot(0, 0xFFFF ^ 0x0008);  // start held
  }
};

TEST_F(Sio, DigitalPollAnswersIdButtonsAndNoAckOnLastByte) {
  Bus bus;
  std::vector<bool> acks;
  auto in = bus.run({0x01, 0x42, 0x00, 0x00, 0x00}, &acks);
  // The first answer is 0xFF because it leaves while the address byte is still arriving. The
  // missing acknowledge on the fifth byte tells the guest that the reply has ended.
  EXPECT_EQ(in, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xF7, 0xFF}));
  EXPECT_EQ(acks, (std::vector<bool>{true, true, true, true, false}));
}

// Pad-sync mode (read once per process, so the poll runs in a fresh one): a
// poll still reads the same, and each byte lands in the pad's arm audit.
[[noreturn]] void pad_sync_poll_and_report() {
  // Must come before the first exchange in this process, since the setting is not looked up again
  // afterwards.
  setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
  std::vector<bool> acks;
  std::vector<uint8_t> in;
  {
    // The braces deselect the pad before the counters are fetched.
    Bus bus;
    in = bus.run({0x01, 0x42, 0x00, 0x00, 0x00}, &acks);
  }
  uint32_t a[21];
  sio_get_card_arm_audit(a);
  bool same = in == std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xF7, 0xFF} &&
              acks == std::vector<bool>{true, true, true, true, false};
  // The parent test matches this line as text, so its wording and the expected pattern have to
  // change together.
  std::fprintf(stderr, "same %d card %u pad %u armed %u no-ack %u none %u\n", same ? 1 : 0, a[0], a[7], a[8], a[9],
               a[14]);
  std::exit(0);
}

TEST_F(Sio, PadSyncExchangesAnswerAlikeAndCountInTheArmAudit) {
  // The threadsafe style starts the test program again for the child instead of just forking it. A
  // plain fork would inherit a setting the parent had already looked up, and the variable would
  // come too late.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Five bytes were exchanged with the pad: four armed a pulse and the last one did not, so 4 + 1
  // accounts for the 5.
  EXPECT_EXIT(pad_sync_poll_and_report(), ::testing::ExitedWithCode(0), "same 1 card 0 pad 5 armed 4 no-ack 1 none 0");
}

TEST_F(Sio, NegconPollCarriesTwistAndThreeAnalogButtons) {
  // The 0x40 is the twist and comes back as answer byte 5, straight after the two button bytes;
  // the three analog buttons follow it.
  sio_set_pad_type(0, 3, 0x40, 0x80, 0x80, 0x80);
  sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
  Bus bus;
  auto in = bus.run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(in, (std::vector<uint8_t>{0xFF, 0x23, 0x5A, 0xF7, 0xFF, 0x40, 0x11, 0x22, 0x33}));
}

TEST_F(Sio, MultitapSwitchesHaveNoEffectAndOnlyDirectPortsAnswer) {
  sio_set_multitap(1);
  sio_set_multitap_port(0);
  EXPECT_EQ(sio_get_multitap(), 0);
  EXPECT_EQ(sio_pad_on_multitap(2), 0);
  // Players 3 and 4 exist for the host but no guest address reaches them.
  sio_set_pad_connected(2, 1);
  // 0x0000 means every button held. If this pad leaked into port 1, byte 3 of the poll would read
  // 0x00 instead of 0xF7.
  sio_set_pad_state_slot(2, 0x0000);
  {
    Bus bus;
    auto in = bus.run({0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(in[1], 0x41) << "port 1 answers as a plain pad, not a multitap";
    EXPECT_EQ(in[3], 0xF7);
  }
  Bus port2(1);
  std::vector<bool> acks;
  auto in = port2.run({0x01, 0x42}, &acks);
  EXPECT_EQ(in[1], 0xFF) << "nothing connected on port 2";
  EXPECT_FALSE(acks[0]);
}

TEST_F(Sio, AnalogPollCarriesSticksRightBeforeLeft) {
  // The first pair, 0x10 and 0x20, is the left stick and the second the right, so the reply ends
  // 0x30, 0x40, 0x10, 0x20.
  sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
  Bus bus;
  auto in = bus.run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(in, (std::vector<uint8_t>{0xFF, 0x73, 0x5A, 0xF7, 0xFF, 0x30, 0x40, 0x10, 0x20}));
}

TEST_F(Sio, UnconnectedPortAndUnknownDeviceByteGiveNoAck) {
  Bus bus(1);  // port 2 has no pad
  // Starts as true so that the check below proves xfer stored false.
  bool acked = true;
  EXPECT_EQ(bus.xfer(0x01, &acked), 0xFF);
  EXPECT_FALSE(acked);
  // Bit 0x0080 of the status is the /ACK level, so this shows that no pulse appeared at all, not
  // merely that no interrupt was raised.
  EXPECT_EQ(sio_read(kStat) & 0x0080, 0u);
}

// A guest that looks at the /ACK level once per byte and never acknowledges
// through control bit 4 leaves the previous pulse showing when the next byte
// completes; the pad's silence after its last byte must still mean no pulse.
TEST_F(Sio, LastPollByteRaisesNoInterruptWhileThePreviousPulseStillShows) {
  // Uses the registers directly because Bus::xfer would write the acknowledge bit and remove the
  // very condition under test.
  sio_write(kCtrl, kTxEn | kSelect | kAckIrq);
  const uint8_t out[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  uint8_t in[5];
  for (int i = 0; i < 5; i++) {
    uint32_t before = irq_count();
    sio_write(kData, out[i]);
    sio_advance(1088);
    in[i] = (uint8_t)sio_read(kData);
    sio_advance(170);
    EXPECT_EQ(irq_count() != before, i < 4) << "byte " << i;
    sio_read(kStat);  // one look at the level: it stays visible for one more read
  }
  EXPECT_EQ(in[1], 0x41);
  EXPECT_EQ(in[4], 0xFF);
  SioPaceState ps;
  sio_get_pace_state(&ps);
  EXPECT_EQ(ps.v[5], 0) << "no ACK pulse pending after the last byte";
  sio_write(kCtrl, 0);
}

TEST_F(Sio, ConfigModeLockAndDeferredRequest) {
  // Each step needs its own transaction: the mode change made by one command shows in the ID of
  // the next one, here 0xF3 in place of 0x73.
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  {
    Bus bus;
    bus.run({0x01, 0x43, 0x00, 0x01, 0x00});  // enter configuration
  }
  {
    Bus bus;
    auto in = bus.run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(in[1], 0xF3);
    EXPECT_EQ(in.size(), 9u);
  }
  {
    Bus bus;
    // Byte 3 picks the mode, 0x00 for digital, and 0x03 in byte 4 sets the lock that later holds
    // back the host's request.
    bus.run({0x01, 0x44, 0x00, 0x00, 0x03, 0, 0, 0, 0});  // digital, locked
  }
  {
    Bus bus;
    bus.run({0x01, 0x43, 0x00, 0x00, 0x00, 0, 0, 0, 0});  // leave configuration
  }
  EXPECT_EQ(sio_get_pad_analog(0), kPadDigital);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
  // This files a request rather than switching at once. The poll below gives it the chance to be
  // applied, and the ID 0x41 shows that it was not.
  sio_request_pad_type(0, kPadAnalog);
  {
    Bus bus;
    auto in = bus.run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(in[1], 0x41) << "request must wait while the guest holds the lock";
  }
  // A negCon change is not held back by the lock.
  sio_request_pad_type(0, kPadNegCon);
  {
    Bus bus;
    auto in = bus.run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(in[1], 0x23);
  }
}

TEST_F(Sio, RumbleMapRoutesPollParametersToMotors) {
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  {
    Bus bus;
    bus.run({0x01, 0x43, 0x00, 0x01, 0x00});
  }
  {
    Bus bus;
    // The map is sent twice because a reply leaves while the parameters are still coming in. Here
    // just the configuration ID is checked; the second exchange reads back the six values stored
    // by this one.
    auto in = bus.run({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(in[1], 0xF3);
  }
  {
    Bus bus;
    auto in = bus.run({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(in, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
  {
    Bus bus;
    bus.run({0x01, 0x43, 0x00, 0x00, 0x00, 0, 0, 0, 0});
  }
  {
    Bus bus;
    // The map holds 0x00 in its first place and 0x01 in its second, so poll byte 3 (0xFF) drives
    // the small motor and byte 4 (0x80) the large one.
    bus.run({0x01, 0x42, 0x00, 0xFF, 0x80, 0, 0, 0, 0});
  }
  uint8_t small = 0, large = 0;
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x80);
  EXPECT_EQ(small, 0xFF);
}

TEST_F(Sio, JogConReportsSteeringAndDirection) {
  // The wheel is reported relative to the centre: 0x90 - 0x80 gives the 0x10 in byte 5.
  sio_set_pad_type(0, kPadJogCon, 0x90, 0x80, 0x80, 0x80);
  {
    Bus bus;
    auto in = bus.run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(in[1], 0xE3);
    EXPECT_EQ(in[5], 0x10);
    EXPECT_EQ(in[7], 0x01);  // turned right since the last poll
  }
  // Back at the centre the position is zero. The direction compares with the previous poll, so
  // going from 0x10 to 0x00 reads as a left turn, 0x02. Without the first poll there would be
  // nothing to compare with.
  sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
  Bus bus;
  auto in = bus.run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(in[5], 0x00);
  EXPECT_EQ(in[6], 0x00);
  EXPECT_EQ(in[7], 0x02);
}

TEST_F(Sio, LegacyConfigAcknowledgesButNeverEntersConfiguration) {
  // SetUp does not touch this switch, so the test turns it off again at its end.
  sio_set_legacy_cfg(1);
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  {
    Bus bus;
    auto in = bus.run({0x01, 0x43, 0x00, 0x01, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(in, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
  }
  Bus bus;
  bool acked = true;
  bus.xfer(0x01);
  // 0x44 is a configuration command. The missing answer and acknowledge show that the 0x43 above
  // changed no state, although its reply looked like a configuration one.
  EXPECT_EQ(bus.xfer(0x44, &acked), 0xFF);
  EXPECT_FALSE(acked);
  sio_set_legacy_cfg(0);
}

TEST_F(Sio, PipelineBuffersOneByteDropsThirdAndAckIsVisibleTwice) {
  // Here the guest writes ahead without waiting: the first byte goes to the shifter, the second
  // waits in the buffer, and the third finds both taken.
  sio_write(kCtrl, kTxEn | kSelect | kAckIrq);
  sio_write(kData, 0x01);
  sio_write(kData, 0x42);  // buffered
  sio_write(kData, 0x00);  // dropped
  SioPaceState ps;
  sio_get_pace_state(&ps);
  EXPECT_EQ(ps.v[9], 1);   // buffered
  EXPECT_EQ(ps.v[10], 1);  // dropped
  int32_t seq0 = sio_get_seq();
  // One cycle short of a full byte, to pin the completion to exactly 1088 cycles.
  sio_advance(1087);
  EXPECT_EQ(sio_get_seq(), seq0);
  sio_advance(1);
  EXPECT_EQ(sio_get_seq(), seq0 + 1);
  // The argument is an interrupt mask. The next event is the pulse at 170 cycles, well ahead of
  // the second byte, which needs 1088.
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 170u);  // ACK pulse before the second byte completes
  EXPECT_EQ(sio_cycles_to_irq(0), 0xFFFFFFFFu);    // masked: no deadline
  sio_advance(170);
  // Reading the status uses the pulse up: two reads show it and the third does not. An extra
  // status read added here would shift the result.
  EXPECT_NE(sio_read(kStat) & 0x0080, 0u);
  EXPECT_NE(sio_read(kStat) & 0x0080, 0u);
  EXPECT_EQ(sio_read(kStat) & 0x0080, 0u);
  // The buffered byte started when the first one completed, so 170 of its cycles are already spent
  // and 918 remain.
  sio_advance(1088 - 170);
  EXPECT_EQ(sio_get_seq(), seq0 + 2);
  sio_advance(170);
  // Either bit satisfies this check, while the one after the acknowledge write needs both 0x0080
  // and 0x0200 to be clear.
  EXPECT_NE(sio_read(kStat) & 0x0280, 0u);
  sio_write(kCtrl, kTxEn | kSelect | kAckBit);
  EXPECT_EQ(sio_read(kStat) & 0x0280, 0u);
}

TEST_F(Sio, AckInterruptFollowsEnableAtPulseTimeAndTxDropCancels) {
  sio_write(kCtrl, kTxEn | kSelect);  // interrupt disabled when written
  uint32_t n = irq_count();
  int32_t seq0 = sio_get_seq();
  sio_write(kData, 0x01);
  sio_advance(1088);
  // Enabled after the byte completed but before its pulse. The interrupt still arrives, so the
  // enable bit counts at pulse time and not when the byte was written.
  sio_write(kCtrl, kTxEn | kSelect | kAckIrq);
  sio_advance(170);
  EXPECT_EQ(irq_count(), n + 1);
  sio_write(kCtrl, kTxEn | kSelect | kAckIrq | kAckBit);
  sio_write(kData, 0x42);
  sio_write(kCtrl, kSelect | kAckIrq);  // TX enable dropped mid-shift
  // Far longer than the 1258 cycles a byte and its pulse take, so a byte that had survived would
  // have raised both counters.
  sio_advance(5000);
  EXPECT_EQ(irq_count(), n + 1);
  EXPECT_EQ(sio_get_seq(), seq0 + 1);
}

// ---- memory cards -------------------------------------------------------------------

struct TempDir {
  fs::path p;
  TempDir() {
    // The test name keeps the folders of different tests apart.
    p = fs::temp_directory_path() / ("kestrova_sio_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left under the same name.
    fs::remove_all(p);
    fs::create_directories(p);
  }
  ~TempDir() { fs::remove_all(p); }
};

// A file that cannot be opened yields an empty vector, so callers check the size before they
// index.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Builds a whole sector read of 140 bytes: 10 for the header, 128 of data, then checksum and end
// status. In the answers the data is at 10 to 137, the checksum at 138 and the status at 139.
std::vector<uint8_t> card_read_cmd(uint8_t msb, uint8_t lsb) {
  std::vector<uint8_t> v = {0x81, 0x52, 0, 0, msb, lsb, 0, 0, 0, 0};
  v.resize(140, 0);
  return v;
}

TEST_F(Sio, FreshFolderGetsTwoFormattedCardsAndSectorZeroReadsBack) {
  TempDir d;
  memcard_init_slots(d.p.string().c_str(), nullptr);
  for (int n = 1; n <= 2; n++) {
    auto bytes = read_file(d.p / ("card" + std::to_string(n) + ".mcd"));
    // 1024 sectors of 128 bytes. Offset 128 below is the start of sector 1, and 8192 is the start
    // of sector 64.
    ASSERT_EQ(bytes.size(), 131072u);
    EXPECT_EQ(bytes[0], 0x4D);
    EXPECT_EQ(bytes[127], 0x0E);
    EXPECT_EQ(bytes[128], 0xA0);
    EXPECT_EQ(bytes[8192], 0xFF);
  }
  card_read_summary_reset();
  // These globals stand for what the guest is executing. They are set before the read because the
  // summary records them, and cleared afterwards since they outlive the test.
  g_debug_current_func_addr = 0x80012340;
  g_debug_last_store_pc = 0x80011110;
  Bus bus;
  auto in = bus.run(card_read_cmd(0, 0));
  // The read summary names the sector, the guest function and the last store.
  const CardReadSummary* ring = nullptr;
  ASSERT_EQ(card_read_summary_get(&ring), 1u);
  EXPECT_EQ(ring[0].sector, 0u);
  EXPECT_EQ(ring[0].cmd, 0x52);
  EXPECT_EQ(ring[0].func, 0x80012340u);
  EXPECT_EQ(ring[0].last_store_pc, 0x80011110u);
  EXPECT_EQ(ring[0].data[0], 0x4D);
  g_debug_current_func_addr = g_debug_last_store_pc = 0;
  std::vector<uint8_t> head(in.begin(), in.begin() + 12);
  EXPECT_EQ(head, (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00, 0x4D, 0x43}));
  EXPECT_EQ(in[137], 0x0E);
  // The checksum is the XOR of both sector number bytes and the data. For sector 0 that comes to
  // 0x4D ^ 0x43 ^ 0x0E = 0x00.
  EXPECT_EQ(in[138], 0x00);
  EXPECT_EQ(in[139], 0x47);
}

// Builds a sector write of 138 bytes; the answer to the last one is the end status. The caller
// supplies the checksum so that a test can send a wrong one.
std::vector<uint8_t> card_write_cmd(uint16_t sector, const uint8_t* data, uint8_t checksum) {
  std::vector<uint8_t> v = {0x81, 0x57, 0, 0, (uint8_t)(sector >> 8), (uint8_t)sector};
  for (int i = 0; i < 128; i++) v.push_back(data[i]);
  v.push_back(checksum);
  v.push_back(0);
  v.push_back(0);
  v.push_back(0);
  return v;
}

TEST_F(Sio, SectorWriteChecksSumPersistsAndKeepsExtensionBytes) {
  TempDir d;
  fs::path card1 = d.p / "card1.mcd";
  {
    // A card image with 100 extra bytes behind it, numbered 1 to 100 so that a lost or shifted
    // tail shows up.
    std::vector<uint8_t> img(131072 + 100, 0);
    memcard_format(img.data());
    for (int i = 0; i < 100; i++) img[131072 + i] = (uint8_t)(i + 1);
    std::ofstream(card1, std::ios::binary).write((const char*)img.data(), (std::streamsize)img.size());
  }
  memcard_init_slots(d.p.string().c_str(), nullptr);
  auto original = read_file(card1);
  uint8_t data[128];
  for (int i = 0; i < 128; i++) data[i] = (uint8_t)(0x30 + i);
  // Starts with the two sector number bytes. The 128 consecutive data values XOR to zero, so the
  // sum stays 0x05 and the refused attempt sends 0x04.
  uint8_t sum = 0x00 ^ 0x05;
  for (uint8_t b : data) sum ^= b;
  {
    Bus bus;
    auto in = bus.run(card_write_cmd(5, data, (uint8_t)(sum ^ 1)));
    EXPECT_EQ(in.back(), 0x4E);
  }
  // Without the flush a wrongly accepted write might still sit in memory, and the comparison would
  // prove nothing.
  memcard_flush_all();
  EXPECT_EQ(read_file(card1), original) << "a refused write must not touch the file";
  {
    Bus bus;
    auto in = bus.run(card_write_cmd(5, data, sum));
    EXPECT_EQ(in[1], 0x00) << "flag byte is cleared after the first write command";
    EXPECT_EQ(in.back(), 0x47);
  }
  memcard_flush_all();
  auto after = read_file(card1);
  ASSERT_EQ(after.size(), 131172u);
  EXPECT_EQ(0, memcmp(after.data() + 5 * 128, data, 128));
  EXPECT_EQ(after[131072], 1);
  EXPECT_EQ(after[131171], 100);
  // The file was replaced whole: no temporary is left beside the cards.
  for (const auto& e : fs::directory_iterator(d.p))
    EXPECT_TRUE(e.path().filename() == "card1.mcd" || e.path().filename() == "card2.mcd") << e.path();
  memcard_shutdown();
}

// Games clear the "directory not read" bit with a dummy write to sector 0x3F.
// Whatever the guest does on the bus before it deselects, the card keeps
// answering flag 0x00 afterwards.
TEST_F(Sio, FlagStaysClearedAfterAWriteHoweverTheTransactionIsLeft) {
  struct Case {
    const char* name;
    void (*after_write)(Bus& bus);
  };
  const Case cases[] = {
      {"deselect", [](Bus&) {}},
      {"port reset", [](Bus&) { sio_write(kCtrl, 0x0040); }},
      {"pad poll", [](Bus& bus) { bus.run({0x01, 0x42, 0x00, 0x00, 0x00}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    // Every case needs a card whose flag is still 0x08, so port and cards are set up anew in each
    // round.
    sio_init();
    sio_set_pad_connected(0, 1);
    memcard_init_slots(d.p.string().c_str(), nullptr);
    uint8_t data[128] = {};
    // The data is all zero, which leaves just the sector number in the checksum.
    uint8_t sum = 0x00 ^ 0x3F;
    {
      Bus bus;
      auto in = bus.run(card_write_cmd(0x3F, data, sum));
      EXPECT_EQ(in[1], 0x08);
      EXPECT_EQ(in.back(), 0x47);
      // Runs while the card is still selected; the deselect comes when bus leaves the scope.
      c.after_write(bus);
    }
    Bus bus;
    auto in = bus.run(card_read_cmd(0, 0));
    EXPECT_EQ(in[1], 0x00);
    // The cards are shut down before TempDir deletes their folder.
    memcard_shutdown();
  }
}

TEST_F(Sio, ByteStoresReachTheRegisterThatHoldsTheByte) {
  const PsxIoWindow* w = psx_io_window_at(0x1F801040);
  ASSERT_NE(w, nullptr);
  // Mode and control share one 32-bit word, at 0x1F801048 and 0x1F80104A. The byte store that
  // follows must change control and leave the 0x000D here alone.
  w->write(0x1F801048, 0x000D, 2);
  w->write(0x1F80104A, 0x0003, 1);
  EXPECT_EQ(sio_read(kCtrl), 0x0003u);
  EXPECT_EQ(sio_read(0x1F801048), 0x000Du);  // mode untouched
  w->write(0x1F80104B, 0x55, 1);             // high byte alone: nowhere
  EXPECT_EQ(sio_read(kCtrl), 0x0003u);
  // Byte loads read the low byte of the word below.
  w->write(0x1F80104A, 0x2002, 2);
  // Control's own low byte is 0x02, so 0x0D can only have come from the mode register.
  EXPECT_EQ(w->read(0x1F80104A, 1), 0x0Du);
  sio_write(kCtrl, 0);
}

TEST_F(Sio, IdentifyAnswersAndEmptySlotIsNotAcknowledged) {
  TempDir d;
  // The first slot has no file name and takes its card from the folder; the second is switched
  // off.
  MemcardSlotSpec specs[2] = {{nullptr, 1}, {nullptr, 0}};
  memcard_init_slots(d.p.string().c_str(), specs);
  {
    Bus bus;
    auto in = bus.run({0x81, 0x53, 0, 0, 0, 0, 0, 0});
    // The last four bytes read as 0x0400 and 0x0080: 1024 times 128 is 131072, the size of a card
    // image.
    EXPECT_EQ(in, (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  }
  Bus bus(1);
  bool acked = true;
  bus.xfer(0x81, &acked);
  EXPECT_FALSE(acked);
  EXPECT_EQ(bus.xfer(0x52), 0xFF);
}

// A run killed while replacing a card leaves NAME.tmp.PID.N beside it. The
// next start removes those of processes that are gone and nothing else.
TEST_F(Sio, StartRemovesStaleCardTemporariesOfDeadProcessesOnly) {
  TempDir d;
  const pid_t dead = fork();
  // _exit leaves the child without running the parent's exit handlers or flushing its copied
  // buffers.
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  // Reaping is required: until then the child remains as a zombie and its process number still
  // counts as existing.
  waitpid(dead, nullptr, 0);
  const std::string gone = std::to_string(dead), live = std::to_string(getppid()), me = std::to_string(getpid());
  // Names with a living process, a missing or non-numeric counter, another card name or another
  // infix must stay.
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"card1.mcd.tmp." + gone + ".3", true},  {"card2.mcd.tmp." + gone + ".0", true},
      {"card1.mcd.tmp." + live + ".1", false}, {"card1.mcd.tmp." + me + ".2", false},
      {"card1.mcd.tmp." + gone, false},        {"card1.mcd.tmp." + gone + ".x", false},
      {"other.mcd.tmp." + gone + ".1", false}, {"card1.mcd.bak." + gone + ".1", false},
  };
  for (const Case& c : cases) std::ofstream(d.p / c.name) << "partial";
  memcard_init_slots(d.p.string().c_str(), nullptr);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(d.p / c.name), !c.removed) << c.name;
  EXPECT_TRUE(memcard_is_present(0));
}

TEST_F(Sio, CardFilesThatCannotBeUsedAreNeverReplaced) {
  TempDir d;
  fs::path card1 = d.p / "card1.mcd", card2 = d.p / "card2.mcd";
  fs::create_directory(card1);  // exists, cannot be read as a card
  {
    std::ofstream f(card2, std::ios::binary);
    f << "too short";
  }
  // Capturing has to begin before the slots are set up, because the messages are written during
  // that call.
  testing::internal::CaptureStderr();
  memcard_init_slots(d.p.string().c_str(), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(memcard_is_present(0));
  EXPECT_FALSE(memcard_is_present(1));
  EXPECT_NE(log.find("memory card 1: " + card1.string()), std::string::npos) << log;
  EXPECT_NE(log.find("memory card 2: " + card2.string() + " holds 9 bytes, not a 131072-byte card image; the card "
                     "stays unplugged"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_directory(card1));
  EXPECT_EQ(fs::file_size(card2), 9u);
}

TEST_F(Sio, CardNamesTooLongToKeepLeaveTheCardUnplugged) {
  // Cut to what the slot keeps, the name would be another file: nothing
  // may be created under it, and a rebind to it is refused.
  TempDir d;
  // Each part stays below the usual 255-character limit for one name, so just the length of the
  // whole path is at issue.
  const fs::path long_dir = d.p / std::string(200, 'a') / std::string(200, 'b');
  const std::string path = (long_dir / (std::string(150, 'c') + ".mcd")).string();
  ASSERT_GT(path.size(), 511u);
  MemcardSlotSpec specs[2] = {{path.c_str(), 1}, {nullptr, 0}};
  testing::internal::CaptureStderr();
  memcard_init_slots(nullptr, specs);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(memcard_is_present(0));
  EXPECT_NE(log.find("memory card 1: the file name is longer than 511 characters"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(d.p));

  MemcardSlotSpec first_only[2] = {{nullptr, 1}, {nullptr, 0}};
  memcard_init_slots(d.p.string().c_str(), first_only);
  ASSERT_TRUE(memcard_is_present(0));
  const char* bound = nullptr;
  memcard_debug_info(0, &bound, nullptr, nullptr, nullptr);
  // Copied into a string, as the pointer refers to storage owned by the card module, which a
  // rebind could overwrite.
  const std::string before = bound;
  EXPECT_EQ(memcard_rebind_path(0, path.c_str()), -1);
  EXPECT_EQ(memcard_rebind_dir((long_dir / std::string(150, 'c')).string().c_str()), -1);
  memcard_debug_info(0, &bound, nullptr, nullptr, nullptr);
  EXPECT_EQ(bound, before);
  EXPECT_FALSE(fs::exists(d.p / std::string(200, 'a')));
}

TEST_F(Sio, BothSlotsOnOneFileLeaveTheSecondUnplugged) {
  TempDir d;
  // The extra "." makes the two names differ as text while they lead to the same file, so
  // comparing strings would not catch it.
  const std::string one = (d.p / "shared.mcd").string(), other = (d.p / "." / "shared.mcd").string();
  MemcardSlotSpec specs[2] = {{one.c_str(), 1}, {other.c_str(), 1}};
  testing::internal::CaptureStderr();
  memcard_init_slots(nullptr, specs);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(memcard_is_present(0));
  EXPECT_FALSE(memcard_is_present(1));
  EXPECT_NE(log.find("memory card 2: " + other + " is card 1's file"), std::string::npos) << log;
  uint8_t data[128] = {1, 2, 3};
  EXPECT_EQ(memcard_write_sector(1, 64, data), -1);
  memcard_flush_all();
  // Sector 64 is still 0xFF as formatted; a write that got through would have left 1 here.
  EXPECT_EQ(read_file(one)[64 * 128], 0xFF);
  // A rebind onto the other slot's file leaves the slot's binding as it was.
  const std::string two = (d.p / "two.mcd").string();
  ASSERT_EQ(memcard_rebind_path(1, two.c_str()), 0);
  EXPECT_EQ(memcard_rebind_path(1, other.c_str()), -1);
  // Each of these two calls aims one slot at the other's file and passes null for the other slot.
  // Both bindings must come out unchanged.
  memcard_rebind_paths(nullptr, one.c_str());
  memcard_rebind_paths(two.c_str(), nullptr);
  const char* bound[2] = {};
  for (int s = 0; s < 2; s++) memcard_debug_info(s, &bound[s], nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(bound[0]), one);
  EXPECT_EQ(std::string(bound[1]), two);
}

TEST_F(Sio, OversizedExtensionLoadsButRefusesWrites) {
  TempDir d;
  fs::path card1 = d.p / "card1.mcd";
  {
    // The tail is 131073 bytes, one more than a card image.
    std::vector<uint8_t> img(131072 + 131073, 0x11);
    memcard_format(img.data());
    std::ofstream(card1, std::ios::binary).write((const char*)img.data(), (std::streamsize)img.size());
  }
  auto original = read_file(card1);
  memcard_init_slots(d.p.string().c_str(), nullptr);
  ASSERT_TRUE(memcard_is_present(0));
  uint8_t data[128] = {};
  // The write succeeds in memory. The refusal appears at the flush, as result -2, and the file
  // keeps its contents.
  ASSERT_EQ(memcard_write_sector(0, 3, data), 0);
  memcard_flush(0);
  EXPECT_EQ(memcard_last_flush_result(0), -2);
  EXPECT_EQ(read_file(card1), original);
}

// ---- snapshots ---------------------------------------------------------------------

TEST_F(Sio, SnapshotRoundTripKeepsByteInFlight) {
  sio_write(kCtrl, kTxEn | kSelect | kAckIrq);
  sio_write(kData, 0x01);
  sio_advance(1088);
  sio_write(kData, 0x42);
  // Stops the second byte part-way: 500 cycles are done and 588 remain, which is what the advance
  // after the restore supplies.
  sio_advance(500);
  uint8_t a[kSioSnapshotBytes], b[kSioSnapshotBytes];
  ASSERT_EQ(sio_snapshot_bytes(), kSioSnapshotBytes);
  ASSERT_EQ(sio_snapshot_write(a), kSioSnapshotBytes);
  sio_init();
  ASSERT_TRUE(sio_snapshot_read(a, sizeof a));
  // Writing the restored state out again and comparing the bytes covers the whole snapshot, not
  // just the fields read back later.
  sio_snapshot_write(b);
  EXPECT_EQ(0, memcmp(a, b, sizeof a));
  sio_set_pad_connected(0, 1);
  sio_advance(588);
  // 0x41 is the pad's answer to 0x42, so both the shift and the place in the pad protocol came
  // through the restore.
  EXPECT_EQ(sio_read(kData), 0x41u);
}

TEST_F(Sio, SnapshotLengthsAndDamage) {
  uint8_t buf[kSioSnapshotBytes + 1] = {};
  sio_snapshot_write(buf);
  EXPECT_FALSE(sio_snapshot_read(buf, 598));
  EXPECT_FALSE(sio_snapshot_read(buf, 550));
  EXPECT_FALSE(sio_snapshot_read(nullptr, 597));
  // The short form ends at 549, where the rumble maps of the four slots begin, six bytes each at
  // 549, 555, 561 and 567. They must come out as 00 01 FF FF FF FF although the input did not
  // carry them.
  ASSERT_TRUE(sio_snapshot_read(buf, 549));
  uint8_t again[kSioSnapshotBytes];
  sio_snapshot_write(again);
  const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int s = 0; s < 4; s++) EXPECT_EQ(0, memcmp(again + 549 + s * 6, map, 6));

  // Unlike the bad index further down, this does not refuse the snapshot: it loads, and the pad
  // protocol falls back to idle with an answer length of 0.
  buf[31] = 9;  // answer length beyond the 8 a transaction can use
  buf[15] = 2;
  ASSERT_TRUE(sio_snapshot_read(buf, 597));
  sio_snapshot_write(again);
  EXPECT_EQ(again[15], 0);  // pad protocol idle
  EXPECT_EQ(again[31], 0);

  // An index that would address past the sector buffer refuses the whole section.
  uint8_t bad[kSioSnapshotBytes];
  sio_snapshot_write(bad);
  // The sector buffer has 128 bytes, so 200 is out of range. The 0x5A in byte 0 is a marker: if it
  // turned up afterwards, part of the refused snapshot would have been applied.
  bad[187] = 200;
  bad[0] = 0x5A;
  EXPECT_FALSE(sio_snapshot_read(bad, 597));
  sio_snapshot_write(again);
  EXPECT_NE(again[0], 0x5A);

  // A byte count since select restored at its largest value stays there
  // as bytes go by instead of wrapping round.
  uint8_t big[kSioSnapshotBytes];
  sio_snapshot_write(big);
  // 0x7FFFFFFF in little-endian order, the largest signed 32-bit value.
  const uint8_t max_count[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  std::memcpy(big + 525, max_count, 4);
  // Bytes 6 and 7 hold the control value. TX enable and select must be on, or the byte sent below
  // would not move and the count would not be put to the test.
  big[6] = kTxEn | kSelect;  // taken while selected
  big[7] = 0;
  ASSERT_TRUE(sio_snapshot_read(big, sizeof big));
  sio_write(kData, 0x01);
  sio_advance(1088);
  sio_snapshot_write(again);
  EXPECT_EQ(0, memcmp(again + 525, max_count, 4));
  sio_write(kCtrl, 0);
}

}  // namespace
