#pragma once
// The effect object that runs one OpenFX plug-in inside a renderer: one per
// renderer and effect id, keeping one plug-in instance per project effect.
// It loads the plug-in on first use, creates instances lazily, answers the
// renderer's padding from the region of definition and lets idle instances
// go. A plug-in that cannot run leaves the effect showing its source.
#include "core/model/effect_def.h"
#include "core/model/layer.h"
#include "core/scene/plugin_overlay.h"
#include "effects/cpu_bridge.h"
#include "effects/effect.h"
#include "plugins/ofx/gpu_share.h"
#include "plugins/ofx/image_effect.h"
#include "plugins/ofx/overlay_gl.h"
#include "plugins/ofx/plugin_info.h"
#include "plugins/ofx/property_set.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::ofx {

struct Plugin;

using RenderArgs = RenderFrame;

// One input image of a frame: the renderer's texture and, once a plug-in
// asks for it, its rows as the plug-in reads them.
struct ClipImage {
  wgpu::Texture texture;
  std::vector<float> hostRows;
};

// A value an OpenFX plug-in set itself, for the project: the same record
// the viewer's overlays hand back.
using ParamChange = OverlayChange;

// Most frame offsets a temporal plug-in is given at once.
inline constexpr std::size_t kMostNeededFrames = 128;

// Idle instances stay this long past the registry's purge cut-off.
inline constexpr double kInstanceGraceSeconds = 25.0;
// The most padding a plug-in may ask for, in work-texture pixels.
inline constexpr int kMostPadding = 2048;

class OfxEffect : public effects::Effect {
public:
  struct InstanceEntry {
    std::unique_ptr<ImageEffect> instance;
    bool created = false; // OfxActionCreateInstance answered OK or default
    bool failed = false;  // creation failed; no instance while the entry lives
    // The values last pushed or taken from the plug-in, by parameter name,
    // and the plug-in's own values the project does not show yet, each
    // with the pushes that found another project value.
    std::map<std::string, std::vector<double>> pushedNumbers;
    std::map<std::string, std::vector<int>> pushedIntegers;
    std::map<std::string, std::string> pushedTexts;
    std::map<std::string, int> pluginHeld;
    std::unique_ptr<PropertySet> overlay; // the overlay interact, when made
    bool overlayFailed = false;
    int width = 0, height = 0;
    double lastUse = 0; // effects::nowSeconds at the last instanceFor
  };

  OfxEffect(gpu::Context& context, PluginInfo info);
  ~OfxEffect() override;

  // True when the plug-in is held; a failed load is never retried.
  bool ensureLoaded();
  // The entry of the effect's key with its instance set up for this size,
  // created on first use; null when no instance can be had. The caller
  // holds the plug-in's lock.
  InstanceEntry* instanceFor(const core::SceneEffect& fx, int width, int height, double scale);

  int padding(const core::SceneEffect& effect, double scale) override;
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const effects::LayerTextures& layers) override;
  void releaseCache(double cutOff) override { purge(cutOff); }
  // Drops entries idle since before cutOff − the grace, keeping overlays.
  void purge(double cutOff);

  // Writes the effect's evaluated values into the instance; with notify,
  // changed ones are announced and what the plug-in set in reply is queued.
  // Quiet pushes leave the record of pushed values alone.
  void pushParams(InstanceEntry& entry, const core::SceneEffect& fx, int W, int H, double s,
                  bool notify, bool quiet);
  std::vector<ParamChange> collectParamChanges(InstanceEntry& entry, const core::SceneEffect& fx,
                                               int W, int H, double s, double offX, double offY);
  std::optional<core::Value> toProjectValue(const Param& param, const ParamInfo& info,
                                            const core::SceneEffect& fx, int W, int H, double s,
                                            double offX, double offY);

  // Publishes the instance's live visibility and menus for the editors.
  void publishParamUi(InstanceEntry& entry, const core::SceneEffect& fx);

  // The render path's steps, each under the plug-in's lock.
  void framesNeeded(InstanceEntry& entry, double time);
  PixelRegion regionOfDefinition(InstanceEntry& entry, RenderArgs& partial, int W, int H,
                                 double scale, double time);
  bool renderFrame(InstanceEntry& entry, RenderArgs& args, int W, int H, double scale, double time,
                   bool cuda, bool openCL, void* queue, bool metal);
  // The clip and time whose picture the frame is, when the plug-in answers
  // the identity action so; none when it renders.
  struct Identity {
    std::string clip;
    double time = 0;
  };
  std::optional<Identity> identity(InstanceEntry& entry, RenderArgs& partial, int W, int H,
                                   double scale, double time);
  // The picture an identity answer names, or null when there is none here;
  // a time not drawn yet is asked for at the next evaluation (which a frame
  // drawn only once makes at once).
  const wgpu::Texture* identityPicture(const Identity& answer, const Clip* layerClip,
                                       const wgpu::Texture& source, double time);
  std::function<float*(double)> fetcher(const std::string& mode, double time);
  std::function<float*(const std::string&)> clipFetcher(const std::string& mode);
  float* imageData(ClipImage& image, const std::string& mode, bool sourceRule);

  // The overlay interact's main entry of the plug-in, null when it has none.
  OfxPluginEntryPoint* overlayEntry();
  // The overlay drawn over a view: premultiplied RGBA of the view's size,
  // rows from the top, or empty.
  std::vector<std::uint8_t> drawOverlay(const core::SceneEffect& fx, const OverlayView& view);
  // Pen kinds 0 down, 1 motion, 2 up (any other: motion at no pressure);
  // key kinds 0 down, 1 up, any other repeat. True when the plug-in took the
  // event; the values it set are appended to `changes`.
  bool overlayPen(const core::SceneEffect& fx, const OverlayView& view, int kind, double x,
                  double y, std::vector<ParamChange>& changes);
  bool overlayKey(const core::SceneEffect& fx, const OverlayView& view, int kind, int symbol,
                  const std::string& text, std::vector<ParamChange>& changes);
  // The entry with its interact made and told of the view, `in` filled and
  // T set; null when there is no overlay for this call. The caller holds
  // the plug-in's lock.
  InstanceEntry* prepareInteract(const core::SceneEffect& fx, const OverlayView& view,
                                 OfxPluginEntryPoint* entry, PropertySet& in, OverlayTransform& T);

  const PluginInfo& info() const { return info_; }
  Plugin* plugin() const { return plugin_; }
  // The entry of an effect key, null when none is held.
  InstanceEntry* findEntry(std::int64_t key) {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
  }
  // For tests: the entries held now and whether the frame buffers are held.
  const std::map<std::int64_t, InstanceEntry>& entries() const { return entries_; }
  const std::set<double>& neededOffsets() const { return needed_; }
  const PixelRegion& sourceRect() const { return sourceRect_; }
  const PixelRegion& outputRect() const { return outputRect_; }
  std::size_t repackCapacity() const { return repack_.capacity(); }
  bool holdsFrameBuffers() const { return repack_.capacity() > 0; }

private:
  bool off() const;
  void destroyInstance(InstanceEntry& entry);
  void askClipPreferences(InstanceEntry& entry, double frameRate);
  void releaseFrameState();
  void releaseClipImages();
  void passThrough(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                   const wgpu::Texture& destination);
  void announce(InstanceEntry& entry, const core::SceneEffect& fx,
                const std::vector<std::string>& names, int W, int H, double s, double offX,
                double offY);
  bool downloadSource(const wgpu::Texture& source);
  // Sends a pen or key action, with the event's own in-arguments added, to
  // the interact and appends what it set.
  bool
  sendInteractEvent(const core::SceneEffect& fx, const OverlayView& view, const char* action,
                    const std::function<void(PropertySet&, const OverlayTransform&)>& eventArgs,
                    std::vector<ParamChange>& changes);
  void gatherInputs(const effects::LayerTextures& layers, double rate);
  // Publishes the frame's needed offsets under the key and marks a frame
  // that lacked one of them.
  void publishTimes(std::int64_t key);

  PerfCounters perf_;
  double cropSeconds_ = 0; // the last download's repack
  PropertySet overlayDescriptor_;
  bool overlayDescribed_ = false;
  PixelRegion sourceRect_, outputRect_;
  std::map<std::int64_t, ClipImage> otherTimes_; // by thousandths of a frame of offset
  std::set<double> needed_;                      // offsets in frames
  bool missingFrame_ = false;
  std::map<std::string, ClipImage> extraClips_;
  float* currentSource_ = nullptr;
  std::size_t currentSourceBytes_ = 0;
  PluginInfo info_;
  std::map<std::string, const ParamInfo*> paramIndex_;
  effects::CpuBridge bridge_, clipBridge_;
  std::vector<float> repack_;
  Plugin* plugin_ = nullptr;
  bool loadFailed_ = false;
  std::map<std::int64_t, InstanceEntry> entries_;
};

// The OpenFX time of the effect: its layer time in frames, a rate below 1
// counting as 1.
double ofxTime(const core::SceneEffect& fx);

// The changes plug-ins made since the last call, in order; the list is
// empty afterwards.
std::vector<ParamChange> takeParamChanges();
// The stored values of a string choice: each option's enum value, else its
// label.
std::vector<std::string> choiceValues(const PropertySet& properties);
// What the last published instance of the effect says: whether the
// parameter of that key is shown, and its menu (with id 0, the menu any
// instance published last).
std::optional<bool> findParamVisibility(const core::EffectInstance& instance, std::string_view key);
std::optional<core::ParamMenu> findParamMenu(std::uint64_t effectId, std::string_view key);
// Positions ("XYAbsolute" and its normalised form): flipped and shifted
// between the layer and the picture.
bool isPointDoubleType(const std::string& doubleType);
// How a spatial parameter's project value reaches the plug-in: a position
// (flipped and shifted), a size or offset (canonical pixels as it stands), a
// normalised size (a fraction of the project it is told of), or, for a
// one-component value whose default the plug-in gave normalised, a
// fraction of the layer's width or height kept in the project.
enum class SpatialKind { None, Position, Size, NormalisedSize, FractionOfWidth, FractionOfHeight };
SpatialKind spatialKind(const std::string& paramType, const ParamInfo& info);
bool isNormalisedDoubleType(const std::string& doubleType);

// The offsets each temporal effect key needed at its last frame, in frames.
std::set<double> neededFrames(std::int64_t key);
void publishNeededFrames(std::int64_t key, const std::set<double>& offsets);
// The effect hook: the needed offsets of the effect in seconds, ascending.
std::vector<double> neededSeconds(const core::SceneEffect& fx);

// Taken before any plug-in's lock around the viewer's overlay effects.
std::mutex& uiMutex();
// The context the overlay effects are made with; set once at start-up and
// to null before the context goes, which drops the overlay effects.
void setContext(gpu::Context* context);
gpu::Context* effectContext();
// The overlay effect of an installed "ofx." id, made on first use; null
// without a context or for another id. The caller holds uiMutex.
OfxEffect* uiEffect(const std::string& effectId);
// True when the installed plug-in of the id loads and has an overlay.
bool hasOverlay(const std::string& effectId);

// From OpenFX canonical coordinates of the effect's image to view pixels.
OverlayTransform overlayTransform(const core::SceneEffect& fx, const OverlayView& view);
// The canonical size of one view pixel.
double overlayPixelScale(const OverlayView& view);
// A view point in canonical coordinates; a singular T leaves it as it is.
std::array<double, 2> penPosition(const OverlayTransform& T, double x, double y);
// Fills the overlay hook the viewer asks, with this host's overlays.
void installOverlayHost();

} // namespace tarn::ofx
