// The launcher's panel registry: every panel of the dashboard, settings and
// controller pages in one table (kPanelRegistry) with its page, column,
// availability test and draw function, offered to the model side by id; and
// the name of the interface back end.
//
// Main thread only.
#pragma once

struct LauncherModel;
struct LauncherTheme;

struct LauncherPanel {
    const char* id;
    int page;
    int column;
    bool (*available)(const LauncherModel* model);  // null: always
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

// The rows, ended by an all-empty row.
extern const LauncherPanel kPanelRegistry[];

const char* launcher_backend_name();
const LauncherPanel* launcher_panels_all();
const LauncherPanel* launcher_panel_find(const char* id);
// 0 for no row, 1 for a row without a test, else the test's answer.
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);
// The registry row of `name` when the game's null-ended list of composed
// panels holds it and its test passes; else null.
const LauncherPanel* find_composed(const char* const* list, const char* name, const LauncherModel* model);

bool avail_identity(const LauncherModel* model);
bool avail_save(const LauncherModel* model);
bool avail_tpak(const LauncherModel* model);
bool avail_input(const LauncherModel* model);
bool avail_system(const LauncherModel* model);
bool avail_solar(const LauncherModel* model);
