/*
 * Builds a preview whose questions are answered on the spot: the host keeps no playback or view
 * values of its own and reads or sets them through the panel context or the engines at each call.
 * makeLoosePreview hands a new host and a way to build the preview to the engines' install and
 * returns the preview it gives back. The playhead, the play state and the audio plan's revision
 * therefore live outside the host.
 */
#pragma once
// The preview made over a panel context and the engines that own it, as the
// program makes it over the state: the context's parts and commands answer
// what the preview asks, so a panel test can play and cache without a state.
#include "app/state/panel_context.h"
#include "app/state/state_owners.h"
#include "preview/preview.h"
#include "preview/preview_host.h"

#include <memory>
#include <string>
#include <utility>

namespace tarn::app::testing {

class LoosePreviewHost final : public PreviewHost {
public:
  // The context is copied, but the engines are held by reference and must outlive the host.
  LoosePreviewHost(PanelContext context, Engines& engines) : ctx_(context), engines_(engines) {}

  core::ObjectId activeComp() const override { return ctx_.activeComp(); }
  std::int64_t playheadFrame() const override { return ctx_.playback().frame(); }
  void setPlayheadFrame(std::int64_t frame) override { ctx_.playback().showFrame(frame); }
  bool playing() const override { return ctx_.playback().playing(); }
  void setPlaying(bool on) override { ctx_.playback().setPlaying(on); }
  int resolutionLevel() const override { return ctx_.viewOptions().resolution(); }
  bool adaptiveResolution() const override { return ctx_.viewOptions().adaptiveResolution(); }
  bool transparencyGrid() const override { return ctx_.viewOptions().transparencyGrid(); }
  bool showingBefore() const override { return ctx_.viewOptions().showingBefore(); }
  bool useProxies() const override { return ctx_.preferences().useProxies(); }
  std::int64_t documentRevision() const override { return ctx_.doc().revision(); }
  int undoGroupDepth() const override { return ctx_.doc().groupDepth(); }
  gpu::Context* gpuContext() override { return ctx_.startUp().gpu; }
  audio::Player* audioPlayer() override { return engines_.player(); }
  std::int64_t audioPlanRevision() const override { return engines_.playerPlanRevision(); }
  void setAudioPlanRevision(std::int64_t revision) override { engines_.notePlayerPlan(revision); }
  // The engines must already have a sound library when this is called, because the pointer is
  // dereferenced here.
  audio::Library& audioSources() override { return *engines_.soundLibrary(); }
  std::pair<std::int64_t, std::int64_t> playRange() const override {
    return ctx_.time().playRange();
  }
  std::int64_t frameCount() const override { return ctx_.time().frameCount(); }
  std::pair<std::int32_t, std::int32_t> frameRate() const override {
    return ctx_.time().frameRate();
  }
  core::Time frameToTime(std::int64_t frame) const override {
    return ctx_.time().frameToTime(frame);
  }
  core::Time currentTime() const override { return ctx_.time().currentTime(); }
  bool isRendering() const override { return ctx_.rendering().isRendering(); }
  void setStatus(std::string text) override { ctx_.status().setStatus(std::move(text)); }
  void clearRendererCaches() override { engines_.clearCaches(); }
  void showRigAtRest(core::SceneFrame& scene) const override {
    ctx_.viewerToolCommands().showRigAtRest(scene);
  }

private:
  PanelContext ctx_;
  Engines& engines_;
};

// Installs on `engines` a preview over `context`, on the context's clock
// unless `services` bring one.
inline Preview& makeLoosePreview(const PanelContext& context, Engines& engines,
                                 Preview::Services services = {}) {
  // The services are this function's own copy, so filling in the clock leaves the caller's
  // unchanged. The context's clock must live as long as the preview uses it.
  if (!services.clock) services.clock = &context.clock();
  return engines.install(
      std::make_unique<LoosePreviewHost>(context, engines), [&](PreviewHost& host) {
        // The preview takes a reference to the host, so the host comes first. The services are
        // moved out, so this builder is good for one call.
        return std::make_unique<Preview>(host, context.doc().project, std::move(services));
      });
}

} // namespace tarn::app::testing
