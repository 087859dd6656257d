// Fuzz driver for the translation files players and translators supply: the
// TOML tables of the translations folder and the native text catalogue
// (JSON). Each target takes one input and drives every path that reads it:
//
//  - xlate: the input is the folder's one table; it is loaded, then acted
//    on over a booted core's RAM (function entry with records in the
//    argument registers, the pending RAM passes, VRAM uploads) and listed
//    by every status reply, which must stay valid JSON.
//  - catalog: the input is loaded as a catalogue; a refused one must leave
//    the loaded catalogue as it was, and every entry of an accepted one is
//    laid out by the encoder.
//
// Built with sanitizers and run for a few seconds per target by CTest
// (fuzz_text <target> <seconds>): inputs are text mutations of small valid
// seeds and inputs built from the format's own fields. A crash, sanitizer
// report, hang or broken oracle is the failure.
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/text/native_text.h"
#include "runtime/text/text_xlate.h"
#include "tests/core/core_fixture.h"
#include "tests/fuzz_bytes.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path g_dir;
CPUState g_cpu;

constexpr uint32_t kRec = 0x80010000u, kLabel = 0x80030000u, kMsg = 0x80030100u, kSep = 0x80030200u;
const Bytes kAiu = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};  // kana records the seeds translate
const Bytes kKaki = {0x82, 0xA9, 0x82, 0xAB};

// Every table load logs a line on stderr. This process's stderr goes through
// a child that drops those lines and passes the rest on, so a report of any
// sanitizer still reaches the log whole, also when this process dies.
void drop_load_log() {
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    close(fds[1]);
    std::string line;
    char buf[4096];
    auto pass = [&] {
      if (line.rfind("[xlate] loaded ", 0) != 0 && write(2, line.data(), line.size()) < 0) _exit(1);
      line.clear();
    };
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      for (ssize_t i = 0; i < n; i++)
        if (line += buf[i], buf[i] == '\n') pass();
    pass();
    _exit(0);
  }
  close(fds[0]);
  dup2(fds[1], 2);
  close(fds[1]);
}

void poke(uint32_t addr, const Bytes& b) {
  for (size_t i = 0; i < b.size(); i++) memory_get_ram_ptr()[(addr + uint32_t(i)) & g_psx_ram_mask] = b[i];
}

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_text: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void expect_json(const char* sub) {
  static std::vector<char> buf(1 << 20);
  const int n = text_xlate_debug_json(sub, buf.data(), int(buf.size()));
  const std::string s(buf.data(), size_t(n));
  if (nlohmann::json::parse(s, nullptr, false).is_discarded()) fail("status reply is not JSON", s);
  char small[48];
  text_xlate_debug_json(sub, small, sizeof small);  // cut replies stay inside the buffer
}

void fuzz_xlate(const uint8_t* d, size_t n) {
  {
    std::ofstream(g_dir / "translations" / "a.toml", std::ios::binary).write((const char*)d, std::streamsize(n));
  }
  // The records the seeds name, where their tables expect them.
  std::memset(memory_get_ram_ptr() + (kRec & g_psx_ram_mask), 0, 0x30000);
  poke(kRec, kAiu);
  poke(kRec + 0x40, kKaki);
  poke(kRec + 0x44, {0xFF, 0xFF});
  poke(kLabel, kAiu);
  poke(kMsg, kKaki);
  poke(kSep, {0x40, 0x81});
  for (int i = 0; i < 4; i++) gr_vram_write(16 + (i & 1), 8 + (i >> 1), uint16_t(i + 1));
  text_xlate_init(g_dir.string().c_str(), "en");
  const uint32_t sps[] = {0x801FFF00u, 0x80000FFFu, 0x80001000u, 0x807FFFF0u, 0x00200800u};
  for (int call = 0; call < 512; call++) {  // one pending pass falls in every 512 entries
    g_cpu.r[4] = kRec;
    g_cpu.r[5] = kRec + 0x40;
    g_cpu.r[6] = kMsg;
    g_cpu.r[7] = call & 1 ? kLabel : 0x807FFFFEu;
    g_cpu.r[29] = sps[call % 5];
    text_xlate_on_dispatch(&g_cpu, 0x80020000u);
  }
  text_xlate_vram_upload(16, 8, 2, 2);
  text_xlate_vram_upload(0, 0, 1024, 512);
  for (const char* sub : {"stats", "vpatch", "glyph", "todo", "all"}) expect_json(sub);
  text_xlate_set_language("fr");
  g_cpu.r[4] = kRec;
  g_cpu.r[29] = 0x801FFF00u;
  text_xlate_on_dispatch(&g_cpu, 0x80020000u);
  expect_json("reload");
  text_xlate_set_language("en");
}

const std::string kSha(64, 'a');

void fuzz_catalog(const uint8_t* d, size_t n) {
  using namespace TolvaneV4;
  static NativeTextCatalog base = [] {
    NativeTextCatalog c;
    std::string err;
    c.load("{\"schema\":1,\"language\":\"en\",\"entries\":[{\"id\":\"keep\",\"original\":\"a\",\"translation\":\"b\","
           "\"source_sha256\":\"" + kSha + "\"}]}",
           "en", &err);
    return c;
  }();
  const std::string text((const char*)d, n);
  for (const char* lang : {"", "en"}) {
    NativeTextCatalog c = base;
    std::string err;
    if (!c.load(text, lang, &err)) {
      if (err.empty()) fail("a refused catalogue gives no reason", text);
      if (c.size() != 1 || !c.find("keep") || c.find("keep")->translation != "b")
        fail("a refused catalogue changed the loaded one", text);
      continue;
    }
    // Accepted: every entry is found by its ID and laid out.
    std::unordered_map<uint32_t, uint16_t> glyphs;
    for (uint32_t ch = 'a'; ch <= 'z'; ++ch) glyphs[ch] = uint16_t(ch - 'a' + 1);
    glyphs[0x3042] = 0x80;
    NativeTextLayout layout;
    layout.line_width = 8;
    layout.lines_per_page = 2;
    layout.space_glyph = 0x40;
    layout.line_break_flag = 0x100;
    layout.page_break_flag = 0x200;
    layout.end_flag = 0x400;
    const nlohmann::json doc = nlohmann::json::parse(text);
    for (const auto& e : doc["entries"]) {
      const NativeTextEntry* found = c.find(e["id"].get<std::string>());
      if (!found) fail("an accepted entry is not found", text);
      std::vector<uint16_t> out;
      native_text_encode(found->translation, glyphs, layout, &out, &err);
      native_text_encode(found->original, glyphs, layout, &out, &err);
    }
  }
}

using Target = void (*)(const uint8_t*, size_t);

Target pick(const std::string& name) {
  if (name == "xlate") return fuzz_xlate;
  if (name == "catalog") return fuzz_catalog;
  return nullptr;
}

std::string hex(const Bytes& b) {
  std::string s;
  char t[3];
  for (uint8_t v : b) std::snprintf(t, sizeof t, "%02x", v), s += t;
  return s;
}

std::vector<Bytes> seeds(const std::string& name) {
  std::vector<std::string> s;
  if (name == "xlate") {
    s.push_back("[[entry]]\nsrc_hex = \"" + hex(kAiu) + "\"\nen = \"Hi\\nyou\\f\\r\"\nfr = \"Salut\"\n"
                "[[entry]]\nsrc_hex = \"" + hex(kKaki) + "\"\nen = \"a\\nb\"\nterm = \"ffff\"\nram_addr = 0x80030100\n"
                "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"" + hex(kAiu) + "\"\nwidth = 8\nen = \"OK\"\n"
                "fr = \"\\\"\\\\\\u0001\"\n[[msg_sep]]\naddr = 0x80030200\n"
                "[[vram_patch]]\nx = 16\ny = 8\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\n"
                "en_hex = \"aaaabbbbccccdddd\"\nfr_hex = \"1111222233334444\"\n");
    s.push_back("[[entry]]\nsrc_hex = \"" + hex(kKaki) + "\"\nen = \"" + std::string(300, 'x') + "\\n\\n\"\n"
                "term = \"none\"\nram_addr = 0x807FFFFE\n"
                "[[glyph_label]]\naddr = 0x807FFFFC\nsrc_hex = \"0000\"\nwidth = 4294967295\nen = \"\xE3\x81\x82\"\n");
  } else {
    auto entry = [](const std::string& id, const std::string& original, const std::string& translation) {
      return "{\"id\":\"" + id + "\",\"original\":\"" + original + "\",\"translation\":\"" + translation +
             "\",\"source_sha256\":\"" + kSha + "\"}";
    };
    s.push_back("{\"schema\":1,\"language\":\"en\",\"entries\":[" + entry("a", "\\u3042", "abc def\\nghi jklmnop") +
                "," + entry("b", "x", "") + "," + entry("c", "\xE3\x81\x82", "a\\fb\\u00e9") + "]}");
    s.push_back("{\"schema\":1.0,\"language\":\"fr\",\"entries\":[]}");
  }
  std::vector<Bytes> out;
  for (const auto& t : s) out.emplace_back(t.begin(), t.end());
  return out;
}

const char* const kTomlWords[] = {
    "[[entry]]\n", "[[glyph_label]]\n", "[[vram_patch]]\n", "[[msg_sep]]\n", "src_hex = \"", "en = \"", "fr = \"",
    "en_hex = \"", "\"\n", "ram_addr = ", "addr = ", "width = ", "term = \"ffff\"\n", "term = \"none\"\n", "x = ",
    "y = ", "w = ", "h = ", "0x801FFFFF", "0x807FFFFF", "0xFFFFFFFF", "-1", "0", "9223372036854775807", "1024", "512",
    "\\n", "\\f", "\\r", "\\u0000", "\xE3\x81\x82", "\xEF\xBC\xA1", "82a0", "ffff", "=", "[", "]", "{", "}", "\n",
    "'''", "\"\"\"", "entry = 1\n"};
const char* const kJsonWords[] = {
    "\"id\":", "\"original\":", "\"translation\":", "\"source_sha256\":", "\"schema\":1,", "\"language\":\"en\",",
    "\"entries\":[", "1e400", "-0", "{", "}", "[", "]", ",", "\"", "\\u0000", "\\ud800", "\\udc00\\ud800", "\\n",
    "\\f", "\xF0\x9F\x98\x80", "\xE3\x81\x82", "\xC0\x80", "null", "true", "1.0", "\"a\"", "{\"id\":\"a\"}"};

// Tables built from the elements' own fields with boundary values: valid
// TOML, so the loader's checks (rather than the TOML parser) see each one.
template <size_t N>
const char* pick_of(std::mt19937& rng, const char* const (&a)[N]) {
  return a[rng() % N];
}

std::string random_hex(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: return hex(kAiu);
    case 1: return hex(kKaki);
    case 2: return "";
    case 3: return hex(kAiu) + "1";  // odd digit count
    case 4: return "82g0";
    default: {
      std::string h;
      for (uint32_t i = 0, n = rng() % 24; i < n; i++) h += "0123456789abcdef"[rng() % 16];
      return h;
    }
  }
}

std::string generated_table(std::mt19937& rng) {
  static const char* const kAddrs[] = {"0x80030000", "0x80030100", "0x80030200", "0x807FFFFE", "0x807FFFFF",
                                       "0x1F800000", "0xFFFFFFFF", "-1",         "0",          "0x80000000",
                                       "9223372036854775807", "0x00200000", "\"0x80030000\""};
  static const char* const kWidths[] = {"0", "1", "2", "7", "8", "4294967295", "4294967296", "-1", "true"};
  static const char* const kTexts[] = {"\"\"", "\"OK\"", "\"a\\nb\\f\\r\"", "\"\\u0000x\"", "\"\xC3\xA9\xE3\x81\x82\"",
                                       "5", "\"\xF0\x9F\x98\x80\""};
  static const char* const kTerms[] = {"\"nul\"", "\"ffff\"", "\"FFFF\"", "\"none\"", "\"x\"", "1"};
  static const char* const kCoords[] = {"-1",   "0",    "1",          "2",
                                        "8",    "16",   "511",        "512",
                                        "1023", "1024", "2147483647", "9223372036854775807",
                                        "-9223372036854775808"};
  std::string t;
  for (uint32_t e = 0, n = 1 + rng() % 6; e < n; e++) {
    auto maybe = [&](const char* key, const std::string& value) {
      if (rng() % 5) t += std::string(key) + " = " + value + "\n";
    };
    switch (rng() % 4) {
      case 0:
        t += "[[entry]]\n";
        maybe("src_hex", "\"" + random_hex(rng) + "\"");
        maybe("en", rng() % 4 ? "\"" + std::string(rng() % 600, 'x') + "\\n\"" : pick_of(rng, kTexts));
        maybe("fr", pick_of(rng, kTexts));
        maybe("term", pick_of(rng, kTerms));
        maybe("ram_addr", pick_of(rng, kAddrs));
        break;
      case 1:
        t += "[[glyph_label]]\n";
        maybe("addr", pick_of(rng, kAddrs));
        maybe("src_hex", "\"" + random_hex(rng) + "\"");
        maybe("width", pick_of(rng, kWidths));
        maybe("en", pick_of(rng, kTexts));
        break;
      case 2: {
        t += "[[vram_patch]]\n";
        maybe("x", pick_of(rng, kCoords));
        maybe("y", pick_of(rng, kCoords));
        maybe("w", pick_of(rng, kCoords));
        maybe("h", pick_of(rng, kCoords));
        const std::string four = rng() % 2 ? "0100020003000400" : std::string(2 * 4 * (rng() % 5), 'a');
        maybe("src_hex", "\"" + four + "\"");
        maybe("en_hex", "\"" + (rng() % 2 ? std::string("aaaabbbbccccdddd") : random_hex(rng)) + "\"");
        break;
      }
      default:
        t += "[[msg_sep]]\n";
        maybe("addr", pick_of(rng, kAddrs));
        break;
    }
  }
  return t;
}

std::string generated_catalog(std::mt19937& rng) {
  static const char* const kIds[] = {"\"a\"", "\"b\"", "\"\"", "5", "\"keep\"", "null"};
  static const char* const kTexts[] = {"\"abc def ghi\"", "\"\"", "\"\\u3042\\n\\f\"", "\"\\u0000\"", "\"\\ud800\"",
                                       "\"\xC3\xA9\"", "1", "\"zzzzzzzzzzzzzzzzzzzzzzzzzz zzzz\""};
  static const char* const kShas[] = {"\"" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "\"",
                                      "\"" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" "\"", "\"ab\"", "0"};
  std::string j = "{\"schema\":" + std::string(rng() % 4 ? "1" : "1e400") + ",\"language\":" +
                  (rng() % 4 ? "\"en\"" : "\"fr\"") + ",\"entries\":[";
  for (uint32_t e = 0, n = rng() % 5; e < n; e++) {
    j += e ? ",{" : "{";
    j += std::string("\"id\":") + pick_of(rng, kIds) + ",\"original\":" + pick_of(rng, kTexts) +
         ",\"translation\":" + pick_of(rng, kTexts) + ",\"source_sha256\":" + pick_of(rng, kShas) + "}";
  }
  return j + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !pick(argv[1])) {
    std::fprintf(stderr, "usage: fuzz_text xlate|catalog [seconds]\n");
    return 2;
  }
  const std::string name = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  g_dir = fs::temp_directory_path() / ("kestrova_fuzz_text_" + std::to_string(getpid()));
  fs::remove_all(g_dir);
  fs::create_directories(g_dir / "translations");
  unsetenv("PSX_LANG");
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  drop_load_log();
  boot_core(&g_cpu);
  gpu_init();
  const Target target = pick(name);
  const auto pool = seeds(name);
  const bool toml = name == "xlate";
  const uint64_t runs = fuzz_run_for(
      seconds, pool,
      [&](Bytes& v, std::mt19937& rng) {
        if (rng() % 2) {  // half the inputs are built whole, the other half mutated
          const std::string t = toml ? generated_table(rng) : generated_catalog(rng);
          v.assign(t.begin(), t.end());
        } else if (toml) {
          fuzz_text_mutate(v, rng, kTomlWords, sizeof kTomlWords / sizeof *kTomlWords);
        } else {
          fuzz_text_mutate(v, rng, kJsonWords, sizeof kJsonWords / sizeof *kJsonWords);
        }
      },
      target);
  fs::remove_all(g_dir);
  std::printf("fuzz_text %s: %llu inputs, no fault\n", name.c_str(), (unsigned long long)runs);
  return 0;
}
