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
    {"demo", "demo/demo.cue", "", 300, 320, 240, 0xfe0f30a5679d0f1aull, 220500, 172239, 0x27db925du, 169344000},
    {"demo_pads", "demo/demo.cue", "FFEF", 240, 320, 240, 0x4471e7021b489841ull, 176400, 128762, 0x99547234u, 135475200},
    {"cdrom_disc", "cdrom_disc/cdrom_disc.cue", "", 60, 320, 240, 0x5356caa36cf29fb4ull, 44100, 0, 0x4602c5fau, 33868800},
    {"hello", "guest/hello.exe", "", 20, 0, 0, 0x14650fb0739d0383ull, 14700, 0, 0x05af432du, 11289600},
    {"cpu", "guest/cpu.exe", "", 20, 0, 0, 0x14650fb0739d0383ull, 14700, 0, 0xbcc285cau, 11289600},
    {"gpu_dma", "guest/gpu_dma.exe", "", 20, 320, 240, 0x08f5996e61c5996bull, 14700, 0, 0x2bcbbebcu, 11289600},
    {"gpu_draw", "guest/gpu_draw.exe", "", 20, 320, 240, 0x2db7b10bf4b41423ull, 14700, 0, 0xb4228f22u, 11289600},
    {"gte_rtpt", "guest/gte_rtpt.exe", "", 20, 0, 0, 0x14650fb0739d0383ull, 14700, 0, 0xb9a52dceu, 11289600},
    {"sio", "guest/sio.exe", "BFFF", 40, 0, 0, 0x14650fb0739d0383ull, 29400, 0, 0x0b654d4bu, 22579200},
    {"spu_tone", "guest/spu_tone.exe", "", 40, 0, 0, 0x14650fb0739d0383ull, 29400, 29109, 0xa375b137u, 22579200},
};
// clang-format on
