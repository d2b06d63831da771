#pragma once
// Sequence export: renders one composition frame by frame into a video
// file, a PNG sequence, a single PNG or a sound file. The caller drives it in
// small slices (`step` with a time budget) from the thread that owns the
// renderer. A conversion thread of the exporter's own turns each rendered
// frame into the writers' pictures while the next one renders (two frame
// surfaces take turns); video pictures then go through a queue of at most 4
// to an encoder thread of the exporter's own, PNG files are written by
// asynchronous tasks. Every stage takes the frames in order.
#include "core/base/clock.h"
#include "core/model/project.h"
#include "export/export_settings.h"
#include "services/services.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::audio {
struct MixState;
}
namespace tarn::gfx {
class Image;
class Surface;
} // namespace tarn::gfx
namespace tarn::media {
class AudioWriter;
class ExportGpuResources;
struct VideoFrame;
struct VideoWriterSettings;
} // namespace tarn::media

namespace tarn::render {

class Renderer;
class WholeFileVideo;
class WholeFileSound;

// PNG tasks running at once: 2 up to 2 hardware threads, else threads − 2.
int pngTaskLimit();

// One picture waiting for the encoder; its arrays are moved, never copied.
struct EncoderFrame {
  std::vector<std::uint8_t> pixels8;
  std::vector<std::uint16_t> pixels16;
  std::vector<float> soundBlock; // interleaved stereo at 48 kHz
};

// One rendered frame waiting for its conversion.
struct RenderedFrame {
  std::int32_t frame = 0;
  std::shared_ptr<const gfx::Image> image;
  int slot = -1; // the exporter's surface holding it; −1 for the renderer's own
  std::vector<float> soundBlock;
};

struct ExportTimings {
  double evaluate = 0, render = 0, readback = 0, wait = 0, sound = 0, encoder = 0;
  double elapsed = 0;
  std::int32_t frames = 0;
};

class SequenceExporter {
public:
  // Budgets and timings are measured on the services' clock.
  explicit SequenceExporter(Renderer& renderer,
                            const services::Services& services = services::currentServices());
  // Ends whatever runs: queued pictures are still written and the file finished.
  ~SequenceExporter();
  SequenceExporter(const SequenceExporter&) = delete;
  SequenceExporter& operator=(const SequenceExporter&) = delete;

  // Starts an export of a copy of the project; false with the reason in
  // `error` (and in error()) when it cannot start. A running export is
  // cancelled first.
  bool begin(const core::Project& project, core::ObjectId comp, const ExportSettings& settings,
             std::string* error = nullptr);
  // Does the next slice of work; false once the export has ended (or none runs).
  bool step(double budget);
  // Ends a running export as "cancelled": pictures still waiting are
  // dropped and the unfinished video or sound file is removed, so no partial
  // file takes the output's name (an older file of that name stays). PNG
  // frames already written stay; each of them is whole.
  void cancel();
  // From any thread, for an export whose own thread is held in a frame and
  // is being left behind: the encoder drops what waits and removes its
  // unfinished file. Waits up to `seconds` for that; true once no encoder
  // runs.
  bool discardEncoderWithin(double seconds);
  ExportTimings timings() const;
  // The text of the log line in area "export": "N frames WxH in …".
  std::string summary() const;

  bool running() const { return running_; }
  bool finished() const { return finished_; }
  // Empty after success, "cancelled" after cancel, else why the export failed.
  const std::string& error() const { return error_; }
  std::int32_t firstFrame() const { return firstFrame_; }
  std::int32_t nextFrame() const { return nextFrame_; }
  std::int32_t endFrame() const { return endFrame_; }
  const std::string& encoderName() const { return encoderName_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

private:
  bool start(const core::Project& project, core::ObjectId comp, const ExportSettings& settings,
             std::string* error);
  bool stepOnce(double budget);
  void fail(std::string text);
  bool startEncoder(const core::CompData& comp);
  // Waits until the encoder thread has opened the file; false with the
  // reason in error_ when it could not.
  bool encoderOpened();
  void encoderLoop(const std::string& path, const media::VideoWriterSettings& settings);
  void stopEncoder();
  void startConverter();
  void converterLoop();
  bool convertFrame(RenderedFrame& job);
  void stopConverter();
  // A surface the conversion thread is done with (the wait is counted as
  // waiting for the encoder); −1 with the reason when none can be made.
  int takeSurface(std::string* why);
  // How many spare pictures are still to be made, up to kSparePictures.
  std::size_t sparesToMake() const;
  // Makes one spare picture; false when it cannot.
  bool makeSpare();
  // Frees the spare pictures once the export's threads are done with them.
  void dropSpares();
  // Keeps a written picture's buffer for a later frame.
  void keepSpare(std::vector<std::uint8_t>&& pixels8, std::vector<std::uint16_t>&& pixels16);
  // The first failure of the PNG tasks that have ended (all when `wait`).
  std::string collectPngWrites(bool wait);
  bool soundLoop(double t0, double budget, const core::CompData& comp);
  bool renderFrame(const core::CompData& comp, double t0, double budget);
  bool drawFrame(const core::CompData& comp, RenderedFrame& job);
  void drawFirstFrameAhead();
  void endExport();
  bool hasSound() const;

  Renderer& renderer_;
  const core::Clock& clock_;
  core::Project project_;
  core::ObjectId compId_ = 0;
  ExportSettings settings_;
  std::unique_ptr<audio::MixState> mixState_;
  // Written by the exporting thread alone; another thread may read them to
  // show the progress (ExportRunner).
  std::atomic<std::int32_t> firstFrame_{0};
  std::atomic<std::int32_t> nextFrame_{0};
  std::atomic<std::int32_t> endFrame_{0};
  bool running_ = false;
  bool finished_ = false;
  std::string error_;
  std::string encoderName_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  // Made and read by the conversion thread while it runs.
  std::vector<std::future<std::string>> pngWrites_;
  std::thread converterThread_;
  std::thread encoderThread_;
  mutable std::mutex mutex_;
  std::condition_variable queueChanged_;
  bool deepFrames_ = false;
  std::deque<EncoderFrame> queue_;
  // Frames for the conversion thread, with the surfaces they are drawn on;
  // guarded by mutex_ like the queue.
  std::deque<RenderedFrame> rendered_;
  std::array<std::shared_ptr<gfx::Surface>, 2> surfaces_;
  std::array<bool, 2> surfaceBusy_{};
  // The first frame, drawn while the encoder opened, until its turn comes.
  std::optional<RenderedFrame> drawnAhead_;
  bool stopConverting_ = false;
  std::string converterError_;
  // As many pictures as can be in flight: the queue, the encoder's and the
  // converter's.
  static constexpr std::size_t kSparePictures = 6;
  // Picture buffers made this export, as spares or by the frames' reads.
  std::size_t picturesMade_ = 0;
  // Picture buffers the encoder or a PNG task is done with, reused for the
  // next pictures (a fresh 8 MB buffer costs more in page faults than
  // converting into it); guarded by mutex_ like the queue.
  std::vector<std::vector<std::uint8_t>> spare8_;
  std::vector<std::vector<std::uint16_t>> spare16_;
  bool stopEncoding_ = false;
  bool discard_ = false;        // a cancel: drop what waits, remove the file
  bool encoderEnded_ = true;    // no encoder thread runs (or it has returned)
  bool encoderOpening_ = false; // the encoder thread is still opening the file
  std::string openError_;       // why it could not
  std::string openedEncoder_;   // the name of the encoder it opened
  std::string encoderError_;
  double evaluateSeconds_ = 0, renderSeconds_ = 0, waitSeconds_ = 0, soundSeconds_ = 0;
  double readbackSeconds_ = 0; // guarded by mutex_
  double elapsedSeconds_ = 0;
  std::int32_t framesRendered_ = 0;
  std::unique_ptr<WholeFileSound> audioWriter_;
  std::unique_ptr<media::ExportGpuResources> gpuResources_;
  double encoderSeconds_ = 0;
  double startTime_ = 0;
};

// A blocking export for callers without a frame loop: steps of 0.25 s with
// progress (done, total) between them; progress answering false cancels.
// Writes the summary to the export log when the export ran. True only when
// the export finished without an error.
bool exportSequence(Renderer& renderer, const core::Project& project, core::ObjectId comp,
                    const ExportSettings& settings,
                    const std::function<bool(int done, int total)>& progress,
                    std::string* error = nullptr);

} // namespace tarn::render
