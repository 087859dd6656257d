// Sprite records of the emoji shown in launcher text, the display and
// restore forms, the input callback of emoji fields, the atlas registration
// of the scale step and the inline country flag.
//
// State: g_emoji_sprites, the records in order of first use (record i owns
// placeholder kEmojiPlaceholderBase + i, so the list only grows while the
// process runs); g_emoji_lookup from sequence bytes to record index; the
// pixel size; the running total of sprite bytes; the atlas-dirty flag. Each
// sequence is rendered at most once per pixel size, so a frame costs one hash
// look-up per emoji; the record and byte limits bound the atlas. UI thread
// only; the containers are destroyed at process exit.
#include "launcher/launcher_emoji_text.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "launcher/velmor_emoji.h"
#include "launcher/velmor_emoji_flags.h"
#include "runtime/ui/launcher_theme.h"

std::vector<VelmorEmojiSprite> g_emoji_sprites;
int g_emoji_px = 0;
size_t g_emoji_sprite_bytes = 0;
uint8_t g_emoji_atlas_dirty = 0;

namespace {

// Heterogeneous look-up: a frame asks with a view into its text and makes no
// string for it.
struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::unordered_map<std::string, int, ViewHash, std::equal_to<>> g_emoji_lookup;

size_t encode_utf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// Renders one record at the current pixel size; on success its pixels are
// kept and counted. A failure leaves it not ready, so the sequence is shown
// as its bytes and not tried again at this size.
void render_sprite(VelmorEmojiSprite& s) {
    VelmorEmojiImage img;
    s.ready = false;
    s.rgba.clear();
    if (velmor_emoji_render(s.sequence.data(), s.sequence.size(), g_emoji_px, &img)) {
        const size_t bytes = size_t(img.width) * size_t(img.height) * 4;
        s.width = img.width;
        s.height = img.height;
        s.rgba.assign(img.pixels, img.pixels + bytes);
        s.ready = true;
        g_emoji_sprite_bytes += bytes;
        g_emoji_atlas_dirty = 1;
    }
    velmor_emoji_free(&img);
}

void drop_pixels(VelmorEmojiSprite& s) {
    s.rgba.clear();
    s.rgba.shrink_to_fit();
    s.width = s.height = 0;
    s.ready = false;
    s.atlas_rect = -1;
}

// Appends what fits of [p, p + n) to out (o bytes used, cap - 1 usable);
// false when it did not all fit.
bool put(char* out, size_t cap, size_t* o, const char* p, size_t n) {
    const size_t room = cap - 1 - *o;
    const size_t take = n < room ? n : room;
    std::memcpy(out + *o, p, take);
    *o += take;
    return take == n;
}


// The display form; *complete tells whether all of the text went in.
size_t display_into(const char* text, char* out, size_t capacity, bool* complete) {
    *complete = true;
    if (!out || capacity == 0) return 0;
    size_t o = 0;
    out[0] = 0;
    if (!text) return 0;
    bool cut = false;
    const size_t len = std::strlen(text);
    size_t pos = 0, off = 0, seq = 0;
    while (pos < len) {
        if (!velmor_emoji_scan(text, len, pos, &off, &seq)) {
            cut = !put(out, capacity, &o, text + pos, len - pos);
            break;
        }
        if (!put(out, capacity, &o, text + pos, off - pos)) {
            cut = true;
            break;
        }
        const std::string_view key(text + off, seq);
        int index = -1;
        if (g_emoji_px > 0) {
            auto it = g_emoji_lookup.find(key);
            if (it != g_emoji_lookup.end()) {
                index = it->second;
            } else if (int(g_emoji_sprites.size()) < kEmojiMaxSprites && g_emoji_sprite_bytes <= kEmojiMaxSpriteBytes) {
                index = int(g_emoji_sprites.size());
                VelmorEmojiSprite s{};
                s.sequence.assign(key);
                s.codepoint = kEmojiPlaceholderBase + uint32_t(index);
                s.atlas_rect = -1;
                render_sprite(s);
                g_emoji_sprites.push_back(std::move(s));
                g_emoji_lookup.emplace(std::string(key), index);
            }
        }
        if (index >= 0 && g_emoji_sprites[size_t(index)].ready) {
            // A placeholder is one character: it goes in whole or the
            // output ends here.
            if (o + kEmojiPlaceholderBytes > capacity - 1) {
                cut = true;
                break;
            }
            o += encode_utf8(g_emoji_sprites[size_t(index)].codepoint, out + o);
        } else if (!put(out, capacity, &o, text + off, seq)) {
            cut = true;
            break;
        }
        pos = off + seq;
    }
    out[o] = 0;
    *complete = !cut;
    return o;
}

// The real text; *complete tells whether all of the display form went in.
size_t restore_into(const char* display, char* out, bool* complete) {
    *complete = true;
    if (!out) return 0;
    size_t o = 0;
    out[0] = 0;
    if (!display) return 0;
    const size_t len = std::strlen(display);
    const uint32_t end = kEmojiPlaceholderBase + uint32_t(g_emoji_sprites.size());
    size_t pos = 0;
    while (pos < len) {
        int b = 0;
        const uint32_t cp = velmor_emoji_utf8_decode(display + pos, len - pos, &b);
        const char* piece = display + pos;
        size_t n = size_t(b);
        if (size_t(b) == kEmojiPlaceholderBytes && cp >= kEmojiPlaceholderBase && cp < end) {
            const std::string& s = g_emoji_sprites[cp - kEmojiPlaceholderBase].sequence;
            piece = s.data();
            n = s.size();
        }
        if (o + n > kEmojiRestoreBytes - 1) {
            *complete = false;
            break;
        }
        std::memcpy(out + o, piece, n);
        o += n;
        pos += size_t(b);
    }
    out[o] = 0;
    return o;
}

}  // namespace

size_t emoji_display(const char* text, char* out, size_t capacity) {
    bool complete = true;
    return display_into(text, out, capacity, &complete);
}

size_t emoji_restore(const char* display, char* out) {
    bool complete = true;
    return restore_into(display, out, &complete);
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char real[kEmojiRestoreBytes];
    char shown[kEmojiRestoreBytes];
    bool whole_real = true, whole_shown = true;
    restore_into(data->Buf, real, &whole_real);
    const size_t n = display_into(real, shown, sizeof shown, &whole_shown);
    // A field text longer than the 1024-byte forms is left as it is: writing
    // back the cut form would drop the rest of what the player typed.
    if (!whole_real || !whole_shown) return 0;
    if (std::strcmp(shown, data->Buf) == 0) return 0;
    if (int(n) >= data->BufSize) return 0;
    // The cursor goes behind the converted form of what stood before it.
    char before[kEmojiRestoreBytes];
    int cursor = data->CursorPos;
    if (cursor < 0) cursor = 0;
    if (cursor > data->BufTextLen) cursor = data->BufTextLen;
    size_t keep = size_t(cursor) < sizeof before - 1 ? size_t(cursor) : sizeof before - 1;
    std::memcpy(before, data->Buf, keep);
    before[keep] = 0;
    char before_real[kEmojiRestoreBytes];
    char before_shown[kEmojiRestoreBytes];
    emoji_restore(before, before_real);
    size_t at = emoji_display(before_real, before_shown, sizeof before_shown);
    if (at > n) at = n;
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, shown);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = int(at);
    return 0;
}

void emoji_set_pixel_size(int pixel_size) {
    if (pixel_size == g_emoji_px) return;
    g_emoji_px = pixel_size;
    g_emoji_sprite_bytes = 0;
    for (VelmorEmojiSprite& s : g_emoji_sprites) drop_pixels(s);
    if (g_emoji_px <= 0) return;
    for (VelmorEmojiSprite& s : g_emoji_sprites) {
        if (g_emoji_sprite_bytes > kEmojiMaxSpriteBytes) break;
        render_sprite(s);
    }
    g_emoji_atlas_dirty = 1;
}

int emoji_pixel_size() { return g_emoji_px; }
int emoji_atlas_dirty() { return g_emoji_atlas_dirty; }
int emoji_sprite_count() { return int(g_emoji_sprites.size()); }
size_t emoji_sprite_bytes() { return g_emoji_sprite_bytes; }

void emoji_sprites_reset() {
    for (VelmorEmojiSprite& s : g_emoji_sprites) drop_pixels(s);
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_px = 0;
    g_emoji_atlas_dirty = 0;
}

int emoji_atlas_register(ImFontAtlas* atlas, ImFont* main_font, float font_px) {
    emoji_set_pixel_size(int(std::lround(font_px)));
    int registered = 0;
    for (VelmorEmojiSprite& s : g_emoji_sprites) {
        s.atlas_rect = -1;
        if (!atlas || !main_font || !s.ready || s.codepoint > IM_UNICODE_CODEPOINT_MAX) continue;
        s.atlas_rect = atlas->AddCustomRectFontGlyph(main_font, ImWchar(s.codepoint), s.width, s.height,
                                                   float(s.width + 1), ImVec2(0.0f, (font_px - float(s.height)) / 2.0f));
        ++registered;
    }
    return registered;
}

void emoji_atlas_upload(ImFontAtlas* atlas) {
    if (!atlas) return;
    unsigned char* tex = nullptr;
    int tw = 0, th = 0;
    atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
    if (tex) {
        for (const VelmorEmojiSprite& s : g_emoji_sprites) {
            if (!s.ready || s.atlas_rect < 0) continue;
            const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.atlas_rect);
            if (!r || !r->IsPacked()) continue;
            const int rows = r->Height < s.height ? r->Height : s.height;
            const int cols = r->Width < s.width ? r->Width : s.width;
            for (int y = 0; y < rows; ++y)
                std::memcpy(tex + (size_t(r->Y + y) * size_t(tw) + r->X) * 4, s.rgba.data() + size_t(y) * size_t(s.width) * 4,
                            size_t(cols) * 4);
        }
    }
    g_emoji_atlas_dirty = 0;
}

void np_draw_country_flag(const LauncherTheme* theme, const char* code) {
    if (!code) return;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(code[0]) || !letter(code[1])) return;
    const char a = char(code[0] & ~0x20), b = char(code[1] & ~0x20);
    if (velmor_emoji_flags_has(a, b)) {
        char pair[9];
        encode_utf8(0x1F1E6 + uint32_t(a - 'A'), pair);
        encode_utf8(0x1F1E6 + uint32_t(b - 'A'), pair + 4);
        pair[8] = 0;
        char shown[32];
        emoji_display(pair, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        const ImVec4 dim = theme ? ImVec4(theme->text_dim.r, theme->text_dim.g, theme->text_dim.b, theme->text_dim.a)
                                 : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
        ImGui::TextColored(dim, "[%c%c]", a, b);
    }
    ImGui::SameLine(0.0f, 6.0f);
}
