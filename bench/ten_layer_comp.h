// A typical motion-graphics frame at 1920×1080, shared by the frame
// benchmarks: ten layers with two texts, a 1080p H.264 video, solids and
// shapes, Gaussian Blurs of 10 and 25, three default Glows on layers of
// different sizes, and Normal, Add and Screen blending.
//
// The clip is written once per process, by a child process, into a
// temporary folder removed at exit; without an H.264 encoder the video layer shows nothing (say so
// in the benchmark's output through tenLayerClipWritten()).
#pragma once

#include "core/base/thread_pool.h"
#include "core/scene/scene_types.h"
#include "media/writer.h"
#include "text/font_library.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tarn::bench {

inline constexpr int kTenLayerWidth = 1920, kTenLayerHeight = 1080;
inline constexpr int kTenLayerClipFrames = 12;

namespace tenlayer {

// Numbers of the layer blend modes used here.
inline constexpr int kNormal = 0, kAdd = 4, kScreen = 6;

// The clip's folder, removed when the process ends.
class ClipFolder {
public:
  ClipFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarn-bench-ten-layer-XXXXXX").string();
    if (mkdtemp(pattern.data())) folder_ = pattern;
  }
  ~ClipFolder() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  ClipFolder(const ClipFolder&) = delete;
  ClipFolder& operator=(const ClipFolder&) = delete;
  const std::string& path() const { return folder_; }

private:
  std::string folder_;
};

// Diagonal colour bands that move a little from frame to frame, so the
// encoder has real detail and motion to code.
inline bool writeClip(const std::string& path) {
  if (!media::encoderAvailable(media::H264)) return false;
  media::VideoWriterSettings settings;
  settings.width = kTenLayerWidth;
  settings.height = kTenLayerHeight;
  settings.codec = media::H264;
  auto writer = media::createVideoWriter(path, settings);
  if (!writer) return false;
  std::vector<std::uint8_t> rgba(std::size_t(kTenLayerWidth) * kTenLayerHeight * 4);
  for (int f = 0; f < kTenLayerClipFrames; ++f) {
    for (int y = 0; y < kTenLayerHeight; ++y)
      for (int x = 0; x < kTenLayerWidth; ++x) {
        std::uint8_t* p = &rgba[(std::size_t(y) * kTenLayerWidth + std::size_t(x)) * 4];
        const int band = (x + y + 8 * f) / 64;
        p[0] = std::uint8_t(40 + (band * 37) % 180);
        p[1] = std::uint8_t(60 + (y * 150) / kTenLayerHeight);
        p[2] = std::uint8_t(90 + (x * 120) / kTenLayerWidth);
        p[3] = 255;
      }
    if (!writer->writeFrame(rgba.data())) return false;
  }
  return writer->finish();
}

// Writes the clip in a child process, so that the encoder's threads, their
// heaps and its buffers never belong to the process whose resident memory
// the benchmarks read. Parallel work in the child runs on its one thread:
// the pool's workers are not copied into it.
inline bool writeClipApart(const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return writeClip(path);
  if (child == 0) {
    bool written = false;
    core::runOnThisThreadAlone([&] { written = writeClip(path); });
    _exit(written ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Clip {
  ClipFolder folder;
  std::string path;
  bool written = false;
};

inline const Clip& clip() {
  static const std::unique_ptr<Clip> made = [] {
    auto c = std::make_unique<Clip>();
    if (c->folder.path().empty()) return c;
    c->path = c->folder.path() + "/clip.mp4";
    c->written = writeClipApart(c->path);
    return c;
  }();
  return *made;
}

inline core::SceneLayer placed(core::SceneKind kind, double x, double y, double w, double h,
                               int blend = kNormal, double opacity = 1) {
  core::SceneLayer l;
  l.kind = int(kind);
  l.size = {w, h};
  l.matrix.m[2] = x;
  l.matrix.m[5] = y;
  l.flatMatrix = l.matrix;
  l.blendMode = blend;
  l.opacity = opacity;
  return l;
}

inline core::SceneLayer solid(double x, double y, double w, double h, core::Color colour,
                              int blend = kNormal, double opacity = 1) {
  core::SceneLayer l = placed(core::SceneKind::Solid, x, y, w, h, blend, opacity);
  l.color = colour;
  return l;
}

inline core::SceneLayer shape(core::SceneKind kind, double x, double y, double w, double h,
                              core::Color fill, int blend = kNormal, double opacity = 1) {
  core::SceneLayer l = placed(kind, x, y, w, h, blend, opacity);
  l.paint.fillColor = fill;
  return l;
}

inline core::SceneLayer text(const std::string& content, double size, double x, double y,
                             int blend = kNormal) {
  core::SceneLayer l = placed(core::SceneKind::Text, x, y, 0, 0, blend);
  l.text.text = content;
  l.text.font = "Open Sans";
  l.text.size = size;
  l.text.color = {1, 1, 1, 1};
  const auto shaped = render::fontsOf(services::currentServices()).shaped(l.text);
  l.text.ascent = shaped->ascent;
  l.size = {shaped->width, shaped->ascent + shaped->descent};
  return l;
}

inline core::SceneLayer withEffect(core::SceneLayer l, const char* id,
                                   std::vector<std::pair<std::string, core::Value>> params = {}) {
  core::SceneEffect e;
  e.match = id;
  e.params = std::move(params);
  l.effects.push_back(std::move(e));
  return l;
}

} // namespace tenlayer

// True when the clip was written and the video layer has a picture.
inline bool tenLayerClipWritten() {
  return tenlayer::clip().written;
}

// The composition, showing frame `videoFrame` (wrapped to the clip) of the video.
inline core::SceneFrame tenLayerComposition(std::int64_t videoFrame = 0) {
  using namespace tenlayer;
  using core::SceneKind;
  core::SceneFrame f;
  f.width = kTenLayerWidth;
  f.height = kTenLayerHeight;
  f.background = {0, 0, 0, 1};

  // 1. The backdrop.
  f.layers.push_back(solid(0, 0, kTenLayerWidth, kTenLayerHeight, {0.08, 0.1, 0.16, 1}));

  // 2. The video, full frame, softened by a Gaussian Blur of 10.
  core::SceneLayer video = placed(SceneKind::Footage, 0, 0, kTenLayerWidth, kTenLayerHeight);
  video.id = 2;
  video.footagePath = clip().path;
  video.video = true;
  video.lastFrame = kTenLayerClipFrames - 1;
  video.frame = ((videoFrame % kTenLayerClipFrames) + kTenLayerClipFrames) % kTenLayerClipFrames;
  f.layers.push_back(withEffect(video, "tarn.gaussianBlur", {{"amount", 10.0}}));

  // 3. A rounded panel over the video.
  core::SceneLayer panel =
      shape(SceneKind::Rectangle, 260, 180, 1400, 720, {0.05, 0.05, 0.08, 1}, kNormal, 0.7);
  panel.paint.roundness = 32;
  f.layers.push_back(panel);

  // 4. A soft disc: an ellipse under a Gaussian Blur of 25, screened.
  f.layers.push_back(
      withEffect(shape(SceneKind::Ellipse, 1180, 120, 640, 640, {0.9, 0.45, 0.15, 1}, kScreen),
                 "tarn.gaussianBlur", {{"amount", 25.0}}));

  // 5. The small glowing solid (400 × 300), added.
  f.layers.push_back(withEffect(solid(160, 680, 400, 300, {0.2, 0.6, 1.0, 1}, kAdd), "tarn.glow"));

  // 6. A glowing ring: a stroked ellipse of 900 × 500.
  core::SceneLayer ring = shape(SceneKind::Ellipse, 510, 290, 900, 500, {1, 1, 1, 1}, kScreen);
  ring.paint.fill = false;
  ring.paint.stroke = true;
  ring.paint.strokeWidth = 12;
  ring.paint.strokeColor = {0.95, 0.8, 0.3, 1};
  f.layers.push_back(withEffect(ring, "tarn.glow"));

  // 7. A light bar across the lower third, added at half strength.
  f.layers.push_back(solid(0, 820, kTenLayerWidth, 140, {0.5, 0.5, 0.6, 1}, kAdd, 0.5));

  // 8. The title, glowing.
  f.layers.push_back(withEffect(text("ORRERY NIGHTS", 150, 360, 380), "tarn.glow"));

  // 9. The subtitle: two lines of body text, screened.
  f.layers.push_back(
      text("Live from the observatory\nEvery clear night at nine", 54, 380, 600, kScreen));

  // 10. A thin outline framing the picture.
  core::SceneLayer outline =
      shape(SceneKind::Rectangle, 40, 40, kTenLayerWidth - 80, kTenLayerHeight - 80, {0, 0, 0, 0});
  outline.paint.fill = false;
  outline.paint.stroke = true;
  outline.paint.strokeWidth = 4;
  outline.paint.strokeColor = {0.85, 0.85, 0.9, 1};
  f.layers.push_back(outline);
  return f;
}

} // namespace tarn::bench
