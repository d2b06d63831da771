/*
 * Drives a ProxyManager through its whole cycle: a request is refused or queued, a worker thread
 * makes the file, and tickProxies() on the test's thread takes the result and attaches it to the
 * footage. Gate stands in for the transcoder and holds each request until the test releases it, so
 * a test can act while one runs. FakeHost records statuses and logs and supplies the clock,
 * project path and free space. The order that matters is makeProxy(), waitStarted() where the
 * running state counts, release(), then settle(). Each fixture has its own folder and proxy index.
 */
#include "export/proxy_jobs.h"

#include "media/media_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include <sys/resource.h>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using core::ObjectId;

// The unit behind every "GB" in the messages: 19.9 of these reads "19.9 GB".
constexpr std::uint64_t kGiB = 1073741824;

// Stands in for the application. Tests change its fields between calls to move to another project,
// fill the disk or let time pass.
struct FakeHost : ProxyHost {
  std::string project;
  int limitGB = 50;
  std::vector<std::string> statuses, logs;
  // Moves only when a test advances it, so the 3 s and 5 s intervals are checked without waiting.
  core::ManualClock steady{100};
  std::int64_t epoch = 1'700'000'000;
  std::string dataDir;
  // Plenty by default, so that only tests about free space meet the 20 GB rule. Empty means the
  // free space is unknown.
  std::optional<std::uint64_t> available = 100 * kGiB;

  std::string projectPath() const override { return project; }
  int proxyLimitGB() const override { return limitGB; }
  void setStatus(const std::string& text) override { statuses.push_back(text); }
  void log(const std::string& line) override { logs.push_back(line); }
  const core::Clock& clock() const override { return steady; }
  std::int64_t epochSeconds() override { return epoch; }
  std::string appDataDir() override { return dataDir; }
  std::optional<std::uint64_t> availableBytes(const std::string&) override { return available; }
  std::string lastStatus() const { return statuses.empty() ? "" : statuses.back(); }
};

// Makes proxies only when the test lets it: each release lets one request
// finish with a small file; until then it reports progress and stops when
// cancelled.
struct Gate {
  // Held whenever releases or started changes: the worker's thread and the test's thread both use
  // them.
  std::mutex mutex;
  std::condition_variable changed;
  int releases = 0;
  int started = 0;

  // Runs on the worker's thread. It counts the start, then loops until a release is there to take
  // or the progress callback says stop. A release is looked for first, so a request that was
  // cancelled can still finish if one is waiting.
  bool make(const std::string&, const std::string& proxy, const media::ProxyProgress& progress,
            std::string* error) {
    {
      std::lock_guard lock(mutex);
      ++started;
    }
    changed.notify_all();
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (releases > 0) {
          --releases;
          break;
        }
      }
      // Called with the mutex free, so that release() and waitStarted() aren't held up by whatever
      // the callback does.
      if (!progress(0.5)) {
        *error = "Cancelled";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fs::create_directories(fs::path(proxy).parent_path());
    // These 1000 bytes are what proxyBytes() is later expected to count.
    std::ofstream(proxy, std::ios::binary) << std::string(1000, 'p');
    return true;
  }
  // Releases add up: release(2) lets a running request and the one queued behind it finish. No
  // notification is needed, since make() looks again every millisecond.
  void release(int n = 1) {
    std::lock_guard lock(mutex);
    releases += n;
  }
  // Counts starts since the fixture was made, not requests running now. After 10 s it returns all
  // the same, and the checks that follow decide.
  void waitStarted(int n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= n; });
  }
};

// A document with one composition-free project saved in a temporary folder,
// real 1024 × 576 clips (the smallest that qualify) as footage.
struct ProxyJobsFixture {
  // Declared first and so destroyed last: the folder outlives everything that works in it.
  media::testing::TempDir dir;
  FakeHost host;
  core::Document doc;
  // Shared with the function handed to the manager, which keeps its own reference for as long as
  // the worker may call it.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::unique_ptr<ProxyManager> manager;

  // The index variable is set before the manager exists, so that it can't be read too early. The
  // project lies in the temporary folder, so its Proxies folder does too.
  ProxyJobsFixture() {
    ::setenv("TARN_PROXY_INDEX", dir.file("index/proxies.json").c_str(), 1);
    host.project = dir.file("Film.tarn");
    host.dataDir = dir.str() + "/";
    manager = std::make_unique<ProxyManager>(
        doc, host,
        [g = gate](const std::string& s, const std::string& p, const media::ProxyProgress& progress,
                   std::string* e) { return g->make(s, p, progress, e); });
  }
  ~ProxyJobsFixture() {
    // Stops and joins the worker before the variable goes and before the other members are
    // destroyed.
    manager.reset();
    ::unsetenv("TARN_PROXY_INDEX");
  }

  // Writes a one-frame clip and imports footage that names it. With makeFile false there is only
  // the footage, as if the file had been lost.
  ObjectId video(const std::string& name, int width = 1024, int height = 576,
                 bool makeFile = true) {
    const std::string path = dir.file(name);
    if (makeFile) {
      media::VideoWriterSettings s;
      s.width = width;
      s.height = height;
      std::string error;
      if (!media::testing::writeClip(path, s, 1, media::testing::paintNumbered, &error))
        throw std::runtime_error(error);
    }
    core::FootageData f;
    f.path = path;
    f.width = width;
    f.height = height;
    f.video = true;
    return doc.importFootage(name, f);
  }

  // The id must be that of footage in the project: nothing is checked for null here.
  const core::FootageData& footage(ObjectId id) { return *doc.project.findItem(id)->footage(); }

  // Ticks until the job has handed back every result and no request runs.
  void settle() {
    // Needs a job, so makeProxy() must have succeeded before. It gives up after 10000 rounds of at
    // least 1 ms.
    for (int i = 0; i < 10000; ++i) {
      bool idle;
      {
        std::lock_guard lock(manager->proxyJob->mutex);
        // Read before the tick, not after it: once the worker is seen idle, one more tick still
        // follows to collect the last result. The lock ends before tickProxies() is called.
        idle = !manager->proxyJob->running && manager->proxyJob->queue.empty();
      }
      manager->tickProxies();
      if (idle) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the proxy job did not settle";
  }
};

TEST(ProxyJobs, Refusals) {
  ProxyJobsFixture f;
  const ObjectId small = f.video("small.mp4", 640, 360);
  const ObjectId missing = f.video("gone.mp4", 1024, 576, false);
  const ObjectId solid = f.doc.createSolid("Solid", {1, 1, 1, 1}, 10, 10);
  struct Case {
    ObjectId id;
    const char* reason;
  };
  // An id that doesn't exist is refused like a solid. Each reason goes both to the caller and to
  // the status line.
  const Case cases[] = {
      {solid, "Only videos have proxies"},
      {424242, "Only videos have proxies"},
      {small, "The clip is already small: a proxy wouldn't be lighter"},
      {missing, "The video can't be read"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(f.manager->makeProxy(c.id, &error));
    EXPECT_EQ(error.substr(0, std::string(c.reason).size()), c.reason);
    EXPECT_EQ(f.host.lastStatus(), error);
  }
  f.host.project.clear();
  const ObjectId big = f.video("big.mp4");
  std::string error;
  EXPECT_FALSE(f.manager->makeProxy(big, &error));
  EXPECT_EQ(error, "Save the project first: proxies go into its folder");
  // None of the refusals got as far as creating the job and its worker.
  EXPECT_FALSE(f.manager->proxyJob);
}

TEST(ProxyJobs, MakesAttachesAndRecords) {
  ProxyJobsFixture f;
  const ObjectId id = f.video("Shot.mp4");
  // Taken after the import, so that only steps added by the proxy work would show.
  const std::size_t steps = f.doc.history().size();
  ASSERT_TRUE(f.manager->makeProxy(id));
  ASSERT_TRUE(f.manager->makeProxy(id)); // already asked for: nothing more
  EXPECT_EQ(f.host.statuses, std::vector<std::string>{"Making a proxy of Shot.mp4"});
  EXPECT_EQ(f.host.logs, std::vector<std::string>{"proxy: queued Shot.mp4"});
  f.gate->waitStarted(1);
  // The transcoder reports its first progress just after it starts.
  auto [state, progress] = f.manager->proxyState(id);
  // The worker counts its start before it first reports progress, so waitStarted() alone isn't
  // enough. Comparing with == is fine because 0.5 is exact in a float.
  for (int i = 0; i < 10000 && progress != 0.5f; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::tie(state, progress) = f.manager->proxyState(id);
  }
  EXPECT_EQ(state, ProxyState::Making);
  EXPECT_FLOAT_EQ(progress, 0.5f);

  // Only now: with an earlier release the request could finish before its Making state was seen.
  f.gate->release();
  f.settle();
  const std::string proxy = f.manager->proxyPathFor(f.footage(id).path);
  EXPECT_EQ(proxy, f.dir.file("Proxies/" + media::proxyFileName(f.footage(id).path)));
  EXPECT_EQ(f.footage(id).proxy, proxy);
  EXPECT_EQ(f.footage(id).proxyStamp, media::sourceStamp(f.footage(id).path));
  EXPECT_EQ(f.doc.history().size(), steps); // background work adds no undo step
  EXPECT_EQ(f.host.lastStatus(), "Proxy of Shot.mp4 ready");
  // 1000 bytes are cut down to 0 MB.
  EXPECT_EQ(f.host.logs.back(), "proxy: made Shot.mp4 (0 MB of proxies in all)");
  EXPECT_EQ(f.manager->proxyState(id).first, ProxyState::Ready);
  EXPECT_EQ(f.manager->proxyBytes(), 1000u);
  EXPECT_EQ(f.manager->proxyStorage->stampOf(proxy), f.footage(id).proxyStamp);
  EXPECT_EQ(f.gate->started, 1);

  // Removing is one undo step; asking again re-attaches the same file.
  f.manager->removeProxy(id);
  EXPECT_EQ(f.doc.history().back().name, "Detach Proxy");
  EXPECT_EQ(f.host.lastStatus(), "Proxy removed - its file is deleted when the project is saved");
  ASSERT_TRUE(f.manager->makeProxy(id));
  EXPECT_EQ(f.doc.history().back().name, "Attach Proxy");
  EXPECT_EQ(f.host.lastStatus(), "Proxy of Shot.mp4 attached (it was made before)");
  EXPECT_EQ(f.footage(id).proxy, proxy);
  EXPECT_EQ(f.gate->started, 1);

  // A proxy of an older state of the source is deleted and made again.
  f.manager->removeProxy(id);
  const std::string source = f.footage(id).path;
  // Five seconds on the file's time give the source another stamp, so the proxy on disk no longer
  // matches it.
  fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
  ASSERT_TRUE(f.manager->makeProxy(id));
  // The gate hasn't released the new request, so this sees the old file's deletion, not a
  // replacement.
  EXPECT_FALSE(fs::exists(proxy));
  EXPECT_EQ(f.host.lastStatus(), "Making a proxy of Shot.mp4");
  f.gate->waitStarted(2);
}

TEST(ProxyJobs, ResultsWaitForOpenUndoGroups) {
  ProxyJobsFixture f;
  const ObjectId id = f.video("Shot.mp4");
  ASSERT_TRUE(f.manager->makeProxy(id));
  f.doc.beginUndoGroup("Change Value");
  f.gate->release();
  // Returns although the result is still held back: it waits for the worker to be idle, not for
  // results to be taken.
  f.settle();
  EXPECT_EQ(f.footage(id).proxy, "");
  {
    std::lock_guard lock(f.manager->proxyJob->mutex);
    EXPECT_EQ(f.manager->proxyJob->results.size(), 1u);
  }
  f.doc.endUndoGroup();
  f.manager->tickProxies();
  EXPECT_NE(f.footage(id).proxy, "");
  EXPECT_EQ(f.host.lastStatus(), "Proxy of Shot.mp4 ready");
}

TEST(ProxyJobs, DroppedResults) {
  // Each case starts afresh with A running and B queued, then disturbs one of them before the
  // results are collected.
  for (const char* what :
       {"relinked", "other project", "source changed", "cancelled running", "cancelled queued"}) {
    ProxyJobsFixture f;
    const ObjectId a = f.video("A.mp4");
    const ObjectId b = f.video("B.mp4");
    ASSERT_TRUE(f.manager->makeProxy(a));
    ASSERT_TRUE(f.manager->makeProxy(b));
    f.gate->waitStarted(1);
    EXPECT_EQ(f.manager->proxyState(b).first, ProxyState::Queued);
    // Kept now, because relinking changes the path it is worked out from.
    const std::string proxyA = f.manager->proxyPathFor(f.footage(a).path);
    const std::size_t statuses = f.host.statuses.size();
    const std::string w = what;
    if (w == "other project") {
      f.host.project = f.dir.file("Other.tarn");
      f.gate->release(2);
    } else if (w == "relinked") {
      core::FootageData moved = f.footage(a);
      // A now names the same file as B, yet B's proxy isn't given to it: a result goes to the
      // footage that asked for it.
      moved.path = f.dir.file("B.mp4");
      ASSERT_TRUE(f.doc.replaceFootage(a, moved, "B.mp4"));
      f.gate->release(2);
    } else if (w == "source changed") {
      fs::last_write_time(f.footage(a).path,
                          fs::last_write_time(f.footage(a).path) + std::chrono::seconds(5));
      f.gate->release(2);
    } else if (w == "cancelled running") {
      f.manager->cancelProxy(a);
      // B starts only when A has ended. If the release came earlier, A could take it, as make()
      // looks for a release before it asks whether to stop.
      f.gate->waitStarted(2); // A has stopped before anything is released
      f.gate->release(1);
    } else {
      f.manager->cancelProxy(b);
      f.gate->release(1);
    }
    f.settle();
    // Only where B was cancelled in the queue does A get its proxy. In the other four cases it
    // must stay without one.
    EXPECT_EQ(f.footage(a).proxy == "", w != "cancelled queued") << what;
    if (w == "relinked") {
      // A's proxy belongs to no footage now, but stays recorded for clean-up.
      ASSERT_TRUE(f.manager->proxyStorage);
      const auto& entries = f.manager->proxyStorage->entries;
      EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                              [&](const ProxyStorage::Entry& e) { return e.path == proxyA; }));
    }
    if (w == "source changed") {
      EXPECT_FALSE(fs::exists(proxyA));
      // Requests are made in order, so the first new status is about A, ahead of B's.
      EXPECT_EQ(f.host.statuses[statuses],
                "The original of A.mp4 changed while its proxy was made - right-click \u25b8 "
                "Create Proxy to make it again");
    } else if (w == "other project") {
      EXPECT_EQ(f.host.statuses.size(), statuses) << what;
      // Both files stay recorded under the project they were made for, so
      // that clean-up can find them.
      ASSERT_TRUE(f.manager->proxyStorage);
      for (const ObjectId id : {a, b}) {
        // Other.tarn lies in the same folder as Film.tarn, so the path worked out now is still
        // that of the file made for the first project.
        const std::string proxy = f.manager->proxyPathFor(f.footage(id).path);
        EXPECT_TRUE(fs::exists(proxy));
        const auto& entries = f.manager->proxyStorage->entries;
        const auto entry =
            std::find_if(entries.begin(), entries.end(),
                         [&](const ProxyStorage::Entry& e) { return e.path == proxy; });
        ASSERT_NE(entry, entries.end()) << proxy;
        EXPECT_EQ(entry->project, f.dir.file("Film.tarn"));
      }
    } else if (w == "cancelled running") {
      EXPECT_NE(f.footage(b).proxy, "");
      EXPECT_EQ(f.host.statuses.size(), statuses + 1) << what; // only B's "ready"
    } else if (w == "cancelled queued") {
      EXPECT_EQ(f.footage(b).proxy, "");
      EXPECT_NE(f.footage(a).proxy, "");
      EXPECT_EQ(f.gate->started, 1);
    }
  }
}

TEST(ProxyJobs, NeedsTwentyGigabytesFree) {
  ProxyJobsFixture f;
  const ObjectId id = f.video("Shot.mp4");
  f.host.available = static_cast<std::uint64_t>(19.9 * kGiB);
  std::string error;
  EXPECT_FALSE(f.manager->makeProxy(id, &error));
  EXPECT_EQ(error,
            "Not enough disk space for a proxy (19.9 GB free; Tarn Orrery keeps 20 GB free)");
  EXPECT_FALSE(f.manager->proxyJob);
  // The limit is inclusive: exactly 20 GiB free is enough.
  f.host.available = 20 * kGiB;
  EXPECT_TRUE(f.manager->makeProxy(id));
  f.host.available.reset(); // an unknown free space does not stop a request
  EXPECT_TRUE(f.manager->makeProxy(f.video("Two.mp4")));
}

TEST(ProxyJobs, MakesProxiesOfHeavyVideosOnly) {
  ProxyJobsFixture f;
  // Overwrites the size in the project and leaves the 1024 × 576 file alone, so no large clip has
  // to be encoded.
  auto heavy = [&](const char* name, int w, int h) {
    const ObjectId id = f.video(name);
    f.doc.project.findItem(id)->footage()->width = w; // the stored size decides
    f.doc.project.findItem(id)->footage()->height = h;
    return id;
  };
  heavy("hd.mp4", 1920, 1080);
  EXPECT_EQ(f.manager->makeProxies(), 0);
  EXPECT_EQ(f.host.lastStatus(), "No videos over 1080p without a proxy");
  // One pixel beyond 1920 × 1080 is enough, in height here and in width below.
  heavy("tall.mp4", 1920, 1081);
  EXPECT_EQ(f.manager->makeProxies(), 1);
  EXPECT_EQ(f.host.lastStatus(), "Making a proxy of tall.mp4");
  heavy("wide.mp4", 1921, 1080);
  heavy("uhd.mp4", 3840, 2160);
  // tall.mp4 still waits for its release and is counted with the two new ones, while hd.mp4 stays
  // out.
  EXPECT_EQ(f.manager->makeProxies(), 3); // the queued one counts again
  EXPECT_EQ(f.host.lastStatus(), "Making 3 proxies");
}

TEST(ProxyJobs, StorageLimitMessages) {
  for (const int removed : {1, 2}) {
    ProxyJobsFixture f;
    // Each entry below claims 2 GiB. With two of them, deleting one leaves 2 GiB, still above the
    // limit of 1, so both go.
    f.host.limitGB = 0; // taken as 1 GiB
    ProxyStorage& registry =
        *(f.manager->proxyStorage = std::make_shared<ProxyStorage>(std::string()));
    for (int i = 0; i < removed; ++i) {
      const std::string path =
          f.dir.file("old/Proxies/Old 0000000" + std::to_string(i) + " Proxy.mov");
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << "x";
      // The registry's recorded size counts, not the one byte on disk. The entries belong to
      // another project, which is what lets them be deleted.
      registry.entries.push_back({path, "/other.tarn", 2 * kGiB, i, ""});
    }
    f.manager->enforceProxyStorage();
    EXPECT_EQ(f.host.lastStatus(),
              std::to_string(removed) + (removed == 1 ? " old proxy" : " old proxies") +
                  " of other projects deleted to stay within 0 GB (they're made again when "
                  "needed)");
    EXPECT_EQ(f.host.logs.back(), "proxy: storage limit / free space - " + std::to_string(removed) +
                                      " proxies of other projects deleted (oldest first)");
  }
}

TEST(ProxyJobs, OpenedProjects) {
  ProxyJobsFixture f;
  const ObjectId a = f.video("A.mp4");
  const ObjectId b = f.video("B.mp4");
  const ObjectId c = f.video("C.mp4");
  const ObjectId mine = f.video("Mine.mp4");
  const std::string present = f.manager->proxyPathFor(f.footage(c).path);
  fs::create_directories(fs::path(present).parent_path());
  // In the right folder, but its name lacks the " 00000000 Proxy" part that the proxies in these
  // tests carry.
  const std::string own = f.dir.file("Proxies/Holiday.mov");
  std::ofstream(own) << "a user's own video";
  std::ofstream(present) << "proxy";
  // Writes straight into the project, as if the paths had come from a project file. The stamps are
  // current, so a changed source plays no part here.
  auto set = [&](ObjectId id, const std::string& path) {
    f.doc.project.findItem(id)->footage()->proxy = path;
    f.doc.project.findItem(id)->footage()->proxyStamp = media::sourceStamp(f.footage(id).path);
  };
  set(a, f.manager->proxyPathFor(f.footage(a).path)); // deleted since
  set(b, f.manager->proxyPathFor(f.footage(b).path)); // deleted since
  set(c, present);
  set(mine, own); // a project file naming a file that is not a proxy
  f.manager->noteOpenedProxies();
  EXPECT_EQ(f.host.lastStatus(),
            "2 proxies were cleaned up to save space - the originals play; right-click a clip "
            "\u25b8 Create Proxy to make it again");
  EXPECT_EQ(f.manager->proxyState(a).first, ProxyState::Missing);
  EXPECT_EQ(f.manager->proxyState(b).first, ProxyState::Missing);
  EXPECT_EQ(f.manager->proxyState(c).first, ProxyState::Ready);
  // A missing proxy isn't recorded, and neither is the user's video: only C's file is left to
  // count.
  ASSERT_EQ(f.manager->proxyStorage->entries.size(), 1u);
  EXPECT_EQ(f.manager->proxyStorage->entries[0].path, present);
  EXPECT_EQ(f.host.logs.back(),
            "proxy: the proxy path of Mine.mp4 is not a proxy file in a Proxies folder - it is "
            "not recorded");

  // Cleaning the folder up deletes the unused proxy but not the user's video.
  f.doc.project.findItem(c)->footage()->proxy.clear();
  f.doc.project.findItem(mine)->footage()->proxy.clear();
  f.manager->deleteUnusedProxies();
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(present));
  EXPECT_EQ(f.host.logs.back(), "proxy: 1 unused proxy files of the project deleted");
}

TEST(ProxyJobs, ChangedSourcesLoseTheirProxy) {
  ProxyJobsFixture f;
  const ObjectId id = f.video("Shot.mp4");
  const std::string source = f.footage(id).path;
  // The proxy file itself is never made: this check looks at the source's stamp.
  f.doc.attachProxy(id, f.dir.file("Proxies/x 00000000 Proxy.mov"), "");
  f.manager->tickProxies(); // an empty stamp is filled in
  EXPECT_EQ(f.footage(id).proxyStamp, media::sourceStamp(source));
  fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
  // The clock stands at 102, 2 s after the first tick. It reaches 104 and then 108, so both later
  // ticks are due, and at 104 only the open undo group holds the check back.
  f.host.steady.advance(2);
  f.manager->tickProxies(); // checked at most every 3 s
  EXPECT_NE(f.footage(id).proxy, "");
  f.host.steady.advance(2);
  f.doc.beginUndoGroup("Drag");
  f.manager->tickProxies(); // and never while an undo group is open
  EXPECT_NE(f.footage(id).proxy, "");
  f.doc.endUndoGroup();
  f.host.steady.advance(4);
  f.manager->tickProxies();
  EXPECT_EQ(f.footage(id).proxy, "");
  EXPECT_EQ(f.host.lastStatus(), "The video Shot.mp4 changed: its old proxy isn't shown any more "
                                 "- right-click \u25b8 Create Proxy for a new one");
}

// The job's worker is stopped and joined with the manager, also mid-request.
TEST(ProxyJobs, DestroyingStopsTheWorker) {
  ProxyJobsFixture f;
  ASSERT_TRUE(f.manager->makeProxy(f.video("A.mp4")));
  ASSERT_TRUE(f.manager->makeProxy(f.video("B.mp4")));
  f.gate->waitStarted(1);
  // Nothing was released, so this returns only if the running request is told to stop through its
  // progress callback. The queued one must not start in its place.
  f.manager.reset();
  EXPECT_EQ(f.gate->started, 1);
}

// Nobody waits on a proxy: it is made below the interface's priority, so
// that playback keeps the processors.
TEST(ProxyJobs, ProxiesAreMadeBelowTheInterfacesPriority) {
  const int own = getpriority(PRIO_PROCESS, 0);
  std::mutex mutex;
  std::condition_variable made;
  // Empty until the worker has run, as 0 is itself a valid niceness.
  std::optional<int> niceness;
  {
    // The inner scope joins the worker before niceness is read without a lock below. The
    // unique_lock is declared after the job and so lets go first; otherwise the join could wait on
    // a worker that needs the mutex.
    ProxyJob job([&](const std::string&, const std::string&, const media::ProxyProgress&,
                     std::string*) {
      const std::lock_guard lock(mutex);
      // On Linux niceness belongs to a thread, so this reads the worker's own value, and the last
      // check finds the test's thread unchanged.
      niceness = getpriority(PRIO_PROCESS, 0);
      made.notify_all();
      return true;
    });
    {
      const std::lock_guard lock(job.mutex);
      job.queue.push_back({1, "a.mp4", "a proxy.mp4", "", ""});
    }
    job.wake.notify_all();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(made.wait_for(lock, std::chrono::seconds(60), [&] { return niceness.has_value(); }));
  }
  // 19 is the highest niceness there is: from 0 the worker goes to 10, from 12 to 19 rather than
  // 22.
  EXPECT_EQ(*niceness, std::min(own + 10, 19));
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
}

TEST(ProxyJobs, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Whole megabytes are cut, not rounded, so one byte below a gigabyte is still 1023 MB. From
  // there on the text has one decimal.
  const Case cases[] = {{0, "0 MB"},
                        {1048575, "0 MB"},
                        {5 * 1048576 + 7, "5 MB"},
                        {kGiB - 1, "1023 MB"},
                        {kGiB, "1.0 GB"},
                        {static_cast<std::uint64_t>(19.9 * kGiB), "19.9 GB"}};
  for (const Case& c : cases)
    EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(fileNameOf("/a/b/Clip.mov"), "Clip.mov");
}

TEST(ProxyJobs, CancelAllEmptiesTheQueueAndForgetsVerdicts) {
  ProxyJobsFixture f;
  f.manager->cancelAllProxies(); // no job yet: nothing happens
  const ObjectId a = f.video("A.mp4");
  const ObjectId b = f.video("B.mp4");
  ASSERT_TRUE(f.manager->makeProxy(a));
  ASSERT_TRUE(f.manager->makeProxy(b));
  f.gate->waitStarted(1);
  EXPECT_EQ(f.manager->proxyVerdicts.size(), 2u);
  f.manager->cancelAllProxies();
  EXPECT_TRUE(f.manager->proxyVerdicts.empty());
  // Counted after the cancelling, so that only what the stopped requests themselves might say
  // would show.
  const std::size_t statuses = f.host.statuses.size();
  // No release is given: A ends because its progress callback returns false, and B leaves the
  // queue without starting.
  f.settle();
  EXPECT_EQ(f.manager->proxyState(a).first, ProxyState::None);
  EXPECT_EQ(f.manager->proxyState(b).first, ProxyState::None);
  EXPECT_EQ(f.host.statuses.size(), statuses); // a cancelled request says nothing
  EXPECT_EQ(f.gate->started, 1);
}

// A proxy that cannot be deleted is tried again every 5 s until it goes.
TEST(ProxyJobs, RetriesPendingDeletes) {
  ProxyJobsFixture f;
  // This tick has to leave proxyStorage in place, since the lines below use it directly.
  f.manager->tickProxies();
  // A non-empty folder under a proxy's name cannot be removed.
  const std::string stuck = f.dir.file("Proxies/Stuck 00000001 Proxy.mov");
  fs::create_directories(stuck + "/inside");
  // Tries to delete the path at once. The folder isn't empty, so that fails and the path is kept
  // for later.
  f.manager->proxyStorage->forget(stuck);
  ASSERT_EQ(f.manager->proxyStorage->pendingDeletes.size(), 1u);
  f.host.steady.advance(6);
  f.manager->tickProxies(); // tried, still stuck
  EXPECT_EQ(f.manager->proxyStorage->pendingDeletes.size(), 1u);
  fs::remove(stuck + "/inside");
  // 4 s after the failed try at 106 it is too early, although the folder is empty now and could
  // go. At 112 it is due.
  f.host.steady.advance(4);
  f.manager->tickProxies();
  EXPECT_TRUE(fs::exists(stuck));
  f.host.steady.advance(2);
  f.manager->tickProxies();
  EXPECT_FALSE(fs::exists(stuck));
  EXPECT_TRUE(f.manager->proxyStorage->pendingDeletes.empty());
  // A second registry read from the same index finds nothing pending, so the emptied list was
  // saved too.
  EXPECT_EQ(ProxyStorage(f.manager->proxyStorage->indexPath).pendingDeletes.size(), 0u);
}

} // namespace
} // namespace tarn::app
