// Process faults and stacks for the crash report and the freeze dumps.
//
// The fault handlers run on an alternate signal stack (a stack overflow
// still reaches them) and hand the report writer what the fault left in
// the signal's context. Everything a handler may call here is
// async-signal-safe: no allocation, no stdio, no lock; the memory map is
// read from procfs with open and read into the caller's storage.
//
// The stack capture of another thread (the freeze heartbeat samples the
// main thread) sends that thread a signal whose handler unwinds its own
// stack with libunwind into a static buffer; the caller waits for it, bounded,
// and symbolises the addresses afterwards on its own thread.
#pragma once
#include <cstddef>
#include <cstdint>

// What a fault signal says, in the report's terms.
struct PlatFaultInfo {
  int signal;
  int user_sent;         // 1 when another process sent it (kill), 0 for a real fault
  uint32_t code;         // exception code: 0xC0000005 access violation, 0xC000001D illegal
                         // instruction, 0xC0000094 integer divide by zero, 0xC0000095 integer
                         // overflow, 0xC0000090 other arithmetic fault
  int access;            // 0 read, 1 write, 8 execute, -1 unknown
  uint64_t fault_addr;   // the address touched (access violations only, else 0)
  uint64_t rip, rsp, rax, rcx, rdx, r8, r9;
  uint64_t thread_id;
  uint64_t stack_base, stack_limit;  // the faulting thread's stack mapping (high, low)
};
// Called once per process for the first fault; after it returns the
// default action of the signal ends the process by that signal.
typedef void (*PlatFaultHandler)(const PlatFaultInfo* info);
// Called for SIGABRT with the signal number; then the default action.
typedef void (*PlatAbortHandler)(int signal);

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL and SIGFPE (fault) and
// SIGABRT (abort) with an alternate signal stack for the calling thread. A
// fault or abort raised while any of them runs never re-enters it: the
// default action is restored and the signal raised again, ending the process.
void plat_fault_handlers_install(PlatFaultHandler fault, PlatAbortHandler abort);
// Gives the calling thread an alternate signal stack of its own (threads
// that should report their own stack overflow call it once).
void plat_fault_thread_altstack();
// Takes the calling thread's alternate signal stack back and frees it (a
// thread that ends calls it last; the main thread's stays).
void plat_fault_thread_altstack_release();

// Marks a function that reads memory on purpose without knowing what lies
// there (a stack read word by word): address-sanitizer builds leave its
// reads unchecked.
#if defined(__GNUC__) || defined(__clang__)
#define PLAT_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address, noinline))
#else
#define PLAT_NO_SANITIZE_ADDRESS
#endif

// One mapping of the process.
struct PlatMapping {
  uint64_t start, end, offset;
  uint8_t readable, writable, executable;
  const char* path;  // "" for an anonymous mapping; points into the caller's pool
};
// Reads the process's memory map into out (at most max mappings, names into
// pool). Async-signal-safe. Returns the count, -1 when it cannot be read.
int plat_memory_map_read(PlatMapping* out, int max, char* pool, size_t pool_size);

// The program's own text: load address and the .text section's bounds
// relative to it, read from the executable's ELF header. Read once at start
// (not in a handler); false when the header cannot be read.
bool plat_self_text_bounds(uint64_t* module_base, uint64_t* text_lo_rva, uint64_t* text_hi_rva);

// Current time as UTC calendar fields, without the time-zone machinery
// (async-signal-safe). Also the wall clock in seconds.
struct PlatUtcTime {
  int year, month, day, hour, minute, second;
};
void plat_utc_now(PlatUtcTime* out);
int64_t plat_wall_seconds();

// Kernel thread id of the calling thread.
uint64_t plat_thread_kernel_id();

// Installs the signal handler through which plat_stack_capture samples a
// thread; start-up calls it once before any capture.
void plat_stack_capture_install();
// Unwinds thread tid (of this process; not the caller) into pcs, at most
// max frames (128 kept); waits at most timeout_ms. The frame count, 0 when
// the thread did not answer, -1 when tid is the calling thread.
int plat_stack_capture(uint64_t tid, uint64_t* pcs, int max, int timeout_ms);
// Names for an address of this process: symbol (may be "" when unknown) with
// its displacement, module path (may be "") with the address's offset in it.
void plat_symbolise(uint64_t pc, const char** symbol, uint64_t* displacement, const char** module, uint64_t* rva);
