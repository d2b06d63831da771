#pragma once
// Two services of the 3D frame driver: the key that says when a layer's flat
// picture (its card) must be drawn again, blind to where and how the card
// sits in 3D; and a layer material's preset, decoded once per name.
#include "core/scene/scene_types.h"
#include "q3d/scene.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn::render {

// The decimal hash of the layer's content and "|"; a layer whose picture
// depends on its place in the composition (a 2D layer with a matte, an
// effect that reads other layers) also gets its composition matrix's nine
// numbers, each followed by "|".
std::string layerPictureKey(const core::SceneLayer& layer);

// Gives `m` the maps and values of the layer material's preset; nothing
// happens without a preset name or with emission on.
void applyPreset(q3d::Material& m, const core::SceneMaterial& sm);
// How many presets the cache holds now (at most 65).
std::size_t presetCacheSize();

// Card pictures asked of the 2D renderer so far; the card code counts each.
std::uint64_t cardPictureCount();
void countCardPicture();

// "%.6g|" of the number.
void appendKeyNumber(std::string& key, double value);

} // namespace tarn::render
