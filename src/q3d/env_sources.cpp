/*
 * Turns an environment setting into lighting. The setting becomes a key string, the cache is
 * searched for it, and on a miss a picture is decoded or the studio painted and then passed to
 * buildIBL. Files are dispatched to one of three decoders, which fill a local level and move it
 * out only on success. The assets folder and the cache share one mutex, which is not held during
 * decoding or building.
 */
#include "q3d/env_sources.h"

#include "q3d/file_bytes.h"

#include "media/raster.h"

#include <stb_image.h>
#include <tinyexr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace tarn::q3d {

namespace {

// Counted in keys, so "none" and sources that fell back to the studio take a slot too.
constexpr std::size_t kCacheLimit = 4;
// Environment pictures are refused beyond 16384 texels a side or 16384 × 8192
// texels, before any pixel is decoded.
constexpr std::int64_t kMaxEnvSide = 16384;
constexpr std::int64_t kMaxEnvTexels = std::int64_t{16384} * 8192;
// The largest finite half float: where an EXR stores infinity.
constexpr float kBrightest = 65504.0f;

// The mutex guards both other members. It is not recursive, so code holding it must not call
// assetsDirectory() or environmentKey(), which may lock it again.
struct Sources {
  std::mutex mutex;
  std::string assets;
  std::unordered_map<std::string, std::shared_ptr<const EnvIBL>> cache;
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
Sources& sources() {
  static Sources instance;
  return instance;
}

// The sides are tested before the product, which keeps the multiplication small. A 16384 × 16384
// picture passes the side tests but fails the texel count.
bool sizeAllowed(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxEnvSide && height <= kMaxEnvSide &&
         width * height <= kMaxEnvTexels;
}

// Lighting needs finite, non-negative light.
float cleanValue(float v) {
  // NaN has to be caught first, since std::min would hand it back unchanged. Positive infinity
  // falls through and becomes 65504.
  if (std::isnan(v) || v < 0) return 0;
  return std::min(v, kBrightest);
}

bool plainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

// The header is parsed once just to learn the size; LoadEXRFromMemory then starts again from the
// raw bytes, so the header can be released in between.
bool loadExr(const std::vector<std::uint8_t>& bytes, EnvLevel& out) {
  EXRVersion version;
  if (ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()) != TINYEXR_SUCCESS)
    return false;
  EXRHeader header;
  InitEXRHeader(&header);
  const char* error = nullptr;
  if (ParseEXRHeaderFromMemory(&header, &version, bytes.data(), bytes.size(), &error) !=
      TINYEXR_SUCCESS) {
    if (error) FreeEXRErrorMessage(error);
    return false;
  }
  // The data window's bounds are inclusive, hence the + 1: 0 to 1023 is 1024 texels. Widening to
  // 64 bits before subtracting keeps extreme bounds from overflowing.
  const std::int64_t w = std::int64_t{header.data_window.max_x} - header.data_window.min_x + 1;
  const std::int64_t h = std::int64_t{header.data_window.max_y} - header.data_window.min_y + 1;
  FreeEXRHeader(&header);
  if (!sizeAllowed(w, h)) return false;

  float* rgba = nullptr;
  int width = 0, height = 0;
  const int result = LoadEXRFromMemory(&rgba, &width, &height, bytes.data(), bytes.size(), &error);
  if (error) FreeEXRErrorMessage(error);
  if (result != TINYEXR_SUCCESS || !rgba || width < 1 || height < 1 ||
      !sizeAllowed(width, height)) {
    // Freeing a null pointer does nothing, so this one branch serves both a failed decode and a
    // refused size.
    std::free(rgba);
    return false;
  }
  EnvLevel level;
  level.width = width;
  level.height = height;
  level.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < level.pixels.size(); ++i)
    level.pixels[i] = {cleanValue(rgba[i * 4]), cleanValue(rgba[i * 4 + 1]),
                       cleanValue(rgba[i * 4 + 2])};
  std::free(rgba);
  out = std::move(level);
  return true;
}

bool loadRadiance(const std::vector<std::uint8_t>& bytes, EnvLevel& out) {
  const auto size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels) ||
      !sizeAllowed(width, height))
    return false;
  // The flip flag is stb_image state that outlives a call, so it is reset here in case other code
  // turned it on; the first row must stay the top one.
  stbi_set_flip_vertically_on_load(false);
  // Asking for 3 channels fixes the stride at three floats per texel, whatever the file holds.
  float* rgb = stbi_loadf_from_memory(bytes.data(), size, &width, &height, &channels, 3);
  if (!rgb || width < 1 || height < 1) {
    stbi_image_free(rgb);
    return false;
  }
  EnvLevel level;
  level.width = width;
  level.height = height;
  level.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < level.pixels.size(); ++i)
    level.pixels[i] = {cleanValue(rgb[i * 3]), cleanValue(rgb[i * 3 + 1]),
                       cleanValue(rgb[i * 3 + 2])};
  stbi_image_free(rgb);
  out = std::move(level);
  return true;
}

// An ordinary picture as light: its bytes through the hardened readers, then
// decoded with a 2.2 power as a floating-point image loader would.
bool loadPicture(const std::vector<std::uint8_t>& bytes, EnvLevel& out) {
  media::VideoFrame picture;
  if (!media::decodeRaster(bytes.data(), bytes.size(), picture).ok) return false;
  if (!sizeAllowed(picture.width, picture.height)) return false;
  // One power per byte value instead of three per texel. Byte 128 maps to about 0.22, and 255 to
  // exactly 1.
  float curve[256];
  for (int i = 0; i < 256; ++i)
    curve[i] = std::pow(static_cast<float>(i) / 255.0f, 2.2f);
  EnvLevel level;
  level.width = picture.width;
  level.height = picture.height;
  level.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (std::size_t i = 0; i < level.pixels.size(); ++i) {
    // Four bytes per texel with no padding between rows; the fourth is ignored.
    const std::uint8_t* p = picture.pixels8.data() + i * 4;
    level.pixels[i] = {curve[p[0]], curve[p[1]], curve[p[2]]};
  }
  out = std::move(level);
  return true;
}

// Angles are in degrees. The half sizes are where the light has faded to nothing, and the colour
// is multiplied by the intensity.
struct StudioLight {
  float azimuth, elevation, halfWidth, halfHeight, intensity;
  vec3 colour;
};

constexpr StudioLight kStudioLights[] = {
    {-40, 45, 26, 18, 7.0f, {1.0f, 0.98f, 0.94f}},
    {70, 12, 38, 26, 1.6f, {0.92f, 0.96f, 1.0f}},
    {180, 38, 46, 10, 4.5f, {1.0f, 1.0f, 1.0f}},
    {0, -60, 60, 20, 0.5f, {1.0f, 1.0f, 1.0f}},
};

} // namespace

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Cached lighting is left alone: the folder is part of each preset's key, so a new folder leads to
// new entries.
void setAssetsDirectory(const std::string& dir) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  Sources& s = sources();
  std::lock_guard lock(s.mutex);
  s.assets = std::move(folder);
}

// Returns a copy made under the lock, so a later change of folder cannot disturb the caller's
// string.
std::string assetsDirectory() {
  Sources& s = sources();
  std::lock_guard lock(s.mutex);
  return s.assets;
}

std::string environmentKey(const Environment& env) {
  switch (env.preset) {
  case 0:
    return "none";
  case 1:
    return "studio_proc";
  case 2:
    return "file:" + assetsDirectory() + "hdri/" + env.hdrName;
  default:
    return "custom:" + env.hdrPath;
  }
}

std::vector<std::string> hdriList() {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets ec instead of throwing; the loop is then skipped and the list is empty.
  // An error while advancing likewise ends the listing with the names found so far.
  std::filesystem::directory_iterator it(assetsDirectory() + "hdri/", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code kindError;
    if (it->is_directory(kindError)) continue;
    const std::string name = it->path().filename().string();
    const std::string ext = lowerExtension(name);
    if (ext == ".hdr" || ext == ".exr") names.push_back(name);
  }
  auto lower = [](std::string text) {
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  return names;
}

// EXR is chosen by extension, Radiance by content, so a Radiance file under another name still
// loads as HDR. Everything else goes to the ordinary picture reader.
bool loadEnvImage(const std::string& path, EnvLevel& out) {
  const std::vector<std::uint8_t> bytes = readFileBytes(path);
  if (bytes.empty()) return false;
  if (lowerExtension(path) == ".exr") return loadExr(bytes, out);
  if (stbi_is_hdr_from_memory(bytes.data(), static_cast<int>(bytes.size())))
    return loadRadiance(bytes, out);
  return loadPicture(bytes, out);
}

EnvLevel proceduralEnvironment() {
  constexpr std::int32_t kWidth = 512, kHeight = 256;
  constexpr float kDegrees = 0.017453292f, kToDegrees = 57.29578f;
  struct Frame {
    vec3 d, t, b;
  };
  Frame frames[std::size(kStudioLights)];
  for (std::size_t i = 0; i < std::size(kStudioLights); ++i) {
    const float az = kStudioLights[i].azimuth * kDegrees;
    const float el = kStudioLights[i].elevation * kDegrees;
    // Azimuth 0 at elevation 0 points along -z, azimuth 90 along +x, and a positive elevation
    // lifts towards +y.
    const vec3 d(std::sin(az) * std::cos(el), std::sin(el), -std::cos(az) * std::cos(el));
    // Near the poles d is almost parallel to the y axis and the cross product would shrink towards
    // zero, so the x axis takes over there, from about 82 degrees of elevation.
    const vec3 up = std::fabs(d.y) >= 0.99f ? vec3(1, 0, 0) : vec3(0, 1, 0);
    const vec3 t = normalize(cross(up, d));
    frames[i] = {d, t, cross(d, t)};
  }
  EnvLevel level;
  level.width = kWidth;
  level.height = kHeight;
  level.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / kHeight;
    vec3 base;
    // Both gradients meet at the horizon: at v = 0.5 each gives (0.2, 0.21, 0.23), so no seam
    // shows. Changing a constant in one branch needs a matching change in the other.
    if (v < 0.5f) {
      const float t = 0.5f - v;
      base = {0.2f + 0.7f * t, 0.21f + 0.7f * t, 0.23f + 0.7f * t};
    } else {
      const float s = 1 - v;
      base = {0.05f + 0.3f * s, 0.05f + 0.32f * s, 0.055f + 0.35f * s};
    }
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const vec3 p = equirectToDir((static_cast<float>(x) + 0.5f) / kWidth, v);
      vec3 colour = base;
      for (std::size_t i = 0; i < std::size(kStudioLights); ++i) {
        const Frame& f = frames[i];
        const float pd = dot(p, f.d);
        // Directions 90 degrees or more from a light lie beyond the widest half size, 60, and
        // would get zero weight anyway.
        if (!(pd > 0)) continue;
        const StudioLight& light = kStudioLights[i];
        const float a1 = std::atan2(dot(p, f.t), pd) * kToDegrees / light.halfWidth;
        const float a2 = std::atan2(dot(p, f.b), pd) * kToDegrees / light.halfHeight;
        const float r = std::sqrt(a1 * a1 + a2 * a2);
        // Full strength up to r = 0.85, then a soft edge down to zero at r = 1. For the first
        // light, 13 degrees sideways is r = 0.5 and adds the full 7.0, while 26 degrees adds
        // nothing.
        const float w = (1 - smoothstep(0.85f, 1, r)) * light.intensity;
        colour = colour + light.colour * w;
      }
      level.pixels[static_cast<std::size_t>(y) * kWidth + x] = colour;
    }
  }
  return level;
}

std::shared_ptr<const EnvIBL> resolveEnvironment(const Environment& env) {
  // The key is whole before the lock: it reads the assets folder, which the
  // same mutex guards.
  const std::string key = environmentKey(env);
  Sources& s = sources();
  {
    // The lock covers only the lookup, so other threads do not wait for a decode. Two threads
    // missing the same key may both build it; the later store replaces the earlier, and each
    // caller keeps a valid result.
    std::lock_guard lock(s.mutex);
    const auto it = s.cache.find(key);
    if (it != s.cache.end()) return it->second;
  }

  std::shared_ptr<const EnvIBL> built;
  if (key == "none") {
    auto none = std::make_shared<EnvIBL>();
    none->none = true;
    // The 32 black texels match the 8 × 4 size and keep the levels from being empty.
    none->levels.push_back(EnvLevel{8, 4, std::vector<vec3>(32, vec3(0))});
    built = std::move(none);
  } else {
    EnvLevel picture;
    // For presets the path is cut from the key after "file:", so the file read matches the key
    // even if the assets folder changes meanwhile.
    bool loaded = false;
    // A preset is a file name inside the assets' folder, never a way out of it.
    if (key.rfind("file:", 0) == 0 && plainFileName(env.hdrName))
      loaded = loadEnvImage(key.substr(5), picture);
    else if (key.rfind("custom:", 0) == 0 && !env.hdrPath.empty())
      loaded = loadEnvImage(env.hdrPath, picture);
    // The studio preset arrives here too, because its key has neither prefix and nothing was
    // loaded.
    if (!loaded) picture = proceduralEnvironment();
    built = buildIBL(std::move(picture));
  }

  std::lock_guard lock(s.mutex);
  // Clearing drops only the cache's own references; lighting still held by callers stays alive.
  if (s.cache.size() >= kCacheLimit) s.cache.clear();
  s.cache[key] = built;
  return built;
}

// Keys carry no file time, so a picture changed on disk is read again only once its entry is gone,
// through this call or a full cache.
void clearEnvironmentCache() {
  Sources& s = sources();
  std::lock_guard lock(s.mutex);
  s.cache.clear();
}

} // namespace tarn::q3d
