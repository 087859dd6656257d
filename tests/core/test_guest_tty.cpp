// Guest TTY lines and ring, and the kernel patch-range comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"
#include "runtime/core/kernel_patch_ranges.h"

namespace {

// The cast keeps bytes above 0x7F from reaching the call as negative values where char is signed.
void put(const std::string& s) {
  for (char c : s) psx_guest_tty_putchar((unsigned char)c);
}

TEST(GuestTty, LinesDropCarriageReturnsAndSplitAt256Characters) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  put("XY\r\nZ");
  // Z has no newline yet, so it stays pending and only the finished line is printed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: XY\n");
  uint8_t buf[8];
  uint64_t total = 0;
  // The ring holds the raw bytes, so the carriage return, the newline and the pending Z all count:
  // five in, five out.
  ASSERT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 5u);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(std::string((char*)buf, 5), "XY\r\nZ");

  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  put(std::string(300, 'a'));
  // The 256th character ends a line without a newline; the other 300 - 256 = 44 wait for the one
  // put below.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: " + std::string(256, 'a') + "\n");
  testing::internal::CaptureStderr();
  put("\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: " + std::string(44, 'a') + "\n");
}

TEST(GuestTty, SnapshotKeepsTheNewest64KbInOrder) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  for (uint32_t i = 0; i < 70000; i++) psx_guest_tty_putchar('A' + (i % 26));
  testing::internal::GetCapturedStderr();
  std::vector<uint8_t> buf(100000);
  uint64_t total = 0;
  ASSERT_EQ(psx_guest_tty_snapshot(buf.data(), buf.size(), &total), 65536u);
  EXPECT_EQ(total, 70000u);
  // The oldest 70000 - 65536 = 4464 bytes are gone; 4464 % 26 = 18, so the first byte kept is 'S'.
  EXPECT_EQ(buf[0], 'A' + (70000 - 65536) % 26);
  EXPECT_EQ(buf[65535], 'A' + 69999 % 26);
  EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, nullptr), 10u);
  psx_guest_tty_reset();
}

TEST(KernelPatchRanges, BodiesCompareOnlyOutsideThePatchedSpans) {
  static uint8_t ram[0x5000], rom[0x80000];
  const uint32_t win = 0x500, rom_off = 0x1E4D4;
  const BiosKernelPatchRange ranges[] = {{0x27B4, 0x27E4}, {0x281C, 0x282C}, {0x357C, 0x358C}};
  memset(ram, 0x11, sizeof ram);
  memset(rom, 0x11, sizeof rom);
  uint64_t skips = 0;
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram, rom, win, rom_off, 0x2700, 0x2900, &skips), 0);
  // The third span starts at 0x357C, beyond the compared body, so it is not counted.
  EXPECT_EQ(skips, 2u);
  ram[0x27C0] = 0x99;  // inside a patch span: still a match
  ram[0x2820] = 0x99;
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram, rom, win, rom_off, 0x2700, 0x2900, nullptr), 0);
  // The first byte of the body, the first byte after a span (span ends are exclusive) and the last
  // byte before the body's end.
  for (uint32_t at : {0x2700u, 0x27E4u, 0x28FFu}) {
    ram[at] = 0x99;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram, rom, win, rom_off, 0x2700, 0x2900, nullptr), 1) << at;
    EXPECT_EQ(psx_kernel_patch_cmp(nullptr, 0, ram, rom, win, rom_off, 0x2700, 0x2900, nullptr), 1);
    ram[at] = 0x11;
  }
  skips = 0;
  // RAM still differs at 0x27C0, yet nothing is left to compare outside the span.
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram, rom, win, rom_off, 0x27C0, 0x27D0, &skips), 0);  // wholly inside
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 3, 0x282C), 1);
  EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 3, 0x281C), 0);
}

}  // namespace
