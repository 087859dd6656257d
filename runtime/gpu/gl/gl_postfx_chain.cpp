// The "pfx 1" preset parser, loaders, built-in presets and shaders, and the
// live uniform table (see gl_postfx_chain.h).
//
// The language is line oriented: a line ends at a line feed or the end of the
// text and every line counts for the numbers in messages. A word ends at a
// space, tab, carriage return, line feed, '#' or the end; a '#' ends what a
// line means. Words longer than their limit keep their first characters.
#include "runtime/gpu/gl/gl_postfx_chain.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- built-in shaders ---------------------------------------------------------------------------
// Fragment bodies: the pass header (gl_postfx.cpp) declares v_uv, o, u_rcp,
// u_size, u_org, u_time, u_proj, the input samplers and the preset uniforms.

static const char FXAA_FS[] = R"(
float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float fx_at(vec2 p) { return fx_luma(texture(u_tex, p).rgb); }
void main() {
  vec2 rcp = 1.0 / vec2(textureSize(u_tex, 0));
  vec2 uv = v_uv;
  vec3 rgbM = texture(u_tex, uv).rgb;
  float lM = fx_luma(rgbM);
  float lN = fx_at(uv + vec2(0.0, rcp.y)), lS = fx_at(uv - vec2(0.0, rcp.y));
  float lE = fx_at(uv + vec2(rcp.x, 0.0)), lW = fx_at(uv - vec2(rcp.x, 0.0));
  float lmax = max(max(max(lN, lS), max(lE, lW)), lM);
  float lmin = min(min(min(lN, lS), min(lE, lW)), lM);
  float range = lmax - lmin;
  float thr = u_quality > 0.5 ? 0.0417 : 0.0625;
  if (range < max(thr, lmax * 0.125)) { o = vec4(rgbM, 1.0); return; }
  float lNW = fx_at(uv + vec2(-rcp.x, rcp.y)), lNE = fx_at(uv + rcp);
  float lSW = fx_at(uv - rcp), lSE = fx_at(uv + vec2(rcp.x, -rcp.y));
  float avg = (2.0 * (lN + lS + lE + lW) + (lNW + lNE + lSW + lSE)) / 12.0;
  float s = clamp(abs(avg - lM) / range, 0.0, 1.0);
  s = (3.0 - 2.0 * s) * s * s;
  s = s * s * 0.75;
  float edgeH = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
  float edgeV = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
  bool horiz = edgeH >= edgeV;
  float l1 = horiz ? lS : lW, l2 = horiz ? lN : lE;
  float g1 = abs(l1 - lM), g2 = abs(l2 - lM);
  float stepLen = horiz ? rcp.y : rcp.x;
  float lLocal;
  if (g1 >= g2) { stepLen = -stepLen; lLocal = 0.5 * (l1 + lM); } else { lLocal = 0.5 * (l2 + lM); }
  float gScaled = 0.25 * max(g1, g2);
  vec2 cur = uv;
  if (horiz) cur.y += stepLen * 0.5; else cur.x += stepLen * 0.5;
  vec2 off = horiz ? vec2(rcp.x, 0.0) : vec2(0.0, rcp.y);
  vec2 p1 = cur - off, p2 = cur + off;
  float e1 = fx_at(p1) - lLocal, e2 = fx_at(p2) - lLocal;
  bool d1 = abs(e1) >= gScaled, d2 = abs(e2) >= gScaled;
  int steps = u_quality > 0.5 ? 11 : 7;
  float stepSize[11] = float[11](1.0, 1.5, 1.5, 1.5, 2.0, 2.0, 2.0, 4.0, 4.0, 4.0, 4.0);
  for (int i = 0; i < 11; i++) {
    if (i >= steps || (d1 && d2)) break;
    if (!d1) { p1 -= off * stepSize[i]; e1 = fx_at(p1) - lLocal; d1 = abs(e1) >= gScaled; }
    if (!d2) { p2 += off * stepSize[i]; e2 = fx_at(p2) - lLocal; d2 = abs(e2) >= gScaled; }
  }
  float dist1 = horiz ? uv.x - p1.x : uv.y - p1.y;
  float dist2 = horiz ? p2.x - uv.x : p2.y - uv.y;
  bool near1 = dist1 < dist2;
  float dmin = min(dist1, dist2);
  float span = dist1 + dist2;
  bool centreBelow = lM < lLocal;
  bool endOk = ((near1 ? e1 : e2) < 0.0) != centreBelow;
  float edgeOff = endOk ? (0.5 - dmin / max(span, 1e-6)) : 0.0;
  float fin = max(edgeOff, s);
  vec2 fuv = uv;
  if (horiz) fuv.y += fin * stepLen; else fuv.x += fin * stepLen;
  o = vec4(texture(u_tex, fuv).rgb, 1.0);
}
)";

// Weights each pixel by its brightest channel with a soft knee 0.15 either side of u_thr. At
// threshold 0.55 a level below 0.40 gives nothing, 0.55 gives s = 0.0225 / 0.6 = 0.0375, and at
// 0.70 the curve reaches 0.15 and meets the straight line l - u_thr, so there is no visible step.
// The mask is averaged from four nearby points, which softens its border at the reduced size. The
// lower bound on l keeps a black pixel from dividing by zero.
static const char BLOOM_BRIGHT_FS[] = R"(
void main() {
  vec3 c = texture(u_tex, v_uv).rgb;
  vec2 d = 0.25 * u_rcp;
  float m = 0.25 * (texture(u_mask, v_uv + vec2(-d.x, -d.y)).r + texture(u_mask, v_uv + vec2(d.x, -d.y)).r +
                    texture(u_mask, v_uv + vec2(-d.x, d.y)).r + texture(u_mask, v_uv + vec2(d.x, d.y)).r);
  float l = max(c.r, max(c.g, c.b));
  float k = 0.15;
  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
  s = s * s / (4.0 * k + 0.00001);
  float w = max(s, l - u_thr) / max(l, 0.0001);
  o = vec4(c * m * w, 1.0);
}
)";

static const char BLUR_FS[] = R"(
void main() {
  vec2 t = u_dir / vec2(textureSize(u_tex, 0));
  vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
  c += texture(u_tex, v_uv + t * 1.3846154).rgb * 0.3162162;
  c += texture(u_tex, v_uv - t * 1.3846154).rgb * 0.3162162;
  c += texture(u_tex, v_uv + t * 3.2307692).rgb * 0.0702703;
  c += texture(u_tex, v_uv - t * 3.2307692).rgb * 0.0702703;
  o = vec4(c, 1.0);
}
)";

// gl_FragCoord is in window pixels while texelFetch wants texel indices, so u_org has to be taken
// off first. The clamp bounds the colour before it is blended, since the bloom texture is
// half-float and u_strength may exceed 1.
static const char BLOOM_COMPOSITE_FS[] = R"(
void main() {
  if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
  o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// The names a preset can write after "builtin:". Renaming one here means changing the preset texts
// below too, because the match is an exact string compare made when the preset is parsed.
static const struct {
  const char* name;
  const char* source;
} k_shaders[] = {
    {"fxaa", FXAA_FS},
    {"bloom_bright", BLOOM_BRIGHT_FS},
    {"blur", BLUR_FS},
    {"bloom_composite", BLOOM_COMPOSITE_FS},
};

// ---- built-in presets ---------------------------------------------------------------------------

static const char kPresetFxaa[] =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 0\n";

static const char kPresetFxaaHq[] =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 1\n";

// The arguments are string literals, because they are joined into the preset text by literal
// concatenation. Each blur reads "previous", so the order in which the macro is used is the order
// of the filter.
#define KESTROVA_BLOOM_BLUR(name, dx, dy)                                                          \
  "pass " name "\nshader builtin:blur\ninput u_tex previous\nuniform u_dir " dx " " dy "\n"        \
  "scale 0.25\nformat rgba16f\ngenerated reuse\n"

// Parses to eight passes: bright, six blurs and the composite, whose "previous" is v3. The numbers
// given for u_thr and u_strength are starting values that pfx_chain_set_uniform can replace by
// name.
static const char kPresetBloom[] =
    "pfx 1\n"
    "# Bloom over the pixels the drawing marked as bloom sources.\n"
    "# bright: the marked pixels above a soft threshold, at a quarter size.\n"
    "# h1..v3: three separable Gaussian rounds, each wider than the last.\n"
    "# composite: screen-blended onto the window where the mask is set.\n"
    "# Everything but the composite is reused on generated pictures.\n"
    "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\nuniform u_thr 0.55\n"
    "scale 0.25\nformat rgba16f\ngenerated reuse\n"  //
    KESTROVA_BLOOM_BLUR("h1", "1", "0") KESTROVA_BLOOM_BLUR("v1", "0", "1")
    KESTROVA_BLOOM_BLUR("h2", "2", "0") KESTROVA_BLOOM_BLUR("v2", "0", "2")
    KESTROVA_BLOOM_BLUR("h3", "3", "0") KESTROVA_BLOOM_BLUR("v3", "0", "3")
    "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\n"
    "uniform u_strength 1.0\nblend screen\n";
#undef KESTROVA_BLOOM_BLUR

// The text returned is static and must not be freed. A null or unknown name gives null.
const char* pfx_builtin_preset_text(const char* name) {
  if (!name) return nullptr;
  if (!strcmp(name, "fxaa")) return kPresetFxaa;
  if (!strcmp(name, "fxaa_hq")) return kPresetFxaaHq;
  if (!strcmp(name, "bloom")) return kPresetBloom;
  return nullptr;
}

// Returns the static source itself; pfx_builtin_only hands out a heap copy because the parser
// frees the shaders it holds.
const char* pfx_builtin_shader(const char* name) {
  if (!name) return nullptr;
  for (const auto& s : k_shaders)
    if (!strcmp(s.name, name)) return s.source;
  return nullptr;
}

// ---- messages and loaders -----------------------------------------------------------------------

static void put_msg(char* msg, int msg_size, const char* text) {
  // A null buffer or a size below 1 drops the message, so callers can pass no buffer at all.
  // Longer text is cut and still terminated.
  if (msg && msg_size > 0) snprintf(msg, size_t(msg_size), "%s", text);
}

static void vformat_msg(char* msg, int msg_size, const char* fmt, va_list ap) {
  if (msg && msg_size > 0) vsnprintf(msg, size_t(msg_size), fmt, ap);
}

static void format_msg(char* msg, int msg_size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vformat_msg(msg, msg_size, fmt, ap);
  va_end(ap);
}

// Puts "line N: " before the formatted text. The detail is built in its own buffer first and cut
// to 199 characters, then cut again to fit msg. The result is always 0, the parser's failure
// value.
int pfx_fail(char* msg, int msg_size, int line, const char* fmt, ...) {
  char inner[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(inner, sizeof inner, fmt, ap);
  va_end(ap);
  format_msg(msg, msg_size, "line %d: %s", line, inner);
  return 0;
}

// Uses malloc because the chain releases its shaders with free. Null when memory runs out.
static char* heap_copy(const char* s) {
  const size_t n = strlen(s);
  char* out = static_cast<char*>(malloc(n + 1));
  if (out) memcpy(out, s, n + 1);
  return out;
}

// A PfxShaderLoader that never touches the file system; the unnamed base directory is there only
// to match the signature. On success the caller owns the malloc'd copy, on failure it gets null
// and a message.
char* pfx_builtin_only(const char* ref, const char*, char* msg, int msg_size) {
  static const char kPrefix[] = "builtin:";
  if (!ref || strncmp(ref, kPrefix, sizeof kPrefix - 1) != 0) {
    format_msg(msg, msg_size, "built-in presets take built-in shaders only: '%s'", ref ? ref : "");
    return nullptr;
  }
  const char* name = ref + sizeof kPrefix - 1;
  const char* src = pfx_builtin_shader(name);
  if (!src) {
    format_msg(msg, msg_size, "unknown built-in shader '%s'", name);
    return nullptr;
  }
  char* copy = heap_copy(src);
  if (!copy) put_msg(msg, msg_size, "out of memory");
  return copy;
}

char* pfx_read_file(const char* path, char* msg, int msg_size) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    format_msg(msg, msg_size, "cannot open '%s'", path ? path : "");
    return nullptr;
  }
  // Stays -1 if the seek fails, so a failed seek and a failed ftell both end in the error branch
  // below.
  long len = -1;
  if (fseek(f, 0, SEEK_END) == 0) len = ftell(f);
  if (len < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    format_msg(msg, msg_size, "cannot open '%s'", path);
    return nullptr;
  }
  // Checked before the allocation, so the limit also bounds the memory used. A file of exactly
  // kPfxMaxFileBytes is accepted.
  if (len > kPfxMaxFileBytes) {
    fclose(f);
    format_msg(msg, msg_size, "'%s' too large", path);
    return nullptr;
  }
  // One byte more than the file for the terminator; an empty file therefore gives an empty string
  // rather than null.
  char* text = static_cast<char*>(malloc(size_t(len) + 1));
  if (!text) {
    fclose(f);
    put_msg(msg, msg_size, "out of memory");
    return nullptr;
  }
  const size_t got = fread(text, 1, size_t(len), f);
  fclose(f);
  // Terminates at the count really read, so a short read leaves no uninitialised bytes in the
  // string.
  text[got] = 0;
  return text;
}

// The loader for presets read from disk. "builtin:" references still work there; anything else is
// a file, taken relative to the preset's directory unless it starts with '/'. With base_dir
// "presets", "glow.frag" opens "presets/glow.frag".
char* pfx_file_loader(const char* ref, const char* base_dir, char* msg, int msg_size) {
  if (ref && !strncmp(ref, "builtin:", 8)) return pfx_builtin_only(ref, base_dir, msg, msg_size);
  char path[1024];
  if (ref && ref[0] != '/' && base_dir && base_dir[0])
    snprintf(path, sizeof path, "%s/%s", base_dir, ref);
  else
    snprintf(path, sizeof path, "%s", ref ? ref : "");
  return pfx_read_file(path, msg, msg_size);
}

// ---- the parser ---------------------------------------------------------------------------------

namespace {

// One line: [p, end). Reads words bounded by the line.
struct Line {
  // Points into the preset text without copying it; end is the line feed or the terminator and is
  // not part of the line.
  const char* p;
  const char* end;
};

// Counting '\r' as an end keeps it out of the last word on lines that end in CR LF.
bool word_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == 0; }

// Stops at '\r' and '#', so next_word then finds an empty word and reports that the line is
// finished.
void skip_blank(Line* l) {
  while (l->p < l->end && (*l->p == ' ' || *l->p == '\t')) l->p++;
}

// Copies the next word, cut to limit characters (the rest is skipped). The
// length copied; 0 when the line has no more words.
int next_word(Line* l, char* out, int limit) {
  // out needs limit + 1 bytes, which is why callers pass their buffer size less one. The whole
  // word is consumed even when cut: 40 characters with limit 31 store 31, and the next call starts
  // at the following word rather than at the leftover 9.
  skip_blank(l);
  int n = 0;
  while (l->p < l->end && !word_end(*l->p)) {
    if (n < limit) out[n++] = *l->p;
    l->p++;
  }
  out[n] = 0;
  return n;
}

// The character check comes first because strtof also takes "inf", "nan" and hexadecimal such as
// "0x10". The end pointer check then refuses words that are only partly a number, such as "1.5.2"
// or "1e". out is written only on success.
bool is_decimal_number(const char* w, float* out) {
  if (!w[0]) return false;
  for (const char* c = w; *c; c++)
    if (!strchr("0123456789+-.eE", *c)) return false;
  char* end = nullptr;
  const float v = strtof(w, &end);
  if (!end || *end || end == w) return false;
  *out = v;
  return true;
}

// Goes through every slot, not just pass_count of them. Clearing the pointers makes a second call
// harmless, but the chain must have been zeroed or parsed before the first.
void free_passes(PfxChain* chain) {
  for (int i = 0; i < kPfxMaxPasses; i++) {
    free(chain->passes[i].shader);
    chain->passes[i].shader = nullptr;
  }
  chain->pass_count = 0;
}

// Every parser failure after the chain is cleared leaves through here, so shaders loaded by
// earlier lines are not leaked and the chain is left with no passes.
int fail_chain(PfxChain* chain) {
  free_passes(chain);
  return 0;
}

}  // namespace

// Walks the text once; directives apply to the pass most recently opened, and checks that need the
// whole chain come after the loop. The chain is zeroed without being freed, so one that already
// holds shaders must go through pfx_chain_free first or they leak. On success (1) the chain owns
// its shader sources; on failure (0) it has no passes and msg says why.
int pfx_chain_parse(const char* text, const char* chain_name, PfxShaderLoader loader, const char* base_dir,
                    PfxChain* chain, char* msg, int msg_size) {
  if (!chain) return 0;
  memset(chain, 0, sizeof *chain);
  if (msg && msg_size > 0) msg[0] = 0;
  if (chain_name) snprintf(chain->name, sizeof chain->name, "%s", chain_name);
  // Without a loader a preset can reach built-in shaders only.
  if (!loader) loader = pfx_builtin_only;
  if (!text) text = "";
  int line_no = 0;
  bool header = false;
  PfxPass* pass = nullptr;
  const char* p = text;
  while (*p) {
    const char* eol = strchr(p, '\n');
    Line l{p, eol ? eol : p + strlen(p)};
    // Moves on before the line is interpreted, so each continue below goes to the next line. A
    // last line without a line feed leaves p on the terminator, which ends the loop.
    p = eol ? eol + 1 : l.end;
    line_no++;
    skip_blank(&l);
    // A lone '\r' is what an empty line looks like in a CR LF file.
    if (l.p >= l.end || *l.p == '#' || *l.p == '\r') continue;
    char word[32];
    next_word(&l, word, 31);
    // The first line with content must be the header; blank and comment lines may come before it.
    // A second "pfx 1" is not special and fails as any unknown word does.
    if (!header) {
      char version[16];
      next_word(&l, version, 15);
      if (strcmp(word, "pfx") != 0 || strcmp(version, "1") != 0) {
        pfx_fail(msg, msg_size, line_no, "expected 'pfx 1' first");
        return fail_chain(chain);
      }
      header = true;
      continue;
    }
    if (!strcmp(word, "pass")) {
      if (chain->pass_count >= kPfxMaxPasses) {
        pfx_fail(msg, msg_size, line_no, "more than %d passes", kPfxMaxPasses);
        return fail_chain(chain);
      }
      char name[32];
      if (!next_word(&l, name, 31)) {
        pfx_fail(msg, msg_size, line_no, "pass needs a name");
        return fail_chain(chain);
      }
      // Names are compared after the cut to 31 characters, so two long names differing only later
      // count as duplicates. Uniqueness is what lets an input name a pass without ambiguity.
      for (int i = 0; i < chain->pass_count; i++)
        if (!strcmp(chain->passes[i].name, name)) {
          pfx_fail(msg, msg_size, line_no, "duplicate pass '%s'", name);
          return fail_chain(chain);
        }
      pass = &chain->passes[chain->pass_count++];
      memset(pass, 0, sizeof *pass);
      snprintf(pass->name, sizeof pass->name, "%s", name);
      // Zero already means rgba8, linear, replace and run for the other settings; scale is the one
      // whose default is not zero.
      pass->scale = 1.0f;
      continue;
    }
    if (!pass) {
      pfx_fail(msg, msg_size, line_no, "'%s' outside a pass", word);
      return fail_chain(chain);
    }
    if (!strcmp(word, "shader")) {
      char ref[512];
      if (!next_word(&l, ref, 511)) {
        pfx_fail(msg, msg_size, line_no, "shader needs an argument");
        return fail_chain(chain);
      }
      // The loader writes to its own buffer so that its reason can be wrapped with the line
      // number; passing msg itself would have the source and target of the formatting overlap.
      char lmsg[160];
      lmsg[0] = 0;
      char* src = loader(ref, base_dir ? base_dir : "", lmsg, sizeof lmsg);
      if (!src) {
        pfx_fail(msg, msg_size, line_no, "%s", lmsg);
        return fail_chain(chain);
      }
      // A repeated shader line replaces the earlier one. The old source is freed only once the new
      // one has loaded; for the first line it is null, which free accepts.
      free(pass->shader);
      pass->shader = src;
    } else if (!strcmp(word, "input")) {
      char sampler[32], source[32];
      const int a = next_word(&l, sampler, 31);
      const int b = next_word(&l, source, 31);
      if (!a || !b) {
        pfx_fail(msg, msg_size, line_no, "input <sampler> <source>");
        return fail_chain(chain);
      }
      if (pass->input_count >= kPfxMaxInputs) {
        pfx_fail(msg, msg_size, line_no, "more than %d inputs", kPfxMaxInputs);
        return fail_chain(chain);
      }
      // Index of the current pass, used to limit inputs to passes before it.
      const int self = int(pass - chain->passes);
      int32_t src = 0;
      if (!strcmp(source, "source")) {
        src = kPfxSrcSource;
      } else if (!strcmp(source, "mask")) {
        src = kPfxSrcMask;
        // Set for the chain as a whole, so one pass reading the mask is enough. uses_depth works
        // the same way.
        chain->uses_mask = 1;
      } else if (!strcmp(source, "source_down")) {
        src = kPfxSrcSourceDown;
      } else if (!strcmp(source, "depth")) {
        src = kPfxSrcDepth;
        chain->uses_depth = 1;
      } else if (!strcmp(source, "history")) {
        src = kPfxSrcHistory;
      } else if (!strcmp(source, "previous")) {
        if (self == 0) {
          pfx_fail(msg, msg_size, line_no, "the first pass has no previous");
          return fail_chain(chain);
        }
        // Stored as a plain pass index: in the third pass (self 2) "previous" becomes 1, just as
        // if that pass had been named.
        src = self - 1;
      } else {
        src = -100;
        // Only earlier passes are searched, so a pass cannot read itself or a later one. The
        // reserved words were tested first, so a pass called "mask" can be reached as "previous"
        // but not by its name.
        for (int i = 0; i < self; i++)
          if (!strcmp(chain->passes[i].name, source)) src = i;
        if (src == -100) {
          pfx_fail(msg, msg_size, line_no,
                   "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", source);
          return fail_chain(chain);
        }
      }
      PfxInput& in = pass->inputs[pass->input_count++];
      snprintf(in.sampler, sizeof in.sampler, "%s", sampler);
      in.source = src;
    } else if (!strcmp(word, "scale")) {
      char num[32];
      const float v = next_word(&l, num, 31) ? strtof(num, nullptr) : 0.0f;
      // Written as a negated range so that NaN is refused too, since every comparison with it is
      // false. A missing number arrives as 0 and fails here as well.
      if (!(v > 0.0f && v <= 4.0f)) {
        pfx_fail(msg, msg_size, line_no, "scale must be in (0, 4]");
        return fail_chain(chain);
      }
      pass->scale = v;
    } else if (!strcmp(word, "format") || !strcmp(word, "filter") || !strcmp(word, "blend") ||
               !strcmp(word, "generated")) {
      struct Choice {
        const char* directive;
        const char* zero;
        const char* one;
        const char* message;
        int32_t* field;
      };
      // Built for each line because the field pointers refer to the current pass. "format rgba16f"
      // matches the first row's second word and stores 1 in pass->format; a missing argument
      // matches neither word and gives that row's message.
      const Choice choices[4] = {
          {"format", "rgba8", "rgba16f", "format must be rgba8 or rgba16f", &pass->format},
          {"filter", "linear", "nearest", "filter must be linear or nearest", &pass->filter},
          {"blend", "replace", "screen", "blend must be replace or screen", &pass->blend},
          {"generated", "run", "reuse", "generated must be reuse or run", &pass->generated},
      };
      char arg[16];
      next_word(&l, arg, 15);
      for (const Choice& c : choices) {
        if (strcmp(word, c.directive) != 0) continue;
        if (!strcmp(arg, c.zero)) {
          *c.field = 0;
        } else if (!strcmp(arg, c.one)) {
          *c.field = 1;
        } else {
          pfx_fail(msg, msg_size, line_no, "%s", c.message);
          return fail_chain(chain);
        }
      }
    } else if (!strcmp(word, "uniform")) {
      if (pass->uniform_count >= kPfxMaxUniforms) {
        pfx_fail(msg, msg_size, line_no, "more than %d uniforms", kPfxMaxUniforms);
        return fail_chain(chain);
      }
      char name[32];
      if (!next_word(&l, name, 31)) {
        pfx_fail(msg, msg_size, line_no, "uniform needs a name");
        return fail_chain(chain);
      }
      PfxUniform u{};
      snprintf(u.name, sizeof u.name, "%s", name);
      char num[32];
      // Takes up to four numbers and ignores words after them. "uniform u_dir 2 0" ends with count
      // 2 and values 2, 0, the rest staying 0 from the initialiser.
      while (u.count < 4 && next_word(&l, num, 31)) {
        float v = 0.0f;
        if (!is_decimal_number(num, &v)) {
          pfx_fail(msg, msg_size, line_no, "bad number '%s'", num);
          return fail_chain(chain);
        }
        u.values[u.count++] = v;
      }
      if (u.count == 0) {
        pfx_fail(msg, msg_size, line_no, "uniform '%s' needs 1..4 values", name);
        return fail_chain(chain);
      }
      pass->uniforms[pass->uniform_count++] = u;
    } else {
      pfx_fail(msg, msg_size, line_no, "unknown directive '%s'", word);
      return fail_chain(chain);
    }
  }
  // Text with only blank lines or comments ends here, reported with the number of its last line,
  // or 0 for empty text.
  if (!header) {
    pfx_fail(msg, msg_size, line_no, "empty preset");
    return fail_chain(chain);
  }
  if (chain->pass_count == 0) {
    pfx_fail(msg, msg_size, line_no, "no passes");
    return fail_chain(chain);
  }
  // Can only be judged once the pass is complete, so the message names the pass instead of a line.
  for (int i = 0; i < chain->pass_count; i++)
    if (!chain->passes[i].shader) {
      format_msg(msg, msg_size, "pass '%s' has no shader", chain->passes[i].name);
      return fail_chain(chain);
    }
  PfxPass& last = chain->passes[chain->pass_count - 1];
  // The last pass runs at full scale on every picture whatever its own lines said, and no error is
  // raised: "scale 0.25" in a one-pass preset has no effect.
  last.scale = 1.0f;
  last.generated = 0;
  for (int i = 0; i + 1 < chain->pass_count; i++)
    if (chain->passes[i].blend) {
      format_msg(msg, msg_size, "pass '%s': only the last pass may blend", chain->passes[i].name);
      return fail_chain(chain);
    }
  return 1;
}

int pfx_chain_load_file(const char* path, PfxChain* chain, char* msg, int msg_size) {
  if (!chain) return 0;
  // Cleared before the file is read, so after a failed read the chain is empty and can still be
  // passed to pfx_chain_free.
  memset(chain, 0, sizeof *chain);
  char* text = pfx_read_file(path, msg, msg_size);
  if (!text) return 0;
  char base[1024];
  snprintf(base, sizeof base, "%s", path);
  char* slash = strrchr(base, '/');
  char* back = strrchr(base, '\\');
  // Takes whichever separator comes last, so both path styles work. "presets/crt/main.pfx" gives
  // "presets/crt"; a bare "main.pfx" gives an empty base, and shader references are then opened as
  // written.
  char* cut = slash > back ? slash : back;
  if (cut)
    *cut = 0;
  else
    base[0] = 0;
  const int ok = pfx_chain_parse(text, path, pfx_file_loader, base, chain, msg, msg_size);
  // The chain keeps no pointers into the text: names were copied and shaders have their own
  // allocations.
  free(text);
  return ok;
}

int pfx_chain_builtin(const char* name, PfxChain* chain, char* msg, int msg_size) {
  const char* text = pfx_builtin_preset_text(name);
  if (!text) {
    // Leaves an empty chain on an unknown name too, so callers can free it without checking the
    // result.
    if (chain) memset(chain, 0, sizeof *chain);
    format_msg(msg, msg_size, "unknown preset '%s'", name ? name : "");
    return 0;
  }
  return pfx_chain_parse(text, name, pfx_builtin_only, nullptr, chain, msg, msg_size);
}

void pfx_chain_free(PfxChain* chain) {
  // Releases the shaders and sets pass_count to 0; the chain's name and flags stay as they were.
  if (chain) free_passes(chain);
}

// Sets the uniform in every pass that declares it and returns how many matched, including when
// nothing is written because count is below 1 or values is null. On the bloom preset "u_dir"
// matches six passes and would give all the blurs the same direction.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values) {
  if (!chain || !name) return 0;
  if (count > 4) count = 4;
  int changed = 0;
  for (int i = 0; i < chain->pass_count; i++) {
    PfxPass& pass = chain->passes[i];
    for (int k = 0; k < pass.uniform_count; k++) {
      PfxUniform& u = pass.uniforms[k];
      if (strcmp(u.name, name) != 0) continue;
      // A count below 1 keeps both the values and the count: drawing needs
      // 1 to 4 components.
      if (count > 0 && values) {
        u.count = count;
        for (int c = 0; c < count; c++) u.values[c] = values[c];
      }
      changed++;
    }
  }
  return changed;
}

// ---- live uniforms ------------------------------------------------------------------------------

static PfxLiveUniform s_pfx_live[kPfxMaxLive];
// Entries below this index are valid. Names are only ever added, never removed, so an entry keeps
// its slot.
static int s_pfx_nlive = 0;
// Guards both the table and its count; the code below touches either only while holding it.
static std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

namespace {
// Holds the spin lock for a scope, so early returns release it. It is not recursive: a function
// holding it that called another one taking it would spin forever, so keep the locked sections
// short and separate.
struct LiveLock {
  LiveLock() {
    while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~LiveLock() { s_pfx_live_lock.clear(std::memory_order_release); }
};
}  // namespace

void psx_host_set_post_uniform(const char* name, float a, float b, float c, float d) {
  // Too long a name is refused, not cut as in the parser, where uniform names keep at most 31
  // characters. These checks need no shared state and so run before the lock.
  if (!name || !name[0] || strlen(name) >= 32) return;
  const float v[4] = {a, b, c, d};
  // One infinite or NaN component drops the whole call, leaving any earlier values in place.
  for (float x : v)
    if (!std::isfinite(x)) return;
  LiveLock lock;
  for (int i = 0; i < s_pfx_nlive; i++)
    if (!strcmp(s_pfx_live[i].name, name)) {
      memcpy(s_pfx_live[i].values, v, sizeof v);
      return;
    }
  // Tested after the search, so a full table still accepts new values for names it already has and
  // silently ignores new ones.
  if (s_pfx_nlive >= kPfxMaxLive) return;
  PfxLiveUniform& e = s_pfx_live[s_pfx_nlive++];
  snprintf(e.name, sizeof e.name, "%s", name);
  memcpy(e.values, v, sizeof v);
}

// Copies up to max entries, in the order the names were first set, and returns the number copied.
// Working on the copy lets the caller use the values without holding the lock.
int pfx_live_snapshot(PfxLiveUniform* out, int max) {
  LiveLock lock;
  int n = s_pfx_nlive < max ? s_pfx_nlive : max;
  for (int i = 0; i < n; i++) out[i] = s_pfx_live[i];
  return n;
}

// Copies all four components under the lock, so they come from a single set call. Returns 0 and
// leaves out untouched when the name was never set.
int pfx_live_get(const char* name, float out[4]) {
  LiveLock lock;
  for (int i = 0; i < s_pfx_nlive; i++)
    if (!strcmp(s_pfx_live[i].name, name)) {
      memcpy(out, s_pfx_live[i].values, 4 * sizeof(float));
      return 1;
    }
  return 0;
}
