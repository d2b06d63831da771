/*
 * Copies a layer's deformers into q3d records, adjusted for a mirrored object, while the same loop
 * writes their unadjusted values to the frame key.
 */
#include "render/engine3d/layer_deforms.h"

#include <charconv>

namespace tarn::render {

namespace {

// Six significant digits in the shortest form, the same on every machine.
void appendNumber(std::string& key, double v) {
  char text[32];
  // to_chars writes no terminating zero, so r.ptr is what marks the end of the digits.
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6);
  key.append(text, r.ptr);
  key.push_back('|');
}

} // namespace

std::vector<q3d::Deformer>& layerDeforms(std::string& key, std::vector<q3d::Deformer>& out,
                                         const core::SceneLayer& layer, bool mirrored) {
  for (const core::SceneDeformer& d : layer.deformers) {
    q3d::Deformer record;
    record.kind = d.mode;
    record.amount = static_cast<float>(mirrored && d.mode == 0 ? -d.amount : d.amount);
    // Modes 3 and 4 ignore the deformer's own size: the field carries only a side, -1 when
    // mirrored and 1 otherwise.
    if (d.mode == 3 || d.mode == 4)
      record.size = mirrored ? -1.0f : 1.0f;
    else
      record.size = static_cast<float>(d.size);
    record.evolution = static_cast<float>(d.evolution);
    record.smoothness = static_cast<float>(d.smoothness);
    out.push_back(record);
    appendNumber(key, d.mode);
    appendNumber(key, d.amount);
    appendNumber(key, d.size);
    appendNumber(key, d.evolution);
    appendNumber(key, d.smoothness);
  }
  return out;
}

} // namespace tarn::render
