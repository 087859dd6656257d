// How text that came from another machine (chat, names, room names, the
// fields of a report) is kept before anyone sees it: a line or a name must
// read as what it says. Controls (C0, DEL and the C1 range U+0080-U+009F,
// among them U+009B, which some terminals take as the start of a command)
// become a space; the bidirectional controls (U+061C, U+200E, U+200F, the
// embeddings and overrides U+202A-U+202E, the isolates U+2066-U+2069) are
// dropped, since each one reorders or hides the characters around it.
//
// Works on bytes as they come: a lead byte never occurs inside another
// character in UTF-8, so the patterns below are only ever matched at the
// start of one. Bytes that are not UTF-8 are left as they are (one at a
// time) for the caller's own rules. Pure functions; any thread.
#pragma once
#include <cstddef>

enum class VaskTextClass { kKeep, kSpace, kDrop };

// The class of the character starting at p (n > 0 bytes left) and, in *len,
// its length in bytes (1 to 4, never past n).
inline VaskTextClass vask_text_class(const unsigned char* p, size_t n, size_t* len) {
  const unsigned char c = p[0];
  size_t k = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (k > n) k = n;
  for (size_t i = 1; i < k; i++)
    if ((p[i] & 0xC0) != 0x80) {
      k = i;
      break;
    }
  *len = k;
  if (c < 0x20 || c == 0x7F) return VaskTextClass::kSpace;
  if (k == 2 && c == 0xC2 && p[1] <= 0x9F) return VaskTextClass::kSpace;  // U+0080-U+009F
  if (k == 2 && c == 0xD8 && p[1] == 0x9C) return VaskTextClass::kDrop;   // U+061C
  if (k == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0x8E || p[2] == 0x8F || (p[2] >= 0xAA && p[2] <= 0xAE)))
    return VaskTextClass::kDrop;  // U+200E, U+200F, U+202A-U+202E
  if (k == 3 && c == 0xE2 && p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9) return VaskTextClass::kDrop;  // U+2066-9
  return VaskTextClass::kKeep;
}

// Cleans the terminated text s in place, as above (it never grows).
inline void vask_text_clean(char* s) {
  unsigned char* p = reinterpret_cast<unsigned char*>(s);
  size_t n = 0;
  while (p[n]) n++;
  size_t r = 0, w = 0;
  while (r < n) {
    size_t len;
    const VaskTextClass k = vask_text_class(p + r, n - r, &len);
    if (k == VaskTextClass::kSpace) p[w++] = ' ';
    else if (k == VaskTextClass::kKeep)
      for (size_t i = 0; i < len; i++) p[w++] = p[r + i];
    r += len;
  }
  p[w] = 0;
}
