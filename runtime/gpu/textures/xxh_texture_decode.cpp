// Decode cache and preload of XXH3-layout packs, and the pack's worker,
// which writes queued texture dumps (xxh_texture_dump.cpp) before it decodes.
//
// Draws ask for an entry (xxh_texture_pack_request_decode), the pack's one
// worker thread reads and decodes it below normal priority, and a later draw
// takes it (xxh_texture_pack_acquire_decoded). The cache is bounded by bytes
// (the decode budget, least recently used first out) and by count (512
// unpinned entries, 32 pending requests). Preload decodes in parallel under
// its own cap and pins what it loads; pinned images are never evicted and do
// not count against the budget. Handed-out pixels hold a shared reference,
// so eviction or the pack's end never pulls them away.
//
// One mutex guards the cache; reading and decoding run without it.
#include "runtime/gpu/textures/hd_texture_pack_internal.h"
#include "runtime/gpu/textures/texpreload.h"
#include "runtime/gpu/textures/texture_image.h"
#include "runtime/gpu/textures/xxh_texture_pack_internal.h"
#include "runtime/platform/platform_thread.h"

#include <atomic>
#include <exception>
#include <new>

namespace {

using Image = std::shared_ptr<const XxhTextureImage>;

// Widened to 64 bits before multiplying. An entry without an image counts as 0, so queued and
// failed entries can be subtracted without a special case.
uint64_t image_bytes(const Image& img) { return img ? uint64_t(img->width) * img->height * 4 : 0; }


// Under the mutex: the unpinned ready entry used longest ago, or end.
std::unordered_map<uint64_t, XxhTextureDecode>::iterator oldest_ready(XxhTextureWorker& w) {
  // A linear scan over the whole cache, which the limit on unpinned entries keeps short apart from
  // pinned ones.
  auto victim = w.decodes.end();
  for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
    if (it->second.pinned || it->second.state != kXxhDecodeReady) continue;
    if (victim == w.decodes.end() || it->second.last_use < victim->second.last_use) victim = it;
  }
  return victim;
}

// Under the mutex: evicts until n more bytes fit the budget or none is left.
void evict_for(XxhTextureWorker& w, uint64_t n) {
  // With n at 0 this just trims the cache to a lowered budget. It may return with too little room,
  // so a caller that needs the space must test again.
  while (w.decoded_bytes + n > w.decode_budget) {
    auto victim = oldest_ready(w);
    if (victim == w.decodes.end()) return;
    ++w.evictions;
    // The bytes are taken off first, since the erase destroys the entry that tells their number.
    w.decoded_bytes -= image_bytes(victim->second.image);
    w.decodes.erase(victim);
  }
}

void worker_main(XxhTextureWorker* w) {
  plat_thread_lower_priority();
  std::unique_lock<std::mutex> lock(w->mutex);
  for (;;) {
    w->wake.wait(lock, [w] { return w->stop || !w->dump_queue.empty() || !w->decode_queue.empty(); });
    // Dumps first, and all of them even when asked to stop.
    if (!w->dump_queue.empty()) {
      XxhDump job = std::move(w->dump_queue.front());
      w->dump_queue.pop_front();
      // Set before the lock is dropped: a flush waits for an empty queue and an idle writer, and
      // would otherwise return while the last file is still being written.
      w->writer_busy = true;
      lock.unlock();
      // The queue has one free place now, so a drawing thread waiting in enqueue_dump can test its
      // limits again.
      w->wake.notify_all();
      std::string error;
      // An exception leaving the thread function would terminate the process, so it becomes an
      // error text instead.
      try {
        error = xxh_texture::write_dump(job);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "texture dump allocation failed";
      } catch (...) {
        error = "texture dump allocation failed";
      }
      lock.lock();
      if (!error.empty()) w->worker_error = error;
      w->writer_busy = false;
      // The bytes stay counted until the write is over, because the image remains in memory that
      // long.
      w->queued_dump_bytes -= image_bytes(job.image);
      job.image.reset();
      lock.unlock();
      w->wake.notify_all();
      lock.lock();
      continue;
    }
    // Reached only with an empty dump queue; decodes still queued are dropped at a stop.
    if (w->stop) return;
    uint64_t index = w->decode_queue.front();
    w->decode_queue.pop_front();
    auto it = w->decodes.find(index);
    if (it == w->decodes.end()) continue;
    // Busy protects the entry while the lock is open, since eviction and preload both pass over
    // it.
    it->second.state = kXxhDecodeBusy;
    std::string path = it->second.path;
    uint64_t budget = w->decode_budget;
    lock.unlock();
    Image img = hd_texture_decode_file(path, budget);
    lock.lock();
    // The map may have grown during the decode, and a rehash invalidates iterators, so the entry
    // is looked up again.
    it = w->decodes.find(index);
    if (it == w->decodes.end()) continue;
    if (!img) {
      it->second.state = kXxhDecodeFailed;
      continue;
    }
    uint64_t n = image_bytes(img);
    if (w->decoded_bytes + n > w->decode_budget) {
      evict_for(*w, n);
      it = w->decodes.find(index);
    }
    // The budget may have been lowered during the decode, so even an emptied cache can be too
    // small.
    if (w->decoded_bytes + n > w->decode_budget) {
      it->second.state = kXxhDecodeFailed;
      continue;
    }
    it->second.image = std::move(img);
    w->decoded_bytes += n;
    ++w->decoded_count;
    it->second.state = kXxhDecodeReady;
    it->second.last_use = ++w->use_tick;
  }
}

}  // namespace

namespace xxh_texture {

// Both callers hold the mutex, which keeps two threads from being started; the new thread blocks
// on it until they let go.
void start_worker(XxhTextureWorker& w) {
  if (!w.worker.joinable()) w.worker = std::thread(worker_main, &w);
}

void stop_worker(XxhTextureWorker& w) {
  {
    // Setting stop under the mutex keeps the worker from missing it between its test and its
    // sleep. The lock must be gone before the join, because the worker needs it to finish.
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stop = true;
  }
  w.wake.notify_all();
  if (w.worker.joinable()) w.worker.join();
}

}  // namespace xxh_texture

// Entry numbers start at 1. Returns 1 when the pixels are ready, 0 when the caller should ask
// again later and -1 when no decode will come.
int xxh_texture_pack_request_decode(XxhTexturePack* pack, uint64_t entry) {
  if (!pack || entry == 0 || entry > pack->entries.size() || pack->entries[entry - 1].ambiguous) return -1;
  XxhTextureWorker& w = pack->work;
  try {
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.decodes.find(entry);
    if (it != w.decodes.end()) {
      it->second.last_use = ++w.use_tick;
      return it->second.state == kXxhDecodeReady ? 1 : it->second.state == kXxhDecodeFailed ? -1 : 0;
    }
    // Tested after the lookup, so images already cached, pinned ones included, are still served
    // with a budget of zero.
    if (w.decode_budget == 0) return -1;
    // Nothing is recorded for a refused request; a later draw has to ask again.
    if (w.decode_queue.size() >= kXxhMaxPendingDecodes || w.stop) return 0;
    if (w.decodes.size() - w.pinned_count >= kXxhMaxUnpinnedDecodes) {
      auto victim = w.decodes.end();
      for (auto v = w.decodes.begin(); v != w.decodes.end(); ++v) {
        const XxhTextureDecode& d = v->second;
        // Failed entries may go here too, unlike in oldest_ready: they hold no bytes but take up a
        // place. Once evicted, such an entry can be tried again.
        if (d.pinned || (d.state != kXxhDecodeReady && d.state != kXxhDecodeFailed)) continue;
        if (victim == w.decodes.end() || d.last_use < victim->second.last_use) victim = v;
      }
      if (victim == w.decodes.end()) return 0;
      w.decoded_bytes -= image_bytes(victim->second.image);
      w.decodes.erase(victim);
    }
    xxh_texture::start_worker(w);
    XxhTextureDecode d;
    d.path = pack->entries[entry - 1].path;
    w.decodes.emplace(entry, std::move(d));
    try {
      w.decode_queue.push_back(entry);
    } catch (...) {
      // Without this the entry would stay in the map with no job behind it, and later requests
      // would wait for it for ever.
      w.decodes.erase(entry);
      throw;
    }
  } catch (...) {
    return 0;
  }
  w.wake.notify_one();
  return 0;
}

int xxh_texture_pack_acquire_decoded(XxhTexturePack* pack, uint64_t entry, XxhTexturePixels* out) {
  if (!out) return -1;
  *out = XxhTexturePixels{};
  if (!pack) return -1;
  XxhTextureWorker& w = pack->work;
  try {
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.decodes.find(entry);
    if (it == w.decodes.end()) return 0;
    XxhTextureDecode& d = it->second;
    if (d.state == kXxhDecodeFailed) return -1;
    if (d.state != kXxhDecodeReady) return 0;
    // A heap copy of the shared pointer travels with the raw pixel pointer and keeps the pixels
    // alive until xxh_texture_pixels_release deletes it.
    auto* holder = new (std::nothrow) Image(d.image);
    if (!holder) return -1;
    d.last_use = ++w.use_tick;
    out->rgba = d.image->rgba.data();
    out->width = d.image->width;
    out->height = d.image->height;
    out->stride = d.image->width * 4;
    out->holder = holder;
    return 1;
  } catch (...) {
    return -1;
  }
}

void xxh_texture_pixels_release(XxhTexturePixels* pixels) {
  if (!pixels) return;
  delete static_cast<Image*>(pixels->holder);
  *pixels = XxhTexturePixels{};
}

void xxh_texture_pack_set_decode_budget(XxhTexturePack* pack, uint64_t bytes) {
  if (!pack) return;
  std::lock_guard<std::mutex> lock(pack->work.mutex);
  pack->work.decode_budget = bytes;
  // A smaller budget takes effect at once, while pinned images stay.
  evict_for(pack->work, 0);
}

// Works in three steps: list the unpinned entries under the lock, read and decode them in parallel
// without it, then publish the results under the lock again. Returns 1 when all candidates are
// pinned, 0 when some are not and -1 on an error.
int xxh_texture_pack_preload(XxhTexturePack* pack, uint64_t cap, uint32_t max_workers, XxhTexturePreloadStats* stats) {
  XxhTexturePreloadStats local{};
  XxhTexturePreloadStats& st = stats ? *stats : local;
  st = XxhTexturePreloadStats{};
  if (!pack) return -1;
  XxhTextureWorker& w = pack->work;
  struct Item {
    uint64_t index;
    uint8_t status;  // 0 not run, 1 loaded, 2 failed, 3 over the cap
    Image image;
  };
  try {
    std::vector<Item> items;
    uint64_t budget;
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      budget = w.decode_budget;
      for (const auto& kv : w.decodes)
        if (kv.second.pinned) st.resident_bytes += image_bytes(kv.second.image);
      for (uint64_t i = 1; i <= pack->entries.size(); ++i) {
        if (pack->entries[i - 1].ambiguous) continue;
        ++st.candidates;
        auto it = w.decodes.find(i);
        if (it != w.decodes.end() && it->second.pinned) ++st.loaded;
        else items.push_back({i, 0, nullptr});
      }
      // Pinned images from earlier calls use up the cap as well. Without this exit the subtraction
      // below would wrap to a huge limit.
      if (cap < st.resident_bytes) {
        st.failed = st.candidates - st.loaded;
        return -1;
      }
    }
    const uint64_t limit = cap - st.resident_bytes;
    std::atomic<uint64_t> used{0};
    unsigned threads = max_workers ? max_workers : 1;
    uint64_t exceptions = psx_texpreload::run(items.size(), threads, [&](uint64_t k) {
      Item& item = items[size_t(k)];
      // Counts as failed until proven otherwise, so an early return needs no bookkeeping. Each job
      // touches only its own item, hence no lock.
      item.status = 2;
      std::vector<uint8_t> bytes;
      if (!hd_texture_read_file(pack->entries[item.index - 1].path, &bytes)) return;
      TextureImageProbe probe;
      std::string error;
      if (!texture_image_probe(bytes.data(), bytes.size(), budget, probe, error)) return;
      uint64_t need = uint64_t(probe.width) * probe.height * 4;
      uint64_t have = used.load();
      do {
        // Space is reserved before decoding, so parallel jobs cannot pass the cap together. With a
        // limit of 100 MiB and 60 in use, an image of 64 is marked over the cap. A lost exchange
        // reloads have and repeats the test.
        if (have + need > limit) {
          item.status = 3;
          return;
        }
      } while (!used.compare_exchange_weak(have, have + need));
      DecodedTextureImage decoded;
      if (!texture_image_decode(bytes.data(), bytes.size(), need, decoded, error) ||
          uint64_t(decoded.width) * decoded.height * 4 != need) {
        // Hands the reservation back so that other images can use it.
        used.fetch_sub(need);
        return;
      }
      item.image = hd_texture_image_from(decoded);
      item.status = 1;
    });
    st.exceptions = int32_t(exceptions);
    std::lock_guard<std::mutex> lock(w.mutex);
    for (Item& item : items) {
      if (item.status == 3) ++st.over_budget;
      if (item.status != 1) continue;
      auto it = w.decodes.find(item.index);
      uint64_t replaced = 0;
      if (it != w.decodes.end()) {
        const XxhTextureDecode& old = it->second;
        // The worker still owns queued and busy entries, so this copy is discarded and the entry
        // falls under failed in the statistics.
        if (old.pinned || old.state == kXxhDecodeQueued || old.state == kXxhDecodeBusy) continue;
        replaced = image_bytes(old.image);
      }
      XxhTextureDecode& d = w.decodes[item.index];
      d.state = kXxhDecodeReady;
      d.path = pack->entries[item.index - 1].path;
      d.last_use = ++w.use_tick;
      d.pinned = true;
      st.resident_bytes += image_bytes(item.image);
      d.image = std::move(item.image);
      // The old unpinned image was charged to the budget; its pinned successor is not, so only the
      // old bytes come off.
      w.decoded_bytes -= replaced;
      ++w.pinned_count;
      ++w.decoded_count;
      ++st.loaded;
    }
    st.failed = st.candidates - st.loaded - st.over_budget;
    return st.loaded == st.candidates ? 1 : 0;
  } catch (...) {
    st.failed = st.candidates - st.loaded - st.over_budget;
    return -1;
  }
}
