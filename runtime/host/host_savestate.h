// The session's side of save states: start-up configuration, the start-up
// load (PSX_LOAD_SLOT), the test hook that saves at a given VBlank, and the
// front-end hooks the save-state module calls (through state_host_hooks.h).
#pragma once
#include <cstdint>
#include <string>

// Configures the slots for this session: root "savestates" in the memory
// card folder, the built-in BIOS services under the token "openbios", the
// BIOS checksum of the memory map, the executable's entry pc and no mods.
// Then queues the load PSX_LOAD_SLOT names (0 to 11, else a message and no
// load), before the guest runs, and reads PSX_TEST_SAVE_AT_FRAME.
void host_savestate_session_start(const std::string& card_folder, uint32_t entry_pc);
// The host frame of VBlank frame has run: the test hook queues its save of
// slot 0 at the frame PSX_TEST_SAVE_AT_FRAME names.
void host_savestate_frame_done(uint64_t frame);

// ---- front-end hooks -------------------------------------------------------------------
// Re-arms presentation, input and timing after a load.
void psx_frontend_on_savestate_loaded();
// Every finished save (kind 0) or load (kind 1).
void psx_frontend_on_savestate_notify(int kind, int slot, int ok);
// A refused request (slot -1 for a blob).
void psx_frontend_on_savestate_refused(int kind, int slot, const char* message);
