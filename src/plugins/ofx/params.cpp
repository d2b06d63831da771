/*
 * Stores the parameters a plug-in defines and answers the parameter and parametric suites through
 * two constant tables of functions. Defining a parameter adds a record with default properties to
 * its set; resetToDefault later sizes the record's storage from its type, and numeric reads and
 * writes are refused while the size is wrong. Values do not animate: reads and writes ignore the
 * time, and key queries find none. Curves are a separate store, grown on demand and kept sorted by
 * key, which curveValue relies on.
 */
#include "plugins/ofx/params.h"

#include "plugins/ofx/suite_support.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>

namespace tarn::ofx {

namespace {

using detail::answer;

// A curve index past this is answered kOfxStatErrMemory rather than grown
// into the billions.
constexpr int kMaxCurves = 1 << 16;

PropertyValues repeated(std::size_t n, PropertyValue v) {
  return PropertyValues(n, v);
}
PropertyValues text(const std::string& s) {
  return {PropertyValue(s)};
}
PropertyValues none() {
  return {};
}
PropertyValue null() {
  return PropertyValue(static_cast<void*>(nullptr));
}

// Gives a new parameter the properties it starts with: a common set, then those its type needs.
// The plug-in changes them afterwards through the property handle that paramDefine returns.
void defineProperties(PropertySet& p, const std::string& type, const std::string& name) {
  setValues(p, "OfxPropType", text("OfxTypeParameter"));
  setValues(p, "OfxPropName", text(name));
  setValues(p, "OfxParamPropType", text(type));
  setValues(p, "OfxPropLabel", text(name));
  setValues(p, "OfxParamPropEnabled", {1});
  setValues(p, "OfxParamPropSecret", {0});
  setValues(p, "OfxParamPropAnimates", {1});
  setValues(p, "OfxParamPropIsAnimating", {0});
  setValues(p, "OfxParamPropIsAutoKeying", {0});
  setValues(p, "OfxParamPropHint", text(""));
  setValues(p, "OfxParamPropParent", text(""));
  setValues(p, "OfxParamPropScriptName", text(name));
  setValues(p, "OfxParamPropCanUndo", {1});
  setValues(p, "OfxParamPropEvaluateOnChange", {1});
  setValues(p, "OfxParamPropPersistant", {1});
  setValues(p, "OfxParamPropDataPtr", {null()});
  setValues(p, "OfxParamPropInteractV1", {null()});
  setValues(p, "OfxParamPropPluginMayWrite", {0});
  setValues(p, "OfxParamPropCacheInvalidation", text("OfxParamInvalidateValueChange"));
  setValues(p, "OfxPropShortLabel", text(name));
  setValues(p, "OfxPropLongLabel", text(name));

  // No type has both a double and an int dimension, so at most one of the two is above 0 and the
  // order of the branches does not matter.
  const std::size_t n = std::size_t(doubleDimension(type));
  const std::size_t m = std::size_t(intDimension(type));
  if (n > 0) {
    setValues(p, "OfxParamPropDefault", repeated(n, 0.0));
    // Colour components default to the range 0 to 1; other doubles start unbounded.
    if (type == "OfxParamTypeRGB" || type == "OfxParamTypeRGBA") {
      setValues(p, "OfxParamPropMin", repeated(n, 0.0));
      setValues(p, "OfxParamPropMax", repeated(n, 1.0));
      setValues(p, "OfxParamPropDisplayMin", repeated(n, 0.0));
      setValues(p, "OfxParamPropDisplayMax", repeated(n, 1.0));
    } else {
      // lowest() is the most negative double; min() would be the smallest positive normal one and
      // shut out zero and all negatives.
      const double lowest = std::numeric_limits<double>::lowest();
      const double highest = std::numeric_limits<double>::max();
      setValues(p, "OfxParamPropMin", repeated(n, lowest));
      setValues(p, "OfxParamPropDisplayMin", repeated(n, lowest));
      setValues(p, "OfxParamPropMax", repeated(n, highest));
      setValues(p, "OfxParamPropDisplayMax", repeated(n, highest));
      setValues(p, "OfxParamPropIncrement", {1.0});
      setValues(p, "OfxParamPropDigits", {2});
      setValues(p, "OfxParamPropDoubleType", text("OfxParamDoubleTypePlain"));
      setValues(p, "OfxParamPropDefaultCoordinateSystem", text("OfxParamCoordinatesCanonical"));
    }
    // A two-component parameter gets x and y. The largest double dimension is 4, which the four
    // labels just cover.
    if (n > 1) {
      setValues(p, "OfxParamPropHasHostOverlayHandle", {1});
      static const char* const kLabels[] = {"x", "y", "z", "w"};
      PropertyValues labels;
      for (std::size_t i = 0; i < n; ++i)
        labels.emplace_back(std::string(kLabels[i]));
      setValues(p, "OfxParamPropDimensionLabel", std::move(labels));
    }
  } else if (m > 0) {
    setValues(p, "OfxParamPropDefault", repeated(m, 0));
    // A boolean gets no range, only its default.
    if (type == "OfxParamTypeInteger" || type == "OfxParamTypeInteger2D" ||
        type == "OfxParamTypeInteger3D") {
      setValues(p, "OfxParamPropMin", repeated(m, std::numeric_limits<int>::min()));
      setValues(p, "OfxParamPropDisplayMin", repeated(m, std::numeric_limits<int>::min()));
      setValues(p, "OfxParamPropMax", repeated(m, std::numeric_limits<int>::max()));
      setValues(p, "OfxParamPropDisplayMax", repeated(m, std::numeric_limits<int>::max()));
    } else if (type == "OfxParamTypeChoice") {
      setValues(p, "OfxParamPropChoiceOption", none());
      setValues(p, "OfxParamPropChoiceOrder", none());
    }
  } else if (type == "OfxParamTypeStrChoice") {
    // The default is a text, not an index, which is why this type has no int dimension and is
    // handled apart from the integer choice.
    setValues(p, "OfxParamPropDefault", text(""));
    setValues(p, "OfxParamPropChoiceOption", none());
    setValues(p, "OfxParamPropChoiceEnum", none());
  } else if (type == "OfxParamTypeString" || type == "OfxParamTypeCustom") {
    setValues(p, "OfxParamPropDefault", text(""));
    if (type == "OfxParamTypeString") {
      setValues(p, "OfxParamPropStringMode", text("OfxParamStringIsSingleLine"));
      setValues(p, "OfxParamPropStringFilePathExists", {1});
    } else {
      setValues(p, "OfxParamPropCustomCallbackV1", {null()});
    }
  } else if (type == "OfxParamTypeGroup") {
    setValues(p, "OfxParamPropGroupOpen", {1});
  } else if (type == "OfxParamTypePage") {
    setValues(p, "OfxParamPropPageChild", none());
  } else if (type == "OfxParamTypeParametric") {
    setValues(p, "OfxParamPropParametricDimension", {1});
    setValues(p, "OfxParamPropParametricUIColour", none());
    setValues(p, "OfxParamPropParametricInteractBackground", {null()});
    setValues(p, "OfxParamPropParametricRange", {0.0, 1.0});
  }
}

// Whether the parameter holds every component its type asks for: only an
// instance's parameters are sized, so a descriptor's has no value to read.
bool holdsValue(const Param& p) {
  // The size must match exactly. A string type holds a value even when its text is empty, while
  // groups, pages, push buttons and parametric parameters hold none and are refused.
  const int n = doubleDimension(p.type), m = intDimension(p.type);
  if (n > 0) return p.doubles.size() == std::size_t(n);
  if (m > 0) return p.ints.size() == std::size_t(m);
  return isStringParamType(p.type);
}

// Writes through one pointer for each component, in order, so the caller must pass as many
// pointers, and of such a kind, as the type asks for. A string is handed out as a pointer into the
// record, valid only until its text next changes. The caller starts and ends the argument list.
OfxStatus getValues(Param* p, va_list args) {
  if (!p || !holdsValue(*p)) return kOfxStatErrBadHandle;
  if (!p->doubles.empty()) {
    for (double v : p->doubles)
      *va_arg(args, double*) = v;
  } else if (!p->ints.empty()) {
    for (int v : p->ints)
      *va_arg(args, int*) = v;
  } else {
    *va_arg(args, const char**) = p->text.c_str();
  }
  return kOfxStatOK;
}

// Reads one argument for each component and marks the record as changed, the mark
// collectParamChanges looks for. The checks come first, so a refused call leaves the record as it
// was.
OfxStatus setValues(Param* p, va_list args) {
  if (!p) return kOfxStatErrBadHandle;
  const int n = doubleDimension(p->type), m = intDimension(p->type);
  // A type with neither numbers nor text passes this test; no argument is read for it and the call
  // succeeds.
  if ((n > 0 || m > 0) && !holdsValue(*p)) return kOfxStatErrBadHandle;
  p->changed = true;
  if (n > 0) {
    // C's variadic rules promote a float argument to double, so reading a double serves both.
    for (double& v : p->doubles)
      v = va_arg(args, double);
  } else if (m > 0) {
    for (int& v : p->ints)
      v = va_arg(args, int);
  } else if (isStringParamType(p->type)) {
    // A null text is stored as an empty one. The characters are copied, so the plug-in's buffer
    // need not outlive the call.
    const char* s = va_arg(args, const char*);
    p->text = s ? s : "";
  }
  return kOfxStatOK;
}

// Writes to double components only. For any other type the outputs are left untouched and the call
// still succeeds.
OfxStatus zeros(Param* p, va_list args) {
  if (!p) return kOfxStatErrBadHandle;
  for (int i = 0, n = doubleDimension(p->type); i < n; ++i)
    *va_arg(args, double*) = 0.0;
  return kOfxStatOK;
}

// Adds a parameter to the set under a name not yet taken; a second definition of the same name is
// refused and the first stays as it was. The output handle is optional.
OfxStatus paramDefine(OfxParamSetHandle set, const char* type, const char* name,
                      OfxPropertySetHandle* out) {
  return answer([&]() -> OfxStatus {
    if (!set || !type || !name) return kOfxStatErrBadHandle;
    ParamSet& params = *paramSetFromHandle(set);
    if (params.find(name)) return kOfxStatErrExists;
    // Each record has its own allocation, so handles to it stay valid when the list grows.
    auto param = std::make_unique<Param>();
    param->name = name;
    param->type = type;
    defineProperties(param->properties, param->type, param->name);
    params.params.push_back(std::move(param));
    // param was moved from above, so the record is reached through the list.
    if (out) *out = handleOf(params.params.back()->properties);
    return kOfxStatOK;
  });
}

// A null set, a null name and an unknown name all get the same status. Either output may be null
// when the plug-in wants only the other.
OfxStatus paramGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
  return answer([&]() -> OfxStatus {
    Param* p = set && name ? paramSetFromHandle(set)->find(name) : nullptr;
    if (!p) return kOfxStatErrUnknown;
    if (param) *param = reinterpret_cast<OfxParamHandle>(p);
    if (props) *props = handleOf(p->properties);
    return kOfxStatOK;
  });
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* out) {
  if (!set || !out) return kOfxStatErrBadHandle;
  *out = handleOf(paramSetFromHandle(set)->properties);
  return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* out) {
  if (!param || !out) return kOfxStatErrBadHandle;
  *out = handleOf(paramFromHandle(param)->properties);
  return kOfxStatOK;
}

// The variadic entry points only open the argument list, pass it on and close it again, so the
// rules on types and counts live in getValues and setValues alone.
OfxStatus paramGetValue(OfxParamHandle param, ...) {
  va_list args;
  va_start(args, param);
  const OfxStatus status = getValues(paramFromHandle(param), args);
  va_end(args);
  return status;
}

// time serves only to locate the variadic arguments; the answer is the current value whatever time
// is asked for.
OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  const OfxStatus status = getValues(paramFromHandle(param), args);
  va_end(args);
  return status;
}

// A value that does not vary with time has a derivative of zero.
OfxStatus paramGetDerivative(OfxParamHandle param, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  const OfxStatus status = zeros(paramFromHandle(param), args);
  va_end(args);
  return status;
}

// The second time has a name because va_start needs the last parameter before the ellipsis.
OfxStatus paramGetIntegral(OfxParamHandle param, OfxTime, OfxTime time2, ...) {
  va_list args;
  va_start(args, time2);
  const OfxStatus status = zeros(paramFromHandle(param), args);
  va_end(args);
  return status;
}

// Storing a text can allocate and throw, so the work runs inside answer, and va_end comes after it
// has returned a status.
OfxStatus paramSetValue(OfxParamHandle param, ...) {
  va_list args;
  va_start(args, param);
  const OfxStatus status = answer([&] { return setValues(paramFromHandle(param), args); });
  va_end(args);
  return status;
}

// Makes no key: the one stored value is replaced, whatever the time.
OfxStatus paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  const OfxStatus status = answer([&] { return setValues(paramFromHandle(param), args); });
  va_end(args);
  return status;
}

OfxStatus paramGetNumKeys(OfxParamHandle param, unsigned int* out) {
  if (!param || !out) return kOfxStatErrBadHandle;
  *out = 0;
  return kOfxStatOK;
}

// With a key count of 0, no index can be in range.
OfxStatus paramGetKeyTime(OfxParamHandle, unsigned int, OfxTime*) {
  return kOfxStatErrBadIndex;
}

// -1 goes with the failure status, so a plug-in that reads only the output still sees that no key
// was found.
OfxStatus paramGetKeyIndex(OfxParamHandle param, OfxTime, int, int* out) {
  if (!param || !out) return kOfxStatErrBadHandle;
  *out = -1;
  return kOfxStatFailed;
}

// There are never keys to remove, so both deletions succeed without doing anything.
OfxStatus paramDeleteKey(OfxParamHandle, OfxTime) {
  return kOfxStatOK;
}
OfxStatus paramDeleteAllKeys(OfxParamHandle) {
  return kOfxStatOK;
}

// Copies the three value stores and leaves the target's properties and curves alone. The time
// offset and range are ignored, as there are no keys to shift or select.
OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime, const OfxRangeD*) {
  return answer([&]() -> OfxStatus {
    if (!to || !from) return kOfxStatErrBadHandle;
    Param* t = paramFromHandle(to);
    const Param* f = paramFromHandle(from);
    if (t != f) {
      t->doubles = f->doubles;
      t->ints = f->ints;
      t->text = f->text;
    }
    return kOfxStatOK;
  });
}

// Edit brackets are accepted and have no effect here.
OfxStatus paramEditBegin(OfxParamSetHandle, const char*) {
  return kOfxStatOK;
}
OfxStatus paramEditEnd(OfxParamSetHandle) {
  return kOfxStatOK;
}

// Filled by position, so the entries must follow the struct's member order. paramGetValueAtTime,
// paramGetDerivative and paramSetValueAtTime share one signature, and swapping them would compile
// without complaint.
const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,      paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet,
    paramGetValue,    paramGetValueAtTime, paramGetDerivative,     paramGetIntegral,
    paramSetValue,    paramSetValueAtTime, paramGetNumKeys,        paramGetKeyTime,
    paramGetKeyIndex, paramDeleteKey,      paramDeleteAllKeys,     paramCopy,
    paramEditBegin,   paramEditEnd};

// Equal keys are ordered by value, so the result does not depend on the order in which points were
// added.
void sortCurve(Curve& curve) {
  std::sort(curve.begin(), curve.end(), [](const ControlPoint& a, const ControlPoint& b) {
    return a.key < b.key || (a.key == b.key && a.value < b.value);
  });
}

// Curve c, or null; a throw while growing the list is the caller's to answer.
Curve* curveOf(OfxParamHandle param, int c) {
  return curveAt(paramFromHandle(param), c);
}

// A null curve counts as an invalid index, so callers that test only this need no null check of
// their own.
bool validIndex(const Curve* curve, int n) {
  return curve && n >= 0 && std::size_t(n) < curve->size();
}

// Even a read makes the curve exist: asking for curve 3 of a parameter with none creates four
// empty curves and answers 0.
OfxStatus parametricGetValue(OfxParamHandle param, int c, OfxTime, double position, double* out) {
  return answer([&]() -> OfxStatus {
    const Curve* curve = curveOf(param, c);
    if (!curve || !out) return kOfxStatErrBadHandle;
    *out = curveValue(*curve, position);
    return kOfxStatOK;
  });
}

OfxStatus parametricGetCount(OfxParamHandle param, int c, double, int* out) {
  return answer([&]() -> OfxStatus {
    const Curve* curve = curveOf(param, c);
    if (!curve || !out) return kOfxStatErrBadHandle;
    *out = int(curve->size());
    return kOfxStatOK;
  });
}

OfxStatus parametricGetNth(OfxParamHandle param, int c, double, int n, double* key, double* value) {
  return answer([&]() -> OfxStatus {
    const Curve* curve = curveOf(param, c);
    if (!validIndex(curve, n)) return kOfxStatErrBadIndex;
    if (key) *key = (*curve)[std::size_t(n)].key;
    if (value) *value = (*curve)[std::size_t(n)].value;
    return kOfxStatOK;
  });
}

OfxStatus parametricSetNth(OfxParamHandle param, int c, double, int n, double key, double value,
                           int) {
  return answer([&]() -> OfxStatus {
    Curve* curve = curveOf(param, c);
    if (!validIndex(curve, n)) return kOfxStatErrBadIndex;
    (*curve)[std::size_t(n)] = {key, value};
    sortCurve(*curve);
    return kOfxStatOK;
  });
}

OfxStatus parametricAdd(OfxParamHandle param, int c, double, double key, double value, int) {
  return answer([&]() -> OfxStatus {
    Curve* curve = curveOf(param, c);
    if (!curve) return kOfxStatErrBadHandle;
    // Keys within 1e-9 count as the same point: its value is replaced and its old key kept, which
    // avoids near-duplicates from rounding.
    const auto same = std::find_if(curve->begin(), curve->end(), [key](const ControlPoint& p) {
      return std::fabs(p.key - key) <= 1e-9;
    });
    if (same != curve->end())
      same->value = value;
    else
      curve->push_back({key, value});
    sortCurve(*curve);
    return kOfxStatOK;
  });
}

// Removing a point keeps the rest in order, so no sort is needed; the points after n move down by
// one index.
OfxStatus parametricDelete(OfxParamHandle param, int c, int n) {
  return answer([&]() -> OfxStatus {
    Curve* curve = curveOf(param, c);
    if (!validIndex(curve, n)) return kOfxStatErrBadIndex;
    curve->erase(curve->begin() + n);
    return kOfxStatOK;
  });
}

// Empties the curve but keeps its place in the list, so the indices of the other curves do not
// shift.
OfxStatus parametricDeleteAll(OfxParamHandle param, int c) {
  return answer([&]() -> OfxStatus {
    Curve* curve = curveOf(param, c);
    if (!curve) return kOfxStatErrBadHandle;
    curve->clear();
    return kOfxStatOK;
  });
}

const OfxParametricParameterSuiteV1 kParametricSuite = {
    parametricGetValue, parametricGetCount, parametricGetNth,   parametricSetNth,
    parametricAdd,      parametricDelete,   parametricDeleteAll};

} // namespace

// Sizes the stores to exactly what the type asks for, which is the condition holdsValue tests, and
// fills them from the default property. Run again, it discards the current value; curves are not
// touched.
void Param::resetToDefault() {
  const int n = doubleDimension(type), m = intDimension(type);
  doubles.assign(std::size_t(n), 0.0);
  for (int i = 0; i < n; ++i)
    doubles[std::size_t(i)] = getDouble(properties, "OfxParamPropDefault", i, 0.0);
  ints.assign(std::size_t(m), 0);
  for (int i = 0; i < m; ++i) {
    // Cuts towards zero, so 2.7 gives 2 and -2.7 gives -2. The test v != v below is true only for
    // NaN, which becomes 0.
    const double v = std::trunc(getDouble(properties, "OfxParamPropDefault", i, 0.0));
    // Saturated: a default outside int's range must not be undefined.
    ints[std::size_t(i)] = v != v               ? 0
                           : v >= 2147483647.0  ? std::numeric_limits<int>::max()
                           : v <= -2147483648.0 ? std::numeric_limits<int>::min()
                                                : int(v);
  }
  if (isStringParamType(type)) text = getText(properties, "OfxParamPropDefault", 0);
}

// A linear search that returns the first match, or null; paramDefine relies on it to keep names
// unique.
Param* ParamSet::find(std::string_view name) const {
  for (const auto& p : params)
    if (p->name == name) return p.get();
  return nullptr;
}

// 0 means that the type has no double components. Sizing, property defaults and the reading of
// arguments all follow this count, so a new type must be added here first.
int doubleDimension(std::string_view type) {
  if (type == "OfxParamTypeDouble") return 1;
  if (type == "OfxParamTypeDouble2D") return 2;
  if (type == "OfxParamTypeDouble3D" || type == "OfxParamTypeRGB") return 3;
  if (type == "OfxParamTypeRGBA") return 4;
  return 0;
}

// Booleans and choices are stored as one int, the choice as an index.
int intDimension(std::string_view type) {
  if (type == "OfxParamTypeInteger" || type == "OfxParamTypeBoolean" ||
      type == "OfxParamTypeChoice")
    return 1;
  if (type == "OfxParamTypeInteger2D") return 2;
  if (type == "OfxParamTypeInteger3D") return 3;
  return 0;
}

// These three types keep their value in text and have no numeric dimension.
bool isStringParamType(std::string_view type) {
  return type == "OfxParamTypeString" || type == "OfxParamTypeCustom" ||
         type == "OfxParamTypeStrChoice";
}

// Creates the curve and any before it when they do not exist yet. That growth can move the whole
// list, so a pointer from an earlier call must not be kept across this one.
Curve* curveAt(Param* param, int c) {
  if (!param || c < 0) return nullptr;
  if (c >= kMaxCurves) throw std::bad_alloc();
  if (param->curves.size() <= std::size_t(c)) param->curves.resize(std::size_t(c) + 1);
  return &param->curves[std::size_t(c)];
}

// Interpolates linearly between neighbouring points and holds the end values outside them. It
// needs the order that sortCurve keeps. With points (0, 1) and (0.5, 3), position 0.25 gives 1 + 2
// · 0.25 / 0.5 = 2.
double curveValue(const Curve& curve, double p) {
  if (curve.empty()) return 0.0;
  if (p <= curve.front().key) return curve.front().value;
  if (p >= curve.back().key) return curve.back().value;
  for (std::size_t i = 1; i < curve.size(); ++i) {
    if (p > curve[i].key) continue;
    const ControlPoint& a = curve[i - 1];
    const ControlPoint& b = curve[i];
    // Nearly equal keys would mean dividing by almost zero, so such a step takes the later point's
    // value.
    if (b.key - a.key > 1e-12) return a.value + (b.value - a.value) * (p - a.key) / (b.key - a.key);
    return b.value;
  }
  // Reached when the position is NaN and the curve has a single point: both end tests are false
  // and the loop has no segment to visit.
  return curve.back().value;
}

// The table has static storage, so the pointer a plug-in is given stays valid as long as this code
// is loaded.
const OfxParameterSuiteV1* parameterSuite() {
  return &kParameterSuite;
}

const OfxParametricParameterSuiteV1* parametricSuite() {
  return &kParametricSuite;
}

} // namespace tarn::ofx
