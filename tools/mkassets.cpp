// Writes the launcher's images into a folder (assets/img beside the
// program), drawn here: the pad pictures (24-bit, on a flat field that the
// launcher keys out), the brand mark, the four verdict marks, the memory card
// and the cover placeholder (32-bit with alpha). Uncompressed TGA files,
// rows bottom to top as the format's default.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// Pixels are stored row by row with row 0 at the top and y growing downwards. Painting over
// transparent black leaves colour already scaled by its alpha: a channel of 200 painted at half
// strength is stored as 100 with alpha 127.
struct Image {
    int w, h;
    std::vector<Rgba> px;
    Image(int w_, int h_, Rgba fill) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
    // Paints every pixel whose centre the shape covers (coverage 0..1 blends).
    void paint(const std::function<float(float, float)>& coverage, Rgba c) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Sampling at the pixel centre keeps shapes with whole-number bounds symmetrical.
                // The clamp is needed because shapes return an unbounded value, such as 20.5 at a
                // point 20 pixels inside the outline.
                const float k = std::clamp(coverage(x + 0.5f, y + 0.5f), 0.0f, 1.0f);
                if (k <= 0) continue;
                Rgba& d = px[size_t(y) * w + x];
                // Coverage and the colour's own alpha multiply, so alpha 60 at full coverage moves
                // a pixel about 24% of the way to the new colour. Later shapes therefore go over
                // earlier ones, and the order of paint calls matters.
                const float a = k * c.a / 255.0f;
                d.r = uint8_t(d.r + (c.r - d.r) * a);
                d.g = uint8_t(d.g + (c.g - d.g) * a);
                d.b = uint8_t(d.b + (c.b - d.b) * a);
                d.a = uint8_t(std::min(255.0f, d.a + (255 - d.a) * a));
            }
    }
};

// Coverage from a signed distance (negative inside), one pixel of soft edge.
float edge(float d) { return 0.5f - d; }

// The captures are by value, so the returned function outlives this call's parameters. With r =
// 13, a point 12.8 from the centre has distance -0.2 and coverage 0.7; on the outline itself
// coverage is 0.5.
std::function<float(float, float)> circle(float cx, float cy, float r) {
    return [=](float x, float y) { return edge(std::hypot(x - cx, y - cy) - r); };
}
std::function<float(float, float)> ring(float cx, float cy, float r, float t) {
    // The band is centred on r and reaches t / 2 to each side: r = 20 with t = 2.5 covers radii
    // 18.75 to 21.25.
    return [=](float x, float y) { return edge(std::fabs(std::hypot(x - cx, y - cy) - r) - t / 2); };
}
std::function<float(float, float)> rrect(float x0, float y0, float x1, float y1, float r) {
    return [=](float x, float y) {
        // The box is shrunk by r on each side and the distance to that core is reduced by r again,
        // which rounds the corners. r must not exceed half the shorter side; the 280 x 100 pad
        // body with r = 48 keeps a core of half-size 92 x 2.
        const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
        const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
        const float out = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
        // Outside the core only the first term counts; inside it that term is zero and the second
        // gives the negative depth.
        return edge(out + std::min(std::max(qx, qy), 0.0f) - r);
    };
}
std::function<float(float, float)> segment(float ax, float ay, float bx, float by, float t) {
    return [=](float x, float y) {
        const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
        // k is the nearest point's position along the line, held to 0..1 so the stroke ends in
        // round caps. The two ends must differ, since their squared distance is the divisor.
        const float k = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
        return edge(std::hypot(px - dx * k, py - dy * k) - t / 2);
    };
}

bool write_tga(const std::string& path, const Image& img, bool alpha) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint8_t head[18] = {};
    head[2] = 2;  // uncompressed true colour
    // Sizes are 16-bit, low byte first: a width of 360 is stored as 104, 1.
    head[12] = uint8_t(img.w & 0xFF);
    head[13] = uint8_t(img.w >> 8);
    head[14] = uint8_t(img.h & 0xFF);
    head[15] = uint8_t(img.h >> 8);
    head[16] = alpha ? 32 : 24;
    head[17] = alpha ? 8 : 0;  // alpha bits; origin bottom left
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    std::vector<uint8_t> row;
    // The header declares a bottom-left origin, so the last image row goes out first. A failed
    // write ends the loop.
    for (int y = img.h - 1; ok && y >= 0; --y) {
        row.clear();
        for (int x = 0; x < img.w; ++x) {
            const Rgba& p = img.px[size_t(y) * img.w + x];
            // TGA stores the channels as blue, green, red, then alpha.
            row.push_back(p.b);
            row.push_back(p.g);
            row.push_back(p.r);
            if (alpha) row.push_back(p.a);
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // The close comes first in the test so that it runs even after a failed write; buffered data
    // may also fail only here.
    return std::fclose(f) == 0 && ok;
}

// A PlayStation-style pad seen from above, on a flat field.
Image pad(bool analog_sticks, Rgba body) {
    Image img(360, 220, Rgba{255, 0, 255, 255});
    img.paint(rrect(40, 40, 320, 140, 48), body);
    img.paint(circle(92, 150, 58), body);
    img.paint(circle(268, 150, 58), body);
    const Rgba dark{58, 62, 74, 255};
    // D-pad.
    img.paint(rrect(78, 72, 106, 132, 5), dark);
    img.paint(rrect(62, 88, 122, 116, 5), dark);
    // Face buttons.
    const Rgba face{40, 44, 54, 255};
    img.paint(circle(268, 70, 13), face);
    img.paint(circle(268, 130, 13), face);
    img.paint(circle(238, 100, 13), face);
    img.paint(circle(298, 100, 13), face);
    img.paint(ring(268, 70, 7, 2), Rgba{64, 200, 150, 255});
    img.paint(ring(298, 100, 7, 2), Rgba{230, 80, 90, 255});
    img.paint(rrect(231, 93, 245, 107, 1), Rgba{230, 120, 200, 255});
    img.paint(segment(262, 124, 274, 136, 2), Rgba{110, 150, 240, 255});
    img.paint(segment(262, 136, 274, 124, 2), Rgba{110, 150, 240, 255});
    // Select and Start.
    img.paint(rrect(150, 94, 174, 104, 4), dark);
    img.paint(rrect(186, 94, 210, 104, 4), dark);
    if (analog_sticks) {
        // The sticks are painted last and reach down to y = 182, past the body's straight lower
        // edge at 140.
        img.paint(circle(140, 160, 22), dark);
        img.paint(circle(220, 160, 22), dark);
        img.paint(circle(140, 160, 14), Rgba{90, 96, 110, 255});
        img.paint(circle(220, 160, 14), Rgba{90, 96, 110, 255});
    }
    return img;
}

Image verdict(Rgba c, int kind) {
    Image img(48, 48, Rgba{0, 0, 0, 0});
    // The fill ignores the alpha of c and uses 60, giving a faint disc beneath the full-strength
    // ring.
    img.paint(circle(24, 24, 21), Rgba{c.r, c.g, c.b, 60});
    img.paint(ring(24, 24, 20, 2.5f), c);
    const Rgba w{255, 255, 255, 255};
    if (kind == 0) {
        img.paint(segment(14, 25, 21, 32, 4), w);
        img.paint(segment(21, 32, 34, 17, 4), w);
    } else if (kind == 1) {
        img.paint(segment(24, 13, 24, 28, 4), w);
        img.paint(circle(24, 34, 2.5f), w);
    } else if (kind == 2) {
        img.paint(segment(16, 16, 32, 32, 4), w);
        img.paint(segment(16, 32, 32, 16, 4), w);
    } else {
        // Any other kind gets a plain dash.
        img.paint(segment(15, 24, 33, 24, 4), w);
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkassets OUT_FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    // &= does not short-circuit, so the remaining images are still attempted after one fails. The
    // folder must already exist, as fopen creates no directories.
    ok &= write_tga(dir + "/pad.tga", pad(true, Rgba{196, 200, 210, 255}), false);
    ok &= write_tga(dir + "/pad_analog.tga", pad(true, Rgba{70, 74, 86, 255}), false);
    ok &= write_tga(dir + "/pad_digital.tga", pad(false, Rgba{196, 200, 210, 255}), false);

    Image brand(64, 64, Rgba{0, 0, 0, 0});
    brand.paint(rrect(4, 4, 60, 60, 14), Rgba{46, 125, 255, 255});
    brand.paint(ring(32, 32, 17, 5), Rgba{255, 255, 255, 255});
    brand.paint(circle(32, 32, 5), Rgba{255, 255, 255, 255});
    ok &= write_tga(dir + "/brand_psx.tga", brand, true);
    ok &= write_tga(dir + "/brand_mark.tga", brand, true);

    ok &= write_tga(dir + "/verdict_ok.tga", verdict(Rgba{70, 227, 155, 255}, 0), true);
    ok &= write_tga(dir + "/verdict_warn.tga", verdict(Rgba{245, 178, 60, 255}, 1), true);
    ok &= write_tga(dir + "/verdict_bad.tga", verdict(Rgba{235, 80, 90, 255}, 2), true);
    ok &= write_tga(dir + "/verdict_none.tga", verdict(Rgba{126, 138, 163, 255}, 3), true);

    Image card(64, 80, Rgba{0, 0, 0, 0});
    card.paint(rrect(6, 4, 58, 76, 6), Rgba{62, 70, 92, 255});
    card.paint(rrect(12, 10, 52, 40, 3), Rgba{120, 132, 160, 255});
    // Six contacts, each 4 wide with gaps of 3: the first spans x 13 to 17, the last 48 to 52.
    for (int i = 0; i < 6; ++i) card.paint(rrect(13 + i * 7.0f, 62, 17 + i * 7.0f, 74, 1), Rgba{214, 176, 70, 255});
    ok &= write_tga(dir + "/memcard.tga", card, true);

    // The field is opaque and stays so under painting, so the file can go without alpha.
    Image box(240, 240, Rgba{18, 24, 40, 255});
    box.paint(ring(120, 120, 64, 6), Rgba{60, 76, 110, 255});
    box.paint(circle(120, 120, 14), Rgba{60, 76, 110, 255});
    ok &= write_tga(dir + "/boxart.tga", box, false);
    if (!ok) {
        std::fprintf(stderr, "mkassets: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
