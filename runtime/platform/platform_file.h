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
// Removes the temporaries that a replace of path left behind when its
// process died mid-write: files beside path named "NAME.tmp.PID.N" (NAME the
// file name of path, PID and N decimal) whose process no longer runs. Files
// of a live process, of this process, and every other name stay. Each writer
// calls it once at start-up for each file it replaces. Returns the count.
int plat_file_sweep_stale_temps(const std::string& path);
// The same for every file in folder whose name begins with name_prefix (a
// writer of many names, such as the save-state slots).
int plat_file_sweep_stale_temps_in(const std::string& folder, const std::string& name_prefix);
// The same replace inside an open folder, for writers that may not allocate
// (a signal handler) or must stay in a folder fixed once. Every call is
// async-signal-safe: open, write, fsync, rename and stat only, no allocation,
// no stdio, no lock. name is one file name (no "/"); the temporary file is
// "NAME.tmp.PID.N" beside it, created exclusively without following a link.
enum : int {
  kPlatReplaceSync = 1,         // flush the data to disk before the rename
  kPlatReplaceKeepSpecial = 2,  // a target that is a link or not a regular file is left alone
  kPlatReplaceNoClobber = 4,    // an existing target of any kind is never replaced
};
// A replace in progress: the folder, the open temporary file and names.
struct PlatReplaceFile {
  int dir = -1;
  int fd = -1;
  char name[128] = {};
  char tmp[192] = {};
};
// Folder handle for the calls below (-1 on failure); "" is the working folder.
int plat_dir_open(const char* path);
void plat_dir_close(int dir);
// Stages of a failed replace (errno says why).
enum : int { kPlatReplaceOk = 0, kPlatReplaceErrCreate = -1, kPlatReplaceErrWrite = -2, kPlatReplaceErrFlush = -3,
             kPlatReplaceErrRename = -4, kPlatReplaceErrRefused = -5 };
// Creates the temporary file of name in dir; r->fd is open for writing.
int plat_file_replace_begin(int dir, const char* name, PlatReplaceFile* r);
// Writes all of size bytes to r->fd (kPlatReplaceErrWrite on failure).
int plat_file_replace_write(PlatReplaceFile* r, const void* data, size_t size);
// Closes r->fd (unless the caller closed it and set it to -1), then moves the
// temporary file into place as flags say. On any failure the temporary file
// is removed and the target is untouched.
int plat_file_replace_commit(PlatReplaceFile* r, int flags);
// Removes the temporary file of a replace that will not be committed.
void plat_file_replace_abort(PlatReplaceFile* r);
// True when name exists in dir (of any kind, a link not followed).
bool plat_file_exists_at(int dir, const char* name);
// begin, write and commit in one.
int plat_file_replace_at(int dir, const char* name, const void* data, size_t size, int flags);
// A stream over r->fd for writers that format with stdio (not in a signal
// handler); the caller closes it with fclose and sets r->fd to -1 before the
// commit. Null on failure (r->fd stays open).
FILE* plat_file_replace_stream(PlatReplaceFile* r);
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
// Gives the file at from the name to without ever replacing a file there:
// an atomic rename that refuses an existing target, or, where the file system
// lacks it, a hard link followed by removing from. 0 on success, else the
// errno value (EEXIST when to already exists; from is then left in place).
int plat_file_publish_new(const std::string& from, const std::string& to);
// The character set the player's environment gives file names and text
// (the C library's codeset of its locale, such as "UTF-8" or
// "ANSI_X3.4-1968"), copied into out (cut to size). The process's own locale
// is left as it is. Paths the player picks arrive in this set; outside UTF-8
// names with non-ASCII characters may not round-trip through our files.
void plat_file_name_charset(char* out, size_t size);
// The folder for the player's own data that no run of the program ships
// with: $XDG_DATA_HOME, else .local/share in $HOME; empty when neither is
// set (the local application data folder on Windows).
std::string plat_user_data_dir();
// Files in a confined folder (a root that outside requests may write into).
// rel is a path relative to root with "/" between its parts; every folder on
// the way is opened one at a time without following a symbolic link, so
// neither a link inside the root nor ".." can lead outside it. An absolute
// rel, a ".." part or a link anywhere on the way fails with errno ELOOP.
//
// True when the folder that would hold rel is reached inside root by the
// same walk (the file itself need not exist yet). For a write made later.
bool plat_file_confined_parent_ok(const std::string& root, const std::string& rel);
// The replace for rel inside root: the folder that holds rel is
// reached by the same walk, and the temporary file is begun there
// (plat_file_replace_begin). On success r->dir is a folder handle of its
// own, which the caller closes (plat_dir_close) after the commit or abort.
// A name that ends in a folder fails with EISDIR; a link on the way, ELOOP.
int plat_file_replace_begin_confined(const std::string& root, const std::string& rel, PlatReplaceFile* r);
// A new folder only this user may enter, made in the system's temporary
// folder with a name no other process can predict or claim first: prefix
// followed by random characters (mkdtemp). "" with *err saying why when it
// cannot be made. The caller removes it when done.
std::string plat_temp_dir_private(const char* prefix, std::string* err = nullptr);
