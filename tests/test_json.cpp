/*
 * Forwards to the JSON library's parse and dump; the bounded parse adds a callback that throws as
 * soon as a container opens too deep.
 */
#include "test_json.h"

#include <ostream>
#include <stdexcept>
#include <string>

namespace nlohmann {

void PrintTo(const json& j, std::ostream* os) {
  *os << j.dump();
}

} // namespace nlohmann

namespace tarn::testing {

nlohmann::json parseJson(std::string_view text) {
  return nlohmann::json::parse(text);
}

nlohmann::json parseJsonWithDepthBound(std::string_view text, int maxDepth) {
  using Json = nlohmann::json;
  const Json::parser_callback_t bound = [maxDepth](int depth, Json::parse_event_t event, Json&) {
    // The depth of a start event counts the containers already open, so the outermost has depth 0:
    // with maxDepth 2, "[[1]]" passes and the third bracket of "[[[" throws.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= maxDepth)
      throw std::runtime_error("invalid JSON: nesting deeper than " + std::to_string(maxDepth) +
                               " levels");
    return true;
  };
  return Json::parse(text, bound);
}

std::string dumpJson(const nlohmann::json& j) {
  return j.dump();
}

} // namespace tarn::testing
