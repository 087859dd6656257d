// The debug output folder: the files the commands write (dumps, captures,
// traces) and the folders they name, all confined to one folder. Apart from
// the server itself so that the devices' dump writers do not pull the
// whole server into a program.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/platform/platform_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {
std::string s_output_dir;
std::set<std::string> s_created_files;
}  // namespace

void debug_server_set_output_dir(const char* dir) {
  s_output_dir = dir ? dir : "";
  s_created_files.clear();
}

void debug_output_dir_default() {
  if (!s_output_dir.empty()) return;
  std::error_code ec;
  s_output_dir = std::filesystem::current_path(ec).string();
}

namespace {

const char* const kBadPath = "path must be relative to the debug output folder, without an absolute prefix or ..";

// The full name of path inside the output folder; false for an absolute
// path, a ".." component or a name that ends in a folder.
bool output_name(const char* path, std::string* full) {
  if (!path || !*path) return false;
  std::string rel = path;
  if (rel[0] == '/' || rel[0] == '\\' || (rel.size() > 1 && rel[1] == ':')) return false;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part == "..") return false;
    if (end == rel.size() && (part.empty() || part == ".")) return false;  // names a folder
    start = end + 1;
  }
  *full = (std::filesystem::path(s_output_dir) / rel).string();
  return true;
}

const char* const kNotOurs = "file exists and was not written by the debug server";
const char* const kThroughLink = "path leads through a link; the debug output folder holds plain folders only";

}  // namespace

bool debug_output_path_ok(const char* path, const char** err) {
  std::string full;
  if (!output_name(path, &full)) {
    *err = kBadPath;
    return false;
  }
  if (!plat_file_confined_parent_ok(s_output_dir, path) && errno == ELOOP) {
    *err = kThroughLink;
    return false;
  }
  std::error_code ec;
  if (!s_created_files.count(full) && std::filesystem::exists(full, ec)) {
    *err = kNotOurs;
    return false;
  }
  return true;
}

namespace {

// A file being written: its stream, the replace it goes through and the name.
struct OpenOutput {
  FILE* f;
  PlatReplaceFile r;
  std::string full;
  bool ours;
};
std::vector<OpenOutput> s_open_outputs;

}  // namespace

FILE* debug_open_output(const char* path, const char** err) {
  std::string full;
  if (!output_name(path, &full)) {
    *err = kBadPath;
    return nullptr;
  }
  const bool ours = s_created_files.count(full) != 0;
  // The text checks above are not enough: a folder link inside the output
  // folder would lead the write elsewhere, so every folder on the way is
  // opened without following links.
  OpenOutput o{nullptr, PlatReplaceFile{}, full, ours};
  if (plat_file_replace_begin_confined(s_output_dir, path, &o.r) != kPlatReplaceOk) {
    *err = errno == ELOOP ? kThroughLink : "cannot open file";
    return nullptr;
  }
  // A name the server did not write is never replaced (the commit refuses
  // one that appears meanwhile).
  if (!ours && plat_file_exists_at(o.r.dir, o.r.name)) {
    plat_file_replace_abort(&o.r);
    plat_dir_close(o.r.dir);
    *err = kNotOurs;
    return nullptr;
  }
  o.f = plat_file_replace_stream(&o.r);
  if (!o.f) {
    plat_file_replace_abort(&o.r);
    plat_dir_close(o.r.dir);
    *err = "cannot open file";
    return nullptr;
  }
  try {
    s_open_outputs.push_back(o);
  } catch (const std::bad_alloc&) {
    std::fclose(o.f);
    o.r.fd = -1;
    plat_file_replace_abort(&o.r);
    plat_dir_close(o.r.dir);
    *err = "cannot open file";
    return nullptr;
  }
  return o.f;
}

bool debug_close_output(FILE* f, bool keep) {
  if (!f) return false;
  auto it = std::find_if(s_open_outputs.begin(), s_open_outputs.end(), [f](const OpenOutput& o) { return o.f == f; });
  if (it == s_open_outputs.end()) {
    std::fclose(f);
    return false;
  }
  OpenOutput o = *it;
  s_open_outputs.erase(it);
  const bool written = keep && std::fflush(f) == 0 && !std::ferror(f);
  const bool closed = std::fclose(f) == 0;
  o.r.fd = -1;  // closed with the stream
  bool ok = false;
  if (written && closed)
    ok = plat_file_replace_commit(&o.r, o.ours ? 0 : kPlatReplaceNoClobber) == kPlatReplaceOk;
  else
    plat_file_replace_abort(&o.r);
  plat_dir_close(o.r.dir);
  if (ok) s_created_files.insert(o.full);
  return ok;
}

namespace {
std::vector<std::string> s_shader_folders;
}  // namespace

void debug_server_set_shader_folders(const char* const* dirs, int count) {
  s_shader_folders.clear();
  for (int i = 0; dirs && i < count; i++)
    if (dirs[i] && dirs[i][0]) s_shader_folders.emplace_back(dirs[i]);
}

bool debug_shader_preset_path(const char* rel, std::string* full) {
  std::string ignored;
  // The same name rules as an output file: relative, no "..", a file.
  if (!output_name(rel, &ignored)) return false;
  for (const std::string& folder : s_shader_folders) {
    if (!plat_file_confined_parent_ok(folder, rel)) continue;
    const std::filesystem::path p = std::filesystem::path(folder) / rel;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec))) continue;
    *full = p.string();
    return true;
  }
  return false;
}

bool debug_output_folder(const char* rel, char* out, size_t size) {
  std::string full;
  if (!out || !size || !output_name(rel, &full)) return false;
  // The walk opens every folder of rel (and rel itself) without following a link.
  const std::string probe = std::string(rel) + "/x";
  std::error_code ec;
  if (!plat_file_confined_parent_ok(s_output_dir.empty() ? "." : s_output_dir, probe) ||
      !std::filesystem::is_directory(full, ec) || full.size() >= size)
    return false;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return true;
}

bool debug_make_output_folder(const char* name, const char** err) {
  if (!name || !*name || !std::strcmp(name, ".") || !std::strcmp(name, "..") || std::strpbrk(name, "/\\:")) {
    *err = "dir must be one folder name inside the debug output folder";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(s_output_dir) / name;
  std::filesystem::create_directory(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    *err = "cannot create dir";
    return false;
  }
  return true;
}
