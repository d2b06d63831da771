/*
 * Decodes files into shared clips on worker threads and runs an isolation engine over stretches of
 * them. A request looks in a map under mutex_, stores a new unfinished clip there and hands the
 * work to startWorker, so later requests share that clip while it is still being filled. An
 * isolation task waits for its source clip, tries the disk cache, then the engine, and publishes
 * its result through the clip's ready flag. Workers own what they use through shared pointers, and
 * the destructor raises a shared stop flag before it joins them.
 */
#include "audio/library.h"

#include "core/base/atomic_file.h"
#include "core/base/numeric.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>

namespace tarn::audio {

namespace {

constexpr std::int64_t kRate = 48000;

std::thread startThread(std::function<void()> task) {
  return std::thread(std::move(task));
}

// The store to ready must stay the last write to a clip: it publishes the plain fields written
// before it, and a reader that has seen it true reads them without a lock.
void finish(Clip& clip, bool failed) {
  clip.failed = failed;
  clip.ready.store(true);
}

void decodeInto(Clip& clip, const std::string& path, const Decoder& decoder) {
  bool ok = false;
  std::vector<float> samples;
  std::string error;
  try {
    if (decoder)
      ok = decoder(path, samples, &error);
    else
      error = "no sound decoder";
    // A partial frame at the end is no sound.
    if (samples.size() % 2) samples.pop_back();
    // The peaks are taken before the move on the next line, which leaves the local vector without
    // its samples.
    clip.peaks = peakOverview(samples);
    clip.samples = std::move(samples);
  } catch (...) {
    // A hostile file may ask for more memory than there is: the clip fails,
    // the program goes on.
    ok = false;
    error = "not enough memory to decode it";
    clip.samples.clear();
    clip.peaks.clear();
  }
  // A failed decode keeps the samples it did deliver; only an exception empties them. The error is
  // written before finish so that it is published with the rest.
  if (!ok) clip.error = error.empty() ? "no sound in the file" : std::move(error);
  finish(clip, !ok);
}

// Whether every sample is a number: NaN or infinite values would poison the
// filters and the whole mix that hear them.
bool allFinite(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); });
}

// Whole-file read of raw little-endian floats of exactly `count` samples.
bool readCache(const std::filesystem::path& file, std::size_t count, std::vector<float>& out) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // The exact size check refuses truncated entries and those of another length before any memory
  // is set aside for them.
  if (ec || size != count * sizeof(float)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.resize(count);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(float)));
  // A damaged entry may hold any bits: one that is not all numbers is made
  // again.
  if (!in || !allFinite(out)) {
    out.clear();
    return false;
  }
  // A hit renews the file's modification time. Failure to do so is ignored, since the samples are
  // already read.
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now(), ec);
  return true;
}

void writeCache(const std::filesystem::path& file, const std::vector<float>& samples) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // A cache entry that cannot be written is made again next time.
  core::writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(samples.data()),
                                                   samples.size() * sizeof(float)));
}

// Everything one isolation needs, held by value or shared pointer, so that clear() or a changed
// setting cannot pull anything from under the running thread.
struct IsolationTask {
  std::shared_ptr<Clip> clip;
  std::shared_ptr<const Clip> source;
  std::string path;
  int model = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  Isolator engine;
  std::string cacheDir;
  std::shared_ptr<std::atomic<bool>> stopping;

  // Whatever happens in isolate, the clip ends up ready: an exception leaves ok false and the clip
  // empty, and progress reaches 1 on failure as well as on success.
  void run() {
    bool ok = false;
    try {
      ok = isolate();
    } catch (...) {
      clip->samples.clear();
      clip->peaks.clear();
    }
    clip->progress.store(1);
    finish(*clip, !ok);
  }

  bool isolate() {
    const std::string cachePath =
        cacheDir.empty() ? std::string() : voiceCachePath(cacheDir, path, model, start, end);
    // The source may still be decoding on another worker, so its fields are off limits until
    // ready. Checking the stop flag on each turn lets the destructor join this thread without the
    // wait running its course.
    while (!source->ready.load()) {
      if (stopping->load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::int64_t frames = source->frameCount();
    // The span is cut to the sound there is. With start 4, end 10 and 7 seconds of source, from is
    // 192,000 and to is 336,000, which gives 288,000 floats. A span wholly past the end gives an
    // empty segment.
    const std::int64_t from = std::min(start * kRate, frames);
    const std::int64_t to = std::max(from, std::min(end * kRate, frames));
    const std::vector<float> segment(source->samples.begin() + 2 * from,
                                     source->samples.begin() + 2 * to);
    std::vector<float> result;
    // The cache is asked before source->failed is looked at, so a partly decoded source can still
    // be served by an entry of matching length.
    if (!cachePath.empty() && !segment.empty() && readCache(cachePath, segment.size(), result)) {
      keep(std::move(result));
      return true;
    }
    if (source->failed || segment.empty()) return false;
    // The engine learns of a shutdown only through this return value, so it is as quick to stop as
    // it is to report progress.
    auto progress = [this](double fraction) {
      clip->progress.store(static_cast<float>(fraction));
      return !stopping->load();
    };
    if (!engine(segment, model, result, progress)) return false;
    // An engine that changed the length broke its contract; its output would
    // not line up with the source. So did one that answered values that are
    // not sound.
    if (result.size() != segment.size() || !allFinite(result)) return false;
    // Written before keep, which moves the result away.
    if (!cachePath.empty()) writeCache(cachePath, result);
    keep(std::move(result));
    return true;
  }

  void keep(std::vector<float>&& result) {
    clip->peaks = peakOverview(result);
    clip->samples = std::move(result);
  }
};

// Decimal integer at the start of `text`, or `fallback`.
std::int64_t leadingInteger(std::string_view text, std::int64_t fallback) {
  // Reads an optional minus sign and the digits after it, and stops at the first other character:
  // "4|10" gives 4.
  std::size_t n = 0;
  if (n < text.size() && text[n] == '-') ++n;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9')
    ++n;
  return core::parseInt(text.substr(0, n)).value_or(fallback);
}

} // namespace

Library::Library(Decoder decoder)
    : decoder_(std::move(decoder)), starter_(startThread),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {}

Library::~Library() {
  // The flag goes up before the joins, or an isolation would run to its end first. Decodes do not
  // look at it and are waited for in full.
  stopping_->store(true);
  std::lock_guard lock(workersMutex_);
  for (Worker& w : workers_)
    if (w.thread.joinable()) w.thread.join();
}

// Call this without holding mutex_, which it locks itself to copy the starter. The task must not
// let an exception out, because one that leaves a std::thread's function ends the program.
bool Library::startWorker(std::function<void()> task) {
  reapFinished();
  ThreadStarter starter;
  {
    std::lock_guard lock(mutex_);
    starter = starter_;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto body = [task = std::move(task), done] {
    task();
    done->store(true);
  };
  std::thread thread;
  try {
    thread = starter(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  if (!thread.joinable()) return false;
  std::lock_guard lock(workersMutex_);
  workers_.push_back({std::move(thread), std::move(done)});
  return true;
}

void Library::reapFinished() {
  std::lock_guard lock(workersMutex_);
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load()) return false;
    // done is set as the thread's last act, so this join is brief. It has to come before the
    // erase, since destroying a joinable std::thread terminates the program.
    w.thread.join();
    return true;
  });
}

std::shared_ptr<const Clip> Library::clip(const std::string& path) {
  std::shared_ptr<Clip> clip;
  Decoder decoder;
  {
    std::lock_guard lock(mutex_);
    if (auto it = clips_.find(path); it != clips_.end()) return it->second;
    clip = std::make_shared<Clip>();
    // Stored under the same lock as the search, so two callers with one path cannot start two
    // decodes. A failed clip stays here too and is returned again until clear().
    clips_[path] = clip;
    decoder = decoder_;
  }
  // A clip whose thread cannot start is ready and failed at once, so nothing
  // that waits for it waits forever.
  if (!startWorker([clip, path, decoder] { decodeInto(*clip, path, decoder); })) {
    clip->error = "no thread to decode on";
    finish(*clip, true);
  }
  return clip;
}

std::shared_ptr<const Clip> Library::isolated(const std::string& path, int model, double from,
                                              double to, bool make) {
  const auto [start, end] = voiceSegment(from, to);
  std::shared_ptr<const Clip> source;
  // clip() locks mutex_ itself, so it has to be called before the lock below; std::mutex cannot be
  // locked twice by one thread.
  if (make) source = clip(path);

  std::shared_ptr<Clip> made;
  IsolationTask task;
  {
    std::lock_guard lock(mutex_);
    // Keys read model|path|start|end. The map is sorted, so all keys with this prefix stand
    // together and the loop can end at the first one without it.
    const std::string prefix = std::to_string(model) + "|" + path + "|";
    for (auto it = voices_.lower_bound(prefix); it != voices_.end(); ++it) {
      const std::string_view key = it->first;
      if (key.substr(0, prefix.size()) != prefix) break;
      const std::string_view rest = key.substr(prefix.size());
      const std::int64_t cachedStart = leadingInteger(rest, 0);
      const std::size_t bar = rest.find('|');
      const std::int64_t cachedEnd =
          bar == std::string_view::npos ? -1 : leadingInteger(rest.substr(bar + 1), -1);
      // A wider segment serves a narrower request: one kept for 4 to 10 answers a request for 4 to
      // 8.
      if (cachedStart > start || cachedEnd < end) continue;
      const Clip& c = *it->second;
      // A failed segment is made again only when the caller wants it made and there is an engine
      // to do it; otherwise the failed clip itself is the answer. failed is read only after ready.
      const bool retry = make && isolator_ && c.ready.load() && c.failed;
      if (!retry) return it->second;
    }
    if (!make) return nullptr;
    made = std::make_shared<Clip>();
    made->startFrame = start * kRate;
    voices_[prefix + std::to_string(start) + "|" + std::to_string(end)] = made;
    if (!isolator_) {
      finish(*made, true);
      return made;
    }
    task = IsolationTask{made, source, path, model, start, end, isolator_, cacheDir_, stopping_};
  }
  // mutex_ is released by now, as startWorker needs it.
  if (!startWorker([task = std::move(task)]() mutable { task.run(); })) {
    made->progress.store(1);
    finish(*made, true);
  }
  return made;
}

// Applies to isolations requested from now on, as each task carries its own copy. An empty
// directory turns the disk cache off.
void Library::setCacheDir(std::string dir) {
  std::lock_guard lock(mutex_);
  cacheDir_ = std::move(dir);
}

void Library::setIsolator(Isolator isolator) {
  std::lock_guard lock(mutex_);
  isolator_ = std::move(isolator);
}

void Library::setThreadStarter(ThreadStarter starter) {
  std::lock_guard lock(mutex_);
  starter_ = starter ? std::move(starter) : ThreadStarter(startThread);
}

// Only the maps let go: callers keep the clips they hold, and running workers finish into theirs.
void Library::clear() {
  std::lock_guard lock(mutex_);
  clips_.clear();
  voices_.clear();
}

std::vector<IsolationJob> Library::isolationJobs() const {
  std::lock_guard lock(mutex_);
  std::vector<IsolationJob> jobs;
  for (const auto& [key, clip] : voices_) {
    if (clip->ready.load()) continue;
    // The path lies between the first two bars, and only its last component is reported:
    // "2|/a/b.wav|4|10" gives "b.wav".
    const std::size_t first = key.find('|');
    const std::size_t second = key.find('|', first + 1);
    std::string file = key.substr(first + 1, second - first - 1);
    if (const std::size_t slash = file.find_last_of("/\\"); slash != std::string::npos)
      file = file.substr(slash + 1);
    jobs.push_back({std::move(file), clip->progress.load()});
  }
  return jobs;
}

std::vector<float> peakOverview(const std::vector<float>& samples) {
  const std::size_t frames = samples.size() / 2;
  // The count rounds up so that a short last run gets a peak: 600 frames give 3, the last covering
  // 88 frames.
  std::vector<float> peaks((frames + 255) / 256, 0.0f);
  for (std::size_t f = 0; f < frames; ++f) {
    float& p = peaks[f / 256];
    p = std::max({p, std::fabs(samples[2 * f]), std::fabs(samples[2 * f + 1])});
  }
  return peaks;
}

std::pair<std::int64_t, std::int64_t> voiceSegment(double from, double to) {
  // Seconds come from projects: past this bound they lie past any sound, and
  // bounded, their frame numbers (seconds × 48,000) stay within 64 bits.
  constexpr double kFarthest = 1e13;
  const double lo = std::clamp(std::min(from, to), -kFarthest, kFarthest);
  const double hi = std::clamp(std::max(from, to), -kFarthest, kFarthest);
  // Adds at least a second on each side and rounds outward to even seconds, so nearby requests
  // share a segment: 5 to 7 gives 4 to 8, and 5 to 7.5 gives 4 to 10.
  const std::int64_t start =
      std::max<std::int64_t>(0, 2 * core::saturateToInt64(std::floor((lo - 1) / 2)));
  // The segment is at least two seconds long, even for a span before zero: -10 to -8 gives 0 to 2.
  const std::int64_t end =
      std::max<std::int64_t>(start + 2, 2 * core::saturateToInt64(std::ceil((hi + 1) / 2)));
  return {start, end};
}

std::string voiceCachePath(const std::string& cacheDir, const std::string& path, int model,
                           std::int64_t start, std::int64_t end) {
  // The order, width and constants of everything hashed here decide the file name; a change to any
  // of them leaves existing entries unfound.
  std::uint64_t h = 0x14650fb0739d0383ull;
  auto bytes = [&h](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
      h = (h ^ p[i]) * 0x100000001b3ull;
  };
  // Integers go in as little-endian bytes, which is this machine's order.
  auto int64 = [&bytes](std::int64_t v) { bytes(&v, sizeof v); };
  auto int32 = [&bytes](std::int32_t v) { bytes(&v, sizeof v); };

  // Size and modification time are hashed so that a replaced source file gets a new entry. If stat
  // fails, these starting values are hashed instead.
  std::int64_t size = -1;
  std::int64_t written = std::numeric_limits<std::int64_t>::min();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    size = st.st_size;
    // 100-nanosecond ticks since 1 January 1601 UTC.
    constexpr std::int64_t kEpochDifference = 11644473600;
    written = (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochDifference) * 10'000'000 +
              static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 100;
  }
  bytes(path.data(), path.size());
  int64(size);
  int64(written);
  int32(model);
  int32(2);
  int64(start);
  int64(end);

  char name[64];
  std::snprintf(name, sizeof name, "voice-%016llx.f32", static_cast<unsigned long long>(h));
  return (std::filesystem::path(cacheDir) / name).string();
}

} // namespace tarn::audio
