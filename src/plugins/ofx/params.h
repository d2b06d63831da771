#pragma once
// Parameters: the records behind parameter and parameter-set handles,
// `paramDefine` with this host's defaults per type, the parameter suite that
// reads and writes their one current value, and the parametric suite's
// piecewise-linear curves.
#include "plugins/ofx/ofx_api.h"
#include "plugins/ofx/property_set.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ofx {

struct ControlPoint {
  double key = 0, value = 0;
};
using Curve = std::vector<ControlPoint>;

struct Param {
  std::string name;
  std::string type;
  PropertySet properties;
  std::vector<double> doubles; // sized by resetToDefault
  std::vector<int> ints;       // sized by resetToDefault
  std::string text;
  std::vector<Curve> curves;
  bool changed = false; // the plug-in set a value

  // Sizes and fills the value components from "OfxParamPropDefault";
  // curves and the changed flag stay.
  void resetToDefault();
};

// Begins with its property set, so its handle is a property-set handle too.
struct ParamSet {
  PropertySet properties;
  std::vector<std::unique_ptr<Param>> params; // in definition order

  Param* find(std::string_view name) const;
};

inline Param* paramFromHandle(OfxParamHandle h) {
  return reinterpret_cast<Param*>(h);
}
inline ParamSet* paramSetFromHandle(OfxParamSetHandle h) {
  return reinterpret_cast<ParamSet*>(h);
}

int doubleDimension(std::string_view type);
int intDimension(std::string_view type);
bool isStringParamType(std::string_view type);

// Curve c of the parameter, the list grown up to c; null for a null
// parameter or a negative c.
Curve* curveAt(Param* param, int c);
// The curve's value at a position: linear between points, constant outside.
double curveValue(const Curve& curve, double position);

// "OfxParameterSuite" and "OfxParametricParameterSuite", version 1.
const OfxParameterSuiteV1* parameterSuite();
const OfxParametricParameterSuiteV1* parametricSuite();

} // namespace tarn::ofx
