#pragma once
// Content hashes of evaluated scenes, which key the frame caches in memory
// and on disk, and the files a project refers to, which stamp the disk cache.
// Only content is fed, never addresses, so equal content gives equal keys in
// every run and on every machine.
#include "core/model/project.h"
#include "core/scene/scene_types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

std::uint64_t sceneFrameHash(const SceneFrame& frame);
// The same from the hashes of the frame's layers, known already
// (`layerHashes[i]` is sceneLayerHash(frame.layers[i])); a list of another
// length is not used.
std::uint64_t sceneFrameHash(const SceneFrame& frame,
                             const std::vector<std::uint64_t>& layerHashes);
std::uint64_t sceneLayerHash(const SceneLayer& layer);
// Feed a record into a running state, without seeding or finishing.
void hashSceneFrameInto(std::uint64_t& state, const SceneFrame& frame);
void hashSceneLayerInto(std::uint64_t& state, const SceneLayer& layer);
// How many bytes sceneFrameHash feeds for this frame.
std::uint64_t sceneFrameFedBytes(const SceneFrame& frame);

// Sorted, without repeats.
std::vector<std::string> referencedFiles(const Project& project);
// "C:/…", "C:\…", "/…" or "\…", at least 3 bytes, no line feed.
bool isAbsoluteFilePath(std::string_view text);

} // namespace tarn::core
