// The built-in in-game menu provider: the PlayStation "Game menu" drawn with
// Dear ImGui into the game window's OpenGL frame. The menu host takes it
// when no other provider is registered.
#pragma once

struct PsxMenuProvider;

// The provider table, or null when this build has none.
const PsxMenuProvider* velmor_ui_psx_menu_provider();
// Feeds one menu input code (0 toggles the menu) under the provider's lock.
void velmor_ui_psx_menu_input(unsigned code);
