// Chat filter (see vask_chat_filter.h).
//
// A line is decoded once into two parallel arrays of code points, as typed
// and folded. Matching walks the folded form; boundaries are judged on the
// typed form, where an ASCII capital or a digit counts as a separator (so
// "xFOO" has a boundary before "FOO", while "xfoo" has none). Words are
// bucketed by their first folded code point, so a position tries only the
// words that can start there; within a bucket the list order is kept, and
// the longest match wins.
//
// Invariant: the text is rewritten only when something was masked, and a
// mask never lengthens it ('*' is one byte for a code point of one to four).
#include "net/vask/vask_chat_filter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The compiled-in list (vask_chat_words.txt, made into a string literal at
// configure time).
const char kShippedWords[] =
#include "vask_chat_words.inc"
    ;

struct Word {
  uint32_t cp[kVaskChatFilterMaxWordCodePoints];
  int len;
  int fragment;
};

constexpr int kBuckets = 256;  // by the low byte of the first folded code point

Word s_words[kVaskChatFilterMaxWords];
int s_word_count = 0;
int s_loaded = 0;
int s_off = 0;
const char* s_test_words = nullptr;
// Word indices in list order, grouped by bucket: bucket b holds
// s_order[s_bucket_start[b] .. s_bucket_start[b + 1]).
int s_order[kVaskChatFilterMaxWords];
int s_bucket_start[kBuckets + 1];

// One line's code points as typed and folded.
uint32_t s_raw[kVaskChatFilterMaxCodePoints];
uint32_t s_fold[kVaskChatFilterMaxCodePoints];
// Masked code points, applied only when the line is written back: the
// boundaries of later matches are judged on the text as typed.
uint8_t s_masked[kVaskChatFilterMaxCodePoints];

// Base letters of U+00C0..U+00FF; '/' marks the two signs that stay.
constexpr char kLatin1Base[] = "aaaaaaaceeeeiiiidnooooo/ouuuuytsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
static_assert(sizeof kLatin1Base - 1 == 64, "one letter per code point U+00C0..U+00FF");
// Base letters of U+0100..U+017F.
constexpr char kLatinExtABase[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiijjjjkkkllllllllllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuu"
    "uuuuuuwwyyyzzzzzzs";
static_assert(sizeof kLatinExtABase - 1 == 128, "one letter per code point U+0100..U+017F");

uint32_t fold_ascii_sign(uint32_t c) {
  switch (c) {
    case '|': return 'l';
    case '!':
    case '1': return 'i';
    case '$':
    case '5': return 's';
    case '+':
    case '7': return 't';
    case '0': return 'o';
    case '3': return 'e';
    case '4':
    case '@': return 'a';
    default: return c;
  }
}

uint32_t fold(uint32_t c) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    return fold_ascii_sign(c);
  }
  if (c >= 0xC0 && c <= 0xFF) {
    const char b = kLatin1Base[c - 0xC0];
    return b == '/' ? c : uint32_t(b);
  }
  if (c >= 0x100 && c <= 0x17F) return uint32_t(kLatinExtABase[c - 0x100]);
  if (c >= 0x391 && c <= 0x3A9) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  switch (c) {
    case 0x386: case 0x3AC: return 0x3B1;  // alpha
    case 0x388: case 0x3AD: return 0x3B5;  // epsilon
    case 0x389: case 0x3AE: return 0x3B7;  // eta
    case 0x38A: case 0x3AF: return 0x3B9;  // iota
    case 0x38C: case 0x3CC: return 0x3BF;  // omicron
    case 0x38E: case 0x3CD: return 0x3C5;  // upsilon
    case 0x38F: case 0x3CE: return 0x3C9;  // omega
    case 0x3C2: return 0x3C3;              // final sigma
    case 0x401: case 0x451: return 0x435;  // Ё ё -> е
    case 0x404: return 0x454;
    case 0x406: return 0x456;
    case 0x407: return 0x457;
    case 0x490: return 0x491;
    case 0x20AC: return 'e';
    case 0xFF5C: return 'l';  // fullwidth vertical line
    default: break;
  }
  if (c >= 0xFF01 && c <= 0xFF20) return fold_ascii_sign(c - 0xFEE0);
  if (c >= 0xFF21 && c <= 0xFF3A) return c - 0xFF21 + 'a';
  if (c >= 0xFF3B && c <= 0xFF5E) return c - 0xFEE0;
  return c;
}

bool is_separator(uint32_t c) {
  return c <= 96 || (c >= 123 && c <= 127) || c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF ||
         (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

// Between the letters of a longer word.
bool is_filler(uint32_t c) {
  return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0xA0 ||
         c == 0x2019;
}

// Strict UTF-8: the code point at p (n bytes left) and its length, or 0 for
// a malformed, overlong, surrogate or cut sequence.
int decode_one(const unsigned char* p, size_t n, uint32_t* out) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    *out = b;
    return 1;
  }
  int len;
  uint32_t c, min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (size_t(len) > n) return 0;
  for (int i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return len;
}

int encode_one(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | c >> 6);
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | c >> 12);
    out[1] = char(0x80 | (c >> 6 & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | c >> 18);
  out[1] = char(0x80 | (c >> 12 & 0x3F));
  out[2] = char(0x80 | (c >> 6 & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return 4;
}

// One line of the list: spaces and carriage returns dropped, invalid lead
// bytes skipped, each code point folded.
void parse_line(const unsigned char* p, size_t n) {
  if (s_word_count >= kVaskChatFilterMaxWords) return;
  Word& w = s_words[s_word_count];
  w.len = 0;
  w.fragment = 0;
  size_t i = 0;
  if (n > 0 && p[0] == '~') {
    w.fragment = 1;
    i = 1;
  }
  while (i < n) {
    uint32_t c;
    int k = decode_one(p + i, n - i, &c);
    if (k == 0) {
      i++;
      continue;
    }
    i += size_t(k);
    if (c == ' ' || c == '\r') continue;
    if (w.len < kVaskChatFilterMaxWordCodePoints) w.cp[w.len++] = fold(c);
  }
  if (w.len > 0) s_word_count++;
}

void load() {
  if (s_loaded) return;
  s_loaded = 1;
  const char* env = std::getenv("VASK_CHAT_FILTER");
  s_off = env && (env[0] == '0' || env[0] == 'n' || env[0] == 'N' || env[0] == 'f' || env[0] == 'F') ? 1 : 0;
  s_word_count = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s_test_words ? s_test_words : kShippedWords);
  while (*p) {
    const unsigned char* e = p;
    while (*e && *e != '\n') e++;
    parse_line(p, size_t(e - p));
    p = *e ? e + 1 : e;
  }
  // Group by bucket, list order kept inside each.
  int counts[kBuckets] = {};
  for (int i = 0; i < s_word_count; i++) counts[s_words[i].cp[0] & (kBuckets - 1)]++;
  s_bucket_start[0] = 0;
  for (int b = 0; b < kBuckets; b++) s_bucket_start[b + 1] = s_bucket_start[b] + counts[b];
  int fill[kBuckets];
  std::memcpy(fill, s_bucket_start, sizeof fill);
  for (int i = 0; i < s_word_count; i++) s_order[fill[s_words[i].cp[0] & (kBuckets - 1)]++] = i;
}

// The end (one past) of word w matched at position at of the n code points,
// or 0 when it does not match there.
int match_at(const Word& w, int at, int n) {
  if (!w.fragment && at > 0 && !is_separator(s_raw[at - 1])) return 0;
  const bool skip_filler = w.len > 3;
  int p = at;
  for (int k = 0; k < w.len; k++) {
    if (k > 0 && skip_filler)
      while (p < n && is_filler(s_fold[p])) p++;
    if (p >= n || s_fold[p] != w.cp[k]) return 0;
    p++;
    if (k + 1 >= w.len || w.cp[k + 1] != w.cp[k])
      while (p < n && s_fold[p] == w.cp[k]) p++;
  }
  if (!w.fragment && p < n) {
    const uint32_t after = s_raw[p];
    if (!is_separator(after)) return 0;
  }
  return p;
}

}  // namespace

unsigned vask_chat_filter_fold(unsigned code_point) { return fold(code_point); }

int vask_chat_filter_enabled() {
  load();
  return !s_off && s_word_count > 0 ? 1 : 0;
}

int vask_chat_filter_word_count() {
  load();
  return s_word_count;
}

int vask_chat_filter_apply(char* text, size_t capacity) {
  if (!text || capacity == 0 || !text[0]) return 0;
  load();
  if (s_off || s_word_count == 0) return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  size_t len = 0;
  while (len < capacity && t[len]) len++;

  int n = 0;
  for (size_t i = 0; i < len;) {
    if (n >= kVaskChatFilterMaxCodePoints) return 0;
    uint32_t c;
    const int k = decode_one(t + i, len - i, &c);
    if (k == 0) return 0;
    s_raw[n] = c;
    s_fold[n] = fold(c);
    s_masked[n] = 0;
    n++;
    i += size_t(k);
  }

  int masked = 0;
  for (int at = 0; at < n;) {
    const uint32_t f = s_fold[at];
    if (is_separator(f)) {
      at++;
      continue;
    }
    const int b = int(f & (kBuckets - 1));
    int best = 0;
    for (int j = s_bucket_start[b]; j < s_bucket_start[b + 1]; j++) {
      const Word& w = s_words[s_order[j]];
      if (w.cp[0] != f) continue;
      const int end = match_at(w, at, n);
      if (end > best) best = end;
    }
    if (best > 0) {
      for (int i = at; i < best; i++) s_masked[i] = 1;
      masked++;
      at = best;
    } else {
      at++;
    }
  }
  if (masked == 0) return 0;

  size_t out = 0;
  for (int i = 0; i < n; i++) {
    char bytes[4];
    const int k = encode_one(s_masked[i] ? uint32_t('*') : s_raw[i], bytes);
    if (out + size_t(k) + 1 > capacity) break;
    std::memcpy(text + out, bytes, size_t(k));
    out += size_t(k);
  }
  text[out] = 0;
  return masked;
}

int vask_chat_filter_copy(const char* source, char* destination, size_t capacity) {
  if (!destination || capacity == 0) return 0;
  size_t n = source ? std::strlen(source) : 0;
  if (n > capacity - 1) {
    // Cut before the character that does not fit: half a sequence would
    // leave the whole line unfiltered.
    n = capacity - 1;
    while (n > 0 && (static_cast<unsigned char>(source[n]) & 0xC0) == 0x80) n--;
  }
  if (n) std::memcpy(destination, source, n);
  destination[n] = 0;
  return vask_chat_filter_apply(destination, capacity);
}

void vask_chat_filter_set_words_for_test(const char* words) {
  s_test_words = words;
  s_loaded = 0;
}
