#include "test_json.h"

#include <ostream>

namespace nlohmann {

void PrintTo(const json& j, std::ostream* os) {
  *os << j.dump();
}

} // namespace nlohmann

namespace tarn::testing {

nlohmann::json parseJson(std::string_view text) {
  return nlohmann::json::parse(text);
}

std::string dumpJson(const nlohmann::json& j) {
  return j.dump();
}

} // namespace tarn::testing
