#include "core/scene/scene_cache.h"

#include "core/base/memory_reuse.h"
#include "core/scene/scene_eval.h"
#include "core/scene/scene_frame.h"
#include "core/scene/scene_hash.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_set>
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

// The element of `list` for `layer`, looked for a few places on from `next`
// (which it moves past the one found): lists made by builds of one
// composition meet its layers in the same order but for those added,
// removed or moved, which are left to a slower search.
template <typename T>
const T* nearAhead(const std::vector<T>& list, std::size_t& next, ObjectId layer) {
  constexpr std::size_t kLookAhead = 8;
  for (std::size_t j = next; j < list.size() && j < next + kLookAhead; ++j)
    if (list[j].layer == layer) {
      next = j + 1;
      return &list[j];
    }
  return nullptr;
}

} // namespace

struct SceneCache::Entry {
  // Written by the builds that read the record, without the cache's lock.
  mutable std::atomic<std::uint64_t> lastUse{0}; // the build that last read or made it
  // The last build given a history that found the record serving.
  mutable std::atomic<std::uint64_t> vouched{0};
  std::shared_ptr<const Layer> source; // the layer as it was evaluated
  std::int32_t width = 0, height = 0;
  Rational rate;
  bool before = false;
  bool timed = false;
  Time t = 0; // read only when timed
  // Shared with the frames built from it, none of which may change it.
  SceneLayers::Shared record;
  std::uint64_t digest = 0; // sceneLayerHash(record)
  std::uint64_t serial = 0;

  // For a layer known not to have changed since the record last served.
  bool servesUnchanged(const CompData& comp, Time at, bool showingBefore) const {
    return width == comp.width && height == comp.height && rate == comp.frameRate &&
           before == showingBefore && (!timed || t == at);
  }
  bool serves(const Layer& layer, const CompData& comp, Time at, bool showingBefore) const {
    return servesUnchanged(comp, at, showingBefore) && *source == layer;
  }
};

std::size_t SceneCache::KeyHash::operator()(const Key& k) const noexcept {
  return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.comp) * 0x9e3779b97f4a7c15ull ^
                                    static_cast<std::uint64_t>(k.layer));
}

// One frame build: takes records that still serve and keeps new ones.
class SceneCache::Build final : public LayerRecords {
public:
  // `vouching`: the project is a revision of an edit history. `trustFrom`:
  // the last build under that history (0: none), whose records still serve
  // the layers outside `touched`; `trusted`, the records it took or made.
  // `made` and `taken` are empty lists whose room it may use.
  Build(SceneCache& cache, ObjectId comp, bool before, std::uint64_t serial, bool vouching,
        std::uint64_t trustFrom, std::shared_ptr<const std::vector<Taken>> trusted,
        std::unordered_set<ObjectId> touched, std::vector<Made> made, std::vector<Taken> taken)
      : cache_(cache), comp_(comp), before_(before), build_(serial), vouching_(vouching),
        trustFrom_(trustFrom), trusted_(std::move(trusted)), touched_(std::move(touched)),
        records_(std::move(made)), taken_(std::move(taken)) {}

  SceneLayers::Shared layer(const Project& project, const CompData& comp, const Layer& layer,
                            Time t, const SceneCamera& camera) override {
    const EvalThreadState& state = evalThreadState();
    // Samples, copies at other times and nested frames are built as always.
    const bool own = state.subframeOffset == 0 && state.timeSampleDepth == 0 &&
                     !state.offsetCopyActive && state.precompDepth == 0;
    const Key key{comp_, layer.id};
    if (own && records_.empty()) {
      records_.reserve(listRoom(comp.layers.size()));
      if (vouching_) taken_.reserve(listRoom(comp.layers.size()));
    }
    // A layer no edit touched since the last build that took its record:
    // found beside the last build's list, it serves without a lookup.
    if (own && trusted_ && !touched_.contains(layer.id))
      if (const Taken* was = nearAhead(*trusted_, cursor_, layer.id);
          was && was->entry->servesUnchanged(comp, t, before_)) {
        take(was->entry, layer.id);
        return was->entry->record;
      }
    std::shared_ptr<const Entry> held;
    bool serves = false;
    if (own) {
      const std::lock_guard<std::mutex> lock(cache_.mutex_);
      if (auto it = cache_.entries_.find(key); it != cache_.entries_.end()) {
        held = it->second;
        serves = trustFrom_ != 0 &&
                 held->vouched.load(std::memory_order_relaxed) == trustFrom_ &&
                 !touched_.contains(layer.id) && held->servesUnchanged(comp, t, before_);
      }
    }
    if (!serves && held && held->serves(layer, comp, t, before_)) {
      ++compared_;
      serves = true;
    }
    if (serves) {
      take(held, layer.id);
      return held->record;
    }
    auto sl = std::make_shared<SceneLayer>(sceneLayer(project, comp, layer, t, 0, camera));
    ++evaluated_;
    if (!own) return sl;
    const Keeping k = keeping(layer);
    // A rig's pins are moved to rest after the build: such a record is not kept.
    if (!k.keep || !sl->pins.empty()) {
      records_.push_back({layer.id, kNoRecord, 0});
      return sl;
    }
    auto entry = std::make_shared<Entry>();
    entry->lastUse.store(build_, std::memory_order_relaxed);
    entry->vouched.store(vouching_ ? build_ : 0, std::memory_order_relaxed);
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
    entry->digest = sceneLayerHash(*sl);
    {
      const std::lock_guard<std::mutex> lock(cache_.mutex_);
      entry->serial = cache_.nextSerial_++;
      records_.push_back({layer.id, entry->serial, entry->digest});
      if (vouching_) taken_.push_back({layer.id, entry});
      cache_.entries_[key] = std::move(entry);
    }
    return sl;
  }

  // The records' serials in the frame's order, and every layer's hash (a
  // record's as kept, any other layer's made now). The serials are empty
  // unless every layer of the frame is a record.
  void recordsOf(const SceneFrame& frame, std::vector<std::uint64_t>& serials,
                 std::vector<std::uint64_t>& hashes) {
    bool all = true;
    serials.reserve(frame.layers.size());
    hashes.reserve(listRoom(frame.layers.size()));
    // The build met the frame's layers in the frame's order, but for those
    // that draw nothing (left out of the frame) and 3D layers sorted by
    // depth: each is looked for a few places on first, and by id only where
    // the orders part.
    std::size_t next = 0;
    std::vector<Made> byLayer;
    const auto madeOf = [&](ObjectId id) -> const Made* {
      if (const Made* made = nearAhead(records_, next, id)) return made;
      if (byLayer.empty() && !records_.empty()) {
        byLayer = records_;
        std::sort(byLayer.begin(), byLayer.end(),
                  [](const Made& a, const Made& b) { return a.layer < b.layer; });
      }
      const auto it = std::lower_bound(byLayer.begin(), byLayer.end(), id,
                                       [](const Made& m, ObjectId id) { return m.layer < id; });
      return it == byLayer.end() || it->layer != id ? nullptr : &*it;
    };
    for (const SceneLayer& l : frame.layers) {
      const Made* made = madeOf(l.id);
      if (!made || made->serial == kNoRecord) {
        all = false;
        hashes.push_back(sceneLayerHash(l));
        continue;
      }
      serials.push_back(made->serial);
      hashes.push_back(made->digest);
    }
    if (!all) serials.clear();
  }

  // The records this build took or made, in the order it met their layers.
  std::vector<Taken> takeTaken() { return std::move(taken_); }
  // The layers it met, for their room; the last build's list is no longer
  // followed.
  std::vector<Made> takeMade() {
    trusted_.reset();
    return std::move(records_);
  }

  std::uint64_t evaluated() const { return evaluated_; }
  std::uint64_t reused() const { return reused_; }
  std::uint64_t compared() const { return compared_; }

private:
  // A record served this build (and this build's revision of the history).
  void take(const std::shared_ptr<const Entry>& entry, ObjectId layer) {
    entry->lastUse.store(build_, std::memory_order_relaxed);
    if (vouching_) {
      entry->vouched.store(build_, std::memory_order_relaxed);
      taken_.push_back({layer, entry});
    }
    records_.push_back({layer, entry->serial, entry->digest});
    ++reused_;
  }

  SceneCache& cache_;
  ObjectId comp_;
  bool before_;
  std::uint64_t build_;
  bool vouching_;
  std::uint64_t trustFrom_;
  std::shared_ptr<const std::vector<Taken>> trusted_;
  std::size_t cursor_ = 0; // in trusted_
  std::unordered_set<ObjectId> touched_;
  // The layers this build met, in build order: the records it served or
  // made, and those it made no record of (kNoRecord).
  static constexpr std::uint64_t kNoRecord = 0;
  std::vector<Made> records_;
  std::vector<Taken> taken_; // when vouching
  std::uint64_t evaluated_ = 0, reused_ = 0, compared_ = 0;
};

SceneCache::SceneCache() = default;
SceneCache::~SceneCache() = default;

EvaluatedScene SceneCache::evaluate(const Project& project, ObjectId compId, Time t,
                                    bool showingBefore,
                                    const std::function<void(SceneFrame&)>& pinsAtRest,
                                    const EditHistory* history) {
  const Key memoKey{compId, showingBefore ? 1 : 0};
  std::uint64_t serial = 0;
  std::optional<Vouched> last;
  Scratch scratch;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    serial = ++builds_;
    if (auto it = vouched_.find(memoKey); history && it != vouched_.end()) last = it->second;
    scratch = std::exchange(spare_, {});
  }
  // What changed in this composition since the last build under the same
  // history; a change to the composition itself leaves nothing to trust.
  std::uint64_t trustFrom = 0;
  std::shared_ptr<const std::vector<Taken>> trusted;
  std::unordered_set<ObjectId> touched;
  std::vector<std::pair<ObjectId, ObjectId>> changes;
  if (last && last->history == history->id() && last->revision <= history->revision() &&
      history->changedSince(last->revision, changes)) {
    trustFrom = last->build;
    trusted = std::move(last->taken);
    for (const auto& [item, layer] : changes) {
      if (item != compId) continue;
      if (layer == 0) {
        trustFrom = 0;
        trusted = nullptr;
        break;
      }
      touched.insert(layer);
    }
  }
  last.reset(); // the list it holds is followed by the build alone
  Build build(*this, compId, showingBefore, serial, history != nullptr, trustFrom,
              std::move(trusted), std::move(touched), std::move(scratch.made),
              std::move(scratch.taken));
  auto frame =
      std::make_shared<SceneFrame>(buildSceneFrame(project, compId, t, showingBefore, build));
  if (pinsAtRest) pinsAtRest(*frame);

  // Records carry no pins, so pinsAtRest left a frame of records as built.
  std::vector<std::uint64_t> serials, layerHashes = std::move(scratch.hashes);
  build.recordsOf(*frame, serials, layerHashes);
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
  if (!known) out.hash = sceneFrameHash(*frame, layerHashes);
  std::vector<Made> made = build.takeMade();
  made.clear();
  layerHashes.clear();
  std::shared_ptr<std::vector<Taken>> replaced;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_.evaluated += build.evaluated();
    counts_.reused += build.reused();
    counts_.compared += build.compared();
    if (history) {
      Vouched& kept = vouched_[memoKey];
      replaced = std::move(kept.taken);
      kept = Vouched{history->id(), history->revision(), serial,
                     std::make_shared<std::vector<Taken>>(build.takeTaken())};
    }
    if (known) {
      ++counts_.hashReused;
    } else {
      ++counts_.hashed;
      if (!serials.empty()) memos_[memoKey] = Memo{std::move(serials), header, out.hash};
    }
    sweep(serial);
    if (spare_.made.capacity() < made.capacity()) spare_.made = std::move(made);
    if (spare_.hashes.capacity() < layerHashes.capacity()) spare_.hashes = std::move(layerHashes);
  }
  // The list the new one replaced, once no build follows it any more, lets
  // its records go outside the lock and keeps its room for the next build.
  if (replaced && replaced.use_count() == 1) {
    replaced->clear();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.taken.capacity() < replaced->capacity()) spare_.taken = std::move(*replaced);
  }
  out.scene = std::move(frame);
  return out;
}

void SceneCache::sweep(std::uint64_t build) {
  if (build % kSweepEvery != 0) return;
  // A list no build has followed for as long lets its records go too.
  for (auto& [key, last] : vouched_)
    if (last.build + kUnusedBuilds < build) last.taken.reset();
  entries_.eraseIf([build](const Key&, const std::shared_ptr<const Entry>& entry) {
    return entry->lastUse.load(std::memory_order_relaxed) + kUnusedBuilds < build;
  });
}

SceneCache::Counts SceneCache::counts() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void SceneCache::clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  memos_.clear();
  vouched_.clear();
}

} // namespace tarn::core
