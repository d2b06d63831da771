/*
 * Passes the layer ids held in a layer through the caller's mapping, in place, skipping a parent,
 * matte or link of 0, which refers to no layer.
 */
#include "core/document/edit_support.h"

#include "core/model/project.h"

namespace tarn::core::editsupport {

void remapLayerRefs(Layer& l, const std::function<ObjectId(ObjectId)>& f) {
  if (l.parent != 0) l.parent = f(l.parent);
  if (l.matte != 0) l.matte = f(l.matte);
  if (l.link != 0) l.link = f(l.link);
  for (auto* list : {&l.transform, &l.contents, &l.material})
    for (Property& p : *list)
      remapPropertyLayerRefs(p, f);
  for (EffectInstance& e : l.effects)
    for (Property& p : e.params)
      remapPropertyLayerRefs(p, f);
}

} // namespace tarn::core::editsupport
