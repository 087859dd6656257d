// The lobby's JSON text helpers (see lobby_json.h).
#include "net/lobby/lobby_json.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/vask/vask_text.h"

size_t json_escape(const char* in, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  if (capacity < 2 || !in) {
    out[0] = 0;
    return 0;
  }
  // One place is kept for the terminator and one stays spare. With capacity 5 the limit is 3: a,
  // quote, b becomes a, backslash, quote, and b no longer fits.
  const size_t limit = capacity - 2;
  size_t n = 0;
  // Read as unsigned, so UTF-8 bytes from 0x80 up are not mistaken for control characters below
  // 0x20.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
    char pair = 0;
    switch (*p) {
      case '"': pair = '"'; break;
      case '\\': pair = '\\'; break;
      case '\n': pair = 'n'; break;
      case '\r': pair = 'r'; break;
      case '\t': pair = 't'; break;
      default: break;
    }
    if (pair) {
      if (n + 2 > limit) break;
      out[n++] = '\\';
      out[n++] = pair;
    } else if (*p < 0x20) {
      continue;
    } else {
      if (n + 1 > limit) break;
      out[n++] = char(*p);
    }
  }
  out[n] = 0;
  return n;
}

namespace {

// Parse-time bookkeeping: the keys seen in each open object (one flat list,
// each object's keys from its start index), so a repeated key is dropped and
// its first value stays; and whether the text nests too deep or holds an
// object with too many keys.
struct ParseWatch {
  std::vector<std::string> keys;
  std::vector<size_t> starts;
  // Stays set once raised; the parser may run on after a callback returns false, so the verdict is
  // read only at the end.
  bool refused = false;
};

// Walks depth first and tests a key before entering its value. In {"a":{"k":1},"k":2} a search for
// k gives 1, because the nested key comes earlier in the text.
const LobbyJson* find_in(const LobbyJson& v, const char* key) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == key) return &it.value();
      if (it.value().is_structured())
        if (const LobbyJson* r = find_in(it.value(), key)) return r;
    }
  } else if (v.is_array()) {
    for (const LobbyJson& e : v)
      if (e.is_structured())
        if (const LobbyJson* r = find_in(e, key)) return r;
  }
  return nullptr;
}

}  // namespace

int lobby_json_parse(const char* text, LobbyJson* out) {
  if (!text || !out) return 0;
  ParseWatch w;
  auto watch = [&w](int depth, LobbyJson::parse_event_t ev, LobbyJson& parsed) -> bool {
    if (depth > kLobbyJsonMaxDepth) w.refused = true;
    switch (ev) {
      case LobbyJson::parse_event_t::object_start:
        // The new object's keys begin at the present end of the list.
        w.starts.push_back(w.keys.size());
        break;
      case LobbyJson::parse_event_t::object_end:
        if (!w.starts.empty()) {
          // Cuts the list back to where the object began, so the parent's keys are last again: a,
          // b, c with a start of 2 becomes a, b.
          w.keys.resize(w.starts.back());
          w.starts.pop_back();
        }
        break;
      case LobbyJson::parse_event_t::key: {
        const std::string& k = parsed.get_ref<const std::string&>();
        const size_t from = w.starts.empty() ? 0 : w.starts.back();
        // Tested before the key is added: with 128 keys held, one more refuses the text, even a
        // repeated one.
        if (w.keys.size() - from >= size_t(kLobbyJsonMaxKeys)) {
          w.refused = true;
          return false;
        }
        for (size_t i = from; i < w.keys.size(); i++)
          if (w.keys[i] == k) return false;  // a repeated key: its value is dropped
        w.keys.push_back(k);
        break;
      }
      default:
        break;
    }
    return true;
  };
  // With exceptions switched off a syntax error yields a discarded value, which is no object and
  // fails the check below. The catch is for what can still be thrown, such as a failed allocation.
  try {
    *out = LobbyJson::parse(text, watch, false);
  } catch (...) {
    return 0;
  }
  return !w.refused && out->is_object() ? 1 : 0;
}

const LobbyJson* json_find(const LobbyJson& in, const char* key) { return key ? find_in(in, key) : nullptr; }

void json_copy_text(const char* text, size_t n, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  if (!text) n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t w = 0;
  for (size_t i = 0; i < n;) {
    size_t len;
    const VaskTextClass k = vask_text_class(p + i, n - i, &len);
    // Bytes this character takes in the output: its full length when kept, one for a space, none
    // when dropped. With capacity 4, "ab" and a two-byte character give "ab", since 2 + 2 exceeds
    // 3.
    const size_t put = k == VaskTextClass::kKeep ? len : k == VaskTextClass::kSpace ? 1 : 0;
    // Never end inside a character: one that does not fit ends the copy.
    if (w + put > capacity - 1) break;
    if (k == VaskTextClass::kKeep) std::memcpy(out + w, p + i, len);
    else if (k == VaskTextClass::kSpace) out[w] = ' ';
    w += put;
    // Advances by the source length whatever was written, so a dropped character is still passed
    // over.
    i += len;
  }
  out[w] = 0;
}

int json_text(const LobbyJson& v, char* out, size_t capacity) {
  if (!v.is_string()) return 0;
  const std::string& s = v.get_ref<const std::string&>();
  // The length is passed along because a JSON string can hold a zero byte, where a
  // terminator-based copy would stop.
  json_copy_text(s.data(), s.size(), out, capacity);
  return 1;
}

const char* json_get_str(const LobbyJson& in, const char* key, char* out, size_t capacity) {
  const LobbyJson* v = json_find(in, key);
  if (!v) {
    if (out && capacity) out[0] = 0;
    return nullptr;
  }
  if (!out || capacity == 0 || !json_text(*v, out, capacity)) return nullptr;
  return out;
}

int json_get_int(const LobbyJson& in, const char* key, int def) {
  const LobbyJson* v = json_find(in, key);
  if (!v) return def;
  constexpr long long kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  // Tested first because nlohmann-json counts unsigned values as integers too; one above the
  // signed range would turn negative if read as long long. 4294967296 is clamped to the largest
  // int.
  if (v->is_number_unsigned()) {
    const unsigned long long u = v->get<unsigned long long>();
    return u > static_cast<unsigned long long>(kMax) ? int(kMax) : int(u);
  }
  if (v->is_number_integer()) {
    const long long i = v->get<long long>();
    return int(i < kMin ? kMin : i > kMax ? kMax : i);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // The range is tested before the cast, since converting an out-of-range double to int is
    // undefined. 3.9 gives 3.
    return d <= double(kMin) ? int(kMin) : d >= double(kMax) ? int(kMax) : int(d);
  }
  return 0;
}

int json_get_bool(const LobbyJson& in, const char* key, int def) {
  const LobbyJson* v = json_find(in, key);
  if (!v || !v->is_boolean()) return def;
  return v->get<bool>() ? 1 : 0;
}

int json_get_true(const LobbyJson& in, const char* key) { return json_get_bool(in, key, 0) == 1 ? 1 : 0; }

const LobbyJson* json_get_object(const LobbyJson& in, const char* key) {
  const LobbyJson* v = json_find(in, key);
  // Only the first match counts: when it is not an object the result is null, even if a later key
  // of that name holds one.
  return v && v->is_object() ? v : nullptr;
}

const LobbyJson* json_get_array(const LobbyJson& in, const char* key) {
  const LobbyJson* v = json_find(in, key);
  return v && v->is_array() ? v : nullptr;
}
