// Crash handling: the handlers of every way the process ends, the last-run
// report psx_last_run_report.json and the fatal halt (psx_fatal_halt and
// psx_crash_trace_dump are declared in debug_server.h, which the rest of the
// runtime includes).
//
// All files go to one folder, the working folder at install, opened once;
// each is written to a new temporary file and renamed into place, and a
// report name that is a link or not a regular file is left alone.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// The first fatal event's reason; null until then. Never replaced once set;
// it suppresses the report at normal exit and the automatic freeze dumps.
extern std::atomic<const char*> g_psx_fatal_reason;

// Start-up calls it first: SIGINT and SIGTERM ask the host frame for an
// orderly end (a second one ends the process at once), SIGSEGV, SIGBUS,
// SIGILL and SIGFPE write the report with the fault ("seh"), SIGABRT writes
// it with "signal_6"; both then end the process by that signal. The report
// at normal exit is registered with atexit. The working folder is fixed as
// the folder of every crash and freeze file.
void psx_crash_trace_install_handlers();
// The folder the crash and freeze files go to (-1 before the install).
int psx_crash_output_dir();
// Tests: sets the output folder (a folder handle the module then owns; -1
// stops all writes).
void psx_crash_set_output_dir_for_test(int dir);
// The exit origin recorded so far ("unknown" at start).
const char* psx_crash_trace_exit_origin();
// 1 once the fatal halt ran.
int psx_fatal_halted();
// Sets the fatal reason unless one is set (a copy is kept); returns 1 when
// this call set it.
int psx_crash_set_fatal_reason(const char* reason);

// The RAM peeks of the report and the freeze files, in order: "ra" (64
// bytes from ra - 32), "s0" (48 bytes from s0 - 16), "jal_target" (64 bytes
// at the target of a J or JAL at ra - 8, else length 0 at 0) and
// "overlay_80165000" (64 bytes); read from the registered guest context.
void psx_crash_ram_peeks(void (*peek)(const char* name, uint32_t addr, uint32_t len, void* ctx), void* ctx);

// Bench and tests: the length of the last report written, and a report built
// now (a fault context null) without writing a file when write is 0.
size_t psx_crash_report_length();
void psx_crash_report_build(const char* reason, int write);
// Tests: the stack walk of the next report touches an unmapped address (a
// fault inside the handler).
void psx_crash_test_fault_in_walk(int on);
