// Chat reports (see vask_chat_report.h).
//
// The object is written piece by piece into the caller's buffer; any piece
// that does not fit fails the whole report rather than sending a cut one.
#include "net/vask/vask_chat_report.h"

#include <cstdio>
#include <cstring>

#include "net/vask/vask_text.h"

namespace {

constexpr int kContextTexts = 6;
const char* const kContextKeys[kContextTexts] = {"game", "game_version", "platform", "server", "lobby", "scope"};

// Length of the UTF-8 character starting at p (1 for a stray byte), never
// past the n bytes left.
size_t char_len(const unsigned char* p, size_t n) {
  size_t k = 1;
  if (p[0] >= 0xF0) k = 4;
  else if (p[0] >= 0xE0) k = 3;
  else if (p[0] >= 0xC0) k = 2;
  if (k > n) k = n;
  for (size_t i = 1; i < k; i++)
    if ((p[i] & 0xC0) != 0x80) return i;
  return k;
}

// Escapes the first n bytes of in into out (limit bytes at most, plus the
// terminator; out holds limit + 1), stopping before the piece that would
// pass the limit. The escaped length.
size_t escape(const char* in, size_t n, char* out, size_t limit) {
  size_t w = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in ? in : "");
  if (!in) n = 0;
  for (size_t i = 0; i < n;) {
    char piece[8];
    size_t k, used = 1;
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      piece[0] = '\\', piece[1] = char(c), k = 2;
    } else if (c == '\n') {
      piece[0] = '\\', piece[1] = 'n', k = 2;
    } else if (c == '\r') {
      piece[0] = '\\', piece[1] = 'r', k = 2;
    } else if (c == '\t') {
      piece[0] = '\\', piece[1] = 't', k = 2;
    } else if (c < 0x20) {
      std::snprintf(piece, sizeof piece, "\\u%04x", unsigned(c));
      k = 6;
    } else if (c < 0x80) {
      piece[0] = char(c), k = 1;
    } else {
      // A C1 control or a bidirectional control would make the line read
      // as something else to whoever reviews the report.
      const VaskTextClass kind = vask_text_class(p + i, n - i, &used);
      if (kind == VaskTextClass::kDrop) {
        i += used;
        continue;
      }
      if (kind == VaskTextClass::kSpace) {
        if (w + 1 > limit) break;
        out[w++] = ' ';
        i += used;
        continue;
      }
      used = char_len(p + i, n - i);
      if (w + used > limit) break;
      std::memcpy(out + w, p + i, used);
      w += used;
      i += used;
      continue;
    }
    if (w + k > limit) break;
    std::memcpy(out + w, piece, k);
    w += k;
    i += used;
  }
  out[w] = 0;
  return w;
}

// The note's first 500 bytes, cut before a character that does not fit.
size_t note_bytes(const char* note) {
  size_t n = note ? std::strlen(note) : 0;
  if (n > kVaskChatReportNoteBytes) {
    n = kVaskChatReportNoteBytes;
    while (n > 0 && (static_cast<unsigned char>(note[n]) & 0xC0) == 0x80) n--;
  }
  return n;
}

struct Out {
  char* buf;
  size_t size;
  size_t len;
  bool ok;
};

void put(Out* o, const char* fmt, const char* a, const char* b) {
  if (!o->ok) return;
  const int n = std::snprintf(o->buf + o->len, o->size - o->len, fmt, a, b);
  if (n < 0 || size_t(n) >= o->size - o->len) {
    o->ok = false;
    return;
  }
  o->len += size_t(n);
}

}  // namespace

size_t vask_chat_report_build(char* buf, size_t size, const char* const* mids, int mid_count, const char* reason,
                              const char* note, const char* const* context) {
  if (!buf || size < kVaskChatReportMinBuffer) return 0;
  buf[0] = 0;
  const int ids = mids && mid_count > 0 ? (mid_count < kVaskChatReportMaxIds ? mid_count : kVaskChatReportMaxIds) : 0;
  bool any = false;
  for (int i = 0; i < ids; i++)
    if (mids[i] && mids[i][0]) any = true;
  if (!any) return 0;

  Out o{buf, size, 0, true};
  char field[kVaskChatReportFieldBytes + 1];
  put(&o, "{\"op\":\"chat_report\",\"v\":1,%s%s", "", "");
  const char* r = reason && reason[0] ? reason : "other";
  escape(r, std::strlen(r), field, kVaskChatReportFieldBytes);
  put(&o, "\"%s\":\"%s\",", "reason", field);
  escape(note, note_bytes(note), field, kVaskChatReportFieldBytes);
  put(&o, "\"%s\":\"%s\",", "note", field);
  for (int i = 0; i < kContextTexts; i++) {
    const char* t = context && context[i] ? context[i] : "";
    escape(t, std::strlen(t), field, kVaskChatReportFieldBytes);
    put(&o, "\"%s\":\"%s\",", kContextKeys[i], field);
  }
  put(&o, "\"mids\":[%s%s", "", "");
  bool first = true;
  for (int i = 0; i < ids; i++) {
    if (!mids[i] || !mids[i][0]) continue;
    char id[kVaskChatReportIdBytes + 1];
    escape(mids[i], std::strlen(mids[i]), id, kVaskChatReportIdBytes);
    put(&o, "%s\"%s\"", first ? "" : ",", id);
    first = false;
  }
  put(&o, "]}%s%s", "", "");
  if (!o.ok) {
    buf[0] = 0;
    return 0;
  }
  return o.len;
}
