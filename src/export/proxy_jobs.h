#pragma once
// Proxy jobs: the queue and worker thread that make proxy files one after
// another, and the proxy commands of the application state (make, cancel,
// remove, ask the state, clean up, keep storage within its limit). Results of
// the worker reach the project only through `tickProxies` on the interface
// thread, which attaches finished proxies without an undo step.
#include "core/base/clock.h"
#include "core/document/document.h"
#include "export/proxy_file.h"
#include "export/proxy_storage.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::app {

// "%.1f GB" from 1 GiB up, else whole MB.
std::string sizeText(std::uint64_t bytes);
// The text after the last "/" or "\\" of a path, with its extension.
std::string fileNameOf(const std::string& path);

enum class ProxyState { None = 0, Queued = 1, Making = 2, Ready = 3, Missing = 4 };

// What the proxy commands need of the application state and the platform.
// The clock and log default to the installed services', the data folder and
// disk queries to the system's.
class ProxyHost {
public:
  virtual ~ProxyHost();
  // The open project's file (UTF-8); empty for a project never saved.
  virtual std::string projectPath() const = 0;
  // Storage limit over all projects, in GiB (a setting; 50 by default).
  virtual int proxyLimitGB() const { return 50; }
  virtual void setStatus(const std::string& text) = 0;
  // A log line ("proxy: …"); the services' log, area "proxy", unless the host shows them itself.
  virtual void log(const std::string& line);
  // The clock of retries and stamp checks; the services' clock unless the host has its own.
  virtual const core::Clock& clock() const;
  // Whole seconds since 1970 (UTC).
  virtual std::int64_t epochSeconds();
  // The application's data folder, ending in a separator.
  virtual std::string appDataDir();
  // Bytes the user may still fill on the drive of `path`; none when unknown.
  virtual std::optional<std::uint64_t> availableBytes(const std::string& path);
};

// Makes one proxy file (media::makeProxyFile unless a test replaces it).
using ProxyMaker = std::function<bool(const std::string& source, const std::string& proxy,
                                      const media::ProxyProgress& progress, std::string* error)>;

// The work queue with its one worker thread. The mutex guards every member
// but `progress` and `cancel`; the worker holds it only between requests.
class ProxyJob {
public:
  struct Request {
    core::ObjectId id = 0;
    std::string source, proxy, project, stamp;
  };
  struct Result {
    Request request;
    bool ok = false;
    bool cancelled = false; // not ok, and the error is exactly "Cancelled"
    std::string error;
  };

  explicit ProxyJob(ProxyMaker maker);
  // Stops the running request after its current frame and joins the worker.
  ~ProxyJob();
  ProxyJob(const ProxyJob&) = delete;
  ProxyJob& operator=(const ProxyJob&) = delete;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request> queue;
  Request current;
  bool running = false;
  std::vector<Result> results;
  std::atomic<float> progress{0};
  std::atomic<bool> cancel{false};
  bool stop = false;

private:
  void run();
  ProxyMaker maker_;
  std::thread worker_;
};

class ProxyManager {
public:
  ProxyManager(core::Document& document, ProxyHost& host,
               ProxyMaker maker = ProxyMaker(media::makeProxyFile));
  ~ProxyManager();
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  bool makeProxy(core::ObjectId id, std::string* error = nullptr);
  int makeProxies();
  bool canMakeProxy(core::ObjectId id, std::string* reason = nullptr);
  void cancelProxy(core::ObjectId id);
  void removeProxy(core::ObjectId id);
  void cancelAllProxies();
  std::pair<ProxyState, float> proxyState(core::ObjectId id);
  void deleteUnusedProxies();
  void enforceProxyStorage();
  void checkProxyStamps();
  // Every frame: registry set-up, pending deletes, stamp checks and results.
  void tickProxies();
  // After a project was opened.
  void noteOpenedProxies();
  // Empty without a project path, else <project folder>/Proxies/<proxy name>.
  std::string proxyPathFor(const std::string& sourcePath) const;
  std::uint64_t proxyBytes();

  std::shared_ptr<ProxyJob> proxyJob;
  std::shared_ptr<ProxyStorage> proxyStorage;
  // Probe result per source path: empty when the video can have a proxy.
  std::map<std::string, std::string> proxyVerdicts;

private:
  ProxyStorage& storage();
  std::string projectFolder() const;
  void handle(ProxyJob::Result result);

  core::Document& doc_;
  ProxyHost& host_;
  ProxyMaker maker_;
  double lastPendingRetry_ = 0;
  double lastStampCheck_ = 0;
};

} // namespace tarn::app
