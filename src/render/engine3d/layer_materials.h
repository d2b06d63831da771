#pragma once
// Materials that use layer pictures: a layer as a surface's texture, a track
// matte projected from the composition frame, the extrusion material and the
// slot every layer surface is given.
#include "core/scene/scene_types.h"
#include "q3d/scene.h"
#include "render/engine3d/layer_cards.h"

#include <array>
#include <cstdint>
#include <string>

namespace tarn::render {

// sRGB decoding clamped to 0..1 first, computed in double.
float srgbToLinearClamped(double c);
q3d::vec3 srgbToLinearClamped(double r, double g, double b);

// Pixels per unit of a layer used as a material texture: at most 2048
// pixels a side, never enlarged.
double layerTextureScale(double width, double height);

// Gives `m` the layer texture of `sm` (surface kind 2 with a layer) when its
// card is had, and appends what decides the texture to the frame key.
void applyLayerTexture(q3d::Material& m, const core::SceneMaterial& sm, CardStore& cards,
                       const Engine3D::Callbacks& callbacks, std::string& frameKey);

// 1 for the inverted matte modes ("Alpha Inverted" 1, "Luma Inverted" 3).
float matteOutside(std::int32_t mode);

// The key of a matte card: the matte layer's content, the mode, the render
// size and the matte layer's 2D matrix; the camera is left out.
std::string matteKey(const core::SceneLayer& matte, std::int32_t mode, int width, int height);

// Rows u, v, w of the map from scene points to matte coordinates (0..1
// across the composition frame) through the frame's camera.
std::array<float, 12> matteProjection(const core::SceneFrame& frame);

// Gives `m` the layer's track matte when the callbacks draw mattes and the
// picture is had, and appends its texture key to the frame key.
void applyMatte(q3d::Material& m, const core::SceneLayer& layer, const core::SceneFrame& frame,
                int width, int height, CardStore& cards, const Engine3D::Callbacks& callbacks,
                std::string& frameKey);

// The slot that uses `m` unchanged; glass (without emission) turns it
// transparent with the glass's refraction, aberration and coverage.
q3d::MatSlot materialSlot(const q3d::Material& m, const core::SceneMaterial& sm);

} // namespace tarn::render
