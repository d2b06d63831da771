#pragma once
// The 3D rasterizer's GPU road: one frame's packed raster work run as a chain
// of compute passes on the device (visibility, shade, transparency, resolve,
// fade compose, emission source), with the shadow maps, depth of field and
// bloom between them, the card store the kernels read cards from, and the
// hand-over of the finished picture as a texture. Every buffer only grows and
// persists; shadow maps, cards, texels and the environment are cached by key.
#include "gpu/wgpu.h"
#include "q3d/raster_work.h"
#include "q3d/texture.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::render {

class RasterWgpu {
public:
  // One compute pass: the binding numbers its bind group supplies, in the
  // order the kernel takes them, and its pipeline (none when it failed).
  struct Pipeline {
    std::vector<std::uint32_t> bindings;
    wgpu::ComputePipeline pipeline;
    bool built = false; // a lazily built pass is tried once
    explicit operator bool() const { return pipeline.valid(); }
  };

  // Builds the constructor's pipelines; `ok` stays false when one is
  // missing. `withheld` names kernels taken as refused by the device, so
  // the processor fallback can be checked.
  explicit RasterWgpu(gpu::Context& context, std::vector<std::string> withheld = {});
  ~RasterWgpu();
  RasterWgpu(const RasterWgpu&) = delete;
  RasterWgpu& operator=(const RasterWgpu&) = delete;

  bool ok() const { return ok_; }

  // Renders one frame: the finished picture (display-transformed,
  // premultiplied, rows bottom-up) into `picture` unless it is null, when it
  // stays here for `present`; the view depth per pixel into `depth` when
  // given. False when this road cannot take the frame.
  bool render(const q3d::RasterWork& work, float* picture, float* depth);

  // The picture kept by the last frame drawn without a `picture` target,
  // upright and area-averaged to at most width × height; none without one.
  wgpu::Texture present(int width, int height);
  // The same into `target`, an RGBA32Float texture of exactly that size
  // (min(width, kept width) × min(height, kept height)): a caller whose
  // picture memory the texture wraps gets the picture without a copy.
  // False, target untouched, without a kept picture or at another size.
  bool present(int width, int height, const wgpu::Texture& target);
  // The size present(width, height) gives: never larger than the kept
  // picture; 0 × 0 without one.
  std::pair<int, int> presentSize(int width, int height) const;
  // Holds `picture` (width × height × 4 floats, rows bottom-up) for
  // `present`, as a frame drawn without a picture target would.
  bool keep(const float* picture, int width, int height);

  // Puts a card's picture (four floats a texel, linear premultiplied) into
  // the card map as a chain of levels; `levels` receives their count.
  bool uploadCard(std::uint64_t id, const wgpu::Texture& picture, int* levels);
  void dropCard(std::uint64_t id);

  // A buffer of at least `bytes` (rounded up to 16, at least 16); a larger
  // one replaces a smaller one, contents not kept. Never shrinks.
  wgpu::Buffer ensureBuffer(wgpu::Buffer& buffer, std::uint64_t& capacity, std::uint64_t bytes,
                            std::uint32_t usage);

  // The picture behind the 3D layers, held for the length of one render and
  // handed back afterwards; the passes do not read it.
  void holdBehind(wgpu::Texture picture) { behind_ = std::move(picture); }
  void releaseBehind() { behind_ = {}; }
  const wgpu::Texture& behind() const { return behind_; }

  double lastFrameMs() const { return lastFrameMs_; }
  // What the caches hold, for the checks of their reuse.
  struct CacheCounts {
    std::uint64_t shadowDraws = 0;     // maps drawn or uploaded
    std::uint64_t shadowRebuilds = 0;  // times the shadow depth buffer was laid out
    std::uint64_t cardStoreBuilds = 0; // times the card store was laid out
    std::uint64_t bands = 0;           // band submissions of all frames
    std::uint64_t depthOfField = 0;    // frames blurred by depth of field
    std::size_t shadowMaps = 0;        // maps cached now
  };
  CacheCounts cacheCounts() const;
  // The placement of card levels in the store after the last frame: the
  // first texel of each card.
  const std::map<std::uint64_t, std::uint64_t>& cardPlaces() const { return cardPlace_; }
  std::uint64_t frameCounter() const { return frameCounter_; }

private:
  using Pairs = std::vector<std::pair<std::uint32_t, wgpu::Buffer>>;

  Pipeline compileKernel(const char* label, std::vector<std::uint32_t> bindings);
  bool buildLazily(Pipeline& pipeline, const char* label, std::vector<std::uint32_t> bindings);
  wgpu::BindGroup bindGroup(const Pipeline& pipeline, const Pairs& pairs) const;
  wgpu::BindGroup sceneBindGroup(const Pipeline& pipeline) const;
  void dispatch(wgpu::ComputePassEncoder& pass, const Pipeline& pipeline,
                const wgpu::BindGroup& group, std::uint32_t w, std::uint32_t h) const;

  bool useCards(const q3d::RasterWork& work, std::vector<std::int32_t>& texLevels);
  bool updateShadowMaps(const q3d::RasterWork& work);
  void runBands(std::int32_t first, std::int32_t last);
  void writeParams();
  wgpu::Buffer depthOfField(const q3d::RasterWork& work, const wgpu::Buffer& picture,
                            const wgpu::Buffer& depth);
  wgpu::Buffer bloom(const q3d::RasterWork& work, const wgpu::Buffer& picture);
  std::uint64_t limit() const;

  gpu::Context& context_;
  bool ok_ = false;
  Pipeline setup_, visibility_, shade_, resolve_, fadeCompose_, transparent_, emission_, card_,
      present_;
  wgpu::Texture behind_;

  // Bloom.
  wgpu::Buffer emissionBuf_;
  std::uint64_t emissionCap_ = 0;
  wgpu::Buffer bloomOut_;
  std::uint64_t bloomOutCap_ = 0;

  // Shadow map cache.
  struct CachedMap {
    wgpu::Buffer buffer;
    std::uint64_t words = 0;
    std::uint64_t lastFrame = 0;
  };
  std::map<std::uint64_t, CachedMap> shadowCache_;
  std::vector<std::pair<std::uint64_t, std::int32_t>> shadowLayout_;
  std::uint64_t frameCounter_ = 0;

  // Present.
  wgpu::Buffer kept_;
  int keptWidth_ = 0, keptHeight_ = 0;

  // Depth of field.
  wgpu::Buffer dofOut_;
  std::uint64_t dofOutCap_ = 0;

  // Cards.
  struct CardEntry {
    wgpu::Buffer buffer;
    std::vector<std::uint64_t> levelFirst;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levelSize;
    std::uint64_t texels = 0;
  };
  // The card as the shading samples it: its levels in the card store at
  // `place`, with what the frame's own `copy` of it says of its alpha and
  // level count.
  std::shared_ptr<const q3d::Texture> cardShading(const CardEntry& entry, std::uint64_t place,
                                                  const q3d::Texture& copy) const;
  // The frame with the cards of the work sampled from the card store.
  const q3d::Frame* shadingFrame(const q3d::RasterWork& work, std::optional<q3d::Frame>& copy);
  wgpu::Buffer cardUniform_;
  std::map<std::uint64_t, CardEntry> cards_;
  wgpu::Buffer cardStore_;
  std::uint64_t cardStoreCap_ = 0;
  std::vector<std::uint64_t> cardLayout_;
  bool cardLayoutValid_ = false;
  std::map<std::uint64_t, std::uint64_t> cardPlace_;

  // The frame buffers, in binding order 0 to 12, then the two read-backs.
  enum {
    kParams,
    kScene,
    kTexels,
    kEnv,
    kShadow,
    kTri,
    kBary,
    kOut,
    kDepth,
    kOutPix,
    kOutDepth,
    kPassColor,
    kPassDepth,
    kReadColour,
    kReadDepth,
    kFrameBuffers
  };
  wgpu::Buffer buffers_[kFrameBuffers];
  std::uint64_t capacity_[kFrameBuffers] = {};
  // The processor frame the shading reads (see q3d::RasterWork::frame).
  wgpu::Buffer frameRef_;
  // The triangles' coverage set-up.
  wgpu::Buffer setupBuf_;
  std::uint64_t setupCap_ = 0;

  std::uint64_t texelsKey_ = ~std::uint64_t{0};
  std::uint64_t envKey_ = ~std::uint64_t{0};
  double lastFrameMs_ = 0;

  // The frame in flight.
  q3d::RasterUniform uniform_{};
  const q3d::RasterWork* work_ = nullptr;
  wgpu::BindGroup visGroup_, shadeGroup_, resolveGroup_, transGroup_, emissionGroup_;
  CacheCounts counts_;
};

} // namespace tarn::render
