#include "core/scene/scene_cache.h"

#include "core/scene/scene_eval.h"
#include "core/scene/scene_frame.h"
#include "core/scene/scene_hash.h"

#include <utility>

namespace tarn::core {

namespace {

// Builds between two sweeps, and how long a record stays unused before a
// sweep lets it go.
constexpr std::uint64_t kSweepEvery = 32;
constexpr std::uint64_t kUnusedBuilds = 64;

bool readsBeyondItself(const Property& p) {
  return (p.expressionEnabled && !p.expression.empty()) || !p.modifiers.empty();
}

struct Keeping {
  bool keep = false;
  bool timed = false; // its value changes with the time
};

// Whether the layer's record may be kept, and whether it depends on the time.
Keeping keeping(const Layer& layer) {
  switch (layer.kind) {
  case LayerKind::Null:
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Text:
  case LayerKind::Shape:
  case LayerKind::Star:
    break;
  default:
    return {};
  }
  if (layer.source != 0 || layer.parent != 0 || layer.matte != 0 || layer.link != 0 ||
      layer.lineOf != 0 || layer.lineEffect != 0 || layer.threeD || layer.physics ||
      !layer.effects.empty() || layer.grade || layer.textAnimator)
    return {};
  Keeping k{true, layer.pictureFade.isPresent()};
  for (const std::vector<Property>* list : {&layer.contents, &layer.transform, &layer.material})
    for (const Property& p : *list) {
      if (readsBeyondItself(p)) return {};
      k.timed = k.timed || p.keys.size() > 1;
    }
  return k;
}

// Everything of a frame but its layers, hashed as the frame hash feeds it.
std::uint64_t headerHash(const SceneFrame& frame) {
  SceneFrame head;
  head.width = frame.width;
  head.height = frame.height;
  head.background = frame.background;
  head.camera = frame.camera;
  head.lights = frame.lights;
  head.render = frame.render;
  head.quickPreview = frame.quickPreview;
  head.customView = frame.customView;
  return sceneFrameHash(head);
}

} // namespace

struct SceneCache::Entry {
  std::shared_ptr<const Layer> source; // the layer as it was evaluated
  std::int32_t width = 0, height = 0;
  Rational rate;
  bool before = false;
  bool timed = false;
  Time t = 0; // read only when timed
  SceneLayer record;
  std::uint64_t serial = 0;

  bool serves(const Layer& layer, const CompData& comp, Time at, bool showingBefore) const {
    return width == comp.width && height == comp.height && rate == comp.frameRate &&
           before == showingBefore && (!timed || t == at) && *source == layer;
  }
};

std::size_t SceneCache::KeyHash::operator()(const Key& k) const noexcept {
  return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.comp) * 0x9e3779b97f4a7c15ull ^
                                    static_cast<std::uint64_t>(k.layer));
}

// One frame build: takes records that still serve and keeps new ones.
class SceneCache::Build final : public LayerRecords {
public:
  Build(SceneCache& cache, ObjectId comp, bool before, std::uint64_t serial)
      : cache_(cache), comp_(comp), before_(before), build_(serial) {}

  SceneLayer layer(const Project& project, const CompData& comp, const Layer& layer, Time t,
                   const SceneCamera& camera) override {
    const EvalThreadState& state = evalThreadState();
    // Samples, copies at other times and nested frames are built as always.
    const bool own = state.subframeOffset == 0 && state.timeSampleDepth == 0 &&
                     !state.offsetCopyActive && state.precompDepth == 0;
    const Key key{comp_, layer.id};
    std::shared_ptr<const Entry> held;
    if (own) {
      const std::lock_guard<std::mutex> lock(cache_.mutex_);
      if (auto it = cache_.entries_.find(key); it != cache_.entries_.end()) {
        held = it->second.entry;
        it->second.lastUse = build_;
      }
    }
    if (held && held->serves(layer, comp, t, before_)) {
      serials_.emplace(layer.id, held->serial);
      ++reused_;
      return held->record;
    }
    SceneLayer sl = sceneLayer(project, comp, layer, t, 0, camera);
    ++evaluated_;
    if (!own) return sl;
    const Keeping k = keeping(layer);
    // A rig's pins are moved to rest after the build: such a record is not kept.
    if (!k.keep || !sl.pins.empty()) return sl;
    auto entry = std::make_shared<Entry>();
    // The same layer at another time shares the copy it was compared with.
    entry->source =
        held && *held->source == layer ? held->source : std::make_shared<const Layer>(layer);
    entry->width = comp.width;
    entry->height = comp.height;
    entry->rate = comp.frameRate;
    entry->before = before_;
    entry->timed = k.timed;
    entry->t = t;
    entry->record = sl;
    {
      const std::lock_guard<std::mutex> lock(cache_.mutex_);
      entry->serial = cache_.nextSerial_++;
      serials_.emplace(layer.id, entry->serial);
      cache_.entries_[key] = Slot{std::move(entry), build_};
    }
    return sl;
  }

  // The records' serials in the frame's order; empty unless every layer of
  // the frame is a record.
  std::vector<std::uint64_t> serialsOf(const SceneFrame& frame) const {
    std::vector<std::uint64_t> out;
    out.reserve(frame.layers.size());
    for (const SceneLayer& l : frame.layers) {
      const auto it = serials_.find(l.id);
      if (it == serials_.end()) return {};
      out.push_back(it->second);
    }
    return out;
  }

  std::uint64_t evaluated() const { return evaluated_; }
  std::uint64_t reused() const { return reused_; }

private:
  SceneCache& cache_;
  ObjectId comp_;
  bool before_;
  std::uint64_t build_;
  std::unordered_map<ObjectId, std::uint64_t> serials_;
  std::uint64_t evaluated_ = 0, reused_ = 0;
};

SceneCache::SceneCache() = default;
SceneCache::~SceneCache() = default;

EvaluatedScene SceneCache::evaluate(const Project& project, ObjectId compId, Time t,
                                    bool showingBefore,
                                    const std::function<void(SceneFrame&)>& pinsAtRest) {
  std::uint64_t serial = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    serial = ++builds_;
  }
  Build build(*this, compId, showingBefore, serial);
  auto frame =
      std::make_shared<SceneFrame>(buildSceneFrame(project, compId, t, showingBefore, build));
  if (pinsAtRest) pinsAtRest(*frame);

  // Records carry no pins, so pinsAtRest left a frame of records as built.
  std::vector<std::uint64_t> serials =
      frame->layers.empty() ? std::vector<std::uint64_t>() : build.serialsOf(*frame);
  const Key memoKey{compId, showingBefore ? 1 : 0};
  const std::uint64_t header = serials.empty() ? 0 : headerHash(*frame);
  EvaluatedScene out;
  bool known = false;
  if (!serials.empty()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = memos_.find(memoKey);
        it != memos_.end() && it->second.header == header && it->second.serials == serials) {
      out.hash = it->second.hash;
      known = true;
    }
  }
  if (!known) out.hash = sceneFrameHash(*frame);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_.evaluated += build.evaluated();
    counts_.reused += build.reused();
    if (known) {
      ++counts_.hashReused;
    } else {
      ++counts_.hashed;
      if (!serials.empty()) memos_[memoKey] = Memo{std::move(serials), header, out.hash};
    }
    sweep(serial);
  }
  out.scene = std::move(frame);
  return out;
}

void SceneCache::sweep(std::uint64_t build) {
  if (build % kSweepEvery != 0) return;
  std::erase_if(entries_,
                [build](const auto& item) { return item.second.lastUse + kUnusedBuilds < build; });
}

SceneCache::Counts SceneCache::counts() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void SceneCache::clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  memos_.clear();
}

} // namespace tarn::core
