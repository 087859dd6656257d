// What each guest program and the demo disc leave behind after a fixed
// number of frames: the picture on the display, the audio produced, a CRC-32
// of guest RAM and the guest cycle count. RunDigests.* runs them again and
// must find the same values: a speed change that alters any of them changed
// what the guest sees. A change that alters guest-visible behaviour on
// purpose re-records this table with one command:
//     tests/host/record_run_digests.sh [build-dir]
// (it rewrites this file; review the diff and say why in the commit).
#pragma once
#include <cstdint>

struct RunDigest {
    const char* name;
    const char* image;  // under the build's testdata folder
    const char* pads;   // PSX_HOLD_PADS value, or "" for none
    unsigned frames;
    int width, height;
    uint64_t display_hash;
    uint64_t audio_frames, audible_frames;
    uint32_t ram_crc32;
    uint64_t cycles;
};

// clang-format off
inline constexpr RunDigest kRunDigests[] = {
    // name, image, pads, frames, width, height, display hash, audio, audible, RAM CRC-32, cycles
    {"demo", "demo/demo.cue", "", 300, 320, 240, 0x218881adc9581c9cull, 220500, 205067, 0xdcda268eu, 169344000},
    {"demo_pads", "demo/demo.cue", "FFEF", 240, 320, 240, 0xb217916a124c8d2cull, 176400, 161657, 0x91f8fca4u, 135475200},
    {"cdrom_disc", "cdrom_disc/cdrom_disc.cue", "", 60, 0, 0, 0x14650fb0739d0383ull, 44100, 0, 0xed969508u, 33868800},
    {"hello", "guest/hello.exe", "", 20, 0, 0, 0x14650fb0739d0383ull, 14700, 0, 0xd80f97aau, 11289600},
    {"cpu", "guest/cpu.exe", "", 20, 0, 0, 0x14650fb0739d0383ull, 14700, 0, 0x3cfccfe6u, 11289600},
    {"gpu_dma", "guest/gpu_dma.exe", "", 20, 320, 240, 0x08f5996e61c5996bull, 14700, 0, 0x385a5488u, 11289600},
    {"gpu_draw", "guest/gpu_draw.exe", "", 20, 320, 240, 0x6a57d6e8cafbb363ull, 14700, 0, 0x5dc7a6c4u, 11289600},
    {"gte_rtpt", "guest/gte_rtpt.exe", "", 20, 0, 0, 0x14650fb0739d0383ull, 14700, 0, 0x981a472bu, 11289600},
    {"sio", "guest/sio.exe", "BFFF", 40, 0, 0, 0x14650fb0739d0383ull, 29400, 0, 0x05be6638u, 22579200},
    {"spu_tone", "guest/spu_tone.exe", "", 40, 0, 0, 0x14650fb0739d0383ull, 29400, 29398, 0x41049a27u, 22579200},
};
// clang-format on
