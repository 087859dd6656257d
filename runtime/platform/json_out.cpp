// The JSON string escape (see json_out.h).
#include "runtime/platform/json_out.h"

#include <cstring>

// Builds each input byte's output as one item before copying it, so a cut never splits an escape.
// Bytes from 0x80 up pass through unchanged.
void json_escape_string(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  size_t o = 0;
  out[0] = 0;
  if (!text) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    char item[8];
    size_t len;
    if (*p == '"' || *p == '\\') {
      item[0] = '\\';
      item[1] = char(*p);
      len = 2;
    } else if (*p < 0x20) {
      std::snprintf(item, sizeof item, "\\u%04X", unsigned(*p));
      len = 6;
    } else {
      item[0] = char(*p);
      len = 1;
    }
    // The 1 reserves the terminator: a six-byte escape needs size 7.
    if (o + len + 1 > size) break;
    std::memcpy(out + o, item, len);
    o += len;
  }
  out[o] = 0;
}
