// The lobby's JSON text helpers (see lobby_json.h).
#include "net/lobby/lobby_json.h"

size_t json_escape(const char* in, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  if (capacity < 2 || !in) {
    out[0] = 0;
    return 0;
  }
  const size_t limit = capacity - 2;
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
    char pair = 0;
    switch (*p) {
      case '"': pair = '"'; break;
      case '\\': pair = '\\'; break;
      case '\n': pair = 'n'; break;
      case '\r': pair = 'r'; break;
      case '\t': pair = 't'; break;
      default: break;
    }
    if (pair) {
      if (n + 2 > limit) break;
      out[n++] = '\\';
      out[n++] = pair;
    } else if (*p < 0x20) {
      continue;
    } else {
      if (n + 1 > limit) break;
      out[n++] = char(*p);
    }
  }
  out[n] = 0;
  return n;
}
