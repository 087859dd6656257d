// Cue sheet parser and FILE name resolution.
//
// The sheet is read line by line; each line is matched against FILE, TRACK,
// PREGAP, POSTGAP and INDEX in that order and anything else is ignored. The
// parser state (pending track, its INDEX 00, PREGAP and mode) is reset by
// every FILE and TRACK line, so a track that never reached INDEX 01 is
// dropped. Times mm:ss:ff are checked (seconds below 60, frames below 75,
// the position inside a 99-minute disc) before they become frames; a time
// that is malformed or out of range refuses the whole sheet, with its line
// number in `error`, as do a track or index number above 99. A sheet that
// names files but has no track, or audio tracks only, is refused too: there
// is nothing on it to boot.
//
// Guards against a hostile sheet: FILE names are confined to the sheet's
// folder (see cue_file_name_is_local), and a line only counts as a FILE line
// when FILE is its command word, so "REM FILE ..." or TITLE "MY FILE" cannot
// add an entry.
#include "runtime/disc/cue_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

static std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static constexpr uint32_t kCueMaxMinutes = 99;
static constexpr uint32_t kCueMaxFrames = kCueMaxMinutes * 60 * 75;  // a 99-minute disc
static constexpr uint32_t kCueMaxNumber = 99;                        // tracks and indexes

// Decimal digits at *pos; false when there are none. Values past 9999 read
// as 9999, which every range check below refuses.
static bool read_number(const std::string& s, size_t* pos, uint32_t* out) {
  size_t i = *pos;
  uint32_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = std::min<uint32_t>(v * 10 + uint32_t(s[i] - '0'), 9999);
    i++;
  }
  if (i == *pos) return false;
  *pos = i;
  *out = v;
  return true;
}

// mm:ss:ff from *pos (blanks first) as frames. False with the reason in *why
// for a malformed time or one out of range.
static bool read_msf(const std::string& s, size_t pos, int32_t* frames, std::string* why) {
  while (pos < s.size() && is_blank(s[pos])) pos++;
  const size_t start = pos;
  uint32_t v[3] = {0, 0, 0};
  bool ok = true;
  for (int k = 0; k < 3 && ok; k++) {
    if (k > 0) ok = pos < s.size() && s[pos++] == ':';
    ok = ok && read_number(s, &pos, &v[k]);
  }
  size_t end = start;
  while (end < s.size() && !is_blank(s[end])) end++;
  const std::string text = s.substr(start, end - start);
  if (!ok || pos != end) {
    *why = "time '" + text + "' is not mm:ss:ff";
    return false;
  }
  if (v[1] >= 60 || v[2] >= 75) {
    *why = "time '" + text + "' needs seconds below 60 and frames below 75";
    return false;
  }
  const uint32_t total = (v[0] * 60 + v[1]) * 75 + v[2];
  if (v[0] > kCueMaxMinutes || total > kCueMaxFrames) {
    *why = "time '" + text + "' lies past the end of a 99-minute disc";
    return false;
  }
  *frames = int32_t(total);
  return true;
}

bool CueSheet::usable() const {
  if (!ok || !error.empty() || files.empty()) return false;
  for (const auto& f : files)
    if (!f.is_binary || !f.exists) return false;
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const auto& f : files)
    if (!f.is_binary) return true;
  return false;
}

bool CueSheet::has_outside_file() const {
  for (const auto& f : files)
    if (f.outside_folder) return true;
  return false;
}

uint64_t CueSheet::data_file_index() const {
  for (const auto& t : tracks)
    if (!t.is_audio && t.file_index < files.size()) return t.file_index;
  return 0;
}

bool cue_file_name_is_local(const std::string& raw) {
  if (raw.empty()) return false;
  std::string name = raw;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name[0] == '/') return false;  // absolute, or a network path "//host/..."
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;  // drive path, also on hosts that do not know drives
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& raw) {
  if (!cue_file_name_is_local(raw)) return fs::path();
  std::string name = raw;
  for (char& c : name)
    if (c == '\\') c = '/';
  fs::path candidate = folder / fs::path(name);
  std::error_code ec;
  if (fs::exists(candidate, ec)) return candidate;
  // Dumps made on case-insensitive systems often name GAME.BIN for game.bin.
  fs::path parent = candidate.parent_path();
  if (!fs::is_directory(parent, ec)) return candidate;
  std::string want = upper_ascii(candidate.filename().string());
  fs::directory_iterator it(parent, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string have = upper_ascii(it->path().filename().string());
    if (have == want) return it->path();
  }
  return candidate;
}

bool path_has_extension_ci(const fs::path& p, const char* ext) {
  std::string e = p.extension().string();
  size_t n = std::strlen(ext);
  if (e.size() != n) return false;
  return upper_ascii(e) == upper_ascii(ext);
}

// First blank-delimited word of s starting at pos; npos start when none.
static bool next_word(const std::string& s, size_t pos, size_t* wstart, size_t* wend) {
  while (pos < s.size() && is_blank(s[pos])) pos++;
  if (pos >= s.size()) return false;
  size_t e = pos;
  while (e < s.size() && !is_blank(s[e])) e++;
  *wstart = pos;
  *wend = e;
  return true;
}

CueSheet parse_cue_sheet(const fs::path& sheet) {
  CueSheet out;
  std::ifstream in(sheet, std::ios::binary);
  if (!in) return out;
  out.ok = true;
  fs::path folder = sheet.parent_path();

  int track = -1, done = -1;
  int32_t pregap = 0, index00 = 0;
  bool has_index00 = false, is_audio = false;
  int32_t sector_size = 0;

  std::string line;
  size_t line_no = 0;
  while (std::getline(in, line)) {
    line_no++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string up = upper_ascii(line);

    size_t cw0 = 0, cw1 = 0;
    bool has_word = next_word(up, 0, &cw0, &cw1);
    if (has_word && up.compare(cw0, cw1 - cw0, "FILE") == 0 && cw1 - cw0 == 4) {
      size_t q = cw1;
      std::string name;
      size_t rest = std::string::npos;
      size_t ws, we;
      size_t quote = line.find('"', q);
      bool ok_line = true;
      if (quote != std::string::npos) {
        size_t close = line.find('"', quote + 1);
        if (close == std::string::npos || close == quote + 1) ok_line = false;
        else {
          name = line.substr(quote + 1, close - quote - 1);
          rest = close + 1;
        }
      } else if (next_word(line, q, &ws, &we)) {
        name = line.substr(ws, we - ws);
        rest = we;
      } else {
        ok_line = false;
      }
      if (ok_line) {
        CueFileRef ref;
        ref.name = name;
        std::string type;
        if (next_word(line, rest, &ws, &we)) type = upper_ascii(line.substr(ws, we - ws));
        ref.is_binary = (type == "BINARY");
        if (!cue_file_name_is_local(name)) {
          ref.outside_folder = true;
        } else {
          ref.path = resolve_cue_relative_file(folder, name);
          std::error_code ec;
          fs::file_status st = fs::status(ref.path, ec);
          ref.exists = !ec && fs::exists(st) && !fs::is_directory(st);
        }
        out.files.push_back(std::move(ref));
      }
      track = -1;
      done = -1;
      pregap = 0;
      index00 = 0;
      has_index00 = false;
      continue;
    }

    // The other command words; the rest of the line follows the word.
    if (!has_word) continue;
    const std::string word = up.substr(cw0, cw1 - cw0);
    size_t pos = cw1;
    auto refuse = [&](const std::string& why) {
      out.error = "line " + std::to_string(line_no) + ": " + word + " " + why;
    };
    if (word == "TRACK") {
      uint32_t num = 0;
      size_t ms, me;
      while (pos < up.size() && is_blank(up[pos])) pos++;
      const size_t digits = pos;
      if (!read_number(up, &pos, &num) || !next_word(up, pos, &ms, &me)) continue;
      if (num > kCueMaxNumber) {
        refuse("number " + up.substr(digits, pos - digits) + " is above 99");
        break;
      }
      const std::string mode = up.substr(ms, std::min<size_t>(me - ms, 31));
      track = int(num);
      is_audio = mode.find("AUDIO") != std::string::npos;
      sector_size = 0;
      if (is_audio) {
        sector_size = 2352;
      } else if (size_t slash = mode.find('/'); slash != std::string::npos) {
        int v = std::atoi(mode.c_str() + slash + 1);
        if (v == 2048 || v == 2336 || v == 2352) sector_size = v;
      }
      has_index00 = false;
      index00 = 0;
      pregap = 0;
      done = -1;
      continue;
    }
    if (word == "PREGAP" || word == "POSTGAP") {
      int32_t frames = 0;
      std::string why;
      if (!read_msf(up, pos, &frames, &why)) {
        refuse(why);
        break;
      }
      if (word == "PREGAP") {
        if (track > 0) pregap = frames;
      } else if (done >= 0 && !out.tracks.empty() && out.tracks.back().number == done) {
        out.tracks.back().postgap = frames;
      }
      continue;
    }
    if (word == "INDEX") {
      uint32_t idx = 0;
      while (pos < up.size() && is_blank(up[pos])) pos++;
      const size_t digits = pos;
      if (!read_number(up, &pos, &idx)) continue;
      int32_t frames = 0;
      std::string why;
      if (idx > kCueMaxNumber) {
        refuse("number " + up.substr(digits, pos - digits) + " is above 99");
        break;
      }
      if (!read_msf(up, pos, &frames, &why)) {
        refuse(why);
        break;
      }
      if (track <= 0 || out.files.empty()) continue;
      if (idx == 0) {
        has_index00 = true;
        index00 = frames;
      } else if (idx == 1) {
        CueTrack t;
        t.number = track;
        t.is_audio = is_audio;
        t.file_index = out.files.size() - 1;
        t.index01 = frames;
        t.index00 = index00;
        t.has_index00 = has_index00;
        t.pregap = pregap;
        t.postgap = 0;
        t.sector_size = sector_size;
        out.tracks.push_back(t);
        done = track;
        track = -1;
      }
      continue;
    }
  }
  if (out.error.empty() && !out.files.empty()) {
    bool data = false;
    for (const CueTrack& t : out.tracks) data |= !t.is_audio;
    if (out.tracks.empty())
      out.error = "it names a FILE but no TRACK with an INDEX 01, so there is no track to read";
    else if (!data)
      out.error = "it lists audio tracks only, so there is no data track to boot";
  }
  return out;
}

}  // namespace TolvaneV4
