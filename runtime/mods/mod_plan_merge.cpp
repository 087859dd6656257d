// Write merging for a plan: chosen patches turned into guarded writes (an
// option's value encoded into them), and the plan's plugins, writes and
// overlays checked against each other so that no two contributions
// disagree about a byte or a plugin id.
//
// A write guards the bytes `expected` covers but owns only what it changes:
// the whole span for a dense write, each field's span for a sparse one.
// Two writes may share a byte only when they agree on its stock value
// (the guards) and, where both own it, on its new value. Overlays bring
// whole payloads and are compared with the bytes writes own, never with
// their guards: a guard states what the stock disc holds, which an overlay
// replaces anyway.
//
// Every check walks the kept list of the same kind: O(n^2) in the number
// of writes, which is a few hundred at most in a plan; sorting spans by
// address would give O(n log n) but lose the "first kept write wins" order
// the messages name.
#include "runtime/mods/mod_packages_internal.h"

#include <cstdio>

namespace TolvaneV4 {

const char* mod_patch_target_name(ModPatchTarget target) {
  switch (target) {
    case ModPatchTarget::disc_raw:
      return "disc_raw";
    case ModPatchTarget::disc_user:
      return "disc_user";
    default:
      return "main_exe";
  }
}

std::string mod_overlap_site(ModPatchTarget target, uint64_t address) {
  char text[64];
  std::snprintf(text, sizeof text, ":0x%llx-0x%llx", (unsigned long long)address, (unsigned long long)(address + 1));
  return mod_patch_target_name(target) + std::string(text);
}

// ---- Patch to write ---------------------------------------------------------------

// The option's effective value plus addend, in range for the encoding.
static bool encoded_value(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                          const std::string& option_id, ModValueEncoding encoding, int64_t addend, uint64_t& out) {
  int64_t value = 0, sum = 0;
  if (!parse_canonical_int64(effective_option_value(package, selection, feature_id, option_id), value)) return false;
  if (__builtin_add_overflow(value, addend, &sum)) return false;
  if (sum < 0 || sum > mod_value_encoding_max(encoding)) return false;
  out = uint64_t(sum);
  return true;
}

static void put_le(std::vector<uint8_t>& bytes, uint64_t value, int width) {
  for (int i = 0; i < width; i++) bytes.push_back(uint8_t(value >> (8 * i)));
}

// The field is kept only when it changes a byte of the guard.
static void keep_changed(const std::vector<uint8_t>& guard, uint64_t offset, std::vector<uint8_t> bytes,
                         std::vector<ModResolution::Write::Field>& fields) {
  const bool inside = offset <= guard.size() && bytes.size() <= guard.size() - offset;
  if (inside && std::equal(bytes.begin(), bytes.end(), guard.begin() + std::ptrdiff_t(offset))) return;
  fields.push_back({offset, std::move(bytes)});
}

bool mod_patch_to_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                        std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors) {
  ModResolution::Write w;
  w.target = patch.target;
  w.address = uint64_t(patch.offset);
  w.expected = patch.expected;
  w.package = package.id;
  w.feature = patch.feature;
  const std::string who = package.id + "/" + patch.feature;

  if (!patch.fields.empty()) {
    for (const ModPatchField& f : patch.fields) {
      const uint64_t offset = uint64_t(f.offset);
      if (f.option.empty()) {
        keep_changed(w.expected, offset, f.replace, w.fields);
        continue;
      }
      uint64_t value = 0;
      if (!encoded_value(package, selection, patch.feature, f.option, f.encoding, f.addend, value)) {
        errors.push_back(who + ": could not encode sparse field option " + f.option);
        return false;
      }
      std::vector<uint8_t> high, low;
      switch (f.encoding) {
        case ModValueEncoding::mips_lui_ori_u32:
          // LUI immediate in the first word's low half, ORI's in the second's.
          put_le(high, value >> 16, 2);
          put_le(low, value & 0xFFFFu, 2);
          keep_changed(w.expected, offset, std::move(high), w.fields);
          keep_changed(w.expected, offset + 4, std::move(low), w.fields);
          break;
        default:
          put_le(high, value, int(mod_value_encoding_width(f.encoding)));
          keep_changed(w.expected, offset, std::move(high), w.fields);
          break;
      }
    }
    if (w.fields.empty()) return true;
    std::stable_sort(
        w.fields.begin(), w.fields.end(),
        [](const ModResolution::Write::Field& a, const ModResolution::Write::Field& b) { return a.offset < b.offset; });
    writes.push_back(std::move(w));
    return true;
  }

  if (patch.replace_from_option.empty()) {
    w.data = patch.replace;
    writes.push_back(std::move(w));
    return true;
  }

  const ModOption* option = find_option(package, patch.feature, patch.replace_from_option);
  if (patch.omit_when_default && option &&
      effective_option_value(package, selection, patch.feature, patch.replace_from_option) == option->default_value)
    return true;
  uint64_t value = 0;
  const uint64_t at = uint64_t(patch.replace_from_offset);
  const uint64_t width = uint64_t(mod_value_encoding_width(patch.encoding));
  if (!encoded_value(package, selection, patch.feature, patch.replace_from_option, patch.encoding, patch.addend,
                     value) ||
      at > w.expected.size() || width > w.expected.size() - at) {
    errors.push_back(who + ": could not encode replace_from option " + patch.replace_from_option);
    return false;
  }
  w.data = w.expected;
  if (patch.encoding == ModValueEncoding::mips_lui_ori_u32) {
    w.data[at + 0] = uint8_t(value >> 16);
    w.data[at + 1] = uint8_t(value >> 24);
    w.data[at + 4] = uint8_t(value);
    w.data[at + 5] = uint8_t(value >> 8);
  } else {
    for (uint64_t i = 0; i < width; i++) w.data[at + i] = uint8_t(value >> (8 * i));
  }
  if (w.data == w.expected && !patch.omit_when_default) return true;
  writes.push_back(std::move(w));
  return true;
}

// ---- Checks and merging ---------------------------------------------------------------

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// One owned span: bytes from address on, with the guard under them.
struct Span {
  uint64_t address;
  const uint8_t* data;
  const uint8_t* guard;
  uint64_t length;
};

std::vector<Span> owned_spans(const Write& w) {
  std::vector<Span> spans;
  if (w.fields.empty()) {
    spans.push_back({w.address, w.data.data(), w.expected.data(), w.data.size()});
  } else {
    for (const Write::Field& f : w.fields)
      spans.push_back({w.address + f.offset, f.bytes.data(), w.expected.data() + f.offset, f.bytes.size()});
  }
  return spans;
}

bool valid_shape(const Write& w) {
  if (w.expected.empty()) return false;
  if (w.fields.empty()) return w.data.size() == w.expected.size();
  if (!w.data.empty()) return false;
  uint64_t end = 0;
  for (const Write::Field& f : w.fields) {
    if (f.bytes.empty() || f.offset < end) return false;
    if (f.offset > w.expected.size() || f.bytes.size() > w.expected.size() - f.offset) return false;
    end = f.offset + f.bytes.size();
  }
  return true;
}

bool identical(const Write& a, const Write& b) {
  if (a.address != b.address || a.expected != b.expected || a.data != b.data) return false;
  if (a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); i++)
    if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
  return true;
}

// [first, end) of two ranges' intersection; false when they do not meet.
bool intersect(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len, uint64_t& first, uint64_t& end) {
  first = std::max(a, b);
  end = std::min(a + a_len, b + b_len);
  return first < end;
}

// The first address where the guards under both writes differ.
bool guard_conflict(const Write& a, const Write& b, uint64_t& at) {
  uint64_t first, end;
  if (!intersect(a.address, a.expected.size(), b.address, b.expected.size(), first, end)) return false;
  for (uint64_t x = first; x < end; x++)
    if (a.expected[x - a.address] != b.expected[x - b.address]) {
      at = x;
      return true;
    }
  return false;
}

// The first address two owned spans share where guard or data differ.
bool owned_conflict(const std::vector<Span>& a, const std::vector<Span>& b, uint64_t& at) {
  bool found = false;
  for (const Span& s : a)
    for (const Span& t : b) {
      uint64_t first, end;
      if (!intersect(s.address, s.length, t.address, t.length, first, end)) continue;
      for (uint64_t x = first; x < end && (!found || x < at); x++) {
        const uint64_t i = x - s.address, j = x - t.address;
        if (s.data[i] != t.data[j] || s.guard[i] != t.guard[j]) {
          at = x;
          found = true;
          break;
        }
      }
    }
  return found;
}

void reject(ModResolution& plan, const std::string& message, const std::string& site, const std::string& package,
            const std::string& feature, const std::string& other_package, const std::string& other_feature) {
  plan.diagnostics.push_back({message, site, package, feature, other_package, other_feature});
  plan.errors.push_back(message);
}

std::string collision(const std::string& package, const std::string& feature, const char* what, const std::string& site,
                      const std::string& other_package, const std::string& other_feature) {
  return package + "/" + feature + " " + what + " " + site + " with " + other_package + "/" + other_feature;
}

void merge_plugins(ModResolution& plan) {
  std::vector<ModResolution::Plugin> kept;
  for (ModResolution::Plugin& p : plan.plugins) {
    const ModResolution::Plugin* same = nullptr;
    for (const ModResolution::Plugin& k : kept)
      if (k.id == p.id) {
        same = &k;
        break;
      }
    if (!same) {
      kept.push_back(std::move(p));
      continue;
    }
    if (same->package == p.package && same->feature == p.feature) continue;
    const std::string site = "plugin:" + p.id;
    reject(plan, collision(p.package, p.feature, "collides at", site, same->package, same->feature), site, p.package,
           p.feature, same->package, same->feature);
  }
  plan.plugins = std::move(kept);
}

void merge_writes(ModResolution& plan) {
  std::vector<Write> kept;
  std::vector<std::vector<Span>> kept_spans;  // parallel to kept; the spans point into kept's own bytes
  kept.reserve(plan.writes.size());
  for (Write& w : plan.writes) {
    if (!valid_shape(w)) {
      plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
      continue;
    }
    bool drop = false, rejected = false;
    std::vector<Span> spans = owned_spans(w);
    for (size_t k = 0; k < kept.size() && !drop && !rejected; k++) {
      const Write& other = kept[k];
      if (other.target != w.target) continue;
      if (identical(w, other)) {
        drop = true;
        break;
      }
      uint64_t at = 0;
      const char* what = nullptr;
      if (guard_conflict(w, other, at))
        what = "has an incompatible guard at";
      else if (owned_conflict(spans, kept_spans[k], at))
        what = "collides at";
      if (!what) continue;
      const std::string site = mod_overlap_site(w.target, at);
      reject(plan, collision(w.package, w.feature, what, site, other.package, other.feature), site, w.package,
             w.feature, other.package, other.feature);
      rejected = true;
    }
    if (drop || rejected) continue;
    kept.push_back(std::move(w));
    kept_spans.push_back(owned_spans(kept.back()));  // vector storage moved with the write: same bytes
  }
  plan.writes = std::move(kept);
}

void merge_overlays(ModResolution& plan) {
  std::vector<Overlay> kept;
  for (Overlay& o : plan.overlays) {
    const uint64_t length = o.payload.size();
    bool done = false;
    // Against the bytes kept writes own.
    for (const Write& w : plan.writes) {
      if (w.target != o.target || done) continue;
      for (const Span& s : owned_spans(w)) {
        uint64_t first, end;
        if (!intersect(o.offset, length, s.address, s.length, first, end)) continue;
        for (uint64_t x = first; x < end; x++) {
          if (s.data[x - s.address] == o.payload[x - o.offset]) continue;
          const std::string site = mod_overlap_site(o.target, x);
          reject(plan, collision(o.package, o.feature, "collides at", site, w.package, w.feature), site, o.package,
                 o.feature, w.package, w.feature);
          done = true;
          break;
        }
        if (done) break;
      }
    }
    if (done) continue;
    // Against the overlays kept before it.
    for (const Overlay& k : kept) {
      uint64_t first, end;
      if (k.target != o.target || !intersect(o.offset, length, k.offset, k.payload.size(), first, end)) continue;
      if (k.offset == o.offset && k.payload == o.payload && k.expected_sha256 == o.expected_sha256) {
        done = true;  // the same overlay twice
        break;
      }
      for (uint64_t x = first; x < end; x++) {
        if (k.payload[x - k.offset] == o.payload[x - o.offset]) continue;
        const std::string site = mod_overlap_site(o.target, x);
        reject(plan, collision(o.package, o.feature, "collides at", site, k.package, k.feature), site, o.package,
               o.feature, k.package, k.feature);
        done = true;
        break;
      }
      if (done) break;
    }
    if (!done) kept.push_back(std::move(o));
  }
  plan.overlays = std::move(kept);
}

}  // namespace

void mod_merge_plan(ModResolution& plan) {
  merge_plugins(plan);
  merge_writes(plan);
  merge_overlays(plan);
}

}  // namespace TolvaneV4
