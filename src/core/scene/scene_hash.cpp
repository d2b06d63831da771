/*
 * Walks an evaluated layer or frame field by field, folds the values into one 64-bit running state
 * and mixes that state once at the end to give the key. Feeder turns each kind of value into
 * bytes, while the free feed functions choose the fields and their order. Layers and frames
 * recurse into one another through mattes, effect links, instances, particle sources and nested
 * frames. The order of the feeds is part of the key, so moving, adding or dropping one changes
 * keys, those on disk included. A separate group of functions at the end gathers the file paths
 * that a project names.
 */
#include "core/scene/scene_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarn::core {

namespace {

// The 64-bit FNV-1a prime and starting value. Each byte is xored in first and multiplied after, so
// both the bytes and their order shape the result.
constexpr std::uint64_t kPrime = 0x100000001b3ull;
constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull;

// Declared ahead because Feeder's own members call back into these two, which is how nested layers
// and frames recurse.
class Feeder;
void feedLayer(Feeder& f, const SceneLayer& l);
void feedFrame(Feeder& f, const SceneFrame& frame, const std::vector<std::uint64_t>* layerHashes);

// The hash's last mix.
std::uint64_t finish(std::uint64_t h) {
  // Each step here can be undone (an addition, xors with a shifted copy, multiplications by odd
  // numbers), so two different states cannot finish as the same key.
  std::uint64_t z = h + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

class Feeder {
public:
  // With fed set, also counts the bytes fed (for throughput figures).
  explicit Feeder(std::uint64_t& h, std::uint64_t* fed = nullptr) : h_(h), fed_(fed) {}

  // Always feeds eight bytes, lowest first, taken by shifting and not by reading memory, so the
  // byte order of the machine has no effect. The value 1 is one round with 1 and then seven rounds
  // with 0.
  void word(std::uint64_t v) {
    if (fed_) *fed_ += 8;
    std::uint64_t h = h_;
    for (int i = 0; i < 8; ++i) {
      h = (h ^ (v & 0xFF)) * kPrime;
      v >>= 8;
    }
    h_ = h;
  }
  // Widening to 64 bits first gives a number the same bytes whatever the width of its field; -1
  // goes in as eight bytes of 0xFF.
  void integer(std::int64_t v) { word(std::uint64_t(v)); }
  // 0.0 and -0.0 compare equal but differ in their bits, so both are fed as 0. Any other value
  // goes in by its exact bits, so the smallest difference gives another key.
  void number(double v) { word(v == 0 ? 0 : std::bit_cast<std::uint64_t>(v)); }
  // False is 2 and not 0, so a flag that is off does not feed the same word as a zero number or an
  // empty list's count.
  void flag(bool v) { word(v ? 1 : 2); }
  void text(std::string_view s) {
    // The length goes first to mark where one text ends: without it "ab" then "c" would feed the
    // same bytes as "a" then "bc". It counts as fed too, so "ab" adds 8 + 2 = 10 bytes.
    word(s.size());
    if (fed_) *fed_ += s.size();
    std::uint64_t h = h_;
    // The unsigned cast matters for bytes above 0x7F: where char is signed they would extend to a
    // negative number and change the upper bits as well, giving other keys on other platforms.
    for (const char c : s)
      h = (h ^ static_cast<unsigned char>(c)) * kPrime;
    h_ = h;
  }
  void colour(const Color& c) {
    number(c.r);
    number(c.g);
    number(c.b);
    number(c.a);
  }
  void point(const Vec2& p) {
    number(p.x);
    number(p.y);
  }
  void vec3(const Vec3& p) {
    number(p.x);
    number(p.y);
    number(p.z);
  }
  void mat3(const Mat3& m) {
    for (const double v : m.m)
      number(v);
  }
  void mat4(const Mat4& m) {
    for (const double v : m.m)
      number(v);
  }
  void stops(const std::vector<GradientStop>& list) {
    // As with texts, a count before the items keeps the end of one list from being read as the
    // start of the next field.
    word(list.size());
    for (const GradientStop& s : list) {
      number(s.position);
      colour(s.color);
    }
  }
  void path(const Path& p) {
    flag(p.closed);
    word(p.vertices.size());
    for (const PathVertex& v : p.vertices) {
      for (const double x : {v.x, v.y, v.inX, v.inY, v.outX, v.outY, v.z})
        number(x);
      // A constant eighth word for each vertex. It is part of the fed bytes, so a path of two
      // vertices takes 2 + 2 * 8 = 18 words, and dropping it would change the key of any path that
      // has vertices.
      number(0);
    }
  }
  void value(const Value& v) {
    // The kind of value goes in before the value, because different kinds can feed equal words:
    // true and the integer 1 both feed 1. Reordering the alternatives of Value therefore changes
    // keys.
    integer(std::int64_t(v.index()));
    // The last branch takes whatever the tests above it do not name as a path, so a new
    // alternative in Value needs a branch of its own here.
    std::visit(
        [this](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, double>)
            number(x);
          else if constexpr (std::is_same_v<T, Vec2>)
            point(x);
          else if constexpr (std::is_same_v<T, Color>)
            colour(x);
          else if constexpr (std::is_same_v<T, bool>)
            flag(x);
          else if constexpr (std::is_same_v<T, std::int64_t>)
            word(std::uint64_t(x));
          else if constexpr (std::is_same_v<T, std::string>)
            text(x);
          else
            path(x);
        },
        v);
  }
  // The flag tells a missing layer from one that is present but holds only defaults. A null
  // pointer feeds the flag and nothing more.
  void layer(const std::shared_ptr<const SceneLayer>& l) {
    flag(bool(l));
    if (l) feedLayer(*this, *l);
  }
  void frame(const std::shared_ptr<const SceneFrame>& f) {
    // A nested frame has no list of known hashes, so its layers are hashed from their content each
    // time.
    flag(bool(f));
    if (f) feedFrame(*this, *f, nullptr);
  }
  // A layer of a frame by its own hash, which a frame kept from one build
  // to the next need not feed again.
  void layerHash(const SceneLayer& l, const std::uint64_t* known) {
    // A known hash must be what the lines below would compute, since the two ways have to give the
    // frame the same key. With it the layer costs 8 bytes, whatever it holds.
    if (known) {
      word(*known);
      return;
    }
    // The layer gets a fresh state, so its hash does not depend on what the frame fed before it.
    // The byte counter is shared, so the layer's content is counted as well as the word for its
    // hash.
    std::uint64_t h = kBasis;
    Feeder inner(h, fed_);
    feedLayer(inner, l);
    word(finish(h));
  }

  // The closing fields shared by a layer's main and edge materials. Slot materials feed their
  // source first and the others last, so moving them to this helper would change their keys.
  void materialTail(const SceneMaterial& m) {
    integer(m.source);
    number(m.layerSize);
    number(m.layerRotation);
    point(m.layerPosition);
    layer(m.layer);
  }

private:
  // The caller's state, not a copy: it must outlive the feeder, and it is up to date after each
  // call.
  std::uint64_t& h_;
  std::uint64_t* fed_;
};

// Reached only for 3D layers, after feedLayer has fed the threeD flag. For a flat layer none of
// these fields affects the key.
void feed3D(Feeder& f, const SceneLayer& l) {
  f.mat4(l.world);
  const SceneMaterial& m = l.material;
  f.flag(m.lit);
  f.flag(m.original);
  f.number(m.roughness);
  f.number(m.metallic);
  f.flag(m.glass);
  f.number(m.refraction);
  f.number(m.aberration);
  f.colour(m.color);
  f.stops(m.gradient);
  f.flag(l.ballScatter.has_value());
  if (const auto& b = l.ballScatter) {
    f.number(b->grid);
    f.number(b->size);
    f.number(b->vanish);
    f.integer(b->priority);
    f.integer(b->mode);
    f.number(b->scatter);
    f.flag(b->x);
    f.flag(b->y);
    f.flag(b->z);
    f.number(b->seed);
    f.number(b->displace);
    f.integer(b->property);
    f.integer(b->axis);
    f.number(b->offset);
  }
  f.text(m.preset);
  f.number(m.presetTiling);
  f.number(m.presetNormal);
  f.flag(m.emission);
  f.number(m.emissionStrength);
  f.number(m.emissionScale);
  f.number(m.bloomRadius);
  f.flag(m.emissionCastShadows);
  f.number(m.emissionShadowSoftness);
  f.number(m.emissionShadowStrength);
  f.materialTail(m);

  f.integer(l.geometryShape);
  f.integer(l.segments);
  for (const double v : {l.width, l.height, l.boxDepth, l.radius, l.tubeRadius})
    f.number(v);
  f.path(l.polylinePath);
  f.number(l.thickness);
  f.integer(l.polylineCap);
  f.number(l.polylineTrimStart);
  f.number(l.polylineTrimEnd);
  f.number(l.polylineTrimOffset);

  for (const SceneDeformer& d : l.deformers) {
    f.integer(d.mode);
    f.number(d.amount);
    f.number(d.size);
    f.number(d.evolution);
    f.number(d.smoothness);
  }

  f.integer(l.particleCount);
  f.integer(l.seed);
  for (const double v : {l.spaceWidth, l.spaceHeight, l.spaceDepth, l.particleSize, l.sizeRandom,
                         l.particleSoftEdge, l.depthFade, l.glowIntensity, l.glowSize})
    f.number(v);
  f.colour(l.particleColor);
  f.stops(l.particleGradient);
  // localTime runs on from the layer's start, so a 3D particle layer gets a new key at each moment
  // even when none of its properties is animated.
  for (const double v : {l.turbulence, l.turbulenceSize, l.turbulenceSpeed, l.localTime})
    f.number(v);
  f.layer(l.particleSource);

  f.flag(l.separateEdge);
  // While the edge is not separate its material stays out of the key, so editing those settings
  // keeps the cached frames.
  if (l.separateEdge) {
    const SceneMaterial& e = l.edgeMaterial;
    f.colour(e.color);
    f.number(e.roughness);
    f.number(e.metallic);
    f.flag(e.glass);
    f.number(e.refraction);
    f.number(e.aberration);
    f.text(e.preset);
    f.number(e.presetTiling);
    f.number(e.presetNormal);
    f.flag(e.emission);
    f.number(e.emissionStrength);
    f.number(e.bloomRadius);
    f.flag(e.emissionCastShadows);
    f.number(e.emissionShadowSoftness);
    f.number(e.emissionShadowStrength);
    f.materialTail(e);
  }

  f.word(l.slotMaterials.size());
  for (const SceneMaterial& s : l.slotMaterials) {
    f.integer(s.source);
    f.colour(s.color);
    f.number(s.roughness);
    f.number(s.metallic);
    f.flag(s.glass);
    f.number(s.refraction);
    f.number(s.aberration);
    f.text(s.preset);
    f.number(s.presetTiling);
    f.number(s.presetNormal);
    f.flag(s.emission);
    f.number(s.emissionStrength);
    f.number(s.emissionScale);
    f.number(s.bloomRadius);
    f.flag(s.emissionCastShadows);
    f.number(s.emissionShadowSoftness);
    f.number(s.emissionShadowStrength);
    f.number(s.layerSize);
    f.number(s.layerRotation);
    f.point(s.layerPosition);
    f.layer(s.layer);
  }

  f.number(l.depth);
  f.number(l.bevelWidth);
  f.number(l.bevelDepth);
  f.integer(l.bevelSegments);
  f.integer(l.bevelProfile);
}

// A style setting the run leaves to the layer is fed as this one-byte text.
constexpr std::string_view kUnset = "\x1F";

// Runs for each layer of any kind, not just text layers; the others feed whatever their text
// record holds.
void feedText(Feeder& f, const SceneText& t) {
  f.text(t.text);
  f.text(t.font);
  f.text(t.style);
  f.number(t.size);
  f.number(t.tracking);
  f.number(t.lineSpacing);
  f.word(std::uint64_t(t.align));
  f.flag(t.tabular);
  f.text(t.tabularTemplate);
  f.word(t.fontMorphs.size());
  for (const FontMorph& m : t.fontMorphs) {
    f.text(m.font);
    f.text(m.style);
    f.number(m.weight);
  }
  f.word(t.runs.size());
  for (const StyleRun& r : t.runs) {
    f.word(r.begin);
    f.word(r.end);
    // An unset font feeds length 1 and one byte, an empty one feeds length 0, so "left to the
    // layer" and "set to nothing" stay apart.
    f.text(r.style.font ? std::string_view(*r.style.font) : kUnset);
    f.text(r.style.style ? std::string_view(*r.style.style) : kUnset);
    for (const auto* o : {&r.style.size, &r.style.tracking, &r.style.baselineShift}) {
      f.flag(o->has_value());
      f.number(o->value_or(0));
    }
    f.flag(r.style.color.has_value());
    // Opaque black fills the place of an unset colour; the flag before it tells that case from a
    // run that really is black.
    f.colour(r.style.color.value_or(Color{0, 0, 0, 1}));
  }
  f.colour(t.color);
  f.number(t.ascent);
  f.word(t.unitStates.size());
  for (const qta::UnitState& s : t.unitStates) {
    for (const double v : {s.opacity, s.x, s.y, s.z, s.size, s.rotX, s.rotY, s.rotZ})
      f.number(v);
    f.colour(s.color);
    f.number(s.blur);
  }
  f.word(t.textUnits ? t.textUnits->units.size() : 0);
  f.integer(t.pivotGroup);
  f.number(t.overhang);
  f.number(t.cameraZoom);
}

void feedEffect(Feeder& f, const SceneEffect& e) {
  f.word(std::uint64_t(e.id));
  f.text(e.match);
  f.word(e.params.size());
  // Names go in beside their values, so two parameters that exchange values change the key.
  for (const auto& [k, v] : e.params) {
    f.text(k);
    f.value(v);
  }
  f.point({e.boundsWidth, e.boundsHeight});
  f.point({e.boundsX, e.boundsY});
  f.number(e.layerTime);
  f.number(e.frameRate);
  // Only effects with this prefix have their two timing fields fed. For the others, a change in
  // just these fields leaves the key alone and cached frames still match.
  if (e.match.starts_with("qlx.")) {
    f.number(e.sinceIn);
    f.number(e.layerDuration);
  }
  for (const double v : e.compToLayer)
    f.number(v);
  f.word(e.links.size());
  for (const auto& [k, l] : e.links) {
    f.text(k);
    f.layer(l);
  }
}

// Either slash counts and the two may be mixed: "//host/a" and "\/host" match, "/a" does not.
bool isNetworkPath(std::string_view s) {
  return s.size() >= 2 && (s[0] == '/' || s[0] == '\\') && (s[1] == '/' || s[1] == '\\');
}

// Keys whose text values name files: footage is read from the items, these
// from layers and effects.
bool namesFile(std::string_view key) {
  // Only the part after the last dot is tested, or the whole key when it has none: "model.file"
  // gives "file" and matches. The test minds case, so "maskFile" matches by its ending and
  // "profile" does not.
  const auto dot = key.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? key : key.substr(dot + 1);
  return last == "file" || last == "hdri" || last == "font" || last.ends_with("File");
}

// Takes the resting value and that of each keyframe, since a file named by any key can be shown at
// some time. Values that are not text, and texts such as a plain font name that are no absolute
// path, are passed over.
void collect(const Property& p, std::vector<std::string>& out) {
  if (!namesFile(p.match)) return;
  auto take = [&](const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
      if (isAbsoluteFilePath(*s)) out.push_back(*s);
  };
  take(p.value);
  for (const Keyframe& k : p.keys)
    take(k.v);
}

void feedLayer(Feeder& f, const SceneLayer& l) {
  f.word(std::uint64_t(l.id));
  f.integer(l.kind);
  f.word(std::uint64_t(l.source));
  f.text(l.footagePath);
  f.text(l.proxyPath);
  f.flag(l.svgRecolor);
  f.flag(l.video);
  f.word(std::uint64_t(l.frame));
  f.number(l.frameBlend);
  f.integer(l.interpolation);
  f.flag(l.skipDuplicates);
  f.colour(l.color);
  f.point(l.origin);
  f.point(l.size);
  f.mat3(l.matrix);
  f.flag(l.threeD);
  if (l.threeD) feed3D(f, l);
  f.text(l.modelFile);
  f.number(l.modelSize);
  f.number(l.opacity);
  f.integer(l.blendMode);
  f.integer(l.matteMode);
  // The matte goes in whole, so a change inside it also changes the key of the layer it cuts.
  f.layer(l.matte);
  const ScenePaint& p = l.paint;
  f.number(p.roundness);
  f.flag(p.fill);
  f.colour(p.fillColor);
  f.flag(p.stroke);
  f.colour(p.strokeColor);
  f.number(p.strokeWidth);
  f.integer(p.lineCap);
  f.integer(p.lineStyle);
  f.number(p.dashLength);
  f.number(p.gapLength);
  f.number(p.softEdge);
  f.stops(p.strokeGradient);
  f.path(l.path);
  f.number(l.trimStart);
  f.number(l.trimEnd);
  f.number(l.trimOffset);
  feedText(f, l.text);
  f.word(l.effects.size());
  for (const SceneEffect& e : l.effects)
    feedEffect(f, e);
  f.word(l.instances.size());
  for (const SceneInstance& in : l.instances) {
    f.mat3(in.matrix);
    f.number(in.opacity);
    f.flag(in.hasColor);
    f.colour(in.color);
    f.integer(in.colorBlend);
    f.layer(in.copy);
  }
  f.word(l.rigSelection);
  f.word(l.pins.size());
  for (const LayerPin& pin : l.pins) {
    f.point(pin.rest);
    f.point(pin.position);
    f.integer(pin.type);
    f.integer(pin.pin);
    f.integer(pin.parent);
    f.flag(pin.flag);
  }
  f.number(l.rigSettings.stiffness);
  f.integer(l.rigSettings.iterations);
  f.flag(l.rigSettings.preview);
  f.number(l.rigSettings.blend);
  f.flag(l.adjustment);
  // Through this a change deep in a nested composition works its way up: inner layer, inner frame,
  // this layer, outer frame.
  f.frame(l.nested);
}

// Each layer goes in by its own hash (sceneLayerHash): a frame built again
// from kept layers is then hashed from theirs, without feeding them again.
void feedFrame(Feeder& f, const SceneFrame& frame, const std::vector<std::uint64_t>* layerHashes) {
  f.integer(frame.width);
  f.integer(frame.height);
  f.colour(frame.background);
  f.word(frame.layers.size());
  // The list is indexed without a check, so it must be as long as the frame's layers;
  // sceneFrameHash compares the lengths before passing one. Layers go in by position, so a new
  // stacking order gives a new key.
  for (std::size_t i = 0; i < frame.layers.size(); ++i)
    f.layerHash(frame.layers[i], layerHashes ? &(*layerHashes)[i] : nullptr);
  const SceneCamera& c = frame.camera;
  f.word(std::uint64_t(c.id));
  f.mat4(c.matrix);
  f.mat4(c.view);
  f.number(c.zoom);
  f.number(c.centerX);
  f.number(c.centerY);
  f.vec3(c.position);
  f.flag(c.dofEnabled);
  f.integer(c.dofRange);
  f.number(c.dofFocus);
  f.number(c.dofAmount);
  f.flag(c.dofTypeFlag);
  f.word(frame.lights.size());
  for (const SceneLight& l : frame.lights) {
    f.word(std::uint64_t(l.id));
    f.integer(l.type);
    f.vec3(l.position);
    f.vec3(l.direction);
    f.colour(l.color);
    for (const double v : {l.intensity, l.size, l.coneAngle, l.coneSoftness, l.range})
      f.number(v);
    f.flag(l.castShadows);
    f.number(l.shadowSoftness);
    f.number(l.shadowStrength);
    f.text(l.hdri);
    f.number(l.envRotation);
    f.flag(l.showBackground);
  }
  const SceneRenderSettings& r = frame.render;
  f.flag(r.viewport);
  f.integer(r.engine);
  f.integer(r.antialias);
  f.integer(r.samples);
  f.integer(r.bounces);
  f.number(r.denoise);
  f.number(r.exposure);
  f.integer(r.toneMap);
  f.flag(r.highQuality);
  f.integer(r.denoiser);
  // The viewer's own frames render differently (lower scale, no depth of
  // field), so they must not share a cache entry with the full frame. Fed only
  // when set, so the builder's frames keep the keys already on disk.
  if (frame.quickPreview || frame.customView) {
    f.word(0x5649455746524d45ull);
    f.flag(frame.quickPreview);
    f.flag(frame.customView);
  }
}

} // namespace

// Several records fed one after another into the same state chain into one hash, which then
// depends on the order of the calls.
void hashSceneLayerInto(std::uint64_t& state, const SceneLayer& layer) {
  Feeder f(state);
  feedLayer(f, layer);
}

void hashSceneFrameInto(std::uint64_t& state, const SceneFrame& frame) {
  Feeder f(state);
  feedFrame(f, frame, nullptr);
}

// Does the whole hashing work and throws the hash away, so it costs as much as hashing the frame.
// The total includes 8 bytes for the hash of each layer on top of that layer's content.
std::uint64_t sceneFrameFedBytes(const SceneFrame& frame) {
  std::uint64_t h = kBasis, fed = 0;
  Feeder f(h, &fed);
  feedFrame(f, frame, nullptr);
  return fed;
}

std::uint64_t sceneFrameHash(const SceneFrame& frame) {
  std::uint64_t h = kBasis;
  hashSceneFrameInto(h, frame);
  return finish(h);
}

std::uint64_t sceneFrameHash(const SceneFrame& frame,
                             const std::vector<std::uint64_t>& layerHashes) {
  // Only the length is compared. A hash kept from an earlier state of a layer would go straight
  // into the key, so the caller must renew an entry whenever its layer changes.
  if (layerHashes.size() != frame.layers.size()) return sceneFrameHash(frame);
  std::uint64_t h = kBasis;
  Feeder f(h);
  feedFrame(f, frame, &layerHashes);
  return finish(h);
}

// Starts and finishes just as Feeder::layerHash does for a layer with no known hash. The two must
// stay alike, or a frame hashed from kept hashes would miss the key of the same frame fed in full.
std::uint64_t sceneLayerHash(const SceneLayer& layer) {
  std::uint64_t h = kBasis;
  hashSceneLayerInto(h, layer);
  return finish(h);
}

bool isAbsoluteFilePath(std::string_view s) {
  if (s.size() < 3 || s.find('\n') != std::string_view::npos) return false;
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  const bool letter = (s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z');
  // Two leading slashes name a network share: nothing the disk cache may stat.
  if (isNetworkPath(s)) return false;
  if (slash(s[0])) return true;
  // "C:/a" passes; "C:a" fails for want of a slash in third place, and "a/b" for want of a colon.
  // The length check at the top keeps these indexes in range.
  return letter && s[1] == ':' && slash(s[2]);
}

std::vector<std::string> referencedFiles(const Project& project) {
  std::vector<std::string> out;
  for (const Item& item : project.items) {
    // Footage paths go in even when relative, as only empty and network paths are left out,
    // whereas collect takes absolute paths alone.
    if (const auto* f = std::get_if<FootageData>(&item.data)) {
      for (const std::string* path : {&f->path, &f->proxy})
        if (!path->empty() && !isNetworkPath(*path)) out.push_back(*path);
    } else if (const auto* comp = std::get_if<CompData>(&item.data)) {
      for (const Layer& l : comp->layers) {
        for (const auto* list : {&l.contents, &l.transform, &l.material})
          for (const Property& p : *list)
            collect(p, out);
        for (const EffectInstance& e : l.effects)
          for (const Property& p : e.params)
            collect(p, out);
      }
    }
  }
  // unique removes only neighbours that are equal, so the sort has to come first. It also makes
  // the list independent of the order of items in the project.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

} // namespace tarn::core
