// Texture dumps of XXH3-layout packs: the RGBA PNG files, names and pixels of
// dumped textures, never overwriting, the latched write error, the bounded
// queue and the dump history. These tests also run in the ThreadSanitizer
// build (test_gpu_textures_tsan).
#include "runtime/image/png_write.h"
#include "runtime/platform/platform_file.h"
#include "tests/gpu/textures/xxh_test_pack.h"
#include "tests/wait_until.h"

#include <stb/stb_image.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Feeds uploads and draws from a fake VRAM to a pack and checks the PNG files that its background
// writer leaves in the dumps folder. Tracking an upload registers a source, a dump draw records
// its use with a palette, and a flush turns the records into jobs and waits for them, so tests
// read the folder after flushing. PaletteScene holds the common setup and predicts file names from
// the same VRAM words. Later tests call enqueue_dump and record_usage directly to reach the limits
// on queue, history and records, and hold png_writer_mutex to stall the writer.
Bytes read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// rgba stays empty when decoding fails, so the tests assert the width before they index pixels.
struct Decoded {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

Decoded decode_png(const Bytes& png) {
  Decoded d;
  int n = 0;
  // The final 4 asks for RGBA output whatever the file stores, so the result says nothing about
  // the file's own colour type.
  unsigned char* px = stbi_load_from_memory(png.data(), int(png.size()), &d.w, &d.h, &n, 4);
  EXPECT_NE(px, nullptr);
  if (px) {
    d.rgba.assign(px, px + size_t(d.w) * d.h * 4);
    stbi_image_free(px);
  }
  return d;
}

std::vector<std::string> dump_files(const TestPack& t) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception. Directory
  // order is unspecified, hence the sort.
  for (const auto& e : fs::directory_iterator(t.root + "/dumps", ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string numbered(const char* prefix, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
  return buf;
}

// The buffer size is what counts against the queue's byte limit: 4 bytes for 1x1, 2048 * 2048 * 4
// = 16 MiB for the large images.
std::shared_ptr<XxhTextureImage> tiny_image(uint32_t w = 1, uint32_t h = 1) {
  auto img = std::make_shared<XxhTextureImage>();
  img->width = w;
  img->height = h;
  img->rgba.assign(size_t(w) * h * 4, 0x5A);
  return img;
}

// The pack's worker runs below normal priority.
template <class Pred>
bool wait_for(Pred pred) {
  return test_wait::until(pred);
}

// The sizes follow from stored, uncompressed deflate blocks. 1x1 is one row of 1 filter byte and 4
// pixel bytes, 11 bytes of zlib header, block header and checksum, and 57 of PNG framing: 5 + 11 +
// 57 = 73. 64x255 gives 255 * 257 = 65535 bytes, exactly one full block. One more row needs a
// second block header of 5 bytes: 65792 + 16 + 57 = 65865.
TEST(XxhTextureDump, RgbaPngSizesAndDecode) {
  struct Case {
    uint32_t w, h;
    long size;
  } cases[] = {{1, 1, 73}, {64, 255, 65603}, {64, 256, 65865}, {64, 64, 16516}};
  for (const Case& c : cases) {
    std::vector<uint8_t> px(size_t(c.w) * c.h * 4);
    // Neighbouring bytes differ, so swapped channels or shifted rows would show in the comparison.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + i / 7);
    FILE* f = std::tmpfile();
    ASSERT_EQ(png_write_channels(f, px.data(), c.w, c.h, 4), 1);
    EXPECT_EQ(std::ftell(f), c.size) << c.w << "x" << c.h;
    Bytes png(size_t(std::ftell(f)));
    std::rewind(f);
    ASSERT_EQ(std::fread(png.data(), 1, png.size(), f), png.size());
    std::fclose(f);
    // Offset 25 is 8 bytes of signature, 8 of chunk length and type, 8 of width and height, and 1
    // of bit depth.
    EXPECT_EQ(png[25], 6);  // colour type RGBA
    Decoded d = decode_png(png);
    EXPECT_EQ(d.w, int(c.w));
    EXPECT_EQ(d.h, int(c.h));
    EXPECT_EQ(d.rgba, px);
  }
  FILE* f = std::tmpfile();
  uint8_t one[4] = {};
  EXPECT_EQ(png_write_channels(f, one, 1, 1, 2), 0);
  std::fclose(f);
}

// A 4-bit upload of 4 x 16 words (16 x 16 texels) whose indices run 3..7,
// with a CLUT at (0, 480) holding the alpha cases.
struct PaletteScene {
  FakeVram v;
  TestPack t;
  explicit PaletteScene(const std::string& config = "") : t(config) {
    for (uint32_t r = 0; r < 16; ++r)
      for (uint32_t c = 0; c < 4; ++c) {
        uint16_t word = 0;
        // The leftmost texel sits in the lowest four bits: word (0, 0) holds the indices 3, 4, 5,
        // 6 and becomes 0x6543.
        for (uint32_t k = 0; k < 4; ++k) word |= uint16_t((3 + (c * 4 + k + r) % 5) << (4 * k));
        v.at(c, r) = word;
      }
    // Indices 3 to 7 select 0x0000, 0x8000, 0x001F, 0x7C00 and 0x83E0. The first three entries are
    // not used by any texel, and the last eight are zero.
    const uint16_t clut[16] = {0x1111, 0x2222, 0x3333, 0x0000, 0x8000, 0x001F, 0x7C00, 0x83E0};
    for (uint32_t i = 0; i < 16; ++i) v.at(i, 480) = clut[i];
    t.open();
    EXPECT_EQ(xxh_texture_pack_track_upload(t.pack, 0, 0, 4, 16, v.w.data(), v.w.size()), 1);
  }
  // Returns 1 when the draw recorded something new, 0 when it added nothing and -1 once a write
  // error is latched.
  int draw(int semi) {
    HdTextureDrawQuery q = draw_query(v, 0, 0, 0, 0, 15, 0, 15, 0, 480);
    return xxh_texture_pack_dump_draw(t.pack, &q, semi, nullptr, 0);
  }
  // Hashes the VRAM as it is now, so the scene's words must not change between the draw and this
  // call. With range reduction the indices 3..7 go with 7 - 3 + 1 = 5 palette words; without it,
  // 0..15 go with 16.
  std::string expected_name(bool st, uint8_t pmin, uint8_t pmax, uint32_t pal_words) {
    XxhTextureKey k = make_key(0, 0, v.rect_hash(0, 0, 4, 16), v.words_hash(0, 480, pal_words), 4, 16, 0, 0, 16, 16,
                               pmin, pmax, st ? 1 : 0);
    return key_name(k) + ".png";
  }
};

TEST(XxhTextureDump, ReducedPaletteNameAndAlphaCases) {
  PaletteScene s;
  EXPECT_EQ(s.draw(1), 1);
  EXPECT_EQ(s.draw(1), 0);  // nothing new
  XxhTexturePackInfo info;
  xxh_texture_pack_get_info(s.t.pack, &info);
  EXPECT_EQ(info.pending_sources, 1u);
  EXPECT_EQ(info.pending_records, 1u);
  char msg[128] = "";
  ASSERT_EQ(xxh_texture_pack_flush_dumps(s.t.pack, msg, sizeof msg), 1) << msg;
  xxh_texture_pack_get_info(s.t.pack, &info);
  EXPECT_EQ(info.dumps_queued, 1u);
  EXPECT_EQ(info.pending_sources, 0u);
  const std::string name = s.expected_name(true, 3, 7, 5);
  ASSERT_EQ(dump_files(s.t), std::vector<std::string>{name});
  Decoded d = decode_png(read_bytes(s.t.root + "/dumps/" + name));
  ASSERT_EQ(d.w, 16);
  ASSERT_EQ(d.h, 16);
  // Texel (k, 0) has index 3 + k % 5.
  auto px = [&](int x) { return &d.rgba[size_t(x) * 4]; };
  EXPECT_EQ(px(0)[3], 0);    // 0x0000
  // Bit 15 gives alpha 143 only together with a semi-transparent draw; the opaque scene below
  // expects 255 for the same entry.
  EXPECT_EQ(px(1)[3], 143);  // 0x8000, semi-transparent
  EXPECT_EQ(px(2)[0], 255);  // 0x001F: red
  EXPECT_EQ(px(2)[3], 255);
  EXPECT_EQ(px(3)[2], 255);  // 0x7C00: blue
  EXPECT_EQ(px(4)[1], 255);  // 0x83E0: green, bit 15
  EXPECT_EQ(px(4)[3], 143);
  // A flush drops the usage records, unlike a checkpoint, which keeps them.
  EXPECT_EQ(s.t.pack->usage_records, 0u);

  PaletteScene opaque;
  EXPECT_EQ(opaque.draw(0), 1);
  ASSERT_EQ(xxh_texture_pack_flush_dumps(opaque.t.pack, nullptr, 0), 1);
  Decoded o = decode_png(read_bytes(opaque.t.root + "/dumps/" + opaque.expected_name(false, 3, 7, 5)));
  ASSERT_EQ(o.w, 16);
  EXPECT_EQ(o.rgba[4 + 3], 255);  // 0x8000 without semi-transparency
  EXPECT_EQ(o.rgba[3], 0);

  PaletteScene forced("DumpTextureForceAlphaChannel: true\nReducePaletteRange: false\n");
  // Drawn as semi-transparent, yet the expected name has that flag off: forced alpha removes the
  // difference, and even 0x0000 comes out as 255.
  EXPECT_EQ(forced.draw(1), 1);
  ASSERT_EQ(xxh_texture_pack_flush_dumps(forced.t.pack, nullptr, 0), 1);
  Decoded f = decode_png(read_bytes(forced.t.root + "/dumps/" + forced.expected_name(false, 0, 15, 16)));
  ASSERT_EQ(f.w, 16);
  for (int i = 0; i < 16 * 16; ++i) ASSERT_EQ(f.rgba[size_t(i) * 4 + 3], 255);
}

// Uploads are measured in words, so at 4 bits 4 words are 16 texels and 3 words are 12. The cases
// show that 16 texels is enough on either axis and that 12 or 15 is too few.
TEST(XxhTextureDump, ThresholdsAndDepth) {
  FakeVram v;
  struct Case {
    uint32_t w, h;
    bool dumped;
  } cases[] = {{4, 16, true}, {3, 16, false}, {4, 15, false}};
  for (const Case& c : cases) {
    TestPack t;
    t.open();
    xxh_texture_pack_track_upload(t.pack, 0, 0, c.w, c.h, v.w.data(), v.w.size());
    HdTextureDrawQuery q = draw_query(v, 0, 0, 0, 0, 63, 0, 63, 0, 480);
    // The small uploads are recorded as well; the size test takes effect when the flush finalises
    // the source.
    EXPECT_EQ(xxh_texture_pack_dump_draw(t.pack, &q, 0, nullptr, 0), 1);
    ASSERT_EQ(xxh_texture_pack_flush_dumps(t.pack, nullptr, 0), 1);
    EXPECT_EQ(dump_files(t).size(), c.dumped ? 1u : 0u) << c.w << "x" << c.h;
  }
  // A 15-bit draw with DumpC16Textures off records nothing and is not counted.
  TestPack t;
  t.open();
  xxh_texture_pack_track_upload(t.pack, 0, 0, 16, 16, v.w.data(), v.w.size());
  HdTextureDrawQuery q = draw_query(v, 0, 0, 2, 0, 15, 0, 15);
  EXPECT_EQ(xxh_texture_pack_dump_draw(t.pack, &q, 0, nullptr, 0), 0);
  EXPECT_EQ(t.pack->dump_calls, 0u);
  // The source is still marked as drawn, though nothing was recorded for dumping.
  EXPECT_TRUE(t.pack->uploads[0].source->drawn);
  EXPECT_EQ(xxh_texture_pack_dump_draw(nullptr, &q, 0, nullptr, 0), -1);
  EXPECT_EQ(xxh_texture_pack_flush_dumps(t.pack, nullptr, 0), 1);  // nothing queued
  EXPECT_EQ(xxh_texture_pack_flush_dumps(nullptr, nullptr, 0), -1);
  EXPECT_EQ(xxh_texture_pack_checkpoint_dumps(nullptr, nullptr, 0), -1);
  HdTextureDrawQuery bad = draw_query(v, 32, 0, 2, 0, 15, 0, 15);
  EXPECT_EQ(xxh_texture_pack_dump_draw(t.pack, &bad, 0, nullptr, 0), 0);
}

// Two conditions must meet: the call count reaches a multiple of 256 and dump_timer has passed.
// Repeated draws add no record but still count as calls.
TEST(XxhTextureDump, CheckpointEvery256thCallOnceASecond) {
  PaletteScene s;
  s.t.pack->dump_timer = std::chrono::steady_clock::now() + std::chrono::hours(1);
  for (int i = 0; i < 256; ++i) s.draw(0);
  EXPECT_EQ(s.t.pack->dumps_queued, 0u);  // the 256th call, before the timer
  // The clock now allows a checkpoint, but the count stands at 256, so it takes another 256 draws
  // to reach the next multiple.
  s.t.pack->dump_timer = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (int i = 0; i < 256; ++i) s.draw(0);
  EXPECT_EQ(s.t.pack->dumps_queued, 1u);
  EXPECT_EQ(s.t.pack->usage_records, 1u);  // the checkpoint keeps its records
  EXPECT_FALSE(s.t.pack->sources.front()->pending);
}

TEST(XxhTextureDump, ExistingTargetKeepsItsBytes) {
  PaletteScene s;
  const std::string target = s.t.root + "/dumps/" + s.expected_name(false, 3, 7, 5);
  write_text(target, "painted by hand");
  EXPECT_EQ(s.draw(0), 1);
  // A name that is already taken is not an error: the flush succeeds and no message is logged.
  EXPECT_EQ(xxh_texture_pack_flush_dumps(s.t.pack, nullptr, 0), 1);
  Bytes kept = read_bytes(target);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "painted by hand");
  EXPECT_EQ(dump_files(s.t).size(), 1u);  // no temporary left behind
  EXPECT_EQ(s.t.message(), "");
  // The platform's publish refuses an existing name and keeps the source file.
  write_text(s.t.root + "/a", "new");
  EXPECT_EQ(plat_file_publish_new(s.t.root + "/a", target), EEXIST);
  EXPECT_TRUE(fs::exists(s.t.root + "/a"));
  EXPECT_EQ(plat_file_publish_new(s.t.root + "/a", s.t.root + "/b"), 0);
  EXPECT_FALSE(fs::exists(s.t.root + "/a"));
}

// Runs once with a plain file in place of the dumps folder and once with a symbolic link to
// another folder. The link is refused too, so nothing is written outside the pack.
TEST(XxhTextureDump, UnwritableDumpsFolderLatchesTheError) {
  for (bool link : {false, true}) {
    PaletteScene s;
    TempDir outside;
    fs::create_directories(s.t.root);
    if (link)
      ASSERT_EQ(symlink(outside.path.c_str(), (s.t.root + "/dumps").c_str()), 0);
    else
      write_text(s.t.root + "/dumps", "a file");
    // The draw succeeds because it just records in memory; the folder is first needed when the
    // flush writes.
    EXPECT_EQ(s.draw(0), 1);
    char msg[256] = "";
    EXPECT_EQ(xxh_texture_pack_flush_dumps(s.t.pack, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg).rfind("cannot create texture dump directory: ", 0), 0u) << msg;
    char again[256] = "";
    EXPECT_EQ(s.draw(0), -1);
    HdTextureDrawQuery q = draw_query(s.v, 0, 0, 0, 0, 15, 0, 15, 0, 480);
    EXPECT_EQ(xxh_texture_pack_dump_draw(s.t.pack, &q, 0, again, sizeof again), -1);
    EXPECT_STREQ(again, msg);
    EXPECT_NE(s.t.message().find(msg), std::string::npos);
    EXPECT_TRUE(fs::is_empty(outside.path));
    // Only a reset clears it.
    xxh_texture_pack_reset_dump(s.t.pack);
    EXPECT_EQ(s.t.pack->work.worker_error, "");
    // The dumps path is still unusable, so success here means that the reset left nothing to
    // write.
    EXPECT_EQ(xxh_texture_pack_flush_dumps(s.t.pack, nullptr, 0), 1);
  }
}

TEST(XxhTextureDump, DestroyWritesPendingDumps) {
  std::string dumps;
  {
    PaletteScene s;
    EXPECT_EQ(s.draw(0), 1);
    dumps = s.t.root + "/dumps";
    // No flush comes first, so destroy itself has to write the pending dump and wait for the file.
    xxh_texture_pack_destroy(s.t.pack);
    // Clears the handle, which dangles after the destroy.
    s.t.pack = nullptr;
    EXPECT_EQ(std::distance(fs::directory_iterator(dumps), fs::directory_iterator()), 1);
  }
}

TEST(XxhTextureDump, NinthJobWaitsForTheWriter) {
  TestPack t;
  t.open();
  XxhTextureWorker& w = t.pack->work;
  std::unique_lock<std::mutex> writer(png_writer_mutex());  // holds the writer inside its first job
  ASSERT_TRUE(xxh_texture::enqueue_dump(t.pack, "job0", tiny_image()));
  // The writer must have taken job0 off the queue before the loop starts. Otherwise job0 could
  // still fill one of the eight places, and the last enqueue would block this thread while it
  // holds the mutex the writer needs.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.writer_busy;
  }));
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(xxh_texture::enqueue_dump(t.pack, numbered("job", i), tiny_image()));
  std::atomic<bool> done{false};
  std::thread ninth([&] {
    xxh_texture::enqueue_dump(t.pack, "job9", tiny_image());
    done = true;
  });
  // Gives the ninth thread time to reach the full queue; a missing limit would let it finish
  // within the pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    EXPECT_EQ(w.dump_queue.size(), 8u);
    // The job being written still counts: job0 plus eight queued jobs of 4 bytes each. job9 adds
    // nothing until it is accepted.
    EXPECT_EQ(w.queued_dump_bytes, 9u * 4);
  }
  // Must come before the join, since the ninth job gets its place only when the writer moves on.
  writer.unlock();
  ninth.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(xxh_texture_pack_flush_dumps(t.pack, nullptr, 0), 1);
  EXPECT_EQ(dump_files(t).size(), 10u);
  EXPECT_EQ(w.queued_dump_bytes, 0u);
}

// Three jobs are far below the limit of eight, so bytes alone can make the third wait. A total of
// exactly 32 MiB is accepted, and 4 bytes more are not. There is no need to wait for the writer to
// start, because a job in progress counts as well.
TEST(XxhTextureDump, ByteLimitMakesTheNextJobWait) {
  TestPack t;
  t.open();
  XxhTextureWorker& w = t.pack->work;
  std::unique_lock<std::mutex> writer(png_writer_mutex());
  ASSERT_TRUE(xxh_texture::enqueue_dump(t.pack, "big0", tiny_image(2048, 2048)));  // 16 MiB
  ASSERT_TRUE(xxh_texture::enqueue_dump(t.pack, "big1", tiny_image(2048, 2048)));  // 32 MiB in all
  std::atomic<bool> done{false};
  std::thread third([&] {
    xxh_texture::enqueue_dump(t.pack, "small", tiny_image());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  writer.unlock();
  third.join();
  EXPECT_EQ(xxh_texture_pack_flush_dumps(t.pack, nullptr, 0), 1);
  EXPECT_EQ(dump_files(t).size(), 3u);
  (void)w;
}

TEST(XxhTextureDump, HistoryForgetsTheOldestPast8192Names) {
  TestPack t;
  t.open();
  // The loop makes 8193 names, one more than the history holds, so n0 alone is dropped. The queue
  // takes eight jobs at a time, so the loop runs at the writer's pace.
  for (int i = 0; i <= 8192; ++i) ASSERT_TRUE(xxh_texture::enqueue_dump(t.pack, numbered("n", i), tiny_image()));
  EXPECT_EQ(xxh_texture_pack_flush_dumps(t.pack, nullptr, 0), 1);
  const XxhDumpHistory& h = *t.pack->history;
  EXPECT_EQ(h.order.size(), 8192u);
  EXPECT_EQ(h.names.count("n0"), 0u);
  EXPECT_EQ(h.names.count("n1"), 1u);
  EXPECT_EQ(h.names.count("n8192"), 1u);
  EXPECT_EQ(h.order.front(), "n1");
}

// The budget of 8192 records is shared by the whole pack. One record more, on a second source,
// finalises the first source and releases its 8192 records together, which leaves a count of 1.
TEST(XxhTextureDump, RecordBudgetFinalisesTheOldestFirst) {
  TestPack t;
  t.open();
  FakeVram v;
  // 8192 records on one source: palettes that differ in their first word.
  XxhSourceRef s = xxh_texture::capture_source(t.pack, XxhRect{0, 0, 1, 1}, v.w.data(), 0);
  XxhSourceRef s2 = xxh_texture::capture_source(t.pack, XxhRect{1, 0, 1, 1}, v.w.data(), 0);
  ASSERT_TRUE(s && s2);
  for (uint32_t i = 0; i < 8192; ++i) {
    // A new first palette word makes each draw a distinct record; with an unchanged palette it
    // would add nothing.
    v.at(0, 500) = uint16_t(i);
    HdTextureDrawQuery q = draw_query(v, 0, 0, 1, 0, 1, 0, 0, 0, 500);
    ASSERT_TRUE(xxh_texture::record_usage(t.pack, *s, XxhRect{0, 0, 1, 1}, q, false));
  }
  EXPECT_EQ(t.pack->usage_records, 8192u);
  v.at(0, 500) = 0xFFFF;
  HdTextureDrawQuery q = draw_query(v, 0, 0, 1, 0, 1, 0, 0, 0, 500);
  EXPECT_TRUE(xxh_texture::record_usage(t.pack, *s2, XxhRect{1, 0, 1, 1}, q, false));
  EXPECT_TRUE(s->records.empty());  // finalised (too small to dump) to make room
  EXPECT_EQ(t.pack->usage_records, 1u);
  // A source of another pack is never finalised through this one.
  TestPack other;
  other.open();
  // The call reports success but leaves the record of s2 in place.
  EXPECT_TRUE(xxh_texture::finalize_source(other.pack, *s2, false));
  EXPECT_EQ(s2->records.size(), 1u);
}

}  // namespace
