/*
 * Builds a metallic filler slot and copies it into a scene's missing slots.
 */
#include "q3d/scene.h"

namespace tarn::q3d {

MatSlot defaultMatSlot() {
  MatSlot slot;
  slot.custom.name = "Custom PBR";
  slot.custom.baseColor = {0.95f, 0.78f, 0.35f};
  slot.custom.metallic = 1;
  slot.custom.roughness = 0.3f;
  return slot;
}

void Scene::padMatSlots() {
  // Without this return, resize would drop slots beyond kSceneSlots.
  if (matSlots.size() >= kSceneSlots) return;
  const MatSlot pad = defaultMatSlot();
  matSlots.resize(kSceneSlots, pad);
}

} // namespace tarn::q3d
