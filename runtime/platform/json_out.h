// Bounded printf-style appends into a caller's buffer, for the JSON views
// (the overlay and renderer views, the traces): text past the end is cut,
// the buffer always stays terminated, and n never passes size - 1. Beside
// them, the JSON string escape every JSON view shares (the debug server's
// replies, the text translation, the traces): it lives here, below them
// all, so that none of them needs a layer above its own.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Writes text as the inside of a JSON string (quote, backslash, control
// characters escaped), cut at a whole item to fit size (always terminated).
void json_escape_string(char* out, size_t size, const char* text);

struct OverlayJsonOut {
  char* buf;
  size_t size;
  size_t n;
  size_t left() const { return size - n; }
  void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(buf + n, size - n, fmt, ap);
    va_end(ap);
    if (m > 0) n = n + (size_t)m < size ? n + (size_t)m : size - 1;
  }
};
