// Probe and decode of replacement images: every refusal with its message,
// the size edges, and what the decoded pixels hold.
#include "runtime/gpu/textures/texture_image.h"
#include "tests/gpu/textures/texture_fixtures.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// The tests feed small images, built or damaged in memory, to the probe and the decoder and
// compare the exact error text as well as the result. The probe judges the header, size and
// budget; decode passes on the probe's refusals and adds its own for the payload. Output records
// are reused or filled with junk first, which shows that a refusal clears them. Budgets and limits
// count bytes in 64 bits, so ~0 can stand for no limit from the caller.
constexpr uint64_t kMiB = 1024 * 1024;

struct ProbeCase {
  const char* what;
  Bytes data;
  uint64_t budget;
  const char* message;  // null: accepted
};

// The RIFF and WEBP marks are right, so the data is taken for WebP and must fail as a malformed
// WebP header rather than as an unknown format.
Bytes riff_webp_garbage() {
  Bytes b = {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 1, 2, 3, 4, 5, 6, 7, 8};
  return b;
}

TEST(TextureImage, ProbeRefusesEachBadInputWithItsMessage) {
  Bytes png_bad = png_header_only(4, 4);
  // The signature takes 8 bytes and the chunk length 4, so byte 12 is the first letter of the
  // chunk type.
  png_bad[12] = 'X';  // the first chunk is no IHDR
  Bytes truncated_header = png_header_only(4, 4);
  // The IHDR data begins at byte 16, so 20 bytes keep the whole width and lose the height.
  truncated_header.resize(20);
  // At four bytes a pixel 8192 x 2048 is exactly 64 MiB and one more row is refused even with the
  // budget at ~0, so the ceiling holds whatever the caller allows. A smaller budget does count:
  // 1024 x 1025 needs 4 KiB more than 4 MiB. The message names 64 MiB in both cases.
  const ProbeCase cases[] = {
      {"one byte", {0x89}, 64 * kMiB, "texture image must be PNG, JPEG, or WebP"},
      {"unknown", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, 64 * kMiB, "texture image must be PNG, JPEG, or WebP"},
      {"jpeg start only", {0xFF, 0xD8, 0x00}, 64 * kMiB, "malformed JPEG texture image header"},
      {"png without ihdr", png_bad, 64 * kMiB, "malformed PNG texture image header"},
      {"png cut in ihdr", truncated_header, 64 * kMiB, "malformed PNG texture image header"},
      {"png zero width", png_header_only(0, 5), 64 * kMiB, "malformed PNG texture image header"},
      {"webp garbage", riff_webp_garbage(), 64 * kMiB, "malformed WebP texture image header"},
      {"webp animated", webp_animated(4, 4), 64 * kMiB, "animated WebP texture images are unsupported"},
      {"8192 x 2048", png_header_only(8192, 2048), 64 * kMiB, nullptr},
      {"8192 x 2048 huge budget", png_header_only(8192, 2048), ~0ull, nullptr},
      {"8192 x 2049", png_header_only(8192, 2049), ~0ull, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"8193 x 1", png_header_only(8193, 1), ~0ull, "texture image dimensions exceed 8192 pixels per side"},
      {"1 x 8193", png_header_only(1, 8193), ~0ull, "texture image dimensions exceed 8192 pixels per side"},
      {"jpeg 9000 x 10", jpeg_header_only(9000, 10), ~0ull, "texture image dimensions exceed 8192 pixels per side"},
      {"jpeg 10 x 10 header", jpeg_header_only(10, 10), 64 * kMiB, nullptr},
      {"1024 x 1024 in 4 MiB", png_header_only(1024, 1024), 4 * kMiB, nullptr},
      {"1024 x 1025 in 4 MiB", png_header_only(1024, 1025), 4 * kMiB,
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"budget 0", png_header_only(1, 1), 0, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The junk values and the "stale" text make leftovers visible: success must empty the error,
    // and a refusal must reset the record to 0 x 0 and PNG.
    TextureImageProbe probe{77, 77, kTextureImageWebp};
    std::string error = "stale";
    bool ok = texture_image_probe(c.data.data(), c.data.size(), c.budget, probe, error);
    if (!c.message) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(error, "");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.message);
      EXPECT_EQ(probe.width, 0);
      EXPECT_EQ(probe.height, 0u);
      EXPECT_EQ(probe.format, kTextureImagePng);
    }
  }
}

TEST(TextureImage, EncodedSizeLimitIsInclusiveAndEmptyInputIsRefused) {
  std::string error;
  TextureImageProbe probe;
  // A null pointer with a length and a valid pointer with length 0 both count as empty.
  EXPECT_FALSE(texture_image_probe(nullptr, 10, 64 * kMiB, probe, error));
  EXPECT_EQ(error, "texture image is empty");
  uint8_t one = 0x89;
  EXPECT_FALSE(texture_image_probe(&one, 0, 64 * kMiB, probe, error));
  EXPECT_EQ(error, "texture image is empty");

  Bytes big(64 * kMiB + 1, 0);
  EXPECT_FALSE(texture_image_probe(big.data(), big.size(), 64 * kMiB, probe, error));
  EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
  // Exactly 64 MiB passes the size check and fails on the signature.
  EXPECT_FALSE(texture_image_probe(big.data(), big.size() - 1, 64 * kMiB, probe, error));
  EXPECT_EQ(error, "texture image must be PNG, JPEG, or WebP");
}

TEST(TextureImage, ProbeReportsFormatAndSize) {
  // Width and height differ in all three images, so a probe that swapped them would fail here.
  Bytes rgb(6 * 5 * 3, 100);
  struct {
    Bytes data;
    TextureImageFormat format;
    int32_t w;
    uint32_t h;
  } cases[] = {
      {png_pattern(7, 3), kTextureImagePng, 7, 3},
      {jpeg_encode(6, 5, rgb), kTextureImageJpeg, 6, 5},
      {webp_encode_lossless(2, 9, Bytes(2 * 9 * 4, 50)), kTextureImageWebp, 2, 9},
  };
  for (const auto& c : cases) {
    TextureImageProbe probe;
    std::string error;
    ASSERT_TRUE(texture_image_probe(c.data.data(), c.data.size(), 64 * kMiB, probe, error)) << error;
    EXPECT_EQ(probe.format, c.format);
    EXPECT_EQ(probe.width, c.w);
    EXPECT_EQ(probe.height, c.h);
  }
}

TEST(TextureImage, DecodeGivesTightRgbaRowsTopDown) {
  std::string error;
  DecodedTextureImage img;
  Bytes png = png_pattern(5, 4, 9);
  ASSERT_TRUE(texture_image_decode(png.data(), png.size(), 64 * kMiB, img, error)) << error;
  ASSERT_EQ(img.width, 5);
  ASSERT_EQ(img.height, 4u);
  ASSERT_EQ(img.rgba.size(), 5u * 4 * 4);
  // The red value counts pixels from the top left, so it checks the layout too: pixel 5 opens the
  // second row and must sit at byte 20, which row padding or bottom-up rows would break.
  for (size_t i = 0; i < 20; i++) {
    EXPECT_EQ(img.rgba[4 * i], uint8_t(i));
    EXPECT_EQ(img.rgba[4 * i + 2], 9);
    EXPECT_EQ(img.rgba[4 * i + 3], 255);
  }

  // A single grey channel has to be spread over red, green and blue, with alpha filled in as 255.
  Bytes grey = png_encode(3, 2, kPngGrey, {10, 20, 30, 40, 50, 60});
  ASSERT_TRUE(texture_image_decode(grey.data(), grey.size(), 64 * kMiB, img, error)) << error;
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(img.rgba[4 * i], uint8_t(10 * (i + 1)));
    EXPECT_EQ(img.rgba[4 * i + 1], img.rgba[4 * i]);
    EXPECT_EQ(img.rgba[4 * i + 2], img.rgba[4 * i]);
    EXPECT_EQ(img.rgba[4 * i + 3], 255);
  }

  Bytes rgba(4 * 3 * 4);
  // The alpha bytes vary along with the colours, so multiplying colour by alpha at any stage would
  // change the bytes compared below.
  for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i * 13 + 1);
  Bytes webp = webp_encode_lossless(4, 3, rgba);
  ASSERT_TRUE(texture_image_decode(webp.data(), webp.size(), 64 * kMiB, img, error)) << error;
  EXPECT_EQ(img.rgba, rgba);  // lossless, straight alpha

  Bytes rgb(8 * 8 * 3, 200);
  Bytes jpg = jpeg_encode(8, 8, rgb);
  ASSERT_TRUE(texture_image_decode(jpg.data(), jpg.size(), 64 * kMiB, img, error)) << error;
  ASSERT_EQ(img.rgba.size(), 8u * 8 * 4);
  // JPEG is lossy, so the colour is compared with a tolerance, whereas the added alpha must be
  // exact.
  EXPECT_NEAR(img.rgba[0], 200, 3);
  EXPECT_EQ(img.rgba[3], 255);
}

TEST(TextureImage, DamagedPayloadLeavesTheRecordEmpty) {
  std::string error;
  DecodedTextureImage img;
  Bytes good = png_pattern(4, 4);
  // The record is filled by a good decode first; without that, the checks for an empty record
  // would pass even if a failure left it untouched.
  ASSERT_TRUE(texture_image_decode(good.data(), good.size(), 64 * kMiB, img, error));

  Bytes png = png_pattern(16, 16);
  png.resize(png.size() - 40);  // the IDAT is cut short and IEND is gone
  EXPECT_FALSE(texture_image_decode(png.data(), png.size(), 64 * kMiB, img, error));
  EXPECT_EQ(error, "malformed PNG/JPEG texture image payload");
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0u);
  EXPECT_TRUE(img.rgba.empty());

  Bytes webp = webp_encode_lossless(16, 16, Bytes(16 * 16 * 4, 9));
  webp.resize(webp.size() / 2);
  EXPECT_FALSE(texture_image_decode(webp.data(), webp.size(), 64 * kMiB, img, error));
  // Half a file may already fail in the probe or only in the decoder, so either message is
  // accepted.
  EXPECT_TRUE(error == "malformed WebP texture image payload" || error == "malformed WebP texture image header")
      << error;
  EXPECT_TRUE(img.rgba.empty());

  // Refusals of the probe come through decode unchanged.
  Bytes anim = webp_animated(4, 4);
  EXPECT_FALSE(texture_image_decode(anim.data(), anim.size(), 64 * kMiB, img, error));
  EXPECT_EQ(error, "animated WebP texture images are unsupported");
}

// Damage that the image library itself would not survive is refused
// before it reaches the library: a Huffman table with more than 256 codes
// (it overflows the decoder's tables), and a chunk claiming more data than
// the file holds (the decoder would size a buffer from the claim).
TEST(TextureImage, DamageTheDecoderCannotTakeIsRefusedFirst) {
  // After the start marker comes one Huffman table segment: length 0x13 = 19 covers itself, the
  // table id and 16 counts. With each count at 255 the table claims 4080 codes.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00};
  for (int i = 0; i < 16; i++) jpeg.push_back(0xFF);
  Bytes frame = jpeg_header_only(8, 8);
  // The first two bytes of the frame are its own start marker, which jpeg already has.
  jpeg.insert(jpeg.end(), frame.begin() + 2, frame.end());
  std::string error;
  DecodedTextureImage img;
  EXPECT_FALSE(texture_image_decode(jpeg.data(), jpeg.size(), 64 * kMiB, img, error));
  EXPECT_EQ(error, "malformed JPEG texture image header");

  Bytes png = png_pattern(4, 4);
  // The IHDR chunk takes 25 bytes: length 4, type 4, data 13 and checksum 4. The assertion after
  // it confirms the offset before the length is overwritten.
  size_t idat = 8 + 25;  // after the signature and IHDR
  ASSERT_EQ(std::memcmp(&png[idat + 4], "IDAT", 4), 0);
  // Chunk lengths are big-endian, so this top byte alone raises the claim to 0x3F000000. The image
  // header stays valid, which is why the error names the payload.
  png[idat] = 0x3F;  // about 1 GB of data claimed
  EXPECT_FALSE(texture_image_decode(png.data(), png.size(), 64 * kMiB, img, error));
  EXPECT_EQ(error, "malformed PNG/JPEG texture image payload");
}

// A 33-byte file that claims 30000 x 30000 pixels (3.6 GB of RGBA) is
// refused from its header. The decode runs in a child process whose address
// space is capped, so an allocation of that size could not even be made.
TEST(TextureImage, HugeClaimedImageIsRefusedWithoutALargeAllocation) {
  Bytes png = png_header_only(30000, 30000);
  png.resize(png.size() + 64, 0x55);
  // The address space limit applies to a whole process, so it is set in a child and the test
  // program keeps its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    // The soft limit becomes 1 GiB, well under the 3.6 GB claimed, and the hard limit is passed
    // back as it was read.
    rlimit capped{512ull * kMiB * 2, lim.rlim_max};
    setrlimit(RLIMIT_AS, &capped);
    DecodedTextureImage img;
    std::string error;
    // The budget is left at ~0 so that the refusal has to come from the size per side.
    bool ok = texture_image_decode(png.data(), png.size(), ~0ull, img, error);
    // Assertion failures in the child would not reach the parent's results, so the verdict travels
    // as the exit code. _exit also skips the exit handlers and stream flushing copied from the
    // parent.
    _exit(!ok && error == "texture image dimensions exceed 8192 pixels per side" && img.rgba.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal, for instance by the abort after an uncaught std::bad_alloc, has no
  // exit code and fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
