#include "q3d/text_mesh.h"

#include "q3d/font_files.h"

#include "mesh_checks.h"
#include "obj_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tarn::q3d {
namespace text_mesh_test {
namespace {

namespace fs = std::filesystem;

struct Box {
  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
};

// The box of one glyph's vertices.
Box glyphBox(const Mesh& m, int glyph) {
  Box b;
  for (std::size_t i = 0; i < m.positions.size(); ++i)
    if (m.vertexPart[i] == glyph) {
      b.minX = std::min(b.minX, m.positions[i].x);
      b.minY = std::min(b.minY, m.positions[i].y);
      b.maxX = std::max(b.maxX, m.positions[i].x);
      b.maxY = std::max(b.maxY, m.positions[i].y);
    }
  return b;
}

TextParams flat(const std::string& text, std::int32_t align = 1) {
  TextParams p;
  p.text = text;
  p.font = "Open Sans Bold";
  p.size = 1;
  p.depth = 0.2f;
  p.bevelWidth = 0;
  p.bevelDepth = 0;
  p.align = align;
  return p;
}

class Q3dTextMesh : public ::testing::Test {
protected:
  tarn::testing::TempDir tmp;
  // Only the compiled-in faces: what a machine has installed does not count.
  void SetUp() override { useFontFolders({tmp.file("no-fonts")}); }
  void TearDown() override { useFontFolders({tmp.file("none")}); }
  const Font& bold() { return *fontByName("Open Sans Bold"); }
  double em(std::int32_t c) { return glyphShape(bold(), c).advance / bold().unitsPerEm; }
};

TEST_F(Q3dTextMesh, LaysOutLinesCentredAsABlock) {
  const Font& f = bold();
  const double lineHeight = (f.lineGap + f.ascent - f.descent) / f.unitsPerEm;
  const double firstBaseline = lineHeight * 0.5 - (f.ascent + f.descent) * 0.5 / f.unitsPerEm;
  for (std::int32_t align : {0, 1, 2}) {
    const auto mesh = buildTextMesh(flat("A\nB", align));
    ASSERT_EQ(mesh->partPivots.size(), 2u);
    EXPECT_EQ(mesh->partLine, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(testing::unpairedEdges(*mesh), 0) << "closed surface";
    const Box a = glyphBox(*mesh, 0), b = glyphBox(*mesh, 1);
    // A and B stand on their baselines, one line height apart.
    EXPECT_NEAR(a.minY, firstBaseline, 0.01) << align;
    EXPECT_NEAR(b.minY, firstBaseline - lineHeight, 0.01) << align;
    // Each line starts where its alignment puts it: its own width matters.
    const double startA = align == 1 ? -em('A') / 2 : align == 2 ? -em('A') : 0;
    const double startB = align == 1 ? -em('B') / 2 : align == 2 ? -em('B') : 0;
    const auto left = buildTextMesh(flat("A\nB", 0));
    EXPECT_NEAR(a.minX - glyphBox(*left, 0).minX, startA, 1e-5) << align;
    EXPECT_NEAR(b.minX - glyphBox(*left, 1).minX, startB, 1e-5) << align;
    // The pivot is the centre of the glyph's outline box.
    EXPECT_NEAR(mesh->partPivots[0].x, (a.minX + a.maxX) / 2, 1e-4);
    EXPECT_NEAR(mesh->partPivots[1].y, (b.minY + b.maxY) / 2, 1e-4);
    EXPECT_EQ(mesh->partPivots[0].z, 0);
  }
  // Line spacing and size scale the layout.
  TextParams wide = flat("A\nB", 0);
  wide.lineSpacing = 2;
  wide.size = 3;
  const auto spaced = buildTextMesh(wide);
  EXPECT_NEAR(glyphBox(*spaced, 0).minY - glyphBox(*spaced, 1).minY, 3 * 2 * lineHeight, 0.03);
}

TEST_F(Q3dTextMesh, NumbersWordsAndLines) {
  const struct {
    const char* text;
    std::vector<std::int32_t> words, lines;
  } cases[] = {
      {"A B", {0, 1}, {0, 0}},
      {"A\nB", {0, 1}, {0, 1}},
      {"AB  C\tD", {0, 0, 1, 2}, {0, 0, 0, 0}},
      {" A \r\n\nB", {0, 1}, {0, 2}},
      {"A\n", {0}, {0}},
  };
  for (const auto& c : cases) {
    const auto mesh = buildTextMesh(flat(c.text));
    EXPECT_EQ(mesh->partWord, c.words) << c.text;
    EXPECT_EQ(mesh->partLine, c.lines) << c.text;
    EXPECT_EQ(mesh->partPivots.size(), c.words.size()) << c.text;
    for (std::size_t g = 0; g < c.words.size(); ++g)
      EXPECT_EQ(mesh->partGlyph[g], std::int32_t(g));
  }
  // A text that ends in a line feed has an empty last line: two lines centre
  // the block, so "A\n" sits higher than "A".
  EXPECT_GT(glyphBox(*buildTextMesh(flat("A\n")), 0).minY,
            glyphBox(*buildTextMesh(flat("A")), 0).minY + 0.5);
}

TEST_F(Q3dTextMesh, TrackingCountsAfterTheLastGlyphToo) {
  TextParams tracked = flat("HH");
  tracked.tracking = 0.1f;
  const auto plain = buildTextMesh(flat("HH"));
  const auto wide = buildTextMesh(tracked);
  // Two glyphs add 0.2 em: the centred line starts 0.1 further left, and
  // the second glyph lands where it was.
  EXPECT_NEAR(glyphBox(*wide, 0).minX - glyphBox(*plain, 0).minX, -0.1, 1e-5);
  EXPECT_NEAR(glyphBox(*wide, 1).minX - glyphBox(*plain, 1).minX, 0.0, 1e-5);
}

TEST_F(Q3dTextMesh, KerningMovesTheSecondGlyph) {
  const double kern = kernAdvance(bold(), 'A', 'V') / bold().unitsPerEm;
  ASSERT_LT(kern, 0);
  const auto av = buildTextMesh(flat("AV", 0));
  const auto a = buildTextMesh(flat("A", 0));
  const auto v = buildTextMesh(flat("V", 0));
  EXPECT_NEAR(glyphBox(*av, 1).minX, glyphBox(*v, 0).minX + em('A') + kern, 1e-4);
  EXPECT_NEAR(glyphBox(*av, 0).minX, glyphBox(*a, 0).minX, 1e-5);
}

TEST_F(Q3dTextMesh, EmptyTextsGiveEmptyMeshes) {
  for (const char* text : {"", " ", "   \t ", "\n\n"}) {
    const auto mesh = buildTextMesh(flat(text));
    EXPECT_TRUE(mesh->empty()) << '"' << text << '"';
    EXPECT_TRUE(mesh->positions.empty());
    EXPECT_TRUE(mesh->partPivots.empty());
    EXPECT_TRUE(mesh->primitives.empty());
  }
  // A code point the face lacks builds nothing but still advances.
  const auto gap = buildTextMesh(flat("A\xee\x80\x80"
                                      "A",
                                      0));
  ASSERT_EQ(gap->partPivots.size(), 2u);
  EXPECT_GT(glyphBox(*gap, 1).minX - glyphBox(*gap, 0).minX, em('A'));
}

TEST_F(Q3dTextMesh, MidExpandFattensOrBuildsARim) {
  const Box plain = [&] {
    const auto m = buildTextMesh(flat("I"));
    return glyphBox(*m, 0);
  }();
  TextParams fat = flat("I");
  fat.midExpand = 0.05f;
  const auto fatMesh = buildTextMesh(fat);
  const Box b = glyphBox(*fatMesh, 0);
  EXPECT_NEAR(b.minX, plain.minX - 0.05f, 2e-3);
  EXPECT_NEAR(b.maxX, plain.maxX + 0.05f, 2e-3);
  EXPECT_NEAR(b.minY, plain.minY - 0.05f, 2e-3);
  EXPECT_EQ(testing::unpairedEdges(*fatMesh), 0);
  EXPECT_FALSE(testing::hasGroup(*fatMesh, 1)) << "no bevel, no bevel group";

  // With a bevel the rim reaches out by midExpand, not by the bevel width,
  // and the face bevel moves inward from the outline.
  TextParams bevelled = flat("I");
  bevelled.bevelWidth = 0.02f;
  bevelled.bevelDepth = 0.02f;
  bevelled.bevelSegments = 4;
  const Box plainBevel = glyphBox(*buildTextMesh(bevelled), 0);
  EXPECT_NEAR(plainBevel.minX, plain.minX - 0.02f, 2e-3);
  bevelled.midExpand = 0.05f;
  const auto rim = buildTextMesh(bevelled);
  const Box r = glyphBox(*rim, 0);
  EXPECT_NEAR(r.minX, plain.minX - 0.05f, 2e-3);
  EXPECT_NEAR(r.maxX, plain.maxX + 0.05f, 2e-3);
  EXPECT_TRUE(testing::hasGroup(*rim, 1));
  EXPECT_EQ(testing::unpairedEdges(*rim), 0);
  // The front cap lies inside the plain outline by the bevel width.
  float frontMinX = 1e30f;
  for (const Primitive& p : rim->primitives)
    if (p.slot == 0)
      for (std::int32_t i = p.first; i < p.first + p.count; ++i)
        frontMinX = std::min(frontMinX, rim->positions[rim->indices[std::size_t(i)]].x);
  EXPECT_NEAR(frontMinX, plain.minX + 0.02f, 2e-3);
}

// The rim meets the face bevel one small step outside the outline, wherever
// the two widths put that junction: a rim narrower than the bevel is cut
// short there, one as wide as the bevel ends right at it, and a face bevel
// wider than half a stroke loses its inner rings. Every mix must close.
TEST_F(Q3dTextMesh, RimsOfEveryWidthCloseTheSurface) {
  struct Case {
    const char* text;
    float rim, bevel;
    int segments, profile;
  };
  const Case cases[] = {
      {"o", 0.02f, 0.04f, 4, 0},   {"o", 0.02f, 0.04f, 1, 0},    {"o", 0.01f, 0.06f, 4, 2},
      {"o", 0.02f, 0.02f, 4, 0},   {"o", 0.02f, 0.0199f, 4, 0},  {"o", 0.04f, 0.0401f, 4, 1},
      {"o", 0.05f, 0.02f, 4, 0},   {"o", 0.00015f, 0.04f, 4, 0}, {"o", 0.01f, 0.1f, 4, 0},
      {"g&B", 0.02f, 0.04f, 4, 0}, {"g&B", 0.005f, 0.02f, 4, 1}, {"g&B", 0.03f, 0.04f, 1, 2},
      {"ij%", 0.01f, 0.04f, 8, 0}, {"ij%", 0.04f, 0.06f, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ": rim " + std::to_string(c.rim) + ", bevel " +
                 std::to_string(c.bevel) + ", " + std::to_string(c.segments) +
                 " segments, profile " + std::to_string(c.profile));
    TextParams p = flat(c.text, 0);
    p.bevelWidth = c.bevel;
    p.bevelDepth = 0.03f;
    p.bevelSegments = c.segments;
    p.bevelProfile = c.profile;
    p.midExpand = c.rim;
    const auto mesh = buildTextMesh(p);
    ASSERT_FALSE(mesh->indices.empty());
    EXPECT_EQ(testing::openEdgesAfterWeld(*mesh, 1e-5f), 0);
    EXPECT_GT(testing::signedVolume(*mesh), 0);
    // The rim, not the bevel, sets how far the glyph reaches out.
    p.midExpand = 0;
    p.bevelWidth = 0;
    const auto plain = buildTextMesh(p);
    EXPECT_NEAR(mesh->boundsMin.x, plain->boundsMin.x - c.rim, 2e-3);
    EXPECT_NEAR(mesh->boundsMax.y, plain->boundsMax.y + c.rim, 2e-3);
  }
}

TEST_F(Q3dTextMesh, EveryFieldChangesTheKey) {
  const TextParams base = flat("Key");
  const std::vector<std::pair<const char*, std::function<void(TextParams&)>>> edits = {
      {"text", [](TextParams& p) { p.text = "Kez"; }},
      {"font", [](TextParams& p) { p.font = "Open Sans Light"; }},
      {"size", [](TextParams& p) { p.size = 2; }},
      {"depth", [](TextParams& p) { p.depth = 0.3f; }},
      {"bevelWidth", [](TextParams& p) { p.bevelWidth = 0.01f; }},
      {"bevelDepth", [](TextParams& p) { p.bevelDepth = 0.01f; }},
      {"bevelSegments", [](TextParams& p) { p.bevelSegments = 3; }},
      {"bevelProfile", [](TextParams& p) { p.bevelProfile = 2; }},
      {"midExpand", [](TextParams& p) { p.midExpand = 0.01f; }},
      {"tracking", [](TextParams& p) { p.tracking = 0.01f; }},
      {"lineSpacing", [](TextParams& p) { p.lineSpacing = 1.5f; }},
      {"align", [](TextParams& p) { p.align = 2; }},
  };
  const std::uint64_t key = hashTextParams(base);
  EXPECT_EQ(hashTextParams(flat("Key")), key);
  for (const auto& [what, edit] : edits) {
    TextParams p = base;
    edit(p);
    EXPECT_NE(hashTextParams(p), key) << what;
  }
  // Material choices are not geometry.
  TextParams material = base;
  material.singleMaterial = true;
  EXPECT_EQ(hashTextParams(material), key);
  // The text is read up to its first zero byte.
  EXPECT_EQ(hashTextParams(flat(std::string("Key\0more", 8))), key);
  EXPECT_EQ(fnvKey(""), 1469598103934665603ull);
}

TEST_F(Q3dTextMesh, ShapeKeysFollowTheSvgFile) {
  const std::string path = tmp.file("s.svg");
  std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"10\" "
                         "height=\"20\"/></svg>";
  ShapeParams s;
  s.type = 6;
  s.svgPath = path;
  const TextParams p = flat("");
  const std::uint64_t before = hashShapeParams(s, p);
  EXPECT_EQ(hashShapeParams(s, p), before);
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
  EXPECT_NE(hashShapeParams(s, p), before);
  // Parametric shapes ignore the path; every size field counts.
  ShapeParams rect;
  rect.type = 2;
  ShapeParams other = rect;
  other.svgPath = path;
  EXPECT_EQ(hashShapeParams(rect, p), hashShapeParams(other, p));
  other = rect;
  other.roundness = 0.1f;
  EXPECT_NE(hashShapeParams(rect, p), hashShapeParams(other, p));
  TextParams deeper = p;
  deeper.depth = 1;
  EXPECT_NE(hashShapeParams(rect, p), hashShapeParams(rect, deeper));
  TextParams otherText = p;
  otherText.text = "ignored";
  EXPECT_EQ(hashShapeParams(rect, p), hashShapeParams(rect, otherText));
}

// Real glyphs put bevel rings of very different counts side by side, with
// narrow necks and nearly straight runs, and outlines with points in line
// with their neighbours ("#" is two overlapping bars each way): every
// profile must still close every glyph, facing outwards.
TEST_F(Q3dTextMesh, BevelledGlyphsAreClosed) {
  for (const char* text : {"Bevelled Orbits of Quartz 2048", "ij!?%&@#gjpqy"})
    for (const int profile : {0, 1, 2})
      for (const int segments : {1, 4, 8}) {
        SCOPED_TRACE(std::string(text) + ": profile " + std::to_string(profile) + ", " +
                     std::to_string(segments) + " segments");
        TextParams p = flat(text, 0);
        p.depth = 0.35f;
        p.bevelWidth = 0.04f;
        p.bevelDepth = 0.04f;
        p.bevelSegments = segments;
        p.bevelProfile = profile;
        const auto mesh = buildTextMesh(p);
        ASSERT_FALSE(mesh->indices.empty());
        EXPECT_EQ(testing::unpairedEdges(*mesh), 0);
        EXPECT_GT(testing::signedVolume(*mesh), 0);
      }
}

TEST_F(Q3dTextMesh, ShapeMeshesAreClosedAndBevelledOutward) {
  ShapeParams rect;
  rect.type = 2;
  rect.width = 2;
  rect.height = 1;
  TextParams p = flat("");
  p.bevelWidth = 0.05f;
  p.bevelDepth = 0.05f;
  const auto mesh = shapeMesh(rect, p);
  EXPECT_EQ(shapeMesh(rect, p), mesh) << "cached";
  EXPECT_EQ(testing::unpairedEdges(*mesh), 0);
  EXPECT_NEAR(mesh->boundsMax.x, 1.05f, 1e-4);
  EXPECT_NEAR(mesh->boundsMin.y, -0.55f, 1e-4);
  EXPECT_NEAR(mesh->boundsMax.z, 0.1f, 1e-5);
  EXPECT_GT(testing::signedVolume(*mesh), 0);
  ShapeParams missing;
  missing.type = 6;
  missing.svgPath = tmp.file("missing.svg");
  const auto none = shapeMesh(missing, p);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(shapeMesh(missing, p), none) << "an empty mesh is cached too";
}

TEST_F(Q3dTextMesh, TheFiftiethTextEmptiesOnlyTheTextCache) {
  const auto hello = textMesh(flat("Hello"));
  EXPECT_EQ(textMesh(flat("Hello")), hello);
  ShapeParams rect;
  rect.type = 2;
  (void)shapeMesh(rect, flat(""));
  const std::size_t shapes = shapeMeshCacheSize();
  ASSERT_GE(shapes, 1u);
  // Empty texts build nothing, but each tracking value is its own key.
  std::size_t largest = 0, afterDrop = 0;
  for (int i = 0; i < 60 && afterDrop == 0; ++i) {
    TextParams p = flat("");
    p.tracking = float(i + 1);
    const std::size_t before = textMeshCacheSize();
    (void)textMesh(p);
    const std::size_t after = textMeshCacheSize();
    if (after < before) afterDrop = after;
    largest = std::max(largest, after);
  }
  EXPECT_EQ(largest, 49u);
  EXPECT_EQ(afterDrop, 1u);
  EXPECT_EQ(shapeMeshCacheSize(), shapes);
  EXPECT_NE(textMesh(flat("Hello")), hello) << "built again after the clear";
}

// Writes meshes to look at in a 3D viewer: into the folder named by
// TARN_Q3D_OBJ_OUT when that is set, else into the test's own folder.
TEST_F(Q3dTextMesh, WritesViewableObjFiles) {
  const char* keep = std::getenv("TARN_Q3D_OBJ_OUT");
  const std::string dir = keep && *keep ? std::string(keep) : tmp.str();
  TextParams tarn;
  tarn.text = "Tarn";
  tarn.font = "Open Sans Bold";
  tarn.bevelWidth = 0.03f;
  tarn.bevelDepth = 0.03f;
  const std::string svg = tmp.file("badge.svg");
  std::ofstream(svg) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\">"
                        "<path fill-rule=\"evenodd\" d=\"M100 10 L190 100 L100 190 L10 100 Z "
                        "M100 60 C122 60 140 78 140 100 C140 122 122 140 100 140 C78 140 60 122 "
                        "60 100 C60 78 78 60 100 60 Z\"/></svg>";
  ShapeParams shape;
  shape.type = 6;
  shape.svgPath = svg;
  shape.roundness = 0.03f;
  const std::vector<std::pair<std::string, std::shared_ptr<const Mesh>>> meshes = {
      {"text-tarn.obj", buildTextMesh(tarn)},
      {"shape-svg.obj", buildShapeMesh(shape, tarn)},
  };
  for (const auto& [name, mesh] : meshes) {
    ASSERT_FALSE(mesh->empty()) << name;
    EXPECT_EQ(testing::unpairedEdges(*mesh), 0) << name;
    const std::string path = dir + "/" + name;
    testing::writeObj(*mesh, path);
    const testing::ObjCounts counts = testing::countObj(path);
    EXPECT_EQ(counts.vertices, mesh->positions.size()) << name;
    EXPECT_EQ(counts.faces, mesh->indices.size() / 3) << name;
  }
}

} // namespace
} // namespace text_mesh_test
} // namespace tarn::q3d
