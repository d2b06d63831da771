/*
 * Locates the samples of planar pictures, matches pixel formats against a fixed table, and finds a
 * camera's log profile in a file's metadata. Plane access goes through plane(), which prefers a
 * decoder's shared buffer to the record's own vectors; holdsPlane() checks that view against the
 * size the picture calls for. The reader's base methods are fallbacks for readers that offer only
 * plain RGBA. Two atomic switches take their value from the environment on first use, unless code
 * has set them before. The profile search walks the file's outermost boxes, gathers the metadata
 * ones and then looks for attributes in the gathered text.
 */
#include "media/video.h"

#include "media/regular_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace tarn::media {

// Rounds up so that an odd last column still has a chroma sample: width 5 at shift 1 gives (5 + 1)
// >> 1 = 3.
std::int32_t YuvPlanes::chromaWidth() const {
  return (width + (1 << chromaShiftX) - 1) >> chromaShiftX;
}

std::int32_t YuvPlanes::chromaHeight() const {
  return (height + (1 << chromaShiftY) - 1) >> chromaShiftY;
}

namespace {

// Samples a row and rows of plane i.
std::pair<std::size_t, std::size_t> planeSize(const YuvPlanes& p, int i) {
  const bool chroma = i == 1 || i == 2;
  const std::int32_t w = chroma ? p.chromaWidth() : p.width;
  const std::int32_t h = chroma ? p.chromaHeight() : p.height;
  // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
  // counts.
  return {static_cast<std::size_t>(std::max(w, 0)), static_cast<std::size_t>(std::max(h, 0))};
}

} // namespace

PlaneView YuvPlanes::plane(int i) const {
  if (i < 0 || i > 3) return {};
  const auto at = static_cast<std::size_t>(i);
  const std::size_t sample = bits > 8 ? 2 : 1;
  const auto [w, h] = planeSize(*this, i);
  // The last row counts only its samples, not its padding: 1920 × 1080 at 8 bits with a pitch of
  // 2048 gives 2048 × 1079 + 1920 bytes.
  if (shared[at]) {
    // A decoder's plane holds its rows and nothing is known past the last one.
    const std::size_t bytes = h == 0 ? 0 : sharedPitch[at] * (h - 1) + w * sample;
    return {shared[at], sharedPitch[at], bytes};
  }
  if (bits > 8)
    return {reinterpret_cast<const std::uint8_t*>(planes16[at].data()), w * sample,
            planes16[at].size() * sample};
  return {planes8[at].data(), w * sample, planes8[at].size()};
}

// A plane of no size counts as held. Asking for alpha on a picture that has none gives false,
// since its view is empty while the size expected is the full picture.
bool YuvPlanes::holdsPlane(int i) const {
  const auto [w, h] = planeSize(*this, i);
  return plane(i).holds(w * (bits > 8 ? 2 : 1), h);
}

// Shared planes are counted from their dimensions, so a 4 × 4 picture at 4:2:0 and 8 bits gives 16
// + 4 + 4 = 24 whatever its pitch. Owned planes are counted from their vectors.
std::size_t YuvPlanes::sampleBytes() const {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (shared[i]) {
      const auto [w, h] = planeSize(*this, int(i));
      bytes += w * h * (bits > 8 ? 2 : 1);
      continue;
    }
    bytes += planes8[i].size() + planes16[i].size() * 2;
  }
  return bytes;
}

namespace {

constexpr PlanarFormat kPlanarFormats[] = {
    {"yuv420p", 1, 1, 8, false, false},      {"yuvj420p", 1, 1, 8, false, true},
    {"yuv422p", 1, 0, 8, false, false},      {"yuvj422p", 1, 0, 8, false, true},
    {"yuv444p", 0, 0, 8, false, false},      {"yuvj444p", 0, 0, 8, false, true},
    {"yuva420p", 1, 1, 8, true, false},      {"yuv420p10le", 1, 1, 10, false, false},
    {"yuv422p10le", 1, 0, 10, false, false}, {"yuv444p10le", 0, 0, 10, false, false},
    {"yuv420p12le", 1, 1, 12, false, false}, {"yuv422p12le", 1, 0, 12, false, false},
    {"yuv444p12le", 0, 0, 12, false, false}, {"yuva444p10le", 0, 0, 10, true, false},
    {"yuva444p12le", 0, 0, 12, true, false}, {"yuva422p10le", 1, 0, 10, true, false},
};

} // namespace

std::span<const PlanarFormat> planarFormats() {
  return kPlanarFormats;
}

const PlanarFormat* findPlanarFormat(std::string_view pixelFormat) {
  for (const auto& row : kPlanarFormats)
    if (pixelFormat == row.pixelFormat) return &row;
  return nullptr;
}

const PlanarFormat* findPlanarFormat(int chromaShiftX, int chromaShiftY, int bits, bool alpha) {
  for (const auto& row : kPlanarFormats) {
    // Full-range rows share their other properties with limited ones; skipping them makes 1, 1, 8
    // without alpha find yuv420p and not yuvj420p.
    if (row.fullRange) continue;
    if (row.chromaShiftX == chromaShiftX && row.chromaShiftY == chromaShiftY && row.bits == bits &&
        row.alpha == alpha)
      return &row;
  }
  return nullptr;
}

VideoReader::~VideoReader() = default;

bool VideoReader::readForDisplay(std::int64_t frame, VideoFrame& out) {
  return read(frame, out);
}

// Readers that can't sample inherit this refusal, which leaves the frame untouched.
bool VideoReader::readSampledPlanes(std::int64_t, std::int32_t, std::int32_t, VideoFrame&) {
  return false;
}

DecodeStats VideoReader::stats() const {
  return {};
}

// ---------------------------------------------------------------------------
// Switches

namespace {

// −1 means not decided yet, 0 off and 1 on.
std::atomic<int> hardwareSwitch{-1};
std::atomic<int> planesSwitch{-1};

bool readSwitch(std::atomic<int>& cached, const char* variable) {
  int value = cached.load();
  if (value >= 0) return value == 1;
  const char* text = std::getenv(variable);
  // An unset or empty variable counts as on; only the first character matters, so "0x" is off too.
  int fromEnvironment = (text && text[0] == '0') ? 0 : 1;
  // When the exchange fails, it writes the value found into expected, which is why the return on
  // that path reads it.
  int expected = -1;
  // A switch set by code meanwhile wins over the environment.
  if (!cached.compare_exchange_strong(expected, fromEnvironment)) return expected == 1;
  return fromEnvironment == 1;
}

} // namespace

bool hardwareDecodeEnabled() {
  return readSwitch(hardwareSwitch, "TARN_HW_DECODE");
}
bool gpuPlanesEnabled() {
  return readSwitch(planesSwitch, "TARN_GPU_YUV");
}
void setHardwareDecode(bool on) {
  hardwareSwitch.store(on ? 1 : 0);
}
void setGpuPlanes(bool on) {
  planesSwitch.store(on ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Camera colour profile

namespace {

constexpr std::uint64_t kLargestMetadataBox = 4'194'303;
// The metadata boxes together are read only up to this much.
constexpr std::size_t kCollectedLimit = 16u << 20;

// Takes up to 8 bytes, highest first: 00 00 01 20 gives 288.
std::uint64_t bigEndian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = (v << 8) | p[i];
  return v;
}

// Looks for the first value="…" after the name and returns it in lower case, so callers compare
// with lower-case text. Anything missing gives an empty string.
std::string attributeValue(const std::string& text, std::string_view name) {
  auto at = text.find(name);
  if (at == std::string::npos) return {};
  auto opener = text.find("value=\"", at + name.size());
  // The opening must start within 64 characters of the name's start, which limits the risk of
  // picking up another attribute's value.
  if (opener == std::string::npos || opener - at > 64) return {};
  auto begin = opener + 7;
  auto end = text.find('"', begin);
  if (end == std::string::npos) return {};
  std::string value = text.substr(begin, end - begin);
  for (auto& c : value)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

} // namespace

std::string readCameraColour(const std::string& path) {
  if (!checkRegularFile(path)) return {};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  file.seekg(0, std::ios::end);
  // tellg gives −1 on failure; that becomes 0, and the loop below doesn't run.
  const auto end = static_cast<std::uint64_t>(std::max<std::streamoff>(file.tellg(), 0));
  std::string collected;
  std::uint64_t offset = 0;
  // offset never passes end, because each step is at most what remains, so this unsigned
  // subtraction can't wrap.
  while (end - offset >= 8) {
    unsigned char header[16] = {};
    // A failed read leaves the stream in an error state that would block later seeks. The header
    // stays zeroed if nothing could be read, which counts as a box reaching to the end and
    // finishes the walk.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(header),
              static_cast<std::streamsize>(std::min<std::uint64_t>(16, end - offset)));
    std::uint64_t size = bigEndian(header, 4);
    std::uint64_t headerSize = 8;
    // A size of 1 means the real one follows the type as 64 bits; 0 means the box runs to the end
    // of the file.
    if (size == 1) {
      if (end - offset < 16) break;
      size = bigEndian(header + 8, 8);
      headerSize = 16;
    } else if (size == 0) {
      size = end - offset;
    }
    // A damaged size must neither run past the file nor walk backwards.
    if (size < headerSize || size > end - offset) break;
    std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    if ((type == "udta" || type == "meta" || type == "uuid") && size <= kLargestMetadataBox &&
        collected.size() + size <= kCollectedLimit) {
      std::string box(static_cast<std::size_t>(size), '\0');
      file.clear();
      file.seekg(static_cast<std::streamoff>(offset));
      // Only boxes read in full are added; one that fails is passed over and the walk goes on.
      if (file.read(box.data(), static_cast<std::streamsize>(size))) collected += box;
    }
    offset += size;
  }
  const std::string gamma = attributeValue(collected, "CaptureGammaEquation");
  const std::string primaries = attributeValue(collected, "CaptureColorPrimaries");
  // The primaries choose between the two S-Log3 profiles, not the "-cine" ending of the gamma:
  // "s-log3-cine" with primaries lacking "cine" gives "slog3-sgamut3".
  if (gamma == "s-log3-cine" || gamma == "s-log3")
    return primaries.find("cine") != std::string::npos ? "slog3-sgamut3cine" : "slog3-sgamut3";
  if (gamma == "s-log2") return "slog2-sgamut";
  return {};
}

} // namespace tarn::media
