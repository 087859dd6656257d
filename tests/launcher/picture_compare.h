// Compares a launcher picture with its docs picture: the same size and at
// most 0.5% of the pixels off by more than 40 in a channel (a moved widget
// fails, a driver update does not). On a mismatch a difference picture (the
// differing pixels red over a dimmed shot) is written beside the shot; the
// answer names both.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "runtime/image/png_write.h"

struct LauncherPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

inline LauncherPicture launcher_picture_load(const std::filesystem::path& path) {
    LauncherPicture p;
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int n = 0;
    if (unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  int(bytes.size()), &p.w, &p.h, &n, 3)) {
        p.rgb.assign(px, px + size_t(p.w) * size_t(p.h) * 3);
        stbi_image_free(px);
    }
    return p;
}

// "" when the shot matches its docs picture, else why.
inline std::string launcher_picture_compare(const std::filesystem::path& shot, const std::filesystem::path& docs) {
    const LauncherPicture want = launcher_picture_load(docs);
    const LauncherPicture got = launcher_picture_load(shot);
    if (want.rgb.empty()) return "no docs picture " + docs.string();
    if (got.rgb.empty()) return "no shot " + shot.string();
    if (got.w != want.w || got.h != want.h)
        return "size " + std::to_string(got.w) + "x" + std::to_string(got.h) + " against " + std::to_string(want.w) +
               "x" + std::to_string(want.h) + " (shot " + shot.string() + ")";
    size_t off = 0;
    std::vector<uint8_t> diff(got.rgb.size());
    for (size_t i = 0; i < got.rgb.size(); i += 3) {
        bool bad = false;
        for (int c = 0; c < 3; ++c) bad |= std::abs(int(got.rgb[i + c]) - int(want.rgb[i + c])) > 40;
        off += bad;
        for (int c = 0; c < 3; ++c) diff[i + c] = bad ? (c == 0 ? 255 : 0) : uint8_t(got.rgb[i + c] / 3);
    }
    const double share = double(off) / (double(got.w) * got.h);
    if (share <= 0.005) return "";
    const std::filesystem::path dpath = shot.parent_path() / ("diff_" + shot.filename().string());
    if (FILE* f = std::fopen(dpath.string().c_str(), "wb")) {
        png_write_channels_compressed(f, diff.data(), uint32_t(got.w), uint32_t(got.h), 3);
        std::fclose(f);
    }
    return std::to_string(share * 100) + "% of the pixels differ; shot " + shot.string() + ", difference " +
           dpath.string();
}
