// Small text and file helpers shared by the launcher's binding stores:
// trimming and case folding of INI lines, whole-file reads, the atomic
// rewrite every store goes through, and the key-name lookups the stores
// without a table of their own use.
//
// Main thread only.
#pragma once
#include <string>
#include <vector>

namespace binds_text {

// Characters a store line is trimmed of.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
std::string trim(const std::string& s);
std::string lower(std::string s);
bool iequals(const std::string& a, const std::string& b);
// Copies text into a fixed field of size bytes (cut to size-1, always ended).
void copy(char* out, size_t size, const char* text);

// The whole file as bytes; false when it cannot be opened or read.
bool read_file(const char* path, std::string* out);
bool file_exists(const char* path);
// The next line of data from *start up to its LF (the LF left out, a CR
// kept), moving *start past it; false once *start reaches the end.
bool next_line(const std::string& data, size_t* start, std::string* line);
// Splits at LF, dropping a CR before each LF; text after the last LF is a
// line only when it is not empty.
std::vector<std::string> split_lines(const std::string& data);
// Rewrites the file through a temporary file and a rename, so a crash
// mid-write leaves the old bindings or the new ones, never half a file.
bool write_file(const char* path, const std::string& text);

// SDL's scancode name, "None" for 0 or a code SDL does not name.
const char* scancode_name(int code);
// SDL's scancode for a name, then the short alias list of the console
// stores (enter/return, tab, space, lshift, rshift, lctrl, rctrl, backslash,
// escape/esc, backspace); 0 for an empty or unknown name.
int key_from_name(const std::string& name);

}  // namespace binds_text
