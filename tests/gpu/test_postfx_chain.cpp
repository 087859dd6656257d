// The "pfx 1" preset language: every message with its line number, the
// built-in presets, file loading with relative shader references, and the
// live uniform table. No GL context is needed.
#include "runtime/gpu/gl/gl_postfx_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// A loader that answers any reference with a small body.
char* any_shader(const char* ref, const char*, char* msg, int size) {
  if (!strcmp(ref, "missing")) {
    snprintf(msg, size_t(size), "cannot open '%s'", ref);
    return nullptr;
  }
  // Each call returns its own heap copy, and ownership leaves with the return value.
  return strdup("void main() { o = vec4(1.0); }");
}

struct Case {
  const char* text;
  const char* message;  // "" = parses
};

TEST(PostFxChain, PresetTextsGiveTheirMessagesAndLineNumbers) {
  const std::string p40(40, 'p');
  const std::string dup = "pfx 1\npass " + p40 + "a\nshader s\npass " + p40 + "b\nshader s\n";
  std::string seventeen = "pfx 1\n";
  for (int i = 0; i < 17; i++) seventeen += "pass p" + std::to_string(i) + "\nshader s\n";
  // Blank and comment lines count towards the line number. Faults that show only once the whole
  // text is read, such as a pass without a shader or a blend before the last pass, carry no line
  // number. Surplus words after a pass name and uniform values beyond the fourth are accepted. The
  // rows borrow the c_str() of dup and seventeen, so both strings must outlive the table and stay
  // unchanged.
  const Case cases[] = {
      {"", "line 0: empty preset"},
      {"# a\n# b\n# c\n", "line 3: empty preset"},
      {"pfx 1\n", "line 1: no passes"},
      {"pfx 10\npass a\n", "line 1: expected 'pfx 1' first"},
      {"\n  pass a\n", "line 2: expected 'pfx 1' first"},
      {"pfx 1\nshader s\n", "line 2: 'shader' outside a pass"},
      {"pfx 1\nbogus\n", "line 2: 'bogus' outside a pass"},
      {"pfx 1\npass a\nbogus 1\n", "line 3: unknown directive 'bogus'"},
      {"pfx 1\npass a\npfx 1\n", "line 3: unknown directive 'pfx'"},
      {"pfx 1\npass\n", "line 2: pass needs a name"},
      {"pfx 1\npass a\nshader s\npass a\n", "line 4: duplicate pass 'a'"},
      {dup.c_str(), "line 4: duplicate pass 'ppppppppppppppppppppppppppppppp'"},
      {seventeen.c_str(), "line 34: more than 16 passes"},
      {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
      {"pfx 1\npass a\nshader missing\n", "line 3: cannot open 'missing'"},
      {"pfx 1\npass a\n", "pass 'a' has no shader"},
      {"pfx 1\npass a\nshader s\ninput u_tex\n", "line 4: input <sampler> <source>"},
      {"pfx 1\npass a\nshader s\ninput u_tex previous\n", "line 4: the first pass has no previous"},
      {"pfx 1\npass a\nshader s\ninput u_tex a\n",
       "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
      {"pfx 1\npass a\nshader s\ninput u_tex b\npass b\nshader s\n",
       "line 4: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
      {"pfx 1\npass a\nshader s\ninput a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
       "line 8: more than 4 inputs"},
      {"pfx 1\npass a\nshader s\nscale 0\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader s\nscale 4.5\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader s\nscale\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader s\nscale 4\n", ""},
      {"pfx 1\npass a\nshader s\nformat rgb\n", "line 4: format must be rgba8 or rgba16f"},
      {"pfx 1\npass a\nshader s\nfilter\n", "line 4: filter must be linear or nearest"},
      {"pfx 1\npass a\nshader s\nblend add\n", "line 4: blend must be replace or screen"},
      {"pfx 1\npass a\nshader s\ngenerated yes\n", "line 4: generated must be reuse or run"},
      {"pfx 1\npass a\nshader s\nuniform\n", "line 4: uniform needs a name"},
      {"pfx 1\npass a\nshader s\nuniform u\n", "line 4: uniform 'u' needs 1..4 values"},
      {"pfx 1\npass a\nshader s\nuniform u 1x\n", "line 4: bad number '1x'"},
      {"pfx 1\npass a\nshader s\nuniform u 1 2 3 4 5\n", ""},
      {"pfx 1\npass a\nshader s\nuniform a 1\nuniform b 1\nuniform c 1\nuniform d 1\nuniform e 1\nuniform f 1\n"
       "uniform g 1\nuniform h 1\nuniform i 1\n",
       "line 12: more than 8 uniforms"},
      {"pfx 1\npass a\nshader s\nblend screen\npass b\nshader s\n", "pass 'a': only the last pass may blend"},
      {"pfx 1\npass a\nshader s\nblend screen\n", ""},
      {"  pfx 1 # header\r\n\tpass a   extra words\r\nshader s#comment\r\n", ""},
  };
  for (const Case& c : cases) {
    PfxChain chain;
    char msg[256];
    const int ok = pfx_chain_parse(c.text, "t", any_shader, "", &chain, msg, sizeof msg);
    if (!c.message[0]) {
      EXPECT_EQ(ok, 1) << c.text << " -> " << msg;
    } else {
      EXPECT_EQ(ok, 0) << c.text;
      // The whole message must match, so rewording one in the parser means changing its row here.
      EXPECT_STREQ(msg, c.message) << c.text;
      // A failed parse must leave no half-built passes, even when the fault lies several passes
      // in.
      EXPECT_EQ(chain.pass_count, 0) << c.text;
    }
    // Called after failed parses too, so freeing an empty chain has to work.
    pfx_chain_free(&chain);
  }
}

TEST(PostFxChain, ParsedFieldsAndLastPassRules) {
  PfxChain chain;
  char msg[256];
  const char* text =
      "pfx 1\npass a\nshader s\nscale 0.5\nformat rgba16f\nfilter nearest\ngenerated reuse\n"
      "input u_src source\ninput u_m mask\nuniform u_v 1 2 3 4 5\n"
      "pass b\nshader s\nscale 2\ngenerated reuse\ninput u_prev previous\ninput u_a a\ninput u_d depth\n"
      "input u_h history\nblend screen\n";
  ASSERT_EQ(pfx_chain_parse(text, "chain", any_shader, "", &chain, msg, sizeof msg), 1) << msg;
  EXPECT_STREQ(chain.name, "chain");
  ASSERT_EQ(chain.pass_count, 2);
  // Set by the input u_m of pass a, while uses_depth comes from u_d of pass b: the flags gather
  // the needs of all passes.
  EXPECT_EQ(chain.uses_mask, 1);
  EXPECT_EQ(chain.uses_depth, 1);
  // A reference into the chain, so the uniform changes further down show through it.
  const PfxPass& a = chain.passes[0];
  EXPECT_FLOAT_EQ(a.scale, 0.5f);
  // 1 stands for rgba16f here, and on the next two lines for nearest and for reuse.
  EXPECT_EQ(a.format, 1);
  EXPECT_EQ(a.filter, 1);
  EXPECT_EQ(a.generated, 1);
  EXPECT_EQ(a.inputs[0].source, kPfxSrcSource);
  EXPECT_EQ(a.inputs[1].source, kPfxSrcMask);
  // Five values were given; the fifth is dropped.
  EXPECT_EQ(a.uniforms[0].count, 4);
  EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 4.0f);
  const PfxPass& b = chain.passes[1];
  EXPECT_FLOAT_EQ(b.scale, 1.0f);  // the last pass always draws at the output size
  EXPECT_EQ(b.generated, 0);       // and always runs
  EXPECT_EQ(b.blend, 1);
  // An earlier pass is stored as its index, so "previous" and the name "a" both resolve to 0 here.
  // The fixed sources have constants of their own.
  EXPECT_EQ(b.inputs[0].source, 0);
  EXPECT_EQ(b.inputs[1].source, 0);
  EXPECT_EQ(b.inputs[2].source, kPfxSrcDepth);
  EXPECT_EQ(b.inputs[3].source, kPfxSrcHistory);
  const float v[2] = {7, 8};
  EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_v", 2, v), 1);
  EXPECT_EQ(a.uniforms[0].count, 2);
  // Still returns 1, because the name was found even though the count is unusable.
  EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_v", 0, v), 1);
  EXPECT_EQ(a.uniforms[0].count, 2);  // a count below 1 keeps what was there
  pfx_chain_free(&chain);
  EXPECT_EQ(chain.pass_count, 0);
}

TEST(PostFxChain, BuiltInPresetsAndShaders) {
  PfxChain chain;
  char msg[256];
  ASSERT_EQ(pfx_chain_builtin("bloom", &chain, msg, sizeof msg), 1) << msg;
  ASSERT_EQ(chain.pass_count, 8);
  EXPECT_STREQ(chain.passes[0].name, "bright");
  // The first pass reads kPfxSrcSourceDown, a different source from the kPfxSrcSource that the
  // word "source" gave in the test above.
  EXPECT_EQ(chain.passes[0].inputs[0].source, kPfxSrcSourceDown);
  EXPECT_EQ(chain.uses_mask, 1);
  // The passes before the composite work at a quarter of the size and may be reused on generated
  // frames; the composite has to run each time.
  for (int i = 0; i < 7; i++) {
    EXPECT_FLOAT_EQ(chain.passes[i].scale, 0.25f) << i;
    EXPECT_EQ(chain.passes[i].format, 1) << i;
    EXPECT_EQ(chain.passes[i].generated, 1) << i;
  }
  EXPECT_STREQ(chain.passes[7].name, "composite");
  EXPECT_EQ(chain.passes[7].blend, 1);
  EXPECT_EQ(chain.passes[7].generated, 0);
  EXPECT_FLOAT_EQ(chain.passes[6].uniforms[0].values[1], 3.0f);
  pfx_chain_free(&chain);
  ASSERT_EQ(pfx_chain_builtin("fxaa_hq", &chain, msg, sizeof msg), 1) << msg;
  EXPECT_FLOAT_EQ(chain.passes[0].uniforms[0].values[0], 1.0f);
  pfx_chain_free(&chain);
  EXPECT_EQ(pfx_chain_builtin("sepia", &chain, msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "unknown preset 'sepia'");
  // Built-in presets take built-in shaders only.
  EXPECT_EQ(pfx_chain_parse("pfx 1\npass a\nshader x.glsl\n", "b", nullptr, nullptr, &chain, msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "line 3: built-in presets take built-in shaders only: 'x.glsl'");
  EXPECT_EQ(pfx_chain_parse("pfx 1\npass a\nshader builtin:nope\n", "b", nullptr, nullptr, &chain, msg, sizeof msg),
            0);
  EXPECT_STREQ(msg, "line 3: unknown built-in shader 'nope'");
  // The lookup takes the bare name; the builtin: prefix belongs to the preset language and is not
  // understood here.
  EXPECT_NE(pfx_builtin_shader("blur"), nullptr);
  EXPECT_EQ(pfx_builtin_shader("builtin:blur"), nullptr);
}

TEST(PostFxChain, PresetFileReadsShadersBesideIt) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("pfx_test_" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded.
  std::ofstream(dir / "sub" / "tint.glsl") << "void main() { o = vec4(0.5); }\n";
  std::ofstream(dir / "abs.glsl") << "void main() { o = vec4(0.25); }\n";
  const std::string abs = (dir / "abs.glsl").string();
  // One preset covers the three kinds of reference: relative to the preset's own directory (sub),
  // absolute, and built in.
  std::ofstream(dir / "sub" / "p.pfx") << "pfx 1\npass a\nshader tint.glsl\npass b\nshader " << abs
                                       << "\ninput u previous\npass c\nshader builtin:blur\n";
  PfxChain chain;
  char msg[256];
  const std::string preset = (dir / "sub" / "p.pfx").string();
  ASSERT_EQ(pfx_chain_load_file(preset.c_str(), &chain, msg, sizeof msg), 1) << msg;
  EXPECT_STREQ(chain.passes[0].shader, "void main() { o = vec4(0.5); }\n");
  EXPECT_STREQ(chain.passes[1].shader, "void main() { o = vec4(0.25); }\n");
  // The chain is named after the path as given, cut to 31 characters, not after the file name
  // alone.
  EXPECT_EQ(std::string(chain.name), preset.substr(0, 31));
  pfx_chain_free(&chain);
  std::ofstream(dir / "sub" / "bad.pfx") << "pfx 1\npass a\nshader gone.glsl\n";
  const std::string bad = (dir / "sub" / "bad.pfx").string();
  EXPECT_EQ(pfx_chain_load_file(bad.c_str(), &chain, msg, sizeof msg), 0);
  // The message shows the resolved path, not the reference as written. A preset that cannot be
  // opened itself, as below, gets no line number.
  EXPECT_EQ(std::string(msg), "line 3: cannot open '" + (dir / "sub" / "gone.glsl").string() + "'");
  const std::string none = (dir / "none.pfx").string();
  EXPECT_EQ(pfx_chain_load_file(none.c_str(), &chain, msg, sizeof msg), 0);
  EXPECT_EQ(std::string(msg), "cannot open '" + none + "'");
  {
    // The inner block closes the stream, so all bytes are on disk before the load. The size is one
    // byte over the limit.
    std::ofstream big(dir / "big.pfx", std::ios::binary);
    big << std::string(size_t(kPfxMaxFileBytes) + 1, '#');
  }
  const std::string big = (dir / "big.pfx").string();
  EXPECT_EQ(pfx_chain_load_file(big.c_str(), &chain, msg, sizeof msg), 0);
  EXPECT_EQ(std::string(msg), "'" + big + "' too large");
  fs::remove_all(dir);
}

TEST(PostFxChain, LiveUniformTableHoldsSixteenNames) {
  // These three are refused: an empty name, a name of 32 characters, and a value that is not a
  // number. The table belongs to the process, so whatever is stored stays for later calls.
  psx_host_set_post_uniform("", 1, 2, 3, 4);
  psx_host_set_post_uniform(std::string(32, 'n').c_str(), 1, 2, 3, 4);
  psx_host_set_post_uniform("nan", 1, 2, 3, std::nanf(""));
  float got[4];
  EXPECT_EQ(pfx_live_get("nan", got), 0);
  // live0 to live15 fill the table, and the seventeenth name is dropped without pushing out an
  // older one.
  for (int i = 0; i < 17; i++) psx_host_set_post_uniform(("live" + std::to_string(i)).c_str(), float(i), 0, 0, 0);
  EXPECT_EQ(pfx_live_get("live16", got), 0);
  // A name already in the table can still be changed when the table is full.
  psx_host_set_post_uniform("live3", 9, 8, 7, 6);
  ASSERT_EQ(pfx_live_get("live3", got), 1);
  EXPECT_FLOAT_EQ(got[0], 9.0f);
  EXPECT_FLOAT_EQ(got[3], 6.0f);
  PfxLiveUniform all[kPfxMaxLive];
  EXPECT_EQ(pfx_live_snapshot(all, kPfxMaxLive), 16);
}

}  // namespace
