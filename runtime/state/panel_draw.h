// Drawing into the ARGB8888 panels of the host overlays: the 8 x 8 font
// (lower case drawn as upper case, other characters outside space..Z as
// "?", only set pixels written), fills, discs, thick strokes and outlines,
// all clipped to the panel.
#pragma once
#include <cstdint>

struct PanelCanvas {
    uint32_t* pixels;
    int width, height;
};

void panel_put(const PanelCanvas& p, int x, int y, uint32_t c);
// scale 1 or 2 (each glyph pixel a scale x scale block).
void panel_text(const PanelCanvas& p, int x, int y, const char* s, uint32_t c, int scale = 1);
void panel_fill(const PanelCanvas& p, int x0, int y0, int x1, int y1, uint32_t c);  // inclusive corners
void panel_disc(const PanelCanvas& p, int cx, int cy, int radius, uint32_t c);
// A 2-pixel line from (x0, y0) to (x1, y1).
void panel_stroke(const PanelCanvas& p, int x0, int y0, int x1, int y1, uint32_t c);
// The one-pixel border of a w x h rectangle at (x, y).
void panel_stroke_rect(const PanelCanvas& p, int x, int y, int w, int h, uint32_t c);
