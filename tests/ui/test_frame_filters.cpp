// Frame blend and flash guard on small frames.
#include "runtime/ui/frame_filters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint32_t> frame(int w, int h, uint32_t v) { return std::vector<uint32_t>(size_t(w) * size_t(h), v); }

TEST(FrameBlend, AveragesEachByteAgainstThePreviousFrame) {
    struct Case {
        uint32_t a, b, want;
    } cases[] = {
        {0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu},  // opaque black and white give grey
        {0x01010101u, 0x02020202u, 0x01010101u},
        {0xFEFEFEFEu, 0xFFFFFFFFu, 0xFEFEFEFEu},
    };
    for (const Case& c : cases) {
        VelmorFrameBlend* s = velmor_frame_blend_create();
        ASSERT_NE(s, nullptr);
        // Odd width with a padded stride exercises the tail and the row step.
        std::vector<uint32_t> px(5 * 3, 0xDEADBEEFu);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) px[size_t(y) * 5 + size_t(x)] = c.a;
        EXPECT_EQ(velmor_frame_blend_apply(s, px.data(), 3, 3, 20), 0);  // first call stores
        EXPECT_EQ(px[0], c.a);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) px[size_t(y) * 5 + size_t(x)] = c.b;
        EXPECT_EQ(velmor_frame_blend_apply(s, px.data(), 3, 3, 20), 1);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) EXPECT_EQ(px[size_t(y) * 5 + size_t(x)], c.want);
            EXPECT_EQ(px[size_t(y) * 5 + 3], 0xDEADBEEFu);  // padding untouched
        }
        velmor_frame_blend_destroy(s);
    }
}

TEST(FrameBlend, SizeChangeResetAndHolding) {
    VelmorFrameBlend* s = velmor_frame_blend_create();
    auto a = frame(4, 2, 0x00000000u);
    EXPECT_EQ(velmor_frame_blend_apply(s, a.data(), 4, 2, 16), 0);
    // Stores the unblended input: the next blend is against 0x40, not the mix.
    auto b = frame(4, 2, 0x40404040u);
    EXPECT_EQ(velmor_frame_blend_apply(s, b.data(), 4, 2, 16), 1);
    EXPECT_EQ(b[0], 0x20202020u);
    // Holding twice blends against the same stored frame.
    for (int i = 0; i < 2; ++i) {
        auto h = frame(4, 2, 0x80808080u);
        EXPECT_EQ(velmor_frame_blend_apply_holding(s, h.data(), 4, 2, 16), 1);
        EXPECT_EQ(h[7], 0x60606060u);
    }
    // A new size drops the frame: the next call stores without blending.
    auto c = frame(2, 2, 0xFFFFFFFFu);
    EXPECT_EQ(velmor_frame_blend_apply(s, c.data(), 2, 2, 8), 0);
    EXPECT_EQ(c[0], 0xFFFFFFFFu);
    velmor_frame_blend_reset(s);
    EXPECT_EQ(velmor_frame_blend_apply_holding(s, c.data(), 2, 2, 8), 0);
    // Holding at a new size stores nothing, so apply still starts afresh.
    EXPECT_EQ(velmor_frame_blend_apply_holding(s, a.data(), 4, 2, 16), 0);
    EXPECT_EQ(velmor_frame_blend_apply(s, a.data(), 4, 2, 16), 0);
    // Bad arguments change nothing.
    EXPECT_EQ(velmor_frame_blend_apply(s, a.data(), 4, 2, 12), 0);
    EXPECT_EQ(velmor_frame_blend_apply(nullptr, a.data(), 4, 2, 16), 0);
    EXPECT_EQ(velmor_frame_blend_apply(s, nullptr, 4, 2, 16), 0);
    EXPECT_EQ(velmor_frame_blend_apply(s, a.data(), 0, 2, 16), 0);
    velmor_frame_blend_destroy(s);
    velmor_frame_blend_destroy(nullptr);
}

constexpr int kW = 8, kH = 4;
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

int apply(VelmorFlashGuard* g, uint32_t v, uint32_t* out0 = nullptr) {
    auto f = frame(kW, kH, v);
    int r = velmor_flash_guard_apply(g, f.data(), kW, kH, kW * 4);
    if (out0) *out0 = f[0];
    return r;
}

TEST(FlashGuard, HardCutIsSoftenedOverTwoFramesThenPasses) {
    VelmorFlashGuard* g = velmor_flash_guard_create();
    ASSERT_EQ(velmor_flash_guard_get_limit(g), 12);
    uint32_t px = 0;
    EXPECT_EQ(apply(g, kBlack, &px), 0);
    EXPECT_EQ(px, kBlack);
    EXPECT_EQ(apply(g, kWhite, &px), 1);
    EXPECT_EQ(px, 0xFF0B0B0Bu);  // 11 per channel, alpha from the input
    EXPECT_EQ(apply(g, kWhite, &px), 1);
    EXPECT_EQ(px, 0xFF161616u);  // 22
    EXPECT_EQ(apply(g, kWhite, &px), 0);
    EXPECT_EQ(px, kWhite);
    // A steady picture then passes on every frame.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(apply(g, kWhite), 0);
    VelmorFlashGuardStats st;
    velmor_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames, 9u);
    EXPECT_EQ(st.limited_frames, 2u);
    EXPECT_EQ(st.flashes, 0u);
    EXPECT_EQ(st.peak_delta, 255u);
    EXPECT_EQ(st.holding, 0u);
    velmor_flash_guard_destroy(g);
}

TEST(FlashGuard, AlternatingFramesCountOneFlashAndHold44Frames) {
    VelmorFlashGuard* g = velmor_flash_guard_create();
    apply(g, kBlack);
    apply(g, kWhite);  // first large change: direction only
    VelmorFlashGuardStats st;
    for (int i = 0; i < 20; ++i) {
        // Every white frame stays limited while the hold lasts.
        EXPECT_EQ(apply(g, i % 2 ? kWhite : kBlack), i % 2 ? 1 : 0) << i;
    }
    velmor_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.flashes, 1u);
    EXPECT_EQ(st.holding, 1u);
    // The last reversal renews the hold to 44; steady frames lower it by
    // one each, so the 44th of them ends it.
    apply(g, kBlack);
    for (int i = 0; i < 43; ++i) apply(g, kBlack);
    velmor_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.holding, 1u);
    apply(g, kBlack);
    velmor_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.holding, 0u);
    velmor_flash_guard_destroy(g);
}

TEST(FlashGuard, LimitsResetAndNullStats) {
    VelmorFlashGuard* g = velmor_flash_guard_create();
    velmor_flash_guard_set_limit(g, 300);
    EXPECT_EQ(velmor_flash_guard_get_limit(g), 255);
    apply(g, kBlack);
    EXPECT_EQ(apply(g, kWhite), 0);  // never changed at 255, still counted
    VelmorFlashGuardStats st;
    velmor_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames, 2u);
    velmor_flash_guard_set_limit(g, -5);
    EXPECT_EQ(velmor_flash_guard_get_limit(g), 0);
    EXPECT_EQ(apply(g, kBlack), 0);  // off: nothing measured
    velmor_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames, 2u);
    // Reset: the next frame is stored unchanged.
    velmor_flash_guard_set_limit(g, 12);
    velmor_flash_guard_reset(g);
    EXPECT_EQ(apply(g, kWhite), 0);
    st.frames = 7;
    velmor_flash_guard_get_stats(nullptr, &st);
    EXPECT_EQ(st.frames, 0u);
    EXPECT_EQ(st.limited_frames, 0u);
    EXPECT_EQ(st.flashes, 0u);
    EXPECT_EQ(st.peak_delta, 0u);
    EXPECT_EQ(st.holding, 0u);
    EXPECT_EQ(velmor_flash_guard_get_limit(nullptr), 0);
    velmor_flash_guard_destroy(g);
}

}  // namespace
