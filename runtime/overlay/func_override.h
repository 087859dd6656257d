// Guest function overrides: one guest function, named by its entry
// address, replaced by a host function. Mods register them (through the mod
// runtime); the guest dispatcher and the interpreter's call handling ask
// the hook (g_psx_func_override_hook) before they run the guest function.
// An override may be guarded by the first words of the guest function, so
// that it applies only while the expected code is in RAM, and may charge a
// fixed number of cycles. A running override can call the original guest
// function or any other one.
//
// Registration and resets run on the main thread before the guest starts
// or while it is frozen; the hook runs on the same thread. No lock.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// The override: nonzero when it handled the call (the caller then goes on
// at r31).
typedef int (*func_override_fn)(CPUState* ctx);
// Package-scoped entries call their override through the package's wrapper.
typedef int (*func_override_wrapper_fn)(CPUState* ctx, func_override_fn fn, void* wrapper_ctx);

enum : int {
  kFuncOverrideAdded = 0,
  kFuncOverrideFull = 1,
  kFuncOverrideBadArgument = 2,
  kFuncOverrideDuplicate = 3,
};
constexpr uint32_t kFuncOverrideMax = 128;

// credit: cycles charged after a handled call; -1 or 0 charge nothing
// (-1 means the override charges its own); below -1 is refused.
int func_override_add(const char* name, uint32_t addr, func_override_fn fn, int32_t credit);
// Guarded by guard_count (1 to 4) first words of the function.
int func_override_add_guarded(const char* name, uint32_t addr, func_override_fn fn, const uint32_t* guard_words,
                              uint32_t guard_count, int32_t credit);
// Package entries (guard_count 0 to 4); removed by the next package reset.
int func_override_add_package(const char* name, uint32_t addr, func_override_fn fn, const uint32_t* guard_words,
                              uint32_t guard_count, int32_t credit);
int func_override_add_package_scoped(const char* name, uint32_t addr, func_override_fn fn,
                                     const uint32_t* guard_words, uint32_t guard_count, int32_t credit,
                                     func_override_wrapper_fn wrapper, void* wrapper_ctx);

// Points the hook at the override dispatcher when the table has entries,
// else clears it.
void func_override_install();
// Removes every package entry (the others stay in order); returns the
// number removed.
int func_override_reset_package_armed();
// 1 while an override runs.
int func_override_active();
// From inside an override: runs the original guest function of the running
// override (the override declines once for it), with the current ra.
void func_override_call_original(CPUState* ctx);
// Calls the guest function at target with return address ret (r31 is
// restored afterwards).
void func_override_guest_call(CPUState* ctx, uint32_t target, uint32_t ret);

int func_override_count();
// Entry index: name (copied, NUL terminated, into name of name_size
// bytes), physical address and calls; 0 for an index outside the table.
// Every output may be null.
int func_override_get(int index, char* name, size_t name_size, uint32_t* addr, uint64_t* calls);
int func_override_get_ex(int index, char* name, size_t name_size, uint32_t* addr, uint64_t* calls,
                         uint64_t* guard_misses, uint32_t* guard_count, int32_t* credit);
