/*
 * Keeps decoded textures in one mutex-guarded map and fills it from image files on demand. A load
 * looks up its key, and on a miss reads the file, decodes it, builds the mip chain and stores the
 * result with the time of use. Lookups renew that time, and eviction compares it with a cutoff, so
 * entries in steady use survive. Alpha is judged from the encoded bytes, separately from the
 * decoding of the pixels.
 */
#include "q3d/texture_cache.h"

#include "core/base/clock.h"

#include "q3d/file_bytes.h"

#include "media/raster.h"

#include <stb_image.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tarn::q3d {

namespace {

struct Entry {
  std::shared_ptr<const Texture> texture;
  double lastUse = 0;
};

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// PNG: a colour type with alpha, or a transparency chunk before the pixels.
bool pngHasAlpha(const std::uint8_t* d, std::size_t size) {
  // The colour type is byte 25: 8 signature bytes, 8 of chunk length and type, then width, height
  // and bit depth take 9 more.
  if (size < 26) return false;
  const std::uint8_t colourType = d[25];
  if (colourType == 4 || colourType == 6) return true;
  std::size_t at = 8;
  while (at + 8 <= size) {
    const std::uint32_t length = std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
                                 std::uint32_t{d[at + 2]} << 8 | std::uint32_t{d[at + 3]};
    const char* type = reinterpret_cast<const char*>(d + at + 4);
    if (std::memcmp(type, "tRNS", 4) == 0) return true;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
    // The loop condition ensures at + 8 <= size, so this subtraction cannot wrap; a chunk claiming
    // more than the remaining bytes ends the walk.
    if (length > size - at - 8) return false;
    // Skips length, type and checksum (12 bytes) plus the data: a 13-byte header chunk at 8 leads
    // to 33.
    at += std::size_t{length} + 12;
  }
  return false;
}

// Whether the file carries an alpha channel (two or four channels): read from
// the header alone, never by handing PNG or JPEG data to stb_image.
bool fileHasAlpha(media::RasterKind kind, const std::uint8_t* d, std::size_t size) {
  switch (kind) {
  case media::RasterKind::Jpeg:
    return false;
  case media::RasterKind::Png:
    return pngHasAlpha(d, size);
  case media::RasterKind::Unknown:
    return false;
  default: {
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(d, static_cast<int>(size), &width, &height, &channels)) return false;
    return channels == 2 || channels == 4;
  }
  }
}

} // namespace

double nowSeconds() {
  return core::processClock().now();
}

std::shared_ptr<const Texture> findTexture(const std::string& key) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  const auto it = c.entries.find(key);
  if (it == c.entries.end()) return {};
  it->second.lastUse = nowSeconds();
  return it->second.texture;
}

void putTexture(const std::string& key, std::shared_ptr<const Texture> texture) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries[key] = Entry{std::move(texture), nowSeconds()};
}

void eraseTexture(const std::string& key) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.erase(key);
}

std::size_t evictTextures(double cutoff) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  std::size_t removed = 0;
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    const bool kept = it->first.starts_with("tarn:card:") || it->first.starts_with("model:");
    if (!kept && it->second.lastUse < cutoff) {
      // erase returns the next entry, so only the other branch advances the iterator.
      it = c.entries.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

std::shared_ptr<Texture> decodeTexture(const std::uint8_t* bytes, std::int32_t size, bool srgb) {
  // Makes the shared decoding table now, so no later sample has to wait for it.
  srgbToLinearTable();
  if (!bytes || size < 1) return {};
  const auto length = static_cast<std::size_t>(size);
  media::VideoFrame picture;
  // The media readers check the header and bound the size before decoding.
  if (!media::decodeRaster(bytes, length, picture).ok) return {};
  if (picture.width < 1 || picture.height < 1) return {};
  auto texture = std::make_shared<Texture>();
  texture->srgb = srgb;
  texture->hasAlpha = fileHasAlpha(media::rasterKind(bytes, length), bytes, length);
  TextureLevel level;
  level.width = picture.width;
  level.height = picture.height;
  level.pixels = std::move(picture.pixels8);
  texture->levels.push_back(std::move(level));
  // Needs level 0 in place: an 8 × 4 picture gains levels of 4 × 2, 2 × 1 and 1 × 1.
  texture->buildMips();
  return texture;
}

std::shared_ptr<const Texture> loadTextureFile(const std::string& path, bool srgb) {
  if (path.empty()) return {};
  // The flag is part of the key because it is stored in the texture: "a.png" read both ways makes
  // two entries, "a.png|s" and "a.png|l".
  const std::string key = path + (srgb ? "|s" : "|l");
  {
    // Looks in the map directly because findTexture returns empty both for a miss and for a
    // remembered failure. The scope must end before putTexture, which locks the same non-recursive
    // mutex.
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    const auto it = c.entries.find(key);
    if (it != c.entries.end()) {
      it->second.lastUse = nowSeconds();
      return it->second.texture;
    }
  }
  std::shared_ptr<const Texture> texture;
  const std::vector<std::uint8_t> bytes = readFileBytes(path);
  if (!bytes.empty())
    texture = decodeTexture(bytes.data(), static_cast<std::int32_t>(bytes.size()), srgb);
  putTexture(key, texture);
  return texture;
}

} // namespace tarn::q3d
