// The launcher's picking front end and its built-in file browser. Every file
// or folder the player gives the launcher goes through ui_pick: the
// desktop's own dialog when one can serve (launcher_files.h), else the
// browser drawn with ImGui. The answer always comes back through the
// request's callback (a null text for a cancel), never as a return value: a
// native dialog answers in the frame of the request, the browser from the
// frame of the confirm or cancel, after its own state was reset, so the
// callback may start another pick. One browser pick is pending at a time; a
// new request that reaches the browser replaces it (its callback is dropped).
//
// Main thread only, inside the frame loop.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

typedef std::function<void(const char* path)> LauncherPickDone;

struct PickRequest {
    int kind = 0;  // 0 open a file, 1 save a file, 2 a folder
    std::string title;
    std::vector<std::string> patterns;  // "*.cue"; empty: every file
    std::string filter_description;
    std::string start_folder;
    bool embedded = false;  // drawn inside the setup wizard
    LauncherPickDone on_done;
};

// The native dialogs' answer buffer (the callback gets a pointer into it),
// and whether a native dialog failed during this run (never reset).
extern char g_pick_buf[512];
extern bool g_native_picker_failed;

struct BuiltinPicker {
    bool open = false;
    bool embedded = false;
    bool focus_name = false;
    int kind = 0;
    char title[96] = "Select file";
    char folder[1024] = {};
    char name[1024] = {};
    char status[256] = {};
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string filter_description;
    LauncherPickDone on_done;
};
extern BuiltinPicker g_picker;

struct PickerEntry {
    std::filesystem::path path;
    bool is_dir;
};

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* description,
                  LauncherPickDone on_done);
void ui_pick_folder(LauncherModel* model, const char* title, LauncherPickDone on_done);

void open_builtin_picker(LauncherModel* model, PickRequest request);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool in_modal);
void builtin_picker_finish(const char* path);
bool builtin_picker_matches(const std::filesystem::path& path);
// Back to the default state without calling back (the end of a launcher run).
void builtin_picker_reset();

// The browser's steps alone, for its tests and its bench: the entries the
// list shows now (setting the status line when the folder cannot be read),
// a confirm press (in_modal false), and the Up and Home buttons.
std::vector<PickerEntry> builtin_picker_list();
void builtin_picker_confirm();
void builtin_picker_up();
void builtin_picker_home();
