// The property suite through its function table, as plug-ins call it, and
// the host property set.
#include "plugins/ofx/host.h"
#include "plugins/ofx/property_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tarn::ofx {
namespace {

// The suite pointer is dereferenced unchecked, so propertySuite() must return a table; going
// through it makes the tests use the same function pointers a plug-in holds.
const OfxPropertySuiteV1& props() {
  return *propertySuite();
}

// The match is exact, so a miss on a set that has an OfxPropName must be looked up with its
// suffix, as in "TestAbsentOnce (gain)", and one on an unnamed set without.
bool registered(const std::string& entry) {
  const auto names = missingProperties();
  return std::find(names.begin(), names.end(), entry) != names.end();
}

TEST(PropertySuite, GetsConvertBetweenKindsAsTheTableSays) {
  PropertySet set;
  const OfxPropertySetHandle h = handleOf(set);
  props().propSetDouble(h, "d", 0, 2.9);
  props().propSetDouble(h, "d", 1, -2.9);
  // A null string is stored as an empty one: it reads back below as "" with kOfxStatOK.
  props().propSetString(h, "s", 0, nullptr);
  int i = 7;
  double d = 0;
  char* s = nullptr;
  void* p = &i;
  struct Case {
    const char* name;
    int index;
    OfxStatus status;
    int value;
  };
  // Doubles are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, where rounding down would give
  // -3. "d" has two elements, which makes index 2 the first one past the end.
  for (const Case c : {Case{"d", 0, kOfxStatOK, 2}, Case{"d", 1, kOfxStatOK, -2},
                       Case{"s", 0, kOfxStatErrValue, 0}, Case{"d", 2, kOfxStatErrBadIndex, 0},
                       Case{"d", -1, kOfxStatErrBadIndex, 0}}) {
    // Clearing i first keeps the last case's result from passing for this one; the failing rows
    // expect it still to be 0.
    i = 0;
    EXPECT_EQ(props().propGetInt(h, c.name, c.index, &i), c.status) << c.name << c.index;
    EXPECT_EQ(i, c.value) << c.name << c.index;
  }
  EXPECT_EQ(props().propGetString(h, "s", 0, &s), kOfxStatOK);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(props().propGetString(h, "d", 0, &s), kOfxStatErrValue);
  EXPECT_EQ(props().propGetPointer(h, "d", 0, &p), kOfxStatErrValue);
  EXPECT_EQ(props().propGetDouble(h, "s", 0, &d), kOfxStatErrValue);
  // A null handle and a null place for the result give the same status.
  EXPECT_EQ(props().propGetInt(nullptr, "d", 0, &i), kOfxStatErrBadHandle);
  EXPECT_EQ(props().propGetInt(h, "d", 0, nullptr), kOfxStatErrBadHandle);
}

TEST(PropertySuite, ASetPastTheEndPadsWithIntZeros) {
  PropertySet set;
  const OfxPropertySetHandle h = handleOf(set);
  // Setting index 3 of a property that does not exist makes four elements: 9 goes in the last and
  // 0 to 2 are filled in.
  ASSERT_EQ(props().propSetInt(h, "grown", 3, 9), kOfxStatOK);
  int n = 0;
  ASSERT_EQ(props().propGetDimension(h, "grown", &n), kOfxStatOK);
  EXPECT_EQ(n, 4);
  for (int k = 0; k < 3; ++k) {
    int i = -1;
    double d = -1;
    // Starts non-null, so the null expected below must have been written by the get.
    void* p = &n;
    char* s = nullptr;
    EXPECT_EQ(props().propGetInt(h, "grown", k, &i), kOfxStatOK);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(props().propGetDouble(h, "grown", k, &d), kOfxStatOK);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(props().propGetPointer(h, "grown", k, &p), kOfxStatOK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(props().propGetString(h, "grown", k, &s), kOfxStatErrValue);
  }
  // A negative index gives kOfxStatErrBadHandle on a set, unlike a get, which answers
  // kOfxStatErrBadIndex.
  EXPECT_EQ(props().propSetInt(h, "grown", -1, 1), kOfxStatErrBadHandle);
  // A set that would grow a property past its limit is refused, not made.
  EXPECT_EQ(props().propSetInt(h, "huge", int(kMaxPropertyElements), 1), kOfxStatErrMemory);
  EXPECT_FALSE(hasProperty(set, "huge"));
  // Two numbers stand behind a count above the limit, so the refusal has to come before the array
  // is read.
  const int values[] = {1, 2};
  EXPECT_EQ(props().propSetIntN(h, "huge", int(kMaxPropertyElements) + 1, values),
            kOfxStatErrMemory);
}

TEST(PropertySuite, ArraySetsResizeAndArrayGetsStopAtTheFirstFailure) {
  PropertySet set;
  const OfxPropertySetHandle h = handleOf(set);
  const int five[] = {1, 2, 3, 4, 5};
  props().propSetIntN(h, "n", 5, five);
  // An array set replaces the whole property: five elements become two, with none of the old tail
  // kept.
  EXPECT_EQ(props().propSetIntN(h, "n", 2, five), kOfxStatOK);
  EXPECT_EQ(dimension(set, "n"), 2);
  EXPECT_EQ(props().propSetIntN(h, "empty", 0, five), kOfxStatOK);
  EXPECT_TRUE(hasProperty(set, "empty"));
  EXPECT_EQ(dimension(set, "empty"), 0);
  const double two[] = {0.5, 1.5};
  // A set on a null handle does nothing and still reports success, whereas a get on one fails.
  EXPECT_EQ(props().propSetDoubleN(nullptr, "n", 2, two), kOfxStatOK);
  props().propSetDoubleN(h, "pair", 2, two);
  double out[3] = {-1, -1, -1};
  // Elements are copied in order until one fails. Asking for three of two fills 0.5 and 1.5, fails
  // at index 2 and leaves out[2] at -1.
  EXPECT_EQ(props().propGetDoubleN(h, "pair", 3, out), kOfxStatErrBadIndex);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], 1.5);
  EXPECT_EQ(out[2], -1);
  // With a count of 0 no element is looked up, so even an absent name succeeds.
  EXPECT_EQ(props().propGetDoubleN(h, "absent-n", 0, out), kOfxStatOK);
}

TEST(PropertySuite, ResetEmptiesAndMissingNamesAreRegisteredOnce) {
  PropertySet param;
  const OfxPropertySetHandle h = handleOf(param);
  // Resetting an unknown name creates it empty, which is why its dimension is then 0 and not an
  // error.
  EXPECT_EQ(props().propReset(h, "fresh"), kOfxStatOK);
  int n = -1;
  EXPECT_EQ(props().propGetDimension(h, "fresh", &n), kOfxStatOK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(props().propReset(nullptr, "x"), kOfxStatOK);

  // The set's own name becomes the suffix of the entries registered for it.
  setValues(param, "OfxPropName", {std::string("gain")});
  int i = 0;
  EXPECT_EQ(props().propGetInt(h, "TestAbsentOnce", 0, &i), kOfxStatErrUnknown);
  // A second miss of the same name, through another function, must not add a second entry. The
  // list takes no set as argument, so the names asked for here are ones no other test uses.
  EXPECT_EQ(props().propGetDimension(h, "TestAbsentOnce", &n), kOfxStatErrUnknown);
  const auto names = missingProperties();
  EXPECT_EQ(std::count(names.begin(), names.end(), "TestAbsentOnce (gain)"), 1);
  PropertySet unnamed;
  props().propGetInt(handleOf(unnamed), "TestAbsentBare", 0, &i);
  EXPECT_TRUE(registered("TestAbsentBare"));
}

TEST(PropertyAccessors, ReadElementsAsTheHostNeedsThem) {
  PropertySet set;
  // One element of each kind; the cast is needed because a bare nullptr has a type of its own.
  setValues(set, "mixed", {3, 0.5, std::string("text"), static_cast<void*>(nullptr)});
  EXPECT_EQ(getDouble(set, "mixed", 0, -1), 3.0);
  // The last argument is the fallback, returned both for a string element and for an index past
  // the end.
  EXPECT_EQ(getDouble(set, "mixed", 2, -1), -1.0);
  EXPECT_EQ(getDouble(set, "mixed", 9, -1), -1.0);
  EXPECT_EQ(getText(set, "mixed", 0), "3");
  EXPECT_EQ(getText(set, "mixed", 1), "0.500000");
  EXPECT_EQ(getText(set, "mixed", 2), "text");
  EXPECT_EQ(getText(set, "mixed", 3), "");
  // Unlike getDouble, this takes no fallback: elements that are not numbers become 0 and keep
  // their place.
  EXPECT_EQ(getDoubles(set, "mixed"), (std::vector<double>{3, 0.5, 0, 0}));
  setValues(set, "yes", {std::string("true")});
  setValues(set, "one", {1});
  // The text comparison is case-sensitive, so "True" does not count as set.
  setValues(set, "no", {std::string("True")});
  EXPECT_TRUE(getFlag(set, "yes"));
  EXPECT_TRUE(getFlag(set, "one"));
  EXPECT_FALSE(getFlag(set, "no"));
  EXPECT_FALSE(getFlag(set, "absent"));
  // The accessors never register a name.
  EXPECT_FALSE(registered("absent"));
}

TEST(HostProperties, AreBuiltOnceAndAnswerAsTheyAreTyped) {
  // Both threads may ask for the host at the same moment; the joins come before any property is
  // read.
  std::thread first(ensureHost), second(ensureHost);
  first.join();
  second.join();
  const OfxPropertySetHandle h = ofxHost()->host;
  ASSERT_EQ(fromHandle(h), &hostProperties());
  int n = 0;
  EXPECT_EQ(props().propGetDimension(h, "OfxImageEffectPropSupportedContexts", &n), kOfxStatOK);
  EXPECT_EQ(n, 3);
  char* s = nullptr;
  EXPECT_EQ(props().propGetString(h, "OfxImageEffectPropSupportedContexts", 3, &s),
            kOfxStatErrBadIndex);
  EXPECT_EQ(props().propGetString(h, "OfxPropName", 0, &s), kOfxStatOK);
  EXPECT_STREQ(s, "com.tarnorrery.TarnOrrery");
  int i = 0;
  // The property exists, as an absent one would give kOfxStatErrUnknown, but its value does not
  // convert to an int.
  EXPECT_EQ(props().propGetInt(h, "OfxImageEffectPropCudaRenderSupported", 0, &i),
            kOfxStatErrValue);
  void* p = &i;
  EXPECT_EQ(props().propGetPointer(h, "OfxPropHostOSHandle", 0, &p), kOfxStatOK);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(getText(hostProperties(), "OfxImageEffectHostPropNativeOrigin", 0),
            "kOfxImageEffectHostPropNativeOriginBottomLeft");
  EXPECT_EQ(props().propGetInt(h, "TestNotAHostProperty", 0, &i), kOfxStatErrUnknown);
  EXPECT_TRUE(registered("TestNotAHostProperty (com.tarnorrery.TarnOrrery)"));
}

} // namespace
} // namespace tarn::ofx
