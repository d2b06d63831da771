// Rendering the active composition to files. The main loop never waits on
// the export: a start whose sound is still decoding is completed by a later
// poll, and a frame that takes long to draw holds up the export alone.
#include "app/state/exports.h"
#include "app/state/layer_isolation.h"
#include "app/state/state_owners.h"

#include "audio/mix_plan.h"
#include "core/scene/scene_frame.h"
#include "export/export_runner.h"
#include "export/proxy_jobs.h"
#include "export/sequence_exporter.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

// Limits how long a requested render waits for sound to decode. Past it, the render starts without
// the clips that are not ready.
constexpr double kSoundWaitSeconds = 30.0;

// The exporter's format code of each index of the render dialog's list.
constexpr std::uint32_t kFormatCodes[] = {render::H264,  render::Hevc,        render::ProRes,
                                          render::DnxHr, render::PngSequence, render::PngFrame,
                                          render::Mp3,   render::Wav};
// Catches a table whose length differs from the dialog's list. It cannot catch a wrong order, so
// both must be changed together.
static_assert(std::size(kFormatCodes) == RenderSettings::kRenderFormats);

std::uint32_t formatCode(std::int32_t index) {
  // An index outside the list takes the nearest end instead of reading past the table.
  return kFormatCodes[std::clamp(index, 0, RenderSettings::kRenderFormats - 1)];
}

// Characters a file name cannot hold, control characters, and the names "."
// and ".." (which would name the folder itself or its parent) become "_".
std::string safeFileName(std::string name) {
  for (char& c : name) {
    // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would pass the
    // test below 0x20. As unsigned values they are kept, so accented names survive while "a/b:c"
    // becomes "a_b_c".
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      c = '_';
  }
  // Each dot is replaced, so the length stays: ".." becomes "__".
  if (name == "." || name == "..") name.assign(name.size(), '_');
  return name;
}

// exportSettings splits the path at its last '/', so backslashes have to be turned first.
std::string toSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool allClipsDecoded(const render::ExportSettings& settings) {
  if (!settings.mixPlan) return true;
  // Ready means decoding has ended, not that it worked. A failed clip therefore does not hold up
  // the start; soundGaps reports it afterwards.
  for (const audio::MixEntry& entry : settings.mixPlan->entries)
    if (entry.clip && !entry.clip->ready.load()) return false;
  return true;
}

// The files whose sound a render would lack, each named once, in plan order:
// those whose decoding failed (with the decoder's reason) and those still
// decoding.
struct SoundGaps {
  std::vector<std::pair<std::string, std::string>> failed; // path, reason
  std::vector<std::string> decoding;
};

SoundGaps soundGaps(const render::ExportSettings& settings) {
  SoundGaps gaps;
  if (!settings.mixPlan) return gaps;
  // Looks in both lists, so a file used by several entries of the plan is named once.
  const auto listed = [&](const std::string& path) {
    return std::find(gaps.decoding.begin(), gaps.decoding.end(), path) != gaps.decoding.end() ||
           std::find_if(gaps.failed.begin(), gaps.failed.end(),
                        [&](const auto& f) { return f.first == path; }) != gaps.failed.end();
  };
  for (const audio::MixEntry& entry : settings.mixPlan->entries) {
    if (!entry.clip || listed(entry.path)) continue;
    // The failure flag and its reason are looked at only after the clip has reported ready.
    if (!entry.clip->ready.load())
      gaps.decoding.push_back(entry.path);
    else if (entry.clip->failed)
      gaps.failed.emplace_back(entry.path, entry.clip->error);
  }
  return gaps;
}

// "a.mp4", "a.mp4 and b.wav", "a.mp4, b.wav and 3 more".
std::string fileList(const std::vector<std::string>& paths) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(paths.size(), 2);
  for (std::size_t i = 0; i < shown; ++i) {
    // With exactly two paths the word "and" joins them. With more, a comma is used, since "and" is
    // needed for the count at the end.
    if (i > 0) text += paths.size() == 2 ? " and " : ", ";
    text += fileNameOf(paths[i]);
  }
  if (paths.size() > 2) text += " and " + std::to_string(paths.size() - 2) + " more";
  return text;
}

} // namespace

// A render that was asked for but has not started. The settings, including the sound plan, are
// fixed at the request, so later changes in the dialog do not reach it. The project itself is read
// only when the export starts.
struct PendingRender {
  core::ObjectId comp = 0;
  render::ExportSettings settings;
  double deadline = 0; // application clock, seconds
};

Exports::Exports(const core::Document& doc, const Navigation& navigation, const TimeCommands& time,
                 Playback& playback, RenderSettings& settings, StatusCommands& status,
                 const LinkSlot<StartUp>& startUp, const LinkSlot<OutsideRender>& outside,
                 Engines& engines, const core::Clock& clock)
    : doc_(doc), navigation_(navigation), time_(time), playback_(playback), settings_(settings),
      status_(status), startUp_(startUp), outside_(outside), engines_(engines), clock_(clock) {}

Exports::~Exports() = default;

// Includes a render run outside this job, so render() will not start a second one beside it.
bool Exports::isRendering() const {
  return job_.busy() || outside_.get().running();
}

std::string Exports::renderFileName() const {
  std::string base = settings_.renderName();
  // The name given in the settings wins, then the active composition's name, and last the word
  // "Render".
  if (base.empty()) {
    if (const core::Item* item = doc_.project.findItem(navigation_.activeComp());
        item && item->comp())
      base = item->name;
  }
  if (base.empty()) base = "Render";
  // Cleaned after the name is chosen, so a composition called "A/B" gives the file "A_B" and not a
  // folder "A".
  base = safeFileName(std::move(base));
  std::string folder =
      settings_.renderFolder().empty() ? status_.productDir() + "Export" : settings_.renderFolder();
  // Drops one trailing slash to avoid a doubled one. A folder of "/" becomes empty and gets its
  // slash back in the line below.
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + base;
}

// Gives the format and the place of the output. render() adds the rest, and existingRenderOutput
// uses the same result, so the question about overwriting concerns the file the render would
// write.
render::ExportSettings Exports::exportSettings() const {
  const std::string path = toSlashes(renderFileName());
  const std::size_t slash = path.rfind('/');
  // "/out/Shot" splits into the folder "/out" and the name "Shot"; a path without a slash has an
  // empty folder.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  render::ExportSettings s;
  s.format = formatCode(settings_.renderFormat());
  s.profile = s.format == render::ProRes  ? settings_.proResProfile()
              : s.format == render::DnxHr ? settings_.dnxhrProfile()
                                          : 0;
  // The playhead's 64-bit frame is limited to the range of the 32-bit field.
  s.stillFrame =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(playback_.frame(), 0, INT32_MAX));
  // A sequence gets a folder of its own, named like its files: "/out/Shot" puts them into the
  // folder "/out/Shot" with the stem "Shot".
  s.folder = s.format == render::PngSequence ? folder + "/" + name : folder;
  s.stem = name;
  return s;
}

// Names what a render would overwrite, or returns an empty string if there is nothing. A sequence
// is reported as one pattern, not file by file.
std::string Exports::existingRenderOutput() const {
  const render::ExportSettings s = exportSettings();
  std::error_code ec;
  if (s.format == render::PngSequence) {
    const std::string prefix = s.stem + "_";
    // A folder that is missing or unreadable sets the error code, which ends the loop without an
    // exception and counts as no output.
    for (fs::directory_iterator it(fs::path(s.folder), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string file = it->path().filename().string();
      // The length test asks for at least one character between the prefix and ".png", so
      // "Shot_.png" is not taken for a frame.
      if (file.size() > prefix.size() + 4 && file.starts_with(prefix) && file.ends_with(".png"))
        return s.stem + "_#####.png";
    }
    return {};
  }
  const std::string output = render::exportFileName(s);
  if (!fs::exists(fs::path(output), ec)) return {};
  const std::size_t slash = output.rfind('/');
  return slash == std::string::npos ? output : output.substr(slash + 1);
}

void Exports::setExportPreset(std::int32_t index) {
  const auto& presets = render::exportPresets();
  const std::int32_t held =
      settings_.choosePreset(index, static_cast<std::int32_t>(presets.size()));
  // Preset 0 leaves the bitrate as it is.
  if (held == 0) return;
  const render::ExportPreset& preset = presets[static_cast<std::size_t>(held)];
  if (const core::CompData* comp = time_.activeCompData(); comp && comp->frameRate.den != 0) {
    const double fps = static_cast<double>(comp->frameRate.num) / comp->frameRate.den;
    // The setting is a thousandth of the preset's kbps value, and render() multiplies it back:
    // 12000 is stored as 12.
    settings_.setRenderBitrate(preset.bitrateFor(comp->width, comp->height, fps) / 1000.0);
  } else {
    settings_.setRenderBitrate(preset.kbps / 1000.0);
  }
}

// Acts as a switch: called during a render, it cancels that one and starts nothing. Otherwise it
// gathers the settings into a pending render and tries to start it at once.
void Exports::render() {
  if (isRendering()) {
    cancelRender();
    return;
  }
  if (!time_.activeCompData()) return;
  playback_.setPlaying(false);
  gpu::Context* gpu = startUp_.get().gpu;
  if (!gpu) {
    status_.setStatus("Render failed: no graphics device");
    return;
  }
  job_.prepare(*gpu);

  render::ExportSettings s = exportSettings();
  // Rounded from the setting, so 12.5 becomes 12500, and capped so that the value fits. A setting
  // of zero or less is passed on as 0.
  s.kbps = settings_.renderBitrate() > 0
               ? static_cast<std::uint32_t>(std::min(
                     std::lround(settings_.renderBitrate() * 1000.0), static_cast<long>(INT32_MAX)))
               : 0;
  s.alpha = settings_.exportAlpha();
  s.sound = settings_.exportAudio();
  const auto [first, end] = time_.playRange();
  s.rangeStart = static_cast<std::int32_t>(std::clamp<std::int64_t>(first, 0, INT32_MAX));
  s.rangeEnd = static_cast<std::int32_t>(std::clamp<std::int64_t>(end, 0, INT32_MAX));
  s.motionBlur = settings_.motionBlur() && !render::isSoundFormat(s.format);
  s.motionBlurSamples = settings_.motionBlurSamples();
  // The plan is built only for output that carries sound. Without one, allClipsDecoded is true
  // straight away and the render does not wait.
  if ((render::isVideoFormat(s.format) && settings_.exportAudio()) ||
      render::isSoundFormat(s.format))
    s.mixPlan = std::make_shared<const audio::MixPlan>(
        audio::collectSources(doc_.project, navigation_.activeComp(), *engines_.soundLibrary()));

  auto pending = std::make_shared<PendingRender>();
  pending->comp = navigation_.activeComp();
  pending->settings = std::move(s);
  pending->deadline = clock_.now() + kSoundWaitSeconds;
  job_.queue(std::move(pending));
  // With the sound ready, the export starts within this call; otherwise pollRender tries again.
  tryStartPendingRender();
}

// Returns true only when the export has started. False covers nothing pending, still waiting, and
// stopped by a sound that could not be decoded.
bool Exports::tryStartPendingRender() {
  const PendingRender* waiting = job_.pending();
  if (!waiting) return false;
  if (!allClipsDecoded(waiting->settings) && clock_.now() < waiting->deadline) return false;
  // Taken out of the queue before the checks below, so a render that fails them is gone and is not
  // tried again at the next poll.
  const std::shared_ptr<PendingRender> pending = job_.takePending();
  // A file rendered without the sound it should hold is no success: a sound
  // that cannot be decoded stops the render before it starts, naming why.
  const SoundGaps gaps = soundGaps(pending->settings);
  if (!gaps.failed.empty()) {
    std::vector<std::string> paths;
    for (const auto& [path, reason] : gaps.failed) {
      status_.log("render: couldn't decode the sound of " + path + ": " + reason);
      paths.push_back(path);
    }
    std::string why = "couldn't decode the sound of " + fileList(paths);
    // The reason fits the status line only for a single file; for several, the log written above
    // holds each one.
    if (gaps.failed.size() == 1) why += " (" + gaps.failed[0].second + ")";
    status_.setStatus("Render failed: " + why);
    return false;
  }
  std::string soundNote;
  if (!gaps.decoding.empty()) {
    // The wait has a bound; past it the render goes on and says what it lacks.
    for (const std::string& path : gaps.decoding)
      status_.log("render: the sound of " + path + " is still decoding; rendering without it");
    // Handed to the job, so that pollRender can repeat it in the message at the end.
    soundNote = "without the sound of " + fileList(gaps.decoding) + " (still decoding)";
  }
  // The composition may have been deleted during the wait, in which case its length counts as 0
  // frames.
  const core::CompData* comp = doc_.project.findComp(pending->comp);
  const render::FrameRange range = render::exportRange(
      pending->settings, comp ? render::frameCountOf(comp->duration, comp->frameRate) : 0);
  // The thread renders a copy: the project goes on being edited here.
  job_.start(doc_.project, *pending, range, std::move(soundNote), clock_.now());
  status_.log("render started");
  return true;
}

// Moves a render along from the main loop: first a pending start, then the end of a running
// export. When a pending render starts here, the job is polled in the same call.
void Exports::pollRender() {
  if (job_.pending() && !tryStartPendingRender()) return;
  if (!job_.poll()) return;
  // Tested before the exporter's results, because an export that failed to start has none of its
  // own to report.
  if (const std::string error = job_.startError(); !error.empty()) {
    status_.setStatus("Render failed: " + error);
    return;
  }
  const render::SequenceExporter& exporter = *job_.exporter();
  const double elapsed = clock_.now() - job_.startTime();
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%f", elapsed);
  status_.log(exporter.summary() + "; in the app " + seconds + " s");
  if (!exporter.finished() || !exporter.error().empty()) {
    // A cancelled export stays silent here, since cancelRender has already shown its message.
    if (exporter.error() != "cancelled") status_.setStatus("Render failed: " + exporter.error());
    return;
  }
  // The end frame is exclusive: frames 10 to 20 make 10.
  const std::int32_t frames = exporter.endFrame() - exporter.firstFrame();
  char suffix[96];
  if (frames == 1)
    std::snprintf(suffix, sizeof suffix, " in %.1f s", elapsed);
  else
    std::snprintf(suffix, sizeof suffix, " · %d frames in %.1f s", frames, elapsed);
  std::string note;
  if (!job_.soundNote().empty()) note = " · " + job_.soundNote();
  status_.setStatus("Rendered " + toNativeSeparators(job_.output()) + suffix + note);
}

void Exports::cancelRender() {
  // A render still waiting for its sound has no export to stop, so dropping it is enough.
  if (job_.dropPending()) {
    status_.setStatus("Render cancelled");
    return;
  }
  // The thread ends the export (its unfinished file is removed) and the
  // next poll takes the end without a message.
  if (job_.cancel()) status_.setStatus("Render cancelled");
}

bool Exports::renderCancelled() const {
  return job_.cancelAsked();
}

void Exports::endRenderForQuit(double graceSeconds) {
  job_.leaveBehind(graceSeconds, [this](std::string_view line) { status_.log(line); });
}

std::string Exports::renderProgressText() const {
  return job_.progressText();
}

float Exports::renderProgress() const {
  return job_.progress();
}

// ---- RenderJob ----

void RenderJob::prepare(gpu::Context& gpu) {
  // Built on first use and kept for later renders. The order is fixed: the exporter is built on
  // the renderer, and the runner on the exporter.
  if (!exportRenderer_) exportRenderer_ = std::make_unique<render::Renderer>(gpu);
  if (!exporter_) exporter_ = std::make_unique<render::SequenceExporter>(*exportRenderer_);
  if (!runner_) runner_ = std::make_unique<render::ExportRunner>(*exporter_);
}

std::shared_ptr<PendingRender> RenderJob::takePending() {
  std::shared_ptr<PendingRender> pending = std::move(pending_);
  pending_ = nullptr;
  // The output name is fixed as the render leaves the queue, so the final message does not follow
  // later changes in the settings.
  if (pending) output_ = render::exportFileName(pending->settings);
  return pending;
}

bool RenderJob::dropPending() {
  if (!pending_) return false;
  pending_.reset();
  return true;
}

void RenderJob::start(const core::Project& project, const PendingRender& pending,
                      const render::FrameRange& range, std::string soundNote, double now) {
  soundNote_ = std::move(soundNote);
  // Set before the runner starts, so progress counts from 0 of this range instead of showing the
  // previous export's numbers.
  firstFrame_ = nextFrame_ = range.first;
  endFrame_ = range.end;
  runner_->start(project, pending.comp, pending.settings);
  active_ = true;
  startTime_ = now;
}

// Returns true once for each export, at the first call after its thread is done; pollRender relies
// on this to report the end a single time.
bool RenderJob::poll() {
  if (!active_ || !runner_) return false;
  if (!runner_->done()) {
    // Only a look at what the thread published: no frame is drawn here.
    if (render::ExportRunner::Progress p; runner_->progress(p)) {
      firstFrame_ = p.first;
      nextFrame_ = p.next;
      endFrame_ = p.end;
    }
    return false;
  }
  // Cleared before either return below, which is what keeps a finished export from being reported
  // twice.
  active_ = false;
  // After a failed start the exporter's frame numbers are not read.
  if (!runner_->startError().empty()) return true;
  firstFrame_ = exporter_->firstFrame();
  nextFrame_ = exporter_->nextFrame();
  endFrame_ = exporter_->endFrame();
  return true;
}

std::string RenderJob::startError() const {
  return runner_ ? runner_->startError() : std::string();
}

bool RenderJob::cancel() {
  // Requires an active export, so a finished one cannot be cancelled afterwards.
  return active_ && runner_ && runner_->cancel();
}

bool RenderJob::cancelAsked() const {
  return active_ && runner_ && runner_->cancelAsked();
}

void RenderJob::leaveBehind(double graceSeconds, const std::function<void(std::string_view)>& log) {
  // The normal way out: nothing was ever prepared, or the thread ended in time, and the objects
  // are destroyed as usual.
  if (!runner_ || runner_->finishWithin(graceSeconds)) return;
  // The frame is held in the export's thread, which keeps using the
  // exporter and its renderer: they are never destroyed. The encoder
  // removes its unfinished file meanwhile.
  if (!exporter_->discardEncoderWithin(graceSeconds))
    log("render: the encoder did not end; its unfinished file may remain");
  log("render: a frame of the cancelled export did not return; quitting without it");
  // Gives up ownership of the runner, the exporter and the renderer together. The three pointers
  // are empty afterwards, so a later prepare() would build new ones.
  render::ExportRunner::keepForGood(std::move(runner_),
                                    {std::shared_ptr<void>(std::move(exporter_)),
                                     std::shared_ptr<void>(std::move(exportRenderer_))});
  active_ = false;
}

std::string RenderJob::progressText() const {
  if (!exporter_) return {};
  // Counted from the start of the range: first 100, next 130 and end 200 read as "Rendering frame
  // 30 of 100".
  return "Rendering frame " + std::to_string(nextFrame_ - firstFrame_) + " of " +
         std::to_string(endFrame_ - firstFrame_);
}

float RenderJob::progress() const {
  // An empty range returns 0, which also avoids dividing by zero.
  if (!exporter_ || endFrame_ <= firstFrame_) return 0;
  return static_cast<float>(nextFrame_ - firstFrame_) / static_cast<float>(endFrame_ - firstFrame_);
}

// Draws one layer at the playhead for a caller that wants its pixels, much as renderPickSnapshot
// does for the colour pick. The width and height are written before drawing, so they mean
// something only when the result is true.
bool Exports::renderLayerSnapshot(core::ObjectId layer, std::int32_t maxWidth,
                                  std::vector<std::uint8_t>& pixels, std::int32_t& width,
                                  std::int32_t& height) {
  const core::CompData* comp = time_.activeCompData();
  gpu::Context* gpu = startUp_.get().gpu;
  if (!gpu || !comp || comp->width < 1 || comp->height < 1) return false;
  core::SceneFrame scene =
      core::sceneFrame(doc_.project, navigation_.activeComp(), time_.currentTime());
  if (!isolateLayer(scene, layer)) return false;
  // Shrinks to the wanted width but does not enlarge: a 1920 by 1080 composition with a limit of
  // 480 gets the scale 0.25 and a picture of 480 by 270.
  const double s = std::min(static_cast<double>(maxWidth) / comp->width, 1.0);
  width = std::max(1, static_cast<int>(std::lround(comp->width * s)));
  height = std::max(1, static_cast<int>(std::lround(comp->height * s)));
  render::View view;
  view.width = width;
  view.height = height;
  view.transform = core::Affine2D{s, 0, 0, s, 0, 0};
  // The scale given to the renderer stops at 0.25, while the transform above keeps the exact
  // factor, so the layer still fits the picture.
  view.scale = std::clamp(s, 0.25, 1.0);
  view.background = false;
  view.interactive = true;
  view.useProxies = false;
  const render::FrameResult drawn = engines_.pickRenderer(*gpu).render(scene, view);
  if (!drawn.image) return false;
  const int w = drawn.image->width(), h = drawn.image->height();
  gpu::cpu::Texture texture = gpu->makeTexture(w, h, "layer snapshot");
  if (!texture.valid()) return false;
  for (int y = 0; y < h; ++y)
    drawn.image->pixels().loadRow(y, 0, w, texture.row<float>(y));
  // The last argument asks for straight alpha, where the colour pick's snapshot asks for
  // premultiplied.
  return gpu->readRgba8(gpu->makeImage(texture), pixels, false);
}

} // namespace tarn::app
