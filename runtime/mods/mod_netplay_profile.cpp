// The title's netplay profile (see mod_netplay_profile.h).
#include "runtime/mods/mod_netplay_profile.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/checksum/fnv1a.h"
#include "runtime/checksum/sha256.h"

namespace {

// Opens the content identity digest; every peer that may play with this
// build must hash the same 30 characters.
constexpr char kContentLabel[] = "kestrova netplay content id v1";
// Label and zero byte are hashed together, so a changed length would alter every content identity;
// this stops the build instead.
static_assert(sizeof kContentLabel == 31, "the content label is 30 characters and its zero");

constexpr int kVersionMaxChars = 63;
constexpr int kIdentityHexChars = 64;

std::atomic<const PSXModNetplayProfile*> title_profile{nullptr};
int profile_active;
int profile_aspect;
// Static storage starts zeroed, so until a text is set this hashes as an empty string.
char options_identity[kIdentityHexChars + 1];
std::atomic<int> profile_loading{0};

bool present(const char* s) { return s != nullptr; }
bool filled(const char* s) { return s && s[0]; }
// A pair is both absent or both non-empty.
bool pair_ok(const char* a, const char* b) { return (!a && !b) || (filled(a) && filled(b)); }

// Later code leans on these checks instead of repeating them: id and version are never null, the
// mask fits three bits, and a set loading_package implies a feature and a key to compare and hash.
bool valid(const PSXModNetplayProfile* p) {
  if (!p || !filled(p->id) || !filled(p->version)) return false;
  if (std::strlen(p->version) > size_t(kVersionMaxChars)) return false;
  if (p->aspect_mask < 0 || p->aspect_mask > 7) return false;
  if (present(p->aspect_name) && !filled(p->aspect_name)) return false;
  if (!pair_ok(p->content_key, p->content_value) || !pair_ok(p->aspect_key, p->aspect_value)) return false;
  if (p->aspect_key && (!p->aspect_name || !p->content_key)) return false;
  // Refusing a content_key here keeps the two optional blocks of the content identity exclusive:
  // at most one of them is hashed.
  if (p->loading_package) {
    if (!filled(p->loading_package) || !filled(p->loading_feature) || !filled(p->loading_key) || p->content_key)
      return false;
  } else if (p->loading_feature || p->loading_key) {
    return false;
  }
  return true;
}

// Picks the lowest mode the mask allows: mask 6 (both wide modes) gives 1, mask 4 gives 2. Mask 0
// offers no choice and gives 0.
int initial_aspect(int mask) {
  if (mask == 0 || (mask & 1)) return 0;
  return (mask & 2) ? 1 : 2;
}

// Empty, or 64 hexadecimal digits folded to lower case into out.
bool fold_identity(const char* text, char out[kIdentityHexChars + 1]) {
  size_t n = text ? std::strlen(text) : 0;
  if (n != 0 && n != size_t(kIdentityHexChars)) return false;
  for (size_t i = 0; i < n; i++) {
    // The cast matters: a negative char passed to isxdigit or tolower is undefined behaviour.
    if (!std::isxdigit((unsigned char)text[i])) return false;
    out[i] = char(std::tolower((unsigned char)text[i]));
  }
  out[n] = 0;
  return true;
}

// A text with its zero byte; an absent one is the zero byte alone.
void hash_text(psx_sha256_ctx* ctx, const char* s) {
  if (s)
    psx_sha256_update(ctx, s, std::strlen(s) + 1);
  else
    psx_sha256_update(ctx, "", 1);
}

}  // namespace

int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile) {
  if (!valid(profile)) return 0;
  const PSXModNetplayProfile* held = title_profile.load(std::memory_order_acquire);
  if (held) return held == profile ? 1 : 0;
  // Set before the release store, so a thread that obtains the pointer by an acquire load also
  // sees the starting aspect.
  profile_aspect = initial_aspect(profile->aspect_mask);
  title_profile.store(profile, std::memory_order_release);
  return 1;
}

const PSXModNetplayProfile* psx_mod_netplay_profile() { return title_profile.load(std::memory_order_acquire); }

const char* psx_mod_netplay_version(const char* fallback) {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  return p ? p->version : fallback;
}

// Unlike the save state query, this answers from the registered record whether or not the profile
// is active.
int psx_mod_netplay_rollback_supported() {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  return !p || p->rollback_supported ? 1 : 0;
}

int psx_mod_netplay_savestates_supported() {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  return !p || !profile_active || p->savestates_supported ? 1 : 0;
}

// Without a registered profile the flag stays 0, whatever is asked.
void psx_mod_netplay_set_active(int flag) { profile_active = flag && psx_mod_netplay_profile() ? 1 : 0; }
int psx_mod_netplay_is_active() { return profile_active; }

// Aspect and loading are folded in only when the profile declares them. Even a choice of 0 changes
// the hash, because the multiplication still runs. The result is XORed into id, so peers get the
// same session id only if they start from the same id.
unsigned psx_mod_netplay_session_id(unsigned id) {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  if (!p) return id;
  uint32_t h = fnv1a32(kFnv1aOffsetBasis, p->version, std::strlen(p->version));
  if (p->aspect_mask) h = (h ^ uint32_t(profile_aspect)) * kFnv1aPrime;
  if (p->loading_key) h = (h ^ uint32_t(profile_loading.load())) * kFnv1aPrime;
  return id ^ h;
}

int psx_mod_netplay_set_options_identity(const char* text) {
  if (!text) return 0;
  if (!text[0]) {
    options_identity[0] = 0;
    return 1;
  }
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  // Folding goes into a local buffer, so a refused text leaves the stored identity as it was.
  char folded[kIdentityHexChars + 1];
  if (std::strlen(text) != size_t(kIdentityHexChars) || !fold_identity(text, folded)) return 0;
  if (!p || (!p->content_key && !p->loading_key)) return 0;
  std::memcpy(options_identity, folded, sizeof folded);
  return 1;
}

// The order and the zero bytes of the fields are part of the identity: moving, adding or dropping
// one changes the digest for every profile it touches. On a refusal out is left unwritten.
int psx_mod_netplay_content_identity(const char* execution_identity, char out[65]) {
  if (!out) return 0;
  char exec[kIdentityHexChars + 1];
  if (!fold_identity(execution_identity, exec)) return 0;
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  if (!p) {
    std::memcpy(out, exec, std::strlen(exec) + 1);
    return 1;
  }
  psx_sha256_ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, kContentLabel, sizeof kContentLabel);
  hash_text(&ctx, exec);
  hash_text(&ctx, p->id);
  hash_text(&ctx, p->version);
  // valid() limits the mask to 0..7, so the narrowing loses nothing.
  const uint8_t mask = uint8_t(p->aspect_mask & 0xFF);
  const uint8_t flags[6] = {mask,
                            uint8_t(mask ? profile_aspect : 0),
                            uint8_t(p->rollback_supported ? 1 : 0),
                            uint8_t(p->savestates_supported ? 1 : 0),
                            uint8_t(p->netplay_bios ? 1 : 0),
                            uint8_t(p->requires_texture_banks ? 1 : 0)};
  psx_sha256_update(&ctx, flags, sizeof flags);
  // The name counts here only while a wide aspect is chosen; with aspect 0 a lone zero byte takes
  // its place.
  hash_text(&ctx, profile_aspect && p->aspect_name ? p->aspect_name : nullptr);
  if (p->content_key) {
    hash_text(&ctx, p->content_key);
    hash_text(&ctx, p->content_value);
    hash_text(&ctx, options_identity);
    // Hashed here whatever aspect is chosen, unlike the earlier use of the name.
    hash_text(&ctx, p->aspect_name);
    hash_text(&ctx, p->aspect_key);
    hash_text(&ctx, p->aspect_value);
  }
  if (p->loading_key) {
    const uint8_t loading = profile_loading.load() ? 1 : 0;
    psx_sha256_update(&ctx, &loading, 1);
    hash_text(&ctx, p->loading_package);
    hash_text(&ctx, p->loading_feature);
    hash_text(&ctx, p->loading_key);
    hash_text(&ctx, options_identity);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  // Each call writes two digits and a zero that the next call overwrites; the last zero lands at
  // out[64], which is why out needs 65 bytes.
  for (int i = 0; i < 32; i++) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return 1;
}

int psx_mod_netplay_set_aspect(int aspect) {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  // The range test comes before the shift, since shifting by a negative count is undefined. Mask 5
  // accepts 0 and 2 and refuses 1; mask 0 refuses every aspect.
  if (aspect < 0 || aspect > 2 || !p || !(p->aspect_mask & (1 << aspect))) return 0;
  profile_aspect = aspect;
  return 1;
}

int psx_mod_netplay_aspect() { return profile_aspect; }

int psx_mod_netplay_has_state_digest() {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  return profile_active && p && p->state_digest ? 1 : 0;
}

// 0 can also be a real digest, so ask psx_mod_netplay_has_state_digest to tell the cases apart.
uint64_t psx_mod_netplay_state_digest() {
  return psx_mod_netplay_has_state_digest() ? psx_mod_netplay_profile()->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks() {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  return p && p->requires_texture_banks ? 1 : 0;
}

int psx_mod_netplay_renderer_allowed(int renderer) {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  return !p || !p->requires_texture_banks || renderer == kNetplayRendererOpenGL ? 1 : 0;
}

int psx_mod_netplay_loading_feature(const char* package, const char* feature) {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  if (!p || !p->loading_package || !package || !feature) return 0;
  // Only the package needs a null test above, because valid() ties the feature to it.
  return !std::strcmp(package, p->loading_package) && !std::strcmp(feature, p->loading_feature) ? 1 : 0;
}

// Reduced to 0 or 1, so any non-zero flag gives the same session id.
void psx_mod_netplay_set_loading(int flag) { profile_loading.store(flag ? 1 : 0); }
int psx_mod_netplay_loading() { return profile_loading.load(); }

// Registering resets only the aspect, so the other choices would otherwise carry over to the next
// profile.
void psx_mod_netplay_clear_for_test() {
  title_profile.store(nullptr);
  profile_active = 0;
  profile_aspect = 0;
  options_identity[0] = 0;
  profile_loading.store(0);
}
