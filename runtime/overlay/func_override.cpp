// Guest function overrides (see func_override.h).
#include "runtime/overlay/func_override.h"

#include <cstring>

#include "runtime/core/dispatch.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/psx_bios_backend.h"

namespace {

// Registered entries sit in a fixed table, and the hook looks up the physical call target there
// before the guest function runs. dispatch_override returns 1 when the host function handled the
// call and 0 when the guest code has to run, as after a failed guard, a declining override or a
// one-time bypass. Two statics link it with calls made from inside an override: s_active_phys
// names the entry running now, s_bypass_phys the one that must step aside once. Adding an entry
// does not switch the hook on; func_override_install has to follow.
struct Entry {
  char name[64];
  uint32_t phys;
  func_override_fn fn;
  func_override_wrapper_fn wrapper;
  void* wrapper_ctx;
  uint64_t calls;
  uint64_t guard_misses;
  uint32_t guard[4];
  uint32_t guard_count;
  uint32_t package;
  int32_t credit;
};

Entry s_entries[kFuncOverrideMax];
uint32_t s_count;
uint32_t s_active_phys;
uint32_t s_bypass_phys;

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// The checks run before the table is touched, so a refused call changes nothing. Addresses are
// compared in physical form: 0x80012340 and 0xA0012340 both become 0x00012340, so the second is a
// duplicate. A full table is reported before a zero or duplicate address is noticed.
int add(const char* name, uint32_t addr, func_override_fn fn, const uint32_t* guard, uint32_t guard_count,
        uint32_t guard_min, int32_t credit, uint32_t package, func_override_wrapper_fn wrapper, void* wrapper_ctx,
        bool scoped) {
  if (!fn || (guard_count > 0 && !guard) || (scoped && (!wrapper || !wrapper_ctx))) return kFuncOverrideBadArgument;
  if (guard_count < guard_min || guard_count > 4 || credit < -1) return kFuncOverrideBadArgument;
  if (s_count >= kFuncOverrideMax) return kFuncOverrideFull;
  const uint32_t p = phys(addr);
  if (!p) return kFuncOverrideBadArgument;
  for (uint32_t i = 0; i < s_count; i++)
    if (s_entries[i].phys == p) return kFuncOverrideDuplicate;
  Entry& e = s_entries[s_count++];
  e = Entry{};
  if (name) {
    strncpy(e.name, name, sizeof e.name - 1);
    e.name[sizeof e.name - 1] = 0;
  }
  e.phys = p;
  e.fn = fn;
  e.wrapper = wrapper;
  e.wrapper_ctx = wrapper_ctx;
  for (uint32_t i = 0; i < guard_count; i++) e.guard[i] = guard[i];
  e.guard_count = guard_count;
  e.package = package;
  e.credit = credit;
  return kFuncOverrideAdded;
}

// The hook: 1 when an override handled the call to physical target p.
int dispatch_override(CPUState* ctx, uint32_t p) {
  Entry* e = nullptr;
  for (uint32_t i = 0; i < s_count; i++) {
    if (s_entries[i].phys == p) {
      e = &s_entries[i];
      break;
    }
  }
  if (!e) return 0;
  // The bypass is used up by the first matching call, so if the original function calls itself,
  // that inner call meets the override again.
  if (p == s_bypass_phys) {
    s_bypass_phys = 0;
    return 0;
  }
  for (uint32_t i = 0; i < e->guard_count; i++) {
    // One differing word is enough to decline, and the guest code then runs.
    if (psx_peek_word_untraced(0x80000000u | (p + 4 * i)) != e->guard[i]) {
      e->guard_misses++;
      return 0;
    }
  }
  // Saved because an override may call a guest function that has its own override; the outer
  // address has to be back in place afterwards.
  const uint32_t prev = s_active_phys;
  s_active_phys = p;
  // Counted before the override runs, so calls it declines are included.
  e->calls++;
  // Copied before the call, so the charge does not depend on what the table holds afterwards.
  const int32_t credit = e->credit;
  int r = e->wrapper ? e->wrapper(ctx, e->fn, e->wrapper_ctx) : e->fn(ctx);
  s_active_phys = prev;
  if (!r) return 0;
  if (credit > 0) psx_cyc_charge((uint32_t)credit);
  return 1;
}

}  // namespace

int func_override_add(const char* name, uint32_t addr, func_override_fn fn, int32_t credit) {
  return add(name, addr, fn, nullptr, 0, 0, credit, 0, nullptr, nullptr, false);
}

int func_override_add_guarded(const char* name, uint32_t addr, func_override_fn fn, const uint32_t* guard_words,
                              uint32_t guard_count, int32_t credit) {
  if (!guard_words) return kFuncOverrideBadArgument;
  return add(name, addr, fn, guard_words, guard_count, 1, credit, 0, nullptr, nullptr, false);
}

int func_override_add_package(const char* name, uint32_t addr, func_override_fn fn, const uint32_t* guard_words,
                              uint32_t guard_count, int32_t credit) {
  return add(name, addr, fn, guard_words, guard_count, 0, credit, 1, nullptr, nullptr, false);
}

int func_override_add_package_scoped(const char* name, uint32_t addr, func_override_fn fn,
                                     const uint32_t* guard_words, uint32_t guard_count, int32_t credit,
                                     func_override_wrapper_fn wrapper, void* wrapper_ctx) {
  return add(name, addr, fn, guard_words, guard_count, 0, credit, 1, wrapper, wrapper_ctx, true);
}

void func_override_install() { g_psx_func_override_hook = s_count ? dispatch_override : nullptr; }

int func_override_reset_package_armed() {
  uint32_t kept = 0;
  // Kept entries slide down over removed ones, counters included, so an index obtained before the
  // reset may name another entry after it.
  for (uint32_t i = 0; i < s_count; i++)
    if (!s_entries[i].package) s_entries[kept++] = s_entries[i];
  const int removed = (int)(s_count - kept);
  for (uint32_t i = kept; i < s_count; i++) s_entries[i] = Entry{};
  s_count = kept;
  if (removed) {
    s_active_phys = 0;
    s_bypass_phys = 0;
    func_override_install();
  }
  return removed;
}

int func_override_active() { return s_active_phys != 0; }

void func_override_call_original(CPUState* ctx) {
  if (!ctx || !s_active_phys) return;
  const uint32_t prev_bypass = s_bypass_phys;
  const uint32_t ra = ctx->r[31];
  // Makes the dispatch below pass over the running override; without it the call would enter the
  // same override again.
  s_bypass_phys = s_active_phys;
  psx_dispatch_call(ctx, 0x80000000u | s_active_phys, ra);
  ctx->r[31] = ra;
  s_bypass_phys = prev_bypass;
}

void func_override_guest_call(CPUState* ctx, uint32_t target, uint32_t ret) {
  if (!ctx) return;
  const uint32_t ra = ctx->r[31];
  ctx->r[31] = ret;
  psx_dispatch_call(ctx, target, ret);
  ctx->r[31] = ra;
}

int func_override_count() { return (int)s_count; }

int func_override_get(int index, char* name, size_t name_size, uint32_t* addr, uint64_t* calls) {
  return func_override_get_ex(index, name, name_size, addr, calls, nullptr, nullptr, nullptr);
}

int func_override_get_ex(int index, char* name, size_t name_size, uint32_t* addr, uint64_t* calls,
                         uint64_t* guard_misses, uint32_t* guard_count, int32_t* credit) {
  if (index < 0 || (uint32_t)index >= s_count) return 0;
  const Entry& e = s_entries[index];
  if (name && name_size) {
    strncpy(name, e.name, name_size - 1);
    // strncpy writes no terminator when the name fills the space, so a longer name is cut here.
    name[name_size - 1] = 0;
  }
  if (addr) *addr = e.phys;
  if (calls) *calls = e.calls;
  if (guard_misses) *guard_misses = e.guard_misses;
  if (guard_count) *guard_count = e.guard_count;
  if (credit) *credit = e.credit;
  return 1;
}
