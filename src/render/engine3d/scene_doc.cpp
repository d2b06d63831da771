/*
 * Turns a q3d::Scene into JSON text and back. The writing half builds one json value out of small
 * functions, one for each kind of part, and dumps it in a single step; the reading half mirrors
 * them, laying the keys it finds over freshly made structs so that a missing or mistyped setting
 * keeps its default. Both halves spell the key names out by hand, so a new setting has to be added
 * to both under the same name. The reader fills a local scene, mends slots, materials and material
 * indices once the lists are in, and hands the scene over as its last step.
 */
#include "render/engine3d/scene_doc.h"

#include "core/base/numeric.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarn::render {

namespace {

using json = nlohmann::json;
using q3d::vec3;

// --- writing ---------------------------------------------------------------

// Floats go out as the doubles they widen to, so 0.8f reads 0.800000011920929.
json num(float v) {
  // The widening is exact, so the cast back to float in read gives the same value again and a
  // finite setting does not drift when a scene is saved and loaded repeatedly.
  return json(static_cast<double>(v));
}

// The components are told apart by position alone; the vec3 overload of read takes them back in
// the same x, y, z order.
json vec(const vec3& v) {
  return json::array({num(v.x), num(v.y), num(v.z)});
}

// Serves an object's transform and the scene's world alike; readTransform is its counterpart.
json transformDoc(const q3d::Transform& t) {
  return {{"position", vec(t.position)}, {"rotation", vec(t.rotation)}, {"scale", vec(t.scale)}};
}

// Serves the scene's material list and the custom material inside a slot. Numbers and flags go out
// whatever their value, while texture names and the matte are left out when unset. A braced list
// of string and value pairs becomes a JSON object in nlohmann.
json materialDoc(const q3d::Material& m) {
  json j = {{"name", m.name},
            {"baseColor", vec(m.baseColor)},
            {"metallic", num(m.metallic)},
            {"roughness", num(m.roughness)},
            {"specular", num(m.specular)},
            {"opacity", num(m.opacity)},
            {"ior", num(m.ior)},
            {"dispersion", num(m.dispersion)},
            {"coverage", num(m.coverage)},
            {"emissive", vec(m.emissive)},
            {"emissiveStrength", num(m.emissiveStrength)},
            {"normalScale", num(m.normalScale)},
            {"occlusionStrength", num(m.occlusionStrength)},
            {"uvScale", num(m.uvScale)},
            {"uvRotation", num(m.uvRotation)},
            {"uvFlip", m.uvFlip},
            {"uvOffsetX", num(m.uvOffsetX)},
            {"uvOffsetY", num(m.uvOffsetY)},
            {"basePosX", num(m.basePosX)},
            {"basePosY", num(m.basePosY)},
            {"baseSize", num(m.baseSize)},
            {"baseRot", num(m.baseRot)},
            {"screen", m.screen},
            {"doubleSided", m.doubleSided},
            {"alphaMode", m.alphaMode},
            {"alphaCutoff", num(m.alphaCutoff)},
            {"metalRoughPacked", m.metalRoughPacked}};
  // Pointers, so that the seven names are not copied just to be tested.
  const std::pair<const char*, const std::string*> maps[] = {
      {"baseColorTex", &m.baseColorTex}, {"metalRoughTex", &m.metalRoughTex},
      {"normalTex", &m.normalTex},       {"occlusionTex", &m.occlusionTex},
      {"emissiveTex", &m.emissiveTex},   {"roughnessTex", &m.roughnessTex},
      {"metallicTex", &m.metallicTex}};
  // An empty name means no texture. The key is then missing, and readMaterial leaves what the new
  // material starts with.
  for (const auto& [key, value] : maps)
    if (!value->empty()) j[key] = *value;
  // The transform and the outside value mean something only beside a matte picture, so the three
  // keys appear together or not at all.
  if (!m.matteTex.empty()) {
    j["matteTex"] = m.matteTex;
    json xf = json::array();
    for (float v : m.matteXf)
      xf.push_back(num(v));
    j["matteXf"] = std::move(xf);
    j["matteOutside"] = num(m.matteOutside);
  }
  return j;
}

// One layout for the eight channels animDoc writes, so a field added here reaches them all;
// readChannel must learn it too.
json channelDoc(const q3d::AnimChannel& c) {
  return {{"enabled", c.enabled},  {"curve", c.curve},          {"duration", num(c.duration)},
          {"value", num(c.value)}, {"damping", num(c.damping)}, {"frequency", num(c.frequency)}};
}

// Written twice for an object, once under "in" and once under "out".
json animDoc(const q3d::ObjectAnim& a) {
  return {{"follower", a.follower},
          {"delay", num(a.delay)},
          {"start", num(a.start)},
          {"seed", a.seed},
          {"opacity", channelDoc(a.opacity)},
          {"x", channelDoc(a.x)},
          {"y", channelDoc(a.y)},
          {"z", channelDoc(a.z)},
          {"rotX", channelDoc(a.rotX)},
          {"rotY", channelDoc(a.rotY)},
          {"rotZ", channelDoc(a.rotZ)},
          {"scale", channelDoc(a.scale)}};
}

// The four entries of "materials" are positions in the scene's material list, not names.
// Reordering that list therefore changes what a text looks like, and readSceneDoc replaces entries
// that fall outside it.
json textDoc(const q3d::TextParams& t) {
  return {
      {"text", t.text},
      {"font", t.font},
      {"size", num(t.size)},
      {"depth", num(t.depth)},
      {"bevelWidth", num(t.bevelWidth)},
      {"bevelDepth", num(t.bevelDepth)},
      {"bevelSegments", t.bevelSegments},
      {"bevelProfile", t.bevelProfile},
      {"midExpand", num(t.midExpand)},
      {"tracking", num(t.tracking)},
      {"lineSpacing", num(t.lineSpacing)},
      {"align", t.align},
      {"singleMaterial", t.singleMaterial},
      {"materials", json::array({t.materials[0], t.materials[1], t.materials[2], t.materials[3]})}};
}

json shapeDoc(const q3d::ShapeParams& s) {
  return {{"type", s.type},
          {"width", num(s.width)},
          {"height", num(s.height)},
          {"roundness", num(s.roundness)},
          {"starPoints", s.starPoints},
          {"starInner", num(s.starInner)},
          {"sides", s.sides},
          {"arrowNotch", num(s.arrowNotch)},
          {"triApex", num(s.triApex)},
          {"svgPath", s.svgPath}};
}

// What follows the common part depends on the type: 0 writes text, 2 writes shape and text, and
// other types write the model keys. Settings of the kinds left out are lost on a round trip; a
// text object's model path, for example, comes back as the default.
json objectDoc(const q3d::Object& o) {
  json j = {{"name", o.name},
            {"type", o.type},
            {"visible", o.visible},
            {"transform", transformDoc(o.transform)},
            {"opacity", num(o.opacity)},
            {"anim", {{"in", animDoc(o.anim.in)}, {"out", animDoc(o.anim.out)}}},
            {"scatter",
             {{"rotation", num(o.scatter.rotation)},
              {"translation", num(o.scatter.translation)},
              {"seed", o.scatter.seed}}},
            {"bend",
             {{"mode", o.bend.kind},
              {"amount", num(o.bend.amount)},
              {"size", num(o.bend.size)},
              {"time", num(o.bend.evolution)},
              {"smooth", num(o.bend.smoothness)}}}};
  // A shape also gets the text section below, since readObject takes the two from separate keys.
  if (o.type == 2) j["shape"] = shapeDoc(o.shape);
  if (o.type == 0 || o.type == 2) {
    j["text"] = textDoc(o.text);
  } else {
    j["modelPath"] = o.modelPath;
    j["modelMaterials"] = o.modelMaterials;
    j["modelNormalize"] = num(o.modelNormalize);
  }
  return j;
}

// The full set of fields goes out whatever the type or enabled state, so switching a light off or
// changing its type in the document loses none of its settings.
json lightDoc(const q3d::Light& l) {
  return {{"name", l.name},
          {"type", l.type},
          {"enabled", l.enabled},
          {"color", vec(l.color)},
          {"intensity", num(l.intensity)},
          {"yaw", num(l.yaw)},
          {"pitch", num(l.pitch)},
          {"position", vec(l.position)},
          {"range", num(l.range)},
          {"coneAngle", num(l.coneAngle)},
          {"coneSoftness", num(l.coneSoftness)},
          {"castShadow", l.castShadow},
          {"shadowSoftness", num(l.shadowSoftness)},
          {"shadowStrength", num(l.shadowStrength)},
          {"size", num(l.size)}};
}

// Both texFromInput and texSource are written though they overlap; on reading, texSource has the
// last word.
json slotDoc(const q3d::MatSlot& s) {
  return {{"mode", s.mode},
          {"custom", materialDoc(s.custom)},
          {"presetPath", s.presetPath},
          {"presetTiling", num(s.presetTiling)},
          {"presetNormal", num(s.presetNormal)},
          {"texFromInput", s.texFromInput},
          {"texSource", s.texSource},
          {"texSize", num(s.texSize)},
          {"transparency", num(s.transparency)}};
}

json environmentDoc(const q3d::Environment& e) {
  return {{"enabled", e.enabled},
          {"preset", e.preset},
          {"hdrName", e.hdrName},
          {"hdrPath", e.hdrPath},
          {"intensity", num(e.intensity)},
          {"rotation", num(e.rotation)},
          {"showBackground", e.showBackground},
          {"backgroundBlur", num(e.backgroundBlur)},
          {"backgroundIntensity", num(e.backgroundIntensity)},
          {"backgroundColor", vec(e.backgroundColor)},
          {"solidBackground", e.solidBackground}};
}

// The useMatrix flag and the camToWorld matrix are not written. A camera placed by matrix is
// therefore not recovered from a document, and whoever compares scenes by their document has to
// compare the matrix separately.
json cameraDoc(const q3d::Camera& c) {
  return {{"orbit", c.orbit},
          {"orbitRotation", vec(c.orbitRotation)},
          {"distance", num(c.distance)},
          {"target", vec(c.target)},
          {"position", vec(c.position)},
          {"rotation", vec(c.rotation)},
          {"fov", num(c.fov)},
          {"near", num(c.near)},
          {"far", num(c.far)},
          {"dof", c.dof},
          {"focusDistance", num(c.focusDistance)},
          {"blurAmount", num(c.blurAmount)},
          {"maxBlur", num(c.maxBlur)},
          {"dofMode", c.dofMode}};
}

json renderDoc(const q3d::RenderSettings& r) {
  return {{"supersample", r.supersample},
          {"exposure", num(r.exposure)},
          {"toneMap", r.toneMap},
          {"encoding", r.encoding},
          {"transparency", r.transparency},
          {"specClamp", num(r.specClamp)},
          {"filter", r.filter},
          {"ambientOcclusion", r.ambientOcclusion},
          {"aoStrength", num(r.aoStrength)},
          {"aoRadius", num(r.aoRadius)},
          {"dither", r.dither},
          {"ditherAmount", num(r.ditherAmount)},
          {"engine", r.engine},
          {"ptSamples", r.ptSamples},
          {"ptBounces", r.ptBounces},
          {"ptDenoise", num(r.ptDenoise)},
          {"ptSeed", r.ptSeed},
          {"reflectBg", r.reflectBg},
          {"ptFinal", r.ptFinal},
          {"ptDenoiser", r.ptDenoiser}};
}

// Keeps the order of the items, which the material indices rely on. Starting from an explicit
// array makes an empty vector come out as [] rather than null; the reader would take a null for a
// missing key, which for matSlots means falling back to the older layout.
template <typename T, typename F> json listDoc(const std::vector<T>& items, F&& one) {
  json list = json::array();
  for (const T& item : items)
    list.push_back(one(item));
  return list;
}

// --- reading ---------------------------------------------------------------
// Every lookup keeps the current value unless the key holds a value of the
// right kind; numbers and booleans stand in for each other where a number is
// wanted.

const json* field(const json& j, const char* key) {
  // List items arrive here unchecked, so a value that is not an object has to count as one without
  // keys. A number among the materials then reads as a material of defaults and the items after it
  // keep their positions.
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  // An explicit null counts as a missing key. The pointer returned points into the document and is
  // valid as long as that lives.
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

bool numeric(const json& v) {
  return v.is_number() || v.is_boolean();
}

// Expects a value that passed numeric. On a string, get would throw nlohmann's own exception
// instead of the std::runtime_error the header promises.
double toDouble(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  return v.get<double>();
}

std::int32_t toInt(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Tested before the signed case because is_number_integer is true for unsigned values as well.
  // Read as a signed number, 18446744073709551615 would turn into -1; here it gives 2147483647.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > 2147483647u ? 2147483647 : static_cast<std::int32_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // The lower bound is written as a subtraction because 2147483648 does not fit an int, so its
    // negation would not be an int constant.
    return i > 2147483647 ? 2147483647 : i < -2147483647 - 1 ? -2147483647 - 1 : std::int32_t(i);
  }
  return core::saturateToInt32(v.get<double>()); // truncates toward zero
}

// A number that must be there in a list: anything else fails the whole read.
double requireNumber(const json& v, const char* what) {
  // The message names the key and the kind found, such as "position holds string where a number
  // belongs". A null inside a list fails as well, unlike a null under a key.
  if (!numeric(v))
    throw std::runtime_error(std::string("scene document: ") + what + " holds " + v.type_name() +
                             " where a number belongs");
  return toDouble(v);
}

// The overloads of read are chosen by the type of the field being filled, so changing a field's
// type in q3d changes which JSON values it accepts.
void read(const json& j, const char* key, float& out) {
  if (const json* v = field(j, key); v && numeric(*v)) out = static_cast<float>(toDouble(*v));
}

// A boolean is taken as 1 or 0 and a fraction is cut, so 2.9 gives 2.
void read(const json& j, const char* key, std::int32_t& out) {
  if (const json* v = field(j, key); v && numeric(*v)) out = toInt(*v);
}

// Stricter than the number overloads: a 1 or 0 where a flag belongs is ignored and the current
// value stays.
void read(const json& j, const char* key, bool& out) {
  if (const json* v = field(j, key); v && v->is_boolean()) out = v->get<bool>();
}

void read(const json& j, const char* key, std::string& out) {
  if (const json* v = field(j, key); v && v->is_string()) out = v->get<std::string>();
}

// Falls in two halves: a value that is no list, or has fewer than three items, is ignored like a
// mistyped key, but a list long enough must hold numbers or the whole read fails. Items past the
// third are ignored.
void read(const json& j, const char* key, vec3& out) {
  const json* v = field(j, key);
  if (!v || !v->is_array() || v->size() < 3) return;
  // The three numbers are converted before the assignment, so a throw leaves the vector as it was.
  out = {static_cast<float>(requireNumber((*v)[0], key)),
         static_cast<float>(requireNumber((*v)[1], key)),
         static_cast<float>(requireNumber((*v)[2], key))};
}

// A section of the wrong kind looks the same as a missing one to callers. Where the difference
// matters, as for transforms, they ask field first.
const json* section(const json& j, const char* key) {
  const json* v = field(j, key);
  return v && v->is_object() ? v : nullptr;
}

const json* arraySection(const json& j, const char* key) {
  const json* v = field(j, key);
  return v && v->is_array() ? v : nullptr;
}

// Starts from a default transform, so a document that gives only a position gets the default
// rotation and scale, not those of the object being filled.
q3d::Transform readTransform(const json& j) {
  q3d::Transform t;
  read(j, "position", t.position);
  read(j, "rotation", t.rotation);
  read(j, "scale", t.scale);
  return t;
}

// Overlays the keys found onto m, which callers pass freshly made; reading into a used material
// would keep its old values wherever a key is missing.
void readMaterial(const json& j, q3d::Material& m) {
  read(j, "name", m.name);
  read(j, "baseColor", m.baseColor);
  read(j, "metallic", m.metallic);
  read(j, "roughness", m.roughness);
  read(j, "specular", m.specular);
  read(j, "opacity", m.opacity);
  read(j, "ior", m.ior);
  read(j, "dispersion", m.dispersion);
  read(j, "coverage", m.coverage);
  read(j, "emissive", m.emissive);
  read(j, "emissiveStrength", m.emissiveStrength);
  read(j, "normalScale", m.normalScale);
  read(j, "occlusionStrength", m.occlusionStrength);
  read(j, "uvScale", m.uvScale);
  read(j, "uvRotation", m.uvRotation);
  read(j, "uvFlip", m.uvFlip);
  read(j, "uvOffsetX", m.uvOffsetX);
  read(j, "uvOffsetY", m.uvOffsetY);
  read(j, "basePosX", m.basePosX);
  read(j, "basePosY", m.basePosY);
  read(j, "baseSize", m.baseSize);
  read(j, "baseRot", m.baseRot);
  read(j, "screen", m.screen);
  read(j, "doubleSided", m.doubleSided);
  read(j, "alphaMode", m.alphaMode);
  read(j, "alphaCutoff", m.alphaCutoff);
  read(j, "baseColorTex", m.baseColorTex);
  read(j, "metalRoughTex", m.metalRoughTex);
  read(j, "normalTex", m.normalTex);
  read(j, "occlusionTex", m.occlusionTex);
  read(j, "emissiveTex", m.emissiveTex);
  read(j, "roughnessTex", m.roughnessTex);
  read(j, "metallicTex", m.metallicTex);
  read(j, "metalRoughPacked", m.metalRoughPacked);
  read(j, "matteTex", m.matteTex);
  // The matrix is taken only when its length matches exactly. A shorter or longer list is skipped
  // as a whole, since a partly replaced matrix would mix two transforms.
  if (const json* xf = arraySection(j, "matteXf"); xf && xf->size() == m.matteXf.size())
    for (std::size_t i = 0; i < m.matteXf.size(); ++i)
      m.matteXf[i] = static_cast<float>(requireNumber((*xf)[i], "matteXf"));
  read(j, "matteOutside", m.matteOutside);
}

void readChannel(const json& j, q3d::AnimChannel& c) {
  read(j, "enabled", c.enabled);
  read(j, "curve", c.curve);
  read(j, "duration", c.duration);
  read(j, "value", c.value);
  read(j, "damping", c.damping);
  read(j, "frequency", c.frequency);
}

// A channel without a section keeps its defaults, so a document may describe just the channels it
// uses.
void readAnim(const json& j, q3d::ObjectAnim& a) {
  read(j, "follower", a.follower);
  read(j, "delay", a.delay);
  read(j, "start", a.start);
  read(j, "seed", a.seed);
  // Key and target stand side by side, so the name and the member cannot get out of step as they
  // could in eight separate calls.
  const std::pair<const char*, q3d::AnimChannel*> channels[] = {
      {"opacity", &a.opacity}, {"x", &a.x},       {"y", &a.y},       {"z", &a.z},
      {"rotX", &a.rotX},       {"rotY", &a.rotY}, {"rotZ", &a.rotZ}, {"scale", &a.scale}};
  for (const auto& [key, channel] : channels)
    if (const json* c = section(j, key)) readChannel(*c, *channel);
}

void readText(const json& j, q3d::TextParams& t) {
  read(j, "text", t.text);
  read(j, "font", t.font);
  read(j, "size", t.size);
  read(j, "depth", t.depth);
  read(j, "bevelWidth", t.bevelWidth);
  read(j, "bevelDepth", t.bevelDepth);
  read(j, "bevelSegments", t.bevelSegments);
  read(j, "bevelProfile", t.bevelProfile);
  read(j, "midExpand", t.midExpand);
  read(j, "tracking", t.tracking);
  read(j, "lineSpacing", t.lineSpacing);
  read(j, "align", t.align);
  read(j, "singleMaterial", t.singleMaterial);
  // Entries past the fourth are ignored and a short list leaves the remaining positions at their
  // defaults. Whether an index exists is checked at the end of readSceneDoc, when the number of
  // materials is known.
  if (const json* list = arraySection(j, "materials"))
    for (std::size_t i = 0; i < list->size() && i < t.materials.size(); ++i)
      t.materials[i] = core::saturateToInt32(requireNumber((*list)[i], "materials"));
}

void readShape(const json& j, q3d::ShapeParams& s) {
  read(j, "type", s.type);
  read(j, "width", s.width);
  read(j, "height", s.height);
  read(j, "roundness", s.roundness);
  read(j, "starPoints", s.starPoints);
  read(j, "starInner", s.starInner);
  read(j, "sides", s.sides);
  read(j, "arrowNotch", s.arrowNotch);
  read(j, "triApex", s.triApex);
  read(j, "svgPath", s.svgPath);
}

// Reads the text, shape and model sections whatever the type says, so a document may carry more
// than objectDoc would write for that type.
void readObject(const json& j, q3d::Object& o) {
  read(j, "name", o.name);
  read(j, "type", o.type);
  read(j, "visible", o.visible);
  // Three cases: an object is read over a default transform, a value of another kind resets to the
  // default, and a missing or null key leaves the object's own transform alone.
  if (field(j, "transform")) {
    const json* t = section(j, "transform");
    o.transform = t ? readTransform(*t) : q3d::Transform{};
  }
  read(j, "opacity", o.opacity);
  if (const json* anim = section(j, "anim")) {
    if (const json* in = section(*anim, "in")) readAnim(*in, o.anim.in);
    if (const json* out = section(*anim, "out")) readAnim(*out, o.anim.out);
  }
  if (const json* s = section(j, "scatter")) {
    read(*s, "rotation", o.scatter.rotation);
    read(*s, "translation", o.scatter.translation);
    read(*s, "seed", o.scatter.seed);
  }
  // Three keys differ from the member names: "mode" is kind, "time" is evolution and "smooth" is
  // smoothness. The document's spelling has to stay, or stored scenes lose these settings.
  if (const json* b = section(j, "bend")) {
    read(*b, "mode", o.bend.kind);
    read(*b, "amount", o.bend.amount);
    read(*b, "size", o.bend.size);
    read(*b, "time", o.bend.evolution);
    read(*b, "smooth", o.bend.smoothness);
  }
  if (const json* t = section(j, "text")) readText(*t, o.text);
  if (const json* s = section(j, "shape")) readShape(*s, o.shape);
  read(j, "modelPath", o.modelPath);
  read(j, "modelNormalize", o.modelNormalize);
  if (const json* list = arraySection(j, "modelMaterials")) {
    // The list replaces what was there; without the clear its entries would be added behind any
    // the object already had.
    o.modelMaterials.clear();
    for (const json& v : *list)
      o.modelMaterials.push_back(core::saturateToInt32(requireNumber(v, "modelMaterials")));
  }
}

void readLight(const json& j, q3d::Light& l) {
  read(j, "name", l.name);
  read(j, "type", l.type);
  read(j, "enabled", l.enabled);
  read(j, "color", l.color);
  read(j, "intensity", l.intensity);
  read(j, "yaw", l.yaw);
  read(j, "pitch", l.pitch);
  read(j, "position", l.position);
  read(j, "range", l.range);
  read(j, "coneAngle", l.coneAngle);
  read(j, "coneSoftness", l.coneSoftness);
  read(j, "castShadow", l.castShadow);
  read(j, "shadowSoftness", l.shadowSoftness);
  read(j, "shadowStrength", l.shadowStrength);
  read(j, "size", l.size);
}

void readEnvironment(const json& j, q3d::Environment& e) {
  read(j, "enabled", e.enabled);
  read(j, "preset", e.preset);
  // Presets above 3 fall back to 2, so a document holding 7 is read as 2.
  if (e.preset > 3) e.preset = 2;
  read(j, "hdrName", e.hdrName);
  read(j, "hdrPath", e.hdrPath);
  read(j, "intensity", e.intensity);
  read(j, "rotation", e.rotation);
  read(j, "showBackground", e.showBackground);
  read(j, "backgroundBlur", e.backgroundBlur);
  read(j, "backgroundIntensity", e.backgroundIntensity);
  read(j, "backgroundColor", e.backgroundColor);
  read(j, "solidBackground", e.solidBackground);
}

void readCamera(const json& j, q3d::Camera& c) {
  read(j, "orbit", c.orbit);
  read(j, "orbitRotation", c.orbitRotation);
  read(j, "distance", c.distance);
  read(j, "target", c.target);
  read(j, "position", c.position);
  read(j, "rotation", c.rotation);
  read(j, "fov", c.fov);
  read(j, "near", c.near);
  read(j, "far", c.far);
  read(j, "dof", c.dof);
  read(j, "focusDistance", c.focusDistance);
  read(j, "blurAmount", c.blurAmount);
  read(j, "maxBlur", c.maxBlur);
  read(j, "dofMode", c.dofMode);
}

void readRender(const json& j, q3d::RenderSettings& r) {
  read(j, "supersample", r.supersample);
  read(j, "exposure", r.exposure);
  read(j, "toneMap", r.toneMap);
  read(j, "encoding", r.encoding);
  read(j, "transparency", r.transparency);
  read(j, "specClamp", r.specClamp);
  read(j, "filter", r.filter);
  read(j, "ambientOcclusion", r.ambientOcclusion);
  read(j, "aoStrength", r.aoStrength);
  read(j, "aoRadius", r.aoRadius);
  read(j, "dither", r.dither);
  read(j, "ditherAmount", r.ditherAmount);
  read(j, "engine", r.engine);
  read(j, "ptSamples", r.ptSamples);
  read(j, "ptBounces", r.ptBounces);
  read(j, "ptDenoise", r.ptDenoise);
  read(j, "ptSeed", r.ptSeed);
  read(j, "reflectBg", r.reflectBg);
  read(j, "ptFinal", r.ptFinal);
  read(j, "ptDenoiser", r.ptDenoiser);
}

// Builds a slot from its defaults, then settles where its texture comes from, which two keys
// describe.
q3d::MatSlot readSlot(const json& j) {
  q3d::MatSlot s;
  read(j, "mode", s.mode);
  if (const json* custom = section(j, "custom")) {
    // Reading into a new material makes missing keys take Material's defaults instead of whatever
    // a new slot's custom material holds.
    q3d::Material m;
    readMaterial(*custom, m);
    s.custom = std::move(m);
  }
  read(j, "presetPath", s.presetPath);
  read(j, "presetTiling", s.presetTiling);
  read(j, "presetNormal", s.presetNormal);
  read(j, "texFromInput", s.texFromInput);
  // A document without texSource gets one derived: 2 when the texture comes from the input, 1 when
  // the custom material names a base colour texture, else 0. This has to follow the reading of
  // custom and texFromInput.
  s.texSource = s.texFromInput ? 2 : !s.custom.baseColorTex.empty() ? 1 : 0;
  // An explicit texSource overrides the derived one.
  read(j, "texSource", s.texSource);
  // Brings the flag in line with the final choice: texFromInput true beside texSource 1 ends as
  // source 1 with the flag false.
  s.texFromInput = s.texSource == 2;
  read(j, "texSize", s.texSize);
  read(j, "transparency", s.transparency);
  return s;
}

// Documents older than material slots kept one material choice at the top.
q3d::MatSlot legacySlot(const json& doc) {
  // The top-level key for the mode is "materialMode" and for the material "customMaterial"; the
  // preset keys are named as in a slot.
  q3d::MatSlot s;
  read(doc, "materialMode", s.mode);
  if (const json* custom = section(doc, "customMaterial")) {
    q3d::Material m;
    readMaterial(*custom, m);
    s.custom = std::move(m);
  }
  read(doc, "presetPath", s.presetPath);
  read(doc, "presetTiling", s.presetTiling);
  read(doc, "presetNormal", s.presetNormal);
  return s;
}

} // namespace

std::string writeSceneDoc(const q3d::Scene& scene, bool indent) {
  json doc = {{"version", scene.version},
              {"time", num(scene.time)},
              {"materials", listDoc(scene.materials, materialDoc)},
              {"objects", listDoc(scene.objects, objectDoc)},
              {"lights", listDoc(scene.lights, lightDoc)},
              {"environment", environmentDoc(scene.environment)},
              {"camera", cameraDoc(scene.camera)},
              {"matSlots", listDoc(scene.matSlots, slotDoc)},
              {"world", transformDoc(scene.world)},
              {"render", renderDoc(scene.render)}};
  // nlohmann's exceptions derive from std::exception and not from std::runtime_error, so they are
  // rethrown as the type callers are told to expect.
  try {
    return indent ? doc.dump(2) : doc.dump();
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("scene document: cannot write the scene: ") + e.what());
  }
}

bool readSceneDoc(const std::string& text, q3d::Scene& out) {
  // With exceptions off, broken text yields a discarded value, which is not an object and so fails
  // the test below like a bare list or number would.
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;

  // Everything is read into this local scene. A throw from requireNumber further down then leaves
  // the caller's scene as it was.
  q3d::Scene scene;
  read(doc, "version", scene.version);
  if (const json* list = arraySection(doc, "materials"))
    for (const json& item : *list) {
      q3d::Material m;
      readMaterial(item, m);
      scene.materials.push_back(std::move(m));
    }
  if (const json* list = arraySection(doc, "objects"))
    for (const json& item : *list) {
      q3d::Object o;
      readObject(item, o);
      scene.objects.push_back(std::move(o));
    }
  read(doc, "time", scene.time);
  if (const json* list = arraySection(doc, "lights"))
    for (const json& item : *list) {
      q3d::Light l;
      readLight(item, l);
      scene.lights.push_back(std::move(l));
    }
  if (const json* e = section(doc, "environment")) readEnvironment(*e, scene.environment);
  if (const json* c = section(doc, "camera")) readCamera(*c, scene.camera);

  // The presence of the list decides the layout: an empty list still counts as the newer one and
  // does not bring in the top-level material keys.
  if (const json* list = arraySection(doc, "matSlots")) {
    for (const json& item : *list) {
      if (scene.matSlots.size() >= q3d::kSceneSlots) break;
      // Unlike the other lists, items that are not objects are dropped, and the slots behind them
      // move up.
      if (item.is_object()) scene.matSlots.push_back(readSlot(item));
    }
  } else {
    // The single choice of an older document is repeated in each slot, so whichever slot an object
    // uses it looks the same.
    scene.matSlots.assign(q3d::kSceneSlots, legacySlot(doc));
  }
  scene.padMatSlots();

  // Follows the same three cases as an object's transform.
  if (field(doc, "world")) {
    const json* w = section(doc, "world");
    scene.world = w ? readTransform(*w) : q3d::Transform{};
  }
  if (const json* r = section(doc, "render")) readRender(*r, scene.render);

  // The index repair below needs at least one material; with none, count - 1 would be -1.
  if (scene.materials.empty()) {
    q3d::Scene defaults;
    defaultScene(defaults);
    scene.materials = std::move(defaults.materials);
  }
  const auto count = static_cast<std::int32_t>(scene.materials.size());
  for (q3d::Object& o : scene.objects)
    for (std::int32_t i = 0; i < 4; ++i) {
      std::int32_t& index = o.text.materials[static_cast<std::size_t>(i)];
      // Position i falls back to material i, or to the last one when there are fewer. With two
      // materials, four bad indices become 0, 1, 1 and 1.
      if (index < 0 || index >= count) index = std::min(count - 1, i);
    }

  out = std::move(scene);
  return true;
}

// Builds into a local scene and replaces the caller's as a whole, so nothing of its earlier
// content remains.
void defaultScene(q3d::Scene& out) {
  q3d::Scene scene;
  // The order matters: the fallback in readSceneDoc sends text position 0 to "Front", 1 to
  // "Bevel", 2 to "Side" and 3 to "Back".
  for (const char* name : {"Front", "Bevel", "Side", "Back"}) {
    q3d::Material m;
    m.name = name;
    m.baseColor = {0.92f, 0.92f, 0.92f};
    scene.materials.push_back(std::move(m));
  }
  scene.padMatSlots();

  q3d::Object text;
  text.name = "Text";
  text.type = 0;
  q3d::Object model;
  model.name = "Model";
  model.type = 1;
  // The model and the shape start hidden, which leaves the text as the object to be seen.
  model.visible = false;
  model.modelNormalize = 2;
  q3d::Object shape;
  shape.name = "Shape";
  shape.type = 2;
  shape.visible = false;
  scene.objects = {std::move(text), std::move(model), std::move(shape)};

  // Holds just the settings in which the three lights differ; their other fields keep the defaults
  // of q3d::Light.
  struct LightRow {
    const char* name;
    vec3 color;
    float intensity, yaw, pitch;
    bool castShadow;
  };
  const LightRow lights[] = {{"Key", {1, 1, 1}, 3, -35, 40, true},
                             {"Fill", {0.85f, 0.9f, 1}, 0.8f, 60, 10, false},
                             {"Rim", {1, 1, 1}, 2, 160, 25, false}};
  for (const LightRow& row : lights) {
    q3d::Light l;
    l.name = row.name;
    l.color = row.color;
    l.intensity = row.intensity;
    l.yaw = row.yaw;
    l.pitch = row.pitch;
    l.castShadow = row.castShadow;
    scene.lights.push_back(std::move(l));
  }
  out = std::move(scene);
}

} // namespace tarn::render
