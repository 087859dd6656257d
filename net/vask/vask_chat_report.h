// Chat reports: the JSON message with which a player reports chat messages
// to the lobby server's moderators (the lobby client sends it).
//
// The object names the reason, a note, six context texts (game, game
// version, platform, server, lobby, scope) and the reported message ids:
//   {"op":"chat_report","v":1,"reason":"...","note":"...","game":"...",
//    "game_version":"...","platform":"...","server":"...","lobby":"...",
//    "scope":"...","mids":["...",...]}
// Every string is escaped ('"' and '\' with a backslash, \n \r \t, other
// bytes below 0x20 as \u00XX) and cut before a piece that would not fit its
// limit; a UTF-8 character is one piece, so no text ends in half of one.
// Pure function; any thread.
#pragma once
#include <cstddef>

constexpr int kVaskChatReportMaxIds = 16;          // ids read from the caller's array
constexpr size_t kVaskChatReportNoteBytes = 500;   // the note is cut to this before escaping
constexpr size_t kVaskChatReportFieldBytes = 1023; // escaped reason, note and context texts
constexpr size_t kVaskChatReportIdBytes = 95;      // escaped message id
constexpr size_t kVaskChatReportMinBuffer = 64;

// Writes the report into buf (size bytes): the length written, or 0 when buf
// is null or smaller than 64 bytes, when none of the first 16 ids (null
// entries and empty ones skipped) is given, or when the object does not fit.
// reason null or empty: "other". context: six texts in the order above, null
// entries and a null array as empty texts.
size_t vask_chat_report_build(char* buf, size_t size, const char* const* mids, int mid_count, const char* reason,
                              const char* note, const char* const* context);
