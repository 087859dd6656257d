// The characters that must never reach a stored text from the network as
// themselves, each with what the text "a<it>b" is kept as: the C1 controls
// become a space like the C0 ones, the bidirectional controls (marks,
// embeddings, overrides, isolates) are dropped. Shared by the lobby's and
// the LAN room's tests.
#pragma once
#include <string>
#include <vector>

namespace unsafe_text {

struct Case {
  const char* what;
  std::string utf8;  // the character as sent
  std::string kept;  // what "a" + utf8 + "b" becomes
};

inline const std::vector<Case>& cases() {
  static const std::vector<Case> k = {
      {"U+0080 (first C1)", "\xC2\x80", "a b"},
      {"U+0085 (next line)", "\xC2\x85", "a b"},
      {"U+009B (control sequence introducer)", "\xC2\x9B", "a b"},
      {"U+009F (last C1)", "\xC2\x9F", "a b"},
      {"U+061C (Arabic letter mark)", "\xD8\x9C", "ab"},
      {"U+200E (left-to-right mark)", "\xE2\x80\x8E", "ab"},
      {"U+200F (right-to-left mark)", "\xE2\x80\x8F", "ab"},
      {"U+202A (left-to-right embedding)", "\xE2\x80\xAA", "ab"},
      {"U+202B (right-to-left embedding)", "\xE2\x80\xAB", "ab"},
      {"U+202C (pop directional formatting)", "\xE2\x80\xAC", "ab"},
      {"U+202D (left-to-right override)", "\xE2\x80\xAD", "ab"},
      {"U+202E (right-to-left override)", "\xE2\x80\xAE", "ab"},
      {"U+2066 (left-to-right isolate)", "\xE2\x81\xA6", "ab"},
      {"U+2067 (right-to-left isolate)", "\xE2\x81\xA7", "ab"},
      {"U+2068 (first strong isolate)", "\xE2\x81\xA8", "ab"},
      {"U+2069 (pop directional isolate)", "\xE2\x81\xA9", "ab"},
      // Their neighbours are ordinary text and stay.
      {"U+00A0 (no-break space)", "\xC2\xA0", "a\xC2\xA0" "b"},
      {"U+200D (zero width joiner)", "\xE2\x80\x8D", "a\xE2\x80\x8D" "b"},
      {"U+2065 (unassigned)", "\xE2\x81\xA5", "a\xE2\x81\xA5" "b"},
      {"U+202F (narrow no-break space)", "\xE2\x80\xAF", "a\xE2\x80\xAF" "b"},
  };
  return k;
}

}  // namespace unsafe_text
