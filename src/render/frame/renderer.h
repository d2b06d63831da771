#pragma once
// The renderer: turns one evaluated scene frame into a picture. Layers are
// drawn bottom up into a linear premultiplied float surface; adjustment
// layers run their effects over what lies beneath; runs of 3D layers go to
// the 3D engine seam. One renderer per drawing thread.
#include "core/base/matrix.h"
#include "core/scene/scene_types.h"
#include "gpu/wgpu.h"
#include "render/context.h"
#include "render/gfx/canvas.h"
#include "render/gfx/surface.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn::effects {
class Registry;
}

namespace tarn::render {

struct View {
  std::int32_t width = 0, height = 0;
  core::Affine2D transform; // composition pixels to output pixels
  double scale = 1.0;
  bool background = true;
  bool interactive = true;
  bool useProxies = false;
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

// Where 3D layer runs are drawn; absent until a 3D engine is plugged in.
class Engine3D {
public:
  virtual ~Engine3D() = default;
  // Draws the run onto the canvas under the view; returns false when it drew nothing.
  virtual bool render(gfx::Canvas& canvas, const core::SceneFrame& frame,
                      const std::vector<const core::SceneLayer*>& run, const View& view) = 0;
  virtual void dropUnused(double now, double seconds) = 0;
};

class Renderer {
public:
  explicit Renderer(gpu::Context& context);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Draws into the renderer's own target; null when no target could be made.
  gfx::ImageRef render(const core::SceneFrame& frame, const View& view);
  void renderTo(gfx::Surface& surface, const core::SceneFrame& frame, const View& view);
  // The plain mean of the samples' premultiplied pictures.
  gfx::ImageRef renderMotionBlur(const std::vector<core::SceneFrame>& samples, const View& view);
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

  gfx::SurfaceRef scratchSurface(int width, int height);
  wgpu::Texture workTexture(int width, int height);
  std::size_t scratchCount() const { return scratchSurfaces_.size(); }
  std::size_t workTextureCount() const { return workTextures_.size(); }
  effects::Registry& registry() { return *registry_; }
  // The clock of work-texture stamps and purge (seconds); tests inject one.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  // The 3D engine; none by default.
  void setEngine3D(std::unique_ptr<Engine3D> engine) { engine3d_ = std::move(engine); }
  // Where the renderer's log lines go (standard error when unset).
  static void setLogSink(std::function<void(const std::string&)> sink);

  View view;
  int nestDepth = 0;
  bool cacheable = true;
  bool usedPluginEffect = false;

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
  View backdropView(const core::SceneFrame& frame, const View& view, gfx::IRect& inner);
  void drawFrame(gfx::Surface& surface, const core::SceneFrame& frame, const View& view);
  void drawLayers(gfx::Surface& surface, const core::SceneFrame& frame, std::size_t count,
                  const View& view);
  void drawRange(gfx::Surface& surface, const core::SceneFrame& frame, std::size_t first,
                 std::size_t end, const View& view);
  void flushRun(gfx::Canvas& canvas, const core::SceneFrame& frame,
                std::vector<const core::SceneLayer*>& run, const View& view);
  void applyAdjustment(gfx::Surface& surface, const core::SceneFrame& frame,
                       const core::SceneLayer& layer, const View& view, const gfx::ImageRef& image,
                       double opacity, bool withEffects);
  // What the layer shows before compositing; the paint rides on its final draw.
  void drawContent(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint,
                   const View& view);
  bool oneImageLayer(const core::SceneLayer& layer);
  double now() const { return clock_ ? clock_() : defaultNow(); }
  static double defaultNow();

  std::unique_ptr<Engine3D> engine3d_;
  gfx::SurfaceRef motionBlurSurface_;
  gpu::Context& context_;
  std::unique_ptr<effects::Registry> registry_;
  gfx::SurfaceRef target_;
  std::vector<WorkTexture> workTextures_;
  std::vector<Scratch> scratchSurfaces_;
  std::function<double()> clock_;
};

} // namespace tarn::render
