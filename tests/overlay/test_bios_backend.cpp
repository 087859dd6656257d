// The BIOS backend registry: registration rules, lookups and dispatch
// through the active backend.
#include <gtest/gtest.h>

#include "runtime/core/psx_cpu.h"
#include "runtime/overlay/psx_bios_backend.h"

namespace {

// Holds the last address dispatched; the function below also returns it, so a test can tell a call
// that reached the backend from the 0 of one that did not.
uint32_t g_dispatched;
uint32_t fake_dispatch(CPUState*, uint32_t addr) { return g_dispatched = addr; }

// These steps share one process-wide registry and build on each other, so their order matters.
TEST(BiosBackendRegistry, RegistrationLookupsAndDispatch) {
  CPUState c{};
  EXPECT_EQ(psx_dispatch(&c, 0x80001000), 0u) << "nothing active yet";
  EXPECT_EQ(psx_bios_has_selectable(), 0);
  EXPECT_EQ(psx_bios_register(nullptr), 0);
  BiosBackendDesc no_image{};
  EXPECT_EQ(psx_bios_register(&no_image), 0);

  // Static, because the registry hands back these same pointers and its entries outlive the test
  // body.
  static BiosImageDesc images[9];
  static BiosBackendDesc backends[9];
  static const char* ids[9] = {"A", "B", "C", "D", "E", "F", "G", "H", "I"};
  // Slots may already be taken, so the expected numbers are relative to this count.
  uint32_t base = psx_bios_registry_seeded_count();
  for (int i = 0; i < 9; i++) {
    images[i].image_id = ids[i];
    images[i].bundled = i == 1;
    backends[i].image = &images[i];
    backends[i].dispatch = fake_dispatch;
  }
  EXPECT_EQ(psx_bios_register(&backends[0]), 1);
  EXPECT_EQ(psx_bios_register(&backends[0]), 1) << "same descriptor twice";
  EXPECT_EQ(psx_bios_registry_seeded_count(), base + 1);
  EXPECT_EQ(psx_bios_has_selectable(), 1);
  // Starts at 1 for backend A, which was registered above and whose repeat took no second slot.
  int accepted = 1;
  for (int i = 1; i < 9; i++) accepted += psx_bios_register(&backends[i]);
  EXPECT_EQ(psx_bios_registry_seeded_count(), kBiosRegistrySlots);
  EXPECT_EQ(accepted, (int)(kBiosRegistrySlots - base));
  EXPECT_EQ(psx_bios_find("I"), nullptr) << "the ninth is refused";
  EXPECT_EQ(psx_bios_find("C"), &backends[2]);
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
  // The translated image's own backend comes first when it is bundled.
  BiosBackendDesc* first_bundled = &backends[1];
  // Empty entries are skipped, and the first bundled one replaces B as the expected answer.
  for (uint32_t i = 0; i < psx_bios_builtin_registry_count; i++)
    if (psx_bios_builtin_registry[i] && psx_bios_builtin_registry[i]->image->bundled) {
      first_bundled = psx_bios_builtin_registry[i];
      break;
    }
  EXPECT_EQ(psx_bios_bundled(), first_bundled);

  EXPECT_EQ(psx_bios_activate(&no_image), 0);
  ASSERT_EQ(psx_bios_activate(&backends[2]), 1);
  // Activation also fills the global image description.
  EXPECT_STREQ(psx_bios_image.image_id, "C");
  EXPECT_EQ(psx_dispatch(&c, 0x80001000), 0x80001000u);
  EXPECT_EQ(psx_dispatch_call(&c, 0x80001000, 0x80002000), 0u) << "no dispatch-call entry";
  psx_bios_active = nullptr;  // leave the interpreter tests with the empty image
}

}  // namespace
