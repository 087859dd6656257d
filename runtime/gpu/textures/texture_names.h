// Number fields of replacement file names, shared by both pack layouts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// 1 to max_digits hexadecimal digits (either letter case), nothing else.
inline bool texture_name_hex(const std::string& s, size_t max_digits, uint64_t* out) {
  if (s.empty() || s.size() > max_digits || max_digits > 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | uint64_t(d);
  }
  *out = v;
  return true;
}
