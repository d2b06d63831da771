#pragma once
// The renderer: turns one evaluated scene frame into a picture. Layers are
// drawn bottom up into a linear premultiplied float surface; adjustment
// layers run their effects over what lies beneath; runs of 3D layers go to
// the 3D engine seam. One renderer per drawing thread.
#include "core/base/clock.h"
#include "core/base/matrix.h"
#include "core/scene/scene_types.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "gpu/wgpu.h"
#include "render/footage/footage_frames.h"
#include "render/frame/engine_seam.h"
#include "render/frame/picture_buffers.h"
#include "services/services.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn::effects {
class BallScatter;
class Effect;
class Registry;
} // namespace tarn::effects

namespace tarn::media {
class VideoReader;
}

namespace tarn::render {

struct View {
  std::int32_t width = 0, height = 0;
  core::Affine2D transform; // composition pixels to output pixels
  double scale = 1.0;
  bool background = true;
  bool interactive = true;
  bool useProxies = false;
  // Real-time playback: footage may show the newest decoded frame before
  // the one asked for, and the picture is then not cacheable.
  bool livePlay = false;
};

// The blender of a layer blend mode (numbers outside 0…16 take the nearer end).
gfx::BlenderRef blendModeBlender(int mode);
// Padding rounding of flat pictures: steps of 16 up to 128, then of the
// smallest power of two c ≥ 32 with 8·c ≥ p.
int roundPadding(int p);
// The placement of an adjustment layer: a composition-sized rectangle centred
// on the layer's origin.
core::Affine2D adjustmentMatrix(const core::Mat3& m, double compWidth, double compHeight);

// A layer drawn alone and untransformed: its image (null when none could be
// made) and the padding it adds on each side of the content, in layer pixels.
struct FlatPicture {
  gfx::ImageRef image;
  double padding = 0;
};

// The sizes a run of 3D layers is rendered at and handed back in.
struct RunSize {
  int outputWidth = 1, outputHeight = 1;
  int renderWidth = 1, renderHeight = 1;
};
RunSize runSize(const core::SceneFrame& frame, const View& view);
// A hash of the layers beneath the run's first layer and of the view.
std::uint64_t runBackdropKey(const core::SceneFrame& frame, std::size_t firstIndex,
                             const View& view, int outputWidth, int outputHeight);

// The camera's depth of field as the 2.5D renderer applies it (output pixels).
struct DepthOfField {
  bool active = false;
  double perUnit = 0; // blur per unit of |1 − focus / z|
  double largest = 0; // largest radius
  double focus = 1;
  int range = 0; // 0 both sides, 1 behind focus only, 2 in front of focus only
  bool bokehType = false;
  double radius(double z) const;
};
DepthOfField depthOfField(const core::SceneFrame& frame, const View& view);
// Registers the "lens-levels" shader function (once per process).
void registerLensLevels();
// The same mix as a shader that reads at each pixel only the levels it mixes.
gfx::ShaderRef makeLensLevelsShader(std::vector<float> uniforms,
                                    std::vector<gfx::ShaderRef> levels);

struct LayerPlane;
struct Piece;
class SvgDrawing;
using SvgDrawingRef = std::shared_ptr<const SvgDrawing>;
// One copy of a layer made by the Duplicate effect.
using LayerCopy = core::SceneInstance;

// The raster scale of a layer picture and the effects that run on it.
struct PictureScale {
  double scale = 1;   // texels per layer unit
  double padding = 0; // texels on every side, before rounding
  bool backdrop = false;
  std::vector<std::pair<effects::Effect*, const core::SceneEffect*>> effects;
};

// What drawing one frame reports along with its picture.
struct FrameResult {
  // The picture; null from renderTo (the caller owns the surface) or when no
  // target could be made.
  gfx::ImageRef image;
  // False when something drawn asked that the frame not be kept in a frame
  // cache: an effect that answers uncacheable, footage not yet decoded or
  // analysed, a plug-in effect that marked its frame.
  bool cacheable = true;
  // True when a plug-in effect ran for the frame.
  bool usedPluginEffect = false;
  // True when an effect asked for its layer at a time the evaluation did
  // not draw; evaluated again, the frame draws that time (drawSettled).
  bool missingTimes = false;
};

// Draws a frame that is drawn only once (an export's, a script's): when an
// effect asked for its layer at a time the evaluation did not draw, the
// evaluation now knows that time, so `evaluateAndDraw` runs once more and
// the one picture made is already right.
FrameResult drawSettled(const std::function<FrameResult()>& evaluateAndDraw);

class Renderer {
public:
  // Stamps, idle ages and decode-ahead are timed on the services' clock, log
  // lines go to their log, and the 2D library's rows run on their row runner
  // (whichever renderer comes first plugs it in). Tests hand in a clock they
  // move by hand.
  // Video readers come from `opener` (media's reader when empty).
  explicit Renderer(gpu::Context& context,
                    const services::Services& services = services::currentServices(),
                    FootageFrames::Opener opener = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Draws into the renderer's own target; the image is null when no target
  // could be made.
  FrameResult render(const core::SceneFrame& frame, const View& view);
  FrameResult renderTo(gfx::Surface& surface, const core::SceneFrame& frame, const View& view);
  // The same, handing rows of the surface to `rowsDone` as the frame's last
  // pass over them writes them; rows it does not report are final when the
  // call returns (a last pass that is not a walk over rows reports none).
  FrameResult renderTo(gfx::Surface& surface, const core::SceneFrame& frame, const View& view,
                       const gfx::Canvas::RowsDone& rowsDone);
  // The plain mean of the samples' premultiplied pictures; cacheable only when
  // every sample is.
  FrameResult renderMotionBlur(const std::vector<core::SceneFrame>& samples, const View& view);
  gfx::ImageRef drawNested(const core::SceneFrame& frame, double scale, core::Vec2 offset);
  // Releases idle caches; returns an estimate of the bytes freed.
  std::int64_t purge(double seconds);
  void clearCaches();

  // Composites one 2D layer onto the canvas (matte depth 0 at the top).
  void drawLayer(gfx::Canvas& canvas, const core::SceneLayer& layer, const View& view,
                 int matteDepth);
  bool canDrawInline(const core::SceneLayer& layer);
  void drawInline(gfx::Canvas& canvas, const core::SceneLayer& layer, const View& view);
  FlatPicture flatPicture(const core::SceneLayer& layer, double scale, bool withMatte);
  // How far (layer pixels, scale 1) the layer's drawing may reach beyond its content.
  double layerPadding(const core::SceneLayer& layer);
  // Pictures of the layers an effect's layer parameters point at, in the
  // grid of its work textures (compToWork: composition pixels to texels).
  std::map<std::string, wgpu::Texture> effectLayers(const core::SceneEffect& effect,
                                                    const core::Affine2D& compToWork, int width,
                                                    int height, const View& view);

  // One 2D layer with its effect chain, under the layer's matrix.
  void drawLayerPicture(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint,
                        const View& view);
  PictureScale pictureScale(const core::SceneLayer& layer, const View& view);
  // The layer's content in layer units, once per Duplicate copy.
  void drawContent(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint,
                   double scale);
  // What one layer kind shows; `tint` only for tinted copies of solids and shapes.
  void drawSource(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint,
                  double scale, const LayerCopy* tint);
  // Draws the image at the origin with a sampling chosen from its on-screen size.
  // A still (an image that stays the same from frame to frame) sampled from
  // its own texels is read from a linear float copy made once.
  void drawImage(gfx::Canvas& canvas, const gfx::ImageRef& image, const gfx::Paint& paint,
                 bool cache, bool still = false);
  // The AI-interpolated frame between a and b; none in this system.
  gfx::ImageRef interpolatedFrame(const std::string& path, std::int64_t a, std::int64_t b,
                                  double t);
  // A decoded footage frame (video) or still image; null when it cannot be read.
  // Video frames come through the footage caches with decode-ahead; `ref`
  // names the layer and the frames it uses.
  gfx::ImageRef videoFrame(const std::string& path, std::int64_t frame, const FootageRef& ref = {});
  gfx::ImageRef stillImage(const std::string& path);
  SvgDrawingRef svgDrawing(const std::string& path);
  // Media paths that failed to load, once each until the caches are cleared.
  const std::vector<std::string>& failedPaths() const { return failedPaths_; }
  // The footage caches: stills, video frames, frame pairs and flow frames.
  FootageFrames& footage() { return *footage_; }
  // Decode-ahead hints from the render thread for the frames it will draw.
  void prefetchFootage(const std::vector<FootageRequest>& requests) {
    footage_->prefetchFootage(requests);
  }
  // Source image ids of the mipmapped copies kept, oldest first.
  std::vector<std::uint32_t> mipmapCacheIds() const;
  // The latest shrunk copy kept of an image drawn minified at a reduced
  // level, or null.
  gfx::ImageRef reducedCopyOf(std::uint32_t sourceId) const;
  // The destination whose pictures "@backdrop" reads; none outside a frame.
  void setBackdropSurface(gfx::Surface* surface) { backdropSurface_ = surface; }

  gfx::SurfaceRef scratchSurface(int width, int height);
  wgpu::Texture workTexture(int width, int height);
  std::size_t scratchCount() const { return scratchSurfaces_.size(); }
  std::size_t workTextureCount() const { return workTextures_.size(); }
  effects::Registry& registry() { return *registry_; }
  // The 2.5D renderer's picture of a run of 3D layers, laid over the canvas.
  void draw25D(gfx::Canvas& canvas, const std::vector<const core::SceneLayer*>& run,
               const core::SceneFrame& frame, const View& view);
  // A particle layer of a 2.5D run, laid over the canvas.
  void drawParticles25D(gfx::Canvas& canvas, const core::SceneLayer& layer,
                        const core::SceneFrame& frame, const View& view);
  // The 3D engine; the one `engine3DMaker` makes, or none while it is empty.
  void setEngine3D(std::unique_ptr<Engine3D> engine) { engine3d_ = std::move(engine); }

  View view;
  int nestDepth = 0;

private:
  struct WorkTexture {
    wgpu::Texture texture;
    bool inUse = false;
    double lastUse = 0;
  };
  struct Scratch {
    gfx::SurfaceRef surface;
    bool inUse = false;
  };

  void releasePools();
  // Starts the report of a new frame.
  void beginFrame();
  // Folds what an effect that just encoded says about the frame into its report.
  void noteEffect(effects::Effect& effect);
  void releaseScratch(const gfx::SurfaceRef& surface);
  void releaseWorkTexture(const wgpu::Texture& texture);
  View backdropView(const core::SceneFrame& frame, const View& view, gfx::IRect& inner);
  void drawFrame(gfx::Surface& surface, const core::SceneFrame& frame, const View& view);
  void drawLayers(gfx::Surface& surface, const core::SceneFrame& frame, std::size_t count,
                  const View& view);
  void drawRange(gfx::Surface& surface, const core::SceneFrame& frame, std::size_t first,
                 std::size_t end, const View& view);
  void flushRun(gfx::Surface& surface, const core::SceneFrame& frame,
                std::vector<const core::SceneLayer*>& run, const View& view);
  Engine3D::Callbacks runCallbacks(gfx::Surface& surface, const core::SceneFrame& frame,
                                   std::size_t firstIndex, const View& view, int outputWidth,
                                   int outputHeight);
  void drawPiece25D(gfx::Canvas& canvas, const core::SceneLayer& layer, const LayerPlane& plane,
                    const Piece& piece, const core::SceneFrame& frame, const View& view,
                    const DepthOfField& dof);
  void drawPieceContent(gfx::Canvas& canvas, const core::SceneLayer& layer, const LayerPlane& plane,
                        const Piece& piece, bool flat, bool normal, const View& view);
  void drawBallScatter25D(gfx::Canvas& canvas, const core::SceneLayer& layer,
                          const core::SceneFrame& frame, const View& view, const DepthOfField& dof);
  gfx::ImageRef runMatte(const core::SceneFrame& frame, const core::SceneLayer& layer, int width,
                         int height);
  // `lastOnFrame`: nothing is drawn on the surface after this layer.
  void applyAdjustment(gfx::Surface& surface, const core::SceneFrame& frame,
                       const core::SceneLayer& layer, const View& view, const gfx::ImageRef& image,
                       double opacity, bool withEffects, bool lastOnFrame = false);
  void drawFootage(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint);
  void drawComposition(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint,
                       double scale);
  void failedOnce(const std::string& path);
  bool oneImageLayer(const core::SceneLayer& layer);
  bool drawsStraight(const gfx::Canvas& canvas, const core::SceneLayer& layer) const;
  bool firstLayerCoversFrame(gfx::Surface& surface, const core::SceneFrame& frame,
                             const View& view);
  double now() const { return clock_.now(); }

  std::unique_ptr<Engine3D> engine3d_;
  std::unique_ptr<effects::BallScatter> ballScatter_;
  gfx::SurfaceRef motionBlurSurface_;
  gpu::Context& context_;
  services::Services services_;
  const core::Clock& clock_;
  std::unique_ptr<effects::Registry> registry_;
  gfx::SurfaceRef target_;
  std::vector<WorkTexture> workTextures_;
  std::vector<Scratch> scratchSurfaces_;
  // Where the pictures effect chains start from are drawn, and where their
  // results wait to be put down.
  PictureBuffers pictureBuffers_;
  PictureBuffers resultBuffers_{1};
  // The entry does not hold the picture: a video frame drawn while playing
  // is not drawn again, and six 4K frames held here for their levels came to
  // 250 MiB beside the video's own caches. A picture its owner still holds
  // (a still, a paused frame) is found again with its levels.
  struct MipmapEntry {
    std::uint32_t id;
    std::weak_ptr<const gfx::Image> image;
  };
  std::vector<MipmapEntry> mipmapCache_;
  // Images drawn minified at a reduced level, shrunk by a whole factor;
  // most recently drawn last.
  struct ReducedCopy {
    std::uint32_t id;
    int factor;
    gfx::ImageRef image;
  };
  std::vector<ReducedCopy> reducedCopies_;
  static int reductionFactor(float scale);
  gfx::ImageRef reducedCopy(const gfx::ImageRef& image, int factor, bool cache);
  // Linear float copies of stills, most recently drawn last.
  struct LinearStill {
    std::uint32_t id;
    gfx::ImageRef image;
    double lastUse;
  };
  std::vector<LinearStill> linearStills_;
  gfx::ImageRef linearStill(const gfx::ImageRef& image);
  std::map<std::string, SvgDrawingRef> svgCache_;
  // Coverage of the texts and shapes drawn, lent to the canvases the layers
  // are drawn on: a frame draws most of them as the last one did.
  std::unique_ptr<gfx::ShapeCache> shapes_;
  std::unique_ptr<FootageFrames> footage_;
  std::vector<std::string> failedPaths_;
  gfx::Surface* backdropSurface_ = nullptr;
  // The report of the frame being drawn (its image unset).
  FrameResult frame_;
  bool loggedOversize_ = false;
  // Above 0 while a layer is drawn for another to read (a matte, a layer an
  // effect links to): its effects then work their pictures whole.
  int wholePictures_ = 0;
  // Clips in force that cut pixels partly (a composition off whole pixels).
  int partialClips_ = 0;
  // The frame's background where it covers whole pixels only, so the last
  // layer may put it down in the same pass over the rows as its own pixels.
  struct Background {
    gfx::Surface* surface = nullptr;
    gfx::IRect area;
    gfx::Color4f colour;
    bool drawn = false;
  };
  Background background_;
  // Whom the last pass over `rowsSurface_` tells of its rows, during renderTo.
  const gfx::Canvas::RowsDone* rowsDone_ = nullptr;
  gfx::Surface* rowsSurface_ = nullptr;
  bool lastPassOn(const gfx::Surface& surface) const;
};

} // namespace tarn::render
