#pragma once
// Which layers take a colour grade, which grade they are drawn with, which
// colour input it reads and whether a grading pass is needed at all.
#include "core/model/grade.h"
#include "core/model/project.h"

#include <string>
#include <string_view>

namespace tarn::core {

namespace grade {
// Every correction equals the default's and the warp is the identity.
bool isNeutral(const Grade& g);
bool warpIsIdentity(const Grade& g);
} // namespace grade

// The grade a layer is drawn with. `showingBefore` is the colour grade
// panel's "before" view, which the renderer is given with each request:
// every layer is then drawn neutral.
grade::Grade effectiveGrade(const Layer& layer, bool showingBefore = false);
std::string gradeInputFor(const Project& project, const Layer& layer, std::string_view input);
// Footage with a picture, and adjustment layers that are not compositions.
bool isGradable(const Project& project, const Layer& layer);
bool needsGradePass(const Project& project, const Layer& layer, bool showingBefore = false);

} // namespace tarn::core
