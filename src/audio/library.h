#pragma once
// The sound library: the decoded sound of footage files, shared as clips,
// and voice-isolated segments of them, cached in memory and on disk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::audio {

// Interleaved stereo float at 48,000 frames a second. Only the library's own
// threads write a clip, and only before `ready` is set; readers look at the
// other fields only after they have seen `ready` true.
struct Clip {
  std::vector<float> samples;
  std::vector<float> peaks;
  std::atomic<bool> ready{false};
  bool failed = false;
  // Why decoding failed (the decoder's words), so whoever hears the silence
  // can say why; written before `ready`.
  std::string error;
  std::atomic<float> progress{0};
  std::int64_t startFrame = 0;

  std::int64_t frameCount() const { return static_cast<std::int64_t>(samples.size() / 2); }
};

// Decodes the whole sound of a file into interleaved stereo float at 48 kHz;
// false on failure, keeping whatever it delivered. The media library
// provides the real one; without one every clip fails.
using Decoder =
    std::function<bool(const std::string& path, std::vector<float>& out, std::string* error)>;

// The voice-isolation engine: fills `output` with the isolated voice of
// `input` (same length, same layout), reports progress 0 … 1 (the callback
// answers false when the work should stop) and answers true on success.
using Isolator =
    std::function<bool(const std::vector<float>& input, int model, std::vector<float>& output,
                       const std::function<bool(double)>& progress)>;

struct IsolationJob {
  std::string file;
  double progress = 0;
};

// Starts `task` on a thread of its own; throws std::system_error when it
// cannot. Replaceable so that a refused thread can be tried in tests.
using ThreadStarter = std::function<std::thread(std::function<void()> task)>;

class Library {
public:
  explicit Library(Decoder decoder = {});
  // Waits for every decode and isolation thread; running isolations are asked
  // to stop through their progress callback.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The clip stored under this exact path, or a new one whose decoding has
  // just started. Never empty.
  std::shared_ptr<const Clip> clip(const std::string& path);
  // The isolated segment covering source seconds from … to (either order);
  // with `make` false only looks (empty when nothing covers the span).
  std::shared_ptr<const Clip> isolated(const std::string& path, int model, double from, double to,
                                       bool make);
  void setCacheDir(std::string dir);
  void setIsolator(Isolator isolator);
  void setThreadStarter(ThreadStarter starter);
  void clear();
  std::vector<IsolationJob> isolationJobs() const;

private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // False (and nothing started) when no thread could be made.
  bool startWorker(std::function<void()> task);
  void reapFinished();

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Clip>> clips_;
  std::map<std::string, std::shared_ptr<Clip>> voices_;
  Isolator isolator_;
  std::string cacheDir_;
  Decoder decoder_;
  ThreadStarter starter_;
  std::mutex workersMutex_;
  std::vector<Worker> workers_;
  std::shared_ptr<std::atomic<bool>> stopping_;
};

// The largest magnitude of each run of 256 frames (both channels).
std::vector<float> peakOverview(const std::vector<float>& samples);
// The whole even seconds an isolation covers for source seconds from … to.
std::pair<std::int64_t, std::int64_t> voiceSegment(double from, double to);
std::string voiceCachePath(const std::string& cacheDir, const std::string& path, int model,
                           std::int64_t start, std::int64_t end);

} // namespace tarn::audio
