/*
 * What the demo's MDEC still is built with and decoded with: the picture's
 * size, the quantiser scale of its blocks, the quantisation tables and the
 * IDCT scale table. mkmdec encodes the still with these values at build time
 * and the demo (guest C) uploads the same tables with MDEC commands 2 and 3,
 * so this header is plain C that both sides include.
 *
 * Stream layout (the file STILL.MDC on the demo disc): the macroblocks of
 * the picture in columns, top to bottom and then left to right, each one
 * Cr, Cb, Y1..Y4 run-length blocks; then FE00h padding up to a multiple of
 * kMdecStillDmaBlockWords words, little-endian halfwords, no header. With
 * that order one column of decoded 16x16 macroblocks lies in RAM as a single
 * 16 x height rectangle, which goes to VRAM in one GP0 A0h upload.
 */
#ifndef KESTROVA_TOOLS_MDEC_STILL_H
#define KESTROVA_TOOLS_MDEC_STILL_H

#include <stdint.h>

enum {
  kMdecStillWidth = 48,          /* pixels, a multiple of 16 */
  kMdecStillHeight = 32,         /* pixels, a multiple of 16 */
  kMdecStillQuantScale = 1,      /* the 6-bit scale in every block's first halfword */
  kMdecStillDmaBlockWords = 32,  /* DMA channel 0 block size; the stream is padded to it */
  kMdecStillMaxBytes = 2048,     /* the demo reads the file's first sector only */
  /* The full-screen test picture (mdecenc_test_picture_stream): the same
     tables and layout, blocks without end codes. */
  kMdecTestPictureWidth = 320,
  kMdecTestPictureHeight = 240,
  /* The test movie (mdecenc_movie_stream, the file MOVIE.STR of the movie
     test disc): kMdecMovieFrames pictures of the test picture's size, the
     same tables, quantiser scale kMdecMovieQuantScale. Frame f fills the
     kMdecMovieFrameSectors sectors from sector f x kMdecMovieFrameSectors of
     the file: its stream length in 32-bit words (a multiple of
     kMdecStillDmaBlockWords), then the stream, then zeros. */
  kMdecMovieFrames = 8,
  kMdecMovieFrameSectors = 12,
  kMdecMovieQuantScale = 8,
};

/* The usual quantisation table of the console's software (the MPEG-1 intra
   matrix with a DC entry of 2), listed in zig-zag order as MDEC(2) takes it.
   It serves for luminance and colour alike; the demo sends it twice. */
static const uint8_t kMdecStandardQuant[64] = {
    2,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27, 27, 27, 26, 26, 26, 26,
    27, 27, 27, 29, 29, 29, 34, 34, 34, 29, 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38,
    37, 35, 35, 34, 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};

/* The IDCT scale table for MDEC(3), the values every title sends: row u
   holds c(u) * cos((2x+1) * u * pi/16) for x = 0..7 with 16 fraction bits,
   c(0) = 1/sqrt(8) and c(u) = 1/2 otherwise, so each of the decoder's two
   passes is an orthonormal 1-D transform. */
static const uint16_t kMdecIdctScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,
    0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275,
    0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641,
    0x6A6D, 0xE707, 0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592,
    0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D, 0x5A82,
    0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3,
    0x30FB, 0x89BE, 0x7641, 0xCF04, 0xCF04, 0x7641, 0x89BE, 0x30FB,
    0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};

#endif
