// Path and text helpers shared by start-up and the input files.
#include "runtime/host/host_paths.h"

// Both helpers only scan characters and never touch the file system; a separator at index 0 is
// kept, so "/game" gives "/", while "bin\game" gives "bin" and "game" gives "".
std::string exe_dir_from_argv(const std::string& program_path) {
    size_t cut = program_path.find_last_of("/\\");
    if (cut == std::string::npos) return "";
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
