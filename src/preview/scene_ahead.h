#pragma once
// The evaluation thread of playback: while the playhead moves, the frame it
// will reach next is built and hashed here, from an immutable copy of the
// project, so that the viewer's paint finds it ready instead of evaluating
// and hashing every layer on the interface thread. One request waits at a
// time (a newer one replaces it); a few finished frames wait to be taken.
#include "core/base/clock.h"
#include "core/model/project.h"
#include "core/scene/scene_cache.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarn::app {

class SceneAhead {
public:
  // What a frame is evaluated for; equal requests give equal frames.
  struct Request {
    std::shared_ptr<const core::Project> project; // read only on the thread
    std::int64_t revision = -1;                   // the document's, when copied
    core::ObjectId comp = 0;
    std::int64_t frame = 0;
    core::Time t = 0;
    bool before = false;
    // The playback it was asked for: a frame built ahead for one playback
    // is never the latest picture of the next, which starts elsewhere.
    std::uint64_t playback = 0;
    bool sameFrame(const Request& other) const {
      return revision == other.revision && comp == other.comp && t == other.t &&
             before == other.before;
    }
  };

  // Records come from and go to `scenes`, which must outlive this object;
  // build times are read on `clock` (the steady clock when null).
  explicit SceneAhead(core::SceneCache& scenes, const core::Clock* clock = nullptr);
  // Waits for the frame in hand; a waiting request is dropped.
  ~SceneAhead();
  SceneAhead(const SceneAhead&) = delete;
  SceneAhead& operator=(const SceneAhead&) = delete;

  // Nothing when the frame is already waiting, being built or done.
  void post(Request request);
  // The finished frame of exactly this request, taken out; none when it is
  // not finished (or its build failed: the caller builds it and meets the
  // failure itself).
  std::optional<core::EvaluatedScene> take(const Request& request);
  // The finished frame of the same project revision, composition and view
  // built last among those `due` accepts (all when it is empty), with the
  // frame it shows; the other due ones are dropped, the rest stay.
  std::optional<std::pair<std::int64_t, core::EvaluatedScene>>
  takeLatest(const Request& like, const std::function<bool(std::int64_t frame)>& due = {});
  // Whether a frame of the same revision, composition and view waits to be
  // built, is being built or waits to be taken.
  bool holds(const Request& like) const;
  // Milliseconds a frame takes to build, as a moving average (0 before the
  // first).
  double buildMs() const;
  // Frames built here, for tests and benchmarks.
  std::uint64_t built() const;

private:
  void run();

  core::SceneCache& scenes_;
  const core::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::optional<Request> waiting_;
  std::optional<Request> running_;
  std::deque<std::pair<Request, core::EvaluatedScene>> done_;
  std::uint64_t built_ = 0;
  double buildMs_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

} // namespace tarn::app
