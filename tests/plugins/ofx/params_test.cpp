// Parameter definitions, values and curves through the suites' tables.
#include "plugins/ofx/image_effect.h"
#include "plugins/ofx/params.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarn::ofx {
namespace {

// Calls the parameter and parametric suites through their function tables, as a plug-in would, and
// checks the returned statuses as well as the host objects behind the handles. Definition is
// tested on a bare ParamSet. Instance values go through Defined, which defines on a descriptor and
// then copies it into an instance, because a double parameter left on the descriptor has no value
// to read or set. Curves are tested on a Param built by hand.
const OfxParameterSuiteV1& params() {
  return *parameterSuite();
}
const OfxParametricParameterSuiteV1& curves() {
  return *parametricSuite();
}
// The handle is the object's own address, so it needs no release but is only good while the set
// lives.
OfxParamSetHandle handleOf(ParamSet& set) {
  return reinterpret_cast<OfxParamSetHandle>(&set);
}
OfxParamHandle handleOf(Param* p) {
  return reinterpret_cast<OfxParamHandle>(p);
}

TEST(ParamDefine, GivesEachTypeItsDefaults) {
  ParamSet set;
  OfxPropertySetHandle rgba = nullptr;
  ASSERT_EQ(params().paramDefine(handleOf(set), "OfxParamTypeRGBA", "colour", &rgba), kOfxStatOK);
  const PropertySet& c = *fromHandle(rgba);
  EXPECT_EQ(getDoubles(c, "OfxParamPropDefault"), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(getDoubles(c, "OfxParamPropMin"), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(getDoubles(c, "OfxParamPropMax"), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(getText(c, "OfxParamPropDimensionLabel", 3), "w");
  EXPECT_EQ(getDouble(c, "OfxParamPropHasHostOverlayHandle", 0, 0), 1);
  // The status tells a property that was never defined from one that holds 0.
  double increment = 0;
  EXPECT_EQ(propertySuite()->propGetDouble(rgba, "OfxParamPropIncrement", 0, &increment),
            kOfxStatErrUnknown);

  ASSERT_EQ(params().paramDefine(handleOf(set), "OfxParamTypeDouble", "gain", nullptr), kOfxStatOK);
  const PropertySet& g = set.find("gain")->properties;
  EXPECT_FALSE(hasProperty(g, "OfxParamPropDimensionLabel"));
  EXPECT_FALSE(hasProperty(g, "OfxParamPropHasHostOverlayHandle"));
  // lowest() is the most negative double; min() would be the smallest positive normal one.
  EXPECT_EQ(getDouble(g, "OfxParamPropMin", 0, 0), std::numeric_limits<double>::lowest());
  EXPECT_EQ(getText(g, "OfxParamPropDoubleType", 0), "OfxParamDoubleTypePlain");

  params().paramDefine(handleOf(set), "OfxParamTypeInteger2D", "size", nullptr);
  const PropertySet& s = set.find("size")->properties;
  EXPECT_EQ(dimension(s, "OfxParamPropDefault"), 2);
  // Index 1 checks that the second component has limits too. Both int limits are exact in a
  // double, so comparing for equality holds.
  EXPECT_EQ(getDouble(s, "OfxParamPropMin", 1, 0), std::numeric_limits<int>::min());
  EXPECT_EQ(getDouble(s, "OfxParamPropMax", 1, 0), std::numeric_limits<int>::max());
  EXPECT_FALSE(hasProperty(s, "OfxParamPropDimensionLabel"));

  params().paramDefine(handleOf(set), "OfxParamTypeBoolean", "on", nullptr);
  const PropertySet& b = set.find("on")->properties;
  EXPECT_EQ(getText(b, "OfxParamPropDefault", 0), "0");
  EXPECT_FALSE(hasProperty(b, "OfxParamPropMin"));

  // An unrecognised type is still added to the set: it gets its script name from its name, but no
  // default.
  params().paramDefine(handleOf(set), "OfxParamTypeTestUnknown", "odd", nullptr);
  EXPECT_EQ(getText(set.find("odd")->properties, "OfxParamPropScriptName", 0), "odd");
  EXPECT_FALSE(hasProperty(set.find("odd")->properties, "OfxParamPropDefault"));

  // The type differs from the first "gain", so the name alone causes the clash. The refused call
  // adds nothing: colour, gain, size, on and odd make five.
  EXPECT_EQ(params().paramDefine(handleOf(set), "OfxParamTypeString", "gain", nullptr),
            kOfxStatErrExists);
  EXPECT_EQ(set.params.size(), 5u);
  EXPECT_EQ(params().paramDefine(nullptr, "OfxParamTypeDouble", "x", nullptr),
            kOfxStatErrBadHandle);
}

// A parameter defined on a descriptor and copied into an instance.
struct Defined {
  ImageEffect descriptor, instance;
  Param* define(const char* type, const char* name) {
    params().paramDefine(reinterpret_cast<OfxParamSetHandle>(&descriptor.params), type, name,
                         nullptr);
    // Values are tested on the instance, so the copy has to follow the definition. Each call
    // copies the whole descriptor again, earlier parameters included.
    instance.copyFrom(descriptor);
    return instance.findParam(name);
  }
};

TEST(ParamValues, AreOneCurrentValueForEveryTime) {
  Defined d;
  Param* p = d.define("OfxParamTypeDouble2D", "offset");
  ASSERT_NE(p, nullptr);
  // The value calls are variadic, so nothing converts the arguments: a double parameter needs 3.0,
  // not 3.
  EXPECT_EQ(params().paramSetValue(handleOf(p), 0.25, 0.5), kOfxStatOK);
  EXPECT_TRUE(p->changed);
  double x = 0, y = 0;
  EXPECT_EQ(params().paramGetValueAtTime(handleOf(p), 99.0, &x, &y), kOfxStatOK);
  EXPECT_EQ(x, 0.25);
  EXPECT_EQ(y, 0.5);
  // Starting from 1 shows that the call wrote the zeros of a constant value's derivative.
  x = y = 1;
  EXPECT_EQ(params().paramGetDerivative(handleOf(p), 1.0, &x, &y), kOfxStatOK);
  EXPECT_EQ(x + y, 0.0);

  Param* button = d.define("OfxParamTypePushButton", "press");
  EXPECT_EQ(params().paramGetValue(handleOf(button), &x), kOfxStatErrBadHandle);
  Param* on = d.define("OfxParamTypeBoolean", "on");
  // Starts at 7 so that a 0 can only come from the call.
  int flag = 7;
  EXPECT_EQ(params().paramGetValue(handleOf(on), &flag), kOfxStatOK);
  EXPECT_EQ(flag, 0);
  Param* name = d.define("OfxParamTypeString", "name");
  params().paramSetValue(handleOf(name), static_cast<const char*>(nullptr));
  // After a null string is set, reading gives an empty string, not null; "unset" would show that
  // nothing was written.
  const char* text = "unset";
  EXPECT_EQ(params().paramGetValue(handleOf(name), &text), kOfxStatOK);
  EXPECT_STREQ(text, "");

  OfxParamHandle found = nullptr;
  // Lookup is case-sensitive: "offset" was defined, "Offset" is not found.
  EXPECT_EQ(params().paramGetHandle(reinterpret_cast<OfxParamSetHandle>(&d.instance.params),
                                    "Offset", &found, nullptr),
            kOfxStatErrUnknown);
  int index = 0;
  // There are no keys: the index search fails and writes -1, while asking for key 0 by number is a
  // bad index.
  EXPECT_EQ(params().paramGetKeyIndex(handleOf(p), 0.0, 0, &index), kOfxStatFailed);
  EXPECT_EQ(index, -1);
  OfxTime t = 0;
  EXPECT_EQ(params().paramGetKeyTime(handleOf(p), 0, &t), kOfxStatErrBadIndex);
  EXPECT_EQ(params().paramGetNumKeys(nullptr, nullptr), kOfxStatErrBadHandle);

  Param* other = d.define("OfxParamTypeDouble2D", "other");
  p = d.instance.findParam("offset");
  params().paramSetValue(handleOf(p), 3.0, 4.0);
  // The destination comes first. Unlike paramSetValue, a copy does not mark its target as changed.
  EXPECT_EQ(params().paramCopy(handleOf(other), handleOf(p), 0, nullptr), kOfxStatOK);
  EXPECT_EQ(other->doubles, (std::vector<double>{3.0, 4.0}));
  EXPECT_FALSE(other->changed);
}

TEST(ParamValues, ADescriptorParameterHoldsNoValue) {
  ImageEffect descriptor;
  const auto set = reinterpret_cast<OfxParamSetHandle>(&descriptor.params);
  params().paramDefine(set, "OfxParamTypeDouble", "gain", nullptr);
  params().paramDefine(set, "OfxParamTypeString", "label", nullptr);
  Param* gain = descriptor.findParam("gain");
  double v = -1;
  // A refused get leaves v alone and a refused set neither stores nor marks a change. The string
  // below still answers, with empty text.
  EXPECT_EQ(params().paramGetValue(handleOf(gain), &v), kOfxStatErrBadHandle);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(params().paramSetValue(handleOf(gain), 2.0), kOfxStatErrBadHandle);
  EXPECT_FALSE(gain->changed);
  EXPECT_TRUE(gain->doubles.empty());
  const char* text = nullptr;
  EXPECT_EQ(params().paramGetValue(handleOf(descriptor.findParam("label")), &text), kOfxStatOK);
  EXPECT_STREQ(text, "");
}

TEST(ParametricCurves, StaySortedAndInterpolateLinearly) {
  Param p;
  p.type = "OfxParamTypeParametric";
  const OfxParamHandle h = handleOf(&p);
  // Added out of order on purpose. The third key lies 1e-10 from 0.5 and counts as the same point:
  // its value 2.0 replaces 1.0 while the key stays exactly 0.5, leaving (0, 0) and (0.5, 2).
  curves().parametricParamAddControlPoint(h, 0, 0, 0.5, 1.0, 0);
  curves().parametricParamAddControlPoint(h, 0, 0, 0.0, 0.0, 0);
  curves().parametricParamAddControlPoint(h, 0, 0, 0.5 + 1e-10, 2.0, 0);
  int n = 0;
  curves().parametricParamGetNControlPoints(h, 0, 0, &n);
  ASSERT_EQ(n, 2);
  double key = -1, value = -1;
  curves().parametricParamGetNthControlPoint(h, 0, 0, 1, &key, &value);
  EXPECT_EQ(key, 0.5);
  EXPECT_EQ(value, 2.0);
  EXPECT_EQ(curves().parametricParamGetNthControlPoint(h, 0, 0, 2, &key, &value),
            kOfxStatErrBadIndex);

  // The line now runs from (0, 0) to (1, 10), so 0.25 gives 2.5. Outside the points the end values
  // hold: -1 gives 0 and 3 gives 10.
  curves().parametricParamSetNthControlPoint(h, 0, 0, 1, 1.0, 10.0, 0);
  for (const auto& [at, expected] : {std::pair{0.25, 2.5}, {-1.0, 0.0}, {3.0, 10.0}}) {
    double out = -1;
    EXPECT_EQ(curves().parametricParamGetValue(h, 0, 0, at, &out), kOfxStatOK);
    EXPECT_DOUBLE_EQ(out, expected) << at;
  }
  // Asking about curve 3 creates curves 0 to 3, hence four. This is why an index of 1 << 30 must
  // end in a memory error below.
  EXPECT_EQ(curves().parametricParamGetNControlPoints(h, 3, 0, &n), kOfxStatOK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p.curves.size(), 4u);
  EXPECT_EQ(curves().parametricParamGetValue(h, -1, 0, 0, &key), kOfxStatErrBadHandle);
  EXPECT_EQ(curves().parametricParamGetValue(h, 1 << 30, 0, 0, &key), kOfxStatErrMemory);
  EXPECT_EQ(curves().parametricParamDeleteControlPoint(h, 0, 0), kOfxStatOK);
  EXPECT_EQ(p.curves[0].size(), 1u);
  EXPECT_EQ(curves().parametricParamDeleteAllControlPoints(h, 0), kOfxStatOK);
  EXPECT_TRUE(p.curves[0].empty());
}

} // namespace
} // namespace tarn::ofx
