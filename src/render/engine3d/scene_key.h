#pragma once
// The scene's part of the engine's reuse key: a digest of every value the
// scene document holds, folded straight from the records, so an unchanged
// frame is recognised without writing the document.
#include "q3d/scene.h"

#include <cstdint>

namespace tarn::render {

// Two scenes whose documents differ get different digests (up to 64-bit
// collisions); equal documents get equal ones.
std::uint64_t sceneDocDigest(const q3d::Scene& scene);

} // namespace tarn::render
