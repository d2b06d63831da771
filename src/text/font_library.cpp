/*
 * Finds faces by family and style name, lists what families and styles exist, and picks a
 * substitute face for a character the wanted one lacks. Embedded faces are opened once in the
 * constructor and outrank system faces of the same family; system faces are opened on demand and
 * shared by file. One mutex guards the maps and lists here, and matchTypeface expects its caller
 * to hold it already. The layout code resolves a face through matchTypeface first, then asks
 * fallbackFor about missing characters, both of which remember their answers.
 */
#include "text/font_library.h"

#include "services/services.h"

#include "fontdata/embedded_fonts.h"
#include "text/system_fonts.h"

#include <algorithm>
#include <cctype>

namespace tarn::render {

namespace {

// Checked before an insertion, so the cache can reach 4097 entries before it is emptied; the faces
// themselves stay open in fileFaces_.
constexpr std::size_t kMaxFallbackEntries = 4096;

// Length-prefixed, so a family holding the separator cannot pass for another pair.
std::string pairKey(const std::string& a, const std::string& b) {
  // ("ab", "c") gives "2:abc" while ("a", "bc") gives "1:abc".
  return std::to_string(a.size()) + ':' + a + b;
}

// The slashes keep neighbouring numbers apart, so 70 and 05 cannot read as 700 and 5.
std::string styleKey(const FontStyle& s) {
  return std::to_string(s.weight) + '/' + std::to_string(s.width) + '/' + std::to_string(s.slant);
}

// Compares byte by byte; the cast matters because std::tolower is undefined for negative char
// values, which UTF-8 bytes can be.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The numbers decide the order, the name decides what counts as a duplicate.
struct NamedStyle {
  FontStyle style;
  std::string name;
};

} // namespace

// The fallback library is built on the first call that needs it and then lives until the process
// exits.
FontLibrary& fontsOf(const services::Services& services) {
  if (services.fonts) return *services.fonts;
  static FontLibrary library;
  return library;
}

FontLibrary::FontLibrary() : system_(std::make_unique<SystemFonts>()) {
  if (!system_->valid())
    textLog("fontconfig could not be loaded: only the embedded fonts are available");
  // Each family's vector keeps the load order, and matchTypeface depends on that order for ties
  // and for its last resort. A face that fails to open is left out.
  for (const EmbeddedFont& f : embeddedFonts()) {
    if (!f.inLibrary) continue;
    // The data is static: nothing to keep alive, nothing copied.
    if (TypefaceRef face =
            openTypeface(nullptr, f.data, f.size, 0, std::string("embedded:") + f.file))
      embedded_[f.family].push_back(std::move(face));
  }
}

FontLibrary::~FontLibrary() = default;

// The mutex is not recursive, so a member that already holds it must call matchTypeface instead.
TypefaceRef FontLibrary::typeface(const std::string& family, const std::string& style) {
  std::lock_guard lock(mutex_);
  return matchTypeface(family, style);
}

// Call with mutex_ held. The search runs from the exact embedded style to the nearest embedded
// one, then the system family's exact and nearest style, the system default and finally embedded
// Open Sans; the first step that yields a face ends it.
TypefaceRef FontLibrary::matchTypeface(const std::string& family, const std::string& style) {
  const std::string key = pairKey(family, style);
  if (auto it = typefaces_.find(key); it != typefaces_.end()) return it->second;

  TypefaceRef chosen;
  const std::string wanted = normalizeStyleName(style);
  if (auto it = embedded_.find(family); it != embedded_.end() && !it->second.empty()) {
    for (const TypefaceRef& face : it->second) // the last face of the same name wins
      if (normalizeStyleName(styleName(face->style())) == wanted) chosen = face;
    // No exact name, so take the smallest distance: one width step counts 50, a weight unit 1, a
    // different slant 1000. A face 100 weight units off (100) thus beats one of the right weight
    // but wrong slant (1000). The strict comparison leaves ties to the face loaded first.
    if (!chosen) {
      const FontStyle want = parseStyleName(style);
      long best = 1L << 30;
      for (const TypefaceRef& face : it->second) {
        const FontStyle s = face->style();
        const long d = std::abs(s.width - want.width) * 50L + std::abs(s.weight - want.weight) +
                       (s.slant != want.slant ? 1000 : 0);
        if (d < best) {
          best = d;
          chosen = face;
        }
      }
    }
  }
  // One face object per file and index, under the same key fallbackFor uses. itemize compares face
  // pointers, so two objects for one file would split runs needlessly. A failed open is stored as
  // null and not retried.
  auto open = [this](const FaceLocation& where) -> TypefaceRef {
    const std::string fileKey = where.path + '#' + std::to_string(where.index);
    if (auto it = fileFaces_.find(fileKey); it != fileFaces_.end()) return it->second;
    TypefaceRef face = openFontFile(where);
    fileFaces_.emplace(fileKey, face);
    return face;
  };
  if (!chosen && system_->valid()) {
    const std::vector<FaceLocation> faces = system_->matchFamily(family);
    // Here the first face with the wanted name is taken, unlike the embedded search, where the
    // last one is.
    for (const FaceLocation& where : faces) {
      if (normalizeStyleName(styleName(where.style)) != wanted) continue;
      chosen = open(where);
      break;
    }
    // The family exists but the style is missing or would not open: let the system choose the
    // closest. An unknown family has no faces and goes straight to the default face.
    if (!chosen && !faces.empty())
      if (auto where = system_->matchStyle(system_->resolveFamily(family), parseStyleName(style)))
        chosen = open(*where);
    if (!chosen)
      if (auto where = system_->defaultFace()) chosen = open(*where);
  }
  // A family the system lacks falls back to the first embedded face of the
  // default family when no system face can be opened at all.
  if (!chosen)
    if (auto it = embedded_.find("Open Sans"); it != embedded_.end() && it->second.size() > 2)
      chosen = it->second[2];
  // A null result is stored too, so a hopeless lookup is not repeated.
  typefaces_.emplace(key, chosen);
  return chosen;
}

// Follows the precedence of matchTypeface: an embedded family hides a system family of the same
// name. The lock covers only the lookup; sorting works on a local copy.
std::vector<std::string> FontLibrary::styles(const std::string& family) {
  std::vector<NamedStyle> found;
  {
    std::lock_guard lock(mutex_);
    if (auto it = embedded_.find(family); it != embedded_.end()) {
      for (const TypefaceRef& face : it->second)
        found.push_back({face->style(), styleName(face->style())});
    } else if (system_->valid()) {
      for (const FaceLocation& where : system_->matchFamily(family))
        found.push_back({where.style, styleName(where.style)});
    }
  }
  // Width outranks weight, so all faces of one width stand together, lightest first within it.
  std::stable_sort(found.begin(), found.end(), [](const NamedStyle& a, const NamedStyle& b) {
    if (a.style.width != b.style.width) return a.style.width < b.style.width;
    if (a.style.weight != b.style.weight) return a.style.weight < b.style.weight;
    return a.style.slant < b.style.slant;
  });
  std::vector<std::string> names;
  for (const NamedStyle& s : found)
    if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
  // Callers get at least one name, even for an unknown family.
  if (names.empty()) names.push_back("Regular");
  return names;
}

// The returned reference is read after the lock is released, so a filled list must not be rebuilt
// or changed.
const std::vector<std::string>& FontLibrary::families() {
  std::lock_guard lock(mutex_);
  if (families_.empty() && system_->valid()) {
    std::vector<std::string> names;
    for (std::string& n : system_->familyNames())
      if (!n.empty() && n[0] != '@') names.push_back(std::move(n));
    for (const auto& [family, faces] : embedded_)
      names.push_back(family);
    std::stable_sort(names.begin(), names.end(), lessIgnoringCase);
    // unique compares exactly, so names that differ only in case both remain.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    families_ = std::move(names);
  }
  return families_;
}

// Answers are kept per character and style, including null for a character nothing covers.
TypefaceRef FontLibrary::fallbackFor(char32_t c, const FontStyle& style) {
  std::lock_guard lock(mutex_);
  const std::string key = std::to_string(static_cast<std::uint32_t>(c)) + '@' + styleKey(style);
  if (auto it = fallbackCache_.find(key); it != fallbackCache_.end()) return it->second;
  if (fallbackCache_.size() > kMaxFallbackEntries) fallbackCache_.clear();
  TypefaceRef chosen;
  // Faces that already served as fallback come first, so one text keeps to few faces.
  for (const TypefaceRef& face : fallbackFaces_)
    if (face->style() == style && face->glyphFor(c) != 0) {
      chosen = face;
      break;
    }
  if (!chosen && system_->valid()) {
    if (auto where = system_->faceForCharacter(c, style)) {
      const std::string fileKey = where->path + '#' + std::to_string(where->index);
      auto it = fileFaces_.find(fileKey);
      // A face already opened by matchTypeface is reused, so both paths hand out the same pointer.
      chosen = it != fileFaces_.end() ? it->second : openFontFile(*where);
      if (it == fileFaces_.end()) fileFaces_.emplace(fileKey, chosen);
      // The system's suggestion is verified: a face without a glyph for c would draw nothing
      // useful and must not enter the list of proven fallbacks.
      if (chosen && chosen->glyphFor(c) == 0) chosen = nullptr;
      if (chosen &&
          std::find(fallbackFaces_.begin(), fallbackFaces_.end(), chosen) == fallbackFaces_.end())
        fallbackFaces_.push_back(chosen);
    }
  }
  fallbackCache_.emplace(key, chosen);
  return chosen;
}

std::shared_ptr<const FontLibrary::Shaped> FontLibrary::shaped(const core::TextStyle& style) {
  return layout(style);
}

// Returns a copy, which the caller may keep or change without touching the cached layout.
std::vector<FontLibrary::Line> FontLibrary::lines(const core::TextStyle& style) {
  return layout(style)->lines;
}

std::size_t FontLibrary::shapedCacheSize() {
  std::lock_guard lock(mutex_);
  return shapedCache_.size();
}

} // namespace tarn::render
