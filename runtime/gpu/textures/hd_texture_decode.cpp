// Decode cache and preload of CRC-32 layout packs.
//
// The draw path must never wait for a file: it asks for an image by key
// (hd_texture_pack_request_decode), the pack's worker thread reads and
// decodes it, and a later draw finds it ready (hd_texture_pack_acquire_decoded).
// Decoded images live under a byte budget with least-recently-used eviction;
// preloaded images are pinned, never evicted, and do not count against the
// budget. Handed-out pixels hold a shared reference, so they stay valid after
// eviction and after the pack is gone, until released.
//
// Images come from outside: each is probed first and decoded only when its
// header is sound, each side is at most 8192 pixels and the RGBA size fits
// the budget, so a small file that claims a huge image costs no memory. A
// damaged or oversize image becomes a failed key for the life of the pack.
//
// One mutex guards the cache; file reading and decoding run without it, and
// no other lock is taken while it is held. The worker starts with the first
// queued request and is joined by hd_texture_pack_destroy.
#include "runtime/gpu/textures/hd_texture_pack_internal.h"
#include "runtime/gpu/textures/texpreload.h"
#include "runtime/gpu/textures/texture_image.h"
#include "runtime/platform/platform_thread.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>

namespace {

using Image = std::shared_ptr<const HdDecodedImage>;
using ImageHandle = std::shared_ptr<const HdDecodedImage>;

uint64_t image_bytes(const HdDecodedImage& img) { return uint64_t(img.width) * img.height * 4; }

// Under the mutex: drops ready, unpinned images, least recently used first,
// until n more bytes fit the budget or nothing is left to drop.
void evict_decode_cache(HdTexturePack* p, uint64_t n) {
  while (p->used + n > p->budget) {
    auto victim = p->items.end();
    for (auto it = p->items.begin(); it != p->items.end(); ++it) {
      const HdDecodeItem& item = it->second;
      if (item.state != kHdDecodeReady || item.pinned) continue;
      if (victim == p->items.end() || item.last_use < victim->second.last_use) victim = it;
    }
    if (victim == p->items.end()) return;
    p->used -= victim->second.bytes;
    p->items.erase(victim);
  }
}

void decode_worker(HdTexturePack* p) {
  plat_thread_lower_priority();
  std::unique_lock<std::mutex> lock(p->mutex);
  for (;;) {
    p->wake.wait(lock, [p] { return p->stop || !p->queue.empty(); });
    if (p->stop) return;
    uint64_t key = p->queue.front();
    p->queue.pop_front();
    auto it = p->items.find(key);
    if (it == p->items.end()) continue;
    it->second.state = kHdDecodeDecoding;
    std::string path = it->second.path;
    uint64_t budget = p->budget;
    lock.unlock();
    Image img = hd_texture_decode_file(path, budget);
    lock.lock();
    it = p->items.find(key);
    if (it == p->items.end()) continue;
    if (img) {
      uint64_t b = image_bytes(*img);
      if (b <= p->budget) {
        evict_decode_cache(p, b);
        if (p->used + b <= p->budget) {
          HdDecodeItem& item = p->items[key];
          item.image = std::move(img);
          item.bytes = b;
          item.last_use = ++p->use_counter;
          item.state = kHdDecodeReady;
          p->used += b;
          continue;
        }
      }
    }
    p->items[key].state = kHdDecodeFailed;
  }
}

}  // namespace

std::shared_ptr<const HdDecodedImage> hd_texture_decode_file(const std::string& path, uint64_t budget) noexcept {
  try {
    std::vector<uint8_t> bytes;
    if (!hd_texture_read_file(path, &bytes)) return nullptr;
    DecodedTextureImage decoded;
    std::string error;
    if (!texture_image_decode(bytes.data(), bytes.size(), budget, decoded, error)) return nullptr;
    return hd_texture_image_from(decoded);
  } catch (...) {  // out of memory while reading or decoding: counted as failed
    return nullptr;
  }
}

std::shared_ptr<const HdDecodedImage> hd_texture_image_from(DecodedTextureImage& decoded) {
  auto img = std::make_shared<HdDecodedImage>();
  img->rgba = std::move(decoded.rgba);
  img->width = uint32_t(decoded.width);
  img->height = decoded.height;
  return img;
}

bool hd_texture_read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kHdDecodeMaxFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->resize(size_t(size));
  in.read(reinterpret_cast<char*>(out->data()), std::streamsize(size));
  if (in.gcount() != std::streamsize(size)) return false;
  return true;
}

void hd_texture_decode_shutdown(HdTexturePack* p) {
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->stop = true;
  }
  p->wake.notify_all();
  if (p->worker.joinable()) p->worker.join();
  std::lock_guard<std::mutex> lock(p->mutex);
  p->queue.clear();
}

int hd_texture_pack_request_decode(HdTexturePack* p, uint32_t texture_hash, uint32_t clut_hash) {
  if (!p) return -1;
  uint64_t key = hd_texture_key(texture_hash, clut_hash);
  auto entry = p->entries.find(key);
  if (entry == p->entries.end() || entry->second.ambiguous) return -1;
  std::lock_guard<std::mutex> lock(p->mutex);
  auto it = p->items.find(key);
  if (it != p->items.end()) {
    if (it->second.state == kHdDecodeReady) {
      it->second.last_use = ++p->use_counter;
      return 1;
    }
    return it->second.state == kHdDecodeFailed ? -1 : 0;
  }
  if (p->budget == 0) return -1;
  if (p->queue.size() >= kHdDecodeMaxQueued || p->stop) return 0;
  try {
    HdDecodeItem item;
    item.path = entry->second.path;
    p->items.emplace(key, std::move(item));
    p->queue.push_back(key);
    if (!p->worker_started) {
      p->worker = std::thread(decode_worker, p);
      p->worker_started = true;
    }
  } catch (...) {
    // No memory or no thread: forget the request; a later draw asks again.
    p->items.erase(key);
    if (!p->queue.empty() && p->queue.back() == key) p->queue.pop_back();
    return 0;
  }
  p->wake.notify_one();
  return 0;
}

int hd_texture_pack_acquire_decoded(HdTexturePack* p, uint32_t texture_hash, uint32_t clut_hash, HdTexturePixels* out) {
  if (!out) return -1;
  *out = HdTexturePixels{};
  if (!p) return -1;
  std::lock_guard<std::mutex> lock(p->mutex);
  auto it = p->items.find(hd_texture_key(texture_hash, clut_hash));
  if (it == p->items.end()) return 0;
  HdDecodeItem& item = it->second;
  if (item.state == kHdDecodeFailed) return -1;
  if (item.state != kHdDecodeReady) return 0;
  auto* handle = new (std::nothrow) ImageHandle(item.image);
  if (!handle) return -1;
  item.last_use = ++p->use_counter;
  out->pixels = item.image->rgba.data();
  out->width = item.image->width;
  out->height = item.image->height;
  out->stride = item.image->width * 4;
  out->handle = handle;
  return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
  if (!pixels) return;
  delete static_cast<ImageHandle*>(pixels->handle);
  *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* p, uint64_t bytes) {
  if (!p) return;
  std::lock_guard<std::mutex> lock(p->mutex);
  p->budget = bytes;
  evict_decode_cache(p, 0);
}

int hd_texture_pack_preload(HdTexturePack* p, uint64_t cap, unsigned threads, HdTexturePreloadStats* stats) {
  HdTexturePreloadStats local{};
  HdTexturePreloadStats& st = stats ? *stats : local;
  st = HdTexturePreloadStats{};
  if (!p) return -1;
  struct Candidate {
    uint64_t key;
    std::string path;
    uint8_t status;  // 0 not run, 1 loaded, 2 failed, 3 over the cap
    Image image;
    uint64_t bytes;
  };
  uint64_t pinned_bytes = 0;
  try {
    std::vector<Candidate> candidates;
    uint64_t budget;
    {
      std::lock_guard<std::mutex> lock(p->mutex);
      for (const auto& kv : p->items)
        if (kv.second.pinned) pinned_bytes += kv.second.bytes;
      budget = p->budget;
      for (const auto& kv : p->entries) {
        if (kv.second.ambiguous) continue;
        st.total++;
        auto it = p->items.find(kv.first);
        if (it != p->items.end() && it->second.pinned) st.loaded++;
        else candidates.push_back({kv.first, kv.second.path, 0, nullptr, 0});
      }
      if (pinned_bytes > cap) {
        st.failed = st.total - st.loaded;
        st.bytes = pinned_bytes;
        return -1;
      }
    }
    const uint64_t remaining = cap - pinned_bytes;
    std::atomic<uint64_t> taken{0};
    uint64_t errors = psx_texpreload::run(candidates.size(), threads, [&](uint64_t i) {
      Candidate& c = candidates[size_t(i)];
      c.status = 2;
      std::vector<uint8_t> bytes;
      if (!hd_texture_read_file(c.path, &bytes)) return;
      TextureImageProbe probe;
      std::string error;
      if (!texture_image_probe(bytes.data(), bytes.size(), budget, probe, error)) return;
      uint64_t d = uint64_t(probe.width) * probe.height * 4;
      uint64_t have = taken.load();
      do {
        if (d > remaining || have + d > remaining) {
          c.status = 3;
          return;
        }
      } while (!taken.compare_exchange_weak(have, have + d));
      DecodedTextureImage decoded;
      if (!texture_image_decode(bytes.data(), bytes.size(), budget, decoded, error) ||
          decoded.width != probe.width || decoded.height != probe.height) {
        taken.fetch_sub(d);
        return;
      }
      c.image = hd_texture_image_from(decoded);
      c.bytes = d;
      c.status = 1;
    });
    st.worker_errors = uint32_t(errors);
    std::lock_guard<std::mutex> lock(p->mutex);
    for (Candidate& c : candidates) {
      if (c.status == 3) st.over_cap++;
      if (c.status != 1) continue;
      auto it = p->items.find(c.key);
      if (it != p->items.end()) {
        HdDecodeItem& old = it->second;
        if (old.pinned || old.state == kHdDecodeQueued || old.state == kHdDecodeDecoding) continue;
        if (old.state == kHdDecodeReady) p->used -= old.bytes;
      }
      HdDecodeItem& item = p->items[c.key];
      item.state = kHdDecodeReady;
      item.path = c.path;
      item.image = std::move(c.image);
      item.bytes = c.bytes;
      item.last_use = ++p->use_counter;
      item.pinned = true;
      st.loaded++;
      pinned_bytes += c.bytes;
    }
    st.failed = st.total - st.loaded - st.over_cap;
    st.bytes = pinned_bytes;
    return st.loaded == st.total ? 1 : 0;
  } catch (...) {
    st.failed = st.total - st.loaded - st.over_cap;
    st.bytes = pinned_bytes;
    return -1;
  }
}
