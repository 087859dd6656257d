// MDEC stream encoder: pictures to the run-length coded macroblocks that
// MDEC(1) decodes. Each 8x8 block goes through an orthonormal forward DCT
// (the inverse of what the decoder's IDCT does with the standard scale
// table), is quantised against a table in zig-zag order and a 6-bit scale,
// and is written as one DC halfword, (run << 10 | value) halfwords for the
// non-zero AC coefficients and an FE00h end code (or, for full blocks, a
// zero entry at coefficient 63 instead of the end code). A colour macroblock is
// Cr, Cb (each averaged over 2x2 pixels) and Y1..Y4.
//
// Used by the mkmdec command, which writes the demo's still, and by tests
// that need a stream with a known source picture. The demo still's picture
// is here too, so a test can compare what the demo shows with it.
#pragma once
#include <cstdint>
#include <vector>

// Quantiser for a stream: the tables as MDEC(2) takes them (zig-zag order)
// and the scale written into every block; and the form of the blocks.
struct MdecencQuant {
  const uint8_t* luma;    // 64 entries, used for Y1..Y4
  const uint8_t* chroma;  // 64 entries, used for Cr and Cb
  int scale;              // 1..63
  // Every block gives all 64 coefficients (a zero entry at 63 when the
  // last non-zero one lies before it) and has no end code.
  bool full_blocks = false;
};

struct MdecencRgb {
  int r, g, b;  // 0..255
};

// One block of 64 samples centred on zero (row by row) appended to out.
// Coefficients past the 10-bit range are saturated.
void mdecenc_block(const double* samples, const uint8_t* quant, int scale, std::vector<uint16_t>* out,
                   bool full_block = false);
// One colour macroblock of 16x16 pixels (row by row) appended to out.
void mdecenc_macroblock(const MdecencRgb* pixels, const MdecencQuant& q, std::vector<uint16_t>* out);
// A width x height picture (multiples of 16, row by row) as macroblocks in
// columns: top to bottom, then left to right. Then FE00h padding to a
// multiple of pad_words 32-bit words (0 or 1 for none).
std::vector<uint16_t> mdecenc_picture(const std::vector<MdecencRgb>& pixels, int width, int height,
                                      const MdecencQuant& q, uint32_t pad_words);

// The test picture of kMdecTestPictureWidth x kMdecTestPictureHeight
// (tools/mdec_still.h) at (x, y): the demo's colour pattern with fine
// stripes and a checkerboard, so blocks carry high frequencies too.
MdecencRgb mdecenc_test_picture_pixel(int x, int y);
// The test picture encoded with the standard tables and full blocks (no end
// codes), padded to kMdecStillDmaBlockWords words.
std::vector<uint16_t> mdecenc_test_picture_stream();

// Frame f of the test movie at (x, y) (tools/mdec_still.h): the demo's
// colour pattern, a little darker, with a white 64 x 64 square on the
// macroblock grid that moves 32 pixels right each frame.
MdecencRgb mdecenc_movie_frame_pixel(int frame, int x, int y);
// Frame f encoded with blocks that end in end codes, padded to
// kMdecStillDmaBlockWords words.
std::vector<uint16_t> mdecenc_movie_frame_stream(int frame);
// MOVIE.STR: every frame in its kMdecMovieFrameSectors sectors; empty when
// a frame does not fit in them.
std::vector<uint8_t> mdecenc_movie_file();

// The demo still at (x, y), 0 <= x < kMdecStillWidth, 0 <= y < kMdecStillHeight
// (tools/mdec_still.h): a smooth colour pattern computed from a few sines.
MdecencRgb mdecenc_demo_still_pixel(int x, int y);
// The demo still encoded as STILL.MDC holds it.
std::vector<uint16_t> mdecenc_demo_still_stream();
