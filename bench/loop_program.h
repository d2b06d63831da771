#pragma once
// The loop benchmarks' program: the real main window over one 1920 × 1080
// composition at 30 fps of ten layers (a text, a video clip, solids, one
// with a Gaussian Blur and one with a Glow; optionally two more Glows and a
// second blur), its files in a folder of the process that goes with it.
#include "headless_program.h"
#include "media/writer.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarn::bench {

inline constexpr int kLoopW = 1920, kLoopH = 1080;
inline constexpr int kLoopClipFrames = 30;

// A second of 1080p H.264 of drifting gradients.
inline bool writeLoopClip(const std::string& path) {
  media::VideoWriterSettings s;
  s.width = kLoopW;
  s.height = kLoopH;
  auto writer = media::createVideoWriter(path, s);
  if (!writer) return false;
  std::vector<std::uint8_t> rgba(std::size_t(kLoopW) * kLoopH * 4);
  for (int k = 0; k < kLoopClipFrames; ++k) {
    for (int y = 0; y < kLoopH; ++y)
      for (int x = 0; x < kLoopW; ++x) {
        std::uint8_t* p = &rgba[(std::size_t(y) * kLoopW + std::size_t(x)) * 4];
        p[0] = std::uint8_t((x + 8 * k) * 200 / kLoopW);
        p[1] = std::uint8_t(y * 180 / kLoopH);
        p[2] = std::uint8_t(std::abs(x - 960 - 12 * k) < 200 ? 240 : 60);
        p[3] = 255;
      }
    if (!writer->writeFrame(rgba.data())) return false;
  }
  return writer->finish();
}

struct LoopProgram : HeadlessProgram {
  core::ObjectId comp = 0, text = 0;
  bool moreEffects = false;

  // With `moreEffects`, two more Glows and a second Gaussian Blur.
  explicit LoopProgram(bool moreEffects = false) : moreEffects(moreEffects) {
    folder =
        std::filesystem::temp_directory_path() / ("tarn-bench-loop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    if (!startProgram()) return;
    if (!buildProject()) return;

    openWindow();
  }

  bool buildProject() {
    const std::string clipPath = (folder / "clip.mp4").string();
    if (!writeLoopClip(clipPath)) {
      error = "no H.264 encoder for the clip";
      return false;
    }
    state->resetToMainComp();
    state->dialogs().setProjectClosed(false);
    comp = state->doc().createComp("Loop", kLoopW, kLoopH, {30, 1}, 10 * core::kTicksPerSecond,
                                   {0.05, 0.05, 0.08, 1}, 0, false);
    const core::ObjectId clip =
        importVideoClip(state->doc(), clipPath, kLoopW, kLoopH, core::kTicksPerSecond);
    const core::ObjectId video = state->doc().addLayer(comp, clip, 0);
    (void)video;
    for (int i = 0; i < 6; ++i) {
      const float f = float(i) / 6;
      const core::ObjectId solid =
          state->doc().addSolid(comp, "Solid " + std::to_string(i),
                                {0.9f - f, 0.3f + f / 2, 0.2f + f, 1}, core::Vec2{480, 270}, 0);
      const core::PropertyRef position{comp, solid, 0, "transform.position"};
      state->doc().setKeyframe(position, 0, core::Vec2{200.0 + 200 * i, 200.0 + 100 * i});
      state->doc().setKeyframe(position, 10 * core::kTicksPerSecond,
                               core::Vec2{1700.0 - 200 * i, 880.0 - 100 * i});
      state->doc().setValue({comp, solid, 0, "transform.opacity"}, 80.0, 0);
      if (i == 1 && !state->doc().addEffect(comp, solid, "tarn.gaussianBlur")) {
        error = "no Gaussian Blur";
        return false;
      }
      if (i == 4 && !state->doc().addEffect(comp, solid, "tarn.glow")) {
        error = "no Glow";
        return false;
      }
      if (moreEffects && (i == 2 || i == 5) && !state->doc().addEffect(comp, solid, "tarn.glow")) {
        error = "no Glow";
        return false;
      }
      if (moreEffects && i == 3 && !state->doc().addEffect(comp, solid, "tarn.gaussianBlur")) {
        error = "no Gaussian Blur";
        return false;
      }
    }
    state->doc().addSolid(comp, "Ground", {0.15f, 0.15f, 0.2f, 1}, core::Vec2{kLoopW, kLoopH}, 8);
    text = state->doc().addTextLayer(comp, "Title", "Every picture reaches the screen", 96, 0);
    if (!text) {
      error = "no text layer";
      return false;
    }
    state->layerEdits().openComp(comp, false, 0);
    return true;
  }

  // Renders the first `frames` frames to an H.264 file without sound in
  // the program's own folder.
  void prepareExport(int frames) {
    // Through the document, as the user's edit goes: the timeline's bars
    // follow its revision.
    const core::CompData* data = state->doc().project.findComp(comp);
    state->doc().setWorkArea(comp, 0, core::frameTime(frames, data->frameRate));
    state->renderSettings().setRenderFormat(0);
    state->renderSettings().setExportAudio(false);
    state->renderSettings().setRenderFolder((folder / "out").string());
  }

  ~LoopProgram() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

} // namespace tarn::bench
