/*
 * Converts one layer between the model and its JSON record, in both directions. Writing emits the
 * common members every time and the rarer ones only when they carry something, so reading gives
 * each absent member a default. Reading first finds all members in one walk, then fills the layer
 * in a fixed order: the kind comes before the property lists, because it selects the default lists
 * that the stored values are applied over. The default lists are built once, shared by all reads
 * and copied into each layer, so a layer can change its own list freely.
 */
#include "core/io/json_records.h"

#include "core/base/numeric.h"
#include "core/base/property_keys.h"
#include "core/model/property_sets.h"
#include "core/model/transform_sets.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tarn::core {

namespace {

Json fadeToJson(const LayerFade& f) {
  // The reader goes by position, so this order must match the indices in fadeFromJson.
  return Json::array({f.fadeIn, f.fadeOut, f.curveIn, f.curveOut});
}

LayerFade fadeFromJson(const JsonView& v) {
  LayerFade f;
  // Anything but an array of exactly four leaves the whole fade at its defaults; a shorter array
  // is not read in part.
  if (!v || !v.is_array() || v.size() != 4) return f;
  f.fadeIn = jsonNumber(v[0]);
  f.fadeOut = jsonNumber(v[1]);
  f.curveIn = jsonNumber(v[2]);
  f.curveOut = jsonNumber(v[3]);
  return f;
}

bool hasKey(const std::vector<Property>& list, std::string_view key) {
  return findIn(list, key) != nullptr;
}

void append(std::vector<Property>& list, const std::vector<Property>& more) {
  list.insert(list.end(), more.begin(), more.end());
}

// The default lists a layer is read into depend on its kind alone. Each is
// built once (building joins names from parts) and copied for every layer.
constexpr std::size_t kLayerKinds = static_cast<std::size_t>(LayerKind::Polyline3D) + 1;

// The maker is a template argument, so each maker has its own static table. As an ordinary
// parameter, contents and material would share the table of whichever was asked for first.
template <std::vector<Property> (*make)(LayerKind)>
std::vector<Property> defaultsOfKind(LayerKind kind) {
  static const auto lists = [] {
    std::array<std::vector<Property>, kLayerKinds> out;
    for (std::size_t k = 0; k < kLayerKinds; ++k) {
      out[k] = make(static_cast<LayerKind>(k));
      makeTextsLasting(out[k]);
    }
    return out;
  }();
  const auto k = static_cast<std::size_t>(kind);
  // A value past Polyline3D has no slot in the table, so its list is built afresh instead of
  // indexing out of range. A kind added after Polyline3D takes this slower path until kLayerKinds
  // counts it.
  return k < kLayerKinds ? lists[k] : make(kind);
}

std::vector<Property> contentDefaults(LayerKind kind) {
  return defaultsOfKind<defaultContentProperties>(kind);
}

std::vector<Property> materialDefaults(LayerKind kind) {
  return defaultsOfKind<defaultMaterialProperties>(kind);
}

// Returns a reference to one of two shared lists; readLayer copies it by assignment before
// applying stored values, so the shared list stays as built.
const std::vector<Property>& transformDefaults(LayerKind kind) {
  auto lasting = [](std::vector<Property> list) {
    makeTextsLasting(list);
    return list;
  };
  static const std::vector<Property> pointOfInterest =
      lasting(pointOfInterestProperties(0, 0, 0, 0, 0, 0));
  static const std::vector<Property> plain = lasting(defaultTransformProperties({0, 0}, {0, 0}));
  return isCameraOrLight(kind) ? pointOfInterest : plain;
}

// The members of a layer record, found in one walk of it.
struct LayerFields {
  // A view that tests false stands for a member the record lacks; readLayer checks for that before
  // using each optional one.
  JsonView adjustment;
  JsonView audio;
  JsonView bakedPlace;
  JsonView charStyles;
  JsonView contents;
  JsonView effects;
  JsonView grade;
  JsonView id;
  JsonView in;
  JsonView kind;
  JsonView lineEffect;
  JsonView lineOf;
  JsonView link;
  JsonView material;
  JsonView matte;
  JsonView matteMode;
  JsonView mode;
  JsonView name;
  JsonView out;
  JsonView parent;
  JsonView physics;
  JsonView pictureFade;
  JsonView retimeCurve;
  JsonView soundFade;
  JsonView source;
  JsonView sourceIn;
  JsonView sourceOut;
  JsonView spokenWords;
  JsonView start;
  JsonView streams;
  JsonView textAnimator;
  JsonView threeD;
  JsonView transform;
  JsonView visible;
};

LayerFields layerFields(const JsonView& r) {
  // Pairs each member's name in the file with the field that receives it. A new member needs a row
  // here as well as a field, or its view is never filled and the layer reads as if the member were
  // absent.
  static constexpr std::pair<std::string_view, JsonView LayerFields::*> kMembers[] = {
      {"adjustment", &LayerFields::adjustment},
      {"audio", &LayerFields::audio},
      {"bakedPlace", &LayerFields::bakedPlace},
      {"charStyles", &LayerFields::charStyles},
      {"contents", &LayerFields::contents},
      {"effects", &LayerFields::effects},
      {"grade", &LayerFields::grade},
      {"id", &LayerFields::id},
      {"in", &LayerFields::in},
      {"kind", &LayerFields::kind},
      {"lineEffect", &LayerFields::lineEffect},
      {"lineOf", &LayerFields::lineOf},
      {"link", &LayerFields::link},
      {"material", &LayerFields::material},
      {"matte", &LayerFields::matte},
      {"matteMode", &LayerFields::matteMode},
      {"mode", &LayerFields::mode},
      {"name", &LayerFields::name},
      {"out", &LayerFields::out},
      {"parent", &LayerFields::parent},
      {"physics", &LayerFields::physics},
      {"pictureFade", &LayerFields::pictureFade},
      {"retimeCurve", &LayerFields::retimeCurve},
      {"soundFade", &LayerFields::soundFade},
      {"source", &LayerFields::source},
      {"sourceIn", &LayerFields::sourceIn},
      {"sourceOut", &LayerFields::sourceOut},
      {"spokenWords", &LayerFields::spokenWords},
      {"start", &LayerFields::start},
      {"streams", &LayerFields::streams},
      {"textAnimator", &LayerFields::textAnimator},
      {"threeD", &LayerFields::threeD},
      {"transform", &LayerFields::transform},
      {"visible", &LayerFields::visible},
  };
  static constexpr auto kNames = memberNamesOf(kMembers);
  return recordFields(r, kMembers, kNames);
}

// A record without a match gives an empty text, which fails every key and prefix test of the
// callers.
std::string_view matchOf(const JsonView& e) {
  const JsonView v = e.find("match");
  return v ? v.getString() : std::string_view();
}

// Starts from the defaults of the kind, adds the property groups that the records call for, then
// applies the stored values. The groups go in first so that their values find a property to land
// in.
void readContents(Layer& layer, const JsonView& c) {
  layer.contents = contentDefaults(layer.kind);
  if (!c) return;
  // One look at each record's key for every question below; the groups it
  // calls for are then added in a fixed order, whatever the records' order.
  bool levels = false, physics = false, svg = false, geometry = false, spoken = false;
  for (JsonView e : c) {
    const std::string_view m = matchOf(e);
    levels = levels || m == "audio.levels";
    physics = physics || m.starts_with("physics.");
    svg = svg || m == "svg.originalColor";
    geometry = geometry || m.starts_with("geometry.");
    spoken = spoken || m.starts_with("captions.") || m.starts_with("voice.");
  }
  if (levels && !hasKey(layer.contents, "audio.levels"))
    layer.contents.push_back(makeProperty("audio.levels", "Audio Levels", 0.0, -96.0, 24.0));
  // Only footage gains these groups from its records. One key stands for each whole group: if
  // geometryDepth is already in the list, geometryProperties is not appended again.
  if (layer.kind == LayerKind::Footage) {
    if (physics && !hasKey(layer.contents, keys::physicsBodyType))
      append(layer.contents, physicsProperties());
    if (svg && !hasKey(layer.contents, "svg.originalColor"))
      append(layer.contents, svgLayerProperties());
    if (geometry && !hasKey(layer.contents, keys::geometryDepth))
      append(layer.contents, geometryProperties());
  }
  applyPropertyList(layer.contents, c);
  if (!spoken) return;
  // Caption and voice properties that are still not in the list are built from their own records.
  // The key is looked up again before each push, so a second record with the same key adds
  // nothing.
  for (JsonView e : c) {
    const std::string_view m = matchOf(e);
    if ((m.starts_with("captions.") || m.starts_with("voice.")) && !hasKey(layer.contents, m))
      layer.contents.push_back(propertyFromJson(e));
  }
}

// Works like readContents: defaults, then the edge group for footage that stores its key, then the
// values. Slot properties depend on the layer rather than its kind, so those still absent at the
// end are built from their records.
void readMaterial(Layer& layer, const JsonView& m) {
  layer.material = materialDefaults(layer.kind);
  if (!m) return;
  if (layer.kind == LayerKind::Footage)
    for (JsonView e : m)
      if (matchOf(e) == keys::materialSeparateEdge) ensureEdgeMaterial(layer);
  applyPropertyList(layer.material, m);
  for (JsonView e : m) {
    const std::string_view key = e.at("match").getString();
    if (key.starts_with("material.slot.") && !layer.materialProperty(key))
      layer.material.push_back(propertyFromJson(e));
  }
}

} // namespace

Json layerToJson(const Layer& l) {
  Json j = Json::object();
  j["id"] = l.id;
  j["name"] = l.name;
  j["kind"] = std::string(layerKindName(l.kind));
  j["source"] = l.source;
  j["in"] = l.in;
  j["out"] = l.out;
  j["start"] = l.start;
  j["visible"] = l.visible;
  j["contents"] = propertyListToJson(l.contents);
  j["transform"] = propertyListToJson(l.transform);
  Json effects = Json::array();
  for (const EffectInstance& e : l.effects)
    effects.push_back(effectToJson(e));
  j["effects"] = std::move(effects);
  j["mode"] = std::string(blendModeName(l.mode));
  j["parent"] = l.parent;
  j["threeD"] = l.threeD;
  j["matte"] = l.matte;
  j["matteMode"] = std::string(matteModeName(l.matteMode));
  j["material"] = propertyListToJson(l.material);
  j["adjustment"] = l.adjustment;
  j["audio"] = l.audio;
  j["streams"] = std::string(layerStreamsName(l.streams));
  j["link"] = l.link;
  // Written whatever threeD says, but readLayer takes it back only for a layer that ends up 3D.
  if (l.bakedPlace) {
    Json m = Json::array();
    for (double v : l.bakedPlace->m)
      m.push_back(v);
    j["bakedPlace"] = std::move(m);
  }
  // An empty range without a retime effect is left out, and sourceOut then reads back as -1, not
  // as the value held here.
  if (l.sourceOut > l.sourceIn || l.retimeEffect()) {
    j["sourceIn"] = l.sourceIn;
    j["sourceOut"] = l.sourceOut;
    j["retimeCurve"] = Json::array(
        {l.retimeCurve[0].x, l.retimeCurve[0].y, l.retimeCurve[1].x, l.retimeCurve[1].y});
  }
  if (l.pictureFade.isPresent()) j["pictureFade"] = fadeToJson(l.pictureFade);
  if (l.soundFade.isPresent()) j["soundFade"] = fadeToJson(l.soundFade);
  if (!l.spokenWords.empty()) {
    // The words are whole numbers kept in doubles by the model; the file holds integers.
    Json words = Json::array();
    for (double w : l.spokenWords)
      words.push_back(saturateToInt64(w));
    j["spokenWords"] = std::move(words);
  }
  if (l.textAnimator)
    j["textAnimator"] = Json{{"in", textAnimatorSideToJson(l.textAnimator->in)},
                             {"out", textAnimatorSideToJson(l.textAnimator->out)}};
  if (l.grade) j["grade"] = gradeToJson(*l.grade);
  if (!l.charStyles.empty()) j["charStyles"] = styleRunsToJson(l.charStyles);
  if (l.physics) j["physics"] = true;
  // lineEffect is saved only along with lineOf; when lineOf is 0, its value is not kept.
  if (l.lineOf != 0) {
    j["lineOf"] = l.lineOf;
    j["lineEffect"] = l.lineEffect;
  }
  return j;
}

Layer layerFromJson(const JsonView& r) {
  Layer l;
  readLayer(r, l);
  return l;
}

// Expects a freshly made layer. Effects and spoken words are appended, and members such as grade,
// textAnimator and bakedPlace are set only when present, so a reused layer would keep old data.
// When it throws, the layer is left partly filled.
void readLayer(const JsonView& r, Layer& l) {
  const LayerFields f = layerFields(r);
  l.id = jsonId(required(f.id, r, "id"));
  l.name = (f.name ? f.name.getStringCopy() : std::string());
  l.source = (f.source ? jsonId(f.source) : 0);
  l.in = (f.in ? jsonInt64(f.in) : 0);
  l.out = (f.out ? jsonInt64(f.out) : 0);
  l.start = (f.start ? jsonInt64(f.start) : 0);
  l.adjustment = (f.adjustment ? f.adjustment.getBool() : false);
  l.audio = (f.audio ? f.audio.getBool() : true);
  // An unknown name falls back to the default, as it does for the blend and matte modes below;
  // only an unknown kind is refused.
  l.streams = layerStreamsFromName((f.streams ? f.streams.getString() : std::string_view("all")))
                  .value_or(LayerStreams::All);
  l.link = (f.link ? jsonId(f.link) : 0);
  l.visible = (f.visible ? f.visible.getBool() : true);
  l.mode = blendModeFromName((f.mode ? f.mode.getString() : std::string_view("Normal")))
               .value_or(BlendMode::Normal);
  l.parent = (f.parent ? jsonId(f.parent) : 0);
  l.threeD = (f.threeD ? f.threeD.getBool() : false);
  l.physics = (f.physics ? f.physics.getBool() : false);
  l.lineOf = (f.lineOf ? jsonId(f.lineOf) : 0);
  l.lineEffect = (f.lineEffect ? jsonId(f.lineEffect) : 0);
  l.matte = (f.matte ? jsonId(f.matte) : 0);
  l.matteMode =
      matteModeFromName((f.matteMode ? f.matteMode.getString() : std::string_view("Alpha")))
          .value_or(MatteMode::Alpha);
  // A missing kind means footage, but an unknown one throws, since the kind decides which default
  // lists the rest of the record is read into.
  const auto kind = layerKindFromName((f.kind ? f.kind.getString() : std::string_view("footage")));
  if (!kind) throw std::runtime_error("unknown layer kind");
  l.kind = *kind;

  // The order matters: an adjustment layer of a native 3D kind is first forced to 3D, then back to
  // 2D, so adjustment wins.
  if (isNative3DKind(l.kind)) l.threeD = true;
  if (l.adjustment) l.threeD = false;

  // Needs the final threeD from the two lines above. The size test also keeps the index i within 0
  // to 8.
  if (const JsonView baked = f.bakedPlace;
      l.threeD && baked && baked.is_array() && baked.size() == 9) {
    Mat3 m;
    std::size_t i = 0;
    for (JsonView e : baked)
      m.m[i++] = jsonNumber(e);
    l.bakedPlace = m;
  }

  readContents(l, f.contents);
  l.transform = transformDefaults(l.kind);
  applyPropertyList(l.transform, required(f.transform, r, "transform"));
  readMaterial(l, f.material);

  l.sourceIn = (f.sourceIn ? jsonInt64(f.sourceIn) : 0);
  if (const JsonView g = f.grade; g && g.is_object()) l.grade = gradeFromJson(g);
  if (const JsonView t = f.textAnimator; t && t.is_object()) {
    const qta::Setup defaults = qta::defaultSetup();
    const Json empty = Json::object();
    // A side that is absent is read from an empty object, with the default side passed along. The
    // view refers to `empty`, which must therefore outlive both reads below.
    auto side = [&](const char* key) -> JsonView {
      const JsonView v = t.find(key);
      return v ? v : JsonView(empty);
    };
    qta::Setup s;
    s.in = textAnimatorSideFromJson(side("in"), defaults.in);
    s.out = textAnimatorSideFromJson(side("out"), defaults.out);
    l.textAnimator = s;
  }
  if (const JsonView c = f.charStyles) l.charStyles = styleRunsFromJson(c);
  // Only integers are kept: a word stored as 3.0 would be skipped, which is why layerToJson
  // converts the doubles before writing.
  if (const JsonView w = f.spokenWords; w && w.is_array())
    for (JsonView e : w)
      if (e.is_number_integer()) l.spokenWords.push_back(static_cast<double>(jsonInt64(e)));
  // -1 marks a range that was not stored, which differs from a stored 0. On project load,
  // repairSourceRange derives it for retimable layers: with start 0 s, in 2 s, out 5 s, speed 100
  // and a 10 s source, sourceIn becomes 2 s and sourceOut (5 - 2) * 1 + 2 = 5 s.
  l.sourceOut = (f.sourceOut ? jsonInt64(f.sourceOut) : -1);
  l.pictureFade = fadeFromJson(f.pictureFade);
  l.soundFade = fadeFromJson(f.soundFade);
  // The four numbers are x and y of the first point, then of the second, as layerToJson writes
  // them; any other shape leaves the curve the layer began with.
  if (const JsonView c = f.retimeCurve; c && c.is_array() && c.size() == 4) {
    l.retimeCurve[0] = {jsonNumber(c[0]), jsonNumber(c[1])};
    l.retimeCurve[1] = {jsonNumber(c[2]), jsonNumber(c[3])};
  }
  if (const JsonView effects = f.effects)
    for (JsonView e : effects)
      l.effects.push_back(effectFromJson(e));
}

} // namespace tarn::core
