#pragma once
// The project: a flat list of items (compositions, footage, solids, folders)
// and the read-only queries the rest of the program asks of it.
#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/layer.h"
#include "core/model/property.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::core {

inline constexpr Time kDefaultCompDuration = 5 * kTicksPerSecond;
// Nested compositions are followed at most this deep by the picture and
// sound tests.
inline constexpr int kMaxCompDepth = 16;
// Parent chains are followed at most this many steps.
inline constexpr int kMaxParentDepth = 64;

struct Marker {
  Time t = 0;
  Color color{1, 1, 1, 1};
  ObjectId source = 0; // 0 for a hand-placed marker, else the analysis that owns it
  std::int32_t kind = 0;
  bool operator==(const Marker&) const = default;
};

struct SolidData {
  Color color;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const SolidData&) const = default;
};

struct FolderData {
  bool operator==(const FolderData&) const = default;
};

struct FootageData {
  std::string path;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool video = false;
  Rational rate{30, 1};
  Time duration = 0;
  bool audio = false;
  bool audioOnly = false;
  bool legalRange = true;
  std::int32_t bitDepth = 8;
  std::string colorProfile;
  std::string proxy;
  std::string proxyStamp;

  // 1 for a still or a rate without frames.
  std::int64_t frameCount() const;
  // Frame index at a time of the footage's own, within 0 … frameCount − 1.
  std::int64_t frameAt(Time sourceTime) const;
  bool operator==(const FootageData&) const = default;
};

struct CompData {
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  Rational frameRate{30, 1};
  Time duration = kDefaultCompDuration;
  bool autoDuration = false;
  Color background{0, 0, 0, 1};
  Time workAreaStart = 0;
  Time workAreaEnd = 0; // 0 or less: the whole composition
  std::vector<Marker> markers;
  std::vector<Layer> layers;
  std::vector<Property> renderer;

  CompData();

  Property* rendererProperty(std::string_view key) { return findIn(renderer, key); }
  const Property* rendererProperty(std::string_view key) const { return findIn(renderer, key); }
  // The largest out point among layers that are not cameras or lights; 0 for none.
  Time latestOutPoint() const;
  // The renderer engine at t is the flat 2.5D one.
  bool uses25D(Time t) const;
  // The notice for layers the 2.5D engine cannot draw, or none.
  std::optional<std::string> rendererWarning() const;
  bool operator==(const CompData&) const = default;
};

using ItemData = std::variant<CompData, FootageData, SolidData, FolderData>;

struct Item {
  ObjectId id = 0;
  std::string name;
  ObjectId parent = 0; // containing folder, 0 at the top level
  ItemData data;

  CompData* comp() { return std::get_if<CompData>(&data); }
  const CompData* comp() const { return std::get_if<CompData>(&data); }
  FootageData* footage() { return std::get_if<FootageData>(&data); }
  const FootageData* footage() const { return std::get_if<FootageData>(&data); }
  bool operator==(const Item&) const = default;
};

std::string_view itemTypeName(const Item& item); // "comp", "footage", "solid", "folder"

// The address of a property. layer 0 addresses the composition's renderer
// list; effect 0 a property of the layer itself. A match of the form
// key "#" index "/" setting addresses a setting of one of the key's modifiers.
struct PropertyRef {
  ObjectId comp = 0;
  ObjectId layer = 0;
  ObjectId effect = 0;
  std::string match;

  // "comp:layer:effect:match", used as a map key.
  std::string key() const;
  bool operator==(const PropertyRef&) const = default;
};

// Ids stay below 2^53, the largest range in which a script's numbers name
// every id exactly.
inline constexpr ObjectId kIdLimit = ObjectId{1} << 53;

struct Project {
  std::vector<Item> items;
  ObjectId nextId = 1;
  std::int64_t revision = 0; // copy of the Document's revision; not saved

  // The next free id. Throws, changing nothing, when the counter has reached
  // the id limit, so an edit is refused instead of wrapping to a negative id.
  ObjectId takeId();

  Item* findItem(ObjectId id);
  const Item* findItem(ObjectId id) const;
  CompData* findComp(ObjectId id);
  const CompData* findComp(ObjectId id) const;
  Layer* findLayer(ObjectId comp, ObjectId layer);
  const Layer* findLayer(ObjectId comp, ObjectId layer) const;
  int layerIndex(ObjectId comp, ObjectId layer) const;
  Property* findProperty(const PropertyRef& ref);
  const Property* findProperty(const PropertyRef& ref) const;
  // Compared with backslashes as slashes and ASCII case folded; 0 when none.
  ObjectId findFootageByPath(std::string_view path) const;

  bool isSoundOnly(const Layer& layer) const;
  bool hasPicture(const Layer& layer) const;
  bool hasAudio(const Layer& layer) const;
  bool hasVideo(const Layer& layer) const;
  bool compHasAudio(ObjectId comp, int depth) const;
  bool compHasPicture(ObjectId comp, int depth) const;
  // a is b, or a nests b at any depth. Safe on compositions that (through a
  // damaged file) contain themselves.
  bool compUsesComp(ObjectId a, ObjectId b) const;

  bool operator==(const Project&) const = default;
};

// One row of the physics joint table; empty keys where the joint has none.
struct JointParams {
  std::string_view effect;
  std::string_view to;
  std::string_view point;
  std::string_view target;
  std::string_view breakKey;
  std::string_view breakFrame;
  std::string_view line;
};

const JointParams* findJoint(std::string_view effectId);
const std::vector<JointParams>& jointTable();

// (width, height) of a composition, footage or solid; (0, 0) for a folder.
Vec2 itemSize(const Item& item);
// True when q is a or one of a's parents (followed at most 64 steps).
bool isInParentChain(const Project& project, ObjectId comp, ObjectId q, ObjectId a);
// The composition's latest out point, at least 5 s, rounded up to a frame.
Time autoDuration(const CompData& comp);
// Rewrites the layer's references to other layers: parent, matte and link
// (each when not 0) and the layer-reference values of its properties and
// effect parameters. lineOf, lineEffect and source stay.
void remapLayerRefs(Layer& layer, const std::function<ObjectId(ObjectId)>& mapping);

// The notice for a blend mode that has no effect on this layer, or none.
std::optional<std::string> blendModeWarning(const Layer& layer, const CompData* comp);

// particles.layer, audio.layer, proximity.target, polyline.layer,
// track.layer and catalogue parameters marked as layer pickers.
bool isLayerReferenceKey(std::string_view key);
// Maps layer ids (> 0) held by the property and, recursively, by its
// modifiers' settings.
void remapPropertyLayerRefs(Property& property, const std::function<ObjectId(ObjectId)>& mapping);

} // namespace tarn::core
