/*
 * Translates between the free-form style names of fonts and numeric weight, width and slant.
 * Parsing first folds a name to lower case without separators and with one spelling per weight,
 * then searches it for table words, so word order in the name is irrelevant. Writing goes the
 * other way, picks the nearest named weight and builds a spelling the parser reads back. The
 * tables depend on their order, since lookups stop at the first hit.
 */
#include "text/font_library.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace tarn::render {

namespace {

struct Replacement {
  std::string_view from, to;
};
// Applied top to bottom in one pass, so an entry can feed a later one: "ultraheavy" becomes
// "ultrablack" through "heavy" and then "extrablack". Moving "heavy" below "ultrablack" would
// break that.
constexpr std::array<Replacement, 11> kSynonyms = {{{"demibold", "semibold"},
                                                    {"ultrabold", "extrabold"},
                                                    {"heavy", "black"},
                                                    {"ultralight", "extralight"},
                                                    {"hairline", "thin"},
                                                    {"ultrablack", "extrablack"},
                                                    {"demilight", "semilight"},
                                                    {"book", "regular"},
                                                    {"normal", "regular"},
                                                    {"roman", "regular"},
                                                    {"plain", "regular"}}};

struct Word {
  std::string_view text;
  int value;
};
// Longer words first: "extrabold" before "bold", "semilight" before "light".
constexpr std::array<Word, 10> kWeightWords = {{{"extrablack", 950},
                                                {"extrabold", 800},
                                                {"semibold", 600},
                                                {"extralight", 200},
                                                {"semilight", 350},
                                                {"black", 900},
                                                {"bold", 700},
                                                {"medium", 500},
                                                {"light", 300},
                                                {"thin", 100}}};
// The bare "condensed" and "expanded" come after their compounds, which contain them: tested
// earlier, "semicondensed" would give 3 instead of 4.
constexpr std::array<Word, 8> kWidthWords = {{{"ultracondensed", 1},
                                              {"extracondensed", 2},
                                              {"semicondensed", 4},
                                              {"condensed", 3},
                                              {"ultraexpanded", 9},
                                              {"extraexpanded", 8},
                                              {"semiexpanded", 6},
                                              {"expanded", 7}}};
// Ascending, which decides ties in styleName: the lighter name wins.
constexpr std::array<Word, 11> kWeightNames = {{{"Thin", 100},
                                                {"ExtraLight", 200},
                                                {"Light", 300},
                                                {"SemiLight", 350},
                                                {"Regular", 400},
                                                {"Medium", 500},
                                                {"SemiBold", 600},
                                                {"Bold", 700},
                                                {"ExtraBold", 800},
                                                {"Black", 900},
                                                {"ExtraBlack", 950}}};
// Indexed by width itself. Slot 5, the normal width, adds no prefix, and slot 0 only fills the
// unused index.
constexpr std::array<std::string_view, 10> kWidthPrefixes = {
    "", "UltraCondensed ", "ExtraCondensed ", "Condensed ",     "SemiCondensed ",
    "", "SemiExpanded ",   "Expanded ",       "ExtraExpanded ", "UltraExpanded "};

// The table's order decides, not the position in the name: "thinbold" gives 700, because "bold"
// stands before "thin" in the weight table.
template <std::size_t N>
int firstWord(const std::array<Word, N>& table, std::string_view name, int none) {
  for (const Word& w : table)
    if (name.find(w.text) != std::string_view::npos) return w.value;
  return none;
}

} // namespace

std::string normalizeStyleName(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    // The cast matters because tolower is undefined for negative values, which bytes above 127
    // have where char is signed.
    s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  for (const Replacement& r : kSynonyms) {
    // Only the first occurrence of each synonym is replaced.
    const std::size_t at = s.find(r.from);
    if (at != std::string::npos) s.replace(at, r.from.size(), r.to);
  }
  constexpr std::string_view regular = "regular";
  // A leading "regular" says nothing once another word follows: "Book Italic" turns into
  // "regularitalic" and then "italic". The size test keeps a plain "regular" whole.
  if (s.size() > regular.size() && s.starts_with(regular)) s.erase(0, regular.size());
  if (s.empty()) s = regular;
  return s;
}

// "Semi Condensed Demi-Bold Italic" folds to "semicondensedsemibolditalic" and gives weight 600,
// width 4, slant 1. Without a known word the result is 400, 5 and 0; "italic" wins over "oblique"
// when both occur.
FontStyle parseStyleName(std::string_view name) {
  const std::string n = normalizeStyleName(name);
  FontStyle s;
  s.weight = std::clamp(firstWord(kWeightWords, n, 400), 0, 1000);
  s.width = std::clamp(firstWord(kWidthWords, n, 5), 1, 9);
  s.slant = n.find("italic") != std::string::npos    ? 1
            : n.find("oblique") != std::string::npos ? 2
                                                     : 0;
  return s;
}

std::string styleName(const FontStyle& style) {
  std::string_view weight = kWeightNames[0].text;
  int best = std::abs(style.weight - kWeightNames[0].value);
  for (const Word& w : kWeightNames) {
    const int d = std::abs(style.weight - w.value);
    // Strictly less, so a tie keeps the earlier entry: 450 is 50 from both Regular and Medium and
    // becomes "Regular".
    if (d < best) {
      best = d;
      weight = w.text;
    }
  }
  const std::string_view prefix =
      kWidthPrefixes[static_cast<std::size_t>(std::clamp(style.width, 0, 9))];
  const std::string_view slant = style.slant == 1 ? "Italic" : style.slant == 2 ? "Oblique" : "";
  std::string out(prefix);
  // "Regular" is left out before a slant, giving "Italic" or "Condensed Italic"; parsing falls
  // back to 400 there, so no weight is lost.
  if (!slant.empty() && weight == "Regular") return out.append(slant);
  out.append(weight);
  if (!slant.empty()) out.append(" ").append(slant);
  return out;
}

} // namespace tarn::render
