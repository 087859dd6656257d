// The debug PNG writer: stored deflate blocks, the block split at 65,535
// bytes, chunk CRCs, and files that a real decoder reads back.
#include "runtime/debug/debug_png.h"
#include "runtime/checksum/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
    FILE* f = std::tmpfile();
    EXPECT_EQ(png_write_channels(f, rgb.data(), w, h, 3), 1);
    std::vector<uint8_t> out(size_t(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The IDAT payload of a file with one IDAT right after IHDR.
std::vector<uint8_t> idat(const std::vector<uint8_t>& png) {
    size_t o = 8 + 12 + 13;
    EXPECT_EQ(std::string(png.begin() + long(o) + 4, png.begin() + long(o) + 8), "IDAT");
    uint32_t len = be32(&png[o]);
    return std::vector<uint8_t>(png.begin() + long(o) + 8, png.begin() + long(o) + 8 + len);
}

TEST(DebugPng, OnePixelImageHasTheStoredBlockLayout) {
    std::vector<uint8_t> png = encode({0x12, 0x34, 0x56}, 1, 1);
    const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(std::equal(sig, sig + 8, png.begin()));
    const uint8_t raw[4] = {0, 0x12, 0x34, 0x56};
    uint32_t adler = adler32_compute(raw, 4);
    EXPECT_EQ(adler, uint32_t(adler32(1, raw, 4)));
    std::vector<uint8_t> want = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 0x12, 0x34, 0x56,
                                 uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    EXPECT_EQ(idat(png), want);
    // IEND closes the file with its fixed CRC.
    std::vector<uint8_t> iend(png.end() - 12, png.end());
    EXPECT_EQ(iend, (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    // IHDR: 1x1, 8-bit RGB, and its CRC as zlib computes it.
    EXPECT_EQ(be32(&png[16]), 1u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 2);
    EXPECT_EQ(be32(&png[8 + 8 + 13]), uint32_t(crc32(0, &png[12], 17)));
}

TEST(DebugPng, BlocksSplitAt65535BytesAndInflateBack) {
    // Raw stream = height * (1 + 3 * width) bytes.
    struct Case {
        uint32_t w, h;
        size_t raw;
        int blocks;
    };
    const Case cases[] = {{28, 771, 65535, 1}, {1, 16384, 65536, 2}, {1, 16383, 65532, 1}, {300, 200, 180200, 3}};
    for (const Case& c : cases) {
        std::vector<uint8_t> rgb(size_t(c.w) * c.h * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 251);
        std::vector<uint8_t> z = idat(encode(rgb, c.w, c.h));
        ASSERT_EQ(z.size(), 2 + c.raw + 5 * size_t(c.blocks) + 4) << c.w << "x" << c.h;
        EXPECT_EQ(z[2], c.blocks == 1 ? 1 : 0);
        size_t first = c.raw < 65535 ? c.raw : 65535;
        EXPECT_EQ(size_t(z[3] | z[4] << 8), first);
        std::vector<uint8_t> back(c.raw);
        uLongf n = uLongf(back.size());
        ASSERT_EQ(uncompress(back.data(), &n, z.data(), uLong(z.size())), Z_OK);
        ASSERT_EQ(n, c.raw);
        for (uint32_t y = 0; y < c.h; ++y) {
            ASSERT_EQ(back[y * (1 + 3 * c.w)], 0);
            ASSERT_EQ(0, std::memcmp(&back[y * (1 + 3 * c.w) + 1], &rgb[size_t(y) * c.w * 3], c.w * 3));
        }
    }
    // 65,536 bytes: the second block holds the last byte.
    std::vector<uint8_t> z = idat(encode(std::vector<uint8_t>(16384 * 3, 1), 1, 16384));
    EXPECT_EQ(z[2 + 5 + 65535], 1);
    EXPECT_EQ(z[2 + 5 + 65535 + 1], 1);
    EXPECT_EQ(z[2 + 5 + 65535 + 2], 0);
}

}  // namespace
