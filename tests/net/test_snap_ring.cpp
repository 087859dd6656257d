// The rollback engine's snapshot ring: capacity rules, which entry a tick
// takes, dropping and clearing, and buffer reuse once the ring is full.
#include "runtime/state/rbe_snap_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Writes 100 bytes holding the tick; fails when *fail is set.
struct Fake {
  int fail = 0;
  uint8_t* seen = nullptr;  // buffer handed in by the last call
};
int fake_capture(void* user, uint32_t tick, uint8_t** buf, size_t* cap, size_t* size) {
  Fake* f = static_cast<Fake*>(user);
  f->seen = *buf;
  if (*cap < 100) {
    void* p = std::realloc(*buf, 100);
    if (!p) return 0;
    *buf = static_cast<uint8_t*>(p);
    *cap = 100;
  }
  std::memset(*buf, int(tick), 100);
  if (f->fail) return 0;
  *size = 100;
  return 1;
}

uint8_t first_byte(RbeSnapRing* r, uint32_t tick) {
  size_t n = 0;
  const uint8_t* p = rbe_snap_ring_peek(r, tick, &n);
  return p && n == 100 ? p[0] : 0xFF;
}

TEST(SnapRing, CapacityZeroMeansFortyAndAtMost512) {
  RbeSnapRing* r = rbe_snap_ring_create(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rbe_snap_ring_capacity(r), 40u);
  rbe_snap_ring_destroy(r);
  r = rbe_snap_ring_create(512);
  ASSERT_NE(r, nullptr);
  rbe_snap_ring_destroy(r);
  EXPECT_EQ(rbe_snap_ring_create(513), nullptr);
  rbe_snap_ring_destroy(nullptr);
}

TEST(SnapRing, SameTickReplacesElseFreeEntryElseOldestGoes) {
  RbeSnapRing* r = rbe_snap_ring_create(3);
  Fake f;
  for (uint32_t t : {5u, 6u, 7u}) ASSERT_EQ(rbe_snap_ring_capture(r, t, fake_capture, &f), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  ASSERT_EQ(rbe_snap_ring_capture(r, 6, fake_capture, &f), 1);  // replaced, nothing evicted
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  EXPECT_EQ(first_byte(r, 5), 5);

  // Full: the oldest tick goes, and its buffer is what the next capture writes into.
  size_t n;
  const uint8_t* oldest = rbe_snap_ring_peek(r, 5, &n);
  ASSERT_EQ(rbe_snap_ring_capture(r, 8, fake_capture, &f), 1);
  EXPECT_EQ(rbe_snap_ring_peek(r, 5, &n), nullptr);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(rbe_snap_ring_capture(r, 9, fake_capture, &f), 1);
  EXPECT_EQ(f.seen, oldest);
  EXPECT_EQ(first_byte(r, 8), 8);
  EXPECT_EQ(first_byte(r, 9), 9);

  // A failed capture leaves every snapshot as it was.
  f.fail = 1;
  EXPECT_EQ(rbe_snap_ring_capture(r, 10, fake_capture, &f), 0);
  EXPECT_EQ(rbe_snap_ring_capture(r, 9, fake_capture, &f), 0);
  f.fail = 0;
  EXPECT_EQ(first_byte(r, 9), 9);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);

  // Drop after a tick, then clear: the ring stays usable.
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 8), 1u);
  EXPECT_EQ(first_byte(r, 9), 0xFF);
  EXPECT_EQ(first_byte(r, 8), 8);
  rbe_snap_ring_clear(r);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);
  ASSERT_EQ(rbe_snap_ring_capture(r, 1, fake_capture, &f), 1);
  EXPECT_EQ(first_byte(r, 1), 1);
  rbe_snap_ring_destroy(r);
}

}  // namespace
