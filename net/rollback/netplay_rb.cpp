// The rollback engine's lifecycle while the engine is not part of this
// build (see netplay_rb.h): the bindings are kept, nothing runs.
#include "net/rollback/netplay_rb.h"

namespace {
NetplayRbBinding s_rb;
bool s_rb_bound;
NetplaySchedBinding s_sched;
bool s_sched_bound;
}  // namespace

void psx_netplay_rb_bind(const NetplayRbBinding* binding) {
  s_rb_bound = binding != nullptr;
  s_rb = binding ? *binding : NetplayRbBinding{};
}
void psx_netplay_rb_start() {}
void psx_netplay_rb_shutdown() {}
void psx_netplay_rb_cold_reset() {}

void np_sched_bind(const NetplaySchedBinding* binding) {
  s_sched_bound = binding != nullptr;
  s_sched = binding ? *binding : NetplaySchedBinding{};
}

const NetplayRbBinding* psx_netplay_rb_binding() { return s_rb_bound ? &s_rb : nullptr; }
const NetplaySchedBinding* np_sched_binding() { return s_sched_bound ? &s_sched : nullptr; }
