// The resolution keywords and their labels (see resolution_text.h).
#include "runtime/config/resolution_text.h"

#include <cstdio>
#include <cstring>

namespace {

struct IrPreset {
    const char* keyword;
    const char* label;
    int value;
};

// The table is filled on the first call and then reused: slots 0 to 31 hold "1x" to "32x" with
// values -101 to -132, slots 32 to 40 the named modes. The keywords point into the static names
// array, so they stay valid after the call.
const IrPreset* presets(int* count) {
    static IrPreset table[41];
    static char names[32][8];
    static bool built = false;
    if (!built) {
        for (int n = 1; n <= 32; ++n) {
            std::snprintf(names[n - 1], sizeof names[0], "%dx", n);
            table[n - 1] = {names[n - 1], n == 1 ? "1x (Native)" : names[n - 1], -(100 + n)};
        }
        const IrPreset rest[9] = {{"native", "Native", 1}, {"720p", "720p", 720},   {"1080p", "1080p", 1080},
                                  {"1440p", "1440p", 1440}, {"4k", "4K", 2160},    {"5k", "5K", 2880},
                                  {"8k", "8K", 4320},       {"display", "Match display", -1}, {"auto", "Auto", -2}};
        for (int i = 0; i < 9; ++i) table[32 + i] = rest[i];
        built = true;
    }
    *count = 41;
    return table;
}

}  // namespace

int psx_ir_parse(const char* text, int* out) {
    if (!text || !text[0]) return 0;
    char low[16];
    size_t n = std::strlen(text);
    // Text of 16 characters or more matches no keyword and goes straight to the number check;
    // shorter text is copied with its terminator, hence i <= n.
    if (n < sizeof low) {
        for (size_t i = 0; i <= n; ++i) low[i] = (text[i] >= 'A' && text[i] <= 'Z') ? char(text[i] + 32) : text[i];
        int count;
        const IrPreset* t = presets(&count);
        for (int i = 0; i < count; ++i)
            if (!std::strcmp(low, t[i].keyword)) {
                *out = t[i].value;
                return 1;
            }
    }
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (*p - '0');
        // Checking after each digit keeps v at 86409 or less, so a long run of digits can't
        // overflow it.
        if (v > 8640) return 0;
    }
    // A plain "1" is refused here, because the value 1 is what "native" gives.
    if (v < 2) return 0;
    *out = int(v);
    return 1;
}

const char* psx_ir_label(int value) {
    int count;
    const IrPreset* t = presets(&count);
    for (int i = 0; i < count; ++i)
        if (t[i].value == value) return t[i].label;
    return nullptr;
}
