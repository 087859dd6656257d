// The lobby's JSON text helpers: one JSON object per websocket text frame in
// either direction. Messages are built with snprintf into fixed buffers, so
// the writer escapes into a caller's buffer of known size and never splits
// an escape pair at the cut.
//
// Pure functions, no state; any thread.
#pragma once
#include <cstddef>

// Copies in (null as empty) for use inside a JSON string: '"' and '\' get a
// backslash before them, newline, carriage return and tab become \n, \r and
// \t, other control characters below 0x20 are dropped, every other byte
// (UTF-8 included) is copied as it is. At most capacity - 2 characters are
// written, then the terminator; a pair is written only when both of its
// characters fit. Returns the characters written (0 for capacity below 2,
// with out terminated when capacity is 1).
size_t json_escape(const char* in, char* out, size_t capacity);
