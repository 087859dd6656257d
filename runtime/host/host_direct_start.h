// Direct start: a PS-X EXE named on the command line is loaded into RAM and
// run by the guest scheduler on a freshly booted machine core, headless,
// with or without a BIOS image. This is the smallest session start-up; the
// full one (disc, window, audio, devices in their fixed order) grows here.
#pragma once

// 1 when the file at path begins with the PS-X EXE magic.
int host_is_psx_exe(const char* path);
// Runs the program until the guest ends; returns the process exit status.
// With PSX_TEST_EXIT_ON_DONE=1 the process ends at the guest test
// reporter's "DONE pass=N fail=M" line: status 0 when M is 0, else 1, and 1
// when the guest ends without such a line.
int host_direct_start(const char* exe_path, const char* bios_path);
