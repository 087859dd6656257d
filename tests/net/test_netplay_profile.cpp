// The title's netplay profile: which records register, the neutral answers
// without one, the session-id mix and the content identity peers compare.
//
// Golden identities are SHA-256 from Python's hashlib over the bytes the
// identity is defined by:
//   import hashlib
//   L = b"kestrova netplay content id v1\0"
//   z = lambda s: b"\0" if s is None else s.encode() + b"\0"
//   def ident(exe, id, ver, rb, ss, bios, mask, aspect, name, tb, ck=None, cv=None, opt="", ak=None,
//             av=None, lp=None, lf=None, lk=None, loading=0):
//       m = hashlib.sha256(); m.update(L); m.update(z(exe.lower())); m.update(z(id)); m.update(z(ver))
//       m.update(bytes([mask & 255, aspect if mask & 255 else 0, rb, ss, bios, tb]))
//       m.update(z(name) if aspect and name else b"\0")
//       if ck is not None:
//           for s in (ck, cv, opt, name, ak, av): m.update(z(s))
//       if lk is not None:
//           m.update(bytes([loading]))
//           for s in (lp, lf, lk, opt): m.update(z(s))
//       return m.hexdigest()
//   E = "0123456789ABCDEF" * 4; O = "FEDCBA9876543210" * 4
//   ident(E, "kestrova.test", "1.0", 1, 1, 0, 0, 0, None, 0)        # kPlain
//   ident(E, "kestrova.test", "1.0", 1, 0, 0, 0, 0, None, 0)        # kNoSaves
//   ident("", "kestrova.test", "1.0", 1, 1, 0, 0, 0, None, 0)       # kEmptyExec
//   ident(E, "kestrova.wide", "2.1", 0, 1, 1, 6, 1, "aspect", 1, "content", "base", O.lower(), "wide", "16:9")
//   ident(E, "kestrova.load", "3", 1, 1, 0, 0, 0, None, 0, lp="pkg.loader", lf="fast", lk="loading",
//         opt=O.lower(), loading=1)
// Session ids are 32-bit FNV-1a over the version, then (h ^ aspect) * 16777619 and
// (h ^ loading) * 16777619 where the profile has them, XORed into the id.
#include <gtest/gtest.h>

#include <string>

#include "runtime/mods/mod_netplay_profile.h"

namespace {

const char* const kExec = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const char* const kOptions = "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";
const char* const kPlain = "4b2da68282b0948525a469517611df321ab1afe5d328258b1d00e3e15c7beca5";
const char* const kNoSaves = "d21a31331a2c7956c1dfacc73f80a3a3279b666f69d1c3299b1b104e1fba4747";
const char* const kEmptyExec = "b7ec1078b5dddf2319a662d7323efced950c883a5738b5d2ec49424030c965a5";
const char* const kContent = "19f546882294af534e805a6602031ac42524ab314e7908eca9e0914d1bb83710";
const char* const kLoading = "eb0d9cd090abe12ef5299b4468b610aa05c73d51401a449fca3eac5a3c3de551";

PSXModNetplayProfile plain() {
  PSXModNetplayProfile p{};
  p.id = "kestrova.test";
  p.version = "1.0";
  p.rollback_supported = 1;
  p.savestates_supported = 1;
  return p;
}

const std::string kVersion63(63, 'v'), kVersion64(64, 'v');

uint64_t digest_fn() { return 0x1122334455667788ull; }

class NetplayProfile : public ::testing::Test {
 protected:
  void SetUp() override { psx_mod_netplay_clear_for_test(); }
  void TearDown() override { psx_mod_netplay_clear_for_test(); }
};

TEST_F(NetplayProfile, ValidationRefusesBrokenRecords) {
  struct Case {
    const char* what;
    void (*edit)(PSXModNetplayProfile&);
    int ok;
  };
  const Case cases[] = {
      {"plain profile", [](PSXModNetplayProfile&) {}, 1},
      {"63-character version", [](PSXModNetplayProfile& p) { p.version = kVersion63.c_str(); }, 1},
      {"64-character version", [](PSXModNetplayProfile& p) { p.version = kVersion64.c_str(); }, 0},
      {"empty version", [](PSXModNetplayProfile& p) { p.version = ""; }, 0},
      {"no id", [](PSXModNetplayProfile& p) { p.id = nullptr; }, 0},
      {"aspect mask 7", [](PSXModNetplayProfile& p) { p.aspect_mask = 7; }, 1},
      {"aspect mask 8", [](PSXModNetplayProfile& p) { p.aspect_mask = 8; }, 0},
      {"empty aspect name", [](PSXModNetplayProfile& p) { p.aspect_name = ""; }, 0},
      {"content key without value",
       [](PSXModNetplayProfile& p) { p.content_key = "content"; }, 0},
      {"content pair with an empty value",
       [](PSXModNetplayProfile& p) {
         p.content_key = "content";
         p.content_value = "";
       },
       0},
      {"aspect pair without an aspect name",
       [](PSXModNetplayProfile& p) {
         p.content_key = "content";
         p.content_value = "base";
         p.aspect_key = "wide";
         p.aspect_value = "16:9";
       },
       0},
      {"aspect pair without a content key",
       [](PSXModNetplayProfile& p) {
         p.aspect_name = "aspect";
         p.aspect_key = "wide";
         p.aspect_value = "16:9";
       },
       0},
      {"loading feature complete",
       [](PSXModNetplayProfile& p) {
         p.loading_package = "pkg";
         p.loading_feature = "fast";
         p.loading_key = "loading";
       },
       1},
      {"loading package without a key",
       [](PSXModNetplayProfile& p) {
         p.loading_package = "pkg";
         p.loading_feature = "fast";
       },
       0},
      {"loading package beside a content key",
       [](PSXModNetplayProfile& p) {
         p.loading_package = "pkg";
         p.loading_feature = "fast";
         p.loading_key = "loading";
         p.content_key = "content";
         p.content_value = "base";
       },
       0},
      {"loading key without a package",
       [](PSXModNetplayProfile& p) { p.loading_key = "loading"; }, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    psx_mod_netplay_clear_for_test();
    PSXModNetplayProfile p = plain();
    k.edit(p);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), k.ok);
    EXPECT_EQ(psx_mod_netplay_profile(), k.ok ? &p : nullptr);
  }
  psx_mod_netplay_clear_for_test();
  EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);

  // One profile per process: the same pointer again is fine, another is not.
  static const PSXModNetplayProfile first = plain(), second = plain();
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
  EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
  EXPECT_EQ(psx_mod_netplay_profile(), &first);
}

TEST_F(NetplayProfile, WithoutAProfileEveryQueryIsNeutral) {
  EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
  EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_EQ(psx_mod_netplay_session_id(77), 77u);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(kOptions), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);
  EXPECT_EQ(psx_mod_netplay_loading_feature("pkg", "fast"), 0);

  // The content identity is the execution identity folded to lower case.
  char out[65] = "stale";
  ASSERT_EQ(psx_mod_netplay_content_identity(kExec, out), 1);
  EXPECT_STREQ(out, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_mod_netplay_content_identity("0123", out), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity(std::string(64, 'g').c_str(), out), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity(kExec, nullptr), 0);
}

TEST_F(NetplayProfile, InitialAspectComesFromTheMask) {
  const struct {
    int mask, aspect;
  } cases[] = {{0, 0}, {1, 0}, {7, 0}, {6, 1}, {2, 1}, {4, 2}};
  for (const auto& k : cases) {
    psx_mod_netplay_clear_for_test();
    static PSXModNetplayProfile p;
    p = plain();
    p.aspect_mask = k.mask;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), k.aspect) << "mask " << k.mask;
  }
  // Only aspects the mask offers can be chosen (mask 4 here).
  EXPECT_EQ(psx_mod_netplay_set_aspect(1), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
}

TEST_F(NetplayProfile, ContentIdentitiesMatchTheGoldenDigests) {
  static PSXModNetplayProfile p;
  char out[65];

  p = plain();
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  ASSERT_EQ(psx_mod_netplay_content_identity(kExec, out), 1);
  EXPECT_STREQ(out, kPlain);
  ASSERT_EQ(psx_mod_netplay_content_identity("", out), 1);
  EXPECT_STREQ(out, kEmptyExec);
  EXPECT_EQ(psx_mod_netplay_session_id(7), 0xeb421bf5u);

  // Save-state support alone changes the identity.
  psx_mod_netplay_clear_for_test();
  p.savestates_supported = 0;
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  ASSERT_EQ(psx_mod_netplay_content_identity(kExec, out), 1);
  EXPECT_STREQ(out, kNoSaves);

  // Content negotiation with the aspect strings and an options identity.
  psx_mod_netplay_clear_for_test();
  p = PSXModNetplayProfile{};
  p.id = "kestrova.wide";
  p.version = "2.1";
  p.savestates_supported = 1;
  p.netplay_bios = 1;
  p.aspect_mask = 6;
  p.aspect_name = "aspect";
  p.requires_texture_banks = 1;
  p.content_key = "content";
  p.content_value = "base";
  p.aspect_key = "wide";
  p.aspect_value = "16:9";
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(kOptions), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity("abc"), 0);
  ASSERT_EQ(psx_mod_netplay_content_identity(kExec, out), 1);
  EXPECT_STREQ(out, kContent);
  EXPECT_EQ(psx_mod_netplay_session_id(7), 0xc54ec424u);
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);

  // The loading feature's choice joins identity and session id.
  psx_mod_netplay_clear_for_test();
  p = plain();
  p.id = "kestrova.load";
  p.version = "3";
  p.loading_package = "pkg.loader";
  p.loading_feature = "fast";
  p.loading_key = "loading";
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(kOptions), 1);
  psx_mod_netplay_set_loading(1);
  ASSERT_EQ(psx_mod_netplay_content_identity(kExec, out), 1);
  EXPECT_STREQ(out, kLoading);
  EXPECT_EQ(psx_mod_netplay_session_id(7), 0x58f0077eu);
  EXPECT_EQ(psx_mod_netplay_loading_feature("pkg.loader", "fast"), 1);
  EXPECT_EQ(psx_mod_netplay_loading_feature("pkg.loader", "slow"), 0);
  EXPECT_EQ(psx_mod_netplay_loading_feature(nullptr, "fast"), 0);
}

TEST_F(NetplayProfile, ActiveProfileGatesSaveStatesDigestAndRenderer) {
  static PSXModNetplayProfile p;
  p = plain();
  p.savestates_supported = 0;
  p.state_digest = digest_fn;
  p.requires_texture_banks = 1;
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_STREQ(psx_mod_netplay_version("fallback"), "1.0");

  // Registered but not committed: save states and the digest stay neutral.
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0x1122334455667788ull);

  // Texture banks need the OpenGL renderer whether or not it is committed.
  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(kNetplayRendererOpenGL), 1);
  psx_mod_netplay_set_active(0);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
}

}  // namespace
