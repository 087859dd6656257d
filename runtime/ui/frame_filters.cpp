// Frame blend and flash guard (see frame_filters.h).
#include "runtime/ui/frame_filters.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t* row_at(uint32_t* pixels, size_t stride, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(pixels) + size_t(y) * stride);
}

// Each apply function runs this before touching its state, so a rejected frame changes no state or
// counter. A row must hold width four-byte pixels: width 320 needs a stride of at least 1280.
bool bad_frame(const void* state, const uint32_t* pixels, int width, int height, size_t stride) {
    return !state || !pixels || width <= 0 || height <= 0 || stride < size_t(width) * 4;
}

// Grows an owned packed buffer to n pixels; false (nothing changed) when out
// of memory.
bool grow(uint32_t** buf, size_t* capacity, size_t n) {
    if (*capacity >= n) return true;
    // The result goes through a temporary because a failed realloc leaves the old block valid;
    // writing null to *buf would leak it and lose the stored frame.
    auto* p = static_cast<uint32_t*>(std::realloc(*buf, n * sizeof(uint32_t)));
    if (!p) return false;
    *buf = p;
    *capacity = n;
    return true;
}

// Per-byte floor of the mean of two words.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Two pixels at once. The mask clears the bit that the shift carries from each byte into the top
// of the one below, so channels do not mix. Bytes 3 and 6 give 2 + (5 >> 1) = 4.
inline uint64_t average2(uint64_t a, uint64_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7F7F7F7F7Full); }

void copy_in(uint32_t* dst, uint32_t* pixels, int width, int height, size_t stride) {
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + size_t(y) * size_t(width), row_at(pixels, stride, y), size_t(width) * 4);
}

// out = average(out, stored); when store, stored = the input.
void blend_rows(uint32_t* stored, uint32_t* pixels, int width, int height, size_t stride, bool store) {
    for (int y = 0; y < height; ++y) {
        uint32_t* row = row_at(pixels, stride, y);
        uint32_t* st = stored + size_t(y) * size_t(width);
        int x = 0;
        // memcpy is used because a row need not be 8-byte aligned. The loop after this one takes
        // the last column of an odd width.
        for (; x + 2 <= width; x += 2) {
            uint64_t a, b;
            std::memcpy(&a, row + x, 8);
            std::memcpy(&b, st + x, 8);
            uint64_t m = average2(a, b);
            std::memcpy(row + x, &m, 8);
            // a was loaded before the row was overwritten, so the raw input is stored. Storing the
            // mean instead would let old frames trail on through later blends.
            if (store) std::memcpy(st + x, &a, 8);
        }
        for (; x < width; ++x) {
            uint32_t a = row[x];
            row[x] = average(a, st[x]);
            if (store) st[x] = a;
        }
    }
}

}  // namespace

VelmorFrameBlend* velmor_frame_blend_create() {
    return static_cast<VelmorFrameBlend*>(std::calloc(1, sizeof(VelmorFrameBlend)));
}

void velmor_frame_blend_destroy(VelmorFrameBlend* s) {
    if (!s) return;
    std::free(s->stored);
    std::free(s);
}

void velmor_frame_blend_reset(VelmorFrameBlend* s) {
    if (s) s->has_frame = 0;
}

int velmor_frame_blend_apply(VelmorFrameBlend* s, uint32_t* pixels, int width, int height, size_t stride) {
    if (bad_frame(s, pixels, width, height, stride)) return 0;
    // Also entered after a reset at an unchanged size, when grow finds enough capacity and
    // allocates nothing. If it fails, the old size, pixels and flag still agree with each other.
    if (!s->has_frame || width != s->width || height != s->height) {
        if (!grow(&s->stored, &s->capacity, size_t(width) * size_t(height))) return 0;
        s->width = width;
        s->height = height;
        s->has_frame = 0;
    }
    if (s->has_frame) {
        blend_rows(s->stored, pixels, width, height, stride, true);
        return 1;
    }
    copy_in(s->stored, pixels, width, height, stride);
    s->has_frame = 1;
    return 0;
}

int velmor_frame_blend_apply_holding(VelmorFrameBlend* s, uint32_t* pixels, int width, int height, size_t stride) {
    if (bad_frame(s, pixels, width, height, stride)) return 0;
    if (s->stored && width == s->width && height == s->height) {
        // The buffer has the right size but holds no current frame, after a reset or a size
        // change. velmor_frame_blend_apply has to store one first; blending now would mix in stale
        // or uninitialised pixels.
        if (!s->has_frame) return 0;
        blend_rows(s->stored, pixels, width, height, stride, false);
        return 1;
    }
    if (!grow(&s->stored, &s->capacity, size_t(width) * size_t(height))) return 0;
    s->width = width;
    s->height = height;
    s->has_frame = 0;
    return 0;
}

namespace {

// Means of channels 0..2 over every fourth column of every second row.
void frame_means(const uint32_t* pixels, int width, int height, size_t stride, int32_t out[3]) {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t n = 0;
    for (int y = 0; y < height; y += 2) {
        const uint32_t* row =
            reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(pixels) + size_t(y) * stride);
        for (int x = 0; x < width; x += 4) {
            uint32_t p = row[x];
            sum[0] += p & 0xFF;
            sum[1] += (p >> 8) & 0xFF;
            sum[2] += (p >> 16) & 0xFF;
        }
        n += uint64_t((width - 1) / 4 + 1);
    }
    if (n == 0) n = 1;
    for (int c = 0; c < 3; ++c) out[c] = int32_t(sum[c] / n);
}

int iabs(int v) { return v < 0 ? -v : v; }

}  // namespace

VelmorFlashGuard* velmor_flash_guard_create() {
    auto* g = static_cast<VelmorFlashGuard*>(std::calloc(1, sizeof(VelmorFlashGuard)));
    if (g) g->limit = 12;
    return g;
}

void velmor_flash_guard_destroy(VelmorFlashGuard* g) {
    if (!g) return;
    std::free(g->stored);
    std::free(g);
}

void velmor_flash_guard_set_limit(VelmorFlashGuard* g, int limit) {
    if (g) g->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int velmor_flash_guard_get_limit(const VelmorFlashGuard* g) { return g ? g->limit : 0; }

void velmor_flash_guard_reset(VelmorFlashGuard* g) {
    if (!g) return;
    g->has_frame = 0;
    g->run = 0;
    g->direction = 0;
    g->hold = 0;
}

int velmor_flash_guard_apply(VelmorFlashGuard* g, uint32_t* pixels, int width, int height, size_t stride) {
    // A limit of 0 returns before the frame counter, so frames passed while the guard is off are
    // not in the statistics.
    if (bad_frame(g, pixels, width, height, stride) || g->limit == 0) return 0;
    if (!g->has_frame || width != g->width || height != g->height) {
        if (!grow(&g->stored, &g->capacity, size_t(width) * size_t(height))) return 0;
        g->width = width;
        g->height = height;
        velmor_flash_guard_reset(g);
    }
    g->frames++;
    int32_t m[3];
    frame_means(pixels, width, height, stride, m);
    if (!g->has_frame) {
        if (g->hold > 0) g->hold--;
        std::memcpy(g->last_mean, m, sizeof m);
        copy_in(g->stored, pixels, width, height, stride);
        g->has_frame = 1;
        g->run = 0;
        std::memcpy(g->ref_mean, m, sizeof m);
        return 0;
    }
    int d[3], s = 0, c = 0;
    for (int i = 0; i < 3; ++i) {
        d[i] = m[i] - g->last_mean[i];
        s += d[i];
        if (iabs(d[i]) > c) c = iabs(d[i]);
    }
    if (c > g->peak_delta) g->peak_delta = c;
    // A change whose channel deltas cancel out has no direction and counts as calm. direction
    // survives calm frames, so a rise, a pause and a fall still register as a reversal.
    if (s == 0 || c < g->limit) {
        if (g->hold > 0) g->hold--;
    } else {
        int t = s > 0 ? 1 : -1;
        if (g->direction != 0 && g->direction != t) {
            // A reversal during a hold renews the hold without counting again, so a run of quick
            // reversals adds one flash.
            if (g->hold == 0) g->flashes++;
            g->direction = t;
            g->hold = 44;
        } else {
            g->direction = t;
            if (g->hold > 0) g->hold--;
        }
    }
    std::memcpy(g->last_mean, m, sizeof m);
    int v = 0;
    for (int i = 0; i < 3; ++i)
        if (iabs(m[i] - g->ref_mean[i]) > v) v = iabs(m[i] - g->ref_mean[i]);
    // Outside a hold at most two frames in a row are damped and the third passes whole, so a plain
    // scene cut soon gets through. During a hold, damping lasts as long as the input stays beyond
    // the limit.
    if (v <= g->limit || (g->run >= 2 && g->hold == 0)) {
        g->run = 0;
        copy_in(g->stored, pixels, width, height, stride);
        std::memcpy(g->ref_mean, m, sizeof m);
        return 0;
    }
    // The share, in 256ths, of the way from old output to input that moves the mean by about the
    // limit. Limit 12 and v 100 give 3072 / 100 = 30, and a channel 100 away then moves 3000 >> 8
    // = 11.
    int k = g->limit * 256 / v;
    if (k < 1) k = 1;
    if (k > 255) k = 255;
    for (int y = 0; y < height; ++y) {
        uint32_t* row = row_at(pixels, stride, y);
        uint32_t* st = g->stored + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const uint32_t in = row[x], old = st[x];
            const int a0 = int(old & 0xFF), a1 = int((old >> 8) & 0xFF), a2 = int((old >> 16) & 0xFF);
            // k is below 256, so a step cannot pass the input and the results stay within 0..255;
            // the packing below relies on that, as it masks nothing. The shift rounds down: a
            // difference of -1 moves by 1, +1 stays put.
            const int r0 = a0 + (((int(in & 0xFF) - a0) * k) >> 8);
            const int r1 = a1 + (((int((in >> 8) & 0xFF) - a1) * k) >> 8);
            const int r2 = a2 + (((int((in >> 16) & 0xFF) - a2) * k) >> 8);
            const uint32_t out = (in & 0xFF000000u) | uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16;
            row[x] = out;
            st[x] = out;
        }
    }
    // The reference is measured again from the pixels just written, since rounding makes the real
    // step differ from the planned one.
    frame_means(pixels, width, height, stride, g->ref_mean);
    g->run++;
    g->limited_frames++;
    return 1;
}

void velmor_flash_guard_get_stats(const VelmorFlashGuard* g, VelmorFlashGuardStats* out) {
    if (!out) return;
    *out = VelmorFlashGuardStats{};
    if (!g) return;
    out->frames = g->frames;
    out->limited_frames = g->limited_frames;
    out->flashes = g->flashes;
    out->peak_delta = uint32_t(g->peak_delta);
    out->holding = g->hold > 0 ? 1u : 0u;
}
