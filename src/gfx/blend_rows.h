#pragma once
// The built-in blend functions, for the blender registry.
#include <span>
#include <vector>

namespace tarn::gfx::rows {

// uniforms: {mode} as a float; below 0.5 Normal … at or above 15.5 Luminosity.
void blendModes(std::span<const float> uniforms, const float* src, const float* dst, float* out,
                int n);
// blendModes where src holds n pixels of one colour.
void blendModesColour(std::span<const float> uniforms, const float* src, const float* dst,
                      float* out, int n);
void behind(std::span<const float> uniforms, const float* src, const float* dst, float* out, int n);
// uniforms: {t}.
void crossFade(std::span<const float> uniforms, const float* src, const float* dst, float* out,
               int n);
// The forms the rows above come in: portable, and vector forms for
// processors that have the instructions. Every form gives the same bits; the
// rows above use the fastest one this processor runs.
enum class Form { Portable, Avx2, Avx512 };
// The forms this processor runs, Portable first.
std::vector<Form> availableForms();
// The rows in one form (the next form down where this processor lacks it).
void blendModesAs(Form form, std::span<const float> uniforms, const float* src, const float* dst,
                  float* out, int n);
void blendModesColourAs(Form form, std::span<const float> uniforms, const float* src,
                        const float* dst, float* out, int n);
void crossFadeAs(Form form, std::span<const float> uniforms, const float* src, const float* dst,
                 float* out, int n);
void behindAs(Form form, std::span<const float> uniforms, const float* src, const float* dst,
              float* out, int n);
void maxAlpha(std::span<const float> uniforms, const float* src, const float* dst, float* out,
              int n);

} // namespace tarn::gfx::rows
