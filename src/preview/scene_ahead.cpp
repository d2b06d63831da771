#include "preview/scene_ahead.h"

#include <utility>

namespace tarn::app {

namespace {

// Finished frames kept for the taking: playback takes them in order, so
// more than a few means the playhead went elsewhere.
constexpr std::size_t kDoneFrames = 3;

} // namespace

SceneAhead::SceneAhead(core::SceneCache& scenes, std::function<void()> started) : scenes_(scenes) {
  thread_ = std::thread([this, started = std::move(started)] {
    if (started) started();
    run();
  });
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
    if ((waiting_ && waiting_->sameFrame(request)) || (running_ && running_->sameFrame(request)))
      return;
    for (const auto& [done, scene] : done_)
      if (done.sameFrame(request)) return;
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
SceneAhead::takeLatest(const Request& like) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::pair<std::int64_t, core::EvaluatedScene>> latest;
  // Frames finish in the order they were built: the last match is the newest.
  std::erase_if(done_, [&](auto& item) {
    const Request& r = item.first;
    if (r.revision != like.revision || r.comp != like.comp || r.before != like.before) return false;
    latest = std::make_pair(r.frame, std::move(item.second));
    return true;
  });
  return latest;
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
    try {
      scene = scenes_.evaluate(*request.project, request.comp, request.t, request.before);
    } catch (...) {
      // The interface thread builds this frame itself and reports the failure.
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.reset();
    if (!scene) continue;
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
