/*
 * Finds the two gradient stops around a position, converts their colours into the gradient's
 * mixing space, mixes them there and converts back. Hues are fractions of a turn, from 0 to 1, so
 * wrapping is a matter of dropping the whole part. Alpha is mixed linearly in every space. The
 * functions keep no state between calls.
 */
#include "effects/gradient_prelude.h"

#include <algorithm>
#include <cmath>

namespace tarn::effects::k {

using gpu::cpu::clamp;

namespace {
// The pure colour of a hue within 0 … 1; callers drop whole turns first. A hue of 1/3 gives (0, 1,
// 0).
float3 hueToRgb(float h) {
  return {clamp(std::fabs(6 * h - 3) - 1, 0.0f, 1.0f), clamp(2 - std::fabs(6 * h - 2), 0.0f, 1.0f),
          clamp(2 - std::fabs(6 * h - 4), 0.0f, 1.0f)};
}
// Comparing mx with == works because it is a copy of one of the channels. The + 6 keeps the red
// case positive: (1, 0, 0.5) gives 5.5 / 6, not a negative hue. Greys have no hue and get 0.
float hueOf(float3 c, float mx, float d) {
  if (d <= 1e-9f) return 0;
  float h;
  if (mx == c.x)
    h = std::fmod((c.y - c.z) / d + 6, 6.0f);
  else if (mx == c.y)
    h = (c.z - c.x) / d + 2;
  else
    h = (c.x - c.y) / d + 4;
  return h / 6;
}
float labF(float t) {
  return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f;
}
// Undoes labF; the limit 0.206893 is the cube root of labF's 0.008856, so both switch branches at
// the same colour.
float labFInverse(float t) {
  return t > 0.206893f ? t * t * t : (t - 16.0f / 116.0f) / 7.787f;
}
} // namespace

float3 rgbToHsv(float3 c) {
  const float mx = std::max({c.x, c.y, c.z}), mn = std::min({c.x, c.y, c.z});
  const float d = mx - mn;
  return {hueOf(c, mx, d), mx <= 1e-9f ? 0 : d / mx, mx};
}

float3 hsvToRgb(float3 hsv) {
  return hsv.z * (1.0f + hsv.y * (hueToRgb(hsv.x - std::floor(hsv.x)) - 1.0f));
}

float3 rgbToHls(float3 c) {
  const float mx = std::max({c.x, c.y, c.z}), mn = std::min({c.x, c.y, c.z});
  const float d = mx - mn;
  const float l = (mx + mn) / 2;
  const float s = d > 1e-9f ? d / (1 - std::fabs(2 * l - 1) + 1e-9f) : 0;
  return {hueOf(c, mx, d), l, s};
}

float3 hlsToRgb(float3 hls) {
  const float l = hls.y, s = hls.z;
  return (hueToRgb(hls.x - std::floor(hls.x)) - 0.5f) * (1 - std::fabs(2 * l - 1)) * s + l;
}

// The sums are divided by the white point, so white has x, y and z of about 1 and comes out as
// lightness 100 with both colour axes near 0.
float3 rgbToLab(float3 c) {
  const float3 lin = srgbDecode(c);
  const float x = (0.4124f * lin.x + 0.3576f * lin.y + 0.1805f * lin.z) / 0.95047f;
  const float y = 0.2126f * lin.x + 0.7152f * lin.y + 0.0722f * lin.z;
  const float z = (0.0193f * lin.x + 0.1192f * lin.y + 0.9505f * lin.z) / 1.08883f;
  const float fx = labF(x), fy = labF(y), fz = labF(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

float3 labToRgb(float3 lab) {
  const float fy = (lab.x + 16) / 116;
  const float fx = fy + lab.y / 500, fz = fy - lab.z / 200;
  const float x = labFInverse(fx) * 0.95047f, y = labFInverse(fy), z = labFInverse(fz) * 1.08883f;
  const float3 lin{3.2406f * x - 1.5372f * y - 0.4986f * z,
                   -0.9689f * x + 1.8758f * y + 0.0415f * z,
                   0.0557f * x - 0.2040f * y + 1.0570f * z};
  return srgbEncodeHdr(lin);
}

// From 0.9 to 0.1 the difference −0.8 wraps to 0.2, so halfway lies at hue 0 instead of 0.5. Hues
// exactly half a turn apart go downwards.
float lerpHue(float a, float b, float t) {
  float d = b - a;
  d -= std::floor(d + 0.5f); // wrapped into −0.5 … 0.5
  return gpu::cpu::fract(a + d * t);
}

float4 mixStops(const GradientStops& g, float4 ca, float4 cb, float f) {
  const float alpha = gpu::cpu::mix(ca.w, cb.w, f);
  const float3 a = gpu::cpu::rgb(ca), b = gpu::cpu::rgb(cb);
  float3 c;
  // A grey stop enters the HSV and HLS mixes with hue 0, so the blend towards a coloured stop also
  // runs through the hues between red and that colour.
  switch (g.space) {
  case 2: {
    const float3 ha = rgbToHsv(a), hb = rgbToHsv(b);
    c = hsvToRgb(
        {lerpHue(ha.x, hb.x, f), gpu::cpu::mix(ha.y, hb.y, f), gpu::cpu::mix(ha.z, hb.z, f)});
    break;
  }
  case 1: {
    const float3 ha = rgbToHls(a), hb = rgbToHls(b);
    c = hlsToRgb(
        {lerpHue(ha.x, hb.x, f), gpu::cpu::mix(ha.y, hb.y, f), gpu::cpu::mix(ha.z, hb.z, f)});
    break;
  }
  case 3:
    c = labToRgb(gpu::cpu::mix(rgbToLab(a), rgbToLab(b), f));
    break;
  default:
    c = gpu::cpu::mix(a, b, f);
  }
  return gpu::cpu::withAlpha(c, alpha);
}

float4 sampleStops(const GradientStops& g, float t) {
  const int n = std::clamp(g.count, 1, 32);
  const auto color = [&](int i) {
    return float4{g.color[i][0], g.color[i][1], g.color[i][2], g.color[i][3]};
  };
  // Positions must ascend. Outside the first and last stop the end colours hold, which also
  // settles a gradient of one stop before a pair is looked for.
  if (t <= g.pos[0][0]) return color(0);
  if (t >= g.pos[n - 1][0]) return color(n - 1);
  int i = 1;
  while (i < n - 1 && g.pos[i][0] < t)
    ++i;
  const float a = g.pos[i - 1][0], b = g.pos[i][0];
  // With stops at 0, 0.5 and 1, t = 0.6 stops at i = 2 and gives f = 0.2. A gap too small to
  // divide by takes the later stop whole.
  const float f = b - a > 1e-9f ? (t - a) / (b - a) : 1.0f;
  return mixStops(g, color(i - 1), color(i), f);
}

} // namespace tarn::effects::k
