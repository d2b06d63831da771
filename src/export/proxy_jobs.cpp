/*
 * Makes proxies on one background thread and ties the finished files to the project. makeProxy
 * checks the item and queues a Request; ProxyJob::run takes requests in order, calls the maker
 * without the lock and pushes a Result; tickProxies collects the results and handle attaches,
 * records or drops them. Only the job's members are shared between threads; the document, the
 * registry and the verdicts are not touched by the worker. Each request carries the project path
 * and the source stamp from when it was queued, and handle compares both before attaching
 * anything.
 */
#include "export/proxy_jobs.h"

#include "core/base/log.h"

#include "media/video.h"
#include "platform/folders.h"
#include "platform/system.h"
#include "platform/trim.h"
#include "services/services.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1073741824;
constexpr std::uint64_t kKeepFree = 20 * kGiB;
// Stands in when the free space can't be asked: 2^50 bytes is far above kKeepFree, so an unknown
// drive doesn't look full.
constexpr std::uint64_t kUnknownFree = std::uint64_t{1} << 50;

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

// A footage item with a picture stream, or null.
const core::FootageData* videoOf(const core::Item* item) {
  const core::FootageData* f = item ? item->footage() : nullptr;
  return f && f->video ? f : nullptr;
}

} // namespace

// 1610612736 bytes give "1.5 GB", and one byte under 1 GiB gives "1023 MB" since the division
// drops the rest. to_chars ignores the locale, so the decimal sign is a point everywhere.
std::string sizeText(std::uint64_t bytes) {
  if (bytes >= kGiB) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, double(bytes) / double(kGiB),
                                 std::chars_format::fixed, 1);
    return std::string(text, r.ptr) + " GB";
  }
  return std::to_string(bytes / 1048576) + " MB";
}

// A path without a separator comes back whole; one that ends in a separator gives an empty name.
std::string fileNameOf(const std::string& path) {
  // Paths written on other systems may use "\\"; their names are still shown.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the host's system defaults ----

ProxyHost::~ProxyHost() = default;

// The prefix is dropped because the area passed to the services' log already says "proxy".
void ProxyHost::log(const std::string& line) {
  constexpr std::string_view prefix = "proxy: ";
  std::string_view text = line;
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  services::currentServices().log("proxy", text);
}

const core::Clock& ProxyHost::clock() const {
  return *services::currentServices().clock;
}

// Wall-clock time, for the registry's records; the retry and check intervals use clock() instead.
std::int64_t ProxyHost::epochSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string ProxyHost::appDataDir() {
  return platform::appDataDir();
}

std::optional<std::uint64_t> ProxyHost::availableBytes(const std::string& path) {
  return platform::availableBytes(path);
}

// ---- the job ----

ProxyJob::ProxyJob(ProxyMaker maker) : maker_(std::move(maker)) {
  // Started in the constructor's body, when every member exists, because run() uses the mutex,
  // queue and maker at once.
  worker_ = std::thread([this] { run(); });
}

// `stop` is set under the mutex so that the worker can't miss it between its check and its wait.
// Requests still queued are dropped without a result.
ProxyJob::~ProxyJob() {
  {
    std::lock_guard lock(mutex);
    stop = true;
    queue.clear();
  }
  // Set after `stop`: a worker that takes the lock from now on returns before it could reset this
  // flag, so a running maker sees the cancel at its next progress call.
  cancel = true;
  wake.notify_all();
  worker_.join();
}

// The lock is held except while waiting and while the maker runs. The loop tests `stop` and the
// queue again after each wake-up, so a spurious one does no harm.
void ProxyJob::run() {
  // Nobody waits on a proxy: it gives way to playback and the interface.
  platform::lowerThisThreadPriority();
  std::unique_lock lock(mutex);
  for (;;) {
    if (stop) return;
    if (queue.empty()) {
      wake.wait(lock);
      continue;
    }
    current = std::move(queue.front());
    queue.pop_front();
    running = true;
    // The worker's own copy can be read without the lock, while `current` stays for the other
    // thread to compare under it.
    const Request request = current;
    progress = 0.0f;
    // Reset while still locked, together with `current` and `running`. A cancel for the previous
    // request can't stop this one, and cancelProxy can't have its cancel for this one wiped.
    cancel = false;
    lock.unlock();

    Result result;
    result.request = request;
    // Nothing may leave the worker: a throw becomes the request's error.
    try {
      result.ok = maker_(
          request.source, request.proxy,
          [this](double fraction) {
            progress = static_cast<float>(fraction);
            return !cancel.load();
          },
          &result.error);
    } catch (const std::exception& e) {
      result.ok = false;
      result.error = e.what();
    } catch (...) {
      result.ok = false;
      result.error = "the proxy could not be made";
    }
    // A maker may leave text behind and still succeed. A cancel that comes after its last progress
    // call is too late: the result stays ok and is handled like any other.
    if (result.ok) result.error.clear();
    result.cancelled = !result.ok && result.error == "Cancelled";

    lock.lock();
    // The result appears and `running` falls under one lock, so no other holder of the mutex sees
    // the request both running and finished.
    results.push_back(std::move(result));
    running = false;
    current = Request{};
  }
}

// ---- the commands ----

ProxyManager::ProxyManager(core::Document& document, ProxyHost& host, ProxyMaker maker)
    : doc_(document), host_(host), maker_(std::move(maker)) {}

// Releases the job before the other members go; when this was its last owner, that joins the
// worker.
ProxyManager::~ProxyManager() {
  proxyJob.reset();
}

ProxyStorage& ProxyManager::storage() {
  if (!proxyStorage)
    proxyStorage = std::make_shared<ProxyStorage>(proxyIndexPath(host_.appDataDir()));
  return *proxyStorage;
}

std::string ProxyManager::projectFolder() const {
  return fs::path(host_.projectPath()).parent_path().string();
}

// Without the empty check, an unsaved project would yield a relative "Proxies/…" path in the
// process's working directory.
std::string ProxyManager::proxyPathFor(const std::string& sourcePath) const {
  if (host_.projectPath().empty()) return {};
  return (fs::path(projectFolder()) / "Proxies" / media::proxyFileName(sourcePath)).string();
}

std::uint64_t ProxyManager::proxyBytes() {
  return storage().totalBytes();
}

// The reason text doubles as the answer: empty means yes. Opening a video is costly, so its
// verdict is kept per path, a failed opening included, and items that share a file share it.
bool ProxyManager::canMakeProxy(core::ObjectId id, std::string* reason) {
  std::string why;
  const core::FootageData* f = videoOf(doc_.project.findItem(id));
  if (!f) {
    why = "Only videos have proxies";
  } else if (host_.projectPath().empty()) {
    why = "Save the project first: proxies go into its folder";
  } else {
    auto it = proxyVerdicts.find(f->path);
    if (it == proxyVerdicts.end()) {
      std::string readerError;
      std::string verdict;
      if (auto reader = media::openVideo(f->path, &readerError))
        media::canProxy(reader->info, &verdict);
      else
        verdict = "The video can't be read" + (readerError.empty() ? "" : ": " + readerError);
      it = proxyVerdicts.emplace(f->path, std::move(verdict)).first;
    }
    why = it->second;
  }
  if (reason) *reason = why;
  return why.empty();
}

// True means queued, already under way, or attached at once from an earlier file. False comes with
// the reason in the status and in `error`. It needs the worker only when a file must really be
// made.
bool ProxyManager::makeProxy(core::ObjectId id, std::string* error) {
  std::string reason;
  if (!canMakeProxy(id, &reason)) {
    host_.setStatus(reason);
    if (error) *error = reason;
    return false;
  }
  const ProxyState state = proxyState(id).first;
  // A second request for the same item would only make the same file twice.
  if (state == ProxyState::Queued || state == ProxyState::Making) return true;

  const core::FootageData* f = videoOf(doc_.project.findItem(id));
  const std::string source = f->path;
  const std::string name = fileNameOf(source);
  const std::string proxy = proxyPathFor(source);
  // Taken before the work starts; handle reads the stamp again afterwards and so notices a source
  // edited in between.
  const std::string stamp = media::sourceStamp(source);

  if (isRegularFile(proxy)) {
    // An unreadable source has an empty stamp, which must not pass as equal to an empty recorded
    // one.
    if (!stamp.empty() && stamp == storage().stampOf(proxy)) {
      doc_.setFootageProxy(id, proxy, stamp);
      host_.setStatus("Proxy of " + name + " attached (it was made before)");
      return true;
    }
    storage().forget(proxy); // a stale file
  }
  // Trimming goes first because it may free the room that the next check asks for.
  enforceProxyStorage();

  // An unknown amount doesn't refuse the proxy. Exactly 20 GiB passes; anything below is refused.
  if (const auto available = host_.availableBytes(projectFolder());
      available && *available < kKeepFree) {
    const std::string text = "Not enough disk space for a proxy (" + sizeText(*available) +
                             " free; Tarn Orrery keeps 20 GB free)";
    host_.setStatus(text);
    if (error) *error = text;
    return false;
  }

  // The thread starts with the first request that needs it, and later requests reuse it.
  if (!proxyJob) proxyJob = std::make_shared<ProxyJob>(maker_);
  {
    std::lock_guard lock(proxyJob->mutex);
    proxyJob->queue.push_back({id, source, proxy, host_.projectPath(), stamp});
  }
  proxyJob->wake.notify_all();
  host_.log("proxy: queued " + name);
  host_.setStatus("Making a proxy of " + name);
  return true;
}

// Either side over the limit is enough: 1080 × 1920 counts by its height, 1920 × 1080 doesn't
// count. Ids are collected first because makeProxy can change the document while it attaches a
// file.
int ProxyManager::makeProxies() {
  std::vector<core::ObjectId> heavy;
  for (const core::Item& item : doc_.project.items) {
    const core::FootageData* f = videoOf(&item);
    if (f && f->proxy.empty() && (f->width > 1920 || f->height > 1080)) heavy.push_back(item.id);
  }
  int count = 0;
  for (const core::ObjectId id : heavy) {
    if (!canMakeProxy(id)) continue;
    makeProxy(id);
    ++count;
  }
  if (count == 0) host_.setStatus("No videos over 1080p without a proxy");
  // For a single video, the status makeProxy set with its name is left standing.
  if (count > 1) host_.setStatus("Making " + std::to_string(count) + " proxies");
  return count;
}

// A queued request vanishes without a result. A running one stops at its next progress call, and
// handle then drops it without a message. Holding the lock ensures the flag hits the request whose
// id was compared.
void ProxyManager::cancelProxy(core::ObjectId id) {
  if (!proxyJob) return;
  std::lock_guard lock(proxyJob->mutex);
  std::erase_if(proxyJob->queue, [id](const ProxyJob::Request& r) { return r.id == id; });
  if (proxyJob->running && proxyJob->current.id == id) proxyJob->cancel = true;
}

void ProxyManager::cancelAllProxies() {
  if (!proxyJob) return;
  {
    std::lock_guard lock(proxyJob->mutex);
    proxyJob->queue.clear();
    if (proxyJob->running) proxyJob->cancel = true;
  }
  proxyVerdicts.clear();
}

// Only detaches: the file stays on disk until deleteUnusedProxies runs, and a queued or running
// request is not cancelled.
void ProxyManager::removeProxy(core::ObjectId id) {
  doc_.setFootageProxy(id, {}, {});
  if (videoOf(doc_.project.findItem(id)))
    host_.setStatus("Proxy removed - its file is deleted when the project is saved");
}

// The job is asked before the document, so an item whose old proxy is being replaced shows as
// Making. The project is compared too, since ids of two projects may coincide. The number is a
// fraction for Making and 0 otherwise.
std::pair<ProxyState, float> ProxyManager::proxyState(core::ObjectId id) {
  if (proxyJob) {
    const std::string project = host_.projectPath();
    std::lock_guard lock(proxyJob->mutex);
    if (proxyJob->running && proxyJob->current.id == id && proxyJob->current.project == project)
      return {ProxyState::Making, proxyJob->progress.load()};
    for (const ProxyJob::Request& r : proxyJob->queue)
      if (r.id == id && r.project == project) return {ProxyState::Queued, 0.0f};
  }
  const core::Item* item = doc_.project.findItem(id);
  const core::FootageData* f = item ? item->footage() : nullptr;
  if (f && !f->proxy.empty())
    return {isRegularFile(f->proxy) ? ProxyState::Ready : ProxyState::Missing, 0.0f};
  return {ProxyState::None, 0.0f};
}

void ProxyManager::deleteUnusedProxies() {
  const std::string project = host_.projectPath();
  if (project.empty()) return;
  ProxyStorage& registry = storage();
  std::vector<std::string> used;
  for (const core::Item& item : doc_.project.items)
    if (const core::FootageData* f = item.footage(); f && !f->proxy.empty())
      used.push_back(f->proxy);
  // Two project files in one folder share its Proxies folder, so whatever is recorded for another
  // project counts as used.
  for (const ProxyStorage::Entry& e : registry.entries)
    if (e.project != project) used.push_back(e.path);
  // Files in the making are not attached to an item yet, so they need their own list to be spared.
  std::vector<std::string> beingMade;
  if (proxyJob) {
    std::lock_guard lock(proxyJob->mutex);
    if (proxyJob->running) beingMade.push_back(proxyJob->current.proxy);
    for (const ProxyJob::Request& r : proxyJob->queue)
      beingMade.push_back(r.proxy);
  }
  const std::string folder = (fs::path(projectFolder()) / "Proxies").string();
  try {
    const auto deleted = registry.deleteUnused(folder, used, beingMade);
    if (!deleted.empty())
      host_.log("proxy: " + std::to_string(deleted.size()) +
                " unused proxy files of the project deleted");
  } catch (const std::exception& e) {
    host_.log("proxy: cannot clean up " + folder + ": " + e.what());
  }
  // Saved after a throw as well, since some entries may have changed before it.
  registry.save();
}

void ProxyManager::enforceProxyStorage() {
  ProxyStorage& registry = storage();
  const std::string project = host_.projectPath();
  const std::string drive = project.empty() ? host_.appDataDir() : projectFolder();
  // A limit of 0 or less is treated as 1 GiB; 50 gives 53687091200 bytes. Free space is passed as
  // a function so that it can be measured anew while files are being deleted.
  const int limitGB = host_.proxyLimitGB();
  const auto deleted =
      registry.trim(static_cast<std::uint64_t>(std::max(1, limitGB)) * kGiB, kKeepFree, project,
                    [this, drive] { return host_.availableBytes(drive).value_or(kUnknownFree); });
  if (const std::size_t n = deleted.size()) {
    host_.log("proxy: storage limit / free space - " + std::to_string(n) +
              " proxies of other projects deleted (oldest first)");
    host_.setStatus(std::to_string(n) + (n == 1 ? " old proxy" : " old proxies") +
                    " of other projects deleted to stay within " + std::to_string(limitGB) +
                    " GB (they're made again when needed)");
  }
  registry.save();
}

void ProxyManager::checkProxyStamps() {
  struct Attached {
    core::ObjectId id;
    std::string source, proxy, stamp;
  };
  // Copied out first, because attachProxy changes the document that is being walked.
  std::vector<Attached> attached;
  for (const core::Item& item : doc_.project.items)
    if (const core::FootageData* f = item.footage(); f && !f->proxy.empty())
      attached.push_back({item.id, f->path, f->proxy, f->proxyStamp});
  for (const Attached& a : attached) {
    const std::string stamp = media::sourceStamp(a.source);
    if (stamp.empty()) continue; // the source cannot be read now
    // A proxy without a stamp is taken to match the source as it is now, and later changes are
    // measured from here.
    if (a.stamp.empty()) {
      doc_.attachProxy(a.id, a.proxy, stamp);
    } else if (a.stamp != stamp) {
      const std::string name = fileNameOf(a.source);
      host_.log("proxy: the original of " + name + " changed - its proxy no longer matches");
      doc_.attachProxy(a.id, {}, {});
      host_.setStatus("The video " + name +
                      " changed: its old proxy isn't shown any more - right-click \u25b8 Create "
                      "Proxy for a new one");
    }
  }
}

// Stamps are checked first, so a proxy that no longer matches is detached before it can be
// recorded or counted as missing. A missing one stays attached, and proxyState reports it as
// Missing.
void ProxyManager::noteOpenedProxies() {
  checkProxyStamps();
  ProxyStorage& registry = storage();
  const std::int64_t now = host_.epochSeconds();
  const std::string project = host_.projectPath();
  int missing = 0;
  for (const core::Item& item : doc_.project.items) {
    const core::FootageData* f = item.footage();
    if (!f || f->proxy.empty()) continue;
    // A project file must never name a file for the registry to delete.
    if (!media::isProxyPath(f->proxy)) {
      host_.log("proxy: the proxy path of " + fileNameOf(f->path) +
                " is not a proxy file in a Proxies folder - it is not recorded");
      continue;
    }
    if (isRegularFile(f->proxy))
      registry.record(f->proxy, project, now, {});
    else
      ++missing;
  }
  registry.save();
  if (missing > 0)
    host_.setStatus(std::to_string(missing) + (missing == 1 ? " proxy was" : " proxies were") +
                    " cleaned up to save space - the originals play; right-click a clip \u25b8 "
                    "Create Proxy to make it again");
}

void ProxyManager::tickProxies() {
  const double now = host_.clock().now();
  // On the first call without a registry, it is loaded and brought within the limit before
  // anything else uses it here.
  if (!proxyStorage) {
    storage();
    enforceProxyStorage();
  }
  ProxyStorage& registry = *proxyStorage;
  if (!registry.pendingDeletes.empty() && now - lastPendingRetry_ > 5) {
    lastPendingRetry_ = now;
    const std::size_t before = registry.pendingDeletes.size();
    registry.retryPendingDeletes();
    if (registry.pendingDeletes.size() != before) registry.save();
  }
  // Each check reads the file status of every attached source, hence the interval. If an edit
  // group is open, the check is skipped and waits for the next interval.
  if (now - lastStampCheck_ > 3) {
    lastStampCheck_ = now;
    if (doc_.groupDepth() == 0) checkProxyStamps();
  }
  if (!proxyJob) return;
  std::vector<ProxyJob::Result> results;
  {
    std::lock_guard lock(proxyJob->mutex);
    // The swap keeps the lock short and lets handle run without it. handle locks the same mutex
    // itself and may push a result back, which then lands in the job's list and not in the one
    // being walked.
    results.swap(proxyJob->results);
  }
  for (ProxyJob::Result& result : results)
    handle(std::move(result));
}

// Tests run from the outside in: project, outcome, footage, open edit, then stamp. Only a result
// that passes them all is attached.
void ProxyManager::handle(ProxyJob::Result result) {
  const ProxyJob::Request& request = result.request;
  // A proxy made for a project no longer open, or for footage since
  // relinked or removed, is not attached. It is recorded all the same:
  // clean-up deletes only the proxies it recorded, and this file would
  // otherwise stay for good.
  const auto keepForCleanUp = [&] {
    ProxyStorage& registry = storage();
    if (registry.record(request.proxy, request.project, host_.epochSeconds(), request.stamp))
      registry.save();
  };
  if (request.project != host_.projectPath()) {
    if (result.ok) keepForCleanUp();
    // A failure for another project ends here without a message, as it says nothing about the open
    // one.
    return;
  }
  const std::string name = fileNameOf(request.source);
  if (!result.ok) {
    if (result.cancelled) return;
    host_.log("proxy: " + name + " failed: " + result.error);
    host_.setStatus("No proxy for " + name + ": " + result.error);
    return;
  }
  const core::Item* item = doc_.project.findItem(request.id);
  const core::FootageData* f = item ? item->footage() : nullptr;
  if (!f || f->path != request.source) {
    keepForCleanUp();
    return;
  }
  if (doc_.groupDepth() > 0) {
    // Never attached in the middle of an edit: tried again on a later frame.
    std::lock_guard lock(proxyJob->mutex);
    // `request` refers into `result`, which is moved away here, so nothing may use it before the
    // return.
    proxyJob->results.push_back(std::move(result));
    return;
  }
  ProxyStorage& registry = storage();
  // Only the stamp from when the request was queued will do: a source saved during the work may
  // have mixed old and new pictures in the proxy.
  if (media::sourceStamp(request.source) == request.stamp) {
    doc_.attachProxy(request.id, request.proxy, request.stamp);
    registry.record(request.proxy, host_.projectPath(), host_.epochSeconds(), request.stamp);
    host_.log("proxy: made " + name + " (" + sizeText(registry.totalBytes()) +
              " of proxies in all)");
    host_.setStatus("Proxy of " + name + " ready");
    // Runs after the new file is recorded, so that the limit takes its size into account.
    enforceProxyStorage();
  } else {
    registry.forget(request.proxy);
    host_.setStatus("The original of " + name +
                    " changed while its proxy was made - right-click \u25b8 Create Proxy to make "
                    "it again");
  }
}

} // namespace tarn::app
