/*
 * Checks font lookup, the face list, glyph shapes, kerning and name decoding against real font
 * files. For each fixture test, SetUp copies installed faces into a temporary system folder and a
 * user folder, adds damaged and misnamed files and a home-made collection, then passes the folders
 * to useFontFolders. The tests ask for faces by name and compare the source recorded in the list,
 * so the expected answers depend on exactly which file SetUp puts where. The last test needs no
 * folders and calls the two name helpers directly.
 */
#include "q3d/font_files.h"

#include "fontdata/embedded_fonts.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarn::q3d {
namespace font_files_test {
namespace {

namespace fs = std::filesystem;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/";
const std::string kOpenSans = "/usr/share/fonts/truetype/open-sans/";

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The copy throws if the source font is not installed, so the fixture needs the DejaVu, Liberation
// and Open Sans files at the paths above.
void copyFont(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Reads big-endian, the byte order of font files: 0, 1, 0, 0 gives 65536. The casts come before
// the shifts so that a high first byte is not shifted into the sign of an int. The caller keeps at
// + 3 inside the buffer.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  // The shift runs 24, 16, 8, 0, so the highest byte lands first, the reverse of be32.
  for (int k = 0; k < 4; ++k)
    b[at + std::size_t(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// A font collection of whole TrueType files: each file follows the header
// with its table offsets moved by where it starts.
std::vector<std::uint8_t> makeCollection(const std::vector<std::string>& files) {
  std::vector<std::uint8_t> out = {'t', 't', 'c', 'f', 0, 1, 0, 0};
  // Room for the count at byte 8 and one 32-bit offset per file from byte 12; three files make a
  // header of 24 bytes. The offsets stay zero until the loop knows where each file starts.
  out.resize(12 + 4 * files.size());
  put32(out, 8, static_cast<std::uint32_t>(files.size()));
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Padding goes in before base is taken, so each font starts on a multiple of four.
    while (out.size() % 4)
      out.push_back(0);
    std::vector<std::uint8_t> f = readAll(files[i]);
    const auto base = static_cast<std::uint32_t>(out.size());
    put32(out, 12 + 4 * i, base);
    const std::size_t tables = std::size_t(f[4]) << 8 | f[5];
    // Table records are 16 bytes each from byte 12, with the table's offset 8 bytes in. Offsets in
    // a collection count from the start of the whole file, so a table at 300 in a font placed at
    // 24 moves to 324.
    for (std::size_t t = 0; t < tables; ++t)
      put32(f, 12 + 16 * t + 8, be32(f, 12 + 16 * t + 8) + base);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Compares names exactly, without the case folding and prefix fallback of findFont, so nullptr
// means no face is listed under just this name.
const FontEntry* entryNamed(const std::string& name) {
  for (const FontEntry& e : fontList())
    if (e.name == name) return &e;
  return nullptr;
}

class Q3dFontFiles : public ::testing::Test {
protected:
  // Must stay the first member: system and user are initialised from it, in the order of
  // declaration.
  tarn::testing::TempDir tmp;
  std::string system = tmp.file("system");
  std::string user = tmp.file("user");

  void SetUp() override {
    copyFont(kDejaVu + "DejaVuSans.ttf", system + "/dejavu/DejaVuSans.ttf");
    copyFont(kDejaVu + "DejaVuSans-Bold.ttf", system + "/dejavu/DejaVuSans-Bold.ttf");
    copyFont(kLiberation + "LiberationSans-Bold.ttf",
             system + "/liberation/LiberationSans-Bold.ttf");
    // One folder further down than its bold sister, so finding it shows that the search goes into
    // nested folders.
    copyFont(kLiberation + "LiberationSans-Regular.ttf",
             system + "/liberation/deeper/LiberationSans-Regular.ttf");
    copyFont(kOpenSans + "OpenSans-Bold.ttf", system + "/OpenSans-Bold.ttf");
    // The file name says nothing about the face, so "Liberation Sans Italic" can only come from
    // the name stored inside the file. The upper-case extension must be accepted too.
    copyFont(kLiberation + "LiberationSans-Italic.ttf", system + "/FONT.TTF");
    copyFont(kLiberation + "LiberationMono-Regular.ttf", system + "/.ttf");
    copyFont(kLiberation + "LiberationMono-Bold.ttf", system + "/mono.ttf.bak");
    writeAll(system + "/broken.ttf", std::vector<std::uint8_t>(3000, 0x5A));
    std::vector<std::uint8_t> cut = readAll(kLiberation + "LiberationSerif-Bold.ttf");
    // The first third still begins like a proper font with its table directory, but much of the
    // data that directory points to is gone.
    cut.resize(cut.size() / 3);
    writeAll(system + "/cut.ttf", cut);
    // The same face as in the system folder, there to show which of the two copies is listed.
    copyFont(kDejaVu + "DejaVuSans.ttf", user + "/DejaVuSans.ttf");
    copyFont(kDejaVu + "DejaVuSerif.ttf", user + "/DejaVuSerif.ttf");
    writeAll(user + "/three.ttc", makeCollection({kLiberation + "LiberationMono-Italic.ttf",
                                                  kDejaVu + "DejaVuSansMono.ttf",
                                                  kLiberation + "LiberationSerif-Italic.ttf"}));
    // The middle folder is never created: a missing folder must not stop the search before it
    // reaches the user folder.
    useFontFolders({system, tmp.file("absent"), user});
  }
  // Points the font search away from this test's folders while tmp still exists, so the next test
  // does not start with their paths.
  void TearDown() override { useFontFolders({tmp.file("none")}); }
};

TEST_F(Q3dFontFiles, MatchesNamesWithFallbacks) {
  // Gives "-" for a negative index, so that a name without a match can stand in the same table as
  // the real sources.
  const auto sourceOf = [](const std::string& name) {
    const std::int32_t at = findFont(name);
    return at < 0 ? std::string("-") : fontList()[std::size_t(at)].source;
  };
  const struct {
    const char* name;
    std::string source;
  } cases[] = {
      {"Open Sans", "embedded:opensans-regular"}, // through name + " regular"
      {"open sans semibold", "embedded:opensans-semibold"},
      {"  OPEN SANS EXTRABOLD ITALIC\t", "embedded:opensans-extrabolditalic"},
      {"Liberation Sans Bold", system + "/liberation/LiberationSans-Bold.ttf"},
      {"Liberation Sans", system + "/liberation/deeper/LiberationSans-Regular.ttf"},
      {"Liberation Sans Regular", "-"}, // listed as plain "Liberation Sans"
      {"Liberation Sans Italic", system + "/FONT.TTF"},
      // ".ttf" is a name without a stem and is not read: the prefix finds the
      // collection's italic instead of the regular face.
      {"Liberation Mono", user + "/three.ttc"},
      {"", "-"},
      {"   ", "-"},
      {"Nothing Like It", "-"},
      // A system face beats a same-named user face and a compiled-in one.
      {"DejaVu Sans Book", system + "/dejavu/DejaVuSans.ttf"},
      {"Open Sans Bold", system + "/OpenSans-Bold.ttf"},
      {"DejaVu Serif Book", user + "/DejaVuSerif.ttf"},
      // A prefix picks the alphabetically first: Bold before Book.
      {"DejaVu Sans", system + "/dejavu/DejaVuSans-Bold.ttf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sourceOf(c.name), c.source) << '"' << c.name << '"';

  // Whatever matches nothing draws with the default face.
  const Font* regular = fontByName("Open Sans Regular");
  ASSERT_NE(regular, nullptr);
  EXPECT_TRUE(regular->ok);
  for (const char* name : {"Liberation Sans Regular", "", "  ", "Nothing Like It"})
    EXPECT_EQ(fontByName(name), regular) << '"' << name << '"';
  EXPECT_EQ(fontByIndex(-1), regular);
  EXPECT_EQ(fontByIndex(static_cast<std::int32_t>(fontList().size())), regular);
  EXPECT_EQ(fontList()[std::size_t(defaultFontIndex())].name, "Open Sans Regular");
  // One face, one pointer.
  EXPECT_EQ(fontByName("liberation sans bold"), fontByName("Liberation Sans Bold"));
  // Without this the check above would also pass if both spellings had merely fallen back to the
  // default face.
  EXPECT_NE(fontByName("Liberation Sans Bold"), regular);
}

TEST_F(Q3dFontFiles, ListsEveryReadableFaceOnceInFoldedOrder) {
  const std::vector<FontEntry>& list = fontList();
  // Compares lower-cased copies. The cast to unsigned char is needed because std::tolower is
  // undefined for negative values, which a plain char can hold.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const FontEntry& a, const FontEntry& b) {
    std::string x = a.name, y = b.name;
    for (char& ch : x)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (char& ch : y)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return x < y;
  }));
  // Ten compiled-in faces, one of them replaced by the system's file.
  int embedded = 0;
  for (const FontEntry& e : list)
    embedded += e.source.starts_with("embedded:");
  // The system's OpenSans-Bold.ttf takes the place of the compiled-in bold, which leaves 10 - 1 =
  // 9.
  EXPECT_EQ(embedded, 9);
  for (const render::EmbeddedFont& f : render::embeddedFonts())
    EXPECT_NE(entryNamed(std::string("Open Sans ") + f.style), nullptr) << f.style;
  // The collection's three faces, each named from its own table.
  const struct {
    const char* name;
    std::int32_t face;
  } collection[] = {
      {"Liberation Mono Italic", 0}, {"DejaVu Sans Mono Book", 1}, {"Liberation Serif Italic", 2}};
  for (const auto& c : collection) {
    const FontEntry* e = entryNamed(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->source, user + "/three.ttc");
    EXPECT_EQ(e->face, c.face);
    const Font* f = fontByName(c.name);
    ASSERT_NE(f, nullptr);
    // fontByName answers a failed load with the default face, so only a different pointer proves
    // that the face was really loaded.
    EXPECT_NE(f, fontByName("Open Sans Regular")) << c.name << " loads from the collection";
  }
  // Damaged files and names that are no font files add nothing.
  EXPECT_EQ(entryNamed("Liberation Mono"), nullptr);
  // Its only copy is mono.ttf.bak, where the last extension decides.
  EXPECT_EQ(entryNamed("Liberation Mono Bold"), nullptr);
  for (const FontEntry& e : list) {
    EXPECT_EQ(e.source.find("broken"), std::string::npos);
    EXPECT_EQ(e.source.find("cut.ttf"), std::string::npos);
    EXPECT_EQ(e.source.find(".bak"), std::string::npos);
  }
}

TEST_F(Q3dFontFiles, AFailedLoadIsRememberedAndFallsBack) {
  // Looks the face up while its file is still in place, so what follows tests a listed face that
  // fails to load and not an unknown name.
  ASSERT_GE(findFont("Liberation Sans Bold"), 0);
  const std::string file = system + "/liberation/LiberationSans-Bold.ttf";
  fs::rename(file, file + ".away");
  const Font* regular = fontByName("Open Sans Regular");
  EXPECT_EQ(fontByName("Liberation Sans Bold"), regular);
  // Back in place, the file is not opened again.
  fs::rename(file + ".away", file);
  EXPECT_EQ(fontByName("Liberation Sans Bold"), regular);
}

TEST_F(Q3dFontFiles, MetricsGlyphsAndKerning) {
  const Font* open = fontByName("Open Sans SemiBold");
  ASSERT_TRUE(open && open->ok);
  EXPECT_EQ(open->unitsPerEm, 2048.0); // a power of two comes through exactly
  EXPECT_GT(open->ascent, 0);
  EXPECT_LT(open->descent, 0);
  EXPECT_GE(open->lineGap, 0);

  const Font* sans = fontByName("Liberation Sans Bold");
  ASSERT_TRUE(sans && sans->ok);
  const Glyph a = glyphShape(*sans, 'A');
  EXPECT_FALSE(a.missing);
  EXPECT_GT(a.advance, 0);
  ASSERT_FALSE(a.vertices.empty());
  EXPECT_EQ(a.vertices.front().type, GlyphSegment::Move);
  for (const GlyphVertex& v : a.vertices) { // inside the em box, font units
    // Wide limits on purpose: one em to the left and two to the right still catch coordinates in
    // the wrong unit.
    EXPECT_GE(v.x, -sans->unitsPerEm);
    EXPECT_LE(v.x, 2 * sans->unitsPerEm);
  }
  // 'O' has an outer ring and a counter: two moves, with curves between.
  const Glyph o = glyphShape(*sans, 'O');
  EXPECT_EQ(std::count_if(o.vertices.begin(), o.vertices.end(),
                          [](const GlyphVertex& v) { return v.type == GlyphSegment::Move; }),
            2);
  EXPECT_TRUE(std::any_of(o.vertices.begin(), o.vertices.end(),
                          [](const GlyphVertex& v) { return v.type == GlyphSegment::Quadratic; }));
  // A blank glyph is not a missing one: it has an advance but no outline.
  const Glyph space = glyphShape(*sans, ' ');
  EXPECT_FALSE(space.missing);
  EXPECT_TRUE(space.vertices.empty());
  EXPECT_GT(space.advance, 0);
  // A private-use code point the face lacks: glyph 0's advance, marked.
  const Glyph none = glyphShape(*sans, 0xE123);
  // A negative code point takes the same way out as one the face lacks, down to the advance.
  const Glyph none2 = glyphShape(*sans, -5);
  EXPECT_TRUE(none.missing);
  EXPECT_TRUE(none2.missing);
  EXPECT_EQ(none.advance, none2.advance);
  EXPECT_EQ(glyphShape(*sans, 'A').vertices.size(), a.vertices.size());

  // "AV" is kerned tighter in every one of these faces; "HH" is not kerned.
  for (const char* name : {"Liberation Sans Bold", "DejaVu Sans Book", "Open Sans Bold"}) {
    const Font* f = fontByName(name);
    ASSERT_TRUE(f && f->ok) << name;
    EXPECT_LT(kernAdvance(*f, 'A', 'V'), 0) << name;
    EXPECT_EQ(kernAdvance(*f, 'H', 'H'), 0) << name;
    EXPECT_EQ(kernAdvance(*f, -1, 'V'), 0) << name;
  }
}

TEST(Q3dFontNames, FileNamesAndNameStrings) {
  const struct {
    const char* name;
    bool font;
  } files[] = {{"FONT.TTF", true}, {"Font.Otf", true},   {"a.ttc", true},   {".ttf", false},
               {"ttf", false},     {"a.ttf.bak", false}, {"a.woff", false}, {"x.fon", false}};
  for (const auto& c : files)
    EXPECT_EQ(isFontFile(c.name), c.font) << c.name;

  // Platform 1 is read one byte per character, 0 and 3 as big-endian pairs of which the low byte
  // is kept. Zero characters are dropped and blanks trimmed at both ends, so ' ', 'A', 0, 'b', tab
  // gives "Ab".
  const struct {
    std::vector<std::uint8_t> bytes;
    int platform;
    std::string text;
  } names[] = {
      {{'A', 'r', 'i', 'a', 'l'}, 1, "Arial"},
      {{' ', 'A', 0, 'b', '\t'}, 1, "Ab"},
      {{0, 'S', 0, 'a', 0, 'n', 0, 's'}, 3, "Sans"},
      {{0, ' ', 0, 'X', 0, ' ', 0}, 0, "X"}, // a trailing odd byte is ignored
      {{0x30, 0x42, 0, 'x'}, 3, "Bx"},       // U+3042 keeps its low byte
      {{0}, 3, ""},
      {{}, 3, ""},
  };
  // For the empty case data() may be a null pointer, so the length has to be enough to stop the
  // decoder.
  for (const auto& c : names)
    EXPECT_EQ(decodeNameString(c.bytes.data(), c.bytes.size(), c.platform), c.text) << c.text;
}

} // namespace
} // namespace font_files_test
} // namespace tarn::q3d
