#include "core/document/edit_support.h"

#include "core/model/project.h"

#include <limits>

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

Time saturatingAdd(Time a, Time b) {
  Time r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<Time>::max() : std::numeric_limits<Time>::min();
  return r;
}

Time saturatingSub(Time a, Time b) {
  Time r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<Time>::max() : std::numeric_limits<Time>::min();
  return r;
}

double secondsBetween(Time from, Time to) {
  return (static_cast<double>(to) - static_cast<double>(from)) /
         static_cast<double>(kTicksPerSecond);
}

} // namespace tarn::core::editsupport
