// mkdisc: writes a test disc image (ISO-9660 data track in raw Mode 2
// Form 1 sectors, optional CD-DA tracks) as <out>/<name>.bin and .cue.
//
//   mkdisc --out DIR --name BASE [--volume ID]
//          [--boot PATH | --boot-as ISO_NAME PATH]
//          [--file PATH | --file-as ISO_NAME PATH]...
//          [--audio FREQ_HZ:LENGTH_MS[:AMPLITUDE]]... [--separate-audio] [--iso]
//
// A file's name on the disc is its host file name in upper case unless
// given with --file-as (which also takes "DIR/NAME.EXT" for one level of
// subdirectory). --boot adds the file to the root and writes SYSTEM.CNF
// naming it. Exit status 0 on success, 1 on an error, 2 on wrong usage.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/platform/platform_file.h"
#include "tools/testdisc.h"

static int usage() {
  fprintf(stderr,
          "usage: mkdisc --out DIR --name BASE [--volume ID] [--boot PATH | --boot-as ISO_NAME PATH]\n"
          "              [--file PATH | --file-as ISO_NAME PATH]... [--audio FREQ_HZ:LENGTH_MS[:AMPLITUDE]]...\n"
          "              [--separate-audio] [--iso]\n");
  return 2;
}

static std::string upper_base_name(const std::string& path) {
  std::string s = std::filesystem::path(path).filename().string();
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  }
  return s;
}

static bool add_file(TestdiscLayout* layout, const std::string& iso_name, const std::string& path) {
  std::string data, err;
  if (!plat_file_read_all(path, &data, &err)) {
    fprintf(stderr, "mkdisc: %s\n", err.c_str());
    return false;
  }
  layout->files.push_back({iso_name, std::vector<uint8_t>(data.begin(), data.end())});
  return true;
}

int main(int argc, char** argv) {
  TestdiscLayout layout;
  std::string out, name;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto need = [&](int n) { return i + n < argc; };
    if (a == "--out" && need(1)) {
      out = argv[++i];
    } else if (a == "--name" && need(1)) {
      name = argv[++i];
    } else if (a == "--volume" && need(1)) {
      layout.volume_id = argv[++i];
    } else if ((a == "--file" || a == "--boot") && need(1)) {
      std::string path = argv[++i];
      std::string iso = upper_base_name(path);
      if (a == "--boot") layout.boot_name = iso;
      if (!add_file(&layout, iso, path)) return 1;
    } else if ((a == "--file-as" || a == "--boot-as") && need(2)) {
      std::string iso = argv[++i];
      std::string path = argv[++i];
      if (a == "--boot-as") layout.boot_name = iso;
      if (!add_file(&layout, iso, path)) return 1;
    } else if (a == "--audio" && need(1)) {
      TestdiscAudio t;
      std::string err;
      if (!testdisc_parse_audio(argv[++i], &t, &err)) {
        fprintf(stderr, "mkdisc: %s\n", err.c_str());
        return 1;
      }
      layout.audio.push_back(t);
    } else if (a == "--separate-audio") {
      layout.separate_audio_files = true;
    } else if (a == "--iso") {
      layout.write_iso = true;
    } else {
      fprintf(stderr, "mkdisc: unknown or incomplete option \"%s\"\n", a.c_str());
      return usage();
    }
  }
  if (out.empty() || name.empty()) return usage();
  std::string err;
  if (!testdisc_write(layout, out, name, &err)) {
    fprintf(stderr, "mkdisc: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
