/*
 * Turns INI-style bytes into lines and key names into scancodes, and back again, with no state
 * kept between calls. A loader reads a whole file, takes lines off it through a moving offset,
 * trims them and looks up key names; a writer that must keep foreign lines can split the file,
 * edit the list and replace the file with the joined text in one call. Whole-file reads and writes
 * go to the platform layer, key names to SDL.
 */
#include "launcher/binds/binds_text.h"

#include <cctype>
#include <cstring>
#include <sys/stat.h>

#include "runtime/platform/platform_file.h"
#include "runtime/platform/sdl3_layer.h"

namespace binds_text {

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && is_blank(s[a])) ++a;
    while (b > a && is_blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a signed char gives for bytes
    // above 0x7F, hence the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool iequals(const std::string& a, const std::string& b) { return a.size() == b.size() && lower(a) == lower(b); }

void copy(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

bool read_file(const char* path, std::string* out) {
    out->clear();
    return plat_file_read_all(path, out);
}

bool file_exists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

// Data "a\nb" gives "a" with the offset at 2, then "b" with the offset at 3, the size, so the
// third call returns false.
bool next_line(const std::string& data, size_t* start, std::string* line) {
    if (*start >= data.size()) return false;
    const size_t lf = data.find('\n', *start);
    *line = data.substr(*start, lf == std::string::npos ? std::string::npos : lf - *start);
    *start = lf == std::string::npos ? data.size() : lf + 1;
    return true;
}

std::vector<std::string> split_lines(const std::string& data) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t lf = data.find('\n', start);
        if (lf == std::string::npos) {
            std::string last = data.substr(start);
            if (!last.empty() && last.back() == '\r') last.pop_back();
            if (!last.empty()) lines.push_back(last);
            break;
        }
        std::string line = data.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

bool write_file(const char* path, const std::string& text) { return plat_file_replace_text(path, text); }

const char* scancode_name(int code) {
    if (code <= 0) return "None";
    const char* n = sdl3::GetScancodeName(code);
    return (n && *n) ? n : "None";
}

int key_from_name(const std::string& name) {
    if (name.empty()) return 0;
    int code = sdl3::GetScancodeFromName(name.c_str());
    if (code > 0) return code;
    struct Alias {
        const char* name;
        int code;
    };
    // SDL is asked first, so this list only serves names it rejects, such as lshift. "None" is in
    // neither, so what scancode_name writes for an unbound key reads back as 0.
    static const Alias kAliases[] = {
        {"enter", 40},  {"return", 40},     {"tab", 43},    {"space", 44},     {"lshift", 225},     {"rshift", 229},
        {"lctrl", 224}, {"rctrl", 228},     {"backslash", 49}, {"escape", 41}, {"esc", 41},         {"backspace", 42},
    };
    const std::string l = lower(name.substr(0, 31));
    for (const Alias& a : kAliases)
        if (l == a.name) return a.code;
    return 0;
}

}  // namespace binds_text
