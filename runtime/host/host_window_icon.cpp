// Window icon (see host_window_icon.h). PNG decoding is stb_image's.
#include "runtime/host/host_window_icon.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "runtime/platform/path_text.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/sdl3_layer.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace {

// Turns an icon file on disk into a window icon: a base folder is chosen, a short list of places
// under it is searched, and the file found is read whole, decoded and handed to SDL. The search
// result is kept in the two statics here, so only the first caller's program path matters. Reading
// and decoding run again for each window.
std::string s_icon_path;
bool s_icon_resolved = false;

// Tries sources in order and stops at the first non-empty folder; the final "." means the result
// is never empty.
std::string base_dir(const char* program_path) {
    // The running executable's folder, as the kernel reports it.
    std::string d = exe_dir_from_argv(plat_self_exe_path());
    if (!d.empty()) return d;
    if (const char* app = std::getenv("APPIMAGE"); app && app[0]) {
        d = exe_dir_from_argv(app);
        if (!d.empty()) return d;
    }
    if (program_path && program_path[0]) {
        d = exe_dir_from_argv(program_path);
        if (!d.empty()) return d;
    }
    d = sdl3::GetBasePath();
    if (!d.empty()) return d;
    return ".";
}

}  // namespace

std::string psx_window_icon_find(const std::string& base) {
    const fs::path b(base);
    const fs::path candidates[] = {b / "assets" / "tolvane.png", b / "tolvane.png",
                                   b / ".." / "assets" / "tolvane.png"};
    for (const fs::path& c : candidates) {
        // With an error_code the check cannot throw, so an unreadable candidate just passes the
        // turn to the next.
        std::error_code ec;
        if (fs::is_regular_file(c, ec) && !ec) return c.string();
    }
    return "";
}

const char* psx_window_icon_path(const char* program_path) {
    // A separate flag lets an empty result count as resolved, so a failed search is not repeated.
    if (!s_icon_resolved) {
        s_icon_path = psx_window_icon_find(base_dir(program_path));
        s_icon_resolved = true;
    }
    return s_icon_path.c_str();
}

int psx_apply_window_icon(SDL_Window* window, const char* program_path) {
    if (!window) return 0;
    const char* path = psx_window_icon_path(program_path);
    if (!path[0]) return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // Also catches a failed seek or ftell, which leave -1; the INT_MAX bound protects the int cast
    // for the decoder.
    if (size <= 0 || size > INT_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return 0;
    }
    auto* data = static_cast<unsigned char*>(std::malloc(size_t(size)));
    const bool read = data && std::fread(data, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!read) {
        std::free(data);
        return 0;
    }
    int w = 0, h = 0, channels = 0;
    // The last argument forces four bytes per pixel, whatever channel count the file has.
    unsigned char* px = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
    std::free(data);
    if (!px) return 0;
    const bool ok = w > 0 && h > 0 && sdl3::SetWindowIconRGBA(window, px, w, h);
    stbi_image_free(px);
    return ok ? 1 : 0;
}
