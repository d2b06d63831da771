#pragma once
// The built-in blend functions, for the blender registry.
#include "render/gfx/blend.h"

namespace tarn::gfx::rows {

// uniforms: {mode} as a float; below 0.5 Normal … at or above 15.5 Luminosity.
void blendModes(std::span<const float> uniforms, const float* src, const float* dst, float* out,
                int n);
void behind(std::span<const float> uniforms, const float* src, const float* dst, float* out, int n);
// uniforms: {t}.
void crossFade(std::span<const float> uniforms, const float* src, const float* dst, float* out,
               int n);
// The two rows above in their portable form whatever the processor, for
// checking that the vector form gives the same bits.
void blendModesPortable(std::span<const float> uniforms, const float* src, const float* dst,
                        float* out, int n);
void crossFadePortable(std::span<const float> uniforms, const float* src, const float* dst,
                       float* out, int n);
void maxAlpha(std::span<const float> uniforms, const float* src, const float* dst, float* out,
              int n);

} // namespace tarn::gfx::rows
