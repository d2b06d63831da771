#pragma once
// The playback and preview scheduler behind the viewer: it owns the RAM and
// disk frame caches and the render thread, keeps the thread busy with frames
// ahead of the playhead, moves the playhead while playing, and hands the
// viewer its picture. UI thread only.
//
// Names of the neighbours: `core::upcomingFootageStarts` with
// `render::FootageRequest` stand for the upcoming video list,
// `core::referencedFiles` for the project's file paths, and
// `media::sourceStamp` for a file's stamp.
#include "core/base/clock.h"
#include "core/scene/scene_cache.h"
#include "core/scene/scene_frame.h"
#include "core/scene/scene_types.h"
#include "gfx/image.h"
#include "platform/system.h"
#include "preview/disk_frame_cache.h"
#include "preview/frame_cache.h"
#include "preview/play_range.h"
#include "preview/preview_host.h"
#include "preview/render_thread.h"
#include "preview/scene_ahead.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::app {

class Preview {
public:
  using FreeSpaceFn = render::FreeSpaceFn;

  // What tests and the program may put in place of the machine.
  struct Services {
    const core::Clock* clock = nullptr;                    // the services' clock when null
    std::function<platform::PhysicalMemory()> memory;      // platform::totalMemory
    std::function<void(double ms)> sleep;                  // a real sleep
    std::function<std::vector<std::string>()> ofxBinaries; // none until the host exists
    render::RenderThread::Options renderThread;
    // Opens the disk cache (folder, budget, minimum free, free space); a
    // `DiskFrameCache` when empty.
    std::function<std::unique_ptr<render::DiskFrameCache>(const std::string&, std::uint64_t,
                                                          std::uint64_t, FreeSpaceFn)>
        openDisk;
  };

  struct PlaybackStatus {
    std::int32_t kind =
        0; // 0 none, 1 filling first, 2 real time, 3 behind, 4 idle fill, 5 all cached
    double fps = 0;
    float progress = 0;
  };

  struct LiveFrame {
    gfx::ImageRef image;
    render::ViewerParams viewerParams = render::kDefaultViewerParams;
    std::int64_t frame = -1;
    bool cacheable = true;
    core::SceneCamera camera;
    render::View view; // the view the picture was drawn for
  };

  using Range = std::pair<std::int64_t, std::int64_t>;

  // `project` is the document's project, read in place: the document
  // outlives the preview and replaces the project's contents, not the object.
  Preview(PreviewHost& host, const core::Project& project) : Preview(host, project, Services{}) {}
  Preview(PreviewHost& host, const core::Project& project, Services services);
  ~Preview();
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // ---- settings (the main window keeps them under these keys) ----
  bool cacheMode = false;           // "cache"
  bool cacheIdle = true;            // "cacheIdle"
  bool cacheBeforePlayback = false; // "cacheBeforePlayback"
  std::int32_t ramReservedGB = 0;   // "ramReserved"; 0 automatic
  bool diskCacheOn = true;          // "diskCache"
  std::int32_t diskCacheGB = 50;    // "diskCacheGB"

  // ---- playback ----
  void tick(double now);
  void play();
  void stop();
  void setCacheMode(bool on);
  void noteActivity(double now) { lastActivity_ = now; }
  void notePaint(double now);
  void refreshRamBudget(double now);
  std::uint64_t ramBudget() const;
  static std::uint64_t installedRam();
  void startAudio();
  void postUpcomingVideo(std::int64_t frame);
  void clearCaches(bool all);
  PlaybackStatus status() const;

  // ---- frame requests and results ----
  std::uint64_t contentHash(std::int64_t frame);
  render::FrameKey frameKey(std::int64_t frame, std::uint64_t hash) const;
  render::View outputView(int level) const;
  Range activeRange() const;
  bool isAvailable(std::int64_t frame);
  bool canCache() const;
  bool requestDiskLoad(const render::FrameKey& key);
  int requestFrames(std::int64_t first, std::size_t depth, bool playing);
  void collectDiskLoads();
  void collectResults(double now);

  // ---- evaluated frames ----
  // The playhead's frame as the viewer shows it, with its content hash:
  // taken from the evaluation thread when playback asked for it ahead in
  // time, else built here, where layers that did not change are copied from
  // their last build. While playing, the frame the playhead reaches next is
  // started on the evaluation thread. `history`, when given, is the edit
  // history of the host's project: layers no edit touched since the last
  // frame built here are then taken without comparing them.
  core::EvaluatedScene playheadScene(const core::EditHistory* history = nullptr);
  // The frame the last playheadScene shows; while playing live it may be
  // behind the playhead.
  std::int64_t playheadSceneFrame() const { return playheadSceneFrame_; }
  const core::SceneCache& scenes() const { return scenes_; }
  // The evaluation thread; none without a render thread.
  const SceneAhead* sceneAhead() const { return ahead_.get(); }

  // ---- viewer picture ----
  // The frame is shared with the render thread's job instead of copied.
  gfx::ImageRef viewerFrame(const core::EvaluatedScene& scene);
  LiveFrame liveFrame(const core::EvaluatedScene& scene, const render::View& view, double a,
                      double b, double c, double d);
  gfx::ImageRef viewerFrame(const core::SceneFrame& scene);
  LiveFrame liveFrame(const core::SceneFrame& scene, const render::View& view, double a, double b,
                      double c, double d);
  // The same with the scene's content hash (core::sceneFrameHash) already
  // known, so a scene asked for twice in one paint is hashed once.
  gfx::ImageRef viewerFrame(const core::SceneFrame& scene, std::uint64_t sceneHash);
  LiveFrame liveFrame(const core::SceneFrame& scene, std::uint64_t sceneHash,
                      const render::View& view, double a, double b, double c, double d);
  int displayLevel(int level, double pixels) const;
  void setDisplayed(const wgpu::Texture& texture, double scale);
  gfx::ImageRef uploadImage(const render::CachedFrameRef& frame) const;
  void afterFrame();

  // ---- cache map ----
  void refreshCacheMap(double budgetMs);
  bool hasCachedFrames(int level) const;
  const std::vector<Range>& ramRanges() const { return ramRanges_; }
  const std::vector<Range>& diskRanges() const { return diskRanges_; }
  double cacheProgress() const { return cacheProgress_; }

  // ---- disk cache settings and settings stamp ----
  void ensureDisk();
  void setDiskCache(bool on, std::int32_t gigabytes);
  void clearDiskCache();
  std::uint64_t settingsStamp();
  // The disk cache folder for these environment values (null: unset).
  static std::string diskCacheFolder(const char* cacheDir, const char* localAppData,
                                     const std::string& appDataDir);
  static std::uint64_t mix(std::uint64_t h, std::uint64_t v);
  static std::uint64_t mixText(std::uint64_t h, const std::string& text);

  // ---- what the viewer, the timeline and tests read ----
  render::FrameCache& ramCache() { return ramCache_; }
  render::DiskFrameCache* diskCache() { return diskCache_.get(); }
  render::RenderThread* renderThread() { return renderThread_.get(); }
  const render::FrameKey& displayedKey() const { return displayedKey_; }
  const gfx::ImageRef& displayedImage() const { return displayedImage_; }
  double displayedScale() const { return displayedScale_; }
  bool displayedCacheable() const { return displayedCacheable_; }
  const LiveFrame& liveRecord() const { return live_; }
  Range loopRange() const { return loopRange_; }
  std::int64_t waitFrame() const { return waitFrame_; }
  bool preCaching() const { return preCaching_; }
  double showAvgMs() const { return showAvgMs_; }
  double showMsPerMegapixel() const { return showMsPerMegapixel_; }
  double cacheAvgMs() const { return cacheAvgMs_; }
  std::size_t retiredTextures() const { return retired_.size(); }
  struct Counters {
    std::uint64_t diskStores = 0, diskHits = 0, diskMisses = 0, liveResults = 0;
  };
  const Counters& counters() const { return counters_; }
  // Moves whenever the picture the viewer would draw changes: a new
  // displayed or live picture. The main loop repaints the viewer on it.
  std::uint64_t pictureStamp() const;
  // A finished picture waits to be collected, which the viewer's next paint
  // does in live mode.
  bool pictureWaiting() const;
  // Moves whenever the cache map the timeline draws changes.
  std::uint64_t cacheMapStamp() const;
  // Lets tests set the averages the waits and the adaptive level depend on.
  void setAverages(double showMs, double showMsPerMegapixel, double cacheMs) {
    showAvgMs_ = showMs;
    liveShowMs_ = showMs;
    showMsPerMegapixel_ = showMsPerMegapixel;
    cacheAvgMs_ = cacheMs;
  }

private:
  double now() const;
  const core::CompData* comp() const;
  void checkHashIndex();
  bool hashKnown(std::int64_t frame) const;
  core::EvaluatedScene sceneAt(std::int64_t frame, const core::EditHistory* history = nullptr);
  core::EvaluatedScene withRigAtRest(core::EvaluatedScene built);
  SceneAhead::Request sceneRequest(std::int64_t frame);
  // The frame live playback has built next for the playhead at `frame`,
  // the picture showing `shows`; -1 for none yet.
  std::int64_t nextAheadFrame(Range range, std::int64_t frame, std::int64_t shows) const;
  gfx::ImageRef viewerFrameOf(const core::SceneFrame& scene, std::uint64_t sceneHash,
                              std::shared_ptr<const core::SceneFrame> shared);
  LiveFrame liveFrameOf(const core::SceneFrame& scene, std::uint64_t sceneHash,
                        std::shared_ptr<const core::SceneFrame> shared, const render::View& view,
                        double a, double b, double c, double d);
  void showCached(const render::FrameKey& key, const render::CachedFrameRef& frame);
  // Makes a show job's picture, encoded for the window by the render
  // thread, the displayed picture.
  void showPicture(const gfx::ImageRef& picture, double scale);
  void retire(wgpu::Texture& texture);
  void resetLive();
  gfx::ImageRef imageOf(const wgpu::Texture& texture);

  PreviewHost& host_;
  const core::Project& project_;
  Services services_;

  render::FrameCache ramCache_;
  std::unique_ptr<render::DiskFrameCache> diskCache_;
  std::unique_ptr<render::RenderThread> renderThread_;
  std::uint64_t nextJobId_ = 1;

  // evaluated frames (the thread goes before the records it fills)
  core::SceneCache scenes_;
  core::ProjectSnapshot snapshot_;
  std::unique_ptr<SceneAhead> ahead_;
  // The frame playheadScene gave last, for live playback to go on from
  // until the evaluation thread has the next.
  std::shared_ptr<const core::SceneFrame> lastScene_;
  std::uint64_t lastSceneHash_ = 0;
  std::int64_t lastSceneRevision_ = -1;
  core::ObjectId lastSceneComp_ = 0;
  bool lastSceneBefore_ = false;
  std::int64_t lastSceneFrame_ = -1;
  std::int64_t playheadSceneFrame_ = -1; // the frame its scene shows
  std::uint64_t playback_ = 0;           // counts the playbacks started
  // Whether the last scene asked for found the host playing: live playback
  // starts in the application state, which does not call play().
  bool scenePlaying_ = false;
  // The last frame live playback asked the evaluation thread for.
  SceneAhead::Request aheadPosted_;

  // playback
  Range loopRange_{0, 1};
  Range lastWorkArea_{0, 0};
  bool preCaching_ = false;
  std::int64_t waitFrame_ = -1;
  double waitStart_ = 0;
  double clockOrigin_ = 0;
  std::int64_t advanced_ = 0;
  bool firstStep_ = false;
  double lastLate_ = -10;
  std::deque<double> shownTimes_;
  std::deque<double> paintTimes_;
  double lastActivity_ = 0;
  double lastIdleCacheResult_ = -10;
  double lastBudgetRefresh_ = -10;
  double lastWatchdog_ = 0;
  std::uint64_t lastReportedJob_ = 0;
  std::int64_t lastPostedFrame_ = -1;
  Counters counters_;

  // requests
  std::unordered_map<std::int64_t, std::uint64_t> hashIndex_;
  std::int64_t hashRevision_ = -1;
  core::ObjectId hashComp_ = 0;
  bool hashBefore_ = false;
  bool hashValid_ = false;
  std::map<render::FrameKey, double> uncacheable_;
  std::int64_t lastRequestRevision_ = -1;
  double showAvgMs_ = 10.0;
  // The same over the live pictures of this playback only (0: none yet):
  // how far ahead live playback builds. The paused paints before it (the
  // first decode after a seek, a frame drawn at a higher level) are no
  // measure of its pictures.
  double liveShowMs_ = 0;
  double showMsPerMegapixel_ = 0;
  double cacheAvgMs_ = 50.0;

  // viewer picture
  render::FrameKey displayedKey_{};
  gfx::ImageRef displayedImage_;
  wgpu::Texture displayedTexture_;
  double displayedScale_ = 1.0;
  bool displayedCacheable_ = true;
  double lastShowRequest_ = -10;
  LiveFrame live_;
  wgpu::Texture liveTexture_;
  std::uint64_t liveRequestedHash_ = 0;
  std::uint64_t liveShownHash_ = 0;
  double lastLiveRequest_ = -10;
  std::vector<wgpu::Texture> retired_;

  // cache map
  std::vector<Range> ramRanges_;
  std::vector<Range> diskRanges_;
  std::vector<std::pair<std::int64_t, std::uint64_t>> previousRamFrames_;
  core::ObjectId mapComp_ = 0;
  int mapLevel_ = -1;
  double cacheProgress_ = 0;

  // disk settings and stamp
  std::uint64_t baseStamp_ = 0;
  std::uint64_t stamp_ = 0;
  std::int64_t stampRevision_ = -1;
  double stampTime_ = -10;
  // A cache that could not open stays closed until the settings change.
  bool diskFailed_ = false;
};

} // namespace tarn::app
