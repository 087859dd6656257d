// Emoji inside ordinary Dear ImGui text. Each emoji sequence is rendered
// once to a sprite (velmor_emoji_render), given a private code point
// (kEmojiPlaceholderBase + its record's index) and written into the text as
// that one character: the display form. The launcher's scale step registers
// every sprite as a glyph of its main font (emoji_atlas_register before the
// atlas is built, emoji_atlas_upload after), so any text widget draws it
// inline. Fields that show emoji keep their text in display form while it is
// edited (emoji_input_callback); emoji_restore turns it back into the real
// sequences before it is sent. UI thread only.
//
// The placeholders live in the Basic Multilingual Plane's private use area
// when ImGui is built with 16-bit characters (Debian's libimgui-dev is):
// such a build turns every code point above U+FFFF into U+FFFD, both when it
// draws text and when a field is edited, so a placeholder there could never
// be a glyph. With 32-bit characters they start at U+F0000.
#pragma once
#include <cstddef>
#include <cstdint>

#include <imgui.h>

struct LauncherTheme;

#if IM_UNICODE_CODEPOINT_MAX > 0xFFFF
constexpr uint32_t kEmojiPlaceholderBase = 0xF0000;
constexpr size_t kEmojiPlaceholderBytes = 4;
#else
constexpr uint32_t kEmojiPlaceholderBase = 0xF000;
constexpr size_t kEmojiPlaceholderBytes = 3;
#endif
constexpr int kEmojiMaxSprites = 1023;                 // records kept per process
constexpr size_t kEmojiMaxSpriteBytes = 8388607;       // sprite pixels before a new render
constexpr size_t kEmojiRestoreBytes = 1024;            // emoji_restore's output buffer

// Writes the display form of text into out (always terminated, cut to fit
// capacity); returns the bytes written. With the emoji pixel size at 0 or
// below the text is copied unchanged.
size_t emoji_display(const char* text, char* out, size_t capacity);
// Writes the real text of a display form into out (kEmojiRestoreBytes bytes);
// returns the bytes written.
size_t emoji_restore(const char* display, char* out);
// Input-text callback of fields that show emoji (pass
// ImGuiInputTextFlags_CallbackEdit); acts on edit events only.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// The height sprites are rendered at; set by the scale step. A change
// renders every sprite again at the new height (within the byte budget).
void emoji_set_pixel_size(int pixel_size);
int emoji_pixel_size();
// Set whenever a sprite was rendered since the atlas was last built: the
// frame loop then rebuilds its fonts.
int emoji_atlas_dirty();

// Scale step, before the atlas is built: the pixel size becomes round(font_px)
// (emoji_set_pixel_size), and every ready sprite becomes a custom glyph of
// main_font (its code point, its size, advance width + 1, offset
// (0, (font_px - height) / 2)). Returns the number of glyphs registered.
int emoji_atlas_register(ImFontAtlas* atlas, ImFont* main_font, float font_px);
// Scale step, after the atlas is built: copies each registered sprite into
// its rectangle of the RGBA texture data and clears the dirty flag.
void emoji_atlas_upload(ImFontAtlas* atlas);

// Sprite records (tests and the bench): how many exist and the pixel bytes
// they hold (g_emoji_sprites, velmor_emoji.h, holds them).
int emoji_sprite_count();
size_t emoji_sprite_bytes();
// Drops every record (the launcher's teardown at process exit, and tests).
void emoji_sprites_reset();

// A country flag inline, for the launcher's tables: nothing unless the code
// starts with two letters; the flag from the sheet (with the code as its
// tooltip) or "[DE]" in the theme's text_dim; the next item follows on the
// same line, 6 apart.
void np_draw_country_flag(const LauncherTheme* theme, const char* code);
