#include "effects/catalog/golden_listing.h"

#include "core/numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tarn::effects::golden {

std::vector<std::string> splitOn(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + sep.size();
  }
}

// "0.5", "-1,000,000" or "230/255".
double number(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos)
    return number(text.substr(0, slash)) / number(text.substr(slash + 1));
  const auto v = core::parseNumber(text);
  if (!v) ADD_FAILURE() << "not a number: " << text;
  return v.value_or(0);
}

std::vector<double> tuple(const std::string& text) {
  std::vector<double> out;
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    ADD_FAILURE() << "not a tuple: " << text;
    return out;
  }
  for (const std::string& piece : splitOn(text.substr(1, text.size() - 2), ", "))
    out.push_back(number(piece));
  return out;
}

// The texts between double quotes, in order.
std::vector<std::string> quoted(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find('"', at)) != std::string::npos) {
    const std::size_t end = text.find('"', at + 1);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unbalanced quotes: " << text;
      break;
    }
    out.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return out;
}

std::string unquote(const std::string& text) {
  const auto q = quoted(text);
  EXPECT_EQ(q.size(), 1u) << text;
  return q.empty() ? "" : q[0];
}

std::string str(const char* p) {
  return p == nullptr ? "(null)" : p;
}

Settings parseSettings(const std::string& text) {
  Settings s;
  if (text == "-") return s;
  for (const std::string& tok : splitOn(text, "; ")) {
    auto starts = [&](const char* p) { return tok.rfind(p, 0) == 0; };
    if (starts("entries ")) {
      s.hasEntries = true;
      s.entries = quoted(tok);
    } else if (starts("precision "))
      s.precision = static_cast<int>(number(tok.substr(10)));
    else if (starts("step "))
      s.step = number(tok.substr(5));
    else if (starts("suffix "))
      s.suffix = unquote(tok);
    else if (starts("group "))
      s.group = unquote(tok);
    else if (starts("visible if "))
      s.visibleIf = unquote(tok);
    else if (starts("range pair with `")) {
      const std::size_t end = tok.find('`', 17);
      s.pairWith = tok.substr(17, end - 17);
      s.pairLabel = unquote(tok.substr(end));
    } else if (tok == "second of a range pair")
      s.pairEnd = true;
    else if (starts("style of `"))
      s.styleOf = tok.substr(10, tok.size() - 11);
    else if (starts("none entry "))
      s.noneLabel = unquote(tok);
    else if (tok == "physics layers only")
      s.physicsLayersOnly = true;
    else if (tok == "log scale")
      s.logScale = true;
    else if (starts("point mode "))
      s.pointMode = static_cast<int>(number(tok.substr(11)));
    else if (starts("alternative default ")) {
      s.altDefault = static_cast<int>(number(tok.substr(20, tok.find(' ', 20) - 20)));
      s.altDefaultEntry = unquote(tok);
    } else
      ADD_FAILURE() << "unknown setting: " << tok;
  }
  return s;
}

const char* kindName(core::EffectKind k) {
  static const char* names[] = {"picture", "layerStyle", "threeD", "sound", "physics", "text"};
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(names) ? names[i] : "?";
}

std::vector<GoldenRow> readGolden(const std::string& file) {
  std::ifstream in(std::string(TARN_TEST_DATA_DIR) + "/catalog/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<GoldenRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto f = splitOn(line, "\t");
    if (f[0] == "row" && f.size() == 8)
      rows.push_back({f, {}});
    else if (f[0] == "param" && f.size() == 7 && !rows.empty())
      rows.back().params.push_back(f);
    else
      ADD_FAILURE() << "bad listing line: " << line;
  }
  return rows;
}

} // namespace tarn::effects::golden
