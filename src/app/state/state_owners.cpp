/*
 * Runs the lifetimes of the state's engines and the rules of the smaller records beside them.
 * Renderers are made at first use, while the preview and the proxy jobs are installed from outside
 * and questions to them get an empty answer until then. The footage check works in a cycle: a
 * request is noted, a look runs on its own thread, and its answers are merged when the owner takes
 * them. The other classes here start no threads and guard nothing with locks.
 */
#include "app/state/state_owners.h"

#include "audio/mix_plan.h"
#include "media/sound_library.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tarn::app {

Engines::Engines() : soundLibrary_(std::make_unique<audio::Library>(media::soundFileDecoder())) {}

// Defined here because deleting the renderers needs their complete type, which the header only
// declares. The preview and the proxies end first, while all other members still live.
Engines::~Engines() {
  dropPreviewAndProxies();
}

// Only the first call's `gpu` counts; later calls return the same renderer whatever they pass.
render::Renderer& Engines::pickRenderer(gpu::Context& gpu) {
  if (!pickRenderer_) pickRenderer_ = std::make_unique<render::Renderer>(gpu);
  return *pickRenderer_;
}

render::Renderer& Engines::layerPixelsRenderer(gpu::Context& gpu) {
  if (!layerPixelsRenderer_) layerPixelsRenderer_ = std::make_unique<render::Renderer>(gpu);
  return *layerPixelsRenderer_;
}

render::Renderer& Engines::scriptRenderer(gpu::Context& gpu) {
  if (!scriptRenderer_) scriptRenderer_ = std::make_unique<render::Renderer>(gpu);
  return *scriptRenderer_;
}

void Engines::clearCaches() {
  if (mainRenderer_) mainRenderer_->clearCaches();
  if (pickRenderer_) pickRenderer_->clearCaches();
  if (layerPixelsRenderer_) layerPixelsRenderer_->clearCaches();
  if (soundLibrary_) soundLibrary_->clear();
}

std::uint64_t Engines::purge(double age, render::Renderer* extra) {
  std::uint64_t freed = 0;
  // Renderers not made or not given are null and skipped. A negative result counts as 0, because
  // cast to unsigned it would become a huge number.
  for (render::Renderer* r :
       {mainRenderer_, pickRenderer_.get(), layerPixelsRenderer_.get(), extra})
    if (r) freed += static_cast<std::uint64_t>(std::max<std::int64_t>(0, r->purge(age)));
  return freed;
}

bool Engines::noteGpuMemory(bool memoryShort) {
  if (memoryShort == gpuMemoryShort_) return false;
  gpuMemoryShort_ = memoryShort;
  return true;
}

// The old library is destroyed here, so a pointer taken from soundLibrary() earlier must not be
// used afterwards.
void Engines::decodeSoundWith(audio::Decoder decoder) {
  soundLibrary_ = std::make_unique<audio::Library>(std::move(decoder));
}

void Engines::openSound() {
  player_ = std::make_unique<audio::Player>();
}

void Engines::openSound(const audio::OutputOpener& opener, const core::Clock& clock) {
  player_ = std::make_unique<audio::Player>(opener, clock);
}

// The revision is noted at once, so a second call with it returns false. A caller that gets true
// must therefore deliver the plan.
bool Engines::planBehind(std::int64_t revision) {
  if (revision == playerPlanRevision_) return false;
  playerPlanRevision_ = revision;
  return true;
}

ProxyManager&
Engines::install(std::unique_ptr<ProxyHost> host,
                 const std::function<std::unique_ptr<ProxyManager>(ProxyHost&)>& make) {
  // Stored before `make` runs, so the reference passed on is to the host this object keeps. `make`
  // must not return null, as its result is dereferenced.
  proxyHost_ = std::move(host);
  proxies_ = make(*proxyHost_);
  return *proxies_;
}

Preview& Engines::install(std::unique_ptr<PreviewHost> host,
                          const std::function<std::unique_ptr<Preview>(PreviewHost&)>& make) {
  previewHost_ = std::move(host);
  preview_ = make(*previewHost_);
  return *preview_;
}

// The hosts stay in place, since what is being ended may still call them until its destructor
// returns.
void Engines::dropPreviewAndProxies() {
  dropPreview();
  proxies_.reset();
}

bool Engines::cacheModeOn() const {
  return preview_ && preview_->cacheMode;
}

bool Engines::setCacheModeOn(bool on) {
  if (!preview_) return false;
  preview_->setCacheMode(on);
  return true;
}

std::pair<CacheCommands::FrameRanges, CacheCommands::FrameRanges> Engines::cachedFrames() const {
  if (!preview_) return {};
  // Disk ranges come first and memory ranges second; the pair's type does not tell them apart.
  return {preview_->diskRanges(), preview_->ramRanges()};
}

Preview::PlaybackStatus Engines::playbackStatus() const {
  return preview_ ? preview_->status() : Preview::PlaybackStatus{};
}

std::pair<ProxyState, float> Engines::proxyState(core::ObjectId item) {
  if (!proxies_) return {ProxyState::None, 0.0f};
  return proxies_->proxyState(item);
}

bool Engines::canMakeProxy(core::ObjectId item, std::string* reason) {
  return proxies_ && proxies_->canMakeProxy(item, reason);
}

void Engines::makeProxy(core::ObjectId item) {
  if (proxies_) proxies_->makeProxy(item);
}

void Engines::cancelProxy(core::ObjectId item) {
  if (proxies_) proxies_->cancelProxy(item);
}

void Engines::removeProxy(core::ObjectId item) {
  if (proxies_) proxies_->removeProxy(item);
}

bool ScrubSound::moved(std::int64_t frame, core::ObjectId comp) {
  // Returns before the composition is noted, so a switch that lands on the same frame number shows
  // only at the next move. From frame 10 of one composition to frame 10 of another, nothing is
  // noted; frame 11 is then silent and frame 12 sounds.
  if (frame == frame_) return false;
  const bool sameComp = comp == comp_;
  frame_ = frame;
  comp_ = comp;
  return sameComp;
}

const audio::MixPlan& ScrubSound::plan(std::int64_t revision, core::ObjectId comp,
                                       const MakePlan& make) {
  // The reference returned lasts until a call with another revision or composition replaces the
  // plan. `make` must not return null.
  if (!plan_ || planRevision_ != revision || planComp_ != comp) {
    plan_ = make();
    planRevision_ = revision;
    planComp_ = comp;
  }
  return *plan_;
}

void FootageCheck::Look::run() {
  // Nothing escapes a thread's top function.
  try {
    for (const std::string& path : paths) {
      // With an error code the test does not throw on a file system error but returns false, so a
      // file that cannot be examined counts as missing, as does an empty path.
      std::error_code ec;
      missing[path] =
          path.empty() || !std::filesystem::is_regular_file(std::filesystem::path(path), ec);
    }
  } catch (...) {
  }
  // Set outside the try block, so a look cut short by an exception still finishes, with the
  // answers it had. It must come last: the other thread reads `missing` once it sees this flag.
  done.store(true);
}

FootageCheck::~FootageCheck() {
  // Destroying a thread that is still joinable would end the program. This can wait for a look
  // that is still running.
  if (thread_.joinable()) thread_.join();
}

// A path that no look has answered for counts as present.
bool FootageCheck::isMissing(const std::string& path) const {
  const auto found = files_.find(path);
  return found != files_.end() && found->second;
}

std::optional<std::vector<std::string>> FootageCheck::takeFinished() {
  if (!look_ || !look_->done.load()) return std::nullopt;
  // Leaves look_ null, so a request that came in meanwhile can start its own look.
  const std::shared_ptr<Look> look = std::move(look_);
  look_ = nullptr;
  std::vector<std::string> back;
  // Must run before the answers are merged below, because isMissing() still has to give the
  // previous ones.
  for (const auto& [path, missing] : look->missing)
    if (isMissing(path) && !missing) back.push_back(path);
  for (const auto& [path, missing] : look->missing)
    files_[path] = missing;
  return back;
}

bool FootageCheck::takeAnnouncement() {
  // Waits while a newer request is pending, as its look may change which files are missing.
  if (!announce_ || requested_) return false;
  announce_ = false;
  return true;
}

void FootageCheck::start(std::vector<std::string> paths) {
  requested_ = false;
  if (paths.empty()) {
    announce_ = false;
    return;
  }
  auto look = std::make_shared<Look>();
  look->paths = std::move(paths);
  look_ = look;
  // Assigning over a joinable thread would end the program. When start() is called only once
  // startDue() holds, the earlier look has already set its flag and this wait is short.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([look = std::move(look)] { look->run(); });
}

void Clipboard::holdLayers(std::vector<core::Layer> layers, std::vector<core::Item> items,
                           std::int64_t projectStamp) {
  // Ensures that only one kind is held. The arguments are taken by value, so clearing cannot empty
  // them even if they were copied from this clipboard.
  clear();
  layers_ = std::move(layers);
  items_ = std::move(items);
  projectStamp_ = projectStamp;
}

void Clipboard::holdKeyframes(std::vector<KeyTrack> tracks) {
  clear();
  tracks_ = std::move(tracks);
}

void Clipboard::holdPieces(core::LayerPieces pieces) {
  clear();
  pieces_ = std::move(pieces);
}

void PickSnapshot::take(std::vector<std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                        double scale) {
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  scale_ = scale;
}

void PickSnapshot::clear() {
  pixels_.clear();
  // clear() alone keeps the capacity. The size and scale stay, but sample() tests for pixels
  // first.
  pixels_.shrink_to_fit();
}

std::optional<gfx::Color4f> PickSnapshot::sample(core::Vec2 p) const {
  if (pixels_.empty()) return std::nullopt;
  // Rounds down, where a plain cast would round toward zero and put -0.5 on pixel 0.
  const double fx = std::floor(scale_ * p.x), fy = std::floor(scale_ * p.y);
  // Points far outside the snapshot touch no pixel; keep the index arithmetic bounded.
  if (!std::isfinite(fx) || !std::isfinite(fy) || fx < -2 || fy < -2 || fx > width_ + 1 ||
      fy > height_ + 1)
    return std::nullopt;
  const int x = static_cast<int>(fx), y = static_cast<int>(fy);
  // Sums up to nine pixels, fewer at the edges. As the colours are premultiplied, dividing by the
  // summed alpha weights each pixel by its opacity: reds of 255 and 128 with alphas of 255 and 128
  // give full red, not a darker mean.
  double r = 0, g = 0, b = 0, a = 0;
  for (int j = y - 1; j <= y + 1; ++j) {
    for (int i = x - 1; i <= x + 1; ++i) {
      if (i < 0 || j < 0 || i >= width_ || j >= height_) continue;
      const std::size_t at = (static_cast<std::size_t>(j) * width_ + i) * 4;
      if (at + 3 >= pixels_.size() || pixels_[at + 3] == 0) continue;
      r += pixels_[at] / 255.0;
      g += pixels_[at + 1] / 255.0;
      b += pixels_[at + 2] / 255.0;
      a += pixels_[at + 3] / 255.0;
    }
  }
  if (a <= 0) return std::nullopt;
  // Capped at 1, since a pixel's colour bytes may exceed its alpha. The result is always opaque.
  return gfx::Color4f{static_cast<float>(std::min(1.0, r / a)),
                      static_cast<float>(std::min(1.0, g / a)),
                      static_cast<float>(std::min(1.0, b / a)), 1.0f};
}

std::vector<core::PropertyRef> PathDrops::at(float x, float y) const {
  std::vector<core::PropertyRef> found;
  // The right and bottom edges are left out, so a point on the border of two adjoining rows hits
  // only one. Overlapping targets are all returned.
  for (const Target& t : targets_)
    if (x >= t.area.left && x < t.area.right && y >= t.area.top && y < t.area.bottom)
      found.push_back(t.ref);
  return found;
}

} // namespace tarn::app
