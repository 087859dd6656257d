// The launcher's native file pickers: the desktop's own open, save and folder
// dialogs, reached through a small dialog layer that starts the desktop's
// dialog program from an argument list (kdialog in a KDE session, else
// zenity, whichever is on the PATH; never through a shell, so a title or a
// pattern can never run anything). Results are tri-state: 1 chosen (the path
// in the caller's buffer), 0 cancelled or refused (buffer emptied), -1 when
// no dialog could run (no program, it could not start, it failed or
// crashed). An open dialog's choice must match the filter; a refused one
// shows the SDL layer's warning box. The self-test
// (VELMOR_UI_PICKER_SELFTEST) reports what a pick will do.
//
// Main thread only: every dialog is modal and blocks until it closes.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// 1 when a dialog program is on the PATH, else 0 (picks then go to the
// launcher's built-in browser).
int launcher_native_file_picker_available();

int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                           char* out, size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* description, char* out, size_t size);
int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, size_t size);
int launcher_try_pick_folder(const char* title, char* out, size_t size);
bool launcher_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                        char* out, size_t size);
bool launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                             const char* description, char* out, size_t size);
bool launcher_pick_folder(const char* title, char* out, size_t size);
bool launcher_pick_rom(char* out, size_t size);

// The filter check of an open dialog's choice: no patterns accept; else the
// file name's extension (from its last '.') must equal a "*.x" pattern
// ignoring ASCII case, or a pattern is "*" or "*.*".
bool launcher_file_filter_accepts(const char* path, const char* const* patterns, int pattern_count);

// The dialog program's argument list for one dialog (kind 0 open, 1 save,
// 2 folder), for the program at `program` ("zenity" or "kdialog" by its
// base name); the start folder reaches only the folder dialog.
std::vector<std::string> launcher_dialog_argv(const std::string& program, int kind, const char* title,
                                              const char* const* patterns, int pattern_count,
                                              const char* description, const char* start_folder);
// The dialog program a pick would start ("" when none is on the PATH).
std::string launcher_dialog_program();

// The warning box a refusal shows (title, text); the SDL layer's by default.
// Tests replace it to record the box instead of showing it.
typedef void (*LauncherWarningBoxFn)(const char* title, const char* text);
void launcher_files_set_warning_box(LauncherWarningBoxFn fn);
