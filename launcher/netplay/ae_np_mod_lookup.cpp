// Mod package lookup and feature option texts (see ae_np_mod_lookup.h).
#include "launcher/netplay/ae_np_mod_lookup.h"

#include <cstring>
#include <string>

namespace {

// None of "~", "+", "=" and "," may join this set: append_escaped marks an escape with "~", and
// the other three separate options, values and features in a features text.
bool plain_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == ':';
}

// Writes each byte that is not plain as "~" and two upper-case hex digits, so "2 x" becomes
// "2~20x" and a literal "~" becomes "~7E". The bytes are read as unsigned char because a negative
// value would index outside kHex.
void append_escaped(std::string* out, const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (plain_char(*p)) {
      out->push_back(char(*p));
    } else {
      out->push_back('~');
      out->push_back(kHex[*p >> 4]);
      out->push_back(kHex[*p & 15]);
    }
  }
}

}  // namespace

// Asks the provider for one index after another and stops at the first id that matches. On 0 the
// caller's record is left untouched, so callers must test the result before reading it.
int ae_mod_package_get_by_id(const VelmorLauncherCModProvider* provider, const char* id,
                             VelmorLauncherCModPackage* out) {
  if (!provider || !id || !id[0] || !out || !provider->package_count || !provider->package_get) return 0;
  const int n = provider->package_count(provider->user);
  for (int i = 0; i < n; ++i) {
    VelmorLauncherCModPackage pkg;
    std::memset(&pkg, 0, sizeof pkg);
    // A refused index is skipped, not taken as the end of the list; the count alone bounds the
    // search.
    if (!provider->package_get(provider->user, i, &pkg)) continue;
    if (std::strcmp(pkg.id, id) == 0) {
      *out = pkg;
      return 1;
    }
  }
  return 0;
}

void ae_append_feature_options(char* text, const VelmorLauncherCModProvider* provider,
                               const VelmorLauncherCModFeature* feature) {
  if (!text || !provider || !feature || !provider->feature_option_get) return;
  // The scan stops at 383 characters, so a text without a terminator gets one in its last byte.
  size_t length = strnlen(text, kAeFeatureTextBytes - 1);
  text[length] = 0;
  // A provider's list ends at its first refusal; 256 options is far beyond
  // any package and keeps a provider that never refuses from looping on.
  for (int i = 0; i < 256; ++i) {
    VelmorLauncherCModOption option;
    std::memset(&option, 0, sizeof option);
    if (!provider->feature_option_get(provider->user, feature->package_id, feature->id, i, &option)) break;
    // Forces both strings to end inside their arrays, since append_escaped runs until it meets a
    // zero byte.
    option.id[sizeof option.id - 1] = 0;
    option.value[sizeof option.value - 1] = 0;
    // An option without an id is passed over, while a refusal ends the loop.
    if (!option.id[0]) continue;
    std::string piece = "+";
    append_escaped(&piece, option.id);
    piece += '=';
    append_escaped(&piece, option.value);
    // With 380 characters used, "+a=1" would need 384 and ends the list; a three-character piece
    // would still fit. Stopping here, without trying later options, keeps the text an unbroken
    // start of the provider's list.
    if (length + piece.size() > kAeFeatureTextBytes - 1) break;
    std::memcpy(text + length, piece.data(), piece.size());
    length += piece.size();
    text[length] = 0;
  }
}
