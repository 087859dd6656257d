// The built-in in-game menu provider (rui_psx): the PlayStation "Game menu"
// drawn with Dear ImGui into the game window's OpenGL frame. The menu host
// takes it when no other provider is registered; it attaches itself only
// for titles with at least two discs.
#pragma once
#include <mutex>

struct PsxMenuProvider;
struct VelmorRuntimeUi;

// The provider table (version 1, name "velmor-ui").
const PsxMenuProvider* velmor_ui_psx_menu_provider();
// Feeds one menu input code (0 toggles the menu) under the provider's lock;
// an entry for other callers.
void velmor_ui_psx_menu_input(unsigned code);

namespace rui_psx {
// The provider's mutex, created on first use; every entry point holds it.
std::mutex& lock();
// The menu model while attached (callers hold the lock).
VelmorRuntimeUi* model();
// Code 0 opens or closes the menu; any other code is a press without repeat.
void input(unsigned code);
}  // namespace rui_psx
