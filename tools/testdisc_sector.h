// Raw CD sector encoding for the test disc writer: BCD minute/second/frame
// addresses, the EDC checksum and the P/Q error-correction parity of data
// sectors. This is the encoder only; the runtime's disc reader has its own
// checks and never links this.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSectorRawBytes = 2352;
constexpr size_t kSectorUserBytes = 2048;
constexpr size_t kSectorSyncBytes = 12;
constexpr size_t kSectorHeaderOffset = 12;     // minute, second, frame, mode
constexpr size_t kSectorSubheaderOffset = 16;  // 4 bytes, then a copy
constexpr size_t kSectorForm1DataOffset = 24;
constexpr size_t kSectorForm1EdcOffset = 0x818;
constexpr size_t kSectorEccPOffset = 0x81C;    // 172 bytes of P parity
constexpr size_t kSectorEccQOffset = 0x8C8;    // 104 bytes of Q parity
constexpr uint32_t kLeadInFrames = 150;         // LBA 0 is at 00:02:00
constexpr uint32_t kFramesPerSecond = 75;

// Submode bits of the XA subheader.
constexpr uint8_t kSubmodeEor = 0x01;
constexpr uint8_t kSubmodeData = 0x08;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr uint8_t kSubmodeEof = 0x80;

uint8_t testdisc_bcd(uint32_t v);  // v < 100
// Absolute address of an LBA (LBA + 150 frames) as BCD minute, second, frame.
void testdisc_lba_to_msf(uint32_t lba, uint8_t msf[3]);
// Frame count as the "mm:ss:ff" text of cue sheets (no lead-in offset).
void testdisc_frames_to_text(uint32_t frames, char out[9]);

// CD EDC: CRC with the reflected polynomial 0xD8018001, initial value 0.
uint32_t testdisc_edc(const uint8_t* data, size_t len);
// Computes the 172 P and 104 Q parity bytes over bytes 12..0x81B (P) and
// 12..0x8C7 (Q) as they are in the sector now. For Mode 2 the caller zeroes
// the header first, which testdisc_encode_mode2_form1 does.
void testdisc_ecc(uint8_t sector[kSectorRawBytes]);
// Builds a complete Mode 2 Form 1 sector: sync, header with the absolute
// MSF of lba and mode 2, subheader {file, channel, submode (Form 2 bit
// cleared), 0} twice, 2048 user bytes, EDC and ECC.
void testdisc_encode_mode2_form1(uint8_t sector[kSectorRawBytes], uint32_t lba, const uint8_t* user,
                                 uint8_t submode, uint8_t file = 0, uint8_t channel = 0);
