// The mod texture-bank store: stored banks, the provider asked once per
// missing id and never re-entered, bank batching, and the reset at uninstall.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/mods/mod_runtime.h"
#include "runtime/mods/mod_texture_banks.h"

namespace {

int g_calls = 0;
uint32_t g_last_word = 0;
// Written by note_forget when the store calls its forget handler, so a test can compare the range
// it was given.
uint32_t g_forget_first = 0, g_forget_count = 0;
const uint16_t kPixels[6] = {1, 2, 3, 4, 5, 6};

// Supplies a bank only for words whose low 16 bits are 7, so 0xABCD0007 is served and 8 stays
// missing. The nested lookup runs before the store, while the id is still absent, so it would come
// back here if re-entry were allowed.
void provide_id7(uint32_t word, void*) {
  g_calls++;
  g_last_word = word;
  int w = 0, h = 0;
  // Re-entry from inside the provider is refused rather than recursing.
  EXPECT_EQ(mod_texture_bank_pixels(word, &w, &h), nullptr);
  if ((word & 0xFFFFu) == 7) mod_texture_bank_store(word, kPixels, 3, 2);
}

void note_forget(uint32_t first, uint32_t count) {
  g_forget_first = first;
  g_forget_count = count;
}

struct TextureBanks : ::testing::Test {
  // The clear drops any provider and batching left in the global store, so each test starts
  // without them. g_calls is zeroed last, g_last_word is not.
  void SetUp() override {
    mod_texture_banks_set_forget_handler(note_forget);
    mod_texture_banks_clear();
    g_calls = 0;
  }
  // The handler is removed only after the clear, which still reports to it.
  void TearDown() override {
    mod_texture_banks_clear();
    mod_texture_banks_set_forget_handler(nullptr);
  }
};

TEST_F(TextureBanks, ProviderIsAskedOncePerMissingIdWithTheFullWord) {
  mod_texture_bank_set_provider(provide_id7, nullptr);
  int w = 0, h = 0;
  const uint16_t* px = mod_texture_bank_pixels(0xABCD0007u, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(g_last_word, 0xABCD0007u);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::vector<uint16_t>(px, px + 6), std::vector<uint16_t>(kPixels, kPixels + 6));
  // 7 equals the low 16 bits of 0xABCD0007, so this finds the bank stored above and the count
  // stays at 1.
  EXPECT_NE(mod_texture_bank_pixels(7, &w, &h), nullptr);
  EXPECT_EQ(g_calls, 1);
  // A bank the provider cannot supply is asked for again next time.
  EXPECT_EQ(mod_texture_bank_pixels(8, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(8, &w, &h), nullptr);
  // One call for id 7 plus two for id 8.
  EXPECT_EQ(g_calls, 3);
  // Id 0 and null pointers give nothing and ask nobody.
  EXPECT_EQ(mod_texture_bank_pixels(0x10000u, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(9, nullptr, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(9, &w, nullptr), nullptr);
  EXPECT_EQ(g_calls, 3);
}

TEST_F(TextureBanks, StoreRefusesIdZeroNullAndEmptyBanks) {
  // The word is not zero, but its low 16 bits are, and those are the id.
  EXPECT_EQ(mod_texture_bank_store(0x10000u, kPixels, 3, 2), 0);
  EXPECT_EQ(mod_texture_bank_store(5, nullptr, 3, 2), 0);
  EXPECT_EQ(mod_texture_bank_store(5, kPixels, 0, 2), 0);
  EXPECT_EQ(mod_texture_bank_store(5, kPixels, 3, -1), 0);
  int w = 0, h = 0;
  // No provider is set in this test, so null means none of the refused calls left a bank behind.
  EXPECT_EQ(mod_texture_bank_pixels(5, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_store(5, kPixels, 2, 3), 1);
  EXPECT_NE(mod_texture_bank_pixels(5, &w, &h), nullptr);
}

TEST_F(TextureBanks, ClearEmptiesTheStoreAndForgetsEveryRendererTexture) {
  mod_texture_bank_set_provider(provide_id7, nullptr);
  mod_texture_bank_store(5, kPixels, 3, 2);
  mod_texture_bank_set_batching(1);
  mod_texture_banks_clear();
  EXPECT_EQ(g_forget_first, 1u);
  // First 1 and count 65535 cover ids 1 to 65535, every 16-bit id except the refused 0.
  EXPECT_EQ(g_forget_count, 65535u);
  int w = 0, h = 0;
  EXPECT_EQ(mod_texture_bank_pixels(5, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr);  // the provider went too
  EXPECT_EQ(g_calls, 0);
  // The same arguments give 1 while batching is on, as in BatchableTable, so 0 shows that the
  // clear switched it off.
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
}

// A row wants 1 only with batching on, a nonzero bank, mask 0 and mode 0, 1 or 3. Modes 2 and -1
// are refused even when the rest fits.
TEST_F(TextureBanks, BatchableTable) {
  struct Case {
    int batching, bank, mask, mode, want;
  } const cases[] = {
      {0, 1, 0, 0, 0}, {1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, 1, 0, 2, 0}, {1, 1, 0, 3, 1},
      {1, 1, 0, -1, 0}, {1, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {1, 1, 1, 3, 0}, {0, 1, 0, 3, 0},
  };
  for (const Case& c : cases) {
    mod_texture_bank_set_batching(c.batching);
    EXPECT_EQ(mod_texture_bank_batchable(c.bank, c.mask, c.mode), c.want)
        << "batching " << c.batching << " bank " << c.bank << " mask " << c.mask << " mode " << c.mode;
  }
}

}  // namespace
