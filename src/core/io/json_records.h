#pragma once
// The JSON records of the program's documents (project file, saved layer
// file, colour preset): values, properties, effect instances, layers, items
// and the layer sub-records. Only the sources of the project files include
// this header, so the JSON library stays out of everyone else's builds.
#include "core/base/value.h"
#include "core/model/layer.h"
#include "core/model/project.h"
#include "core/model/property.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

using Json = nlohmann::json;

// ---- shared readers: the library's own errors for a wrong JSON type ----

// Any JSON number; anything else (booleans included) is a type error.
double jsonNumber(const Json& j);
// Any JSON number, a real truncated toward zero, saturated to the type.
std::int64_t jsonInt64(const Json& j);
std::int32_t jsonInt32(const Json& j);
// A non-negative integer; a negative one is refused ("invalid id: ").
ObjectId jsonId(const Json& j);
// A type error of the JSON library unless j is an object.
void requireObject(const Json& j);

// Members: only a missing member takes the default.
double numberMember(const Json& j, const char* key, double def);
std::int64_t int64Member(const Json& j, const char* key, std::int64_t def);
std::int32_t int32Member(const Json& j, const char* key, std::int32_t def);
ObjectId idMember(const Json& j, const char* key, ObjectId def);
bool boolMember(const Json& j, const char* key, bool def);
std::string stringMember(const Json& j, const char* key, const std::string& def);

// When the member is an array of exactly two (three) elements, reads them as
// numbers into the target; otherwise the target keeps its value.
void readPair(const Json& j, const char* key, double& a, double& b);
void readTriple(const Json& j, const char* key, double& a, double& b, double& c);
Json tripleToJson(double a, double b, double c);
// True for an empty array too.
bool allNumbers(const Json& array);
// Keys of analysis parameters that belong to effects, not layer contents.
bool isAnalysisKey(std::string_view key);

// ---- values and properties ----

Json valueToJson(const Value& v);
Value valueFromJson(const Json& j, ValueKind kind);
Json colorToJson(const Color& c);
Color colorFromJson(const Json& j);

Json propertyToJson(const Property& p);
Property propertyFromJson(const Json& j);
void applyProperty(Property& p, const Json& j);
void applyPropertyList(std::vector<Property>& list, const Json& j);
Json propertyListToJson(const std::vector<Property>& list);

// While one is alive on this thread, the property readers add a line to
// `out` for each value or key that held null where a number belongs and so
// became the property's default.
class ReplacedNumbers {
public:
  explicit ReplacedNumbers(std::vector<std::string>* out);
  ~ReplacedNumbers();
  ReplacedNumbers(const ReplacedNumbers&) = delete;
  ReplacedNumbers& operator=(const ReplacedNumbers&) = delete;

private:
  std::vector<std::string>* previous_;
};

// Target becomes the point (x, y) of two separate numbers; nothing happens
// when both are missing.
void mergeXY(Property& target, const Property* x, const Property* y);

// ---- effect instances and layers ----

Json effectToJson(const EffectInstance& e);
EffectInstance effectFromJson(const Json& j);

Json gradeToJson(const grade::Grade& g);
grade::Grade gradeFromJson(const Json& j);
Json textAnimatorSideToJson(const qta::Side& side);
qta::Side textAnimatorSideFromJson(const Json& j, const qta::Side& current);
Json styleRunsToJson(const std::vector<StyleRun>& runs);
// Sorted by begin (stable) and tidied.
std::vector<StyleRun> styleRunsFromJson(const Json& j);

Json layerToJson(const Layer& layer);
Layer layerFromJson(const Json& j);

// ---- items ----

Json markersToJson(const std::vector<Marker>& markers);
Json itemToJson(const Item& item);
Item itemFromJson(const Json& j);

// ---- documents ----

// No reader of this program's documents needs more levels than this; a
// deeper text is refused while it is parsed, before anything walks it.
inline constexpr int kMaxJsonDepth = 256;
// Parses a text, refusing nesting deeper than kMaxJsonDepth with
// "invalid JSON: nesting deeper than 256 levels". Parse errors are the
// library's.
Json parseJsonText(std::string_view text);
// Parses the text and checks the envelope; throws "invalid JSON: ",
// "not a Tarn Orrery " + kind or kind + " was saved by a newer version of
// Tarn Orrery".
Json parseDocument(std::string_view text, std::string_view format, std::string_view kind);
// Two-space indentation, sorted keys, UTF-8 as is, no final line break.
std::string documentText(const Json& doc);

} // namespace tarn::core
