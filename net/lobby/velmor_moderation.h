// The player's own moderation list: accounts to ignore (their chat is
// hidden) or to block (hidden everywhere, and the matchmaker is asked not to
// pair them), kept in "moderation.ini" in a folder the launcher names.
//
// Entries are keyed by the lobby server's opaque account id (at most 39
// characters); the label beside it is only the name the account last had,
// for the reader of the file, and is never matched on. At most 512 entries,
// in file order. Every change rewrites the file at once, through a
// temporary file and a rename in its folder, so a crash mid-write leaves the
// old list or the new one.
//
// The file: a fixed comment header, then "[ignored]" and "[blocked]"
// sections of "id = label" lines. Reading trims lines, skips comments ('#'
// or ';') and blank lines, and skips entries outside those two exactly
// spelled sections.
//
// Edited only by the launcher's thread; the entry count is atomic so another
// thread may ask how many there are.
#pragma once
#include <cstddef>

constexpr int kVelmorModerationMaxEntries = 512;
constexpr size_t kVelmorModerationIdChars = 39;
constexpr size_t kVelmorModerationLabelChars = 63;
constexpr int kVelmorModerationIgnored = 1;
constexpr int kVelmorModerationBlocked = 2;

// Clears the list, remembers folder/moderation.ini (folder "." when null or
// empty) and reads it when it exists: the entries read, -1 when the file
// exists but cannot be read.
int velmor_moderation_load(const char* folder);
// Rewrites the file: 0, or -1 when nothing was loaded or it cannot be
// written (the old file then stays).
int velmor_moderation_save();
// 0 none, 1 ignored, 2 blocked; 0 for a null or empty id.
int velmor_moderation_level(const char* id);
// Ignored or blocked (a blocked account is ignored too).
int velmor_moderation_is_ignored(const char* id);
int velmor_moderation_is_blocked(const char* id);
// Level 0 removes the entry (the last entry takes its place); 1 or 2
// updates the entry's level and, when label is not empty, its label, or
// appends a new entry. Each change saves the file. 0 done, -1 refused (no
// id, an id that is too long or could not be read back from the file, a
// level other than 0..2, nothing to remove, or 512 entries already), -2
// changed but the file was not written.
int velmor_moderation_set(const char* id, const char* label, int level);
int velmor_moderation_count();
// Copies entry index (each output optional, cut to its size): 1, or 0 for
// an index out of range.
int velmor_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level);
// The blocked ids joined by ';' in list order. Returns the length of the
// whole joined list (without the terminator); with a buffer, the leading ids
// that fit whole are written and terminated.
size_t velmor_moderation_blocked_list(char* text, size_t capacity);
