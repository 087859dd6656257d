// The lobby's JSON text helpers: one JSON object per websocket text frame in
// either direction.
//
// Writing: messages are built with snprintf into fixed buffers, so the
// writer escapes into a caller's buffer of known size and never splits an
// escape pair at the cut.
//
// Reading: each received frame is parsed once with nlohmann-json into an
// ordered tree (the message's own key order). A key is looked up as an
// object key only, never inside a string value, and the first one in
// document order at any depth of the node in hand wins: the server nests
// some keys the client reads (a relay choice inside a match's capabilities),
// and a player's name that happens to be a key's name must never shadow the
// real key. Within one object a repeated key keeps its first value.
// Strings copied out are cut at their field's size on a UTF-8 character
// boundary, controls in them (a line feed and the C1 range included) become
// spaces and the bidirectional controls are dropped (net/vask/vask_text.h):
// every text the server sends is untrusted and ends up in fixed buffers,
// log lines and the user interface, and must read there as what it says.
//
// The literal rules of the protocol stay: only true is true for flags, a
// number that is not a JSON number (a quoted one, say) reads 0, a missing key
// gives the caller's default.
//
// Pure functions, no state; any thread.
#pragma once
#include <cstddef>

#include <nlohmann/json_fwd.hpp>

using LobbyJson = nlohmann::ordered_json;

// Objects and arrays nested more levels than this below the message refuse
// the whole frame: the lookups walk the tree recursively.
constexpr int kLobbyJsonMaxDepth = 64;
// An object with more keys than this refuses the whole frame: no message has
// nearly as many, and keys are matched against their object's earlier ones
// (as the parser itself does), which must stay cheap.
constexpr int kLobbyJsonMaxKeys = 128;

// Copies in (null as empty) for use inside a JSON string: '"' and '\' get a
// backslash before them, newline, carriage return and tab become \n, \r and
// \t, other control characters below 0x20 are dropped, every other byte
// (UTF-8 included) is copied as it is. At most capacity - 2 characters are
// written, then the terminator; a pair is written only when both of its
// characters fit. Returns the characters written (0 for capacity below 2,
// with out terminated when capacity is 1).
size_t json_escape(const char* in, char* out, size_t capacity);

// Parses one received text into *out: 1 when it is one valid JSON object
// with at most kLobbyJsonMaxDepth levels below it and at most
// kLobbyJsonMaxKeys keys in each object, else 0 (*out is then unusable).
int lobby_json_parse(const char* text, LobbyJson* out);
// The value of the first object key named key in document order, at any
// depth of in (in itself included when it is an object); null when none.
const LobbyJson* json_find(const LobbyJson& in, const char* key);
// Copies n bytes of text into out (capacity bytes, terminated): cut at a
// UTF-8 character boundary, controls (C0, DEL, C1) replaced by a space and
// bidirectional controls dropped, as vask_text_class classes them.
void json_copy_text(const char* text, size_t n, char* out, size_t capacity);
// A string value into out as json_copy_text does: 1, or 0 (out untouched)
// when v is not a string.
int json_text(const LobbyJson& v, char* out, size_t capacity);
// Key absent: out becomes empty and the result is null. Key present with a
// value that is not a string: null, out left as it was. Otherwise out, with
// the value copied as json_copy_text does.
const char* json_get_str(const LobbyJson& in, const char* key, char* out, size_t capacity);
// Key absent: def. A JSON number: its integer part, clamped to int. Any
// other value (a quoted number, null, true): 0.
int json_get_int(const LobbyJson& in, const char* key, int def);
// Key absent: def. true gives 1, false 0, anything else def.
int json_get_bool(const LobbyJson& in, const char* key, int def);
// 1 only when the key's value is true.
int json_get_true(const LobbyJson& in, const char* key);
// The key's value when it is an object (an array for json_get_array), else
// null.
const LobbyJson* json_get_object(const LobbyJson& in, const char* key);
const LobbyJson* json_get_array(const LobbyJson& in, const char* key);
