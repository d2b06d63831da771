#pragma once
// The process-wide texture cache: every texture of the 3D code lives under a
// text key (a file path with "|s" or "|l", "tarn:card:…" for flat layers on
// cards, "model:…" for a model's pictures, generated strips). Entries hold
// shared pointers, so a texture a renderer still holds outlives its entry.
// One mutex guards the map and is never held while a file is read.
#include "q3d/texture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarn::q3d {

// The process clock in seconds, by which the 3D caches age; only
// differences matter.
double nowSeconds();

// The entry's texture (which may be empty), renewing its last use; empty on
// a miss.
std::shared_ptr<const Texture> findTexture(const std::string& key);
// Stores or replaces the entry, an empty pointer included, used now.
void putTexture(const std::string& key, std::shared_ptr<const Texture> texture);
void eraseTexture(const std::string& key);
// Removes the entries last used before `cutoff` (an entry used exactly then
// stays), except card ("tarn:card:") and model ("model:") entries. Returns
// how many went.
std::size_t evictTextures(double cutoff);

// Decodes an image file held in memory into a texture with its mip chain;
// empty when the bytes are no picture this program reads.
std::shared_ptr<Texture> decodeTexture(const std::uint8_t* bytes, std::int32_t size, bool srgb);

// The cached texture of an image file; empty when it cannot be read. A
// failure is cached too, so a missing file is not looked for every frame
// until its entry is evicted.
std::shared_ptr<const Texture> loadTextureFile(const std::string& path, bool srgb);

} // namespace tarn::q3d
