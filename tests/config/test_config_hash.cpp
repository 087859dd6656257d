// Overlay compile configuration hash.
#include "config_test_util.h"

using namespace TolvaneV4;
using namespace cfgtest;

TEST(OverlayConfigHash, FixedInputs) {
  // Reference values of the stream, computed independently byte by byte.
  EXPECT_EQ(ConfigHash::words(0x811C9DC5u, "t", {}), 0xC8C02829u);
  EXPECT_EQ(ConfigHash::words(0x811C9DC5u, "t", {2, 1, 2}), 0xF5946768u);
  GameConfig c;
  EXPECT_EQ(overlay_codegen_config_hash(c), 0x808A7019u);
  c.patches.push_back({"p", 0x80012340, 1, 2, ""});
  c.load_charge_batch = true;
  c.load_charge_batch_funcs = {3, 3};
  EXPECT_EQ(overlay_codegen_config_hash(c), 0x8F20A6D0u);
}

TEST(OverlayConfigHash, WhatChangesTheValue) {
  const GameConfig base;
  const uint32_t h0 = overlay_codegen_config_hash(base);
  auto hash_with = [&](auto edit) {
    GameConfig c = base;
    edit(c);
    return overlay_codegen_config_hash(c);
  };
  // Order and duplicates of a word list do not matter.
  EXPECT_EQ(hash_with([](GameConfig& c) { c.sprite_tag_funcs = {2, 1, 2}; }),
            hash_with([](GameConfig& c) { c.sprite_tag_funcs = {1, 2}; }));
  // Address words fold segment mirrors.
  const RecompilerPatch p{"a", 0x80012340, 1, 2, "note"};
  const uint32_t hp = hash_with([&](GameConfig& c) { c.patches = {p}; });
  EXPECT_EQ(hp, hash_with([&](GameConfig& c) {
              c.patches = {p};
              c.patches[0].address = 0xA0012340;
              c.patches[0].note = std::string("other note");
              c.patches[0].id = std::string("b");
            }));
  EXPECT_NE(hp, hash_with([&](GameConfig& c) {
              c.patches = {p};
              c.patches[0].replacement = 3;
            }));
  EXPECT_NE(hp, h0);
  // Empty optional lists add nothing; an always-present list adds its tag and count.
  EXPECT_EQ(h0, hash_with([](GameConfig& c) { c.cull_bgez_sites.clear(), c.mod_immediate_sites.clear(); }));
  EXPECT_NE(h0, hash_with([](GameConfig& c) { c.cull_bgez_sites = {4}; }));
  EXPECT_NE(h0, hash_with([](GameConfig& c) { c.cull_range_sites = {4}; }));
  // Members that do not shape code are not hashed.
  EXPECT_EQ(h0, hash_with([](GameConfig& c) {
              c.name = std::string("x");
              c.runtime.vsync = 0;
              c.require_cue = true;
            }));
  EXPECT_NE(h0, hash_with([](GameConfig& c) { c.local_viewport_width_sites = {0x80010000}; }));
  EXPECT_NE(h0, hash_with([](GameConfig& c) { c.aspect_cone_forward_offsets = {4, 0, 2}; }));
}
