/*
 * Finds font faces on disk, loads them through FreeType and hands out outlines, metrics and
 * kerning, all from one process-wide Store. The first lookup scans the folders, adds the
 * compiled-in faces and sorts the list; a name then becomes a list position, the position a source
 * and face number, and those a cached Font. Public functions that touch the Store take its mutex,
 * and helpers with a Store parameter expect it held. The mutex is not recursive, so a function
 * that locks must not call another that does. The same lock guards the glyph caches and FreeType's
 * faces.
 */
#include "q3d/font_files.h"

#include "q3d/gpos_kerning.h"

#include "fontdata/embedded_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <unordered_map>

namespace tarn::q3d {

// A FreeType face together with the memory it reads from. The bytes must stay unchanged and in
// place while the face is open, because FreeType keeps a pointer to them rather than a copy.
struct FontFace {
  std::vector<std::uint8_t> bytes; // FreeType reads the face from here
  FT_Face face = nullptr;
  std::vector<std::uint8_t> gpos;
  std::unordered_map<std::int32_t, Glyph> glyphs;

  // The destructor's body runs before the members are destroyed, so the face closes while its
  // bytes still exist.
  ~FontFace() {
    if (face) FT_Done_Face(face);
  }
};

Font::Font() = default;
Font::~Font() = default;

namespace {

namespace fs = std::filesystem;

// A font file larger than this is no font anyone extrudes text with.
constexpr std::uintmax_t kMaxFontBytes = 128u << 20;
// Faces of one collection file and a GPOS table worth reading.
constexpr FT_Long kMaxFacesPerFile = 256;
constexpr FT_ULong kMaxGposBytes = 16u << 20;
// Folder nesting followed below a font folder.
constexpr int kMaxFolderDepth = 16;

// Folds ASCII letters only, independent of the locale; bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string toLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The index (list, defaultPosition) is rebuilt after a folder change, and the faces map is only a
// lookup into it. Ownership lies in owned, which lives until the process ends, so Font pointers
// given to callers outlast a cleared map.
struct Store {
  std::mutex mutex;
  FT_Library library = nullptr;
  bool built = false;
  std::vector<std::string> folders = defaultFontFolders();
  std::vector<FontEntry> list;
  std::int32_t defaultPosition = 0;
  std::unordered_map<std::string, Font*> faces; // null: a failed load
  std::deque<std::unique_ptr<Font>> owned;      // every face ever loaded

  ~Store() {
    // Faces must go before the library: FT_Done_FreeType frees the faces still open, and closing
    // them afterwards would touch freed memory.
    owned.clear();
    if (library) FT_Done_FreeType(library);
  }

  // Starts FreeType on first use. A failed start leaves null, so the next call tries again.
  FT_Library lib() {
    if (!library && FT_Init_FreeType(&library) != 0) library = nullptr;
    return library;
  }
};

Store& store() {
  static Store s;
  return s;
}

// The whole file, or empty when it cannot be read, is empty or too large.
std::vector<std::uint8_t> readFontFile(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0 || size > kMaxFontBytes) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken gives too few bytes and counts as unreadable.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return {};
  return bytes;
}

// The caller keeps the bytes alive until the face is closed. A negative index opens a probe that
// only tells how many faces the file holds.
FT_Face openFace(Store& s, const std::vector<std::uint8_t>& bytes, FT_Long index) {
  FT_Library lib = s.lib();
  if (!lib || bytes.empty()) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), index, &face) != 0)
    return nullptr;
  return face;
}

// Tries platform, encoding and language triples in order of preference. A triple whose first
// matching record is empty, or decodes to nothing, gives way to the next triple, not to a later
// record of the same kind.
std::string fontNameString(FT_Face face, int nameId) {
  static constexpr int kTries[][3] = {{3, 1, 1033}, {3, 10, 1033}, {3, 1, 0}, {3, 0, 1033},
                                      {0, 3, 0},    {0, 4, 0},     {0, 6, 0}, {0, 5, 0},
                                      {1, 0, 0},    {0, 1, 0},     {0, 0, 0}};
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (const auto& t : kTries) {
    for (FT_UInt i = 0; i < count; ++i) {
      FT_SfntName name;
      if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
      if (name.platform_id != t[0] || name.encoding_id != t[1] || name.language_id != t[2] ||
          name.name_id != nameId)
        continue;
      // The first record of this kind decides the try.
      if (name.string_len > 0) {
        std::string s = decodeNameString(name.string, name.string_len, t[0]);
        if (!s.empty()) return s;
      }
      break;
    }
  }
  return {};
}

// The first entry of a name wins, so the order of calls decides which file stands behind it:
// earlier folders beat later ones, and installed files beat compiled-in faces.
void addFontEntry(Store& s, const std::string& name, const std::string& source, std::int32_t face) {
  const std::string folded = toLower(name);
  for (const FontEntry& e : s.list)
    if (toLower(e.name) == folded) return;
  s.list.push_back({name, source, face});
}

// Lists each face of a file under a display name. The bytes are read once and serve every face
// opened here, each closed again before the buffer goes.
void indexFontFile(Store& s, const std::string& path) {
  const std::vector<std::uint8_t> bytes = readFontFile(path);
  FT_Face probe = openFace(s, bytes, -1);
  if (!probe) return;
  const FT_Long faces = std::clamp<FT_Long>(probe->num_faces, 1, kMaxFacesPerFile);
  FT_Done_Face(probe);
  for (FT_Long f = 0; f < faces; ++f) {
    FT_Face face = openFace(s, bytes, f);
    // One damaged face does not keep the rest of a collection out of the list.
    if (!face) continue;
    const std::string typoFamily = fontNameString(face, 16);
    const std::string legacyFamily = fontNameString(face, 1);
    const std::string typoStyle = fontNameString(face, 17);
    const std::string legacyStyle = fontNameString(face, 2);
    const std::string full = fontNameString(face, 4);
    FT_Done_Face(face);
    const std::string family = typoFamily.empty() ? legacyFamily : typoFamily;
    // The style follows the typographic family, not the typographic style.
    std::string style = typoFamily.empty() ? legacyStyle : typoStyle;
    if (family.empty()) continue;
    if (style.empty()) style = "Regular";
    std::string display = toLower(style) == "regular" ? family : family + " " + style;
    // The full name replaces the built one only when longer: family "Foo" with style "Bold" gives
    // "Foo Bold", which a full name "Foo Bold Narrow" replaces but "FooBold" does not.
    if (!full.empty() && toLower(full) != toLower(display) && full.size() > display.size())
      display = full;
    addFontEntry(s, display, path, static_cast<std::int32_t>(f));
  }
}

// Walks a folder depth first. The set of canonical paths is shared by all the font folders, so one
// reachable twice, through a link or by nesting, is indexed once and link cycles end.
void scanFontFolder(Store& s, const fs::path& folder, int depth, std::set<fs::path>& seen) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec || !seen.insert(real).second) return; // a link back into a folder already walked
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  // Directory order varies between file systems; sorting makes the winner among equal names the
  // same on each run.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  for (const fs::path& p : entries) {
    std::error_code kind;
    if (fs::is_directory(p, kind)) {
      if (depth < kMaxFolderDepth) scanFontFolder(s, p, depth + 1, seen);
    } else if (fs::is_regular_file(p, kind) && isFontFile(p.filename().string())) {
      indexFontFile(s, p.string());
    }
  }
}

void buildFontIndex(Store& s) {
  if (s.built) return;
  s.built = true;
  std::set<fs::path> seen;
  for (const std::string& folder : s.folders)
    if (!folder.empty()) scanFontFolder(s, folder, 0, seen);
  // Added after the folders, so an installed font of the same name takes precedence.
  for (const render::EmbeddedFont& f : render::embeddedFonts())
    addFontEntry(s, std::string("Open Sans ") + f.style, f.key, 0);
  std::stable_sort(s.list.begin(), s.list.end(), [](const FontEntry& a, const FontEntry& b) {
    // std::string compares its chars as unsigned bytes.
    return toLower(a.name) < toLower(b.name);
  });
  // Needs the sorted list, since it stores a position. Without an Open Sans Regular entry the
  // first face of the list becomes the default.
  s.defaultPosition = 0;
  for (std::size_t i = 0; i < s.list.size(); ++i)
    if (toLower(s.list[i].name) == "open sans regular") {
      s.defaultPosition = static_cast<std::int32_t>(i);
      break;
    }
}

// Returns a list position or -1, trying an exact match, then the name with " regular" added, then
// a prefix. "Open Sans" thus finds "Open Sans Regular" before the prefix step, which would take
// the alphabetically first style, such as "Open Sans Bold".
std::int32_t matchFont(const Store& s, const std::string& name) {
  const std::string key = toLower(trim(name));
  if (key.empty()) return -1;
  const auto find = [&](auto&& pred) -> std::int32_t {
    for (std::size_t i = 0; i < s.list.size(); ++i)
      if (pred(toLower(s.list[i].name))) return static_cast<std::int32_t>(i);
    return -1;
  };
  std::int32_t at = find([&](const std::string& n) { return n == key; });
  if (at < 0) at = find([&](const std::string& n) { return n == key + " regular"; });
  if (at < 0) at = find([&](const std::string& n) { return n.starts_with(key); });
  return at;
}

// Returns the cached face or loads it. Failures are cached as null too, so a bad file is not read
// again at each lookup until the folders change.
Font* loadFont(Store& s, const std::string& source, std::int32_t faceIndex) {
  if (source.empty()) return nullptr;
  // The face number is part of the key because the faces of one collection share a path.
  const std::string key = source + "#" + std::to_string(faceIndex);
  if (auto it = s.faces.find(key); it != s.faces.end()) return it->second;
  auto font = std::make_unique<Font>();
  font->impl = std::make_unique<FontFace>();
  FontFace& impl = *font->impl;
  if (source.size() >= 9 && source.starts_with("embedded:")) {
    if (const render::EmbeddedFont* f = render::embeddedFontByKey(source))
      impl.bytes.assign(f->data, f->data + f->size);
  } else {
    impl.bytes = readFontFile(source);
  }
  // A negative number would open a mere probe, so it counts as a failed load.
  impl.face = faceIndex >= 0 ? openFace(s, impl.bytes, faceIndex) : nullptr;
  FT_Face face = impl.face;
  if (!face || !FT_IS_SCALABLE(face)) {
    s.faces[key] = nullptr;
    return nullptr;
  }
  // FreeType selects a Unicode map by itself when there is one; otherwise the first map is taken,
  // so that character lookups have something to work on.
  if (!face->charmap && face->num_charmaps > 0) FT_Set_Charmap(face, face->charmaps[0]);
  if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    font->ascent = hhea->Ascender;
    font->descent = hhea->Descender;
    font->lineGap = hhea->Line_Gap;
  } else {
    font->ascent = face->ascender;
    font->descent = face->descender;
    // The descender is negative, so it is added: height 1200, ascender 900 and descender -200
    // leave a gap of 100.
    font->lineGap = face->height - face->ascender + face->descender;
  }
  // The reciprocal of the single-precision scale per unit, as the metrics
  // of every caller assume.
  const float scale = face->units_per_EM > 0 ? 1.0f / float(face->units_per_EM) : 0.0f;
  // The round trip through float is kept on purpose: 2048 units come back exactly, while 1000 come
  // back as about 999.99995.
  font->unitsPerEm = scale > 0 ? 1.0 / double(scale) : 1000.0;
  FT_ULong length = 0;
  // With a zero length and no buffer, FreeType only reports the table's size; the second call
  // fetches the data. A missing or oversized table leaves gpos empty, and kerning then uses the
  // kern table.
  if (FT_Load_Sfnt_Table(face, TTAG_GPOS, 0, nullptr, &length) == 0 && length > 0 &&
      length <= kMaxGposBytes) {
    impl.gpos.resize(length);
    if (FT_Load_Sfnt_Table(face, TTAG_GPOS, 0, impl.gpos.data(), &length) != 0) impl.gpos.clear();
  }
  font->ok = true;
  Font* result = font.get();
  s.owned.push_back(std::move(font));
  s.faces[key] = result;
  return result;
}

// A position outside the list, such as the -1 of a failed match, selects the default entry. If the
// chosen face does not load, the compiled-in regular face is tried last.
const Font* fontAt(Store& s, std::int32_t position) {
  const FontEntry* entry = nullptr;
  const auto size = static_cast<std::int32_t>(s.list.size());
  if (position >= 0 && position < size)
    entry = &s.list[static_cast<std::size_t>(position)];
  else if (s.defaultPosition >= 0 && s.defaultPosition < size)
    entry = &s.list[static_cast<std::size_t>(s.defaultPosition)];
  if (entry)
    if (const Font* f = loadFont(s, entry->source, entry->face)) return f;
  return loadFont(s, "embedded:opensans-regular", 0);
}

// FreeType's outline callbacks, appending to the vector behind out. Each vertex holds the
// segment's end point first, then its control points, with unused ones zero. Returning 0 lets the
// walk go on; another value would stop it.
struct Decomposer {
  std::vector<GlyphVertex>* out;
  static std::int32_t c(FT_Pos v) {
    return static_cast<std::int32_t>(std::clamp<FT_Pos>(v, INT32_MIN, INT32_MAX));
  }
  static int moveTo(const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->out->push_back(
        {c(to->x), c(to->y), 0, 0, 0, 0, GlyphSegment::Move});
    return 0;
  }
  static int lineTo(const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->out->push_back(
        {c(to->x), c(to->y), 0, 0, 0, 0, GlyphSegment::Line});
    return 0;
  }
  static int conicTo(const FT_Vector* ctl, const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->out->push_back(
        {c(to->x), c(to->y), c(ctl->x), c(ctl->y), 0, 0, GlyphSegment::Quadratic});
    return 0;
  }
  static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->out->push_back(
        {c(to->x), c(to->y), c(c1->x), c(c1->y), c(c2->x), c(c2->y), GlyphSegment::Cubic});
    return 0;
  }
};

Glyph readGlyph(FT_Face face, std::int32_t codepoint) {
  Glyph g;
  FT_UInt index = codepoint >= 0 ? FT_Get_Char_Index(face, FT_ULong(codepoint)) : 0;
  // Symbol fonts often map their characters at 0xF000 and up, so a code below 256 gets a second
  // lookup there: 0x41 is tried as 0xF041.
  if (index == 0 && codepoint < 256 && codepoint >= 0)
    index = FT_Get_Char_Index(face, FT_ULong(0xF000 + codepoint));
  g.missing = index == 0;
  // Index 0 is loaded as well, so a missing character still carries the outline and advance of the
  // face's placeholder glyph. NO_SCALE keeps the coordinates in font units.
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
    return g;
  g.advance = static_cast<std::int32_t>(face->glyph->metrics.horiAdvance);
  if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    Decomposer d{&g.vertices};
    FT_Outline_Funcs funcs{};
    funcs.move_to = &Decomposer::moveTo;
    funcs.line_to = &Decomposer::lineTo;
    funcs.conic_to = &Decomposer::conicTo;
    funcs.cubic_to = &Decomposer::cubicTo;
    // A walk that failed midway leaves a partial outline; it is dropped, but the advance stays.
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &d) != 0) g.vertices.clear();
  }
  return g;
}

} // namespace

std::vector<std::string> defaultFontFolders() {
  std::vector<std::string> folders{"/usr/share/fonts", "/usr/local/share/fonts"};
  const char* home = std::getenv("HOME");
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    folders.push_back(std::string(data) + "/fonts");
  else if (home && *home)
    folders.push_back(std::string(home) + "/.local/share/fonts");
  if (home && *home) folders.push_back(std::string(home) + "/.fonts");
  return folders;
}

// Clears the lookup map but not owned, which keeps earlier Font pointers valid. Faces used again
// are loaded afresh as new objects.
void useFontFolders(std::vector<std::string> folders) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.folders = std::move(folders);
  s.built = false;
  s.list.clear();
  s.defaultPosition = 0;
  s.faces.clear();
}

bool isFontFile(const std::string& fileName) {
  // Asks for at least one character before the extension: "a.ttf" passes, ".ttf" does not.
  if (fileName.size() < 5) return false;
  const std::string ext = toLower(fileName.substr(fileName.size() - 4));
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc";
}

std::string decodeNameString(const std::uint8_t* bytes, std::size_t length, int platformId) {
  std::string out;
  if (platformId == 1) {
    for (std::size_t i = 0; i < length; ++i)
      if (bytes[i] != 0) out.push_back(static_cast<char>(bytes[i]));
  } else {
    // Takes the second byte of each pair, so 00 41 00 62 gives "Ab"; an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < length; i += 2)
      if (bytes[i + 1] != 0) out.push_back(static_cast<char>(bytes[i + 1]));
  }
  return trim(out);
}

const Font* fontByName(const std::string& name) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  buildFontIndex(s);
  return fontAt(s, matchFont(s, name));
}

const Font* fontByIndex(std::int32_t position) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  buildFontIndex(s);
  return fontAt(s, position);
}

std::int32_t findFont(const std::string& name) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  buildFontIndex(s);
  return matchFont(s, name);
}

std::int32_t defaultFontIndex() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  buildFontIndex(s);
  return s.defaultPosition;
}

const std::vector<FontEntry>& fontList() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  buildFontIndex(s);
  return s.list;
}

// Looks the glyph up in the face's cache and reads it on a miss; missing glyphs and failed loads
// are cached too. The lock covers the read because FreeType loads each glyph into one slot shared
// by the whole face.
Glyph glyphShape(const Font& font, std::int32_t codepoint) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (!font.impl || !font.impl->face) return {};
  auto& glyphs = font.impl->glyphs;
  if (auto it = glyphs.find(codepoint); it != glyphs.end()) return it->second;
  Glyph g = readGlyph(font.impl->face, codepoint);
  glyphs.emplace(codepoint, g);
  return g;
}

std::int32_t kernAdvance(const Font& font, std::int32_t first, std::int32_t second) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (!font.impl || !font.impl->face || first < 0 || second < 0) return 0;
  FT_Face face = font.impl->face;
  const FT_UInt a = FT_Get_Char_Index(face, FT_ULong(first));
  const FT_UInt b = FT_Get_Char_Index(face, FT_ULong(second));
  // A GPOS table without pair kerning (some faces carry an empty one) must
  // not hide the kern table.
  if (!font.impl->gpos.empty() && a <= 0xFFFF && b <= 0xFFFF)
    if (auto v = gposPairAdvance(font.impl->gpos, static_cast<std::uint16_t>(a),
                                 static_cast<std::uint16_t>(b)))
      return *v;
  if (!FT_HAS_KERNING(face)) return 0;
  FT_Vector k{0, 0};
  if (FT_Get_Kerning(face, a, b, FT_KERNING_UNSCALED, &k) != 0) return 0;
  return static_cast<std::int32_t>(k.x);
}

} // namespace tarn::q3d
