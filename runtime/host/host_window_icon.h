// The window icon: "tolvane.png" shipped beside the program, found once per
// process and set on a window. Every failure is silent: the window keeps
// the platform's default icon.
#pragma once
#include <string>

struct SDL_Window;

// The icon's path, searched at the first call and returned unchanged for
// the life of the process ("" when there is none). program_path is the
// program's own path as given on its command line (may be null).
const char* psx_window_icon_path(const char* program_path);
// Sets the window icon when the file can be read and decoded; 1 when set.
int psx_apply_window_icon(SDL_Window* window, const char* program_path);

// The search itself, without the cache: the first of base/assets/tolvane.png,
// base/tolvane.png and base/../assets/tolvane.png that is a regular file.
std::string psx_window_icon_find(const std::string& base);
