// Toolchain download and installation (see toolchain_install.h).
#include "launcher/setup/toolchain_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "launcher/setup/setup_host.h"
#include "launcher/setup/setup_paths.h"
#include "launcher/setup/toolchain.h"
#include "runtime/platform/platform_crypto.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_time.h"

#ifndef KESTROVA_TOOLCHAIN_PIN_TAG
// Used only where the build defines no value of its own. The three macros together form the
// starting value of s_pin, which toolchain_install_set_pin can replace at run time.
#define KESTROVA_TOOLCHAIN_PIN_TAG ""
#endif
#ifndef KESTROVA_TOOLCHAIN_PIN_ARCHIVE
#define KESTROVA_TOOLCHAIN_PIN_ARCHIVE ""
#endif
#ifndef KESTROVA_TOOLCHAIN_PIN_SHA256
#define KESTROVA_TOOLCHAIN_PIN_SHA256 ""
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultApiUrl = "https://api.github.com";
constexpr const char* kDefaultWebUrl = "https://github.com";
constexpr const char* kDefaultRepo = "selkhar/cmake-clang-v1";
constexpr const char* kUserAgent = "tolvane-codegen";
// These two limits, in milliseconds, bound the release queries and HEAD requests. Downloads get
// neither, since a large archive may rightly take longer than 15 seconds.
constexpr long kQueryConnectTimeoutMs = 5000;
constexpr long kQueryTotalTimeoutMs = 15000;
// Counts the tries after the first, so a download is attempted at most 4 times, with waits of 2
// seconds (2,000,000 microseconds) between them, 6 seconds in all.
constexpr int kDownloadRetries = 3;
constexpr uint64_t kDownloadRetryDelayUs = 2000000;
constexpr size_t kAnswerMaxBytes = 8191;
constexpr size_t kInstallManifestReadBytes = 2047;
constexpr size_t kVersionMaxChars = 63;
constexpr size_t kCopyPieceBytes = 65536;
constexpr const char* kManifestName = "selkhar-toolchain.json";

// Guards s_pin. Readers go through pin_copy and work on their own copy, so a pin set meanwhile
// cannot mix the tag of one release with the hash of another.
std::mutex s_pin_lock;
ToolchainPin s_pin{KESTROVA_TOOLCHAIN_PIN_TAG, KESTROVA_TOOLCHAIN_PIN_ARCHIVE, KESTROVA_TOOLCHAIN_PIN_SHA256};

ToolchainPin pin_copy() {
    std::lock_guard<std::mutex> lock(s_pin_lock);
    return s_pin;
}

// A pin counts only when complete. The hash must have 64 characters, two hex digits for each of
// the 32 bytes of a SHA-256; only the length is checked here, and text that is not hex simply
// fails the later comparison.
bool pinned(const ToolchainPin& p) { return !p.tag.empty() && !p.archive.empty() && p.sha256.size() == 64; }

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 3 and the values start at parameter 4.
void set_err(char* err, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void set_err(char* err, size_t size, const char* fmt, ...) {
    // A null buffer or a zero size means the caller wants no message, so the functions below can
    // pass err on without checking it. Longer messages are cut to fit and still end in a zero
    // byte.
    if (!err || !size) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

void report(VelmorLauncherCProgressFn progress, void* user, float fraction, const char* text) {
    if (progress) progress(user, fraction, text);
}

std::string setting(const char* var, const char* dflt) {
    // An unset variable and an empty one both give the default. Trailing slashes go because
    // callers join the pieces with their own "/": "a/b//" becomes "a/b". A lone "/" is kept by the
    // size check.
    std::string v = host_env_get(var);
    if (v.empty()) v = dflt;
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    return v;
}

std::string api_url() { return setting("SELKHAR_TOOLCHAIN_API_URL", kDefaultApiUrl); }
std::string web_url() { return setting("SELKHAR_TOOLCHAIN_WEB_URL", kDefaultWebUrl); }
std::string repo() { return setting("SELKHAR_TOOLCHAIN_REPO", kDefaultRepo); }

void curl_init_once() {
    static std::once_flag once;
    // curl's global setup has to be done before the first easy handle and must not run twice at
    // once, so call_once makes other threads wait until it is finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// https to any host, or plain http to this machine's loopback address: the
// only addresses asked (also where a redirect leads).
bool url_allowed(const std::string& url, bool* loopback_http = nullptr) {
    if (loopback_http) *loopback_http = false;
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = false;
    char* scheme = nullptr;
    char* host = nullptr;
    // With flags 0 curl does not guess a scheme, so an address without one fails here and is
    // refused. The host comes back without its port, which leaves loopback servers free to use any
    // port, and an IPv6 host keeps its brackets.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s = scheme, h = host;
        if (s == "https") ok = true;
        else if (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]")) {
            ok = true;
            if (loopback_http) *loopback_http = true;
        }
    }
    // Both strings belong to curl and are freed on every path; curl_free accepts the null left by
    // a failed step above.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    return ok;
}

// Where a response body goes: to file if that is set, otherwise to text up to max bytes. With
// neither set the body is dropped.
struct Sink {
    std::string* text = nullptr;  // kept up to max bytes
    size_t max = 0;
    std::FILE* file = nullptr;
    bool write_failed = false;
};

size_t sink_write(char* data, size_t size, size_t n, void* p) {
    Sink* s = static_cast<Sink*>(p);
    const size_t bytes = size * n;
    if (s->file) {
        if (std::fwrite(data, 1, bytes, s->file) != bytes) {
            s->write_failed = true;
            // Returning fewer bytes than were handed over makes curl stop with CURLE_WRITE_ERROR,
            // which the download loop does not retry.
            return 0;
        }
        return bytes;
    }
    // Text past max is dropped but still reported as taken, because a smaller count would abort
    // the transfer. With max 8191 and 8000 bytes held, a piece of 500 adds 191.
    if (s->text && s->text->size() < s->max) s->text->append(data, std::min(bytes, s->max - s->text->size()));
    return bytes;
}

struct HttpAnswer {
    // Starts as a failure, so an answer returned before curl has run is never mistaken for a
    // success.
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    std::string final_url;
};

enum class HttpKind { kQuery, kHead, kDownload };

// One request; redirects followed within the allowed addresses. A failure
// is a transport error or an HTTP status of 400 or more (CURLE_HTTP_RETURNED_ERROR).
HttpAnswer http_request(const std::string& url, HttpKind kind, Sink* sink, const char* accept = nullptr) {
    HttpAnswer a;
    bool loopback_http = false;
    if (!url_allowed(url, &loopback_http)) {
        // A refused address is reported like a transport error, so callers need to test only code.
        a.code = CURLE_UNSUPPORTED_PROTOCOL;
        return a;
    }
    curl_init_once();
    CURL* c = curl_easy_init();
    if (!c) return a;
    curl_slist* headers = nullptr;
    if (accept) headers = curl_slist_append(headers, (std::string("Accept: ") + accept).c_str());
    // A request that starts on https may not be redirected down to plain http. Plain http is
    // admitted only when the first address is itself loopback.
    const char* protocols = loopback_http ? "http,https" : "https";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Turns a status of 400 or more into an error and keeps the error page's body out of the sink,
    // so it cannot end up as archive content or as a release answer.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Keeps curl from using signals for its timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    // The loopback address is this machine: never through a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (kind != HttpKind::kDownload) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kQueryConnectTimeoutMs);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kQueryTotalTimeoutMs);
    }
    if (kind == HttpKind::kHead) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // sink_write dereferences the pointer it is given, so a request without a sink still needs an
    // empty one. It must live until curl_easy_perform returns.
    Sink discard;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, sink ? sink : &discard);
    a.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    char* eff = nullptr;
    // The effective address belongs to the handle and is gone after cleanup, so it is copied
    // first. The header list likewise has to outlive the transfer and is freed only after the
    // handle.
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) a.final_url = eff;
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    // The protocol lists limit schemes, not hosts, so the address finally reached goes through the
    // same rule as the first one. The sink may already be filled by then: callers must look at
    // code before using its content.
    if (a.code == CURLE_OK && !a.final_url.empty() && !url_allowed(a.final_url)) a.code = CURLE_UNSUPPORTED_PROTOCOL;
    return a;
}

// The tag in a release answer: the "tag_name" value, else what follows
// "/releases/tag/" in an address.
bool tag_from_answer(const std::string& answer, char* buf, size_t size) {
    std::string tag;
    const size_t key = answer.find("\"tag_name\"");
    if (key != std::string::npos) {
        // The search starts 10 characters on, just past the quoted key, so the next quote opens
        // the value: "tag_name": "v1.2" gives v1.2. If the answer was cut before the closing
        // quote, the rest of the text is taken.
        const size_t open = answer.find('"', key + 10);
        if (open == std::string::npos) return false;
        size_t close = answer.find('"', open + 1);
        if (close == std::string::npos) close = answer.size();
        tag = answer.substr(open + 1, close - open - 1);
    } else {
        const size_t at = answer.find("/releases/tag/");
        if (at == std::string::npos) return false;
        const size_t start = at + 14;
        // The tag ends at the first character that cannot belong to it here: a path ending in
        // "/releases/tag/v1.2?x=1" gives v1.2. The 14 added above is the length of
        // "/releases/tag/".
        const size_t end = answer.find_first_of("\"\n\r #'?", start);
        tag = answer.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    std::snprintf(buf, size, "%s", tag.c_str());
    return buf[0] != 0;
}

bool sha256_file_hex(const std::string& path, std::string* hex) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    PlatSha256Ctx ctx;
    plat_sha256_init(&ctx);
    std::vector<char> buf(kCopyPieceBytes);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) plat_sha256_update(&ctx, buf.data(), n);
    // A read error also ends the loop above with 0 bytes, so it is told apart from the end of the
    // file here, before fclose discards the state. The digest is still written to hex, but only a
    // true result makes it valid.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    uint8_t d[32];
    plat_sha256_final(&ctx, d);
    static const char kHex[] = "0123456789abcdef";
    hex->clear();
    for (uint8_t b : d) {
        *hex += kHex[b >> 4];
        *hex += kHex[b & 15];
    }
    return ok;
}

// Ignores letter case, because sha256_file_hex writes lower case while a pin may be given in upper
// case.
bool same_hex(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// A relative entry name without "..": the only names unpacked.
bool entry_name_ok(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    // Running up to and including size() also covers the part after the last slash, so "a/.." is
    // refused. Only a part that is exactly ".." counts: "a..b" and "..." pass.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
        start = slash + 1;
    }
    return true;
}

// The archive's links unpacked so far, by entry name. A target is followed
// through them as the file system will follow it once they are on disk, so
// links that each look inward on their own ("d/l -> ..", then
// "a -> d/l/..") cannot lead out together.
class ArchiveLinks {
  public:
    void set(const std::string& name, const std::string& target) { links_[key_of(name)] = target; }
    void forget(const std::string& name) { links_.erase(key_of(name)); }

    // True when path, taken from the folder-relative folder at, names a
    // place inside the folder once every link on the way is followed.
    bool stays_inside(const std::string& at, const std::string& path) const {
        std::vector<std::string> parts;
        int hops = 0;
        // Both walks share parts and hops: path starts from where at really ends after its links
        // are followed, and the hop limit covers the two together.
        return walk(&parts, at, &hops) && walk(&parts, path, &hops);
    }

  private:
    static constexpr int kMaxHops = 40;  // as the kernel's own bound on a chain
    // Maps a link's normalized entry name to its target exactly as stored in the archive. The
    // target is interpreted only in walk, relative to the folder the link is found in.
    std::map<std::string, std::string> links_;

    // Brings entry names into the form that walk builds from its parts, otherwise lookups would
    // miss: "d/./l/" becomes "d/l".
    static std::string key_of(const std::string& entry) {
        std::string name = fs::path(entry).lexically_normal().generic_string();
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        return name;
    }

    // Keeps in parts the folder reached so far with its links already resolved, so ".." leaves the
    // real folder and not the link's name. With "d/l" linked to "..", the path "d/l/.." goes to d,
    // then d/l, is replaced by d plus "..", which is the top, and the last ".." finds parts empty
    // and fails. An absolute path, given or met as a link target, fails at once.
    bool walk(std::vector<std::string>* parts, const std::string& path, int* hops) const {
        if (!path.empty() && path[0] == '/') return false;
        size_t start = 0;
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos) slash = path.size();
            const std::string part = path.substr(start, slash - start);
            start = slash + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts->empty()) return false;
                parts->pop_back();
                continue;
            }
            parts->push_back(part);
            std::string key;
            for (const std::string& p : *parts) key += (key.empty() ? "" : "/") + p;
            const auto it = links_.find(key);
            if (it == links_.end()) continue;
            // The count runs across the nested calls, so links that point at each other end in a
            // refusal after 40 hops instead of endless recursion.
            if (++*hops > kMaxHops || it->second.empty()) return false;
            // A link's target is relative to the folder that holds the link, so the link's own
            // name comes off before the target is walked.
            parts->pop_back();
            if (!walk(parts, it->second, hops)) return false;
        }
        return true;
    }
};

// True when no link below folder leads out of it, followed on disk.
bool links_on_disk_stay_inside(const std::string& folder, std::string* offender) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return false;
    // The iterator does not descend through folder links by default, so the walk stays below root
    // and a link that points upward cannot make it run in circles.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        std::error_code e2;
        const fs::path to = fs::weakly_canonical(it->path(), e2);
        // Compares by path component, not by text prefix: seen from "/c/pack", the target
        // "/c/pack-old/x" is "../pack-old/x" and so lies outside. Because weakly_canonical accepts
        // missing parts, a dangling link passes as long as it points inside.
        const fs::path rel = to.lexically_relative(root);
        if (e2 || rel.empty() || *rel.begin() == "..") {
            *offender = it->path().lexically_relative(root).generic_string();
            return false;
        }
    }
    // A scan that stopped on an error counts as a failure, and offender then stays empty.
    return !ec;
}

// A reader of every format and filter libarchive knows, opened on path;
// *ok false where it could not be opened (the reader is freed either way).
struct archive* open_archive_reader(const std::string& path, bool* ok) {
    struct archive* a = archive_read_new();
    archive_read_support_format_all(a);
    archive_read_support_filter_all(a);
    *ok = archive_read_open_filename(a, path.c_str(), kCopyPieceBytes) == ARCHIVE_OK;
    // The reader comes back even when opening failed, so the caller can still read
    // archive_error_string from it. The caller frees it.
    return a;
}

// The reader's next entry into *e: 1, 0 at the end, -1 where it cannot be
// read (a warning still counts as read).
int next_archive_entry(struct archive* a, struct archive_entry** e) {
    const int r = archive_read_next_header(a, e);
    if (r == ARCHIVE_EOF) return 0;
    // libarchive's codes get more negative with severity, and a warning lies above a failed or
    // fatal result. Only those two end the reading.
    return r < ARCHIVE_WARN ? -1 : 1;
}

// Unpacks archive into dest (an empty folder); false with why set at the
// first refused or failed entry.
bool unpack(const std::string& archive_path, const std::string& dest_folder, std::string* why) {
    // Entries are written by full path below the folder's canonical form:
    // no link on the way to it, so libarchive's refusal to write through a
    // link only ever meets links that the archive itself made.
    std::error_code ec;
    const std::string dest = fs::canonical(dest_folder, ec).string();
    if (ec) {
        *why = "cannot open " + dest_folder;
        return false;
    }
    bool ok = false;
    struct archive* a = open_archive_reader(archive_path, &ok);
    struct archive* w = archive_write_disk_new();
    // The checks below refuse bad names first; libarchive's own guards stay
    // on behind them (no ".." and no write through a link unpacked earlier).
    archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    // Failure to open only sets why: the loop is skipped and both handles are still freed at the
    // end.
    if (!ok) *why = archive_error_string(a) ? archive_error_string(a) : "cannot open the archive";
    struct archive_entry* e = nullptr;
    ArchiveLinks links;
    while (ok) {
        const int r = next_archive_entry(a, &e);
        if (r == 0) break;
        if (r < 0) {
            *why = archive_error_string(a) ? archive_error_string(a) : "unreadable entry";
            ok = false;
            break;
        }
        const char* raw = archive_entry_pathname(e);
        std::string name = raw ? raw : "";
        while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
        // An entry such as "./" stands for the folder itself, which already exists, so there is
        // nothing to unpack.
        if (name.empty()) continue;
        if (!entry_name_ok(name)) {
            *why = "entry " + name + " leads outside the folder";
            ok = false;
            break;
        }
        const mode_t type = archive_entry_filetype(e);
        const char* hard = archive_entry_hardlink(e);
        if (hard) {
            std::string h = hard;
            while (h.compare(0, 2, "./") == 0) h.erase(0, 2);
            // A hard link names another entry counted from the top of the archive, so its target
            // is followed from the root and not from the folder the link is in.
            if (!entry_name_ok(h) || !links.stays_inside("", h)) {
                *why = "link " + name + " leads outside the folder";
                ok = false;
                break;
            }
            // Entries are written by full path, so the hard link's target needs the same prefix. A
            // symbolic link's target is relative to the link itself and stays as it is.
            archive_entry_set_hardlink(e, (dest + "/" + h).c_str());
            links.forget(name);
        } else if (type == AE_IFLNK) {
            const char* t = archive_entry_symlink(e);
            const std::string target = t ? t : "";
            // The target is followed from the link's own folder through the links seen so far. A
            // link unpacked later can still change where this one ends, which is why the links are
            // checked again on disk after the loop.
            if (target.empty() || !links.stays_inside(fs::path(name).parent_path().generic_string(), target)) {
                *why = "link " + name + " leads outside the folder";
                ok = false;
                break;
            }
            links.set(name, target);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            *why = "entry " + name + " is not a file, folder or link";
            ok = false;
            break;
        }
        // A later file or folder of the same name takes the link's place, so the paths of
        // following entries must no longer be resolved through the old target.
        if (type == AE_IFREG || type == AE_IFDIR) links.forget(name);
        // No set-user or set-group bits from an archive.
        archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
        archive_entry_set_pathname(e, (dest + "/" + name).c_str());
        if (archive_write_header(w, e) < ARCHIVE_WARN) {
            *why = archive_error_string(w) ? archive_error_string(w) : "cannot write " + name;
            ok = false;
            break;
        }
        const void* block;
        size_t size;
        la_int64_t offset;
        int dr;
        while ((dr = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(w, block, size, offset) < ARCHIVE_WARN) {
                // Ends the loop with something other than ARCHIVE_EOF, so that a failed write
                // reaches the error branch below just as a failed read does.
                dr = ARCHIVE_FATAL;
                break;
            }
        // Only a clean end of the data passes; even a warning while reading file content fails the
        // whole unpacking. The writer's message is preferred, and the reader's is used when the
        // writer has none.
        if (dr != ARCHIVE_EOF || archive_write_finish_entry(w) < ARCHIVE_WARN) {
            const char* m = archive_error_string(w) ? archive_error_string(w) : archive_error_string(a);
            *why = m ? m : "cannot unpack " + name;
            ok = false;
        }
    }
    archive_read_free(a);
    // Freeing the writer also finishes what libarchive puts off to the end, such as folder times
    // and permissions. It therefore has to come before the check on disk.
    archive_write_free(w);
    // What is on disk is what gets installed and run: checked once more as
    // the file system resolves it.
    std::string offender;
    if (ok && !links_on_disk_stay_inside(dest, &offender)) {
        *why = "link " + offender + " leads outside the folder";
        ok = false;
    }
    return ok;
}

// The version folder's name from the manifest's "version": characters
// outside A-Z a-z 0-9 - . _ become "_"; no name, "latest", or a name that
// would be hidden or name the cache itself or its parent becomes "offline".
std::string version_folder_name(const std::string& pack_root) {
    std::string name;
    std::string p;
    if (join_path(&p, pack_root, kManifestName, kHostToolPathMaxChars)) {
        std::FILE* f = std::fopen(p.c_str(), "rb");
        if (f) {
            char buf[kInstallManifestReadBytes + 1];
            const size_t n = std::fread(buf, 1, kInstallManifestReadBytes, f);
            std::fclose(f);
            const std::string text(buf, n);
            // A missing key or quote carries npos through to close, and the name stays empty. So
            // does a value whose closing quote lies past the 2047 bytes read; a value longer than
            // 63 characters is cut.
            const size_t key = text.find("\"version\"");
            const size_t open = key == std::string::npos ? key : text.find('"', key + 9);
            const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
            if (close != std::string::npos) name = text.substr(open + 1, std::min(close - open - 1, kVersionMaxChars));
        }
    }
    // The name becomes a single path component, so separators must go: "3.1/rc 2" turns into
    // "3.1_rc_2".
    for (char& c : name)
        if (!std::isalnum((unsigned char)c) && c != '-' && c != '.' && c != '_') c = '_';
    if (name.empty() || name == "latest" || name[0] == '.') name = "offline";
    return name;
}

// A pack in folder: folder itself, one level down, or a child that holds
// one a level down.
bool find_pack_in(const std::string& folder) {
    std::string root;
    if (pack_root_in_or_below(folder, &root)) return true;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_directory(ec)) continue;
        if (pack_root_in_or_below(it->path().string(), &root)) return true;
    }
    return false;
}

// Tells folders that hold a pack from anything else kept in the cache. The cleanup at the end of
// an install relies on this before it deletes a version folder.
bool holds_pack_manifest(const std::string& folder) {
    std::string root, p;
    if (join_path(&p, folder, kManifestName, kHostToolPathMaxChars) && host_is_file(p)) return true;
    return pack_root_in_or_below(folder, &root) && join_path(&p, root, kManifestName, kHostToolPathMaxChars) &&
           host_is_file(p);
}

// Copies src into dst (created), links copied as links.
bool copy_tree(const std::string& src, const std::string& dst) {
    // Existing files in dst are overwritten and others stay, so for an exact copy the caller
    // removes dst first. After a failure dst may be partly filled.
    std::error_code ec;
    fs::create_directories(dst, ec);
    fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
             ec);
    return !ec;
}

void resolve_and_activate() {
    // Cleared first, so that after a failed resolve the path is empty rather than stale; callers
    // test for that.
    g_toolchain_bin.clear();
    std::string bin;
    if (resolve_toolchain_bin(&bin)) {
        g_toolchain_bin = bin;
        activate_toolchain_path();
    }
}

// Inserted into the "will not run" messages, so that the minimum version is named as a possible
// cause only while that check is on.
const char* min_version_note() { return toolchain_min_version_off() ? "" : " (or is below SELKHAR_TOOLCHAIN_MIN_VERSION)"; }

}  // namespace


// Affects later calls only: a download already running keeps the copy it took at its start.
void toolchain_install_set_pin(const ToolchainPin& pin) {
    std::lock_guard<std::mutex> lock(s_pin_lock);
    s_pin = pin;
}

// Returns 1 with the tag in buf, else 0. It blocks the calling thread: with both requests running
// into their limit that is up to 30 seconds. The size must leave room for at least one character
// and the terminator.
int host_remote_toolchain_version(char* buf, size_t size) {
    if (!buf || size < 2) return 0;
    buf[0] = 0;
    const std::string r = repo();
    std::string answer;
    Sink sink;
    sink.text = &answer;
    sink.max = kAnswerMaxBytes;
    HttpAnswer a = http_request(api_url() + "/repos/" + r + "/releases/latest", HttpKind::kQuery, &sink,
                                "application/vnd.github+json");
    // The fallback is taken only when the first request fails. An answer that arrives but holds no
    // tag gives 0 without a second request.
    if (a.code != CURLE_OK) {
        // The release page redirects to ".../releases/tag/<tag>": only its
        // final address is kept.
        a = http_request(web_url() + "/" + r + "/releases/latest", HttpKind::kHead, nullptr);
        if (a.code != CURLE_OK) return 0;
        answer = a.final_url.substr(0, kAnswerMaxBytes);
    }
    return tag_from_answer(answer, buf, size) ? 1 : 0;
}

// Not a plain read: it resolves the toolchain again and may change g_toolchain_bin and the active
// path. The version is read from the parent of the bin folder, and buf stays empty if any step
// fails.
void host_local_toolchain_version(char* buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = 0;
    resolve_and_activate();
    if (g_toolchain_bin.empty()) return;
    std::string root, version;
    if (!dirname_copy(&root, kHostToolPathMaxChars, g_toolchain_bin) || !read_pack_version(root, &version)) return;
    std::snprintf(buf, size, "%s", version.c_str());
}

int host_toolchain_update_available(char* local, size_t local_size, char* remote, size_t remote_size) {
    if (local && local_size) local[0] = 0;
    if (remote && remote_size) remote[0] = 0;
    const std::string skip = host_env_get("SELKHAR_TOOLCHAIN_SKIP_UPDATE");
    // Any value that does not start with "0" turns the check off, so "1" and "yes" skip it while
    // "0" and an empty value do not.
    if (!skip.empty() && skip[0] != '0') return 0;
    if (g_project_root.empty()) return 0;
    migrate_legacy_tolvane_toolchain();
    char installed[64] = {};
    host_local_toolchain_version(installed, sizeof installed);
    if (local && local_size) std::snprintf(local, local_size, "%s", installed);
    // A build that pins no pack cannot fetch one: nothing to offer, nothing
    // to ask.
    const ToolchainPin pin = pin_copy();
    if (!pinned(pin)) return 0;
    char tag[256] = {};
    if (!host_remote_toolchain_version(tag, sizeof tag)) return 0;
    if (remote && remote_size) std::snprintf(remote, remote_size, "%s", tag);
    // The update installs the pinned release, so it is offered only when
    // that one is newer than what is installed too.
    return installed[0] && version_cmp(installed, tag) == -1 && version_cmp(installed, pin.tag.c_str()) == -1 ? 1 : 0;
}

// Installs in stages: unpack into a staging folder inside the cache, move the pack to its version
// folder, point "latest" and the project at it, prove that it runs, and only then drop older
// installs. An archive that is refused while unpacking therefore leaves the installed version
// folders untouched. The file's hash is not checked here; a downloaded archive has been compared
// with the pin by the caller.
int host_install_toolchain_from_zip(const char* archive, VelmorLauncherCProgressFn progress, void* user, char* err,
                                    size_t err_size) {
    std::string shared;
    if (!shared_toolchain_cache(&shared)) {
        set_err(err, err_size, "Cannot resolve shared toolchain directory.");
        return 0;
    }
    mkdir_p(shared);
    std::string staging;
    // Staging lies in the cache itself, so the later move is normally a rename within one file
    // system. The leading dot keeps the folder out of the cleanup's reach.
    if (!join_path(&staging, shared, ".staging-host", kHostToolPathMaxChars)) {
        set_err(err, err_size, "Staging path too long.");
        return 0;
    }
    // The fractions continue those of the callers: 0.05 in host_ensure_toolchain_with_progress and
    // 0.1 at the start of a download come before this 0.45.
    report(progress, user, 0.45f, "Extracting portable cmake/clang…");
    const std::string path = archive ? archive : "";
    if (!host_is_file(path)) {
        set_err(err, err_size, "Toolchain zip not found: %s", path.c_str());
        return 0;
    }
    std::string staging_parent;
    if (!dirname_copy(&staging_parent, kHostToolPathMaxChars, staging) || !mkdir_p(staging_parent)) {
        set_err(err, err_size, "Bad extract destination.");
        return 0;
    }
    // A staging folder left by a failed run goes first.
    host_remove_tree(staging);
    mkdir_p(staging);
    std::string why;
    if (!unpack(path, staging, &why)) {
        host_remove_tree(staging);
        set_err(err, err_size, "Failed to extract toolchain zip (%s).", why.c_str());
        return 0;
    }
    if (!find_pack_in(staging)) {
        set_err(err, err_size, "Toolchain zip missing bin/cmake.");
        return 0;
    }
    std::string extracted;
    if (!pack_root_in_or_below(staging, &extracted)) {
        host_remove_tree(staging);
        set_err(err, err_size, "Extracted toolchain but cmake was not found.");
        return 0;
    }
    // The pack alone moves into the cache: a link that stayed inside the
    // staging folder but leaves the pack's own folder would point beside it
    // (another version's files) once it is there.
    std::string offender;
    // When the pack is the staging folder itself, unpack has already made this same check.
    if (extracted != staging && !links_on_disk_stay_inside(extracted, &offender)) {
        host_remove_tree(staging);
        set_err(err, err_size, "Failed to extract toolchain zip (link %s leads outside the folder).",
                offender.c_str());
        return 0;
    }
    const std::string name = version_folder_name(extracted);
    std::string dest;
    if (!join_path(&dest, shared, name, kHostToolPathMaxChars)) {
        host_remove_tree(staging);
        set_err(err, err_size, "Install path too long.");
        return 0;
    }
    report(progress, user, 0.7f, "Installing into shared toolchain cache…");
    // A rename cannot replace a folder that has content, so an install of the same version is
    // removed first.
    host_remove_tree(dest);
    mkdir_p(shared);
    std::error_code ec;
    fs::rename(extracted, dest, ec);
    // The copy is used when the rename fails. The source goes only after a complete copy, and the
    // check of dest below decides whether the install counts.
    if (ec && copy_tree(extracted, dest)) host_remove_tree(extracted);
    if (extracted != staging) host_remove_tree(staging);
    std::string installed;
    if (!pack_root_in_or_below(dest, &installed)) {
        set_err(err, err_size, "Installed toolchain missing bin/cmake.");
        return 0;
    }
    std::string latest;
    join_path(&latest, shared, "latest", kHostToolPathMaxChars);
    // "latest" is rebuilt on each install, as a link where possible and otherwise as a full copy
    // of the pack.
    host_remove_tree(latest);
    if (!junction_dir(latest, installed)) copy_tree(installed, latest);
    report(progress, user, 0.85f, "Activating toolchain…");
    if (!g_project_root.empty()) {
        std::string link, root, bin;
        if (join_path(&link, g_project_root, "toolchain", kHostToolPathMaxChars)) {
            // The project's link follows the new pack: left on the old one,
            // it would dangle once older installs are removed below, and the
            // stamp written through it would go with them. A pack folder of
            // the player's own stays.
            std::error_code e1, e2;
            if (fs::is_symlink(fs::symlink_status(link, e1)) &&
                fs::weakly_canonical(link, e1) != fs::weakly_canonical(installed, e2))
                host_remove_tree(link);
            // Looked at after a stale link has been removed: if a pack is still found there it is
            // left alone, and only otherwise is a link to the new pack made.
            if (!pack_root_in_or_below(link, &root)) junction_dir(link, installed);
        }
        if (join_path(&bin, installed, "bin", kHostToolPathMaxChars)) write_project_toolchain_stamp(bin);
    }
    // Has to come before the cleanup: if neither path can be activated, the function returns here
    // and the older installs are still in place.
    if (!activate_installed_pack_root(installed) && !activate_installed_pack_root(latest)) {
        set_err(err, err_size,
                "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).");
        return 0;
    }
    report(progress, user, 0.92f, "Removing older toolchain installs…");
    if (path_is_under_dir(installed, shared)) {
        // Only what this installer puts there goes: version folders with a
        // pack manifest, "offline" and set-aside ".broken" packs. Anything
        // else in the cache folder (which a variable can point anywhere)
        // stays.
        const std::string dest_full = host_full_path(dest), installed_full = host_full_path(installed);
        // Paths are collected first and deleted after the loop, so the folder is not changed while
        // the iterator is still walking it.
        std::vector<std::string> drop;
        for (fs::directory_iterator it(shared, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string child = it->path().string(), cname = it->path().filename().string();
            if (cname.empty() || cname[0] == '.') continue;
            std::string lower = cname;
            for (char& c : lower) c = char(std::tolower((unsigned char)c));
            if (lower == "latest") continue;
            std::error_code e2;
            // symlink_status does not follow links, so a link to a folder counts as a link here.
            // Plain files in the cache are passed over.
            if (!fs::is_directory(fs::symlink_status(child, e2)) && !fs::is_symlink(fs::symlink_status(child, e2)))
                continue;
            const std::string full = host_full_path(child);
            // Skips the new pack, any folder that contains it and anything inside it, since
            // deleting one of these would damage the fresh install.
            if (full == dest_full || full == installed_full || path_is_under_dir(installed_full, full) ||
                path_is_under_dir(full, installed_full))
                continue;
            // The suffix has 7 characters, and the size check asks for at least one more before
            // it: "1.2.broken" matches.
            const bool broken = cname.size() > 7 && cname.compare(cname.size() - 7, 7, ".broken") == 0;
            if (cname == "offline" || broken || holds_pack_manifest(child)) drop.push_back(child);
        }
        for (const std::string& d : drop) host_remove_tree(d);
    }
    return 1;
}

// Reports an archive's SHA-256 and the programs in it without unpacking anything. Both outputs are
// written only after the whole archive has been read, so on failure they stay empty. Text longer
// than a buffer is cut.
int host_describe_toolchain_archive(const char* archive, char* sha256, size_t sha_size, char* runs,
                                    size_t runs_size, char* err, size_t err_size) {
    if (sha256 && sha_size) sha256[0] = 0;
    if (runs && runs_size) runs[0] = 0;
    const std::string path = archive ? archive : "";
    std::string hex;
    if (!host_is_file(path) || !sha256_file_hex(path, &hex)) {
        set_err(err, err_size, "Toolchain zip not found: %s", path.c_str());
        return 0;
    }
    bool ok = false;
    struct archive* a = open_archive_reader(path, &ok);
    std::string list;
    struct archive_entry* e = nullptr;
    while (ok) {
        const int r = next_archive_entry(a, &e);
        if (r == 0) break;
        if (r < 0) {
            ok = false;
            break;
        }
        // The programs are what runs: the install itself starts cmake, and
        // every later build starts the pack's compilers and tools.
        const char* name = archive_entry_pathname(e);
        // A regular file with any of the three execute bits (0111) counts as a program; folders
        // carry such bits too and are kept out by the type test. Names are joined as "p/bin/cmake,
        // p/bin/clang".
        if (name && archive_entry_filetype(e) == AE_IFREG && (archive_entry_perm(e) & 0111))
            list += (list.empty() ? "" : ", ") + std::string(name);
    }
    if (!ok) set_err(err, err_size, "Cannot read the toolchain zip (%s).",
                     archive_error_string(a) ? archive_error_string(a) : "not an archive");
    archive_read_free(a);
    if (!ok) return 0;
    if (sha256 && sha_size) std::snprintf(sha256, sha_size, "%s", hex.c_str());
    if (runs && runs_size) std::snprintf(runs, runs_size, "%s", list.empty() ? "no programs" : list.c_str());
    return 1;
}

// Fetches the pinned release, not whatever is latest, and installs it only if its hash matches the
// pin. The temporary folder is removed at the end, whether the install worked or not.
int host_download_and_install_toolchain(VelmorLauncherCProgressFn progress, void* user, char* err,
                                        size_t err_size) {
    const ToolchainPin pin = pin_copy();
    if (!pinned(pin)) {
        set_err(err, err_size, "Toolchain download is not configured for this build.");
        return 0;
    }
    std::string why;
    const std::string folder = plat_temp_dir_private("tolvane-tc-", &why);
    if (folder.empty()) {
        set_err(err, err_size, "Cannot create a temporary folder for the download (%s).", why.c_str());
        return 0;
    }
    // Only the last path component of the pinned name is used on disk, so the file lies directly
    // in the private folder; the address below uses the name in full.
    const std::string archive = folder + "/" + fs::path(pin.archive).filename().string();
    report(progress, user, 0.1f, "Downloading portable cmake/clang…");
    const std::string url = web_url() + "/" + repo() + "/releases/download/" + pin.tag + "/" + pin.archive;
    HttpAnswer a;
    for (int attempt = 0; attempt <= kDownloadRetries; ++attempt) {
        if (attempt) plat_sleep_us(kDownloadRetryDelayUs);
        // The file is opened anew for each attempt, so the sink never refers to the handle closed
        // by the attempt before.
        std::FILE* f = plat_file_open_write(archive, false);
        if (!f) {
            a.code = CURLE_WRITE_ERROR;
            break;
        }
        Sink sink;
        sink.file = f;
        a = http_request(url, HttpKind::kDownload, &sink);
        // Closing flushes buffered bytes, so a full disk may show only now. Without this test a
        // short file would pass as a finished download.
        if (std::fclose(f) != 0 && a.code == CURLE_OK) a.code = CURLE_WRITE_ERROR;
        // Retried as curl's --retry does: a timeout, or an answer that says
        // the server is busy or failing for now.
        const bool transient =
            a.code == CURLE_OPERATION_TIMEDOUT ||
            (a.code == CURLE_HTTP_RETURNED_ERROR &&
             (a.status == 408 || a.status == 429 || a.status == 500 || a.status == 502 || a.status == 503 ||
              a.status == 504));
        if (a.code == CURLE_OK || !transient) break;
    }
    int ok = 0;
    if (a.code != CURLE_OK) {
        // The number is curl's own result code: 22 stands for an HTTP status of 400 or more, 1 for
        // an address or protocol that was refused.
        set_err(err, err_size, "Toolchain download failed (curl exit %lu). Check network / curl.",
                (unsigned long)a.code);
    } else {
        std::string hex;
        // Must stay ahead of the install, which unpacks the archive and starts the cmake inside
        // it.
        if (!sha256_file_hex(archive, &hex) || !same_hex(hex, pin.sha256)) {
            set_err(err, err_size,
                    "The downloaded toolchain does not match the SHA-256 this build pins for %s; it was removed.",
                    pin.archive.c_str());
        } else {
            ok = host_install_toolchain_from_zip(archive.c_str(), progress, user, err, err_size);
        }
    }
    host_remove_tree(folder);
    return ok;
}

// Mode 2 forces a fresh install even if a working toolchain exists. Other modes try the cheap ways
// first: what is already there, then harvesting, then repair, then the given archive. Mode 0 stops
// at that point with a message, and any other mode goes on to download. Returns 1 only when a
// portable cmake is ready.
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* err, size_t err_size,
                                        VelmorLauncherCProgressFn progress, void* user) {
    if (g_project_root.empty()) {
        set_err(err, err_size, "Project root is not available.");
        return 0;
    }
    migrate_legacy_tolvane_toolchain();
    resolve_and_activate();
    const bool have_archive = archive && *archive;
    // Drops the project stamp and the cached paths before resolving again, so that a path
    // remembered from an earlier state cannot be taken for the result.
    auto clear_and_activate = [] {
        heal_broken_toolchain_pointers();
        clear_project_toolchain_stamp();
        g_toolchain_bin.clear();
        g_cli_toolchain_bin.clear();
        g_cmake.clear();
        resolve_and_activate();
    };
    // An install that succeeds is not enough: the cmake that was resolved must also be ready to
    // use. If the install itself fails, the message it wrote to err is left as it is.
    auto archive_step = [&]() {
        report(progress, user, 0.05f, "Installing toolchain from zip…");
        if (!host_install_toolchain_from_zip(archive, progress, user, err, err_size)) return 0;
        if (host_portable_cmake_ready()) return 1;
        set_err(err, err_size,
                "Toolchain zip installed but cmake will not run%s. Set SELKHAR_TOOLCHAIN_DIR to a pack whose "
                "bin/cmake passes --version.",
                min_version_note());
        return 0;
    };
    auto download_step = [&](const char* text) {
        report(progress, user, 0.05f, text);
        if (!host_download_and_install_toolchain(progress, user, err, err_size)) return 0;
        if (host_portable_cmake_ready()) return 1;
        std::string shared;
        shared_toolchain_cache(&shared);
        set_err(err, err_size,
                "Downloaded toolchain is present but cmake will not run%s. Check %s/<tag>/bin/cmake --version, or "
                "set SELKHAR_TOOLCHAIN_DIR.",
                min_version_note(), shared.c_str());
        return 0;
    };
    if (mode == 2) {
        report(progress, user, 0.03f, "Preparing toolchain update…");
        clear_and_activate();
        return have_archive ? archive_step() : download_step("Downloading toolchain update…");
    }
    // The common case ends here, without reporting progress or touching the network.
    if (host_portable_cmake_ready()) return 1;
    report(progress, user, 0.02f, "Checking for an existing portable toolchain…");
    if (harvest_store_python_toolchain(1)) {
        resolve_and_activate();
        if (host_portable_cmake_ready()) return 1;
    }
    report(progress, user, 0.03f, "Repairing broken toolchain cache if needed…");
    clear_and_activate();
    if (host_portable_cmake_ready()) return 1;
    // An archive chosen by the caller comes before the mode test, so it is installed even in mode
    // 0, which only rules out the download.
    if (have_archive) return archive_step();
    if (mode == 0) {
        set_err(err, err_size,
                "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                "SELKHAR_TOOLCHAIN_DIR.");
        return 0;
    }
    return download_step("Downloading latest portable cmake/clang…");
}
