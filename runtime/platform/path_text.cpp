// Path and text helpers shared by start-up, the input files and the launcher.
#include "runtime/platform/path_text.h"

#include <cstdio>
#include <cstring>

// Small text helpers that return fresh strings and report missing input as an empty result or
// false.
std::string exe_dir_from_argv(const std::string& program_path) {
    size_t cut = program_path.find_last_of("/\\");
    if (cut == std::string::npos) return "";
    // A separator at index 0 is the root itself, so "/game" gives "/" and not an empty string.
    if (cut == 0) return program_path.substr(0, 1);
    return program_path.substr(0, cut);
}

std::string trim_copy(const std::string& text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    size_t a = 0, b = text.size();
    while (a < b && space(text[a])) ++a;
    while (b > a && space(text[b - 1])) --b;
    return text.substr(a, b - a);
}

bool read_line_file(const std::string& path, std::string* out, size_t size) {
    out->clear();
    if (path.empty() || size == 0) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int ch;
    // Bytes beyond size - 1 are read but dropped: size 4 keeps three.
    while ((ch = std::fgetc(f)) != EOF && ch != '\n')
        if (out->size() + 1 < size) *out += char(ch);
    std::fclose(f);
    while (!out->empty() && std::strchr(" \t\r\n", out->back())) out->pop_back();
    // A blank first line counts as failure, like an unopened file.
    return !out->empty();
}
