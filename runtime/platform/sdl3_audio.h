// Audio streams of the host SDL layer (the rest is in sdl3_layer.h), under
// the newer API's names.
//
// The audio output is written against the stream interface of the newer
// SDL (a playback stream bound to the default device, fed either by
// SDL_PutAudioStreamData or by a data callback that is asked for more
// bytes). This build links SDL2, so sdl3_audio.cpp maps each call onto an
// SDL2 audio device with its own byte queue; a build against the newer
// library replaces only the .cpp file. Format values are the newer
// library's (they coincide with SDL2's for 16-bit little-endian).
#pragma once
#include <cstdint>

namespace sdl3 {

struct AudioStream;  // one open playback stream (SDL_AudioStream)
using AudioDeviceID = uint32_t;

constexpr uint32_t kAudioS16LE = 0x8010;

struct AudioSpec {
    uint32_t format = kAudioS16LE;
    int32_t channels = 2;
    int32_t freq = 44100;
};

// Called on the audio thread when the stream needs additional_amount more
// bytes; the callback puts data with PutAudioStreamData.
using AudioStreamCallback = void (*)(void* userdata, AudioStream* stream, int additional_amount, int total_amount);

// Opens the default playback device with a stream in the given format.
// sample_frames is the device period. Null on failure (GetAudioError).
AudioStream* OpenAudioDeviceStream(const AudioSpec* spec, int sample_frames, AudioStreamCallback callback,
                                   void* userdata);
AudioDeviceID GetAudioStreamDevice(AudioStream* stream);
bool GetAudioStreamFormat(AudioStream* stream, AudioSpec* out);
bool PutAudioStreamData(AudioStream* stream, const void* data, int len);
bool ClearAudioStream(AudioStream* stream);
int GetAudioStreamQueued(AudioStream* stream);   // bytes, -1 on failure
bool ResumeAudioStreamDevice(AudioStream* stream);
bool PauseAudioStreamDevice(AudioStream* stream);
bool LockAudioStream(AudioStream* stream);
bool UnlockAudioStream(AudioStream* stream);
void DestroyAudioStream(AudioStream* stream);
const char* GetAudioError();

}  // namespace sdl3
