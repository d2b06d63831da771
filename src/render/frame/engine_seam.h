#pragma once
// Where runs of 3D layers go: the 3D engine builds its scene from the layers
// itself and asks the renderer back, through the callbacks, for what only 2D
// drawing knows (flat pictures, mattes, outlines, glyphs, SVG pieces and the
// picture beneath the run).
#include "core/base/hook.h"
#include "core/scene/scene_types.h"
#include "gfx/image.h"
#include "gfx/path.h"
#include "gpu/wgpu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::render {

class RasterWgpu;

class Engine3D {
public:
  // A layer drawn flat and the padding (layer units) around its box.
  struct Card {
    gfx::ImageRef image;
    double pad = 0;
  };
  struct Glyph {
    gfx::Path outline;      // glyph units
    double matrix[16] = {}; // 4 × 4 row-major, glyph outline to layer units
    double opacity = 1;
    double colour[4] = {}; // red, green, blue, alpha
  };
  struct Part {
    gfx::Path outline; // layer units
    double colour[4] = {};
  };
  // Valid only during the one render call they are handed to.
  struct Callbacks {
    std::function<Card(const core::SceneLayer&, double scale)> card;
    std::function<gfx::ImageRef(const core::SceneLayer&, int width, int height)> matte;
    std::function<gfx::Path(const core::SceneLayer&)> outline;
    std::function<std::vector<Glyph>(const core::SceneLayer&)> glyphs;
    std::function<std::vector<Part>(const core::SceneLayer&)> parts;
    std::function<std::uint64_t()> backdropKey;
    std::function<wgpu::Texture()> backdropTexture;
  };

  virtual ~Engine3D() = default;
  // The run (bottom first) rendered at the render size and reduced to the
  // output size; null when nothing could be drawn.
  virtual gfx::ImageRef render(const std::vector<const core::SceneLayer*>& run,
                               const core::SceneFrame& frame, int renderWidth, int renderHeight,
                               bool interactive, const Callbacks& callbacks, int outputWidth,
                               int outputHeight) = 0;
  // True after a render whose picture has fewer passes than asked for.
  virtual bool stillRefining() const = 0;
  virtual void dropUnused(double now, double seconds) = 0;
  // The GPU rasterizer when one was built and its road is on, else null.
  virtual RasterWgpu* rasterizer() { return nullptr; }
  // The camera lens's blur of a flat layer's picture (width × height × 4
  // floats, linear premultiplied) lying on a plane whose inverse camera
  // depth at pixel centre (x, y) is plane[0] x + plane[1] y + plane[2]:
  // `amount` pixels of blur per unit of |1 − focus / depth|, at most
  // `largest`, `range` 0 both sides of the focus, 1 behind, 2 in front.
  // False, with `target` untouched, when the engine offers no lens.
  virtual bool lensBlur(const float* source, int width, int height, const double (&plane)[3],
                        double focus, double amount, double largest, int range, float* target) {
    (void)source, (void)width, (void)height, (void)plane, (void)focus, (void)amount, (void)largest,
        (void)range, (void)target;
    return false;
  }
};

// Makes the engine each renderer owns, with the renderer's GPU context. The
// program fills it at start-up; while it is empty renderers have no engine
// and runs of 3D layers on the rasterizer draw nothing.
using Engine3DMaker = std::function<std::unique_ptr<Engine3D>(gpu::Context&)>;
core::Hook<Engine3DMaker>& engine3DMaker();

} // namespace tarn::render
