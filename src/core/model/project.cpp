/*
 * Resolves ids and property addresses to the objects of a project and answers questions built on
 * that, such as whether a composition has sound or uses another one. Item and layer lookups go
 * through indexById, which tries a table of the calling thread before it scans the vector.
 * Property lookups first split off a modifier setting, then find the owner by layer, effect and
 * key. The remaining functions derive durations and warnings or rewrite layer ids inside
 * properties. Pointers handed out lead into the project's own vectors, so an edit that moves
 * elements invalidates them.
 */
#include "core/model/project.h"

#include "core/base/flat_table.h"
#include "core/base/numeric.h"
#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/transform_sets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace tarn::core {

namespace {

// Guards the divisions by den and the rounding to frames: a rate with either part 0 has no frames.
bool hasFrames(Rational r) { return r.num != 0 && r.den != 0; }

// A modifier setting address: the first "#" followed by one or more digits
// up to the first "/" after it.
struct SettingAddress {
  // Both views point into the parsed string and are valid only as long as it is.
  std::string_view key;
  std::size_t index = 0;
  std::string_view setting;
};

// "transform.position#2/amount" gives the key transform.position, index 2 and setting amount.
// Anything but digits between the first "#" and the slash makes the whole string an ordinary key,
// while the setting may itself contain "#" or "/".
std::optional<SettingAddress> parseSettingAddress(std::string_view match) {
  const auto hash = match.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const auto slash = match.find('/', hash + 1);
  if (slash == std::string_view::npos || slash == hash + 1) return std::nullopt;
  std::size_t index = 0;
  for (std::size_t i = hash + 1; i < slash; ++i) {
    const char c = match[i];
    if (c < '0' || c > '9') return std::nullopt;
    // An index too large for any modifier list cannot address a setting.
    if (index > 100'000'000) return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return SettingAddress{match.substr(0, hash), index, match.substr(slash + 1)};
}

// Id-to-index tables behind the lookups, one set per thread so that readers
// on several threads never share or lock them. Every hit is checked against
// the vectors themselves, so an edit made anywhere can only turn a hit into
// a miss; a miss scans as before and rebuilds the table when the scan finds
// the entry. Short lists are scanned directly.
constexpr std::size_t kScanLimit = 16;

// is_transparent together with std::equal_to<> lets the table be searched with a string_view,
// without building a std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct IdHash {
  std::size_t operator()(ObjectId id) const { return static_cast<std::size_t>(id); }
};
// An insertion near the top of a long list moves every index after it: the
// table is laid out again then, with no allocation per entry.
using IdTable = FlatTable<ObjectId, std::uint32_t, IdHash>;
using KeyTable = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

struct LayerKey {
  ObjectId comp = 0, layer = 0;
  bool operator==(const LayerKey&) const = default;
};
struct LayerKeyHash {
  std::size_t operator()(const LayerKey& k) const {
    // The multiplication makes the order count; a plain xor would give the pairs (3, 5) and (5, 3)
    // the same hash.
    return std::hash<ObjectId>{}(k.comp) * 0x9e3779b97f4a7c15ULL ^ std::hash<ObjectId>{}(k.layer);
  }
};

struct LookupTables {
  // Compared as an address and not followed, so it may outlive its project. A new project at the
  // same address inherits old indexes, which the check on each hit has to catch.
  const Project* owner = nullptr;
  IdTable items;
  std::unordered_map<ObjectId, IdTable> layers;                  // by composition
  std::unordered_map<LayerKey, KeyTable, LayerKeyHash> contents; // by layer
};

LookupTables& lookupTables(const Project& p) {
  // Each thread keeps tables for four projects. A fifth one takes over the slots in turn, which
  // costs the displaced project only new scans. A returned reference should not be kept past
  // further calls, as its slot may be reused.
  constexpr std::size_t kProjects = 4;
  thread_local std::array<LookupTables, kProjects> tables;
  thread_local std::size_t next = 0;
  for (LookupTables& t : tables)
    if (t.owner == &p) return t;
  LookupTables& t = tables[next];
  next = (next + 1) % kProjects;
  t = LookupTables{};
  t.owner = &p;
  return t;
}

// The index of the first element with `id`, or -1.
template <class T>
std::ptrdiff_t indexById(const std::vector<T>& list, ObjectId id, IdTable* table) {
  // table is null for short lists. The size is tested before the element is read, because the list
  // may have shrunk since the table was filled.
  if (table) {
    const auto* at = table->find(id);
    if (at && at->second < list.size() && list[at->second].id == id) return at->second;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id != id) continue;
    if (table) {
      table->clear();
      table->reserve(list.size());
      // Filled from the back so that the first of several equal ids is written last and wins, as
      // in the scan: ids 7, 9, 7 leave 7 at index 0.
      for (std::size_t j = list.size(); j-- > 0;)
        (*table)[list[j].id] = static_cast<std::uint32_t>(j);
    }
    return static_cast<std::ptrdiff_t>(i);
  }
  // A failed search is not remembered, so an unknown id scans the whole list on each call.
  return -1;
}

// The scheme of indexById for content keys. The stored index counts only if the property there
// still has this key; otherwise the layer is asked and the table rebuilt.
const Property* contentByKey(const Project& p, ObjectId comp, const Layer& l,
                             std::string_view key) {
  if (l.contents.size() <= kScanLimit) return l.contentProperty(key);
  // Keyed by composition and layer together, since a layer is looked up within its composition.
  KeyTable& table = lookupTables(p).contents[LayerKey{comp, l.id}];
  const auto it = table.find(key);
  if (it != table.end() && it->second < l.contents.size() && l.contents[it->second].match == key)
    return &l.contents[it->second];
  const Property* found = l.contentProperty(key);
  if (found) {
    table.clear();
    for (std::size_t j = l.contents.size(); j-- > 0;)
      table.insert_or_assign(l.contents[j].match, static_cast<std::uint32_t>(j));
  }
  return found;
}

// Layer 0 addresses the renderer settings of the composition, and effect 0 the layer's own
// properties. Those are tried in the order transform, contents, material, so a key present in two
// lists gives the earlier one. An effect without a layer finds nothing.
const Property* findPlain(const Project& p, ObjectId comp, ObjectId layer, ObjectId effect, std::string_view key) {
  if (layer != 0) {
    const Layer* l = p.findLayer(comp, layer);
    if (!l) return nullptr;
    if (effect == 0) {
      if (const Property* q = l->transformProperty(key)) return q;
      if (const Property* q = contentByKey(p, comp, *l, key)) return q;
      return l->materialProperty(key);
    }
    const EffectInstance* e = l->findEffect(effect);
    return e ? e->param(key) : nullptr;
  }
  const CompData* c = p.findComp(comp);
  if (!c || effect != 0) return nullptr;
  return c->rendererProperty(key);
}

// Paths on this platform are case-sensitive: only the separators are made alike.
std::string normalisedPath(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Depth arguments come from callers; a negative one must not lengthen the walk.
int startDepth(int depth) {
  return depth < 0 ? 0 : depth;
}

// Searches depth first through nested composition layers. The shared visited set ends loops and
// keeps a composition used in many places from being searched again.
bool usesComp(const Project& p, ObjectId a, ObjectId b, std::unordered_set<ObjectId>& visited) {
  if (a == b) return true;
  if (!visited.insert(a).second) return false; // already searched, or a loop
  const CompData* c = p.findComp(a);
  if (!c) return false;
  for (const Layer& l : c->layers)
    if (l.kind == LayerKind::Comp && usesComp(p, l.source, b, visited)) return true;
  return false;
}

} // namespace

// ---- FootageData ----

std::int64_t FootageData::frameCount() const {
  // Stills and footage without a usable rate count as one frame, and so does any length that
  // rounds below 2. At 30000/1001 frames a second, 10.01 seconds make 300 frames.
  if (!video || !hasFrames(rate)) return 1;
  const double n = static_cast<double>(rate.num) / static_cast<double>(rate.den) * toSeconds(duration);
  const std::int64_t count = saturateToInt64(std::round(n));
  return count < 2 ? 1 : count;
}

std::int64_t FootageData::frameAt(Time sourceTime) const {
  if (!video || !hasFrames(rate)) return 0;
  // The small addition keeps a time on a frame boundary in its own frame when the product comes
  // out as 2.9999999 instead of 3.
  const double f =
      std::floor(static_cast<double>(rate.num) / static_cast<double>(rate.den) * toSeconds(sourceTime) + 1e-6);
  // frameCount is at least 1, so the upper limit is never below 0; times past the end show the
  // last frame.
  return std::clamp<std::int64_t>(saturateToInt64(f), 0, frameCount() - 1);
}

// ---- CompData ----

CompData::CompData() : renderer(defaultRendererProperties()) {}

// Starts at 0, so a composition without layers, or with only cameras and lights, gives 0.
Time CompData::latestOutPoint() const {
  Time latest = 0;
  for (const Layer& l : layers)
    if (!isCameraOrLight(l.kind)) latest = std::max(latest, l.out);
  return latest;
}

bool CompData::uses25D(Time t) const {
  const Property* engine = rendererProperty(keys::rendererEngine);
  if (!engine) return false;
  const Value v = engine->keyframeValueAt(t);
  // A missing property or a value that is not an integer counts as another engine.
  const auto* index = std::get_if<std::int64_t>(&v);
  return index && *index == kEngine25D;
}

// Looks only at the kinds of layers, not at the engine now set, so the caller decides when the
// warning applies.
std::optional<std::string> CompData::rendererWarning() const {
  for (const Layer& l : layers)
    if (needs3DEngine(l.kind))
      return std::string("Tarn's 2.5D draws flat layers only. This comp has 3D models, 3D Shapes or lights: they "
                         "need Tarn's Rasterizer or Raytracer.");
  return std::nullopt;
}

// ---- Item, PropertyRef ----

std::string_view itemTypeName(const Item& item) {
  // Indexed by the position in the variant: the names have to keep the order of its alternatives.
  constexpr std::string_view names[] = {"comp", "footage", "solid", "folder"};
  return names[item.data.index()];
}

// Gives text such as "1:2:0:transform.position". The match comes last, so a colon inside it cannot
// blur the three numbers.
std::string PropertyRef::key() const {
  return std::to_string(comp) + ":" + std::to_string(layer) + ":" + std::to_string(effect) + ":" + match;
}

// ---- Project lookups ----

Item* Project::findItem(ObjectId id) { return const_cast<Item*>(static_cast<const Project*>(this)->findItem(id)); }

const Item* Project::findItem(ObjectId id) const {
  const std::ptrdiff_t i =
      indexById(items, id, items.size() <= kScanLimit ? nullptr : &lookupTables(*this).items);
  return i < 0 ? nullptr : &items[static_cast<std::size_t>(i)];
}

CompData* Project::findComp(ObjectId id) {
  return const_cast<CompData*>(static_cast<const Project*>(this)->findComp(id));
}

const CompData* Project::findComp(ObjectId id) const {
  const Item* i = findItem(id);
  return i ? i->comp() : nullptr;
}

Layer* Project::findLayer(ObjectId comp, ObjectId layer) {
  return const_cast<Layer*>(static_cast<const Project*>(this)->findLayer(comp, layer));
}

const Layer* Project::findLayer(ObjectId comp, ObjectId layer) const {
  const CompData* c = findComp(comp);
  if (!c) return nullptr;
  // Reached only once the composition is known to exist, so requests for unknown ids create no
  // empty tables.
  IdTable* table = c->layers.size() <= kScanLimit ? nullptr : &lookupTables(*this).layers[comp];
  const std::ptrdiff_t i = indexById(c->layers, layer, table);
  return i < 0 ? nullptr : &c->layers[static_cast<std::size_t>(i)];
}

int Project::layerIndex(ObjectId comp, ObjectId layer) const {
  const Layer* l = findLayer(comp, layer);
  // findLayer returns a pointer into the same vector, so the difference is the index, and findComp
  // cannot be null at this point.
  return l ? static_cast<int>(l - findComp(comp)->layers.data()) : -1;
}

Property* Project::findProperty(const PropertyRef& ref) {
  return const_cast<Property*>(static_cast<const Project*>(this)->findProperty(ref));
}

const Property* Project::findProperty(const PropertyRef& ref) const {
  // "transform.position#1/amount" leads to the second modifier of transform.position. An index
  // past its list gives null, while a match that does not parse is looked up whole.
  if (auto address = parseSettingAddress(ref.match)) {
    const Property* owner = findPlain(*this, ref.comp, ref.layer, ref.effect, address->key);
    if (!owner || address->index >= owner->modifiers.size()) return nullptr;
    return owner->modifiers[address->index].setting(address->setting);
  }
  return findPlain(*this, ref.comp, ref.layer, ref.effect, ref.match);
}

ObjectId Project::findFootageByPath(std::string_view path) const {
  const std::string wanted = normalisedPath(path);
  for (const Item& i : items) {
    const FootageData* f = i.footage();
    // Footage without a path is skipped, so an empty request finds nothing. The first match wins,
    // and 0 means none.
    if (f && !f->path.empty() && normalisedPath(f->path) == wanted) return i.id;
  }
  return 0;
}

// ---- pictures, sound, nesting ----

bool Project::isSoundOnly(const Layer& layer) const {
  if (layer.streams == LayerStreams::Sound) return true;
  if (layer.kind != LayerKind::Footage) return false;
  const Item* i = findItem(layer.source);
  const FootageData* f = i ? i->footage() : nullptr;
  return f && f->audioOnly;
}

bool Project::hasPicture(const Layer& layer) const { return kindHasPicture(layer.kind) && !isSoundOnly(layer); }

bool Project::hasAudio(const Layer& layer) const {
  if (layer.streams == LayerStreams::Picture) return false;
  if (layer.kind == LayerKind::Comp) return compHasAudio(layer.source, 0);
  if (layer.kind != LayerKind::Footage) return false;
  const Item* i = findItem(layer.source);
  const FootageData* f = i ? i->footage() : nullptr;
  return f && f->audio;
}

// Narrower than hasPicture: only footage with moving pictures passes, so stills and nested
// compositions do not.
bool Project::hasVideo(const Layer& layer) const {
  if (layer.kind != LayerKind::Footage || layer.streams == LayerStreams::Sound) return false;
  const Item* i = findItem(layer.source);
  const FootageData* f = i ? i->footage() : nullptr;
  return f && !f->audioOnly && f->video;
}

bool Project::compHasAudio(ObjectId comp, int depth) const {
  depth = startDepth(depth);
  const CompData* c = findComp(comp);
  // The depth limit also ends the walk when compositions contain each other, since no visited set
  // is kept here.
  if (!c || depth > kMaxCompDepth) return false;
  for (const Layer& l : c->layers) {
    if (l.streams == LayerStreams::Picture) continue;
    if (l.kind == LayerKind::Comp) {
      if (compHasAudio(l.source, depth + 1)) return true;
      continue;
    }
    const Item* i = findItem(l.source);
    const FootageData* f = i ? i->footage() : nullptr;
    if (f && f->audio) return true;
  }
  return false;
}

bool Project::compHasPicture(ObjectId comp, int depth) const {
  depth = startDepth(depth);
  const CompData* c = findComp(comp);
  if (!c || depth > kMaxCompDepth) return false;
  for (const Layer& l : c->layers) {
    if (l.streams == LayerStreams::Sound || isSoundOnly(l) || !kindHasPicture(l.kind)) continue;
    // A nested composition counts only if something inside it has a picture, so an empty one does
    // not make its parent visible.
    if (l.kind != LayerKind::Comp || compHasPicture(l.source, depth + 1)) return true;
  }
  return false;
}

ObjectId Project::takeId() {
  // Tested before the increment, so a failed call leaves nextId unchanged and no id at or above
  // the limit is handed out.
  if (nextId >= kIdLimit)
    throw std::runtime_error(
        "the project has no room for new ids; save it under a new name and start a new project");
  return nextId++;
}

// True as well when a equals b, even for an id that does not exist, so a test before nesting also
// rejects putting a composition into itself.
bool Project::compUsesComp(ObjectId a, ObjectId b) const {
  std::unordered_set<ObjectId> visited;
  return usesComp(*this, a, b, visited);
}

// ---- free queries ----

const std::vector<JointParams>& jointTable() {
  // Built on the first call and kept until the program ends, which is why findJoint can return
  // pointers into it.
  static const std::vector<JointParams> table = {
      {"tarn.physicsPin", "joint.pin.to", "joint.pin.point", "", "joint.pin.break", "joint.pin.breakFrame", ""},
      {"tarn.physicsSpring", "joint.spring.to", "joint.spring.point", "joint.spring.target", "joint.spring.break",
       "joint.spring.breakFrame", "joint.spring.line"},
      {"tarn.physicsRope", "joint.rope.to", "joint.rope.point", "joint.rope.target", "joint.rope.break",
       "joint.rope.breakFrame", "joint.rope.line"},
      {"tarn.physicsWeld", "joint.weld.to", "", "", "joint.weld.break", "joint.weld.breakFrame", "joint.weld.line"},
      {"tarn.physicsMotor", "joint.motor.to", "joint.motor.point", "", "joint.motor.break", "joint.motor.breakFrame",
       ""},
  };
  return table;
}

const JointParams* findJoint(std::string_view effectId) {
  for (const JointParams& j : jointTable())
    if (j.effect == effectId) return &j;
  return nullptr;
}

Vec2 itemSize(const Item& item) {
  if (const auto* c = std::get_if<CompData>(&item.data)) return {double(c->width), double(c->height)};
  if (const auto* f = std::get_if<FootageData>(&item.data)) return {double(f->width), double(f->height)};
  if (const auto* s = std::get_if<SolidData>(&item.data)) return {double(s->width), double(s->height)};
  return {0, 0};
}

// Walks upwards from a and reports whether q is met; a itself counts. A missing layer ends the
// walk like a missing parent, and the step limit ends it when parents form a loop.
bool isInParentChain(const Project& project, ObjectId comp, ObjectId q, ObjectId a) {
  if (!project.findComp(comp) || a == 0) return false;
  for (int step = 0; step < kMaxParentDepth && a != 0; ++step) {
    if (a == q) return true;
    const Layer* l = project.findLayer(comp, a);
    a = l ? l->parent : 0;
  }
  return false;
}

Time autoDuration(const CompData& comp) {
  // The default duration is the least a composition gets, however short its layers are. Rounding
  // up keeps the last layer's final partial frame inside.
  const Time t = std::max(comp.latestOutPoint(), kDefaultCompDuration);
  // A rate without frames has no boundary to round to.
  if (!hasFrames(comp.frameRate)) return t;
  return roundUpToFrame(t, comp.frameRate);
}

namespace {

using Mapping = std::function<ObjectId(ObjectId)>;

void remapValue(Value& v, const Mapping& mapping) {
  // Only positive integers are taken as ids, so 0 stays 0 and values of other kinds are left
  // alone.
  if (auto* id = std::get_if<std::int64_t>(&v); id && *id > 0) *id = mapping(*id);
}

// Settings of modifiers are properties and may carry modifiers themselves;
// a damaged file could nest them without end, so the walk is bounded.
constexpr int kMaxSettingDepth = 8;

void remapBounded(Property& property, const Mapping& mapping, int depth) {
  // Both the static value and each keyframe can hold an id. The modifiers below are walked even if
  // this property is no reference, since their settings may be.
  if (isLayerReferenceKey(property.match)) {
    remapValue(property.value, mapping);
    for (Keyframe& k : property.keys) remapValue(k.v, mapping);
  }
  // The property itself is depth 0; settings at depth 8 are still remapped, but modifiers on those
  // are not.
  if (depth >= kMaxSettingDepth) return;
  for (Modifier& m : property.modifiers)
    for (Property& s : m.settings) remapBounded(s, mapping, depth + 1);
}

} // namespace

// Decides which integers remapping treats as layer ids. A new key that holds one has to be listed
// here or have a definition with layerPicker set, or copied layers would keep the old ids.
bool isLayerReferenceKey(std::string_view key) {
  if (key == "particles.layer" || key == "audio.layer" || key == "proximity.target" || key == "polyline.layer" ||
      key == "track.layer")
    return true;
  const ParamDef* def = findParamDef(key);
  return def && def->layerPicker;
}

void remapPropertyLayerRefs(Property& property, const Mapping& mapping) { remapBounded(property, mapping, 0); }

void remapLayerRefs(Layer& layer, const std::function<ObjectId(ObjectId)>& mapping) {
  // 0 means no layer and is not passed to the mapping. The layer's own id and its source stay as
  // they are, so a caller that renumbers layers sets the id itself.
  for (ObjectId* id : {&layer.parent, &layer.matte, &layer.link})
    if (*id != 0) *id = mapping(*id);
  for (auto* list : {&layer.transform, &layer.contents, &layer.material})
    for (Property& p : *list) remapPropertyLayerRefs(p, mapping);
  for (EffectInstance& e : layer.effects)
    for (Property& p : e.params) remapPropertyLayerRefs(p, mapping);
}

std::optional<std::string> blendModeWarning(const Layer& layer, const CompData* comp) {
  if (!layer.threeD) return std::nullopt;
  // The engine is judged at time 0 only. Without a composition a 3D layer gets the warning.
  if (comp && comp->uses25D(0)) return std::nullopt;
  return std::string("Blend modes work on 2D layers and with Tarn's 2.5D; the 3D engine lays 3D layers over normally.");
}

} // namespace tarn::core
