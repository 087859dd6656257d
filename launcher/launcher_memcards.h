// The two memory-card slots: each slot's card file, its enabled flag and
// what the host's inspection found on it (used blocks), new blank cards, and
// the multitap.
//
// Main thread only; every operation takes the model first.
#pragma once

struct LauncherModel;

// Stores a slot's card path (slot 0 or 1) and inspects the card through the
// host's memory-card callback.
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);

// The PlayStation multitap and its analog mode can be offered (more than
// two players, profile "psx").
bool launcher_model_multitap_available(const LauncherModel* model);
bool launcher_model_multitap_analog_available(const LauncherModel* model);
