/*
 * Turns tab-separated golden listings into rows of text fields and compares each listed parameter
 * with the definition the program holds. readGolden groups an effect's row line with the param
 * lines below it; a caller then hands each param line to checkParam, which parses the settings
 * column, checks the default value by its kind word and goes on to the flags, range and settings.
 * The number, tuple and quote readers record a test failure on malformed text and still return a
 * value, so checking can go on. No state is kept between calls.
 */
#include "effects/catalog/golden_listing.h"

#include "core/base/numeric.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tarn::effects::golden {

using core::ParamDef;
using core::ValueKind;

// Empty pieces are kept, so the result has at least one element: an empty text gives one empty
// string, and two separators in a row give an empty piece between them. sep must not be empty,
// since find would then match at start forever and the loop would not end.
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
  // Thousands separators go before parsing, so "-1,000,000" reaches the parser as -1000000.
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  const std::size_t slash = text.find('/');
  // Each side of the first slash is parsed by this same function, then divided as doubles:
  // "230/255" gives about 0.902.
  if (slash != std::string::npos)
    return number(text.substr(0, slash)) / number(text.substr(slash + 1));
  const auto v = core::parseNumber(text);
  // The failure does not end the test; the caller gets 0 and carries on.
  if (!v) ADD_FAILURE() << "not a number: " << text;
  return v.value_or(0);
}

std::vector<double> tuple(const std::string& text) {
  std::vector<double> out;
  // The size test comes first because front and back need a non-empty text.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    ADD_FAILURE() << "not a tuple: " << text;
    return out;
  }
  // Splitting on comma plus space, not on the comma alone, keeps thousands separators inside a
  // piece: "(1,000, 20)" gives 1000 and 20.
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
    // An opening quote without a closing one ends the scan, and the texts found so far are still
    // returned. A quote inside a text cannot be escaped.
    if (end == std::string::npos) {
      ADD_FAILURE() << "unbalanced quotes: " << text;
      break;
    }
    out.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return out;
}

// Several quoted texts record a failure and return the first; none records a failure and returns
// an empty string.
std::string unquote(const std::string& text) {
  const auto q = quoted(text);
  EXPECT_EQ(q.size(), 1u) << text;
  return q.empty() ? "" : q[0];
}

// The "(null)" spelling equals the initial values in Settings, so a setting absent from the
// listing demands a null pointer, and an empty string does not pass for null.
std::string str(const char* p) {
  return p == nullptr ? "(null)" : p;
}

Settings parseSettings(const std::string& text) {
  Settings s;
  if (text == "-") return s;
  // Tokens are cut before quotes are looked at, so a quoted text must not contain a semicolon
  // followed by a space.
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
      // The prefix is 17 characters long, opening backtick included. The key runs to the closing
      // backtick, and the quoted label is read from the rest.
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
      // The index lies between the 20-character prefix and the next space: `alternative default 3
      // "Resize Layer"` gives 3, and the entry text is kept so that checkParam can compare the
      // wording too.
      s.altDefault = static_cast<int>(number(tok.substr(20, tok.find(' ', 20) - 20)));
      s.altDefaultEntry = unquote(tok);
    } else
      ADD_FAILURE() << "unknown setting: " << tok;
  }
  return s;
}

// The table is indexed by the enumerator's numeric value, so its order has to follow
// core::EffectKind. A value beyond the table gives "?".
const char* kindName(core::EffectKind k) {
  static const char* names[] = {"picture", "layerStyle", "threeD", "sound", "physics", "text"};
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(names) ? names[i] : "?";
}

// A file that cannot be opened records a failure and yields no rows, so callers should check the
// row count.
std::vector<GoldenRow> readGolden(const std::string& file) {
  std::ifstream in(std::string(tarn::testing::testDataDir()) + "/catalog/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<GoldenRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto f = splitOn(line, "\t");
    // The size tests let later code index the fields directly. A param line before the first row
    // is rejected because it has no effect to belong to.
    if (f[0] == "row" && f.size() == 8)
      rows.push_back({f, {}});
    else if (f[0] == "param" && f.size() == 7 && !rows.empty())
      rows.back().params.push_back(f);
    else
      ADD_FAILURE() << "bad listing line: " << line;
  }
  return rows;
}

static void checkDefault(const std::string& kind, const std::string& def, const ParamDef& p,
                         const char* effectMatch) {
  // Each branch asserts this kind before std::get, which would throw on another type.
  const ValueKind vk = core::valueKind(p.defaultValue);
  if (kind == "slider" || kind == "angle" || kind == "float value") {
    ASSERT_EQ(vk, ValueKind::Float);
    EXPECT_EQ(std::get<double>(p.defaultValue), number(def));
  } else if (kind == "checkbox") {
    ASSERT_EQ(vk, ValueKind::Bool);
    EXPECT_TRUE(def == "on" || def == "off") << def;
    EXPECT_EQ(std::get<bool>(p.defaultValue), def == "on");
  } else if (kind == "menu" || kind == "mask mode") {
    ASSERT_EQ(vk, ValueKind::Enum);
    const std::size_t space = def.find(' ');
    const auto index = static_cast<std::int64_t>(number(def.substr(0, space)));
    EXPECT_EQ(std::get<std::int64_t>(p.defaultValue), index);
    ASSERT_LT(static_cast<std::size_t>(index), p.menu.size());
    EXPECT_EQ(p.menu[index], unquote(def.substr(space)));
    if (kind == "mask mode") {
      EXPECT_EQ(p.match, core::maskParamName(effectMatch, "mode"));
    }
  } else if (kind == "colour") {
    ASSERT_EQ(vk, ValueKind::Color);
    const auto c = tuple(def);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(std::get<core::Color>(p.defaultValue), (core::Color{c[0], c[1], c[2], c[3]}));
  } else if (kind == "point" || kind == "point value" || kind == "comp point" ||
             kind == "point (scaled)" || kind == "size") {
    ASSERT_EQ(vk, ValueKind::Vec2);
    const auto v = tuple(def);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(std::get<core::Vec2>(p.defaultValue), (core::Vec2{v[0], v[1]}));
  } else if (kind == "layer") {
    ASSERT_EQ(vk, ValueKind::Enum);
    EXPECT_TRUE(def == "no layer" || def == "none") << def;
    EXPECT_EQ(std::get<std::int64_t>(p.defaultValue), 0);
  } else if (kind == "text" || kind == "gradient" || kind == "font" || kind == "font style") {
    ASSERT_EQ(vk, ValueKind::String);
    EXPECT_EQ(std::get<std::string>(p.defaultValue), def == "empty" ? "" : unquote(def));
  } else if (kind == "path") {
    ASSERT_EQ(vk, ValueKind::Path);
    EXPECT_EQ(def, "no points, open");
    EXPECT_EQ(std::get<core::Path>(p.defaultValue), core::Path{});
  } else {
    ADD_FAILURE() << "unknown kind word " << kind;
  }
}

// f must hold all seven fields of a param line, which readGolden guarantees.
void checkParam(const std::vector<std::string>& f, const ParamDef& p, const char* effectMatch) {
  const std::string &key = f[1], &label = f[2], &kind = f[3], &def = f[4], &range = f[5];
  SCOPED_TRACE(key);
  EXPECT_EQ(p.match, key);
  EXPECT_EQ(p.label, label);
  const Settings s = parseSettings(f[6]);
  checkDefault(kind, def, p, effectMatch);

  // What marks each kind apart.
  EXPECT_EQ(p.angle, kind == "angle");
  EXPECT_EQ(p.layerPoint, kind == "point");
  EXPECT_EQ(p.compPoint, kind == "comp point");
  EXPECT_EQ(p.layerPicker, kind == "layer");
  EXPECT_EQ(p.gradient, kind == "gradient");
  EXPECT_EQ(p.fontRole, kind == "font" ? 1 : kind == "font style" ? 2 : 0);
  if (kind == "point (scaled)" || kind == "size") {
    EXPECT_NE(s.pointMode, 0) << "a scaled point names its point mode";
  }
  EXPECT_EQ(p.pointMode, s.pointMode);

  if (range == "-") {
    EXPECT_FALSE(p.min.has_value());
    EXPECT_FALSE(p.max.has_value());
  } else if (range.rfind("at least ", 0) == 0) {
    EXPECT_EQ(p.min, number(range.substr(9)));
    EXPECT_FALSE(p.max.has_value());
  } else {
    const auto ends = splitOn(range, " to ");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(p.min, number(ends[0]));
    EXPECT_EQ(p.max, number(ends[1]));
  }
  EXPECT_EQ(s.hasEntries, kind == "menu" || kind == "mask mode");
  EXPECT_EQ(p.menu, s.entries);
  EXPECT_EQ(p.precision, s.precision);
  EXPECT_EQ(p.step, s.step);
  EXPECT_EQ(str(p.suffix), s.suffix);
  EXPECT_EQ(str(p.group), s.group);
  EXPECT_EQ(str(p.visibleIf), s.visibleIf);
  EXPECT_EQ(str(p.pairWith), s.pairWith);
  EXPECT_EQ(str(p.pairLabel), s.pairLabel);
  EXPECT_EQ(p.pairEnd, s.pairEnd);
  EXPECT_EQ(str(p.fontParam), s.styleOf);
  EXPECT_EQ(str(p.noneLabel), s.noneLabel);
  EXPECT_EQ(p.physicsLayersOnly, s.physicsLayersOnly);
  EXPECT_EQ(p.logScale, s.logScale);
  EXPECT_EQ(p.altDefault, s.altDefault);
  // The bound is asserted before the menu is indexed; -1 means there is no alternative default.
  if (s.altDefault >= 0) {
    ASSERT_LT(static_cast<std::size_t>(s.altDefault), p.menu.size());
    EXPECT_EQ(p.menu[s.altDefault], s.altDefaultEntry);
  }
  // Plug-in fields: no built-in row sets them.
  EXPECT_FALSE(p.onForGenerated);
  EXPECT_FALSE(p.button);
  EXPECT_FALSE(p.isCompanion);
  EXPECT_EQ(p.companion, nullptr);
  EXPECT_TRUE(p.menuKeys.empty());
  EXPECT_TRUE(p.menuValues.empty());
}

} // namespace tarn::effects::golden
