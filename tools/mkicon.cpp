// Writes the program's window icon, a 64 x 64 PNG drawn here: a disc with
// its centre hole and a light rim on a dark blue field.
#include "runtime/image/png_write.h"

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkicon OUT.png\n");
        return 2;
    }
    constexpr int kSize = 64;
    std::vector<uint8_t> rgb(size_t(kSize) * kSize * 3);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double dx = x + 0.5 - kSize / 2.0, dy = y + 0.5 - kSize / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            uint8_t* p = &rgb[(size_t(y) * kSize + size_t(x)) * 3];
            // Field: dark blue, lighter towards the top.
            p[0] = uint8_t(16 + y / 8);
            p[1] = uint8_t(28 + y / 6);
            p[2] = uint8_t(72 - y / 4);
            if (r < 29 && r >= 6) {
                // Disc face with a sheen that turns with the angle.
                const double a = std::atan2(dy, dx);
                const double sheen = 0.5 + 0.5 * std::cos(2 * a);
                p[0] = uint8_t(150 + 80 * sheen);
                p[1] = uint8_t(160 + 70 * sheen);
                p[2] = uint8_t(190 + 60 * sheen);
                if (r >= 27) p[0] = p[1] = p[2] = 240;  // rim
                if (r < 9) p[0] = p[1] = p[2] = 110;    // hub
            }
        }
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const int ok = png_write_channels(f, rgb.data(), kSize, kSize, 3);
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "mkicon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
