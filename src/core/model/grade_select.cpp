/*
 * Decides whether a layer goes through the grading pass and with which grade and input.
 * needsGradePass ties the rest together: it rejects layers that cannot be graded, takes the
 * effective grade, and asks for a pass when that grade changes something or the input needs
 * converting.
 */
#include "core/model/grade_select.h"
#include "core/model/retime.h"

namespace tarn::core {

namespace grade {

bool warpIsIdentity(const Grade& g) {
  // The negated comparisons make a NaN node count as a change.
  for (const WarpPoint& p : g.mesh.points)
    if (!(p.hueShift == 0) || !(p.scale == 1)) return false;
  return true;
}

bool isNeutral(const Grade& g) {
  static const Grade d;
  // The input is left out here because needsGradePass weighs it separately. The mesh is judged by
  // its nodes, so an identity mesh of another size is still neutral.
  const bool same = g.exposure == d.exposure && g.contrast == d.contrast && g.pivot == d.pivot &&
                    g.saturation == d.saturation && g.hue == d.hue &&
                    g.blackPoint == d.blackPoint && g.whitePoint == d.whitePoint &&
                    g.temperature == d.temperature && g.tint == d.tint && g.lift == d.lift &&
                    g.gamma == d.gamma && g.gain == d.gain && g.offset == d.offset;
  return same && warpIsIdentity(g);
}

} // namespace grade

bool isGradable(const Project& project, const Layer& layer) {
  if (layer.adjustment && layer.kind != LayerKind::Comp) return true;
  if (layer.kind != LayerKind::Footage || project.isSoundOnly(layer)) return false;
  const FootageData* f = footageOf(project, layer);
  return f && !f->audioOnly;
}

grade::Grade effectiveGrade(const Layer& layer, bool showingBefore) {
  grade::Grade g = layer.grade ? *layer.grade : grade::Grade{};
  if (!showingBefore) return g;
  grade::Grade before;
  before.input = g.input;
  before.toneMapping = g.toneMapping;
  before.mesh.hues = g.mesh.hues;
  before.mesh.rings = g.mesh.rings;
  // As many identity nodes as the layer's own mesh has, so the count still fits the copied hues
  // and rings.
  before.mesh.points.assign(g.mesh.points.size(), grade::WarpPoint{0, 1});
  return before;
}

std::string gradeInputFor(const Project& project, const Layer& layer, std::string_view input) {
  // An adjustment layer ignores even an explicitly chosen input.
  if (layer.adjustment) return "rec709";
  if (input != "auto") return std::string(input);
  const FootageData* f = footageOf(project, layer);
  if (f && !f->colorProfile.empty()) return f->colorProfile;
  return "rec709";
}

bool needsGradePass(const Project& project, const Layer& layer, bool showingBefore) {
  if (!isGradable(project, layer)) return false;
  const grade::Grade g = effectiveGrade(layer, showingBefore);
  if (!grade::isNeutral(g)) return true;
  // A neutral grade still needs the pass when the source has another colour profile, also in the
  // "before" view, which keeps the input.
  return gradeInputFor(project, layer, g.input) != "rec709";
}

} // namespace tarn::core
