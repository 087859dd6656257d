// Host files that other runs read: the atomic replace.
//
// A file that another run (or the player) reads later is never rewritten in
// place: the bytes go to a temporary file in the same folder, which is flushed
// and then renamed over the target. A crash at any moment leaves either the
// old file or the new one, never a truncated mix.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes size bytes to path through a temporary file and a rename.
// Returns true on success; on failure the old file is untouched, the temporary
// file is removed and *err (when given) says why.
bool plat_file_replace(const std::string& path, const void* data, size_t size, std::string* err = nullptr);
// Same for a text.
inline bool plat_file_replace_text(const std::string& path, const std::string& text, std::string* err = nullptr) {
  return plat_file_replace(path, text.data(), text.size(), err);
}
// Reads a whole file. Returns false (and a message) when it cannot be opened or read.
bool plat_file_read_all(const std::string& path, std::string* out, std::string* err = nullptr);
// Size in bytes and modification time (the system's 64-bit file time, in
// seconds) of a regular file; false when path is not one. Either out may be null.
bool plat_file_stat(const std::string& path, int64_t* size, int64_t* mtime);
// Opens a file for binary writing without following a symbolic link at the
// last path element. With must_be_new the file must not exist yet (it is
// created); otherwise an existing file is truncated. Null on failure.
FILE* plat_file_open_write(const std::string& path, bool must_be_new);
