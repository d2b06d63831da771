#pragma once
// Gradient sampling for kernels that read a gradient parameter, mixing the
// stops the way the project model samples gradients: RGB, HLS and HSV with
// the hue taking the short way round, or CIE Lab.
#include "effects/kernel.h"
#include "effects/prelude.h"

namespace tarn::effects::k {

float3 rgbToHsv(float3 c);
float3 hsvToRgb(float3 hsv);
float3 rgbToHls(float3 c);
float3 hlsToRgb(float3 hls);
float3 rgbToLab(float3 c);
float3 labToRgb(float3 lab);
float lerpHue(float a, float b, float t);
// Straight display-encoded colours mixed by f in the block's space.
float4 mixStops(const GradientStops& g, float4 ca, float4 cb, float f);
float4 sampleStops(const GradientStops& g, float t);

} // namespace tarn::effects::k
