/*
 * Collects the records of the installed plug-in binaries and installs them at start-up. Binaries
 * with a matching cache entry are answered from it; the others become jobs that worker threads
 * share, each job running one child process. The child's side is describeToFile, whose JSON file
 * describeInChild reads back. Results are merged and the cache is rewritten on the calling thread
 * once all workers have ended. A binary that cannot be described still yields a record carrying
 * the error, so failures pass through the cache and the log like other results.
 */
#include "plugins/ofx/discovery.h"

#include "core/base/atomic_file.h"
#include "platform/crash.h"
#include "platform/log.h"
#include "platform/process.h"
#include "plugins/ofx/binaries.h"
#include "plugins/ofx/catalogue.h"
#include "plugins/ofx/file_text.h"
#include "plugins/ofx/plugin_cache.h"
#include "plugins/ofx/plugin_json.h"
#include "plugins/ofx/registry.h"
#include "plugins/ofx/settings.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace tarn::ofx {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Shared by the whole process, so files of parallel workers never get the same name within a run,
// short of the counter wrapping round.
std::atomic<std::uint32_t> gDescribeFileCounter{0};

// The describe files of one scan live in a folder only this user can enter,
// made at the first call and removed with the describer.
class DescribeFolder {
public:
  ~DescribeFolder() {
    if (made_) {
      // The error code form is used because remove_all could otherwise throw, and an exception
      // leaving a destructor ends the program.
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  // The folder, or empty when none could be made.
  const std::string& path() {
    // Several workers may ask at the same moment: one makes the folder while the others wait for
    // it. A failed attempt is not repeated; the path stays empty and each describe call reports
    // the error.
    std::call_once(once_, [this] {
      std::error_code error;
      const fs::path base = fs::temp_directory_path(error);
      if (error) return;
      std::string pattern = (base / "tarn_ofx_XXXXXX").string();
      // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real
      // folder name.
      if (::mkdtemp(pattern.data())) { // mode 0700
        path_ = pattern;
        made_ = true;
      }
    });
    return path_;
  }

private:
  std::once_flag once_;
  std::string path_;
  bool made_ = false;
};

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Runs one child and turns its end into records or a reason. The outcomes are told apart in order:
// not started, out of time, then a bad exit code or an empty file.
std::vector<PluginInfo> describeInChild(const std::string& program, double seconds,
                                        DescribeFolder& folder, const std::string& binary,
                                        std::string* error) {
  const std::uint32_t counter = gDescribeFileCounter.fetch_add(1);
  if (folder.path().empty()) {
    setError(error, "cannot make a folder for the describing process");
    return {};
  }
  const std::string file = (fs::path(folder.path()) / ("tarn_ofx_" + std::to_string(::getpid()) +
                                                       "_" + std::to_string(counter) + ".json"))
                               .string();
  const platform::TimedChildResult ended =
      platform::runChildWithin({program, "--ofx-describe", binary, file}, seconds);
  if (!ended.started) {
    setError(error, "cannot start the describing process");
    return {};
  }
  // Read and deleted before the outcome is judged, so a child that crashed or ran out of time
  // leaves no file behind either.
  const std::string content = readFileText(file);
  std::error_code ignored;
  fs::remove(file, ignored);
  if (ended.timedOut) {
    setError(error, "took too long to describe itself");
    return {};
  }
  // An empty file counts as a failure even with exit code 0. When describeToFile returns 2 because
  // it could not write, the text ends in 0x00000002.
  if (ended.code != 0 || content.empty()) {
    char text[64];
    std::snprintf(text, sizeof text, "crashed while describing itself (0x%08lX)",
                  static_cast<unsigned long>(ended.code));
    setError(error, text);
    return {};
  }
  return pluginsFromJson(content);
}

// The cache's entries; a damaged file counts as empty, with a log line.
json readCacheEntries(const std::string& cachePath) {
  std::string problem;
  json entries = cacheEntries(readFileText(cachePath, kMaxCacheBytes), &problem);
  if (!problem.empty())
    platform::log("OFX: the plug-in cache is damaged (" + problem +
                  "); plug-ins are described again");
  return entries;
}

// Records the describer gave for another binary than the one asked for are
// never kept: only what the search found is ever loaded.
void keepOwnRecords(DescribeJob& job) {
  // Paths are compared as exact text. If nothing remains, describeBinaries puts a failure record
  // in the job's place.
  std::erase_if(job.plugins, [&](const PluginInfo& r) { return r.binary != job.binary; });
}

// Workers draw indexes from one atomic counter, so each job belongs to a single thread and its
// fields need no lock. The vector must not change size meanwhile. Results stay in job order,
// whichever worker finishes first.
void describeJobs(std::vector<DescribeJob>& jobs, Describer& describer,
                  const std::function<void()>& whileWaiting) {
  std::atomic<std::size_t> next{0};
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  std::size_t running = 0; // under doneMutex
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) break;
      DescribeJob& job = jobs[i];
      // An exception leaving a thread's function would end the whole program, so it becomes this
      // job's error and the worker goes on to the next job.
      try {
        job.plugins = describer(job.binary, &job.error);
      } catch (const std::exception& e) {
        job.plugins.clear();
        job.error = std::string("could not be described: ") + e.what();
      } catch (...) {
        job.plugins.clear();
        job.error = "could not be described";
      }
    }
  };
  std::vector<std::thread> workers;
  const unsigned count = describeWorkers(std::thread::hardware_concurrency(), jobs.size());
  bool allStarted = true;
  for (unsigned i = 0; i < count; ++i) {
    try {
      {
        // Counted before the thread exists: a quick worker could otherwise subtract first and wrap
        // the unsigned count below zero. If the thread cannot start, the handler takes the count
        // back.
        std::lock_guard lock(doneMutex);
        ++running;
      }
      workers.emplace_back([&] {
        work();
        std::lock_guard lock(doneMutex);
        --running;
        doneSignal.notify_all();
      });
    } catch (const std::system_error&) {
      std::lock_guard lock(doneMutex);
      --running;
      allStarted = false; // what the missing workers would do, the caller does
      break;
    }
  }
  if (!allStarted) work();
  // A plug-in may take its whole time limit to describe itself: the waiting
  // thread says now and then that it is waiting, not hanging.
  {
    std::unique_lock lock(doneMutex);
    // The condition is tested before the first wait, so with no jobs, and hence no workers, this
    // returns at once without calling back.
    while (!doneSignal.wait_for(lock, std::chrono::milliseconds(200), [&] { return running == 0; }))
      if (whileWaiting) {
        // The callback runs without the lock, so workers that finish meanwhile can still report
        // it.
        lock.unlock();
        whileWaiting();
        lock.lock();
      }
  }
  // A worker reports itself done slightly before its thread ends, and destroying a thread that was
  // not joined would end the program.
  for (std::thread& worker : workers)
    worker.join();
}

void writeCache(const std::string& cachePath, const json& entries) {
  std::error_code ignored;
  fs::create_directories(fs::path(cachePath).parent_path(), ignored);
  // Whole or not at all, and the user's alone: it decides what is described.
  core::writeFileAtomically(cachePath, cacheText(entries),
                            core::WriteOptions{.replace = true, .ownerOnly = true});
}

} // namespace

unsigned describeWorkers(unsigned hardwareThreads, std::size_t jobs) {
  // The hardware count may be 0 when unknown, which gives 2. With 16 threads, 20 jobs get 8
  // workers, 1 job gets 1 and no jobs get none.
  const unsigned wanted = std::max(2u, hardwareThreads / 2);
  return unsigned(std::min<std::size_t>(wanted, jobs));
}

Describer childProcessDescriber(const std::string& program, double seconds) {
  // Shared because std::function needs a copyable callable and the folder, with its once_flag,
  // cannot be copied. The folder on disk goes when the last copy of the describer does.
  auto folder = std::make_shared<DescribeFolder>();
  return [program, seconds, folder](const std::string& binary, std::string* error) {
    return describeInChild(program, seconds, *folder, binary, error);
  };
}

int describeToFile(const std::string& binary, const std::string& file) {
  std::string error;
  std::vector<PluginInfo> records = describeBinary(binary, &error);
  // A failure of the whole binary is written as a record of its own, so the parent receives the
  // actual reason rather than an empty list.
  if (records.empty() && !error.empty()) {
    PluginInfo failed;
    failed.binary = binary;
    failed.error = error;
    records.push_back(std::move(failed));
  }
  // Text that is not UTF-8 throws here and ends the child, which its parent
  // reports as a crash.
  const std::string text = pluginsToJson(records);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushed before the check, since a full disk may show only when the buffered text is really
  // written.
  out.flush();
  return out.good() ? 0 : 2;
}

// Returns the cached records first and the newly described ones after them, each group in the
// order of the given binaries.
std::vector<PluginInfo> describeBinaries(const std::vector<std::string>& binaries,
                                         const std::string& cachePath, Describer& describer,
                                         const std::function<void()>& whileWaiting) {
  json entries = readCacheEntries(cachePath);
  std::vector<PluginInfo> result;
  std::vector<DescribeJob> jobs;
  for (const std::string& binary : binaries) {
    std::string problem;
    if (auto cached = cachedRecords(entries, binary, fileStamp(binary), &problem)) {
      result.insert(result.end(), cached->begin(), cached->end());
      continue;
    }
    if (!problem.empty())
      platform::log("OFX: the plug-in cache entry of " + binary + " " + problem +
                    "; it is described again");
    jobs.push_back({binary, {}, {}});
  }
  describeJobs(jobs, describer, whileWaiting);
  for (DescribeJob& job : jobs) {
    keepOwnRecords(job);
    // Every job thus ends with at least one record, which lets start-up log the failure and the
    // cache remember it.
    if (job.plugins.empty()) {
      PluginInfo failed;
      failed.binary = job.binary;
      failed.error = job.error.empty() ? "no plug-ins" : job.error;
      job.plugins.push_back(std::move(failed));
    }
    const FileStamp stamp = fileStamp(job.binary);
    try {
      // The right side is evaluated before the key is created, so if the conversion throws, no
      // half-made entry is added. The catch is inside the loop so that one such binary does not
      // cost the others their entries.
      entries[job.binary] = {{"size", stamp.size},
                             {"time", stamp.time},
                             {"plugins", json::parse(pluginsToJson(job.plugins))}};
    } catch (const json::exception&) {
      // A path or text that is not UTF-8 has no JSON form: described again next time.
    }
    result.insert(result.end(), job.plugins.begin(), job.plugins.end());
  }
  if (!jobs.empty()) writeCache(cachePath, entries);
  return result;
}

// The order matters: the records must exist before anything can be installed, and the settings are
// loaded before install, which consults the registry's disabled ids.
void startUp(const std::string& program, const std::string& dataDir) {
  const auto start = std::chrono::steady_clock::now();
  // The 40 seconds apply to each child, not to the whole scan.
  Describer describer = childProcessDescriber(program, 40.0);
  // The start-up thread is the interface's: its wait for the describing
  // children is no hang.
  const std::vector<PluginInfo> records = describeBinaries(
      installedBinaries(), dataDir + "ofx_plugins.json", describer, platform::heartbeat);
  loadSettings(dataDir + "ofx_settings.json");
  const int effects = install(records);
  int notUsable = 0;
  for (const PluginInfo& record : records) {
    if (record.error.empty()) continue;
    // A binary that failed as a whole has no plug-in id, so its path stands in for it.
    platform::log("OFX: " + (record.id.empty() ? record.binary : record.id) +
                  " not usable: " + record.error);
    // Counts records, not binaries: one file with three failing plug-ins adds three. Older
    // versions and disabled plug-ins without an error appear in neither number of the final line.
    ++notUsable;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char line[96];
  std::snprintf(line, sizeof line, "OFX: %d plug-ins as effects, %d not usable, %.0f ms", effects,
                notUsable, ms);
  platform::log(line);
}

} // namespace tarn::ofx
