// Bounded printf-style appends into a caller's buffer, for the JSON views
// of this subsystem: text past the end is cut, the buffer always stays
// terminated, and n never passes size - 1.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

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
