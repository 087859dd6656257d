// The setup host's relaunch after a rebuild: the launcher ended with its
// relaunch result, so the program starts the rebuilt executable (or the
// deferred rebuild helper) with --launcher and ends; without a recorded
// relaunch path it says so and ends with status 1. Never returns.
#pragma once

[[noreturn]] void tolvane_codegen_host_relaunch_or_exit(const char* disc_path);
