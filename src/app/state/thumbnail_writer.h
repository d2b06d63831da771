#pragma once
// Draws and writes the project's library thumbnail on a thread of its own:
// footage in the picture may take seconds to decode, and a save must not
// hold the window that long. The thread has its own renderer; the newest
// picture asked for replaces one still waiting, and the thread finishes the
// one it draws before it ends.
#include "core/scene/scene_types.h"
#include "render/footage/footage_frames.h"
#include "render/frame/renderer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::app {

class ThumbnailWriter {
public:
  // Video readers of the thread's renderer come from `opener` (media's
  // reader when empty).
  explicit ThumbnailWriter(gpu::Context& gpu, render::FootageFrames::Opener opener = {});
  ~ThumbnailWriter();
  ThumbnailWriter(const ThumbnailWriter&) = delete;
  ThumbnailWriter& operator=(const ThumbnailWriter&) = delete;

  // Draws the scene with the view and puts the PNG at `target` whole.
  void write(core::SceneFrame scene, render::View view, std::string target);
  // Returns once nothing is waiting or being drawn.
  void flush();
  // The log lines of failures since the last call, oldest first.
  std::vector<std::string> takeLogLines();

private:
  struct Job {
    core::SceneFrame scene;
    render::View view;
    std::string target;
  };
  void run();
  void draw(render::Renderer& renderer, const Job& job);

  gpu::Context& gpu_;
  render::FootageFrames::Opener opener_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::optional<Job> waiting_;
  bool busy_ = false;
  bool stop_ = false;
  std::vector<std::string> logLines_;
  std::thread thread_; // last: starts once everything above is in place
};

} // namespace tarn::app
