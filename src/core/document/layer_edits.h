#pragma once
// Free helpers of the layer edits: giving copies new identities, numbered
// names for duplicates, and the tests that route value edits.
#include "core/model/layer.h"
#include "core/model/project.h"

#include <functional>
#include <string>
#include <vector>

namespace tarn::core {

// New ids (from nextId) for the layers and their effect instances; references
// inside the set follow the copies, others stay when `keep` says so, else 0.
void remapCopies(Project& project, std::vector<Layer>& layers,
                 const std::function<bool(ObjectId)>& keep);
// "Solid 1" beside "Solid 4" gives "Solid 5".
std::string uniqueLayerName(const CompData& comp, std::string name);
// The length a rope line is laid out to: never shorter than the distance
// between its ends, with a little slack.
double ropeTargetLength(double distance, double lengthPercent);
// A parameter of a retime effect ("time." keys of an effect).
bool isRetimeRef(const PropertyRef& ref);
// Properties that take no keyframes or expressions.
bool isUnanimatableRef(const PropertyRef& ref);
// The property's name in quotes, or its key when it is missing.
std::string quotedName(const Project& project, const PropertyRef& ref);

} // namespace tarn::core
