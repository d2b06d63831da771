#pragma once
// Flat layers in the 3D scene: each enters as a picture the 2D renderer
// draws (its card), kept as one texture of the q3d texture cache per card
// and drawn again only when its key changes. Also the card's resolution and
// its quad mesh.
#include "core/base/matrix.h"
#include "core/scene/scene_types.h"
#include "q3d/mesh.h"
#include "render/frame/engine_seam.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::render {

class RasterWgpu;

// One layer owns several cards: its flat picture under its own id, and
// tagged ids for the picture it gives as a matte, as a material texture and
// as the source of particles.
inline constexpr std::uint64_t kMatteCardTag = std::uint64_t{1} << 60;
inline constexpr std::uint64_t kTextureCardTag = std::uint64_t{1} << 61;
inline constexpr std::uint64_t kParticleCardTag = std::uint64_t{1} << 62;

struct CardTex {
  std::string key;    // source key of the picture in the texture, with its mode suffix
  std::string texKey; // "tarn:card:<id>:<n>"; empty while there is no texture
  double margin = 0;
  std::int32_t width = 0; // the full picture's size
  std::int32_t height = 0;
  bool hasAlpha = false;
  double lastUse = 0; // seconds of the store's clock
  std::uint64_t gpuCardId = 0;
};

// Unpremultiplies 8-bit RGBA in place (pixels with alpha 0 or 255 stay as
// they are) and tells whether any alpha is below 255.
bool unpremultiplyRgba8(std::vector<std::uint8_t>& rgba);

// The picture as 8-bit sRGB-encoded premultiplied RGBA, top row first.
std::vector<std::uint8_t> premultipliedSrgb8(const gfx::Image& picture);
// The same of width × height linear premultiplied float pixels.
std::vector<std::uint8_t> premultipliedSrgb8(const float* rgba, int width, int height);

// Pixels per layer unit for a card of the rectangle (x, y, w, h) under the
// layer's picture matrix: the largest magnification seen at its centre and
// corners (at least 0.05) rounded up to a power of √2, so small moves reuse
// the picture, and never above 4096 pixels a side.
double cardScale(const core::Mat3& matrix, double x, double y, double w, double h,
                 double renderToComp);

// The card quad (x0, y0)–(x1, y1) facing -z with texture coordinates 0..1.
std::shared_ptr<const q3d::Mesh> cardQuadMesh(double x0, double y0, double x1, double y1);

// Milliseconds spent on cards since the last take, summed over every engine:
// the card callback, the read-back into 8-bit rows and the mip levels.
struct CardTimes {
  double card = 0, readback = 0, mips = 0;
};
// The sums so far; they start again from 0.
CardTimes takeCardTimes();

// An engine's cards by id, with the textures they keep alive in the q3d
// texture cache; the textures are released when the store goes.
class CardStore {
public:
  using Draw = std::function<Engine3D::Card()>;
  using Clock = std::function<double()>;

  CardStore();
  explicit CardStore(Clock clock);
  ~CardStore();
  CardStore(const CardStore&) = delete;
  CardStore& operator=(const CardStore&) = delete;

  // While the GPU road is on and `rasterizer` gives one, cards also go
  // into its card store at full size (the road samples them there) and the
  // processor keeps a copy of at most 512 pixels a side.
  void useGpu(gpu::Context* context, std::function<RasterWgpu*()> rasterizer);

  // The layer's picture at `scale` pixels a unit, from the callbacks' card
  // function; null when there is none.
  const CardTex* cardTexture(const core::SceneLayer& layer, double scale, std::uint64_t id,
                             const Engine3D::Callbacks& callbacks);
  // The entry of `id` for the picture keyed `sourceKey`: drawn and stored
  // only when the key differs from the one held. Null when no picture could
  // be had; the entry then keeps what it had.
  const CardTex* makeCardTexture(const std::string& sourceKey, std::uint64_t id, const Draw& draw);
  // Forgets the cards not used since `cutoff`, releasing their textures
  // and their places in the GPU card store.
  std::size_t dropUsedBefore(double cutoff);

  const std::map<std::uint64_t, CardTex>& cards() const { return cards_; }
  // The mesh cache of the card quads (emptied past 256 entries).
  std::shared_ptr<const q3d::Mesh> quad(double x0, double y0, double x1, double y1);
  std::size_t quadCacheSize() const { return quads_.size(); }

private:
  RasterWgpu* gpuRoad() const;

  Clock clock_;
  gpu::Context* context_ = nullptr;
  std::function<RasterWgpu*()> rasterizer_;
  std::map<std::uint64_t, CardTex> cards_;
  std::map<std::string, std::shared_ptr<const q3d::Mesh>> quads_;
};

} // namespace tarn::render
