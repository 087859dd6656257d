// Display colour table builder. Each 15-bit colour goes through the tube's
// light output (gamma and gain), a primaries conversion from the television's
// phosphors to the target panel's (both white points are D65, so greys stay
// grey and no white adaptation is needed), a black lift (a television never
// shows true black), and the sRGB transfer curve. Building costs 32768 × 3
// power evaluations and happens once per screen-kind change.
#include "runtime/gpu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// CIE xy chromaticities of the three primaries. Each y must be non-zero, because rgb_to_xyz
// divides by it.
struct Primaries {
  double rx, ry, gx, gy, bx, by;
};
constexpr double kWhiteX = 0.3127, kWhiteY = 0.329;  // D65

constexpr Primaries kTubePrimaries = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07};
constexpr Primaries kTrinitronPrimaries = {0.625, 0.34, 0.28, 0.595, 0.155, 0.07};
constexpr Primaries kSrgbPrimaries = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
constexpr Primaries kDisplayP3Primaries = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06};

using Mat3 = double[3][3];

// Cofactor inverse divided by the determinant.
void invert(const Mat3 m, Mat3 out) {
  // out must be a different array from m, since entries of m are still read after the first
  // entries of out are written. The determinant is non-zero as long as the three primaries form a
  // real triangle.
  double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  out[0][0] = c00 / det;
  out[1][0] = c01 / det;
  out[2][0] = c02 / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

void multiply(const Mat3 a, const Mat3 b, Mat3 out) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

void rgb_to_xyz(const Primaries& p, Mat3 out) {
  const double xy[3][2] = {{p.rx, p.ry}, {p.gx, p.gy}, {p.bx, p.by}};
  Mat3 m;
  for (int c = 0; c < 3; c++) {
    // Column c is the XYZ colour of one primary at luminance 1; how strong each primary must be is
    // not known until the white point is applied below.
    m[0][c] = xy[c][0] / xy[c][1];
    m[1][c] = 1.0;
    m[2][c] = (1.0 - xy[c][0] - xy[c][1]) / xy[c][1];
  }
  const double white[3] = {kWhiteX / kWhiteY, 1.0, (1.0 - kWhiteX - kWhiteY) / kWhiteY};
  Mat3 inv;
  invert(m, inv);
  for (int c = 0; c < 3; c++) {
    // s is the amount of this primary needed for RGB (1, 1, 1) to add up to the white point.
    // Scaling the columns by it makes equal components come out as neutral grey.
    double s = inv[c][0] * white[0] + inv[c][1] * white[1] + inv[c][2] * white[2];
    for (int r = 0; r < 3; r++) out[r][c] = m[r][c] * s;
  }
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

uint8_t to_byte(double v) {
  if (v < 0.0) return 0;
  return (uint8_t)(std::fmin(1.0, v) * 255.0 + 0.5);
}

void build_passthrough(ColorLut* lut) {
  lut->passthrough = 1;
  for (uint32_t i = 0; i < kColorLutEntries; i++) {
    const uint32_t c[3] = {i & 31u, (i >> 5) & 31u, (i >> 10) & 31u};
    // Repeating the top bits in the low ones spreads 0..31 over the full 0..255: 16 gives 128 | 4
    // = 132, and 31 gives 248 | 7 = 255.
    for (int k = 0; k < 3; k++) lut->rgb[i * 3 + k] = (uint8_t)(c[k] << 3 | c[k] >> 2);
  }
}

void build_screen(ColorLut* lut, const ColorLutConfig& cfg) {
  // Kind 3 keeps the gamma, gain and lift set here and ignores strength; kinds 1 and 2 replace all
  // three values.
  const Primaries& source = cfg.kind == 3 ? kTrinitronPrimaries : kTubePrimaries;
  double gamma = 2.35, gain = 0.95, lift = 0.002;
  if (cfg.kind == 1) {
    // A negative strength means 0 here, so the default gamma is 2.4; strength 1 and above gives
    // 2.8.
    double s = cfg.strength < 0.0 ? 0.0 : cfg.strength;
    gamma = 2.4 + 0.4 * std::fmin(s, 1.0);
    gain = 0.92;
    lift = 0.004;
  } else if (cfg.kind == 2) {
    // The default strength of this kind is 0.25, which gives gamma 2.4 + 0.4 * 0.25 = 2.5.
    double s = cfg.strength < 0.0 ? 0.25 : std::fmin(cfg.strength, 1.0);
    gamma = 2.4 + 0.4 * s;
    gain = 0.9;
    lift = 0.012;
  }
  Mat3 src, dst, dst_inv, m;
  rgb_to_xyz(source, src);
  rgb_to_xyz(cfg.target == kDisplayP3 ? kDisplayP3Primaries : kSrgbPrimaries, dst);
  invert(dst, dst_inv);
  // Read from right to left: tube RGB to XYZ, then XYZ to panel RGB. Both sides are linear light,
  // so this must come before srgb_encode.
  multiply(dst_inv, src, m);
  // Only 32 levels per component: the tube's output is worked out once per level.
  double light[32];
  for (int c = 0; c < 32; c++) light[c] = std::fmin(1.0, std::pow(c / 31.0, gamma) * gain);
  lut->passthrough = 0;
  for (uint32_t i = 0; i < kColorLutEntries; i++) {
    const double in[3] = {light[i & 31u], light[(i >> 5) & 31u], light[i >> 10]};
    for (int k = 0; k < 3; k++) {
      double v = m[k][0] * in[0] + m[k][1] * in[1] + m[k][2] * in[2];
      // A tube colour outside the panel's gamut gives components below 0 or above 1. The trinitron
      // green (x 0.28), for one, needs negative red on an sRGB panel.
      v = std::fmin(1.0, std::fmax(0.0, v));
      // Maps 0 to lift and leaves 1 at 1, so the result stays in range. With lift 0.004 black
      // becomes byte 13.
      v = v * (1.0 - lift) + lift;
      lut->rgb[i * 3 + k] = to_byte(srgb_encode(v));
    }
  }
}

}  // namespace

bool screen_kind_from_name(const char* name, int32_t* out_kind) {
  // The position in this list is the kind number that build_screen tests, so the order must not
  // change.
  static const char* const kNames[kScreenKindCount] = {"raw", "crt", "composite", "trinitron"};
  if (!name) return false;
  for (int32_t k = 0; k < kScreenKindCount; k++)
    if (std::strcmp(name, kNames[k]) == 0) {
      if (out_kind) *out_kind = k;
      return true;
    }
  return false;
}

ColorLut* color_lut_create(const ColorLutConfig* config) {
  ColorLut* lut = (ColorLut*)std::calloc(1, sizeof(ColorLut));
  if (!lut) return nullptr;
  // Kinds outside the known range also get the pass-through table instead of a failure.
  if (!config || config->kind <= 0 || config->kind >= kScreenKindCount) build_passthrough(lut);
  else build_screen(lut, *config);
  return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }
