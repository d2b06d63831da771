#pragma once
// The small adapters through which the preview and the proxy commands see
// the application state: the state itself has no virtual functions.
#include "export/proxy_jobs.h"
#include "preview/preview.h"
#include "preview/preview_host.h"

namespace tarn::app {

class AppState;

class StatePreviewHost final : public PreviewHost {
public:
  explicit StatePreviewHost(AppState& state) : state_(state) {}

  core::ObjectId activeComp() const override;
  std::int64_t playheadFrame() const override;
  void setPlayheadFrame(std::int64_t frame) override;
  bool playing() const override;
  void setPlaying(bool on) override;
  int resolutionLevel() const override;
  bool adaptiveResolution() const override;
  bool transparencyGrid() const override;
  bool showingBefore() const override;
  bool useProxies() const override;
  std::int64_t documentRevision() const override;
  int undoGroupDepth() const override;
  gpu::Context* gpuContext() override;
  audio::Player* audioPlayer() override;
  std::int64_t audioPlanRevision() const override;
  void setAudioPlanRevision(std::int64_t revision) override;
  audio::Library& audioSources() override;
  std::pair<std::int64_t, std::int64_t> playRange() const override;
  std::int64_t frameCount() const override;
  std::pair<std::int32_t, std::int32_t> frameRate() const override;
  core::Time frameToTime(std::int64_t frame) const override;
  core::Time currentTime() const override;
  bool isRendering() const override;
  void setStatus(std::string text) override;
  void clearRendererCaches() override;
  void showRigAtRest(core::SceneFrame& scene) const override;

private:
  AppState& state_;
};

class StateProxyHost final : public ProxyHost {
public:
  explicit StateProxyHost(AppState& state) : state_(state) {}
  std::string projectPath() const override;
  int proxyLimitGB() const override;
  void setStatus(const std::string& text) override;
  const core::Clock& clock() const override;

private:
  AppState& state_;
};

// Make the proxy commands and the preview over the state, each with its
// adapter, and lead the state's hooks to them (the shell calls each once).
// An empty maker makes proxy files with the media library.
ProxyManager& makeProxies(AppState& state, ProxyMaker maker = {});
Preview& makePreview(AppState& state, Preview::Services services = {});

} // namespace tarn::app
