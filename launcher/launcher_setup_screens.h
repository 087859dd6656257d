// What the system panel, the BIOS picker, the first-run setup wizard and its
// progress modal share, and their rules that hold without a frame (for the
// screens' tests): the platform kind, the BIOS request's filters, the
// track-image warning, the progress modal's fitted status line and the
// deployment's web links.
//
// Main thread only.
#pragma once
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// The BIOS file request (title null or empty: "Select BIOS file"); the
// picked path goes to launcher_model_request_bios_path, a cancel does nothing.
void request_bios_picker(LauncherModel* model, const char* title, bool in_modal);
void draw_system_controls(LauncherModel* model, const LauncherTheme* theme);

// The wizard (draw_setup_wizard_modal, launcher_imgui.h) gives way to the
// progress modal while a job runs: its opener and its body.
void draw_setup_progress_modal_2(LauncherModel* model, const LauncherTheme* theme);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme* theme);

// ---- Rules -----------------------------------------------------------------------------------

// 1 PlayStation ("PLAYSTATION", "PSX", "PS1"), 2 GBA, 3 Super Nintendo, 0
// other or null; letters compared without case.
int setup_platform_kind(const char* platform);
// needle inside haystack, ASCII letters without case; an empty haystack is false.
bool setup_plat_contains_ci(const char* haystack, const char* needle);
// The BIOS request's patterns and their label for the model (null: the defaults).
void bios_picker_filters(const LauncherModel* model, std::vector<std::string>* patterns, std::string* label);
// A PlayStation pick of a track image (".bin" or ".img", any case).
bool setup_is_track_image(const char* path);
// The status line as the progress modal shows it: the whole text when its
// height (measured by the function) fits max_height, else the longest
// prefix that fits with "…" appended, cut at a character boundary.
std::string setup_status_fit(const char* text, float max_height, float (*height)(const char* text, void* user),
                             void* user);
// The deployment's web links (empty: the link is not drawn): the toolchain
// release page (VELMOR_TOOLCHAIN_RELEASES_URL) with the repository's name
// from its path, and the disc-dump tool's page (VELMOR_DISC_DUMP_TOOL_URL).
std::string setup_toolchain_releases_url();
std::string setup_toolchain_repo_name(const std::string& releases_url);
std::string setup_disc_dump_tool_url();
