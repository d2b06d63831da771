#include "core/io/json_records.h"

#include "core/base/numeric.h"

#include <simdjson.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tarn::core {

namespace {

[[noreturn]] void throwTypeError(const Json& j, const char* expected) {
  throw Json::type_error::create(
      302, std::string("type must be ") + expected + ", but is " + j.type_name(), &j);
}

} // namespace

double jsonNumber(const Json& j) {
  if (!j.is_number()) throwTypeError(j, "number");
  return j.get<double>();
}

std::int64_t jsonInt64(const Json& j) {
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return u > top ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  return saturateToInt64(std::trunc(jsonNumber(j)));
}

std::int32_t jsonInt32(const Json& j) {
  const std::int64_t v = jsonInt64(j);
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

ObjectId jsonId(const Json& j) {
  const std::int64_t v = jsonInt64(j);
  // Ids are unsigned in files; the signed counter of this program cannot hold
  // a negative one, and accepting it would collide with "none" tests.
  if (v < 0) throw std::runtime_error("invalid id: " + j.dump());
  return v;
}

void requireObject(const Json& j) {
  if (!j.is_object()) throwTypeError(j, "object");
}

double numberMember(const Json& j, const char* key, double def) {
  auto it = j.find(key);
  return it == j.end() ? def : jsonNumber(*it);
}

std::int64_t int64Member(const Json& j, const char* key, std::int64_t def) {
  auto it = j.find(key);
  return it == j.end() ? def : jsonInt64(*it);
}

std::int32_t int32Member(const Json& j, const char* key, std::int32_t def) {
  auto it = j.find(key);
  return it == j.end() ? def : jsonInt32(*it);
}

ObjectId idMember(const Json& j, const char* key, ObjectId def) {
  auto it = j.find(key);
  return it == j.end() ? def : jsonId(*it);
}

bool boolMember(const Json& j, const char* key, bool def) {
  auto it = j.find(key);
  return it == j.end() ? def : it->get<bool>();
}

std::string stringMember(const Json& j, const char* key, const std::string& def) {
  auto it = j.find(key);
  return it == j.end() ? def : it->get<std::string>();
}

void readPair(const Json& j, const char* key, double& a, double& b) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array() || it->size() != 2) return;
  const double x = jsonNumber((*it)[0]);
  const double y = jsonNumber((*it)[1]);
  a = x;
  b = y;
}

void readTriple(const Json& j, const char* key, double& a, double& b, double& c) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array() || it->size() != 3) return;
  const double x = jsonNumber((*it)[0]);
  const double y = jsonNumber((*it)[1]);
  const double z = jsonNumber((*it)[2]);
  a = x;
  b = y;
  c = z;
}

Json tripleToJson(double a, double b, double c) {
  return Json::array({a, b, c});
}

bool allNumbers(const Json& array) {
  for (const Json& e : array)
    if (!e.is_number()) return false;
  return true;
}

bool isAnalysisKey(std::string_view key) {
  return key.starts_with("captions.") || key.starts_with("voice.") || key.starts_with("markers.") ||
         key.starts_with("autocut.");
}

std::string documentText(const Json& doc) {
  return doc.dump(2);
}

namespace {

[[noreturn]] void throwTooDeep() {
  throw std::runtime_error("invalid JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) +
                           " levels");
}

// Thrown when the fast reader meets something whose value it cannot give
// exactly as the library would; the library then reads the text itself.
struct NotExact {};

// The library's value of an element the fast reader parsed: positive
// integers unsigned, negative ones signed, the last of repeated keys kept.
// Nesting is bounded as the library's reader bounds it (the outermost
// container is level 0).
Json toJson(simdjson::dom::element e, int depth) {
  switch (e.type()) {
  case simdjson::dom::element_type::ARRAY: {
    if (depth >= kMaxJsonDepth) throwTooDeep();
    simdjson::dom::array a;
    if (e.get(a) != simdjson::SUCCESS) throw NotExact{};
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(a.size());
    for (simdjson::dom::element x : a)
      out.push_back(toJson(x, depth + 1));
    return out;
  }
  case simdjson::dom::element_type::OBJECT: {
    if (depth >= kMaxJsonDepth) throwTooDeep();
    simdjson::dom::object o;
    if (e.get(o) != simdjson::SUCCESS) throw NotExact{};
    Json out = Json::object();
    for (simdjson::dom::key_value_pair kv : o)
      out[std::string(kv.key)] = toJson(kv.value, depth + 1);
    return out;
  }
  case simdjson::dom::element_type::INT64: {
    std::int64_t i = 0;
    if (e.get(i) != simdjson::SUCCESS) throw NotExact{};
    if (i >= 0) return Json(static_cast<std::uint64_t>(i));
    return Json(i);
  }
  case simdjson::dom::element_type::UINT64: {
    std::uint64_t u = 0;
    if (e.get(u) != simdjson::SUCCESS) throw NotExact{};
    return Json(u);
  }
  case simdjson::dom::element_type::DOUBLE: {
    double d = 0;
    if (e.get(d) != simdjson::SUCCESS) throw NotExact{};
    // "-0" is an integer to the library, "-0.0" a real; both read as -0.0 here.
    if (d == 0 && std::signbit(d)) throw NotExact{};
    return Json(d);
  }
  case simdjson::dom::element_type::STRING: {
    std::string_view text;
    if (e.get(text) != simdjson::SUCCESS) throw NotExact{};
    return Json(std::string(text));
  }
  case simdjson::dom::element_type::BOOL: {
    bool b = false;
    if (e.get(b) != simdjson::SUCCESS) throw NotExact{};
    return Json(b);
  }
  case simdjson::dom::element_type::NULL_VALUE:
    return Json(nullptr);
  }
  throw NotExact{};
}

// The library's own reading, kept for every text the fast reader refuses, so
// errors carry the library's messages and positions.
Json parseWithLibrary(std::string_view text) {
  // Copying, comparing and writing a value recurse once per level, so a
  // deeply nested text would overflow the stack long after it was parsed.
  const Json::parser_callback_t bound = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth)
      throw std::runtime_error("invalid JSON: nesting deeper than " +
                               std::to_string(kMaxJsonDepth) + " levels");
    return true;
  };
  return Json::parse(text, bound);
}

Json parseWith(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
    return parseWithLibrary(text);
  try {
    return toJson(root, 0);
  } catch (const NotExact&) {
    return parseWithLibrary(text);
  }
}

} // namespace

Json parseJsonText(std::string_view text) {
  // A parser keeps buffers a few times the size of the largest text it read,
  // and a fresh one costs more than the parse. Small texts (script arguments,
  // records) share one per thread; large ones (project files) share one for
  // the whole process, so their buffers are kept once, not once per thread.
  constexpr std::size_t kSmallTextBytes = std::size_t{1} << 20;
  if (text.size() > kSmallTextBytes) {
    static std::mutex largeTexts;
    static simdjson::dom::parser parser;
    const std::lock_guard<std::mutex> lock(largeTexts);
    return parseWith(parser, text);
  }
  thread_local simdjson::dom::parser parser;
  return parseWith(parser, text);
}

} // namespace tarn::core
