/*
 * Folds a scene, value by value, into one 64-bit number that stands for its contents. A single
 * running hash is threaded through small helpers for floats, integers, flags and texts; the record
 * helpers are built from these, and the entry point at the end walks the scene through them. Each
 * step mixes into the result of the one before, so the order of the calls is part of the digest.
 * Some fields are folded only when a type or a texture name makes them count.
 */
#include "render/engine3d/scene_key.h"

#include "q3d/hash_mix.h"

#include <cstring>
#include <string>
#include <vector>

namespace tarn::render {

namespace {

using q3d::hashing::mix;
using q3d::hashing::mixFloat;
using q3d::hashing::mixInt;

// Folds values in the order the document writes them. Lists and texts carry
// their length first, so neighbouring values cannot trade places unseen.
struct Digest {
  // The running hash, which starts from a fixed value so that equal scenes give equal digests;
  // another start value would change every digest.
  std::uint64_t h = 0x14650fb0739d0383ull;

  void f(float v) { h = mixFloat(h, v); }
  void i(std::int64_t v) { h = mixInt(h, v); }
  void b(bool v) { h = mix(h, v ? 1 : 0); }
  void v3(const q3d::vec3& v) {
    f(v.x);
    f(v.y);
    f(v.z);
  }
  // Folds the length, then whole 8-byte words, then the 0 to 7 bytes left over. A text of 11 bytes
  // folds 11, one word and a tail of 3 bytes.
  void s(const std::string& text) {
    i(static_cast<std::int64_t>(text.size()));
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, since the text's bytes need not be aligned
      // for a 64-bit read.
      std::memcpy(&word, text.data() + at, 8);
      h = mix(h, word);
    }
    // Zeroed first, so the bytes the copy doesn't fill are the same on every run. The tail is
    // folded even when nothing is left over.
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + at, text.size() - at);
    h = mix(h, tail);
  }
  void transform(const q3d::Transform& t) {
    v3(t.position);
    v3(t.rotation);
    v3(t.scale);
  }
  void material(const q3d::Material& m) {
    s(m.name);
    v3(m.baseColor);
    for (const float x :
         {m.metallic, m.roughness, m.specular, m.opacity, m.ior, m.dispersion, m.coverage})
      f(x);
    v3(m.emissive);
    for (const float x :
         {m.emissiveStrength, m.normalScale, m.occlusionStrength, m.uvScale, m.uvRotation})
      f(x);
    b(m.uvFlip);
    for (const float x : {m.uvOffsetX, m.uvOffsetY, m.basePosX, m.basePosY, m.baseSize, m.baseRot})
      f(x);
    b(m.screen);
    b(m.doubleSided);
    i(m.alphaMode);
    f(m.alphaCutoff);
    b(m.metalRoughPacked);
    // Only the texts naming the maps are folded, not the pictures they refer to.
    for (const std::string* map : {&m.baseColorTex, &m.metalRoughTex, &m.normalTex, &m.occlusionTex,
                                   &m.emissiveTex, &m.roughnessTex, &m.metallicTex})
      s(*map);
    s(m.matteTex);
    // Without a matte texture its placement and outside value are left out, so changing them keeps
    // the digest. A field that always counts must be folded above this line.
    if (m.matteTex.empty()) return;
    for (const float x : m.matteXf)
      f(x);
    f(m.matteOutside);
  }
  void channel(const q3d::AnimChannel& c) {
    b(c.enabled);
    i(c.curve);
    for (const float x : {c.duration, c.value, c.damping, c.frequency})
      f(x);
  }
  void anim(const q3d::ObjectAnim& a) {
    i(a.follower);
    f(a.delay);
    f(a.start);
    i(a.seed);
    // A channel that is switched off still folds its curve and numbers, so editing it changes the
    // digest.
    for (const q3d::AnimChannel* c :
         {&a.opacity, &a.x, &a.y, &a.z, &a.rotX, &a.rotY, &a.rotZ, &a.scale})
      channel(*c);
  }
  void text(const q3d::TextParams& t) {
    s(t.text);
    s(t.font);
    for (const float x : {t.size, t.depth, t.bevelWidth, t.bevelDepth})
      f(x);
    i(t.bevelSegments);
    i(t.bevelProfile);
    for (const float x : {t.midExpand, t.tracking, t.lineSpacing})
      f(x);
    i(t.align);
    b(t.singleMaterial);
    for (const std::int32_t m : t.materials)
      i(m);
  }
  void shape(const q3d::ShapeParams& p) {
    i(p.type);
    for (const float x : {p.width, p.height, p.roundness})
      f(x);
    i(p.starPoints);
    f(p.starInner);
    i(p.sides);
    f(p.arrowNotch);
    f(p.triApex);
    s(p.svgPath);
  }
  void object(const q3d::Object& o) {
    s(o.name);
    i(o.type);
    b(o.visible);
    transform(o.transform);
    f(o.opacity);
    anim(o.anim.in);
    anim(o.anim.out);
    f(o.scatter.rotation);
    f(o.scatter.translation);
    i(o.scatter.seed);
    i(o.bend.kind);
    for (const float x : {o.bend.amount, o.bend.size, o.bend.evolution, o.bend.smoothness})
      f(x);
    // Type 2 folds its shape and then the text block, type 0 the text block alone, any other type
    // the model fields. The type itself was folded earlier, so the branches stay distinct.
    if (o.type == 2) shape(o.shape);
    if (o.type == 0 || o.type == 2) {
      text(o.text);
    } else {
      s(o.modelPath);
      i(static_cast<std::int64_t>(o.modelMaterials.size()));
      for (const std::int32_t m : o.modelMaterials)
        i(m);
      f(o.modelNormalize);
    }
  }
  void light(const q3d::Light& l) {
    s(l.name);
    i(l.type);
    b(l.enabled);
    v3(l.color);
    for (const float x : {l.intensity, l.yaw, l.pitch})
      f(x);
    v3(l.position);
    for (const float x : {l.range, l.coneAngle, l.coneSoftness})
      f(x);
    b(l.castShadow);
    for (const float x : {l.shadowSoftness, l.shadowStrength, l.size})
      f(x);
  }
  void slot(const q3d::MatSlot& m) {
    // Every field is folded whatever the mode, the custom material included.
    i(m.mode);
    material(m.custom);
    s(m.presetPath);
    f(m.presetTiling);
    f(m.presetNormal);
    b(m.texFromInput);
    i(m.texSource);
    f(m.texSize);
    f(m.transparency);
  }
  void environment(const q3d::Environment& e) {
    b(e.enabled);
    i(e.preset);
    s(e.hdrName);
    s(e.hdrPath);
    for (const float x : {e.intensity, e.rotation})
      f(x);
    b(e.showBackground);
    for (const float x : {e.backgroundBlur, e.backgroundIntensity})
      f(x);
    v3(e.backgroundColor);
    b(e.solidBackground);
  }
  void camera(const q3d::Camera& c) {
    b(c.orbit);
    v3(c.orbitRotation);
    f(c.distance);
    v3(c.target);
    v3(c.position);
    v3(c.rotation);
    for (const float x : {c.fov, c.near, c.far})
      f(x);
    b(c.dof);
    for (const float x : {c.focusDistance, c.blurAmount, c.maxBlur})
      f(x);
    i(c.dofMode);
  }
  // A setting added to the record must be folded here too, or two scenes differing only in it
  // would share a digest.
  void render(const q3d::RenderSettings& r) {
    i(r.supersample);
    f(r.exposure);
    i(r.toneMap);
    i(r.encoding);
    b(r.transparency);
    f(r.specClamp);
    i(r.filter);
    b(r.ambientOcclusion);
    f(r.aoStrength);
    f(r.aoRadius);
    b(r.dither);
    f(r.ditherAmount);
    i(r.engine);
    i(r.ptSamples);
    i(r.ptBounces);
    f(r.ptDenoise);
    i(r.ptSeed);
    b(r.reflectBg);
    b(r.ptFinal);
    i(r.ptDenoiser);
  }
  // Takes the member function that folds one item and calls it on this digest, so all items run
  // through the same hash. An empty list still folds its count of 0.
  template <typename T, typename F> void list(const std::vector<T>& items, F one) {
    i(static_cast<std::int64_t>(items.size()));
    for (const T& item : items)
      (this->*one)(item);
  }
};

} // namespace

// Starts a fresh digest on each call and only reads the scene, so calls share no state.
std::uint64_t sceneDocDigest(const q3d::Scene& scene) {
  Digest d;
  d.i(scene.version);
  d.f(scene.time);
  d.list(scene.materials, &Digest::material);
  d.list(scene.objects, &Digest::object);
  d.list(scene.lights, &Digest::light);
  d.environment(scene.environment);
  d.camera(scene.camera);
  d.list(scene.matSlots, &Digest::slot);
  d.transform(scene.world);
  d.render(scene.render);
  return d.h;
}

} // namespace tarn::render
