/*
 * Carries out script requests on the running application by forwarding them to the parts of the
 * application state. The host keeps nothing but a reference to that state. Operations on a given
 * composition that rely on the active one switch to it first, and may leave it, the playhead or
 * the render settings changed. Several started operations report through the status line rather
 * than a return value, so their methods compare its time before and after the call and turn a new
 * message into the script's error.
 */
#include "app/state/app_host.h"

#include "app/state/app_state.h"
#include "core/scene/scene_frame.h"
#include "gpu/context.h"
#include "media/image.h"
#include "render/frame/renderer.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

// The render dialog's writers by the names scripts use; writer 5 (the
// current frame as one PNG) is the dialog's alone.
int writerOf(const std::string& format) {
  // Names match exactly, including case; an unknown one gives -1, which exportComp turns into an
  // error.
  static const std::pair<const char*, int> kWriters[] = {
      {"h264", 0}, {"h265", 1}, {"prores", 2}, {"dnxhr", 3}, {"png", 4}, {"mp3", 6}, {"wav", 7}};
  for (const auto& [name, writer] : kWriters)
    if (format == name) return writer;
  return -1;
}

// Only an unset variable gives the fallback; one set to an empty text is returned as it is.
std::string environmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : fallback;
}

bool hasEffect(const core::Layer& layer, std::string_view effect) {
  for (const core::EffectInstance& e : layer.effects)
    if (e.effect == effect) return true;
  return false;
}

} // namespace

// The host holds a reference to the state, so the state must outlive it.
std::unique_ptr<script::Host> makeAppHost(AppState& state) {
  return std::make_unique<AppHost>(state);
}

std::unique_ptr<script::Host> AppState::makeScriptHost() {
  return makeAppHost(*this);
}

// Computes t * num / (den * ticks per second) in whole numbers, without floating-point drift. One
// second at 30000/1001 is 29.97 frames and gives frame 29.
std::int64_t frameContaining(core::Time t, std::int32_t num, std::int32_t den) {
  // 128 bits: a time near the limit times a large rate overflows 64.
  const __int128 scaled = static_cast<__int128>(t) * num;
  const __int128 unit = static_cast<__int128>(den) * core::kTicksPerSecond;
  // A zero or negative denominator gives frame 0 instead of a division by zero.
  if (unit <= 0) return 0;
  __int128 frame = scaled / unit;
  // Integer division truncates toward zero, so a negative time inside a frame needs one less:
  // -0.01 s at 25/1 is -0.25, truncated to 0 and lowered to -1. Exactly -1 s leaves no remainder
  // and stays at -25.
  if (scaled % unit != 0 && scaled < 0) --frame;
  if (frame > INT64_MAX) return INT64_MAX;
  if (frame < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(frame);
}

std::string runningJobsText(const std::vector<std::pair<std::string, double>>& jobs) {
  if (jobs.empty()) return "nothing running";
  std::string text;
  for (const auto& [label, progress] : jobs) {
    if (!text.empty()) text += ", ";
    // NaN and infinities count as 0, since converting NaN to int is undefined. Adding 0.5 below
    // rounds to the nearest percent: 0.426 shows as 43%.
    const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    text += label + " " + std::to_string(static_cast<int>(p * 100 + 0.5)) + "%";
  }
  return text;
}

// The check matters because opening a composition puts the playhead at frame 0; operations on the
// one already active must not move it.
void AppHost::activate(core::ObjectId comp) {
  if (state_.navigation().activeComp() != comp) state_.layerEdits().openComp(comp, false, 0);
}

core::ObjectId AppHost::activeComp() {
  return state_.navigation().activeComp();
}

// Unlike activate, this opens the composition even when it is already active.
void AppHost::setActiveComp(core::ObjectId comp) {
  state_.layerEdits().openComp(comp, false, 0);
}

core::Time AppHost::time() {
  return state_.time().currentTime();
}

// The playhead moves in whole frames, so a time inside a frame lands on that frame, and reading
// the time back can give an earlier value than was set.
void AppHost::setTime(core::Time t) {
  const auto [num, den] = state_.time().frameRate();
  state_.time().setFrame(frameContaining(t, num, den));
}

std::vector<core::ObjectId> AppHost::selection() {
  return state_.selecting().selectedLayers();
}

void AppHost::setSelection(std::vector<core::ObjectId> layers) {
  // The first layer becomes the primary one, and 0 stands for none. It must be read before the
  // list is moved away below.
  const core::ObjectId primary = layers.empty() ? 0 : layers.front();
  state_.selection().setLayerSelection(primary, std::move(layers));
}

void AppHost::log(const std::string& text) {
  state_.log("script: " + text);
}

void AppHost::alert(const std::string& text) {
  log(text);
  state_.setStatus(text);
}

std::string AppHost::projectPath() {
  return state_.file().path();
}

bool AppHost::save(std::string& error) {
  if (state_.file().path().empty()) {
    error = "the project has no file yet (File \xE2\x96\xB8 Save As\xE2\x80\xA6)";
    return false;
  }
  // A failed write is no success: the script learns why.
  if (state_.save()) return true;
  // save() only tells whether it worked; the reason is taken from the status line.
  error = state_.statusLine().text();
  return false;
}

bool AppHost::openProject(const std::string& path, std::string& error) {
  std::error_code ignored;
  // Checked before openPath, so a wrong path leaves the open project alone.
  if (!fs::exists(fs::u8path(path), ignored)) {
    error = "no project at " + path;
    return false;
  }
  // Every open replaces the document and raises the stamp; a journal's
  // snapshot opens without a path, so the path cannot tell.
  const auto stamp = state_.file().stamp();
  state_.openPath(path, "");
  return state_.file().stamp() != stamp;
}

// A file already in the project returns its existing item, so importing it twice adds nothing.
// Otherwise it is probed first, and a file that can't be read as footage gives 0 with the probe's
// message and leaves the document unchanged.
core::ObjectId AppHost::importFile(const std::string& path, std::string& error) {
  if (const core::ObjectId known = state_.doc().project.findFootageByPath(path)) return known;
  std::string probeError;
  const std::optional<core::FootageData> footage = state_.footage().probeFootage(path, &probeError);
  if (!footage) {
    error = probeError;
    return 0;
  }
  return state_.doc().importFootage(fs::u8path(path).filename().generic_string(), *footage);
}

// Draws the composition at its full size from the original footage, copies the float pixels into a
// texture, has the GPU context convert them to 8-bit RGBA and saves that as a PNG. Neither the
// active composition nor the playhead is touched, as the composition and time go straight into the
// scene.
bool AppHost::renderFrame(core::ObjectId comp, core::Time t, const std::string& path,
                          std::string& error) {
  const core::CompData* data = state_.doc().project.findComp(comp);
  if (!state_.gpu() || !data || data->width < 1 || data->height < 1) {
    error = "rendering isn't available";
    return false;
  }
  const int width = data->width, height = data->height;
  render::View view;
  view.width = width;
  view.height = height;
  view.scale = 1.0;
  view.interactive = false;
  view.useProxies = false;
  render::Renderer& renderer = state_.engines().scriptRenderer(*state_.gpu());
  const render::FrameResult drawn = render::drawSettled(
      [&] { return renderer.render(core::sceneFrame(state_.doc().project, comp, t), view); });

  media::VideoFrame picture;
  // The row copy below uses the composition's size, so an image of any other size is refused
  // rather than read outside its bounds.
  bool read = drawn.image && drawn.image->width() == width && drawn.image->height() == height;
  if (read) {
    gpu::cpu::Texture texture = state_.gpu()->makeTexture(width, height, "script frame");
    read = texture.valid();
    if (read) {
      for (int y = 0; y < height; ++y)
        drawn.image->pixels().loadRow(y, 0, width, texture.row<float>(y));
      // Success also requires four bytes per pixel, 8,294,400 for 1920 by 1080; the cast makes the
      // product size_t, so it can't overflow int.
      read = state_.gpu()->readRgba8(state_.gpu()->makeImage(texture), picture.pixels8, false) &&
             picture.pixels8.size() >= static_cast<std::size_t>(width) * height * 4;
    }
  }
  if (!read) {
    error = "the frame couldn't be read back";
    return false;
  }
  picture.width = width;
  picture.height = height;
  const fs::path file = fs::u8path(path);
  if (file.has_parent_path()) {
    std::error_code ignored;
    // The result is ignored because a folder that couldn't be made shows up as savePng failing
    // just below.
    fs::create_directories(file.parent_path(), ignored);
  }
  std::string writeError;
  if (!media::savePng(path, picture, &writeError)) {
    error = writeError;
    return false;
  }
  return true;
}

// True means the render has started, not that it has finished; the script can follow it no further
// through this call. Options left out keep their current render settings, and those given stay set
// afterwards.
bool AppHost::exportComp(core::ObjectId comp, const std::string& options, std::string& error) {
  if (state_.exports().isRendering()) {
    error = "a render is running";
    return false;
  }
  // Syntax and type errors go to the calling command as the library's own.
  const nlohmann::json o = nlohmann::json::parse(options);
  const int writer = writerOf(o.value("format", std::string("h264")));
  if (writer < 0) {
    error = "format is h264, h265, prores, dnxhr, png, mp3 or wav";
    return false;
  }
  // Every member is read before anything changes, so a wrong type changes nothing.
  std::optional<std::string> folder, name;
  // Optional tells a missing member from a false one: {"audio": false} turns the sound off, while
  // {} leaves the setting as it was.
  std::optional<bool> motionBlur, audio;
  if (o.contains("folder")) folder = o.at("folder").get<std::string>();
  if (o.contains("name")) name = o.at("name").get<std::string>();
  if (o.contains("motionBlur")) motionBlur = o.at("motionBlur").get<bool>();
  if (o.contains("audio")) audio = o.at("audio").get<bool>();

  activate(comp);
  state_.renderSettings().setRenderFormat(writer);
  if (folder) state_.renderSettings().setRenderFolder(*folder);
  if (name) state_.renderSettings().setRenderName(*name);
  if (motionBlur) state_.renderSettings().setMotionBlur(*motionBlur);
  if (audio) state_.renderSettings().setExportAudio(*audio);
  state_.exports().render();
  // The running state is the only sign used here of whether the start worked.
  if (!state_.exports().isRendering()) {
    error = "the render didn't start";
    return false;
  }
  return true;
}

std::vector<script::KeySelection> AppHost::selectedKeys() {
  std::vector<script::KeySelection> out;
  for (core::KeySelection& keys : state_.windowServices().selectedKeyTimes())
    out.push_back({std::move(keys.ref), std::move(keys.times)});
  return out;
}

void AppHost::setSelectedKeys(std::vector<script::KeySelection> keys) {
  std::vector<core::KeySelection> selection;
  for (script::KeySelection& k : keys)
    selection.push_back({std::move(k.property), std::move(k.times)});
  state_.windowServices().setSelectedKeyTimes(std::move(selection));
}

bool AppHost::replaceFootage(core::ObjectId item, const std::string& path, std::string& error) {
  return state_.footage().replaceFootage(item, path, &error);
}

int AppHost::relinkFootage(core::ObjectId item, const std::string& path, std::string& error) {
  return state_.footage().relinkToFile(item, path, &error);
}

bool AppHost::isFootageMissing(core::ObjectId item) {
  return state_.footage().isFootageMissing(item);
}

bool AppHost::createProxy(core::ObjectId item, std::string& error) {
  ProxyManager* proxies = state_.engines().proxies();
  // Without a proxy manager the base class gives the answer, including its error.
  if (!proxies) return script::Host::createProxy(item, error);
  return proxies->makeProxy(item, &error);
}

std::string AppHost::proxyState(core::ObjectId item) {
  ProxyManager* proxies = state_.engines().proxies();
  if (!proxies) return "none";
  switch (proxies->proxyState(item).first) {
  case ProxyState::Queued:
    return "queued";
  case ProxyState::Making:
    return "making";
  case ProxyState::Ready:
    return "ready";
  case ProxyState::Missing:
    return "missing";
  // Any state not named above reads as "none" to the script, the same as having no proxy manager.
  default:
    return "none";
  }
}

std::string AppHost::looksFolder() {
  // The folder name is appended directly, so productDir() has to end with a separator.
  return environmentOr("TARN_GRADE_VAULT_DIR", state_.productDir() + "Grade Vault");
}

std::string AppHost::layerSetsFolder() {
  return environmentOr("TARN_LAYER_VAULT_DIR", state_.productDir() + "Layer Vault");
}

bool AppHost::aiCaptions(core::ObjectId comp, core::ObjectId layer, std::string& error) {
  activate(comp);
  const core::Layer* found = state_.doc().project.findLayer(comp, layer);
  // The effect is added only when the layer lacks it, so asking again reuses the one with its
  // settings.
  if (found && !hasEffect(*found, "tarn.aiCaptions"))
    state_.doc().addEffect(comp, layer, "tarn.aiCaptions");
  // Taken after the effect is added, so a message shown by that edit isn't mistaken for one from
  // the start.
  const double statusTime = state_.statusLine().shownAt();
  state_.analysis().startCaptions(comp, layer);
  if (state_.statusLine().shownAt() != statusTime) error = state_.statusLine().text();
  if (state_.analysis().isCaptionsJobRunning()) {
    // A message may also accompany a job that did start, so a running job clears it and counts as
    // success.
    error.clear();
    return true;
  }
  if (error.empty()) error = "the captions didn't start";
  return false;
}

bool AppHost::autoCut(core::ObjectId comp, core::ObjectId layer, std::string& error) {
  activate(comp);
  const core::Layer* found = state_.doc().project.findLayer(comp, layer);
  // A layer without video gets no effect, so a refused request doesn't leave one behind on it.
  if (found && state_.doc().project.hasVideo(*found) && !hasEffect(*found, "tarn.autoCut"))
    state_.doc().addEffect(comp, layer, "tarn.autoCut");
  const double statusTime = state_.statusLine().shownAt();
  // The call names only the layer, not its composition, which is why the composition was activated
  // first.
  state_.analysis().startAutoCut(layer);
  if (state_.statusLine().shownAt() != statusTime) error = state_.statusLine().text();
  if (state_.analysis().isAutoCutRunning()) {
    error.clear();
    return true;
  }
  // Used only when the start showed no message of its own.
  if (error.empty())
    error = "Auto Cut didn't start (a video layer; a retimed one asks in the app first; one AI job "
            "at a time)";
  return false;
}

// The points replace all prompts stored for that one footage frame, box corners included, and an
// empty list removes its record. Other frames keep theirs. The playhead stays at the given time
// afterwards.
bool AppHost::aiMaskPoints(core::ObjectId comp, core::ObjectId layer, core::ObjectId effect,
                           core::Time t, const std::vector<script::MaskPoint>& points,
                           std::string& error) {
  activate(comp);
  // Must come after activate and before aiMaskFrame, which looks the layer up in the active
  // composition and reads its footage frame at the playhead.
  setTime(t);
  if (!state_.doc().project.findLayer(comp, layer)) {
    error = "no such layer";
    return false;
  }
  const std::int64_t frame = state_.targeting().aiMaskFrame(layer);
  if (frame < 0) {
    error = "the layer doesn't show its footage at that time";
    return false;
  }
  std::vector<AiPrompt> prompts;
  // Scripts can give only single points, so kinds 2 and 3 never arise here: an included point
  // becomes 1, an excluded one 0.
  for (const script::MaskPoint& p : points)
    prompts.push_back({p.x, p.y, p.include ? 1 : 0});
  const double statusTime = state_.statusLine().shownAt();
  state_.targeting().setAiMaskPrompts(layer, effect, frame, prompts);
  if (state_.statusLine().shownAt() != statusTime) {
    error = state_.statusLine().text();
    return false;
  }
  return true;
}

bool AppHost::aiMaskTrack(core::ObjectId comp, core::ObjectId layer, core::ObjectId effect,
                          bool backward, std::string& error) {
  activate(comp);
  const double statusTime = state_.statusLine().shownAt();
  state_.analysis().trackAiMask(layer, effect, backward ? -1 : 1);
  if (state_.statusLine().shownAt() != statusTime) error = state_.statusLine().text();
  // Asks about this effect, so a track running for another mask doesn't pass as success.
  if (state_.analysis().isMaskTracking(effect)) {
    error.clear();
    return true;
  }
  if (error.empty()) error = "the track didn't start";
  return false;
}

std::string AppHost::runningJobs() {
  std::vector<std::pair<std::string, double>> jobs;
  if (state_.analysis().isCaptionsJobRunning())
    jobs.emplace_back("AI Captions", state_.analysis().captionsProgress());
  // Auto Cut is listed with a fixed 0, so its entry reads "Auto Cut 0%" for as long as it runs.
  if (state_.analysis().isAutoCutRunning()) jobs.emplace_back("Auto Cut", 0.0);
  if (state_.analysis().isAiMaskTracking())
    jobs.emplace_back("AI Mask tracking", state_.analysis().aiMaskProgress());
  return runningJobsText(jobs);
}

} // namespace tarn::app
