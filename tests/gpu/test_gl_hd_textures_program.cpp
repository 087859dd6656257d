// Texture replacement in the program, on an Xvfb the test starts (Mesa's
// llvmpipe): guest/hd_textures.exe uploads a 15-bit and a 4-bit texture with
// its palette once and draws them every frame. With --renderer opengl at
// scale 2 and TOLVANE_HD_TEXTURE_ROOT on a pack the test writes,
// screenshot_hires shows the replacement colours where screenshot_file (the
// guest VRAM) shows the title's texels: a CRC-32 pack (PNG) and an XXH3 pack
// (PNG, JPEG, WebP, the 15-bit texture in two pieces). Damaged, oversized
// and linked-out images keep the title's texture; a slot saved with the
// CRC-32 pack and loaded at the next start shows the replacement without a
// new upload; dumps written on software, copied into replacements, are
// replaced by the next run. Without a display these tests fail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <algorithm>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/checksum/crc32.h"
#include "runtime/gpu/textures/xxh_texture_key.h"
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/gpu/textures/texture_fixtures.h"
#include "tests/guest_run.h"
#include "tests/scratch_dir.h"
#include "tests/xvfb_display.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The guest's textures (guest/tests/hd_textures.c).
uint16_t texel15(int x, int y) { return uint16_t((x >> 1) | (y >> 1) << 5 | 8 << 10); }
uint16_t index4(int x, int y) { return uint16_t(((x >> 3) + (y >> 3)) & 15); }
uint16_t palette(int i) { return uint16_t((2 * i + 1) | (31 - 2 * i) << 5 | i << 10); }

std::vector<uint16_t> words15() {
  std::vector<uint16_t> w;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) w.push_back(texel15(x, y));
  return w;
}
std::vector<uint16_t> words4() {
  std::vector<uint16_t> w;
  for (int y = 0; y < 64; ++y)
    for (int c = 0; c < 16; ++c) {
      uint16_t v = 0;
      for (int k = 0; k < 4; ++k) v = uint16_t(v | index4(4 * c + k, y) << (4 * k));
      w.push_back(v);
    }
  return w;
}
std::vector<uint16_t> palette_words() {
  std::vector<uint16_t> p;
  for (int i = 0; i < 16; ++i) p.push_back(palette(i));
  return p;
}
uint32_t crc_words(const std::vector<uint16_t>& w) {
  std::vector<uint8_t> b;
  for (uint16_t v : w) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
  return crc32_compute(b.data(), b.size());
}

struct Rgb {
  int r, g, b;
};
Rgb of15(uint16_t c) { return {(c & 31) * 255 / 31, ((c >> 5) & 31) * 255 / 31, ((c >> 10) & 31) * 255 / 31}; }

// Points on the display: the 15-bit sprite's left and right halves, the 4-bit sprite.
struct Probe {
  const char* what;
  int x, y;    // display pixel
  Rgb native;  // the title's texel there
};
const Probe kLeft{"15-bit left", 48, 96, of15(texel15(16, 32))};
const Probe kRight{"15-bit right", 80, 96, of15(texel15(48, 32))};
const Probe kFour{"4-bit", 192, 96, of15(palette(index4(32, 32)))};

bool near(const Rgb& a, const Rgb& b, int tol = 14) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

struct Image {
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  Rgb at(int x, int y) const {
    const unsigned char* p = &px[(size_t(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
};
Image load(const std::string& path) {
  Image im;
  int n = 0;
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
  if (file.empty()) return im;
  if (unsigned char* p = stbi_load_from_memory(file.data(), int(file.size()), &im.w, &im.h, &n, 3)) {
    im.px.assign(p, p + size_t(im.w) * im.h * 3);
    stbi_image_free(p);
  }
  return im;
}

std::string show(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

fs::path scratch() { return test_scratch_dir("hdtp"); }

// One run of the program with its debug server.
struct ProgramRun {
  int port = 0;
  std::future<PlatProcessResult> child;
  PlatProcessResult result;
  json ask(const std::string& req) { return debug_ask(port, req); }
  void wait_frames(uint64_t frames) {
    uint64_t frame = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (frame < frames && std::chrono::steady_clock::now() < until) {
      json f = ask("{\"cmd\":\"frame\",\"id\":1}");
      if (!f.is_discarded() && f.value("ok", false))
        frame = f["frame"].get<uint64_t>();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  uint64_t frame() {
    json f = ask("{\"cmd\":\"frame\",\"id\":1}");
    return f.is_discarded() ? 0 : f.value("frame", uint64_t(0));
  }
  PlatProcessResult& quit() {
    ask("{\"cmd\":\"quit\",\"id\":99}");
    result = child.get();
    return result;
  }
};

void start(ProgramRun* run, const Xvfb& x, const std::string& renderer, const fs::path& root, const fs::path& cards,
           std::vector<std::string> env = {}, const std::string& program = KESTROVA_PROGRAM) {
  run->port = debug_free_port();
  env.insert(env.end(), {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                         "LIBGL_ALWAYS_SOFTWARE=1", "PSX_GL_VRAM_BUDGET_MB=256", "PSX_DEBUG_SERVER=1",
                         "PSX_TEST_MAX_FRAMES=200000", "PSX_INTERNAL_RESOLUTION=480",
                         "TOLVANE_HD_TEXTURE_ROOT=" + root.string()});
  std::vector<std::string> argv{program, "--renderer", renderer, "--hidden-window", "--debug-port",
                                std::to_string(run->port), "--memcard-dir", cards.string(),
                                kestrova_testdata("guest/hd_textures.exe")};
  run->child = std::async(std::launch::async, [argv, env] {
    PlatProcessResult r;
    if (!plat_process_run(argv, env, 150000, &r)) r.exit_code = -2;
    return r;
  });
}

struct Shots {
  Image hires, native;
  json hd;
};

// Both screenshots and the session's figures after `frames` frames.
Shots shots(ProgramRun* run, uint64_t frames, const std::string& tag) {
  run->wait_frames(frames);
  Shots s;
  // The debug server writes into its working folder, this test's.
  const std::string stem = "hdtp_" + std::to_string(::getpid()) + "_" + tag;
  const fs::path hi = stem + "_hires.png", lo = stem + "_file.png";
  run->ask("{\"cmd\":\"screenshot_hires\",\"id\":2,\"path\":\"" + hi.string() + "\"}");
  run->ask("{\"cmd\":\"screenshot_file\",\"id\":3,\"path\":\"" + lo.string() + "\"}");
  s.hd = run->ask("{\"cmd\":\"hd_textures\",\"id\":4}");
  s.hires = load(hi.string());
  s.native = load(lo.string());
  fs::remove(hi);
  fs::remove(lo);
  return s;
}

// The hires shot shows `want` at the probe (the title's texel when null);
// the guest VRAM shows the title's texel in every case.
void expect_probe(const Shots& s, const Probe& p, const Rgb* want, const std::string& what) {
  ASSERT_EQ(s.hires.w, 640) << what;
  ASSERT_EQ(s.native.w, 320) << what;
  const Rgb hi = s.hires.at(2 * p.x + 1, 2 * p.y + 1), lo = s.native.at(p.x, p.y);
  EXPECT_TRUE(near(lo, p.native)) << what << " " << p.what << ": VRAM " << show(lo) << " not the title's " << show(p.native);
  const Rgb expect = want ? *want : p.native;
  EXPECT_TRUE(near(hi, expect)) << what << " " << p.what << ": hires " << show(hi) << ", want " << show(expect);
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

Bytes solid_rgba(uint32_t w, uint32_t h, Rgb c) {
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = uint8_t(c.r), px[i + 1] = uint8_t(c.g), px[i + 2] = uint8_t(c.b), px[i + 3] = 255;
  return px;
}
Bytes solid_png(uint32_t w, uint32_t h, Rgb c) { return png_encode(w, h, kPngRgba, solid_rgba(w, h, c)); }
Bytes solid_jpeg(uint32_t w, uint32_t h, Rgb c) {
  Bytes rgb;
  for (uint32_t i = 0; i < w * h; ++i) rgb.push_back(uint8_t(c.r)), rgb.push_back(uint8_t(c.g)), rgb.push_back(uint8_t(c.b));
  return jpeg_encode(w, h, rgb);
}

constexpr Rgb kMagenta{255, 0, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// ---- CRC-32 pack -----------------------------------------------------------------------------

TEST(HdTexturesProgram, CrcPackReplacesAndASavedSlotKeepsItWithoutANewUpload) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const fs::path pack = scratch() / "crc-pack", cards = scratch() / "crc-cards";
  fs::create_directories(pack);
  fs::create_directories(cards);
  std::ofstream(pack / "Hashes.ini") << "";
  char name[64];
  std::snprintf(name, sizeof name, "%08x-00000000.png", crc_words(words15()));
  write_file((pack / name).string(), solid_png(128, 128, kMagenta));
  // The 4-bit texture's image is damaged: counted failed, the title's texture stays.
  std::snprintf(name, sizeof name, "%08x-%08x.png", crc_words(words4()), crc_words(palette_words()));
  Bytes damaged = solid_png(128, 128, kBlue);
  damaged.resize(damaged.size() / 2);
  write_file((pack / name).string(), damaged);

  ProgramRun run;
  start(&run, x, "opengl", pack, cards);
  Shots s = shots(&run, 120, "crc");
  expect_probe(s, kLeft, &kMagenta, "CRC-32 pack");
  expect_probe(s, kFour, nullptr, "CRC-32 pack, damaged image");
  EXPECT_EQ(s.hd.value("format", 0), 1) << s.hd.dump();
  EXPECT_EQ(s.hd.value("backend", ""), "opengl") << s.hd.dump();
  EXPECT_EQ(s.hd.value("replacement_backend_supported", false), true) << s.hd.dump();
  EXPECT_GT(s.hd.value("applied_draws", 0), 0) << s.hd.dump();
  // The slot is saved while the replacement shows.
  json saved = run.ask("{\"cmd\":\"savestate\",\"id\":5,\"slot\":0,\"op\":\"save\"}");
  EXPECT_EQ(saved.value("ok", false), true) << saved.dump();
  const uint64_t f = run.frame();
  run.wait_frames(f + 30);
  PlatProcessResult& r = run.quit();
  EXPECT_TRUE(has(r.output, "hd_textures ready")) << r.output;
  EXPECT_TRUE(has(r.output, "tolvane: texture pack: preloaded 1/2 images")) << r.output;
  EXPECT_TRUE(has(r.output, " 1 failed (0 worker errors)")) << r.output;
  EXPECT_TRUE(has(r.output, "tolvane: texture pack '" + pack.string() + "': 2 replacements")) << r.output;
  bool residency = false;
  for (auto& e : fs::recursive_directory_iterator(cards)) residency |= has(e.path().filename().string(), "hdres");
  EXPECT_TRUE(residency) << "no residency file beside the slot";

  // With the render thread the notes reach the session in drawing order on
  // that thread, against its own VRAM copy.
  {
    const fs::path d = scratch() / "rth";
    fs::create_directories(d);
    kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
    std::ofstream(d / "settings.toml") << "[video]\nrender_thread = true\n";
    ProgramRun rth;
    start(&rth, x, "opengl", pack, scratch() / "rth-cards", {}, (d / "kestrova").string());
    Shots t = shots(&rth, 120, "crc_rth");
    expect_probe(t, kLeft, &kMagenta, "render thread");
    expect_probe(t, kFour, nullptr, "render thread, damaged image");
    PlatProcessResult& rr = rth.quit();
    EXPECT_TRUE(has(rr.output, "tolvane: render thread on")) << rr.output;
  }

  // The next start loads the slot: the guest never uploads again.
  ProgramRun again;
  start(&again, x, "opengl", pack, cards, {"PSX_LOAD_SLOT=0"});
  Shots t = shots(&again, 90, "crc_loaded");
  expect_probe(t, kLeft, &kMagenta, "after the slot load");
  PlatProcessResult& r2 = again.quit();
  EXPECT_FALSE(has(r2.output, "hd_textures ready")) << "the guest started over\n" << r2.output;
  EXPECT_FALSE(has(r2.output, "HD texture residency not restored")) << r2.output;
}

// ---- XXH3 pack, named after dumps ---------------------------------------------------------------

std::vector<std::string> dump_names(const fs::path& dumps) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dumps, ec))
    if (e.path().extension() == ".png") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HdTexturesProgram, DumpsOnSoftwareNameAnXxhPackThatOpenGlDraws) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const fs::path pack = scratch() / "xxh-dumps", cards = scratch() / "xxh-cards";
  fs::create_directories(pack / "replacements");
  fs::create_directories(cards);
  std::ofstream(pack / "config.yaml") << "DumpC16Textures: true\n";

  // Dumping on software, switched on and off over the debug server.
  {
    ProgramRun run;
    start(&run, x, "software", pack, cards);
    run.wait_frames(60);
    json on = run.ask("{\"cmd\":\"hd_textures\",\"id\":2,\"dump\":1}");
    EXPECT_EQ(on.value("dump", false), true) << on.dump();
    EXPECT_EQ(on.value("backend", ""), "software") << on.dump();
    EXPECT_EQ(on.value("replacement_backend_supported", true), false) << on.dump();
    run.wait_frames(run.frame() + 60);
    json off = run.ask("{\"cmd\":\"hd_textures\",\"id\":3,\"dump\":0}");
    EXPECT_EQ(off.value("dump", true), false) << off.dump();
    EXPECT_GE(off.value("dumped_textures", 0), 2) << off.dump();
    json bad = run.ask("{\"cmd\":\"hd_textures\",\"id\":4,\"dump\":2}");
    EXPECT_EQ(bad.value("error", ""), "replacements and dump must be 0 or 1") << bad.dump();
    run.quit();
  }
  const std::vector<std::string> names = dump_names(pack / "dumps");
  std::string c16, p4;
  for (const std::string& n : names) {
    if (has(n, "-C16-")) c16 = n;
    if (has(n, "-P4-")) p4 = n;
  }
  ASSERT_FALSE(c16.empty()) << "no 15-bit dump";
  ASSERT_FALSE(p4.empty()) << "no 4-bit dump";

  // The dumps copied into replacements: the next run replaces those textures.
  {
    const fs::path copied = scratch() / "xxh-copied";
    fs::create_directories(copied / "replacements");
    for (const std::string& n : {c16, p4})
      fs::copy_file(pack / "dumps" / (n + ".png"), copied / "replacements" / (n + ".png"));
    ProgramRun run;
    start(&run, x, "opengl", copied, cards);
    Shots s = shots(&run, 120, "copied");
    EXPECT_GE(s.hd.value("replacement_count", 0), 2) << s.hd.dump();
    EXPECT_GT(s.hd.value("ready_draws", 0), 0) << s.hd.dump();
    EXPECT_GT(s.hd.value("applied_draws", 0), 0) << s.hd.dump();
    expect_probe(s, kLeft, nullptr, "dumps as replacements");
    expect_probe(s, kFour, nullptr, "dumps as replacements");
    run.quit();
  }

  // Named after the dumps: the 15-bit texture in two pieces (PNG, WebP), the 4-bit one as JPEG.
  XxhTextureKey whole{}, four{};
  ASSERT_EQ(xxh_texture_parse_name(c16.c_str(), &whole), 1) << c16;
  ASSERT_EQ(xxh_texture_parse_name(p4.c_str(), &four), 1) << p4;
  ASSERT_EQ(whole.width, 64);
  XxhTextureKey left = whole, right = whole;
  left.width = 32;
  right.offset_x = uint16_t(whole.offset_x + 32);
  right.width = 32;
  char ln[192], rn[192], fn[192];
  ASSERT_EQ(xxh_texture_format_name(&left, ln, sizeof ln), 1);
  ASSERT_EQ(xxh_texture_format_name(&right, rn, sizeof rn), 1);
  ASSERT_EQ(xxh_texture_format_name(&four, fn, sizeof fn), 1);
  const fs::path xp = scratch() / "xxh-pack";
  fs::create_directories(xp / "replacements" / "nested");
  write_file((xp / "replacements" / (std::string(ln) + ".png")).string(), solid_png(64, 128, kRed));
  write_file((xp / "replacements" / "nested" / (std::string(rn) + ".webp")).string(),
             webp_encode_lossless(64, 128, solid_rgba(64, 128, kGreen)));
  write_file((xp / "replacements" / (std::string(fn) + ".jpg")).string(), solid_jpeg(128, 128, kBlue));
  {
    ProgramRun run;
    start(&run, x, "opengl", xp, cards);
    Shots s = shots(&run, 120, "xxh");
    expect_probe(s, kLeft, &kRed, "XXH3 pack");
    expect_probe(s, kRight, &kGreen, "XXH3 pack");
    expect_probe(s, kFour, &kBlue, "XXH3 pack");
    EXPECT_EQ(s.hd.value("format", 0), 2) << s.hd.dump();
    EXPECT_GT(s.hd.value("composition_builds", 0), 0) << s.hd.dump();
    // A request reconfigures the configured root only.
    json re = run.ask("{\"cmd\":\"hd_textures\",\"id\":6,\"replacements\":1,\"root\":\"/elsewhere\"}");
    EXPECT_EQ(re.value("root", ""), xp.string()) << re.dump();
    EXPECT_EQ(re.value("replacements", false), true) << re.dump();
    json rl = run.ask("{\"cmd\":\"hd_textures\",\"id\":7,\"reload\":1}");
    EXPECT_EQ(rl.value("ok", false), true) << rl.dump();
    PlatProcessResult& r = run.quit();
    EXPECT_TRUE(has(r.output, "tolvane: texture pack: preloaded 3/3 images")) << r.output;
  }

  // An image of 8193 x 1 and a link out of the pack: neither is used.
  const fs::path bad = scratch() / "xxh-bad", outside = scratch() / "outside";
  fs::create_directories(bad / "replacements");
  fs::create_directories(outside);
  write_file((bad / "replacements" / (c16 + ".png")).string(), solid_png(8193, 1, kRed));
  write_file((outside / "four.png").string(), solid_png(128, 128, kBlue));
  fs::create_symlink(outside / "four.png", bad / "replacements" / (p4 + ".png"));
  {
    ProgramRun run;
    start(&run, x, "opengl", bad, cards);
    Shots s = shots(&run, 120, "bad");
    expect_probe(s, kLeft, nullptr, "8193 x 1 image");
    expect_probe(s, kFour, nullptr, "link out of the pack");
    PlatProcessResult& r = run.quit();
    EXPECT_TRUE(has(r.output, "tolvane: texture pack: preloaded 0/1 images")) << r.output;
    EXPECT_TRUE(has(r.output, " 1 failed (0 worker errors)")) << r.output;
    EXPECT_TRUE(has(r.output, "replacement outside the pack folder")) << r.output;
  }
}


// ---- Texture packs handed over by mods ------------------------------------------------------------

// A package whose one feature holds a texture-pack folder resource, with
// `default_line` ("" for none).
std::string pack_manifest(const std::string& id, const std::string& default_line) {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
         "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
         "texture_game_id = \"HDTEST\"\n" + default_line;
}
std::string feature_on(const std::string& id) {
  return "format_version = 2\n[[package]]\nid = \"" + id + "\"\n[[feature]]\npackage_id = \"" + id +
         "\"\nid = \"hd\"\nenabled = true\n";
}

TEST(HdTexturesProgram, AModsTexturePackTakesThePlaceOfTheVariablesAndOneWithoutADefaultGetsAFolder) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const fs::path d = scratch() / "modpack";
  fs::remove_all(d);
  fs::create_directories(d);
  kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
  const fs::path mods = d / "mods";
  char name[64];
  std::snprintf(name, sizeof name, "%08x-00000000.png", crc_words(words15()));
  // The mod's CRC-32 pack inside its package: magenta.
  const fs::path pkg = mods / "installed" / "hdpack" / "1.0.0";
  fs::create_directories(pkg / "pack");
  std::ofstream(pkg / "manifest.toml") << pack_manifest("hdpack", "default = \"pack\"\n");
  std::ofstream(pkg / "pack" / "Hashes.ini") << "";
  write_file((pkg / "pack" / name).string(), solid_png(128, 128, kMagenta));
  std::ofstream(mods / "state.toml") << feature_on("hdpack");
  // The variable names another pack: green.
  const fs::path other = d / "other-pack";
  fs::create_directories(other);
  std::ofstream(other / "Hashes.ini") << "";
  write_file((other / name).string(), solid_png(128, 128, kGreen));

  ProgramRun run;
  start(&run, x, "opengl", other, d / "cards", {}, (d / "kestrova").string());
  Shots s = shots(&run, 120, "modpack");
  expect_probe(s, kLeft, &kMagenta, "the mod's pack");
  PlatProcessResult& r = run.quit();
  EXPECT_TRUE(has(r.output, "tolvane: texture pack '" + (pkg / "pack").string() + "'")) << r.output;

  // Without a default the pack's folder is made below the mods root; empty,
  // it configures nothing and the variable's pack shows.
  fs::remove_all(mods);
  const fs::path gen = mods / "installed" / "hdgen" / "1.0.0";
  fs::create_directories(gen);
  std::ofstream(gen / "manifest.toml") << pack_manifest("hdgen", "");
  std::ofstream(mods / "state.toml") << feature_on("hdgen");
  ProgramRun second;
  start(&second, x, "opengl", other, d / "cards", {}, (d / "kestrova").string());
  Shots t = shots(&second, 120, "modgen");
  expect_probe(t, kLeft, &kGreen, "an empty generated pack");
  PlatProcessResult& r2 = second.quit();
  EXPECT_TRUE(fs::is_directory(mods / "texture-packs" / "hdgen" / "hd" / "pack")) << r2.output;
}

}  // namespace
