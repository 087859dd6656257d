// Emoji through a real ImGui frame on the test's own Xvfb: a scale step that
// registers the sprites as glyphs of the main font, ImGui's OpenGL 3 back
// end drawing a text with an emoji and a flag pair, and the pixels read back
// where the two stand. A field with the emoji callback turns a typed emoji
// into its placeholder. The frame's picture goes to
// $KESTROVA_TEST_DATA/launcher_emoji_frame.png.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/glcorearb.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_emoji_text.h"
#include "launcher/velmor_emoji_flags.h"
#include "runtime/image/png_write.h"
#include "tests/xvfb_sdl.h"

namespace {

constexpr int kW = 480, kH = 120;
constexpr float kFontPx = 32.0f;

// What the launcher's scale step does with the emoji: fonts cleared and
// added, sprites registered as glyphs, the atlas built, the sprites copied
// in, the GL texture made again.
void scale_step(ImFontAtlas* atlas) {
    atlas->Clear();
    ImFontConfig cfg;
    cfg.SizePixels = kFontPx;
    ImFont* main_font = atlas->AddFontDefault(&cfg);
    emoji_atlas_register(atlas, main_font, kFontPx);
    ASSERT_TRUE(atlas->Build());
    emoji_atlas_upload(atlas);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

struct Where {
    float x0, x1, y0, y1;  // window pixels, y down
};

bool coloured(const std::vector<uint8_t>& px, const Where& w, int* count) {
    *count = 0;
    for (int y = int(w.y0); y < int(w.y1); ++y)
        for (int x = int(w.x0); x < int(w.x1); ++x) {
            const uint8_t* p = &px[(size_t(kH - 1 - y) * kW + size_t(x)) * 4];  // GL rows are bottom up
            if (std::abs(p[0] - p[1]) > 48 || std::abs(p[1] - p[2]) > 48 || std::abs(p[0] - p[2]) > 48) ++*count;
        }
    return *count > 0;
}

TEST(EmojiFrame, EmojiAndFlagShowColouredPixelsWhereTheyStand) {
    Xvfb x;
    std::string why;
    ASSERT_TRUE(xvfb_sdl_video_init(x, &why)) << why;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* win = SDL_CreateWindow("emoji", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    SDL_GLContext ctx = SDL_GL_CreateContext(win);
    ASSERT_NE(ctx, nullptr) << SDL_GetError();
    auto read_pixels = reinterpret_cast<PFNGLREADPIXELSPROC>(SDL_GL_GetProcAddress("glReadPixels"));
    auto clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<PFNGLCLEARPROC>(SDL_GL_GetProcAddress("glClear"));
    auto viewport = reinterpret_cast<PFNGLVIEWPORTPROC>(SDL_GL_GetProcAddress("glViewport"));
    ASSERT_TRUE(read_pixels && clear_color && clear && viewport);

    emoji_sprites_reset();
    velmor_emoji_flags_unload();  // the flag pair comes from the emoji font
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(kW), float(kH));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    scale_step(io.Fonts);
    EXPECT_EQ(emoji_pixel_size(), 32);

    const std::string text = "Hi \xF0\x9F\x98\x80 and \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!";  // U+1F600, DE
    char field[64] = "";
    Where face{}, flag{}, plain{};
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    for (int frame = 0; frame < 6; ++frame) {
        // The frame loop's metrics step: a sprite rendered last frame asks
        // for new fonts.
        if (emoji_atlas_dirty()) scale_step(io.Fonts);
        if (frame == 3) io.AddInputCharacter(0x2614);  // U+2614, typed into the field
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("emoji", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        char shown[256];
        emoji_display(text.c_str(), shown, sizeof shown);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::TextUnformatted(shown);
        // Where each part of the display form stands on the line.
        const char* ph = std::strstr(shown, "Hi ") + 3;
        const float x_face = ImGui::CalcTextSize(shown, ph).x;
        const char* after_face = ph + kEmojiPlaceholderBytes;
        const float x_after_face = ImGui::CalcTextSize(shown, after_face).x;
        const char* ph2 = std::strstr(after_face, " and ") + 5;
        const float x_flag = ImGui::CalcTextSize(shown, ph2).x;
        const float x_after_flag = ImGui::CalcTextSize(shown, ph2 + kEmojiPlaceholderBytes).x;
        const float line = ImGui::GetTextLineHeight();
        face = {at.x + x_face, at.x + x_after_face, at.y, at.y + line};
        flag = {at.x + x_flag, at.x + x_after_flag, at.y, at.y + line};
        plain = {at.x, at.x + x_face, at.y, at.y + line};
        if (frame == 1) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##chat", field, sizeof field, ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
        ImGui::End();
        ImGui::Render();
        viewport(0, 0, kW, kH);
        clear_color(0, 0, 0, 1);
        clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        read_pixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        SDL_GL_SwapWindow(win);
    }
    int n_face = 0, n_flag = 0, n_plain = 0;
    EXPECT_TRUE(coloured(px, face, &n_face)) << "no colour at the emoji";
    EXPECT_TRUE(coloured(px, flag, &n_flag)) << "no colour at the flag";
    EXPECT_FALSE(coloured(px, plain, &n_plain)) << n_plain << " coloured pixels in plain text";
    EXPECT_GT(n_face, int((face.x1 - face.x0) * (face.y1 - face.y0) / 4));
    // The typed emoji became its placeholder; the field shows the sprite.
    char expect[8] = {};
    const uint32_t cp = kEmojiPlaceholderBase + 2;
    if (kEmojiPlaceholderBytes == 3) {
        expect[0] = char(0xE0 | (cp >> 12));
        expect[1] = char(0x80 | ((cp >> 6) & 0x3F));
        expect[2] = char(0x80 | (cp & 0x3F));
    }
    if (kEmojiPlaceholderBytes == 3) EXPECT_STREQ(field, expect);
    char real[kEmojiRestoreBytes];
    emoji_restore(field, real);
    EXPECT_STREQ(real, "\xE2\x98\x94");

    if (const char* dir = std::getenv("KESTROVA_TEST_DATA")) {
        std::vector<uint8_t> flipped(px.size());
        for (int y = 0; y < kH; ++y) std::memcpy(&flipped[size_t(y) * kW * 4], &px[size_t(kH - 1 - y) * kW * 4], size_t(kW) * 4);
        const std::string path = std::string(dir) + "/launcher_emoji_frame.png";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            png_write_channels_compressed(f, flipped.data(), kW, kH, 4);
            std::fclose(f);
        }
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    emoji_sprites_reset();
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(win);
    SDL_Quit();
}

}  // namespace
