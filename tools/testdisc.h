// Test disc images: an ISO-9660 data track of Mode 2 Form 1 sectors with a
// boot configuration, optionally followed by CD-DA tracks of generated PCM,
// written as a .bin/.cue pair (and a plain 2048-byte .iso of the data
// track). Used by the mkdisc command and directly by C++ tests that need a
// disc image in memory or on disk.
//
// Data track layout (LBA): 0-15 system area (zeros), 16 primary volume
// descriptor, 17 set terminator, 18-21 path tables (L, L copy, M, M copy),
// 22 root directory, then one sector per subdirectory, then the files in
// directory order, each starting on a fresh sector. A directory must fit in
// one sector, as the console's kernel reads no more. Output is fully
// deterministic (fixed timestamps), so fixtures do not change between builds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/testdisc_sector.h"

constexpr uint32_t kTestdiscRootLba = 22;
constexpr uint32_t kTestdiscAudioPregapFrames = 150;  // INDEX 00 to INDEX 01
constexpr uint32_t kTestdiscSampleRateHz = 44100;
constexpr uint32_t kTestdiscFramesPerSector = 588;    // stereo 16-bit frames in 2352 bytes

struct TestdiscFile {
  std::string iso_name;       // "NAME.EXT", or "DIR/NAME.EXT" one level down
  std::vector<uint8_t> data;
};

// A CD-DA track: a sine tone on both channels (frequency 0 gives silence),
// rounded up to whole sectors, after a pregap of silence.
struct TestdiscAudio {
  uint32_t frequency_hz = 0;
  uint32_t length_ms = 0;
  int32_t amplitude = 8000;   // peak sample value, 0..32767
};

struct TestdiscLayout {
  std::string volume_id = "KESTROVA";
  // Root file name of the boot executable; when set, SYSTEM.CNF naming it
  // is added. The executable itself must be one of the files.
  std::string boot_name;
  std::vector<TestdiscFile> files;
  std::vector<TestdiscAudio> audio;
  bool separate_audio_files = false;  // <base>_NN.bin per audio track
  bool write_iso = false;             // also <base>.iso
};

// "BOOT = cdrom:\NAME;1", TCB, EVENT and STACK lines, CR LF endings.
std::string testdisc_system_cnf(const std::string& boot_name);
// True for a valid name: 1-8 d-characters (A-Z, 0-9, _) with an optional
// "." and 0-3 more for a file (is_dir false), 1-8 d-characters for a
// directory.
bool testdisc_valid_name(const std::string& name, bool is_dir);
// Parses "<frequency_hz>:<length_ms>[:<amplitude>]".
bool testdisc_parse_audio(const std::string& text, TestdiscAudio* out, std::string* err);

// The data track as raw sectors (kSectorRawBytes each).
bool testdisc_build_data_track(const TestdiscLayout& layout, std::vector<uint8_t>* raw, std::string* err);
// The PCM of an audio track including its pregap, little-endian stereo.
bool testdisc_build_audio_track(const TestdiscAudio& audio, std::vector<uint8_t>* pcm, std::string* err);
// The cue sheet for base_name with the track sizes given in sectors.
std::string testdisc_cue_text(const TestdiscLayout& layout, const std::string& base_name, uint32_t data_sectors,
                              const std::vector<uint32_t>& audio_sectors);
// Writes <dir>/<base>.bin and .cue (plus audio files and .iso as asked).
bool testdisc_write(const TestdiscLayout& layout, const std::string& dir, const std::string& base_name,
                    std::string* err);
