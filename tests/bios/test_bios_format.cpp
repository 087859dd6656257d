// The BIOS's printf/sprintf formatter, built for the host: a table of
// formats with the text each gives.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#define BIOS_PRINTF_HOST_TEST 1
extern "C" {
#include "bios/lib_printf.c"
}

namespace {

std::string fmt(const char* f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  int n = vsprintf(buf, f, ap);
  va_end(ap);
  EXPECT_EQ(n, int(std::string(buf).size())) << f;
  return buf;
}

TEST(BiosFormat, ConversionsFlagsWidthsAndPrecisions) {
  EXPECT_EQ(fmt("%d %i %D", -42, 7, 123), "-42 7 123");
  EXPECT_EQ(fmt("%u %U", 3000000000u, 5u), "3000000000 5");
  EXPECT_EQ(fmt("%d", int32_t(0x80000000u)), "-2147483648");
  EXPECT_EQ(fmt("[%5d|%-5d|%05d|%+d|% d|%+d]", 42, 42, -42, 5, 5, -5), "[   42|42   |-0042|+5| 5|-5]");
  EXPECT_EQ(fmt("%x %X %#x %#X %08X %p", 0xBEEFu, 0xBEEFu, 255u, 255u, 0x1234u, 0xABCu), "beef BEEF 0xff 0XFF 00001234 abc");
  EXPECT_EQ(fmt("%o %#o %#o %O", 8u, 8u, 0u, 9u), "10 010 0 11");
  EXPECT_EQ(fmt("%.3d|%.0d|%6.3d", 7, 0, -7), "007||  -007");
  EXPECT_EQ(fmt("[%s|%5s|%-5s|%.2s|%*s|%-*d]", "abc", "ab", "ab", "xyz", 4, "q", 3, 1), "[abc|   ab|ab   |xy|   q|1  ]");
  EXPECT_EQ(fmt("%*d|%.*d", -4, 3, 3, 5), "3   |005");
  EXPECT_EQ(fmt("%c%c|%3c|%%", 'O', 'K', 'z'), "OK|  z|%");
  EXPECT_EQ(fmt("%hd %hx %ld %lx", 0x1FFFF, 0x18000, 9, 0xAu), "-1 ffff8000 9 a");
  // 'h' sign-extends the low half for the unsigned conversions too, so an
  // unsigned halfword past 7FFFh prints as a giant 32-bit number; the
  // force-32-bit letters D, U, O and p ignore it.
  EXPECT_EQ(fmt("%hu %hu %ho", 0xFFFFu, 0x7FFFu, 0x8000u), "4294967295 32767 37777700000");
  EXPECT_EQ(fmt("%hD %hU %hO %hp", 0x1FFFF, 0x1FFFFu, 0x18000u, 0x18000u), "131071 131071 300000 18000");
  EXPECT_EQ(fmt("%s", (const char*)nullptr), "<NULL>");
  EXPECT_EQ(fmt("100%"), "100%");
  EXPECT_EQ(fmt("%q|%5"), "%q|%5");
}

TEST(BiosFormat, PercentNStoresTheCountSoFar) {
  int32_t n = -1;
  int16_t h[2] = {-1, 0x55};
  EXPECT_EQ(fmt("abc%n de%hn", &n, &h[0]), "abc de");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(h[0], 6);
  EXPECT_EQ(h[1], 0x55);
}

}  // namespace
