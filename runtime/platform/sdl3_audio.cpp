// SDL2 backing of the audio stream calls in sdl3_audio.h.
//
// A stream is an SDL2 playback device opened with a callback, plus a byte
// queue. The device callback first asks the stream's data callback (if
// any) for the bytes the queue lacks, then drains the queue into the
// device buffer and pads with silence. The queue is guarded by the
// device lock, which SDL2 also holds around the device callback, so
// LockAudioStream serialises the caller with the audio thread exactly as
// the newer library's stream lock does.
#include "runtime/platform/sdl3_audio.h"

#include <SDL.h>

#include <cstring>
#include <vector>

namespace sdl3 {

struct AudioStream {
    SDL_AudioDeviceID device = 0;
    AudioSpec spec;
    AudioStreamCallback callback = nullptr;
    void* userdata = nullptr;
    std::vector<uint8_t> queue;   // bytes not yet played, oldest first
    size_t head = 0;              // first unplayed byte in queue
    bool subsystem_started = false;
};

static size_t queued_bytes(const AudioStream* s) { return s->queue.size() - s->head; }

static void sdl2_device_callback(void* userdata, Uint8* out, int len) {
    AudioStream* s = static_cast<AudioStream*>(userdata);
    size_t have = queued_bytes(s);
    if (s->callback && have < (size_t)len)
        s->callback(s->userdata, s, (int)((size_t)len - have), len);
    have = queued_bytes(s);
    size_t n = have < (size_t)len ? have : (size_t)len;
    if (n) memcpy(out, s->queue.data() + s->head, n);
    if (n < (size_t)len) memset(out + n, 0, (size_t)len - n);
    s->head += n;
    if (s->head == s->queue.size()) {
        s->queue.clear();
        s->head = 0;
    } else if (s->head > 65536) {
        s->queue.erase(s->queue.begin(), s->queue.begin() + (std::ptrdiff_t)s->head);
        s->head = 0;
    }
}

AudioStream* OpenAudioDeviceStream(const AudioSpec* spec, int sample_frames, AudioStreamCallback callback,
                                   void* userdata) {
    if (!spec) return nullptr;
    AudioStream* s = new AudioStream;
    s->spec = *spec;
    s->callback = callback;
    s->userdata = userdata;
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            delete s;
            return nullptr;
        }
        s->subsystem_started = true;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = spec->freq;
    want.format = (SDL_AudioFormat)spec->format;
    want.channels = (Uint8)spec->channels;
    want.samples = (Uint16)(sample_frames > 0 ? sample_frames : 1024);
    want.callback = sdl2_device_callback;
    want.userdata = s;
    s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s->device == 0) {
        if (s->subsystem_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        delete s;
        return nullptr;
    }
    s->queue.reserve(65536);
    return s;
}

AudioDeviceID GetAudioStreamDevice(AudioStream* stream) { return stream ? stream->device : 0; }

bool GetAudioStreamFormat(AudioStream* stream, AudioSpec* out) {
    if (!stream || !out) return false;
    *out = stream->spec;
    return true;
}

bool PutAudioStreamData(AudioStream* stream, const void* data, int len) {
    if (!stream || (!data && len > 0) || len < 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // SDL2's device lock is recursive, so the data callback may put too.
    SDL_LockAudioDevice(stream->device);
    stream->queue.insert(stream->queue.end(), p, p + len);
    SDL_UnlockAudioDevice(stream->device);
    return true;
}

bool ClearAudioStream(AudioStream* stream) {
    if (!stream) return false;
    SDL_LockAudioDevice(stream->device);
    stream->queue.clear();
    stream->head = 0;
    SDL_UnlockAudioDevice(stream->device);
    return true;
}

int GetAudioStreamQueued(AudioStream* stream) {
    if (!stream) return -1;
    SDL_LockAudioDevice(stream->device);
    size_t n = queued_bytes(stream);
    SDL_UnlockAudioDevice(stream->device);
    return (int)n;
}

bool ResumeAudioStreamDevice(AudioStream* stream) {
    if (!stream) return false;
    SDL_PauseAudioDevice(stream->device, 0);
    return true;
}

bool PauseAudioStreamDevice(AudioStream* stream) {
    if (!stream) return false;
    SDL_PauseAudioDevice(stream->device, 1);
    return true;
}

bool LockAudioStream(AudioStream* stream) {
    if (!stream) return false;
    SDL_LockAudioDevice(stream->device);
    return true;
}

bool UnlockAudioStream(AudioStream* stream) {
    if (!stream) return false;
    SDL_UnlockAudioDevice(stream->device);
    return true;
}

void DestroyAudioStream(AudioStream* stream) {
    if (!stream) return;
    SDL_CloseAudioDevice(stream->device);
    if (stream->subsystem_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete stream;
}

const char* GetAudioError() { return SDL_GetError(); }

}  // namespace sdl3
