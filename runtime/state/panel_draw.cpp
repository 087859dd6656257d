/*
 * Plots text, boxes, discs and lines into the pixel array of the canvas it is given, every shape
 * ending in panel_put. That function alone tests the bounds, so a shape may lie partly or wholly
 * outside and just loses those pixels. Nothing is kept between calls.
 */
#include "runtime/state/panel_draw.h"

#include <cstdlib>

namespace {
#include "runtime/ui/font8x8.inc"
}  // namespace

void panel_put(const PanelCanvas& p, int x, int y, uint32_t c) {
    if (x >= 0 && x < p.width && y >= 0 && y < p.height) p.pixels[y * p.width + x] = c;
}

void panel_text(const PanelCanvas& p, int x, int y, const char* s, uint32_t c, int scale) {
    for (; *s; s++, x += 8 * scale) {
        int ch = static_cast<unsigned char>(*s);
        if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
        if (ch < ' ' || ch > 'Z') ch = '?';
        // The table starts at the space: 'a' (97) becomes 'A' (65) and picks glyph 33.
        const uint8_t* g = kFont8x8[ch - ' '];
        for (int row = 0; row < 8; row++)
            for (int bit = 0; bit < 8; bit++)
                if ((g[row] >> bit) & 1)
                    for (int dy = 0; dy < scale; dy++)
                        for (int dx = 0; dx < scale; dx++) panel_put(p, x + bit * scale + dx, y + row * scale + dy, c);
    }
}

void panel_fill(const PanelCanvas& p, int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) panel_put(p, x, y, c);
}

void panel_disc(const PanelCanvas& p, int cx, int cy, int radius, uint32_t c) {
    for (int y = cy - radius; y <= cy + radius; y++)
        for (int x = cx - radius; x <= cx + radius; x++)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) panel_put(p, x, y, c);
}

void panel_stroke(const PanelCanvas& p, int x0, int y0, int x1, int y1, uint32_t c) {
    // One step per pixel of the longer axis leaves no gaps. A single point gives 0 steps, hence
    // the divisor of 1 below.
    const int steps = std::abs(x1 - x0) > std::abs(y1 - y0) ? std::abs(x1 - x0) : std::abs(y1 - y0);
    for (int i = 0; i <= steps; i++) {
        const int x = x0 + (x1 - x0) * i / (steps ? steps : 1), y = y0 + (y1 - y0) * i / (steps ? steps : 1);
        panel_put(p, x, y, c);
        // The extra thickness goes left and up from the ideal line.
        panel_put(p, x - 1, y, c);
        panel_put(p, x, y - 1, c);
        panel_put(p, x - 1, y - 1, c);
    }
}

void panel_stroke_rect(const PanelCanvas& p, int x, int y, int w, int h, uint32_t c) {
    if (w <= 0 || h <= 0) return;
    panel_fill(p, x, y, x + w - 1, y, c);
    panel_fill(p, x, y + h - 1, x + w - 1, y + h - 1, c);
    panel_fill(p, x, y, x, y + h - 1, c);
    panel_fill(p, x + w - 1, y, x + w - 1, y + h - 1, c);
}
