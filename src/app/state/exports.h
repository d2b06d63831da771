#pragma once
// Rendering the active composition to files: the render settings become one
// export's settings, the export job runs on its own thread and the main
// loop's poll reports its progress and end in the status line. Built over
// the parts it reads (the document, the active composition and its time,
// the playhead, the render settings), the status line, what the program runs
// on, an export run by someone else and the engines; the state owns one and
// tests make their own over loose parts.
#include "app/state/lent.h"
#include "app/state/outside_links.h"
#include "app/state/panel_context.h"
#include "app/state/state_parts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::render {
class Renderer;
class SequenceExporter;
struct ExportSettings;
} // namespace tarn::render

namespace tarn::app {

class Engines;

class Exports final : public RenderCommands {
public:
  Exports(const core::Document& doc, const Navigation& navigation, const TimeCommands& time,
          Playback& playback, RenderSettings& settings, StatusCommands& status,
          const LinkSlot<StartUp>& startUp, const LinkSlot<OutsideRender>& outside,
          Engines& engines, const core::Clock& clock);
  // Joins the export's thread. Both out of line, where the job's pieces are
  // known.
  ~Exports();
  Exports(const Exports&) = delete;
  Exports& operator=(const Exports&) = delete;

  // A second render() while one runs cancels it.
  void render() override;
  void pollRender() override;
  void cancelRender() override;
  // Ours, or one run by someone else (OutsideRender).
  bool isRendering() const override;
  void setExportPreset(std::int32_t index) override;
  std::string renderFileName() const override;
  std::string existingRenderOutput() const override;
  const std::string& renderOutput() const override { return job_.output(); }
  const render::SequenceExporter* exporter() const override { return job_.exporter(); }

  // Whether the running render was cancelled and is ending.
  bool renderCancelled() const;
  // At the end of the run: a cancelled render whose frame has not returned
  // within `graceSeconds` (a plug-in that never does) is left behind, its
  // unfinished file removed, so the quit does not wait on it for good.
  void endRenderForQuit(double graceSeconds);
  std::string renderProgressText() const;
  float renderProgress() const;
  // The render settings as one export's settings: format, profile, folder,
  // name and the still frame at the playhead.
  render::ExportSettings exportSettings() const;
  // The renderer the exports draw with; null before the first.
  render::Renderer* exportRenderer() const { return job_.exportRenderer(); }
  // The active composition at the playhead drawn with only `layer`, at most
  // `maxWidth` pixels wide, as straight sRGB RGBA8. False without a GPU, a
  // composition or the layer in its scene.
  bool renderLayerSnapshot(core::ObjectId layer, std::int32_t maxWidth,
                           std::vector<std::uint8_t>& pixels, std::int32_t& width,
                           std::int32_t& height);

private:
  // Starts the waiting render once every clip is decoded or its wait is
  // over; false while it waits or when it could not start.
  bool tryStartPendingRender();

  const core::Document& doc_;
  const Navigation& navigation_;
  const TimeCommands& time_;
  Playback& playback_;
  RenderSettings& settings_;
  StatusCommands& status_;
  const LinkSlot<StartUp>& startUp_;
  const LinkSlot<OutsideRender>& outside_;
  Engines& engines_;
  const core::Clock& clock_;
  RenderJob job_;
};

} // namespace tarn::app
