/*
 * Answers the questions of the preview and the proxy commands from the parts of AppState that hold
 * them, one call each. Nothing is cached here: each answer is read when asked for, so a change of
 * project or preference shows at the next call. Setters run the other way, from the engine into
 * the state. The two functions at the end build an adapter, then the engine over it, and install
 * both in the state's engines. The adapters hold the state by reference, so it has to outlive
 * them.
 */
#include "app/state/host_adapters.h"

#include "app/state/app_state.h"

namespace tarn::app {

core::ObjectId StatePreviewHost::activeComp() const {
  return state_.navigation().activeComp();
}
std::int64_t StatePreviewHost::playheadFrame() const {
  return state_.playback().frame();
}
void StatePreviewHost::setPlayheadFrame(std::int64_t frame) {
  state_.playback().showFrame(frame);
}
bool StatePreviewHost::playing() const {
  return state_.playback().playing();
}
void StatePreviewHost::setPlaying(bool on) {
  state_.playback().setPlaying(on);
}
int StatePreviewHost::resolutionLevel() const {
  return state_.viewOptions().resolution();
}
bool StatePreviewHost::adaptiveResolution() const {
  return state_.viewOptions().adaptiveResolution();
}
bool StatePreviewHost::showingBefore() const {
  return state_.viewOptions().showingBefore();
}

bool StatePreviewHost::transparencyGrid() const {
  return state_.viewOptions().transparencyGrid();
}
bool StatePreviewHost::useProxies() const {
  return state_.preferences().useProxies();
}
std::int64_t StatePreviewHost::documentRevision() const {
  return state_.doc().revision();
}
int StatePreviewHost::undoGroupDepth() const {
  return state_.doc().groupDepth();
}
gpu::Context* StatePreviewHost::gpuContext() {
  return state_.gpu();
}
audio::Player* StatePreviewHost::audioPlayer() {
  return state_.engines().player();
}
std::int64_t StatePreviewHost::audioPlanRevision() const {
  return state_.engines().playerPlanRevision();
}
void StatePreviewHost::setAudioPlanRevision(std::int64_t revision) {
  state_.engines().notePlayerPlan(revision);
}
// Goes out as a reference, so a sound library has to exist before this is called; the player and
// the GPU context go out as pointers instead.
audio::Library& StatePreviewHost::audioSources() {
  return *state_.engines().soundLibrary();
}
std::pair<std::int64_t, std::int64_t> StatePreviewHost::playRange() const {
  return state_.time().playRange();
}
std::int64_t StatePreviewHost::frameCount() const {
  return state_.time().frameCount();
}
std::pair<std::int32_t, std::int32_t> StatePreviewHost::frameRate() const {
  return state_.time().frameRate();
}
core::Time StatePreviewHost::frameToTime(std::int64_t frame) const {
  return state_.time().frameToTime(frame);
}
core::Time StatePreviewHost::currentTime() const {
  return state_.time().currentTime();
}
bool StatePreviewHost::isRendering() const {
  return state_.exports().isRendering();
}
void StatePreviewHost::setStatus(std::string text) {
  state_.setStatus(std::move(text));
}
void StatePreviewHost::clearRendererCaches() {
  state_.clearRenderCaches();
}
void StatePreviewHost::showRigAtRest(core::SceneFrame& scene) const {
  state_.targeting().showRigAtRest(scene);
}

std::string StateProxyHost::projectPath() const {
  return state_.file().path();
}
int StateProxyHost::proxyLimitGB() const {
  return state_.preferences().proxyLimitGB();
}
void StateProxyHost::setStatus(const std::string& text) {
  state_.setStatus(text);
}
const core::Clock& StateProxyHost::clock() const {
  return state_.clock();
}

// The builder gets the host as an argument, since the pointer to it has been given away by then.
// It captures `maker` by reference and moves from it, so it has to run before this function
// returns, and once.
ProxyManager& makeProxies(AppState& state, ProxyMaker maker) {
  return state.engines().install(std::make_unique<StateProxyHost>(state), [&](ProxyHost& host) {
    return maker ? std::make_unique<ProxyManager>(state.doc(), host, std::move(maker))
                 : std::make_unique<ProxyManager>(state.doc(), host);
  });
}

Preview& makePreview(AppState& state, Preview::Services services) {
  // A clock the caller chose stays; otherwise the preview runs on the state's own. This comes
  // before the services are moved into the preview.
  if (!services.clock) services.clock = &state.clock();
  return state.engines().install(std::make_unique<StatePreviewHost>(state), [&](PreviewHost& host) {
    return std::make_unique<Preview>(host, state.doc().project, std::move(services));
  });
}

} // namespace tarn::app
