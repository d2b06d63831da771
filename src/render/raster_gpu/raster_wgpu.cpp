/*
 * Draws packed q3d frames with WebGPU compute passes and gives the picture back as floats, as a
 * kept buffer or as a texture. A frame first gets its cards, textures, scene words and shadow maps
 * into buffers and its triangles set up. Its rows are then drawn in bands, which share one set of
 * sample buffers and one parameter block. Fade passes are composed, or depth of field applied,
 * once the bands are done, and bloom comes last. Buffers, cards and shadow maps outlive the frame,
 * so bind groups must be made after the buffers they name have been sized.
 */
#include "render/raster_gpu/raster_wgpu.h"

#include "gpu/context.h"
#include "q3d/bloom.h"
#include "q3d/depth_of_field.h"
#include "q3d/shadow_map.h"
#include "render/raster_gpu/raster_kernels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarn::render {

namespace BU = wgpu::BufferUsage;
using namespace raster_gpu;
namespace Q = q3d;

namespace {

constexpr std::uint32_t kStorage = BU::Storage | BU::CopyDst;
// CopySrc is added for buffers that are later the source of a copy: cards, cached shadow maps,
// finished pictures and depths.
constexpr std::uint32_t kStorageCopy = BU::Storage | BU::CopyDst | BU::CopySrc;
constexpr std::uint32_t kUniform = BU::Uniform | BU::CopyDst;
// WebGPU lets MapRead be combined with CopyDst alone, so results are copied into a separate buffer
// before they can be read.
constexpr std::uint32_t kReadBack = BU::MapRead | BU::CopyDst;

// The variable's presence is what counts, so even an empty value turns the log on. It is looked up
// again at each call.
bool logging() {
  return std::getenv("TARN_NATIVE_RASTER_LOG") != nullptr;
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rounds up to whole workgroups of 16, so that a partial group is still dispatched: 16 gives 1, 17
// gives 2, and zero or a negative count gives 0.
std::uint32_t groups(std::int64_t n) {
  return static_cast<std::uint32_t>(std::max<std::int64_t>(0, (n + 15) / 16));
}

// The render settings' numbering of the output encoding.
std::int32_t settingsEncoding(float packed) {
  const int e = static_cast<int>(packed);
  return e == 1 ? 0 : e == 2 ? 1 : 9;
}

} // namespace

// Builds the pipelines that rendering can't do without and gathers their state in ok_, which
// uploadCard and render test first. The present pipeline stays out of ok_, so a frame can still be
// rendered without it. The transparency and emission pipelines are left until a frame needs them.
RasterWgpu::RasterWgpu(gpu::Context& context, std::vector<std::string> withheld)
    : context_(context) {
  // Registration comes first because the pipelines built below refer to their kernels by label.
  registerRasterKernels();
  auto build = [&](const char* label) {
    if (std::find(withheld.begin(), withheld.end(), label) != withheld.end()) {
      // A withheld kernel gets a record marked as built but with no pipeline in it, so the later
      // checks of built don't compile it after all.
      Pipeline p;
      p.bindings = bindingsOf(label);
      p.built = true;
      return p;
    }
    return compileKernel(label, bindingsOf(label));
  };
  setup_ = build(kSetup);
  visibility_ = build(kVisibility);
  shade_ = build(kShade);
  resolve_ = build(kResolve);
  fadeCompose_ = build(kFadeCompose);
  ok_ = bool(setup_) && bool(visibility_) && bool(shade_) && bool(resolve_) && bool(fadeCompose_);
  ensureBuffer(buffers_[kParams], capacity_[kParams], sizeof(Q::RasterUniform), kUniform);
  card_ = build(kCard);
  ok_ = ok_ && bool(card_);
  cardUniform_ = context_.device().createBuffer({"q3d card uniform", kUniform, 32, false});
  present_ = build(kPresent);
  // This buffer has one fixed size and is made once, so its capacity needn't be remembered beyond
  // the constructor.
  std::uint64_t frameCap = 0;
  ensureBuffer(frameRef_, frameCap, sizeof(FrameRef), kStorage);
  if (logging()) {
    const wgpu::Limits l = context_.device().limits();
    std::fprintf(stderr,
                 "[native raster] limits: storage binding %llu MB, buffer %llu MB, storage "
                 "buffers per stage %u\n",
                 static_cast<unsigned long long>(l.maxStorageBufferBindingSize >> 20),
                 static_cast<unsigned long long>(l.maxBufferSize >> 20),
                 l.maxStorageBuffersPerShaderStage);
  }
}

RasterWgpu::~RasterWgpu() = default;

// The descriptor's code is the kernel's registered name and not shader source. The record is
// marked built whether or not a usable pipeline came back, so a failed kernel isn't compiled again
// on each frame.
RasterWgpu::Pipeline RasterWgpu::compileKernel(const char* label,
                                               std::vector<std::uint32_t> bindings) {
  const Clock::time_point start = Clock::now();
  Pipeline p;
  p.bindings = std::move(bindings);
  p.built = true;
  wgpu::ComputePipelineDescriptor descriptor;
  descriptor.label = label;
  descriptor.code = std::string("q3d kernel: ") + label;
  p.pipeline = context_.device().createComputePipeline(descriptor);
  if (logging())
    std::fprintf(stderr, "[native raster] compiled %s: %.0f ms\n", label, msSince(start));
  return p;
}

// Compiles at the first call and afterwards just reports whether the pipeline is usable. The
// result has to be checked, because a kernel that failed once stays failed.
bool RasterWgpu::buildLazily(Pipeline& pipeline, const char* label,
                             std::vector<std::uint32_t> bindings) {
  if (!pipeline.built) pipeline = compileKernel(label, std::move(bindings));
  return bool(pipeline);
}

// Grows a buffer when it is too small and never shrinks it. Sizes round up to 16 bytes, so 20
// becomes 32, and 0 becomes 16 so that there is still something to bind. A replaced buffer loses
// its contents, and bind groups made earlier keep the old one, so callers must refill it and make
// their groups afterwards. A failed creation leaves the capacity at 0, which makes the next call
// try again.
wgpu::Buffer RasterWgpu::ensureBuffer(wgpu::Buffer& buffer, std::uint64_t& capacity,
                                      std::uint64_t bytes, std::uint32_t usage) {
  const std::uint64_t size = bytes == 0 ? 16 : (bytes + 15) / 16 * 16;
  if (!buffer || !buffer.valid() || capacity < size) {
    buffer = context_.device().createBuffer({"q3d raster buffer", usage, size, false});
    capacity = buffer.valid() ? size : 0;
  }
  return buffer;
}

// A buffer's place in the pipeline's binding list becomes its binding index in the group. With the
// list {0, 5, 30}, the buffer paired with 30 is bound at index 2. Pairs that the pipeline doesn't
// list are skipped.
wgpu::BindGroup RasterWgpu::bindGroup(const Pipeline& pipeline, const Pairs& pairs) const {
  std::vector<wgpu::BindGroupEntry> entries;
  for (const auto& [binding, buffer] : pairs) {
    const auto at = std::find(pipeline.bindings.begin(), pipeline.bindings.end(), binding);
    if (at == pipeline.bindings.end()) continue;
    wgpu::BindGroupEntry e;
    e.binding = static_cast<std::uint32_t>(at - pipeline.bindings.begin());
    e.buffer = buffer;
    entries.push_back(std::move(e));
  }
  return context_.device().createBindGroup(pipeline.pipeline, entries);
}

// Binding numbers up to 12 are used directly as slots of buffers_, so the slot constants and the
// kernels' binding numbers must stay in step. The group takes the buffers as they are at this
// moment and must be made again once one of them is replaced.
wgpu::BindGroup RasterWgpu::sceneBindGroup(const Pipeline& pipeline) const {
  Pairs pairs;
  for (const std::uint32_t b : pipeline.bindings) {
    if (b <= 12)
      pairs.emplace_back(b, buffers_[b]);
    else if (b == 13)
      pairs.emplace_back(b, cardStore_);
    else if (b == kFrameBinding)
      pairs.emplace_back(b, frameRef_);
    else if (b == 25)
      pairs.emplace_back(b, emissionBuf_);
    else if (b == kSetupBinding)
      pairs.emplace_back(b, setupBuf_);
  }
  return bindGroup(pipeline, pairs);
}

// Takes the grid in invocations, not in workgroups. A grid of 1920 by 1080 becomes 120 by 68
// groups, so the last row of groups reaches past the grid's edge.
void RasterWgpu::dispatch(wgpu::ComputePassEncoder& pass, const Pipeline& pipeline,
                          const wgpu::BindGroup& group, std::uint32_t w, std::uint32_t h) const {
  pass.setPipeline(pipeline.pipeline);
  pass.setBindGroup(0, group);
  pass.dispatchWorkgroups(groups(w), groups(h), 1);
}

std::uint64_t RasterWgpu::limit() const {
  return context_.device().limits().maxStorageBufferBindingSize;
}

RasterWgpu::CacheCounts RasterWgpu::cacheCounts() const {
  CacheCounts c = counts_;
  c.shadowMaps = shadowCache_.size();
  return c;
}

// Queue writes and submissions take effect in the order they are made. Work submitted earlier
// therefore still sees the old parameters, and what is submitted next sees these.
void RasterWgpu::writeParams() {
  context_.queue().writeBuffer(buffers_[kParams], 0, &uniform_, sizeof uniform_);
}

// ---------------------------------------------------------------- cards

bool RasterWgpu::uploadCard(std::uint64_t id, const wgpu::Texture& picture, int* levels) {
  // cards_ is changed only at the very end, so an upload that fails leaves an earlier card under
  // the same id as it was.
  if (!ok_ || !picture || !picture.valid()) return false;
  const std::uint32_t w = static_cast<std::uint32_t>(picture.width());
  const std::uint32_t h = static_cast<std::uint32_t>(picture.height());
  // Each level halves the one before, rounding down but not below 1, until it is 1 by 1 or there
  // are 17 levels. A 5 by 3 picture gives 5x3, 2x1 and 1x1.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{w, h}};
  while (sizes.size() < 17 && (sizes.back().first > 1 || sizes.back().second > 1))
    sizes.emplace_back(std::max(1u, sizes.back().first / 2), std::max(1u, sizes.back().second / 2));
  CardEntry entry;
  entry.levelSize = sizes;
  for (const auto& [lw, lh] : sizes) {
    // Levels lie end to end in one buffer, and their starts are counted in texels. A 4 by 4 card
    // has starts 0, 16 and 20 and 21 texels in all, which take 168 bytes at 8 bytes a texel.
    entry.levelFirst.push_back(entry.texels);
    entry.texels += std::uint64_t{lw} * lh;
  }
  if (entry.texels * 8 > limit()) return false;
  entry.buffer = context_.device().createBuffer(
      {"q3d card", kStorageCopy, std::max<std::uint64_t>(16, entry.texels * 8), false});
  if (!entry.buffer.valid()) return false;
  // One group serves all levels, since they share the buffer and the uniform alone says which part
  // is read and written.
  const wgpu::BindGroup group = context_.device().createBindGroup(
      card_.pipeline,
      std::vector<wgpu::BindGroupEntry>{{0, cardUniform_, 0, UINT64_MAX, {}},
                                        {1, {}, 0, UINT64_MAX, picture.createView()},
                                        {2, entry.buffer, 0, UINT64_MAX, {}}});
  // Level 0 runs in mode 0 with no source range; each later level runs in mode 1 and is given the
  // size and start of the level before it, so the order matters. Each level needs its own
  // submission because all share one uniform buffer: in a single submission they would all see the
  // last level's values.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    CardUniform u{
        sizes[i].first, sizes[i].second, 0, 0, 0, std::uint32_t(entry.levelFirst[i]), 0, 0};
    if (i > 0) {
      u.srcWidth = sizes[i - 1].first;
      u.srcHeight = sizes[i - 1].second;
      u.srcFirst = std::uint32_t(entry.levelFirst[i - 1]);
      u.mode = 1;
    }
    context_.queue().writeBuffer(cardUniform_, 0, &u, sizeof u);
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    wgpu::ComputePassEncoder pass = encoder.beginComputePass();
    pass.setPipeline(card_.pipeline);
    pass.setBindGroup(0, group);
    pass.dispatchWorkgroups(groups(sizes[i].first), groups(sizes[i].second), 1);
    pass.end();
    context_.queue().submit(encoder.finish());
  }
  if (levels) *levels = static_cast<int>(sizes.size());
  if (logging())
    std::fprintf(stderr, "[native raster] card %llu: %ux%u, %d levels\n",
                 static_cast<unsigned long long>(id), w, h, static_cast<int>(sizes.size()));
  cards_[id] = std::move(entry);
  // A card may be replaced under an id that the store already holds. The list of ids would then
  // look unchanged, so the layout has to be marked invalid for the new texels to be copied in.
  cardLayoutValid_ = false;
  return true;
}

std::shared_ptr<const Q::Texture>
RasterWgpu::cardShading(const CardEntry& entry, std::uint64_t place, const Q::Texture& copy) const {
  // The card's levels read where this frame's store holds them: four half
  // floats a texel, straight linear colour, so a card brighter than white
  // stays so. The texture holds the store for as long as it reads it.
  auto texture = std::make_shared<Q::Texture>();
  texture->srgb = false;
  texture->hasAlpha = copy.hasAlpha;
  const auto store = std::make_shared<const wgpu::Buffer>(cardStore_);
  const auto* words = reinterpret_cast<const std::uint32_t*>(store->data());
  // Sizes here are in texels of 8 bytes. If the store has no memory to read, this is 0 and the
  // loop stops at its first level, before the null pointer is used.
  const std::uint64_t stored = words ? store->size() / 8 : 0;
  const std::size_t count =
      std::min(entry.levelSize.size(), std::size_t(std::max(copy.gpuLevels, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    Q::TextureLevel level;
    level.width = std::int32_t(entry.levelSize[i].first);
    level.height = std::int32_t(entry.levelSize[i].second);
    const std::uint64_t first = place + entry.levelFirst[i];
    const std::uint64_t texels = std::uint64_t(level.width) * std::uint64_t(level.height);
    if (first + texels > stored) break;
    // A texel is two 32-bit words, hence the factor of 2. The pointer shares ownership with the
    // store's handle, so each level keeps that buffer alive even if cardStore_ is replaced
    // meanwhile.
    level.halves = std::shared_ptr<const std::uint32_t>(store, words + first * 2);
    level.halfTexels = std::size_t(texels);
    texture->levels.push_back(std::move(level));
  }
  return texture;
}

// Gives the frame that the kernels shade from. Without cards it is the work's own frame; otherwise
// it is a copy whose card maps point into the card store, so the caller's materials stay
// untouched. The pointer then leads into the caller's optional, which must outlive its use.
// useCards has to run first, because the places in the store come from it.
const Q::Frame* RasterWgpu::shadingFrame(const Q::RasterWork& work, std::optional<Q::Frame>& copy) {
  if (!work.frame || work.cards.empty()) return work.frame;
  copy.emplace(*work.frame);
  // One texture per card, so maps that share a picture still do.
  std::map<std::uint64_t, std::shared_ptr<const Q::Texture>> made;
  for (Q::FrameMaterial& m : copy->materials)
    for (std::shared_ptr<const Q::Texture>* slot :
         {&m.baseColorMap, &m.metalRoughMap, &m.normalMap, &m.occlusionMap, &m.emissiveMap,
          &m.roughnessMap, &m.metallicMap, &m.matteMap}) {
      // Maps without card levels keep their own texture, and so does a card that isn't uploaded or
      // has no place in the store.
      if (!*slot || (*slot)->gpuLevels <= 0) continue;
      const std::uint64_t id = (*slot)->id;
      const auto card = cards_.find(id);
      const auto place = cardPlace_.find(id);
      if (card == cards_.end() || place == cardPlace_.end()) continue;
      auto& texture = made[id];
      if (!texture) texture = cardShading(card->second, place->second, **slot);
      *slot = texture;
    }
  return &*copy;
}

// A frame that still names the dropped card will fail in useCards, because the invalid layout
// forces a rebuild that can't find it.
void RasterWgpu::dropCard(std::uint64_t id) {
  if (cards_.erase(id) > 0) cardLayoutValid_ = false;
}

// Makes ready all picture data of the frame: the joint card store, the level table in texLevels,
// the ordinary texels and the environment. It returns false for a card that was never uploaded or
// for data over the binding limit.
bool RasterWgpu::useCards(const Q::RasterWork& work, std::vector<std::int32_t>& texLevels) {
  std::vector<std::uint64_t> ids;
  for (const auto& use : work.cards)
    ids.push_back(use.card);
  // The ids are compared in order and with their repeats, so the same cards listed differently
  // also cause a rebuild.
  const bool rebuild = !cardLayoutValid_ || ids != cardLayout_;
  if (logging())
    for (const std::uint64_t id : ids)
      std::fprintf(stderr, "[native raster] frame uses card %llu%s\n",
                   static_cast<unsigned long long>(id), rebuild ? " (store rebuilt)" : "");
  const std::uint64_t lim = limit();
  if (rebuild) {
    cardPlace_.clear();
    std::uint64_t total = 0;
    for (const std::uint64_t id : ids) {
      const auto entry = cards_.find(id);
      if (entry == cards_.end()) return false;
      // A card that is used twice is stored once, because emplace refuses the second entry and the
      // total then doesn't grow. Ids 7, 9, 7 with 21 and 5 texels give places 0 and 21 and a total
      // of 26.
      if (cardPlace_.emplace(id, total).second) total += entry->second.texels;
    }
    if (total * 8 > lim) return false;
    ensureBuffer(cardStore_, cardStoreCap_, total * 8, kStorage);
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    for (const auto& [id, place] : cardPlace_) {
      const CardEntry& entry = cards_.at(id);
      encoder.copyBufferToBuffer(entry.buffer, 0, cardStore_, place * 8, entry.texels * 8);
    }
    context_.queue().submit(encoder.finish());
    cardLayout_ = ids;
    cardLayoutValid_ = true;
    ++counts_.cardStoreBuilds;
  }
  // A frame without cards still needs a buffer to bind here. If the store already exists, this
  // changes nothing.
  ensureBuffer(cardStore_, cardStoreCap_, 16, kStorage);
  for (const auto& use : work.cards) {
    // texInfo has four entries per texture, starting with its first level and its level count, and
    // texLevels has four per level, starting with the texel offset. That offset is moved from the
    // card to the joint store: for a card placed at 21 whose level 1 starts at 16, with first
    // level 5, entry (5 + 1) * 4 = 24 becomes 37.
    const std::size_t info = std::size_t(std::max(use.texture, 0)) * 4;
    if (info + 1 >= work.texInfo.size()) continue;
    const auto entry = cards_.find(use.card);
    const auto place = cardPlace_.find(use.card);
    if (entry == cards_.end() || place == cardPlace_.end()) continue;
    const std::int32_t firstLevel = work.texInfo[info], count = work.texInfo[info + 1];
    for (std::int32_t j = 0; j < count && std::size_t(j) < entry->second.levelFirst.size(); ++j) {
      const std::size_t at = std::size_t(firstLevel + j) * 4;
      if (firstLevel + j < 0 || at >= texLevels.size()) continue;
      texLevels[at] =
          static_cast<std::int32_t>(entry->second.levelFirst[std::size_t(j)] + place->second);
    }
  }
  const std::uint64_t texelBytes = work.texels ? work.texels->size() * 4 : 0;
  if (texelBytes > lim) return false;
  // Texels are uploaded again only when their hash changes, so work with changed texels must carry
  // a new hash. The environment below follows the same rule with its own key.
  if (work.textureHash != texelsKey_ || !buffers_[kTexels]) {
    ensureBuffer(buffers_[kTexels], capacity_[kTexels], texelBytes, kStorage);
    if (texelBytes > 0)
      context_.queue().writeBuffer(buffers_[kTexels], 0, work.texels->data(), texelBytes);
    texelsKey_ = work.textureHash;
  }
  if (work.envHash != envKey_ || !buffers_[kEnv]) {
    const std::uint64_t envBytes = work.envTexels ? work.envTexels->size() * 4 : 0;
    if (envBytes > lim) return false;
    ensureBuffer(buffers_[kEnv], capacity_[kEnv], envBytes, kStorage);
    if (envBytes > 0)
      context_.queue().writeBuffer(buffers_[kEnv], 0, work.envTexels->data(), envBytes);
    envKey_ = work.envHash;
  }
  return true;
}

// ---------------------------------------------------------------- shadow maps

namespace {

// Copies a map's words into the planned map the frame's shading reads.
void fillPlanned(Q::ShadowMap& map, const float* words) {
  // A map's words are the opaque depths, then the fade depths, then the fade amounts. With size
  // 1024 and a fade area of 256 by 256, the fade depths start at word 1048576 and the amounts at
  // 1114112. updateShadowMaps writes the cached buffers in this same order.
  const std::size_t opaque = std::size_t(map.size) * std::size_t(map.size);
  map.depth.assign(words, words + opaque);
  if (map.hasFade) {
    const std::size_t k = std::size_t(map.fw) * std::size_t(map.fh);
    map.fadeDepth.assign(words + opaque, words + opaque + k);
    map.fadeAmount.assign(words + opaque + k, words + opaque + 2 * k);
  }
  // With pending cleared the map counts as drawn, and updateShadowMaps neither draws nor fills it
  // again.
  map.pending = false;
  map.tris.clear();
  map.tris.shrink_to_fit();
  map.bins.clear();
  map.bins.shrink_to_fit();
}

} // namespace

// Works in two stages: each job's map is found in the cache or made under its key, then the maps
// are copied to their offsets in the one buffer the kernels bind. The second stage is skipped when
// neither the maps, their layout nor the buffer has changed.
bool RasterWgpu::updateShadowMaps(const Q::RasterWork& work) {
  bool changed = work.shadowJobs.size() != shadowLayout_.size();
  // Once a difference is found the loop stops. This also keeps the index within shadowLayout_ when
  // the two lengths differ.
  for (std::size_t i = 0; !changed && i < work.shadowJobs.size(); ++i)
    changed = shadowLayout_[i].first != work.shadowJobs[i].key ||
              shadowLayout_[i].second != work.shadowJobs[i].offset;
  const std::uint64_t lim = limit();
  for (const Q::RasterWork::ShadowJob& job : work.shadowJobs) {
    const auto cached = shadowCache_.find(job.key);
    if (cached != shadowCache_.end()) {
      cached->second.lastFrame = frameCounter_;
      // The processor shading reads the planned map and not the buffer, so on a cache hit the map
      // must be filled from the cached words.
      if (job.planned && job.planned->pending)
        fillPlanned(*job.planned, reinterpret_cast<const float*>(cached->second.buffer.data()));
      continue;
    }
    const std::uint64_t k = job.hasFade ? std::uint64_t(job.fw) * std::uint64_t(job.fh) : 0;
    const std::uint64_t words = std::uint64_t(job.size) * std::uint64_t(job.size) + 2 * k;
    if (words * 4 > lim) return false;
    CachedMap entry;
    entry.words = words;
    entry.lastFrame = frameCounter_;
    entry.buffer = context_.device().createBuffer(
        {"q3d shadow map", kStorageCopy, std::max<std::uint64_t>(16, words * 4), false});
    if (!entry.buffer.valid()) return false;
    const std::uint64_t opaque = words - 2 * k;
    const wgpu::Queue& queue = context_.queue();
    if (job.depth) {
      queue.writeBuffer(entry.buffer, 0, job.depth, opaque * 4);
      if (k > 0 && job.fadeDepth && job.fadeAmount) {
        queue.writeBuffer(entry.buffer, opaque * 4, job.fadeDepth, k * 4);
        queue.writeBuffer(entry.buffer, (opaque + k) * 4, job.fadeAmount, k * 4);
      }
    } else if (job.planned && work.frame) {
      // The map is drawn by the processor road's shadow rasterizer, which
      // computes exactly what this road's shadow pass is to compute; the
      // planned map then holds it for the frame's shading too.
      Q::ShadowMap& map = *job.planned;
      if (map.pending) Q::rasterShadowMap(*work.frame, map, nullptr);
      // The opaque part is copied by the job's size, so a map that is still pending or has another
      // number of depths is refused before its memory is read.
      if (map.pending || map.depth.size() != opaque) return false;
      queue.writeBuffer(entry.buffer, 0, map.depth.data(), opaque * 4);
      if (k > 0 && map.fadeDepth.size() == k && map.fadeAmount.size() == k) {
        queue.writeBuffer(entry.buffer, opaque * 4, map.fadeDepth.data(), k * 4);
        queue.writeBuffer(entry.buffer, (opaque + k) * 4, map.fadeAmount.data(), k * 4);
      }
    } else {
      return false;
    }
    if (logging())
      std::fprintf(stderr, "[native raster] shadow map %d x %d %s%s\n", job.size, job.size,
                   job.depth ? "uploaded" : "drawn on the GPU",
                   job.hasFade ? " (with fading casters)" : "");
    shadowCache_[job.key] = std::move(entry);
    ++counts_.shadowDraws;
    changed = true;
  }
  // A map goes once it has been unused for 121 frames: one last used in frame 100 survives frame
  // 220 and is dropped in 221. Maps of the current frame carry its number, so the copying below
  // finds them all.
  for (auto it = shadowCache_.begin(); it != shadowCache_.end();)
    it = frameCounter_ - it->second.lastFrame >= 121 ? shadowCache_.erase(it) : std::next(it);
  const std::uint64_t before = capacity_[kShadow];
  const std::uint64_t words =
      std::max<std::uint64_t>(4, std::uint64_t(std::max<std::int64_t>(0, work.shadowDepthSize)));
  if (words * 4 > lim) return false;
  ensureBuffer(buffers_[kShadow], capacity_[kShadow], words * 4, kStorage);
  // Growth gives a new buffer without the old contents, so a changed capacity forces the copying
  // even if no job has changed.
  if (changed || capacity_[kShadow] != before) {
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    shadowLayout_.clear();
    for (const Q::RasterWork::ShadowJob& job : work.shadowJobs) {
      const CachedMap& map = shadowCache_.at(job.key);
      if (std::uint64_t(std::max(job.offset, 0)) * 4 + map.words * 4 <= capacity_[kShadow])
        encoder.copyBufferToBuffer(map.buffer, 0, buffers_[kShadow], std::uint64_t(job.offset) * 4,
                                   map.words * 4);
      shadowLayout_.emplace_back(job.key, job.offset);
    }
    context_.queue().submit(encoder.finish());
    ++counts_.shadowRebuilds;
  }
  return true;
}

// ---------------------------------------------------------------- frame

void RasterWgpu::runBands(std::int32_t first, std::int32_t last) {
  // Draws the pixel rows from first to last, both included. It relies on work_ and the bind groups
  // that render has set for this frame.
  const Q::RasterWork& work = *work_;
  const std::int32_t ss = std::max(work.ss, 1);
  const std::int32_t band = std::max(work.bandRows, 1);
  const bool transparency = uniform_.p[Q::P_TRANS] > 0.5f && bool(transparent_);
  for (std::int32_t py = first; py <= last; py += band) {
    // Sample rows reach filterMargin beyond the band on both sides, cut at the picture's edges, so
    // the filter finds its neighbours. With ss 2, bandRows 64, margin 3, 200 sample rows and pixel
    // rows 0 to 99, the first band has c 64, row0 0 and 131 rows, and the second has c 36, row0
    // 125 and 75 rows.
    const std::int32_t c = std::min(last - py + 1, band);
    const std::int32_t row0 = std::max(0, py * ss - work.filterMargin);
    const std::int32_t rows = std::min(work.filterMargin + ss * (py + c), work.sampleHeight) - row0;
    uniform_.p[Q::P_ROW0] = float(row0);
    uniform_.p[Q::P_ROWS] = float(rows);
    uniform_.p[Q::P_PY0] = float(py);
    uniform_.p[Q::P_BANDPIX] = float(c);
    writeParams();
    // The sample buffers hold one band and are reused by the next, so a band must go all the way
    // to its resolved pixels here. The order is fixed as well: shading needs the visible
    // triangles, transparency goes over the shaded samples, and resolve reads the outcome.
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    wgpu::ComputePassEncoder pass = encoder.beginComputePass();
    const std::uint32_t sw = std::uint32_t(work.sampleWidth), r = std::uint32_t(std::max(rows, 0));
    dispatch(pass, visibility_, visGroup_, sw, r);
    // The shade pass takes a run of kShadeRun pixels' samples in one
    // invocation.
    dispatch(pass, shade_, shadeGroup_, sw / std::uint32_t(ss) / kShadeRun + 1,
             r / std::uint32_t(ss) + 1);
    if (transparency) dispatch(pass, transparent_, transGroup_, sw, r);
    dispatch(pass, resolve_, resolveGroup_, std::uint32_t(work.width), std::uint32_t(c));
    if (emissionGroup_)
      dispatch(pass, emission_, emissionGroup_, std::uint32_t(work.width), std::uint32_t(c));
    pass.end();
    context_.queue().submit(encoder.finish());
    ++counts_.bands;
  }
}

// Leaves the picture and depth buffers alone and returns a buffer of its own. The camera and
// settings are rebuilt from the packed parameters, because the processor functions take those
// types.
wgpu::Buffer RasterWgpu::depthOfField(const Q::RasterWork& work, const wgpu::Buffer& picture,
                                      const wgpu::Buffer& depth) {
  const std::uint64_t pixels = std::uint64_t(work.width) * std::uint64_t(work.height);
  ensureBuffer(dofOut_, dofOutCap_, pixels * 16, kStorageCopy);
  ++counts_.depthOfField;
  Q::Camera camera;
  camera.dof = true;
  camera.focusDistance = work.p[Q::P_FOCUS];
  camera.blurAmount = work.p[Q::P_AMOUNT];
  camera.maxBlur = work.p[Q::P_MAXR];
  camera.dofMode = static_cast<std::int32_t>(work.p[Q::P_DOFMODE]);
  Q::RenderSettings settings;
  settings.exposure = work.p[Q::P_EXPOSURE];
  settings.toneMap = static_cast<std::int32_t>(work.p[Q::P_TONEMAP]);
  settings.encoding = settingsEncoding(work.p[Q::P_ENCODING]);
  wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
  // The effect changes its colours in place, so the copy has to be recorded before the callback.
  encoder.copyBufferToBuffer(picture, 0, dofOut_, 0, pixels * 16);
  // The processor road's depth of field: the same gather, levels, compose
  // and smoothing that the chain of passes is to compute.
  encoder.callback([out = dofOut_, depth, camera, settings, w = work.width, h = work.height] {
    auto* colour = reinterpret_cast<float*>(out.data());
    const auto* z = reinterpret_cast<const float*>(depth.data());
    Q::dofCPU(colour, z, w, h, camera, settings, true);
    if (!std::getenv("Q3D_DOF_NOSMOOTH")) Q::smoothDepthOfField(colour, z, w, h, camera);
  });
  context_.queue().submit(encoder.finish());
  return dofOut_;
}

// An empty buffer means there is nothing to add, and render then keeps the picture it has. That
// covers pictures one pixel wide or high, missing radii and a missing emission buffer.
wgpu::Buffer RasterWgpu::bloom(const Q::RasterWork& work, const wgpu::Buffer& picture) {
  if (work.width <= 1 || work.height <= 1 || work.bloomRadii.empty() || !emissionBuf_) return {};
  const std::uint64_t pixels = std::uint64_t(work.width) * std::uint64_t(work.height);
  ensureBuffer(bloomOut_, bloomOutCap_, pixels * 16, kStorageCopy);
  std::vector<float> gains = work.bloomStrengths;
  // Brings the strengths to one per radius: three radii with the single strength 0.5 give 0.5, 1
  // and 1, and surplus strengths are dropped.
  gains.resize(work.bloomRadii.size(), 1.0f);
  Q::RenderSettings settings;
  settings.exposure = work.p[Q::P_EXPOSURE];
  settings.toneMap = static_cast<std::int32_t>(work.p[Q::P_TONEMAP]);
  settings.encoding = settingsEncoding(work.p[Q::P_ENCODING]);
  wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
  encoder.copyBufferToBuffer(picture, 0, bloomOut_, 0, pixels * 16);
  // The processor road's bloom: the same level plan, tent halvings, blur
  // back up and screen that the bloom chain is to compute.
  encoder.callback([out = bloomOut_, source = emissionBuf_, radii = work.bloomRadii, gains,
                    settings, w = work.width, h = work.height] {
    Q::bloomCPU(reinterpret_cast<float*>(out.data()), reinterpret_cast<const float*>(source.data()),
                w, h, radii, gains, false, settings);
  });
  context_.queue().submit(encoder.finish());
  return bloomOut_;
}

// Either output may be null. Without picture, the result goes to kept_ for present; without depth
// as well, nothing is read back at all. False means the frame was refused or a result could not be
// read.
bool RasterWgpu::render(const Q::RasterWork& work, float* picture, float* depth) {
  if (!ok_) return false;
  const Clock::time_point start = Clock::now();
  const std::uint64_t lim = limit();
  const std::int64_t W = std::max(work.width, 0), H = std::max(work.height, 0);
  if (W == 0 || H == 0 || work.sampleWidth <= 0) return false;

  // The level offsets are changed in this copy, so the caller's work stays as it was. They then
  // replace the level table that packScene has written, which has to happen before the scene is
  // uploaded.
  std::vector<std::int32_t> texLevels = work.texLevels;
  if (!useCards(work, texLevels)) return false;

  Q::PackedScene packed = Q::packScene(work);
  if (!texLevels.empty())
    std::memcpy(packed.words.data() + packed.uniform.o[Q::O_TEXLV], texLevels.data(),
                texLevels.size() * 4);
  const std::uint64_t sceneBytes = packed.words.size() * 4;
  if (sceneBytes > lim) return false;
  ensureBuffer(buffers_[kScene], capacity_[kScene], sceneBytes, kStorage);
  context_.queue().writeBuffer(buffers_[kScene], 0, packed.words.data(), sceneBytes);
  // The count moves on before updateShadowMaps, which stamps the maps in use with it and measures
  // the age of the others against it.
  ++frameCounter_;
  uniform_ = packed.uniform;
  writeParams();

  if (!updateShadowMaps(work)) return false;

  const std::int64_t ss = std::max(work.ss, 1);
  // Room for one band's samples with the margin above and below: 64 rows at ss 2 with margin 3 and
  // 3840 samples across make (128 + 6) * 3840 = 514560. The limit is tested with 16 bytes, the
  // largest entry per sample, which covers the smaller ones too.
  const std::uint64_t capacity =
      std::uint64_t(std::int64_t{std::max(work.bandRows, 1)} * ss + 2 * work.filterMargin) *
      std::uint64_t(work.sampleWidth);
  if (capacity * 16 > lim) return false;
  const std::uint64_t pixels = std::uint64_t(W * H);
  ensureBuffer(buffers_[kTri], capacity_[kTri], capacity * 4, kStorage);
  ensureBuffer(buffers_[kBary], capacity_[kBary], capacity * 8, kStorage);
  ensureBuffer(buffers_[kOut], capacity_[kOut], capacity * 16, kStorage);
  ensureBuffer(buffers_[kDepth], capacity_[kDepth], capacity * 4, kStorage);
  ensureBuffer(buffers_[kOutPix], capacity_[kOutPix], pixels * 16, kStorageCopy);
  ensureBuffer(buffers_[kOutDepth], capacity_[kOutDepth], pixels * 4, kStorageCopy);
  const std::uint64_t passPixels = std::uint64_t(std::max<std::int64_t>(packed.passPixels, 0));
  if (passPixels * 16 > lim) return false;
  ensureBuffer(buffers_[kPassColor], capacity_[kPassColor], passPixels * 16, kStorage);
  ensureBuffer(buffers_[kPassDepth], capacity_[kPassDepth], passPixels * 4, kStorage);
  // The reference holds plain pointers, so this copy must live until the last kernel that shades
  // from it has run.
  std::optional<Q::Frame> withCards;
  const FrameRef ref{shadingFrame(work, withCards), work.rasterTris};
  context_.queue().writeBuffer(frameRef_, 0, &ref, sizeof ref);

  // Every triangle's edge functions, once for all bands and passes.
  const std::uint64_t triangles = work.triI.size() / q3d::kTriInts;
  ensureBuffer(setupBuf_, setupCap_, triangles * sizeof(TriSetup), kStorage);
  {
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    wgpu::ComputePassEncoder pass = encoder.beginComputePass();
    // The grid is kSetupRow triangles wide: 2500 triangles need 3 rows, the last of them partly
    // past the end of the list.
    dispatch(pass, setup_, sceneBindGroup(setup_), kSetupRow,
             std::uint32_t((triangles + kSetupRow - 1) / kSetupRow));
    pass.end();
    context_.queue().submit(encoder.finish());
  }

  work_ = &work;
  // These groups serve all bands and fade passes of the frame. They are made only now, after the
  // buffers they bind have been sized.
  visGroup_ = sceneBindGroup(visibility_);
  shadeGroup_ = sceneBindGroup(shade_);
  resolveGroup_ = sceneBindGroup(resolve_);
  transGroup_ = {};
  if (work.p[Q::P_TRANS] > 0.5f) {
    if (!buildLazily(transparent_, kTransparent, bindingsOf(kTransparent))) return false;
    transGroup_ = sceneBindGroup(transparent_);
  }
  // Clearing the group switches emission off in runBands and skips bloom further down. If the
  // kernel can't be built it stays empty, and the frame is finished without bloom instead of
  // failing.
  emissionGroup_ = {};
  if (work.p[Q::P_BLOOM] > 0.5f && !work.bloomRadii.empty()) {
    buildLazily(emission_, kEmission, bindingsOf(kEmission));
    ensureBuffer(emissionBuf_, emissionCap_, pixels * 16, kStorageCopy);
    if (emission_) {
      emissionGroup_ = sceneBindGroup(emission_);
      // The buffer is reused from frame to frame, so it is zeroed before the bands to leave no
      // earlier glow in pixels this frame doesn't write.
      wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
      encoder.callback(
          [buffer = emissionBuf_] { std::memset(buffer.data(), 0, std::size_t(buffer.size())); });
      context_.queue().submit(encoder.finish());
    }
  }

  wgpu::Buffer result = buffers_[kOutPix];
  if (work.passes.empty()) {
    runBands(0, std::int32_t(H - 1));
    if (work.dof) result = depthOfField(work, buffers_[kOutPix], buffers_[kOutDepth]);
  } else {
    // Each fade pass draws its rows into the shared output, which the next pass may overwrite, so
    // its rows are copied away at once. The copies lie end to end: at width 100, rows 10 to 19
    // come from pixel 1000 and go to 0 to 999, and the next pass starts at 1000. Passes without
    // rows take no space.
    std::uint64_t firstPixel = 0;
    for (std::size_t p = 0; p < work.passes.size(); ++p) {
      const Q::RasterWork::FadePass& pass = work.passes[p];
      if (pass.rowLast < pass.rowFirst) continue;
      const std::uint64_t rows = std::uint64_t(pass.rowLast - pass.rowFirst + 1);
      // The pass's own triangle bins are chosen here and reach the kernels when runBands writes
      // the parameters for each band.
      uniform_.o[Q::O_BINOFF] = packed.passBinOff[p];
      uniform_.o[Q::O_BINLIST] = packed.passBinList[p];
      runBands(pass.rowFirst, pass.rowLast);
      wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
      const std::uint64_t from = std::uint64_t(pass.rowFirst) * std::uint64_t(W);
      encoder.copyBufferToBuffer(buffers_[kOutPix], from * 16, buffers_[kPassColor],
                                 firstPixel * 16, rows * std::uint64_t(W) * 16);
      encoder.copyBufferToBuffer(buffers_[kOutDepth], from * 4, buffers_[kPassDepth],
                                 firstPixel * 4, rows * std::uint64_t(W) * 4);
      context_.queue().submit(encoder.finish());
      firstPixel += rows * std::uint64_t(W);
    }
    // The field now carries the number of passes for the compose kernel. It must not change before
    // the last runBands, which reads it as the switch for transparency.
    uniform_.p[Q::P_TRANS] = float(work.passes.size());
    writeParams();
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    wgpu::ComputePassEncoder pass = encoder.beginComputePass();
    dispatch(pass, fadeCompose_, sceneBindGroup(fadeCompose_), std::uint32_t(W), std::uint32_t(H));
    pass.end();
    context_.queue().submit(encoder.finish());
  }
  if (emissionGroup_) {
    const wgpu::Buffer glowing = bloom(work, result);
    if (glowing) result = glowing;
  }
  work_ = nullptr;

  // The result lies in a buffer that the next frame draws over, so present needs a copy of its
  // own.
  if (!picture) {
    std::uint64_t keptCap = kept_ ? kept_.size() : 0;
    ensureBuffer(kept_, keptCap, pixels * 16, kStorageCopy);
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    encoder.copyBufferToBuffer(result, 0, kept_, 0, pixels * 16);
    context_.queue().submit(encoder.finish());
    keptWidth_ = int(W), keptHeight_ = int(H);
    if (!depth) {
      lastFrameMs_ = msSince(start);
      return true;
    }
  }

  bool mapped = true;
  // Copies a result into a mappable buffer and from there to the caller's memory. A failure is
  // remembered in mapped, but the other output is still attempted.
  auto readBack = [&](int slot, const wgpu::Buffer& source, std::uint64_t bytes, void* out) {
    ensureBuffer(buffers_[slot], capacity_[slot], bytes, kReadBack);
    wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
    encoder.copyBufferToBuffer(source, 0, buffers_[slot], 0, bytes);
    context_.queue().submit(encoder.finish());
    // The flag is tested right after mapAsync, so this relies on the callback having run before
    // that call returns.
    bool ok = false;
    buffers_[slot].mapAsync(wgpu::MapMode::Read, 0, std::size_t(bytes),
                            [&](wgpu::MapAsyncStatus status, std::string_view) {
                              ok = status == wgpu::MapAsyncStatus::Success;
                            });
    if (ok) {
      const void* data = buffers_[slot].getConstMappedRange(0, std::size_t(bytes));
      if (data)
        std::memcpy(out, data, std::size_t(bytes));
      else
        ok = false;
      // The buffer has to be unmapped before a later frame can copy into it again.
      buffers_[slot].unmap();
    }
    mapped = mapped && ok;
  };
  if (picture) readBack(kReadColour, result, pixels * 16, picture);
  if (depth) readBack(kReadDepth, buffers_[kOutDepth], pixels * 4, depth);
  lastFrameMs_ = msSince(start);
  if (logging())
    std::fprintf(stderr, "[native raster] %dx%d ss %d, %zu triangles, %zu passes: %.1f ms\n",
                 work.width, work.height, work.ss, work.triI.size() / 8, work.passes.size(),
                 lastFrameMs_);
  return mapped;
}

// ---------------------------------------------------------------- present

bool RasterWgpu::keep(const float* picture, int width, int height) {
  // Takes a finished picture of four floats per pixel, with no gaps between rows, to be presented
  // like a rendered one. The kept size changes only once the buffer is known to be valid.
  if (!picture || width < 1 || height < 1) return false;
  const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 16;
  std::uint64_t keptCap = kept_ ? kept_.size() : 0;
  ensureBuffer(kept_, keptCap, bytes, kStorageCopy);
  if (!kept_.valid()) return false;
  context_.queue().writeBuffer(kept_, 0, picture, bytes);
  keptWidth_ = width, keptHeight_ = height;
  return true;
}

// The picture is never presented larger than it was kept, and each side is limited on its own:
// 1920 by 1080 asked for at 2560 by 720 gives 1920 by 720. A size of 0 by 0 means there is nothing
// to present.
std::pair<int, int> RasterWgpu::presentSize(int width, int height) const {
  if (!kept_ || keptWidth_ < 1 || keptHeight_ < 1 || width < 1 || height < 1) return {0, 0};
  return {std::min(width, keptWidth_), std::min(height, keptHeight_)};
}

wgpu::Texture RasterWgpu::present(int width, int height) {
  if (!present_.built) present_ = compileKernel(kPresent, bindingsOf(kPresent));
  const auto [dw, dh] = presentSize(width, height);
  if (!present_ || dw < 1) return {};
  wgpu::TextureDescriptor d;
  d.label = "q3d presented picture";
  d.usage = wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::TextureBinding |
            wgpu::TextureUsage::StorageBinding;
  d.size = {std::uint32_t(dw), std::uint32_t(dh), 1};
  d.format = wgpu::TextureFormat::RGBA32Float;
  wgpu::Texture target = context_.device().createTexture(d);
  // The requested size is passed on unreduced. The other overload limits it in the same way and so
  // arrives at the size this texture was made with.
  if (!target.valid() || !present(width, height, target)) return {};
  return target;
}

// Draws into a texture the caller owns. It must be RGBA32Float and exactly the size that
// presentSize gives for the same request, or nothing is drawn and false comes back.
bool RasterWgpu::present(int width, int height, const wgpu::Texture& target) {
  if (!present_.built) present_ = compileKernel(kPresent, bindingsOf(kPresent));
  const auto [dw, dh] = presentSize(width, height);
  if (!present_ || dw < 1 || !target.valid() || target.width() != dw || target.height() != dh ||
      target.format() != wgpu::TextureFormat::RGBA32Float)
    return false;
  const PresentUniform u{std::uint32_t(keptWidth_), std::uint32_t(keptHeight_), std::uint32_t(dw),
                         std::uint32_t(dh)};
  const wgpu::Buffer uniform =
      context_.device().createBuffer({"q3d present uniform", kUniform, 16, false});
  context_.queue().writeBuffer(uniform, 0, &u, sizeof u);
  const wgpu::BindGroup group = context_.device().createBindGroup(
      present_.pipeline,
      std::vector<wgpu::BindGroupEntry>{{0, uniform, 0, UINT64_MAX, {}},
                                        {1, kept_, 0, UINT64_MAX, {}},
                                        {2, {}, 0, UINT64_MAX, target.createView()}});
  if (!group.valid()) return false;
  wgpu::CommandEncoder encoder = context_.device().createCommandEncoder();
  wgpu::ComputePassEncoder pass = encoder.beginComputePass();
  pass.setPipeline(present_.pipeline);
  pass.setBindGroup(0, group);
  pass.dispatchWorkgroups(groups(dw), groups(dh), 1);
  pass.end();
  context_.queue().submit(encoder.finish());
  return true;
}

} // namespace tarn::render
