#pragma once
// The parts of the state that hold engines, threads or larger records: the
// renderers, sound and preview (Engines), the scrub sound's plan, the check
// for missing footage, the clipboard, the colour pick's snapshot and the
// places files may be dropped on. Like the parts of state_parts.h, each owns
// its fields and the rules that change them; the state holds one of each.
#include "app/state/panel_context.h"
#include "app/state/viewer_commands.h"
#include "app/state/window_services.h"
#include "audio/library.h"
#include "audio/player.h"
#include "core/base/clock.h"
#include "core/document/document.h"
#include "core/document/layer_pieces.h"
#include "export/proxy_jobs.h"
#include "gfx/types.h"
#include "preview/preview.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::gpu {
class Context;
}
namespace tarn::render {
class Renderer;
}
namespace tarn::audio {
struct MixPlan;
}

namespace tarn::app {

// The renderers besides the export's, the sound library and player, the
// proxy commands, the preview and whether graphics memory runs short. The
// preview and the proxy commands see the state through adapters it makes
// (host_adapters.h); dropPreviewAndProxies ends them before the state goes.
// The commands that only ask the preview or the proxy jobs are answered
// here, as nothing while neither is installed.
class Engines final : public CacheCommands, public PictureSources, public ProxyCommands {
public:
  Engines();
  ~Engines();
  Engines(const Engines&) = delete;
  Engines& operator=(const Engines&) = delete;

  // The renderer the viewer's synchronous pictures use, lent by its owner;
  // null: the viewer draws with its own.
  render::Renderer* mainRenderer() const override { return mainRenderer_; }
  void lendMainRenderer(render::Renderer* renderer) { mainRenderer_ = renderer; }
  // The renderers of colour picks, of one layer's pixels and of scripts'
  // single frames, each made on `gpu` at its first use and kept.
  render::Renderer& pickRenderer(gpu::Context& gpu);
  render::Renderer& layerPixelsRenderer(gpu::Context& gpu);
  render::Renderer& scriptRenderer(gpu::Context& gpu);
  // The scripts' renderer once made; null before.
  const render::Renderer* madeScriptRenderer() const { return scriptRenderer_.get(); }
  // Drops the renderers' caches and the sound library's clips.
  void clearCaches();
  // Purges what the renderers (and `extra`, when given) have not used for
  // `age` seconds; the bytes freed.
  std::uint64_t purge(double age, render::Renderer* extra);
  // Whether graphics memory runs short; true when `memoryShort` changes it.
  bool gpuMemoryShort() const { return gpuMemoryShort_; }
  bool noteGpuMemory(bool memoryShort);

  // Every clip the program plays, draws or renders is decoded here.
  audio::Library* soundLibrary() const { return soundLibrary_.get(); }
  // Clips decode through `decoder` from now on (empty: none decodes); the
  // clips decoded before are dropped.
  void decodeSoundWith(audio::Decoder decoder);
  // The sound player; null without a sound device.
  audio::Player* player() const { return player_.get(); }
  // Opens the default sound device, or one through `opener` on `clock`.
  void openSound();
  void openSound(const audio::OutputOpener& opener, const core::Clock& clock);
  // The project revision the player's plan was made from, as whoever gave
  // the plan (the state or the preview) noted it.
  std::int64_t playerPlanRevision() const { return playerPlanRevision_; }
  void notePlayerPlan(std::int64_t revision) { playerPlanRevision_ = revision; }
  // True, noting `revision`, when the player's plan is of another revision;
  // the caller then gives the player the new plan.
  bool planBehind(std::int64_t revision);

  // The proxy commands and the preview, each with the adapter it sees the
  // state through; none until installed (makeProxies, makePreview).
  ProxyManager* proxies() const { return proxies_.get(); }
  Preview* preview() const { return preview_.get(); }
  ProxyManager& install(std::unique_ptr<ProxyHost> host,
                        const std::function<std::unique_ptr<ProxyManager>(ProxyHost&)>& make);
  Preview& install(std::unique_ptr<PreviewHost> host,
                   const std::function<std::unique_ptr<Preview>(PreviewHost&)>& make);
  // The preview ends; without it the viewer draws its own pictures.
  void dropPreview() { preview_.reset(); }
  void dropPreviewAndProxies();

  // ---- the preview's cache and pictures, and the proxies ----
  bool cacheModeOn() const override;
  bool setCacheModeOn(bool on) override;
  std::pair<FrameRanges, FrameRanges> cachedFrames() const override;
  Preview* viewerPreview() const override { return preview_.get(); }
  Preview::PlaybackStatus playbackStatus() const override;
  std::pair<ProxyState, float> proxyState(core::ObjectId item) override;
  bool canMakeProxy(core::ObjectId item, std::string* reason) override;
  void makeProxy(core::ObjectId item) override;
  void cancelProxy(core::ObjectId item) override;
  void removeProxy(core::ObjectId item) override;

private:
  render::Renderer* mainRenderer_ = nullptr;
  std::unique_ptr<render::Renderer> pickRenderer_;
  std::unique_ptr<render::Renderer> layerPixelsRenderer_;
  std::unique_ptr<render::Renderer> scriptRenderer_;
  bool gpuMemoryShort_ = false;
  std::unique_ptr<audio::Library> soundLibrary_;
  std::unique_ptr<audio::Player> player_;
  std::int64_t playerPlanRevision_ = 0;
  // The adapters first, so they go last.
  std::unique_ptr<ProxyHost> proxyHost_;
  std::unique_ptr<PreviewHost> previewHost_;
  std::unique_ptr<ProxyManager> proxies_;
  std::unique_ptr<Preview> preview_;
};

// The scrub sound: where the playhead was last seen, and the mix plan a
// frame's length of sound is taken from while the playhead is moved by hand,
// made again for another revision or composition.
class ScrubSound {
public:
  using MakePlan = std::function<std::shared_ptr<const audio::MixPlan>()>;
  // The playhead seen on `frame` of `comp`: true when it moved within the
  // composition it was on; the first move after a switch is silent.
  bool moved(std::int64_t frame, core::ObjectId comp);
  // The plan for `comp` at `revision`, made by `make` when the kept one is
  // for another.
  const audio::MixPlan& plan(std::int64_t revision, core::ObjectId comp, const MakePlan& make);
  // The plan kept and its composition; none before the first sounded move.
  const std::shared_ptr<const audio::MixPlan>& keptPlan() const { return plan_; }
  core::ObjectId planComp() const { return planComp_; }

private:
  std::int64_t frame_ = 0;
  core::ObjectId comp_ = 0;
  std::shared_ptr<const audio::MixPlan> plan_;
  std::int64_t planRevision_ = -1;
  core::ObjectId planComp_ = 0;
};

// Whether the project's footage files are there: what the last look found,
// the look running on a thread of its own, a look asked for while one ran
// and whether its outcome is to be announced.
class FootageCheck {
public:
  // One look: the check fills `paths` first, the thread writes `missing`
  // and then `done`, and the check reads `missing` once `done` is set.
  struct Look {
    std::vector<std::string> paths;
    std::map<std::string, bool> missing;
    std::atomic<bool> done{false};
    void run();
  };

  FootageCheck() = default;
  // Joins the look's thread.
  ~FootageCheck();
  FootageCheck(const FootageCheck&) = delete;
  FootageCheck& operator=(const FootageCheck&) = delete;

  // Whether the last look found the file at `path` missing.
  bool isMissing(const std::string& path) const;
  // How many files the looks have answered for.
  std::size_t known() const { return files_.size(); }
  // The look running; null when none runs.
  std::shared_ptr<const Look> running() const { return look_; }
  bool requested() const { return requested_; }
  bool announcing() const { return announce_; }
  // Asks for a look, with its missing files announced when `announce`.
  void request(bool announce) {
    requested_ = true;
    if (announce) announce_ = true;
  }
  // Forgets what was found for `path` (relinked), or for every file.
  void forget(const std::string& path) { files_.erase(path); }
  void forgetAll() { files_.clear(); }
  // Takes a finished look's answers in: the paths that were missing and are
  // there again. Null while no look has finished.
  std::optional<std::vector<std::string>> takeFinished();
  // Whether the missing files are to be announced now: asked for and no
  // newer look waits. It is given once.
  bool takeAnnouncement();
  // A look was asked for and none runs.
  bool startDue() const { return requested_ && !look_; }
  // Starts the look asked for over `paths`; with none there is nothing to
  // look at or announce.
  void start(std::vector<std::string> paths);

private:
  std::map<std::string, bool> files_;
  std::shared_ptr<Look> look_;
  bool requested_ = false;
  bool announce_ = false;
  // Holds its own share of the look; joined when replaced or at the end.
  std::thread thread_;
};

// What was copied: layers with the items they need (and the project they
// were copied from), keyframes, or pieces of layers; one kind at a time.
class Clipboard {
public:
  const std::vector<core::Layer>& layers() const { return layers_; }
  const std::vector<core::Item>& items() const { return items_; }
  std::int64_t projectStamp() const { return projectStamp_; }
  const std::vector<KeyTrack>& tracks() const { return tracks_; }
  const std::optional<core::LayerPieces>& pieces() const { return pieces_; }
  bool holdsAnything() const { return !layers_.empty() || !tracks_.empty() || pieces_.has_value(); }
  // Each copy replaces what was held.
  void holdLayers(std::vector<core::Layer> layers, std::vector<core::Item> items,
                  std::int64_t projectStamp);
  void holdKeyframes(std::vector<KeyTrack> tracks);
  void holdPieces(core::LayerPieces pieces);
  void clear() { *this = Clipboard{}; }

private:
  std::vector<core::Layer> layers_;
  std::vector<core::Item> items_;
  std::int64_t projectStamp_ = 0;
  std::vector<KeyTrack> tracks_;
  std::optional<core::LayerPieces> pieces_;
};

// The picture the colour pick reads: premultiplied sRGB RGBA8, rows top
// down, `scale` of its pixels to a composition pixel.
class PickSnapshot {
public:
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  double scale() const { return scale_; }
  bool empty() const { return pixels_.empty(); }
  void take(std::vector<std::uint8_t> pixels, std::int32_t width, std::int32_t height,
            double scale);
  // Drops the pixels and their memory.
  void clear();
  // The unpremultiplied mean of the opaque-enough pixels around `point` (in
  // composition pixels); none over transparent ground or without pixels.
  std::optional<gfx::Color4f> sample(core::Vec2 point) const;

private:
  std::vector<std::uint8_t> pixels_;
  std::int32_t width_ = 0, height_ = 0;
  double scale_ = 1.0;
};

// Where files may be dropped onto property rows: the rows add these while
// they paint, and only those of the current pass count.
class PathDrops {
public:
  // A new paint pass: the targets added before no longer count.
  void beginPass() { targets_.clear(); }
  void add(gfx::Rect area, core::PropertyRef ref) { targets_.push_back({area, std::move(ref)}); }
  // The properties of the targets under (x, y), in the order added.
  std::vector<core::PropertyRef> at(float x, float y) const;

private:
  struct Target {
    gfx::Rect area;
    core::PropertyRef ref;
  };
  std::vector<Target> targets_;
};

} // namespace tarn::app
