#include "export/sequence_exporter.h"

#include "audio/mix_plan.h"
#include "core/base/log.h"
#include "core/scene/scene_frame.h"
#include "export/frame_readback.h"
#include "export/whole_file.h"
#include "gfx/image.h"
#include "gfx/surface.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarn::render {
namespace {

// Writes the picture under a temporary name beside the target and moves it
// into place, so a sequence never holds a half-written frame.
std::string writePngWhole(const std::string& path, const media::VideoFrame& picture) {
  std::string error;
  const std::string temporary = makeTemporaryBeside(path, &error);
  if (temporary.empty()) return error;
  if (!media::savePng(temporary, picture, &error)) {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    return error.empty() ? "cannot write " + path : error;
  }
  if (!moveIntoPlace(temporary, path, &error)) return error;
  return {};
}

// Zeroed storage for a picture, its pages mapped at once: a fault per small
// page of a fresh frame-sized buffer costs several times the writing of it.
template <class T> std::vector<T> freshStorage(std::size_t count) {
  std::vector<T> storage;
  storage.reserve(count);
  gfx::prefault(reinterpret_cast<std::byte*>(storage.data()), count * sizeof(T));
  storage.resize(count);
  return storage;
}

} // namespace

int pngTaskLimit() {
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  if (threads <= 2) return 2;
  return std::max(threads - 2, 2);
}

SequenceExporter::SequenceExporter(Renderer& renderer, const services::Services& services)
    : renderer_(renderer), clock_(*services::completeServices(services).clock),
      mixState_(std::make_unique<audio::MixState>()) {}

SequenceExporter::~SequenceExporter() {
  stopConverter();
  collectPngWrites(true);
  stopEncoder();
  gpuResources_.reset();
  audioWriter_.reset(); // finishes its file by itself
}

bool SequenceExporter::hasSound() const {
  return settings_.mixPlan && !settings_.mixPlan->entries.empty();
}

void SequenceExporter::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
}

bool SequenceExporter::begin(const core::Project& project, core::ObjectId comp,
                             const ExportSettings& settings, std::string* error) {
  cancel(); // a running export ends first: its encoder thread is joined
  try {
    return start(project, comp, settings, error);
  } catch (const std::exception& e) {
    fail(e.what());
    if (error) *error = error_;
    endExport();
    return false;
  }
}

bool SequenceExporter::start(const core::Project& project, core::ObjectId comp,
                             const ExportSettings& settings, std::string* error) {
  stopConverter();
  collectPngWrites(true);
  drawnAhead_.reset();
  project_ = project;
  compId_ = comp;
  settings_ = settings;
  if (!settings_.sound && !isSoundFormat(settings_.format)) settings_.mixPlan.reset();
  nextFrame_ = 0;
  finished_ = false;
  error_.clear();

  auto failure = [&] {
    if (error) *error = error_;
    finished_ = true;
    running_ = false;
    return false;
  };

  const core::CompData* data = project_.findComp(compId_);
  if (!data) {
    error_ = "composition not found";
    return failure();
  }
  const std::int64_t length = frameCountOf(data->duration, data->frameRate);
  if (length < 1) {
    // A range from frame −1 would evaluate before the composition starts.
    error_ = "The comp is shorter than one frame: there is nothing to export";
    return failure();
  }
  // The name is one file name (it may come from the project): a separator
  // would place the output outside the chosen folder.
  if (settings_.stem.find('/') != std::string::npos) {
    error_ = "The output name can't contain \"/\": " + settings_.stem;
    return failure();
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(settings_.folder), ec);
  if (ec) {
    error_ = "cannot create " + settings_.folder + ": " + ec.message();
    return failure();
  }

  const FrameRange range = exportRange(settings_, length);
  firstFrame_ = range.first;
  endFrame_ = range.end;
  nextFrame_ = range.first;

  evaluateSeconds_ = renderSeconds_ = waitSeconds_ = soundSeconds_ = 0;
  elapsedSeconds_ = 0;
  framesRendered_ = 0;
  {
    std::lock_guard lock(mutex_);
    encoderSeconds_ = 0;
    readbackSeconds_ = 0;
  }
  startTime_ = clock_.now();

  width_ = settings_.width >= 1 ? settings_.width : data->width;
  height_ = settings_.height >= 1 ? settings_.height : data->height;
  if (isVideoFormat(settings_.format)) {
    width_ += width_ % 2;
    height_ += height_ % 2;
  }
  encoderName_.clear();
  const std::int32_t codec = videoCodecOf(static_cast<std::int32_t>(settings_.format));
  deepFrames_ = isVideoFormat(settings_.format) &&
                (codec == media::ProRes || (codec == media::DnxHr && settings_.profile >= 3));

  if (isSoundFormat(settings_.format)) {
    const bool mp3 = settings_.format == Mp3;
    if (hasSound()) {
      std::string why;
      audioWriter_ = WholeFileSound::create(exportFileName(settings_), mp3, &why);
      if (!audioWriter_) error_ = why.empty() ? "cannot create the sound file" : why;
    } else {
      error_ = "The comp has no sound to render";
    }
    encoderName_ = mp3 ? "MP3 320 kbit/s" : "WAV 24-bit PCM";
    if (!error_.empty()) return failure();
  }
  if (isVideoFormat(settings_.format) && !startEncoder(*data)) return failure();
  if (!isSoundFormat(settings_.format)) startConverter();
  if (isVideoFormat(settings_.format)) drawFirstFrameAhead();
  if (isVideoFormat(settings_.format) && !encoderOpened()) {
    // Nothing was handed to the encoder; its thread removed what it made.
    drawnAhead_.reset();
    stopConverter();
    surfaces_ = {};
    stopEncoder();
    dropSpares();
    return failure();
  }
  running_ = true;
  return true;
}

bool SequenceExporter::startEncoder(const core::CompData& comp) {
  media::VideoWriterSettings s;
  s.width = width_;
  s.height = height_;
  s.fpsNum = comp.frameRate.num;
  s.fpsDen = comp.frameRate.den;
  s.codec = videoCodecOf(static_cast<std::int32_t>(settings_.format));
  s.profile = settings_.profile;
  s.alpha = settings_.keepsAlpha();
  s.kbps = static_cast<std::int32_t>(std::min<std::uint32_t>(settings_.kbps, 2'000'000'000u));
  s.sound = hasSound();
  {
    std::lock_guard lock(mutex_);
    stopEncoding_ = false;
    discard_ = false;
    encoderEnded_ = false;
    encoderError_.clear();
    queue_.clear();
    encoderOpening_ = true;
    openError_.clear();
    openedEncoder_.clear();
  }
  // The encoder opens on its own thread while the surfaces of the first
  // frames are made: both cost tens of milliseconds before any frame.
  encoderThread_ =
      std::thread([this, path = exportFileName(settings_), s] { encoderLoop(path, s); });
  return true;
}

bool SequenceExporter::encoderOpened() {
  std::unique_lock lock(mutex_);
  queueChanged_.wait(lock, [this] { return !encoderOpening_; });
  if (!openError_.empty()) {
    error_ = openError_;
    return false;
  }
  encoderName_ = openedEncoder_;
  return true;
}

void SequenceExporter::encoderLoop(const std::string& path,
                                   const media::VideoWriterSettings& settings) {
  // Nothing may leave the thread: a failure becomes the encoder's text.
  auto setError = [this](const std::string& why, const char* fallback) {
    std::lock_guard lock(mutex_);
    if (encoderError_.empty()) encoderError_ = why.empty() ? fallback : why;
  };
  std::unique_ptr<WholeFileVideo> file;
  {
    std::string why;
    try {
      file = WholeFileVideo::create(path, settings, &why);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    encoderOpening_ = false;
    if (file)
      openedEncoder_ = file->writer().encoderName();
    else
      openError_ = why.empty() ? "cannot create video file" : why;
  }
  queueChanged_.notify_all();
  if (!file) {
    std::lock_guard lock(mutex_);
    encoderEnded_ = true;
    queue_.clear();
    return;
  }
  try {
    // While the first frame renders, the thread has nothing else to do.
    try {
      file->writer().prepare(deepFrames_);
    } catch (const std::exception&) {
      // Only a head start: the first picture sets up what this did not.
    }
    bool discarding = false;
    for (;;) {
      EncoderFrame entry;
      {
        std::unique_lock lock(mutex_);
        queueChanged_.wait(lock, [this] { return stopEncoding_ || !queue_.empty(); });
        discarding = discard_;
        if (queue_.empty() || discarding) break;
        entry = std::move(queue_.front());
        queue_.pop_front();
      }
      queueChanged_.notify_all();
      media::VideoWriter& writer = file->writer();
      const double e0 = clock_.now();
      std::string why;
      bool ok = entry.pixels16.empty() ? writer.writeFrame(entry.pixels8.data(), &why)
                                       : writer.writeFrame16(entry.pixels16.data(), &why);
      {
        std::lock_guard lock(mutex_);
        encoderSeconds_ += clock_.now() - e0;
      }
      if (encoderError_.empty()) { // nothing more is written after a failure
        if (ok)
          ok = writer.writeAudio(entry.soundBlock.data(),
                                 static_cast<int>(entry.soundBlock.size() / 2), &why);
        if (!ok) setError(why, "video encoding failed");
      }
      keepSpare(std::move(entry.pixels8), std::move(entry.pixels16));
    }
    std::string why;
    if (discarding)
      file->discard();
    else if (!file->finish(&why))
      setError(why, "cannot finalize the video file");
  } catch (const std::exception& e) {
    setError(e.what(), "video encoding failed");
  } catch (...) {
    setError({}, "video encoding failed");
  }
  // A thread that left early takes no more pictures: whoever waits for room
  // in the queue must not wait for it.
  {
    std::lock_guard lock(mutex_);
    encoderEnded_ = true;
    if (encoderError_.empty() && !queue_.empty() && !discard_)
      encoderError_ = "video encoding failed";
    queue_.clear();
  }
  queueChanged_.notify_all();
}

void SequenceExporter::stopEncoder() {
  if (!encoderThread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopEncoding_ = true;
  }
  queueChanged_.notify_all();
  encoderThread_.join();
  std::lock_guard lock(mutex_);
  if (!encoderError_.empty()) fail(encoderError_);
}

void SequenceExporter::startConverter() {
  {
    std::lock_guard lock(mutex_);
    stopConverting_ = false;
    discard_ = false;
    converterError_.clear();
    rendered_.clear();
    surfaceBusy_ = {};
    picturesMade_ = 0;
  }
  converterThread_ = std::thread([this] { converterLoop(); });
}

void SequenceExporter::converterLoop() {
  std::size_t sparesDue = sparesToMake();
  for (;;) {
    RenderedFrame job;
    {
      std::unique_lock lock(mutex_);
      queueChanged_.wait(lock,
                         [&] { return stopConverting_ || !rendered_.empty() || sparesDue > 0; });
      if (discard_) {
        rendered_.clear(); // a cancel: nothing more is converted
        break;
      }
      if (rendered_.empty()) {
        if (stopConverting_) break;
        // Between frames: a frame that waits is converted first, since the
        // render thread may wait for the surface it holds.
        lock.unlock();
        sparesDue = makeSpare() ? sparesToMake() : 0;
        continue;
      }
      job = std::move(rendered_.front());
      rendered_.pop_front();
    }
    // Nothing may leave the thread: a failure becomes the conversion's text,
    // and the surface goes back whatever happened.
    std::string why;
    try {
      if (!convertFrame(job)) why = "GPU readback failed at frame " + std::to_string(job.frame);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "GPU readback failed at frame " + std::to_string(job.frame);
    }
    job.image.reset();
    {
      std::lock_guard lock(mutex_);
      if (job.slot >= 0) surfaceBusy_[static_cast<std::size_t>(job.slot)] = false;
      if (!why.empty() && converterError_.empty()) converterError_ = why;
    }
    queueChanged_.notify_all();
  }
  // Every picture handed to a PNG task is written before the export ends.
  std::string why;
  try {
    why = collectPngWrites(true);
  } catch (const std::exception& e) {
    why = e.what();
  }
  std::lock_guard lock(mutex_);
  if (!why.empty() && converterError_.empty()) converterError_ = why;
}

bool SequenceExporter::convertFrame(RenderedFrame& job) {
  const double r0 = clock_.now();
  if (!gpuResources_) gpuResources_ = std::make_unique<media::ExportGpuResources>();
  media::VideoFrame picture;
  picture.width = width_;
  picture.height = height_;
  {
    std::lock_guard lock(mutex_);
    if (!converterError_.empty()) return true; // nothing more is written after a failure
    if (deepFrames_ && !spare16_.empty()) {
      picture.pixels16 = std::move(spare16_.back());
      spare16_.pop_back();
    } else if (!deepFrames_ && !spare8_.empty()) {
      picture.pixels8 = std::move(spare8_.back());
      spare8_.pop_back();
    } else {
      ++picturesMade_; // the read makes this one
    }
  }
  const gfx::ImageRef& image = job.image;
  const bool read = image && image->width() == width_ && image->height() == height_ &&
                    (deepFrames_ ? gpuResources_->readRgba16(image, picture.pixels16)
                                 : gpuResources_->readRgba8(image, picture.pixels8));
  if (!read) return false;
  // The surface is free for the next frame as soon as it is read.
  job.image.reset();
  {
    std::lock_guard lock(mutex_);
    if (job.slot >= 0) surfaceBusy_[static_cast<std::size_t>(job.slot)] = false;
    job.slot = -1;
    readbackSeconds_ += clock_.now() - r0;
  }
  queueChanged_.notify_all();

  if (isVideoFormat(settings_.format)) {
    EncoderFrame entry;
    entry.pixels8 = std::move(picture.pixels8);
    entry.pixels16 = std::move(picture.pixels16);
    entry.soundBlock = std::move(job.soundBlock);
    {
      std::unique_lock lock(mutex_);
      queueChanged_.wait(lock, [this] { return queue_.size() < 4 || encoderEnded_ || discard_; });
      if (discard_) return true;
      if (encoderEnded_) {
        if (converterError_.empty())
          converterError_ = encoderError_.empty() ? "video encoding failed" : encoderError_;
        return true;
      }
      queue_.push_back(std::move(entry));
    }
    queueChanged_.notify_all();
    return true;
  }

  std::string why = collectPngWrites(false);
  if (why.empty() && static_cast<int>(pngWrites_.size()) >= pngTaskLimit()) {
    pngWrites_.front().wait();
    why = collectPngWrites(false);
  }
  if (!why.empty()) {
    std::lock_guard lock(mutex_);
    if (converterError_.empty()) converterError_ = why;
    return true;
  }
  const std::string name = frameFileName(settings_.folder, settings_.stem, job.frame);
  pngWrites_.push_back(
      std::async(std::launch::async, [this, name, p = std::move(picture)]() mutable {
        std::string why = writePngWhole(name, p);
        keepSpare(std::move(p.pixels8), std::move(p.pixels16));
        return why;
      }));
  return true;
}

// How many of the picture buffers the export will cycle through are still
// to be made: made later, in the middle of the export, each costs its page
// faults while the render thread waits for the surface it holds.
// Pictures the frames' reads made count too: past them, a spare would only
// be dropped again.
std::size_t SequenceExporter::sparesToMake() const {
  const auto frames = static_cast<std::size_t>(std::max(endFrame_ - firstFrame_, 0));
  const std::size_t want = std::min(kSparePictures, frames);
  std::lock_guard lock(mutex_);
  return want > picturesMade_ ? want - picturesMade_ : 0;
}

// One more picture buffer; false when none can or need be made now.
bool SequenceExporter::makeSpare() {
  if (sparesToMake() == 0) return false;
  {
    std::lock_guard lock(mutex_);
    ++picturesMade_;
  }
  const std::size_t values =
      static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
  try {
    if (deepFrames_)
      keepSpare({}, freshStorage<std::uint16_t>(values));
    else
      keepSpare(freshStorage<std::uint8_t>(values), {});
    return true;
  } catch (const std::exception&) {
    // Out of memory here leaves the pictures to be made as they are needed.
    return false;
  }
}

void SequenceExporter::dropSpares() {
  std::lock_guard lock(mutex_);
  spare8_ = {};
  spare16_ = {};
}

void SequenceExporter::keepSpare(std::vector<std::uint8_t>&& pixels8,
                                 std::vector<std::uint16_t>&& pixels16) {
  std::lock_guard lock(mutex_);
  if (!pixels8.empty() && spare8_.size() < kSparePictures) spare8_.push_back(std::move(pixels8));
  if (!pixels16.empty() && spare16_.size() < kSparePictures)
    spare16_.push_back(std::move(pixels16));
}

void SequenceExporter::stopConverter() {
  if (!converterThread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopConverting_ = true;
  }
  queueChanged_.notify_all();
  converterThread_.join();
  std::lock_guard lock(mutex_);
  if (!converterError_.empty()) fail(converterError_);
}

int SequenceExporter::takeSurface(std::string* why) {
  const double w0 = clock_.now();
  std::unique_lock lock(mutex_);
  queueChanged_.wait(lock, [this] { return !surfaceBusy_[0] || !surfaceBusy_[1]; });
  const std::size_t slot = surfaceBusy_[0] ? 1 : 0;
  surfaceBusy_[slot] = true;
  lock.unlock();
  // Making a surface is part of drawing the frame, not of waiting.
  waitSeconds_ += clock_.now() - w0;
  gfx::SurfaceRef& surface = surfaces_[slot];
  if (!surface || surface->width() != width_ || surface->height() != height_)
    surface = gfx::Surface::make(width_, height_);
  if (surface) return static_cast<int>(slot);
  lock.lock();
  surfaceBusy_[slot] = false;
  *why = "cannot make a frame of " + std::to_string(width_) + "x" + std::to_string(height_);
  return -1;
}

std::string SequenceExporter::collectPngWrites(bool wait) {
  std::string first;
  for (auto it = pngWrites_.begin(); it != pngWrites_.end();) {
    if (!wait && it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    std::string text;
    try {
      text = it->get();
    } catch (const std::exception& e) {
      text = e.what();
    }
    it = pngWrites_.erase(it);
    if (first.empty()) first = std::move(text);
  }
  return first;
}

void SequenceExporter::endExport() {
  drawnAhead_.reset();
  stopConverter();
  surfaces_ = {}; // two frames of float texels, back to the pool
  fail(collectPngWrites(true));
  stopEncoder();
  dropSpares();
  running_ = false;
  finished_ = true;
  elapsedSeconds_ = clock_.now() - startTime_;
}

bool SequenceExporter::step(double budget) {
  if (!running_) return false;
  try {
    return stepOnce(budget);
  } catch (const std::exception& e) {
    // Out of memory and the like end the export with their text.
    fail(e.what());
    if (audioWriter_) {
      audioWriter_->finish(nullptr);
      audioWriter_.reset();
    }
    endExport();
    return false;
  }
}

bool SequenceExporter::stepOnce(double budget) {
  // No frame starts until every voice-isolated segment of the mix is made.
  if (settings_.mixPlan && settings_.mixPlan->voicesPending()) return true;
  const double t0 = clock_.now();
  const core::CompData* comp = project_.findComp(compId_);
  if (!comp) {
    fail("composition not found");
    endExport();
    return false;
  }
  if (isSoundFormat(settings_.format)) return soundLoop(t0, budget, *comp);

  while (nextFrame_ < endFrame_ && error_.empty()) {
    if (!(budget > clock_.now() - t0)) break;
    if (!renderFrame(*comp, t0, budget)) break;
    if (nextFrame_ >= endFrame_) break;
  }
  if (nextFrame_ >= endFrame_ || !error_.empty()) endExport();
  return running_;
}

// Draws frame nextFrame_ on a surface of the export (or the renderer's own
// for motion blur); false with the reason in error_ when no surface can be made.
bool SequenceExporter::drawFrame(const core::CompData& comp, RenderedFrame& job) {
  View view;
  view.width = width_;
  view.height = height_;
  const Placement place = placementFor(comp.width, comp.height, width_, height_);
  view.transform = core::Affine2D{place.scale, 0, 0, place.scale, place.dx, place.dy};
  view.scale = place.scale;
  view.background = !settings_.keepsAlpha();
  view.interactive = false; // path-traced 3D gets all its samples at once
  view.useProxies = false;  // export always reads the sources

  job.frame = nextFrame_;
  const core::Time t = frameTimeOf(nextFrame_, comp.frameRate);
  const double w = clock_.now();
  if (settings_.motionBlur) {
    // Drawn on the renderer's own surface: should the conversion still read
    // the last frame, that surface copies itself before the next draw.
    job.image = drawSettled([&] {
                  std::vector<core::SceneFrame> samples;
                  for (const core::Time offset :
                       motionBlurOffsets(settings_.motionBlurSamples, comp.frameRate))
                    samples.push_back(core::sceneFrameSample(project_, compId_, t, t + offset));
                  return renderer_.renderMotionBlur(samples, view);
                }).image;
    renderSeconds_ += clock_.now() - w;
  } else {
    core::SceneFrame scene = core::sceneFrame(project_, compId_, t);
    const double q = clock_.now();
    evaluateSeconds_ += q - w;
    const double waited = waitSeconds_;
    std::string why;
    job.slot = takeSurface(&why);
    const double r = q + (waitSeconds_ - waited);
    if (job.slot < 0) {
      fail(why);
      return false;
    }
    gfx::Surface& surface = *surfaces_[static_cast<std::size_t>(job.slot)];
    bool evaluated = true; // the first draw takes the scene evaluated above
    drawSettled([&] {
      if (!evaluated) scene = core::sceneFrame(project_, compId_, t);
      evaluated = false;
      return renderer_.renderTo(surface, scene, view);
    });
    job.image = surface.snapshot();
    renderSeconds_ += clock_.now() - r;
  }
  return true;
}

// The first frame is drawn while the encoder still opens, where nothing
// holds it back; a failure here is left for the frame's own turn to report.
void SequenceExporter::drawFirstFrameAhead() {
  drawnAhead_.reset();
  if (settings_.motionBlur || (settings_.mixPlan && settings_.mixPlan->voicesPending())) return;
  const core::CompData* comp = project_.findComp(compId_);
  if (!comp || nextFrame_ >= endFrame_) return;
  const std::string before = error_;
  RenderedFrame job;
  try {
    if (drawFrame(*comp, job)) drawnAhead_ = std::move(job);
  } catch (const std::exception&) {
    // The frame is drawn again at its turn, on a surface given back here.
    if (job.slot >= 0) {
      std::lock_guard lock(mutex_);
      surfaceBusy_[static_cast<std::size_t>(job.slot)] = false;
    }
  }
  error_ = before;
}

bool SequenceExporter::renderFrame(const core::CompData& comp, double, double) {
  {
    std::lock_guard lock(mutex_);
    if (!converterError_.empty()) fail(converterError_);
    if (!encoderError_.empty()) fail(encoderError_);
  }
  if (!error_.empty()) return false;

  // Only the range's first frame is ever drawn ahead, and it comes first.
  RenderedFrame job;
  if (drawnAhead_) {
    job = std::move(*drawnAhead_);
    drawnAhead_.reset();
  } else if (!drawFrame(comp, job)) {
    return false;
  }
  ++framesRendered_;

  if (isVideoFormat(settings_.format) && hasSound()) {
    const double s0 = clock_.now();
    const std::int64_t a = frameSample(nextFrame_, comp.frameRate);
    const std::int64_t b = frameSample(nextFrame_ + 1, comp.frameRate);
    job.soundBlock.resize(static_cast<std::size_t>(2 * (b - a)));
    settings_.mixPlan->mix(double(a) / 48000.0, static_cast<int>(b - a), job.soundBlock.data(),
                           mixState_.get());
    soundSeconds_ += clock_.now() - s0;
  }
  {
    std::lock_guard lock(mutex_);
    rendered_.push_back(std::move(job));
  }
  queueChanged_.notify_all();
  ++nextFrame_;
  return true;
}

bool SequenceExporter::soundLoop(double t0, double budget, const core::CompData& comp) {
  std::vector<float> block;
  while (nextFrame_ < endFrame_ && error_.empty()) {
    if (!(budget > clock_.now() - t0)) break;
    const double s0 = clock_.now();
    const std::int64_t a = frameSample(nextFrame_, comp.frameRate);
    const std::int64_t b = frameSample(nextFrame_ + 1, comp.frameRate);
    block.resize(static_cast<std::size_t>(2 * (b - a)));
    settings_.mixPlan->mix(double(a) / 48000.0, static_cast<int>(b - a), block.data(),
                           mixState_.get());
    std::string why;
    if (!audioWriter_->writer().write(block.data(), static_cast<int>(b - a), &why))
      fail(why.empty() ? "sound encoding failed" : why);
    soundSeconds_ += clock_.now() - s0;
    ++nextFrame_;
  }
  if (nextFrame_ >= endFrame_ || !error_.empty()) {
    std::string why;
    if (!audioWriter_->finish(&why)) fail(why.empty() ? "cannot finalize the sound file" : why);
    audioWriter_.reset();
    running_ = false;
    finished_ = true;
    elapsedSeconds_ = clock_.now() - startTime_;
  }
  return running_;
}

void SequenceExporter::cancel() {
  if (!running_) return;
  {
    std::lock_guard lock(mutex_);
    discard_ = true;
  }
  queueChanged_.notify_all();
  drawnAhead_.reset();
  stopConverter();
  surfaces_ = {};
  collectPngWrites(true);
  stopEncoder();
  dropSpares();
  if (audioWriter_) {
    audioWriter_->discard();
    audioWriter_.reset();
  }
  running_ = false;
  finished_ = true;
  error_ = "cancelled";
}

bool SequenceExporter::discardEncoderWithin(double seconds) {
  std::unique_lock lock(mutex_);
  discard_ = true;
  stopEncoding_ = true;
  queueChanged_.notify_all();
  return queueChanged_.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return encoderEnded_; });
}

ExportTimings SequenceExporter::timings() const {
  ExportTimings t;
  t.evaluate = evaluateSeconds_;
  t.render = renderSeconds_;
  t.wait = waitSeconds_;
  t.sound = soundSeconds_;
  t.elapsed = elapsedSeconds_;
  t.frames = framesRendered_;
  std::lock_guard lock(mutex_);
  t.encoder = encoderSeconds_;
  t.readback = readbackSeconds_;
  return t;
}

std::string SequenceExporter::summary() const {
  const ExportTimings t = timings();
  const double per = 1000.0 / std::max(t.frames, 1);
  char line[400];
  std::snprintf(line, sizeof line,
                "%d frames %dx%d in %.1f s (%.1f frames/s); per frame: evaluate %.1f ms, "
                "render %.1f ms, readback %.1f ms, waiting for the encoder %.1f ms, sound %.1f "
                "ms; encoder thread %.1f ms (%s)",
                t.frames, width_, height_, t.elapsed, t.elapsed > 0 ? t.frames / t.elapsed : 0.0,
                t.evaluate * per, t.render * per, t.readback * per, t.wait * per, t.sound * per,
                t.encoder * per, encoderName_.empty() ? "PNG" : encoderName_.c_str());
  return line;
}

bool exportSequence(Renderer& renderer, const core::Project& project, core::ObjectId comp,
                    const ExportSettings& settings,
                    const std::function<bool(int done, int total)>& progress, std::string* error) {
  SequenceExporter exporter(renderer);
  const bool started = exporter.begin(project, comp, settings);
  if (started) {
    while (exporter.step(0.25)) {
      if (progress && !progress(exporter.nextFrame() - exporter.firstFrame(),
                                exporter.endFrame() - exporter.firstFrame()))
        exporter.cancel();
    }
    if (progress)
      progress(exporter.nextFrame() - exporter.firstFrame(),
               exporter.endFrame() - exporter.firstFrame());
    services::currentServices().log("export", exporter.summary());
  }
  const bool ok = exporter.finished() && exporter.error().empty();
  if (!ok && error) *error = exporter.error();
  return ok;
}

} // namespace tarn::render
