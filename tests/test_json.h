#pragma once
// Reading and writing JSON text in the tests. The JSON library's parser and
// writer are large templates; compiled here once, in the test support
// library, they are not compiled again in every test file that uses them.
#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>
#include <string_view>

namespace nlohmann {

// A failed check prints a JSON value as its compact text; found by the test
// framework in place of the library's stream output, so printing needs no
// writer of its own in each test file.
void PrintTo(const json& j, std::ostream* os);

} // namespace nlohmann

namespace tarn::testing {

// As nlohmann::json::parse: the library's errors for a bad text.
nlohmann::json parseJson(std::string_view text);
// As parseJson, but a text nested deeper than `maxDepth` arrays and objects
// is refused with "invalid JSON: nesting deeper than <maxDepth> levels". With
// a callback the library walks the enclosing array again at the end of each
// object in it, so a large text reads in good time only where that walk is
// optimised, as here.
nlohmann::json parseJsonWithDepthBound(std::string_view text, int maxDepth);
// As nlohmann::json::dump(): compact text.
std::string dumpJson(const nlohmann::json& j);

} // namespace tarn::testing
