// The launcher's chosen game file (see launcher_media.h). The choice itself
// and the sidecar caches come with the game media module; until then they
// leave the model as it is and remember nothing, so a launcher starts with
// no game chosen. The shared text helpers are whole.
#include "launcher/launcher_media.h"

#include <cstring>

#include "launcher/launcher_model.h"

void launcher_model_set_rom(LauncherModel*, const char*) {}

void lm_persist_cart_rom(LauncherModel*) {}

bool lm_try_cached_rom_name(const char*, char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    return false;
}

void safe_copy(char* destination, size_t size, const char* text) {
    if (!destination || size == 0) return;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n]) ++n;
    // memmove: callers may copy a field onto a shorter view of itself.
    if (n) std::memmove(destination, text, n);
    destination[n] = '\0';
}

bool lps_streq_ci(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

bool lm_same_cache_name(const char* a, const char* b) {
    if (!a || !b || !a[0] || !b[0]) return false;
    auto base = [](const char* path) {
        const char* name = path;
        for (const char* c = path; *c; ++c)
            if (*c == '/' || *c == '\\') name = c + 1;
        return name;
    };
    return lps_streq_ci(base(a), base(b));
}

const char* launcher_model_effective_rom_path(const LauncherModel* model) {
    if (!model) return "";
    return model->rom_patch_prepared_path[0] ? model->rom_patch_prepared_path : model->rom_path;
}
