#pragma once
// A small project for expression tests: one composition at 25 frames a second
// with a solid (carrying test properties and the control effects), a text
// layer, a child of the solid, a null and a camera; a second composition; and
// the solid's source item.
#include <string>

#include "core/model/project.h"
#include "script/expr/engine.h"

namespace tarn::expr::test {

inline constexpr core::ObjectId kMainComp = 1;
inline constexpr core::ObjectId kOtherComp = 2;
inline constexpr core::ObjectId kSolidItem = 3;
inline constexpr core::ObjectId kSolid = 10;
inline constexpr core::ObjectId kTitle = 11;
inline constexpr core::ObjectId kChild = 12;
inline constexpr core::ObjectId kNull = 13;
inline constexpr core::ObjectId kCamera = 14;
inline constexpr core::ObjectId kSlider = 20;
inline constexpr core::ObjectId kCheckbox = 21;
inline constexpr core::ObjectId kAngle = 22;
inline constexpr core::ObjectId kPoint = 23;
inline constexpr core::ObjectId kColor = 24;
inline constexpr core::ObjectId kPlainSlider = 25;

// Content keys of the solid.
inline constexpr const char* kNumber = "test.number";  // 0, no keys
inline constexpr const char* kKeyed = "test.keyed";    // linear keys 0 at 0 s and 10 at 1 s
inline constexpr const char* kSingle = "test.single";  // one key, 7 at 0.5 s
inline constexpr const char* kPointKey = "test.point"; // (3, 4)
inline constexpr const char* kColorKey = "test.color";
inline constexpr const char* kBool = "test.bool";
inline constexpr const char* kText = "test.text";
inline constexpr const char* kPath = "test.path";
inline constexpr const char* kOtherA = "test.a";
inline constexpr const char* kOtherB = "test.b";

core::Project makeFixture();
// A catalogue parameter key whose menu has exactly three entries (the
// solid carries a menu property under it).
const std::string& menuKey();

core::PropertyRef solidRef(const std::string& key);
// Sets the expression of the solid's property `key` and evaluates it on this
// thread's engine at `seconds`.
Result run(core::Project& project, const std::string& key, const std::string& text,
           double seconds = 0);

} // namespace tarn::expr::test
