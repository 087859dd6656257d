// Fuzz driver for what the serial port reads from outside: memory-card
// files (the player's own, or copies a peer or a tool produced) and the
// port's section of machine states. Each target takes one input and drives
// the card or pad protocol through the port registers the way a guest does.
//
//   card      the bytes of a card file: loaded, its directory frames and a
//             few sectors read, one sector written, flushed. A card that
//             cannot be used must leave its file exactly as it was; a usable
//             one must hold the written sector and keep its extension bytes.
//   snapshot  the port's state section: read, then the interrupted exchange
//             and a whole pad poll and card read carried on from it. A
//             section that was accepted must write a section that is
//             accepted again.
//
// Built with sanitizers and run for a few seconds per target by CTest
// (fuzz_sio <target> <seconds>): inputs are random mutations of small valid
// seeds. A crash, sanitizer report, hang or broken rule is the failure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/sio/memcard.h"
#include "runtime/sio/sio.h"
#include "tests/fuzz_bytes.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kData = 0x1F801040, kCtrl = 0x1F80104A;
constexpr uint16_t kTxEn = 0x0001, kSelect = 0x0002, kAckBit = 0x0010, kAckIrq = 0x1000;

fs::path g_dir;
std::mt19937 g_rng(20270101);
uint64_t g_used;  // inputs the code under test accepted

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_sio: %s\n", what);
  std::abort();
}

Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                             std::streamsize(b.size()));
}

// One byte exchange as a polling guest makes it, acknowledging the
// interrupt when the device answered with one.
uint8_t xfer(uint8_t b) {
  const uint16_t ctrl = kTxEn | kSelect | kAckIrq;
  uint32_t before = sio_get_irq_ring(nullptr, nullptr);
  sio_write(kData, b);
  sio_advance(1088);
  uint8_t rx = uint8_t(sio_read(kData));
  sio_advance(170);
  if (sio_get_irq_ring(nullptr, nullptr) != before) sio_write(kCtrl, ctrl | kAckBit);
  return rx;
}

Bytes transaction(const Bytes& out) {
  sio_write(kCtrl, kTxEn | kSelect | kAckIrq);
  Bytes in;
  for (uint8_t b : out) in.push_back(xfer(b));
  sio_write(kCtrl, 0);
  return in;
}

Bytes card_read(uint16_t sector) {
  Bytes v = {0x81, 0x52, 0, 0, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
  v.resize(140, 0);
  return transaction(v);
}

uint8_t card_write(uint16_t sector, const uint8_t data[128], bool good_sum) {
  uint8_t sum = uint8_t(sector >> 8) ^ uint8_t(sector);
  Bytes v = {0x81, 0x57, 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
  for (int i = 0; i < 128; i++) v.push_back(data[i]), sum ^= data[i];
  v.push_back(good_sum ? sum : uint8_t(sum ^ 0x01));
  v.insert(v.end(), {0, 0, 0});
  return transaction(v).back();
}

// ---- card files ------------------------------------------------------------------

void fuzz_card(const uint8_t* d, size_t n) {
  const Bytes original(d, d + n);
  const fs::path path = g_dir / "card1.mcd";
  write_file(path, original);
  MemcardSummary summary;
  memcard_summary_path(path.string().c_str(), &summary);
  const std::string p = path.string();
  MemcardSlotSpec specs[2] = {{p.c_str(), 1}, {nullptr, 0}};
  sio_init();
  memcard_init_slots(nullptr, specs);
  const bool present = memcard_is_present(0);
  g_used += present;
  if (present != (n >= kMemcardBytes)) fail("a card file was plugged in or refused by the wrong rule");
  const bool writable = present && n - kMemcardBytes <= kMemcardMaxExtensionBytes;

  transaction({0x81, 0x53, 0, 0, 0, 0, 0, 0});
  for (uint16_t frame = 0; frame < 16; frame += uint16_t(1 + g_rng() % 4)) {
    Bytes in = card_read(frame);
    if (present && std::memcmp(&in[10], &original[frame * 128u], 128) != 0) fail("a sector read differs from the file");
  }
  card_read(uint16_t(g_rng()));  // any sector number, also past the card
  uint8_t data[128];
  for (uint8_t& b : data) b = uint8_t(g_rng());
  const uint16_t sector = uint16_t(g_rng() % kMemcardSectors);
  card_write(uint16_t(g_rng() % 0x800), data, false);
  const uint8_t end = card_write(sector, data, true);
  memcard_flush_all();

  Bytes want = original;
  if (writable) std::memcpy(&want[sector * 128u], data, 128);
  if (read_file(path) != want)
    fail(writable ? "the written card file lost the sector or its extension bytes"
                  : "a card that cannot be written had its file replaced");
  if ((end == 0x47) != writable) fail("a sector write reported the wrong end status");
}

// ---- port sections ------------------------------------------------------------------

void fuzz_snapshot(const uint8_t* d, size_t n) {
  sio_init();
  sio_set_pad_connected(0, 1);
  sio_set_pad_connected(1, 1);
  if (!sio_snapshot_read(d, uint32_t(n))) return;
  g_used++;
  // Carry on with whatever exchange the section stopped in, then whole ones.
  sio_write(kCtrl, kTxEn | kSelect | kAckIrq);
  for (int i = 0; i < 24; i++) xfer(uint8_t(g_rng() % 3 ? 0 : g_rng()));
  sio_write(kCtrl, 0);
  transaction({0x01, 0x42, 0x00, 0x00, 0x00, 0, 0, 0, 0});
  transaction({0x01, 0x43, 0x00, 0x01, 0x00});
  transaction({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  card_read(uint16_t(g_rng() % 64));
  sio_advance(100000);
  uint8_t again[kSioSnapshotBytes];
  if (sio_snapshot_write(again) != kSioSnapshotBytes) fail("the port cannot write its section");
  if (!sio_snapshot_read(again, kSioSnapshotBytes)) fail("the port refused the section it wrote");
}

// Sections taken in the middle of a pad poll, a card read, a card write and
// an identify, plus the shorter older lengths.
std::vector<Bytes> snapshot_seeds() {
  std::vector<Bytes> out;
  auto take = [&](const Bytes& bytes) {
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_write(kCtrl, kTxEn | kSelect | kAckIrq);
    for (uint8_t b : bytes) xfer(b);
    sio_write(kData, 0);
    sio_advance(500);
    Bytes s(kSioSnapshotBytes);
    sio_snapshot_write(s.data());
    sio_write(kCtrl, 0);
    out.push_back(s);
  };
  take({0x01, 0x42});
  take({0x81, 0x52, 0, 0, 0, 1, 0, 0, 0, 0, 0x11, 0x22});
  take({0x81, 0x57, 0, 0, 0, 2, 1, 2, 3, 4, 5});
  take({0x81, 0x53, 0, 0});
  for (uint32_t len : {549u, 581u, 589u}) out.push_back(Bytes(out[0].begin(), out[0].begin() + len));
  return out;
}

std::vector<Bytes> card_seeds() {
  Bytes blank(kMemcardBytes);
  memcard_format(blank.data());
  Bytes saved = blank;
  // One save of two blocks: the first and the continuation directory frame.
  uint8_t* f1 = &saved[128];
  f1[0] = 0x51, f1[4] = 0x00, f1[5] = 0x40, f1[8] = 0x01, f1[9] = 0x00;
  std::memcpy(f1 + 10, "BESLUS-00001GAME", 16);
  uint8_t* f2 = &saved[256];
  f2[0] = 0x52, f2[8] = 0xFF, f2[9] = 0xFF;
  for (uint8_t* f : {f1, f2}) {
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= f[i];
    f[127] = x;
  }
  for (size_t i = 8192; i < 3 * 8192; i++) saved[i] = uint8_t(i * 7);
  Bytes with_ext = saved;
  for (int i = 0; i < 100; i++) with_ext.push_back(uint8_t(i + 1));
  Bytes short_file(saved.begin(), saved.begin() + 8192);
  return {blank, saved, with_ext, short_file};
}

using Target = void (*)(const uint8_t*, size_t);

Target pick(const std::string& name) {
  if (name == "card") return fuzz_card;
  if (name == "snapshot") return fuzz_snapshot;
  return nullptr;
}

void mutate(Bytes& v, std::mt19937& rng, bool card) {
  static const uint32_t kInts[] = {0, 1, 2, 3, 4, 0x7F, 0x80, 0xFF, 127, 128, 129, 200, 0x3FF, 0x400,
                                   22, 23, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFF};
  int rounds = 1 + int(rng() % 6);
  for (int r = 0; r < rounds && !v.empty(); r++) {
    size_t at = rng() % v.size();
    switch (rng() % 6) {
      case 0: fuzz_byte_op(v, at, rng, kFuzzFlipBit); break;
      case 1: fuzz_byte_op(v, at, rng, kFuzzRandomByte); break;
      case 2: fuzz_put_le32(v, at, kInts[rng() % (sizeof(kInts) / 4)]); break;
      case 3:
        if (card) {
          // File sizes around the image and extension limits.
          static const size_t kSizes[] = {0, 1, 128, 8192, kMemcardBytes - 1, kMemcardBytes, kMemcardBytes + 1,
                                          kMemcardBytes + kMemcardMaxExtensionBytes,
                                          kMemcardBytes + kMemcardMaxExtensionBytes + 1};
          v.resize(rng() % 2 ? kSizes[rng() % (sizeof(kSizes) / sizeof(kSizes[0]))] : size_t(rng() % (300u << 10)),
                   uint8_t(rng()));
        } else {
          static const size_t kLens[] = {549, 581, 589, 597, 596, 598, 0};
          v.resize(kLens[rng() % (sizeof(kLens) / sizeof(kLens[0]))], 0);
        }
        break;
      case 4:
        // Directory frames and card sections mostly sit in the first bytes.
        fuzz_byte_op(v, rng() % std::min<size_t>(v.size(), card ? 2048 : 600), rng, kFuzzRandomByte);
        break;
      default: fuzz_byte_op(v, at, rng, kFuzzCopyRun); break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !pick(argv[1])) {
    std::fprintf(stderr, "usage: fuzz_sio card|snapshot [seconds]\n");
    return 2;
  }
  const std::string name = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  g_dir = fs::temp_directory_path() / ("kestrova_fuzz_sio_" + std::to_string(getpid()));
  fs::create_directories(g_dir);
  sio_init();
  if (name == "snapshot") memcard_init_slots((g_dir / "cards").string().c_str(), nullptr);
  Target target = pick(name);
  std::vector<Bytes> pool = name == "card" ? card_seeds() : snapshot_seeds();
  const bool card = name == "card";
  const uint64_t runs =
      fuzz_run_for(seconds, pool, [&](Bytes& v, std::mt19937& r) { mutate(v, r, card); }, target);
  memcard_shutdown();
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  std::printf("fuzz_sio %s: %llu inputs (%llu accepted), no fault\n", name.c_str(), (unsigned long long)runs,
              (unsigned long long)g_used);
  return 0;
}
