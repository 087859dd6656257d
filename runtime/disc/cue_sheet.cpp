// Cue sheet parser and FILE name resolution.
//
// The sheet is read line by line; each line is matched against FILE, TRACK,
// PREGAP, POSTGAP and INDEX in that order and anything else is ignored. The
// parser state (pending track, its INDEX 00, PREGAP and mode) is reset by
// every FILE and TRACK line, so a track that never reached INDEX 01 is
// dropped. Times mm:ss:ff become frames as written, without range checks.
//
// Guards against a hostile sheet: FILE names are confined to the sheet's
// folder (see cue_file_name_is_local), and a line only counts as a FILE line
// when FILE is its command word, so "REM FILE ..." or TITLE "MY FILE" cannot
// add an entry.
#include "runtime/disc/cue_sheet.h"

#include <cstdio>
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

static int32_t msf_frames(int m, int s, int f) { return (m * 60 + s) * 75 + f; }

bool CueSheet::usable() const {
  if (!ok || files.empty()) return false;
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
  while (std::getline(in, line)) {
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

    int num = 0, m = 0, s = 0, f = 0;
    char mode[32] = {0};
    if (std::sscanf(up.c_str(), " TRACK %d %31s", &num, mode) == 2) {
      track = num;
      is_audio = std::strstr(mode, "AUDIO") != nullptr;
      sector_size = 0;
      if (is_audio) {
        sector_size = 2352;
      } else if (const char* slash = std::strchr(mode, '/')) {
        int v = std::atoi(slash + 1);
        if (v == 2048 || v == 2336 || v == 2352) sector_size = v;
      }
      has_index00 = false;
      index00 = 0;
      pregap = 0;
      done = -1;
      continue;
    }
    if (std::sscanf(up.c_str(), " PREGAP %d:%d:%d", &m, &s, &f) == 3) {
      if (track > 0) pregap = msf_frames(m, s, f);
      continue;
    }
    if (std::sscanf(up.c_str(), " POSTGAP %d:%d:%d", &m, &s, &f) == 3) {
      if (done >= 0 && !out.tracks.empty() && out.tracks.back().number == done)
        out.tracks.back().postgap = msf_frames(m, s, f);
      continue;
    }
    int idx = 0;
    if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &idx, &m, &s, &f) == 4) {
      if (track <= 0 || out.files.empty()) continue;
      if (idx == 0) {
        has_index00 = true;
        index00 = msf_frames(m, s, f);
      } else if (idx == 1) {
        CueTrack t;
        t.number = track;
        t.is_audio = is_audio;
        t.file_index = out.files.size() - 1;
        t.index01 = msf_frames(m, s, f);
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
  return out;
}

}  // namespace TolvaneV4
