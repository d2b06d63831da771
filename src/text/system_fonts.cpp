// The wrapping layer of fontconfig; no other file sees its headers.
#include "text/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>

namespace tarn::render {

namespace {

FcConfig* cfg(void* p) {
  return static_cast<FcConfig*>(p);
}

// One table from fontconfig's width and slant values to the 1..9 and 0..2 scales.
struct WidthRow {
  int fontconfig;
  int width;
};
constexpr std::array<WidthRow, 9> kWidths = {{{FC_WIDTH_ULTRACONDENSED, 1},
                                              {FC_WIDTH_EXTRACONDENSED, 2},
                                              {FC_WIDTH_CONDENSED, 3},
                                              {FC_WIDTH_SEMICONDENSED, 4},
                                              {FC_WIDTH_NORMAL, 5},
                                              {FC_WIDTH_SEMIEXPANDED, 6},
                                              {FC_WIDTH_EXPANDED, 7},
                                              {FC_WIDTH_EXTRAEXPANDED, 8},
                                              {FC_WIDTH_ULTRAEXPANDED, 9}}};

// Exact lookup; a width outside 1..9 asks for the normal one.
int fontconfigWidth(int width) {
  for (const WidthRow& r : kWidths)
    if (r.width == width) return r.fontconfig;
  return FC_WIDTH_NORMAL;
}

int fontconfigSlant(int slant) {
  return slant == 1 ? FC_SLANT_ITALIC : slant == 2 ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN;
}

// Reads path, face index and style out of a pattern that stays the caller's. The file string
// belongs to the pattern, so it is copied before the caller destroys it. A null pattern or one
// without a file gives nullopt, which lets callers pass a failed match straight in.
std::optional<FaceLocation> locationOf(FcPattern* font) {
  FcChar8* file = nullptr;
  if (!font || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file)
    return std::nullopt;
  FaceLocation where;
  where.path = reinterpret_cast<const char*>(file);
  int index = 0;
  if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index >= 0)
    where.index = static_cast<unsigned>(index);
  // These values stand when the pattern lacks a property, because the getters' results are not
  // checked: such a face counts as regular, normal and upright.
  double weight = FC_WEIGHT_REGULAR;
  int width = FC_WIDTH_NORMAL, slant = FC_SLANT_ROMAN;
  FcPatternGetDouble(font, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(font, FC_WIDTH, 0, &width);
  FcPatternGetInteger(font, FC_SLANT, 0, &slant);
  where.style = styleFromFontconfig(weight, width, slant);
  return where;
}

// The caller owns the returned pattern and must destroy it.
FcPattern* styledPattern(const FontStyle& style) {
  FcPattern* p = FcPatternCreate();
  // fontconfig has its own weight scale, on which OpenType 400 is 80 and 700 is 200; passing the
  // number unconverted would ask for a far bolder face.
  FcPatternAddDouble(p, FC_WEIGHT, FcWeightFromOpenTypeDouble(style.weight));
  FcPatternAddInteger(p, FC_WIDTH, fontconfigWidth(style.width));
  FcPatternAddInteger(p, FC_SLANT, fontconfigSlant(style.slant));
  FcPatternAddBool(p, FC_SCALABLE, FcTrue);
  return p;
}

// Both substitutions must run before FcFontMatch, which expects a completed pattern. They alter
// the caller's pattern but leave its ownership alone. The match is the nearest font, not
// necessarily one of the family asked for.
std::optional<FaceLocation> bestMatch(FcConfig* config, FcPattern* pattern) {
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(config, pattern, &result);
  std::optional<FaceLocation> where = locationOf(font);
  if (font) FcPatternDestroy(font);
  return where;
}

} // namespace

FontStyle styleFromFontconfig(double weight, int width, int slant) {
  FontStyle s;
  s.weight = std::clamp(static_cast<int>(std::lround(FcWeightToOpenTypeDouble(weight))), 0, 1000);
  // The nearest named width.
  int best = 5, bestDistance = 1 << 30;
  for (const WidthRow& r : kWidths) {
    // A width of 90 is 3 from semicondensed (87) and 10 from normal (100), so it becomes 4. On a
    // tie the narrower row stays.
    const int d = std::abs(r.fontconfig - width);
    if (d < bestDistance) {
      bestDistance = d;
      best = r.width;
    }
  }
  s.width = best;
  // Oblique has the larger constant, so it is tested first; the other way round each oblique face
  // would count as italic.
  s.slant = slant >= FC_SLANT_OBLIQUE ? 2 : slant >= FC_SLANT_ITALIC ? 1 : 0;
  return s;
}

// Loads a configuration owned by this object, which the destructor releases. It may be null, so
// each query must check it before calling fontconfig.
SystemFonts::SystemFonts() {
  config_ = FcInitLoadConfigAndFonts();
}

SystemFonts::~SystemFonts() {
  if (config_) FcConfigDestroy(cfg(config_));
}

std::vector<std::string> SystemFonts::familyNames() const {
  std::vector<std::string> names;
  if (!config_) return names;
  // An empty pattern sets no condition and so lists every font.
  FcPattern* all = FcPatternCreate();
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(cfg(config_), all, fields);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* name = nullptr;
      // A font can carry several family names, such as translated ones, so all values are read
      // until the index runs out.
      for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &name) == FcResultMatch; ++k)
        if (name) names.emplace_back(reinterpret_cast<const char*>(name));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(fields);
  FcPatternDestroy(all);
  return names;
}

// Finds the installed family behind a name, following the configuration's aliases. The best match
// counts only if one of its family names is among those the substitution gave for this request in
// particular. The answer is the font's own spelling, so "dejavu sans" can return "DejaVu Sans"; an
// empty string means nothing fitted.
std::string SystemFonts::resolveFamily(const std::string& family) const {
  if (!config_ || family.empty()) return {};
  // Returns the family list after substitution. With a non-null `kept` the pattern passes to the
  // caller, who must destroy it.
  auto substituted = [this](const std::string& name, FcPattern** kept) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(cfg(config_), p, FcMatchPattern);
    FcDefaultSubstitute(p);
    std::vector<std::string> names;
    FcChar8* n = nullptr;
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &n) == FcResultMatch; ++k)
      names.emplace_back(reinterpret_cast<const char*>(n));
    if (kept)
      *kept = p;
    else
      FcPatternDestroy(p);
    return names;
  };
  // The names the configuration adds to every family (the generic defaults)
  // are not the family's own: an unknown family must not resolve to them.
  const std::vector<std::string> generic = substituted("\x01 no family \x01", nullptr);
  FcPattern* pattern = nullptr;
  std::vector<std::string> accepted;
  // The requested name is kept even if it is also one of the defaults; otherwise asking for the
  // default family by name would fail.
  for (std::string& n : substituted(family, &pattern))
    if (n == family || std::find(generic.begin(), generic.end(), n) == generic.end())
      accepted.push_back(std::move(n));
  FcResult result = FcResultNoMatch;
  // The pattern was already substituted by the lambda, so it can be matched directly.
  FcPattern* font = FcFontMatch(cfg(config_), pattern, &result);
  FcPatternDestroy(pattern);
  std::string resolved;
  FcChar8* name = nullptr;
  if (font) {
    for (int k = 0;
         resolved.empty() && FcPatternGetString(font, FC_FAMILY, k, &name) == FcResultMatch; ++k) {
      for (const std::string& a : accepted)
        if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a.c_str()), name) == 0)
          resolved = reinterpret_cast<const char*>(name);
    }
    FcPatternDestroy(font);
  }
  return resolved;
}

std::vector<FaceLocation> SystemFonts::matchFamily(const std::string& family) const {
  std::vector<FaceLocation> faces;
  const std::string installed = resolveFamily(family);
  // Also covers a null configuration, for which resolveFamily returns an empty name.
  if (installed.empty()) return faces;
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(installed.c_str()));
  FcPatternAddBool(p, FC_SCALABLE, FcTrue);
  FcObjectSet* fields =
      FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, FC_WIDTH, FC_SLANT, FC_FAMILY, nullptr);
  // Unlike FcFontMatch, the listing treats the pattern as a filter, so it needs the resolved name
  // and no substitution, which would add other families and defaults.
  FcFontSet* set = FcFontList(cfg(config_), p, fields);
  if (set) {
    for (int i = 0; i < set->nfont; ++i)
      if (auto where = locationOf(set->fonts[i])) faces.push_back(*where);
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(fields);
  FcPatternDestroy(p);
  // fontconfig lists in no fixed order; files and indexes make it stable.
  std::sort(faces.begin(), faces.end(), [](const FaceLocation& a, const FaceLocation& b) {
    return a.path != b.path ? a.path < b.path : a.index < b.index;
  });
  // unique drops only neighbouring equals, so it has to follow the sort.
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  return faces;
}

// Expects a name as resolveFamily returns it: for a family that is not installed, the nearest font
// of another one would come back.
std::optional<FaceLocation> SystemFonts::matchStyle(const std::string& installedFamily,
                                                    const FontStyle& style) const {
  if (!config_) return std::nullopt;
  FcPattern* p = styledPattern(style);
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(installedFamily.c_str()));
  auto where = bestMatch(cfg(config_), p);
  FcPatternDestroy(p);
  return where;
}

// With no family in the pattern, the configuration's defaults choose the font.
std::optional<FaceLocation> SystemFonts::defaultFace() const {
  if (!config_) return std::nullopt;
  FcPattern* p = styledPattern(FontStyle{});
  auto where = bestMatch(cfg(config_), p);
  FcPatternDestroy(p);
  return where;
}

// Repeats the steps of bestMatch because it needs the matched pattern itself, to look into its
// character set before taking the location.
std::optional<FaceLocation> SystemFonts::faceForCharacter(char32_t c,
                                                          const FontStyle& style) const {
  if (!config_) return std::nullopt;
  FcPattern* p = styledPattern(style);
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, c);
  FcPatternAddCharSet(p, FC_CHARSET, chars);
  // The pattern holds its own reference to the set, so ours can go at once.
  FcCharSetDestroy(chars);
  FcConfigSubstitute(cfg(config_), p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(cfg(config_), p, &result);
  FcPatternDestroy(p);
  std::optional<FaceLocation> where;
  FcCharSet* has = nullptr;
  // The best match may still lack the character: then nothing covers it.
  if (font && FcPatternGetCharSet(font, FC_CHARSET, 0, &has) == FcResultMatch && has &&
      FcCharSetHasChar(has, c))
    where = locationOf(font);
  if (font) FcPatternDestroy(font);
  return where;
}

TypefaceRef openFontFile(const FaceLocation& where) {
  // Bytes of one file are shared by its faces while any of them lives.
  static std::mutex mutex;
  // Weak pointers, so the map does not keep a file in memory. An expired entry stays and is
  // refilled at the next request.
  static std::map<std::string, std::weak_ptr<const std::vector<unsigned char>>> files;
  constexpr std::uintmax_t kMaxFontFile = 512u << 20;
  std::shared_ptr<const std::vector<unsigned char>> bytes;
  {
    // Held during the read as well, so two threads asking for one file do not both load it.
    std::lock_guard lock(mutex);
    bytes = files[where.path].lock();
    if (!bytes) {
      std::ifstream in(where.path, std::ios::binary | std::ios::ate);
      // The stream opens at its end, so the position is the file size; a failed open gives -1 and
      // is rejected below together with an empty file.
      const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
      // Failures leave the map entry empty, so a later call tries the file again.
      if (size <= 0 || static_cast<std::uintmax_t>(size) > kMaxFontFile) {
        textLog("font " + where.path + ": unreadable or too large, face skipped");
        return nullptr;
      }
      auto data = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(size));
      in.seekg(0);
      if (!in.read(reinterpret_cast<char*>(data->data()), size)) {
        textLog("font " + where.path + ": read failed, face skipped");
        return nullptr;
      }
      // The buffer is published as const only once it is completely filled.
      bytes = data;
      files[where.path] = bytes;
    }
  }
  // Runs after the lock is released, so faces can be opened in parallel. The index in the name
  // tells faces of one collection apart, as in "a.ttc#0" and "a.ttc#1".
  return openTypeface(bytes, bytes->data(), bytes->size(), where.index,
                      where.path + "#" + std::to_string(where.index), where.style);
}

} // namespace tarn::render
