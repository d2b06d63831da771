/*
 * Draws project thumbnails on one worker thread and saves them as PNG files. write() leaves a job
 * in a single slot, run() takes it out and hands it to draw(), and flush() blocks until the slot
 * is empty and no job is being drawn. The slot, the busy and stop flags and the log lines are
 * shared under one mutex, which is released while drawing. Failures become log lines that
 * takeLogLines() hands over and clears.
 */
#include "app/state/thumbnail_writer.h"

#include "core/base/atomic_file.h"
#include "gpu/context.h"
#include "media/image.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tarn::app {

namespace fs = std::filesystem;

// The thread starts inside the initializer list, so every member run() uses must be declared
// before thread_.
ThumbnailWriter::ThumbnailWriter(gpu::Context& gpu, render::FootageFrames::Opener opener)
    : gpu_(gpu), opener_(std::move(opener)), thread_([this] { run(); }) {}

ThumbnailWriter::~ThumbnailWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void ThumbnailWriter::write(core::SceneFrame scene, render::View view, std::string target) {
  {
    std::lock_guard lock(mutex_);
    // A newer job replaces one not yet started: with A being drawn, writing B and then C draws A
    // and C only.
    waiting_ = Job{std::move(scene), view, std::move(target)};
  }
  work_.notify_one();
}

void ThumbnailWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !waiting_ && !busy_; });
}

std::vector<std::string> ThumbnailWriter::takeLogLines() {
  std::lock_guard lock(mutex_);
  return std::exchange(logLines_, {});
}

// The picture still waiting at the end is drawn too: it is the project's
// last save.
void ThumbnailWriter::run() {
  std::unique_ptr<render::Renderer> renderer;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || waiting_; });
    // Reached with an empty slot only once stop_ is set, so a pending job is finished before the
    // thread ends.
    if (!waiting_) break;
    Job job = std::move(*waiting_);
    waiting_.reset();
    busy_ = true;
    lock.unlock();
    try {
      if (!renderer)
        renderer = std::make_unique<render::Renderer>(gpu_, services::currentServices(), opener_);
      draw(*renderer, job);
    } catch (const std::exception& e) {
      // The lock was released before drawing, so taking the mutex here can't deadlock.
      const std::lock_guard failed(mutex_);
      logLines_.push_back("thumbnail: couldn't draw " + job.target + ": " + e.what());
    } catch (...) {
      const std::lock_guard failed(mutex_);
      logLines_.push_back("thumbnail: couldn't draw " + job.target);
    }
    // Lets go of the scene before flush() can return, and outside the lock.
    job = Job{};
    lock.lock();
    busy_ = false;
    // A job that came in during drawing keeps flush() waiting for that one too.
    if (!waiting_) idle_.notify_all();
  }
  lock.unlock();
  renderer.reset(); // on the thread that used it
}

void ThumbnailWriter::draw(render::Renderer& renderer, const Job& job) {
  const render::FrameResult drawn = renderer.render(job.scene, job.view);
  if (!drawn.image) return;
  const int w = drawn.image->width(), h = drawn.image->height();
  gpu::cpu::Texture texture = gpu_.makeTexture(w, h, "project thumbnail");
  if (!texture.valid()) return;
  for (int y = 0; y < h; ++y)
    drawn.image->pixels().loadRow(y, 0, w, texture.row<float>(y));
  media::VideoFrame picture;
  picture.width = w;
  picture.height = h;
  if (!gpu_.readRgba8(gpu_.makeImage(texture), picture.pixels8, false)) return;
  // Written beside the old picture and put in its place whole: the start
  // page never reads half a file.
  std::error_code ec;
  fs::create_directories(fs::u8path(job.target).parent_path(), ec);
  ec.clear();
  const fs::path temporary = core::createTemporaryBeside(job.target, ec);
  std::string error;
  bool written = false;
  if (!ec) {
    written = media::savePng(temporary.string(), picture, &error);
    if (written) {
      fs::rename(temporary, fs::u8path(job.target), ec);
      written = !ec;
    }
    // Also covers a failed rename, so no temporary is left beside the target.
    if (!written) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
    }
  }
  if (!written) {
    const std::lock_guard failed(mutex_);
    logLines_.push_back("thumbnail: couldn't write " + job.target +
                        (error.empty() ? "" : ": " + error));
  }
}

} // namespace tarn::app
