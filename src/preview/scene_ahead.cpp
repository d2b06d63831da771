#include "preview/scene_ahead.h"

#include <algorithm>
#include <utility>

namespace tarn::app {

namespace {

// Finished frames kept for the taking: playback takes them in order, so
// more than a few means the playhead went elsewhere.
constexpr std::size_t kDoneFrames = 3;

// Frames of one project revision, composition and view.
bool sameView(const SceneAhead::Request& a, const SceneAhead::Request& b) {
  return a.revision == b.revision && a.comp == b.comp && a.before == b.before &&
         a.playback == b.playback;
}

} // namespace

SceneAhead::SceneAhead(core::SceneCache& scenes, const core::Clock* clock)
    : scenes_(scenes), clock_(clock ? *clock : core::steadyClock()) {
  thread_ = std::thread([this] { run(); });
}

SceneAhead::~SceneAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    waiting_.reset();
  }
  work_.notify_all();
  thread_.join();
}

void SceneAhead::post(Request request) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A frame built for an earlier playback is never taken in this one.
    const auto same = [&](const Request& r) {
      return r.sameFrame(request) && r.playback == request.playback;
    };
    if ((waiting_ && same(*waiting_)) || (running_ && same(*running_))) return;
    for (const auto& [done, scene] : done_)
      if (same(done)) return;
    waiting_ = std::move(request);
  }
  work_.notify_one();
}

std::optional<core::EvaluatedScene> SceneAhead::take(const Request& request) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = done_.begin(); it != done_.end(); ++it)
    if (it->first.sameFrame(request)) {
      core::EvaluatedScene scene = std::move(it->second);
      done_.erase(it);
      return scene;
    }
  return std::nullopt;
}

std::optional<std::pair<std::int64_t, core::EvaluatedScene>>
SceneAhead::takeLatest(const Request& like, const std::function<bool(std::int64_t frame)>& due) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::pair<std::int64_t, core::EvaluatedScene>> latest;
  // Frames finish in the order they were built: the last match is the newest.
  std::erase_if(done_, [&](auto& item) {
    const Request& r = item.first;
    if (!sameView(r, like) || (due && !due(r.frame))) return false;
    latest = std::make_pair(r.frame, std::move(item.second));
    return true;
  });
  return latest;
}

bool SceneAhead::holds(const Request& like) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if ((waiting_ && sameView(*waiting_, like)) || (running_ && sameView(*running_, like)))
    return true;
  return std::any_of(done_.begin(), done_.end(),
                     [&](const auto& item) { return sameView(item.first, like); });
}

double SceneAhead::buildMs() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return buildMs_;
}

std::uint64_t SceneAhead::built() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return built_;
}

void SceneAhead::run() {
  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stop_ || waiting_; });
      if (stop_) return;
      request = std::move(*waiting_);
      waiting_.reset();
      running_ = request;
    }
    std::optional<core::EvaluatedScene> scene;
    const double start = clock_.now();
    try {
      scene = scenes_.evaluate(*request.project, request.comp, request.t, request.before);
    } catch (...) {
      // The interface thread builds this frame itself and reports the failure.
    }
    const double ms = (clock_.now() - start) * 1e3;
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.reset();
    if (!scene) continue;
    buildMs_ = built_ == 0 ? ms : 0.3 * ms + 0.7 * buildMs_;
    ++built_;
    // The frame keeps its own reference; the copy of the project goes when
    // nothing asks for it any longer.
    request.project.reset();
    done_.emplace_back(std::move(request), std::move(*scene));
    while (done_.size() > kDoneFrames)
      done_.pop_front();
  }
}

} // namespace tarn::app
