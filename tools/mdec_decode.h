// Decoding a whole MDEC stream through the runtime's own decoder, driven by
// its ports as a program drives the console's: reset, the quantisation and
// IDCT tables (commands 40000001h and 60000000h), one decode command, the
// stream in by DMA channel 0 and the output out by DMA channel 1 or by
// register reads. For the mdecdecode tool and the tests that compare a
// decode with a console's.
#pragma once
#include <cstdint>
#include <vector>

// The output words of decoding stream (the decode command's parameter
// halfwords; an odd count gets one FE00h of padding) with command word cmd,
// whose low 16 bits are replaced by the word count, after loading quant
// (luminance then colour table, 64 bytes each) and idct (64 entries). By DMA
// the words come as channel 1 delivers them (16x16 macroblocks row by row);
// by register reads in the decoder's order (8x8 blocks). Empty when the
// stream takes more than one command's 65535 words. The decoder is reset
// first; a program of its own calls mdec_init once before.
std::vector<uint32_t> mdec_decode_stream(const uint8_t quant[128], const uint16_t idct[64],
                                         const std::vector<uint16_t>& stream, uint32_t cmd, bool dma);
