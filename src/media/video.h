#pragma once
// Pictures, their planar YUV form and the interface of video readers. Public
// types use standard containers only; FFmpeg stays inside this folder's
// sources.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::media {

// Where one plane's samples are: rows `pitch` bytes apart, `bytes` readable
// from `data` (null when the plane is absent).
struct PlaneView {
  const std::uint8_t* data = nullptr;
  std::size_t pitch = 0;
  std::size_t bytes = 0;

  // Whether `rows` rows of `rowBytes` each can be read.
  bool holds(std::size_t rowBytes, std::size_t rows) const {
    if (rows == 0 || rowBytes == 0) return true;
    return data && pitch >= rowBytes && bytes >= pitch * (rows - 1) + rowBytes;
  }
};

// A picture as separate planes (Y, Cb, Cr, alpha), held either in the vectors
// below (rows packed without gaps) or, as readers hand them out, in place in
// the decoder's buffers (`shared`, rows `sharedPitch` bytes apart, kept alive
// by `keeper` while any copy of the record lives). Read them through plane().
// Cb and Cr are ((width + 2^shiftX − 1) >> shiftX) × ((height + 2^shiftY − 1) >> shiftY).
struct YuvPlanes {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t chromaShiftX = 1;
  std::int32_t chromaShiftY = 1;
  std::int32_t bits = 8;
  bool alpha = false;
  std::int32_t matrix = 709; // 601, 709 or 2020
  bool fullRange = false;
  std::array<std::vector<std::uint8_t>, 4> planes8;   // used when bits <= 8
  std::array<std::vector<std::uint16_t>, 4> planes16; // code values as they are (10-bit: 0…1023)
  std::array<const std::uint8_t*, 4> shared{};        // a plane in place, used when set
  std::array<std::size_t, 4> sharedPitch{};
  std::shared_ptr<const void> keeper;

  std::int32_t chromaWidth() const;
  std::int32_t chromaHeight() const;
  // Plane i (0 Y, 1 Cb, 2 Cr, 3 alpha) from whichever store holds it; samples
  // are 2 bytes (native order) when bits > 8, else 1.
  PlaneView plane(int i) const;
  // Whether plane i holds every sample of its rows (chroma planes at the
  // chroma size).
  bool holdsPlane(int i) const;
  // The bytes of the samples held in all planes, padding between rows left out.
  std::size_t sampleBytes() const;
};

// One picture in exactly one of three stores; readers look at planes, then
// pixels16, then pixels8. RGBA is straight (not premultiplied), rows top down.
struct VideoFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels8;
  std::vector<std::uint16_t> pixels16;
  std::shared_ptr<YuvPlanes> planes;
};

// One row of the table of pixel formats handed out as planes.
struct PlanarFormat {
  const char* pixelFormat; // the decoder's name of the format, such as "yuv420p"
  std::int32_t chromaShiftX;
  std::int32_t chromaShiftY;
  std::int32_t bits;
  bool alpha;
  bool fullRange;
};

std::span<const PlanarFormat> planarFormats();
// First row with that format name, or null.
const PlanarFormat* findPlanarFormat(std::string_view pixelFormat);
// First limited-range row with those properties, or null.
const PlanarFormat* findPlanarFormat(int chromaShiftX, int chromaShiftY, int bits, bool alpha);

struct VideoInfo {
  // The size pictures are shown and handed out at: turned as the stream's
  // display matrix says, non-square pixels stretched to the shown width.
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The decoder's size, as the stream stores its pictures, and whether they
  // are shown a quarter turn from it (width and height trade places).
  std::int32_t storedWidth = 0;
  std::int32_t storedHeight = 0;
  bool quarterTurned = false;
  std::int32_t fpsNum = 30;
  std::int32_t fpsDen = 1;
  std::int64_t frameCount = 0;
  double duration = 0;
  bool hasAlpha = false;
  std::int32_t bitDepth = 8;
  std::int32_t chromaShiftX = 1;
  std::int32_t chromaShiftY = 1;
  std::string codec;
  bool fullRange = false;
  std::string colorProfile; // "hlg", "slog3-sgamut3cine", "slog3-sgamut3", "slog2-sgamut" or empty
};

struct DecodeStats {
  double decodeMs = 0;
  double convertMs = 0;
  std::uint64_t framesDecoded = 0;
  std::uint64_t framesConverted = 0;
  std::string decoder; // "software" while decoding in software
};

// Ends reads from another thread: once requested, a read under way by a
// reader that watches it returns false soon after (between the packets it
// reads), and so do that reader's later reads. Opening a file watches it too.
class ReadStop {
public:
  void request() noexcept { requested_.store(true, std::memory_order_release); }
  bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }

private:
  std::atomic<bool> requested_{false};
};

class VideoReader {
public:
  virtual ~VideoReader();
  // The picture of a frame as straight RGBA (16 bits a channel for deep streams).
  virtual bool read(std::int64_t frame, VideoFrame& out) = 0;
  // The picture for display: YUV planes where possible, else RGBA.
  virtual bool readForDisplay(std::int64_t frame, VideoFrame& out);
  // The picture point-sampled into 4:4:4 planes of width × height.
  virtual bool readSampledPlanes(std::int64_t frame, std::int32_t width, std::int32_t height,
                                 VideoFrame& out);
  virtual DecodeStats stats() const;

  // Watches `stop` from now on (null: none); set between reads, by the
  // thread that reads.
  void watch(std::shared_ptr<const ReadStop> stop) { stop_ = std::move(stop); }
  // Whether the stop this reader watches was requested; readers check it
  // while they read.
  bool stopRequested() const { return stop_ && stop_->requested(); }

  VideoInfo info;

private:
  std::shared_ptr<const ReadStop> stop_;
};

// Opens a video file. Footage paths come from project files, so the file is
// opened as a local file only and playlist formats are refused.
std::unique_ptr<VideoReader> openVideo(const std::string& path, std::string* error = nullptr);
std::unique_ptr<VideoReader> openVideo(const std::string& path, bool softwareOnly,
                                       std::string* error);
// Opens watching `stop` (see ReadStop): a stop requested while the file opens
// ends the opening with an error.
std::unique_ptr<VideoReader> openVideo(const std::string& path,
                                       std::shared_ptr<const ReadStop> stop,
                                       std::string* error = nullptr);

bool yuvToRgba(const YuvPlanes& planes, VideoFrame& out, std::string* error = nullptr);
// The reverse conversion, for opaque pictures (full range, BT.709).
bool rgbaToYuv(const VideoFrame& picture, std::int32_t chromaShiftX, std::int32_t chromaShiftY,
               YuvPlanes& out, std::string* error = nullptr);

// The camera's log profile recorded in an MP4 or QuickTime file's metadata
// boxes ("slog3-sgamut3cine", "slog3-sgamut3", "slog2-sgamut"), or empty.
std::string readCameraColour(const std::string& path);

// Process-wide switches, read once from TARN_HW_DECODE and TARN_GPU_YUV (on
// unless the value begins with "0"); setting one overrides the environment.
bool hardwareDecodeEnabled();
bool gpuPlanesEnabled();
void setHardwareDecode(bool on);
void setGpuPlanes(bool on);

} // namespace tarn::media
