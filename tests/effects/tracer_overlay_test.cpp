#include "effects/tracer_canvas.h"
#include "effects/tracer_draw_list.h"
#include "effects/tracer_engine.h"
#include "effects/tracer_labels.h"
#include "effects/tracer_overlay.h"
#include "effects/tracer_params.h"
#include "services/text_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::effects::tracer {
namespace {

Blob blob(float x0, float y0, float x1, float y1, int id = 1) {
  Blob b;
  b.x0 = x0;
  b.y0 = y0;
  b.x1 = x1;
  b.y1 = y1;
  b.w = x1 - x0;
  b.h = y1 - y0;
  b.cx = (x0 + x1) / 2;
  b.cy = (y0 + y1) / 2;
  b.area = b.w * b.h;
  b.id = id;
  return b;
}

// Only the part under test switched on.
TRParams bare() {
  TRParams p;
  p.rectangles = p.lines = p.cross = p.text = false;
  return p;
}

// A w × h picture of one grey level with its planes.
struct Planes {
  std::vector<float> values;
  Picture picture;
  Planes(int w, int h, float grey) : values(std::size_t(w * h) * 4) {
    const std::size_t n = std::size_t(w * h);
    std::fill(values.begin(), values.begin() + long(3 * n), grey);
    std::fill(values.begin() + long(3 * n), values.end(), 1.0f);
    picture = {
        values.data(), values.data() + n, values.data() + 2 * n, values.data() + 3 * n, w, h};
  }
};

TEST(TracerOverlay, EdgesByConnectionMode) {
  // Centres at x = 10, 30, 100 and 170 on one row of a 200 × 100 box.
  const std::vector<Blob> blobs = {blob(0, 40, 20, 60), blob(25, 45, 35, 55), blob(95, 45, 105, 55),
                                   blob(165, 45, 175, 55)};
  using Edges = std::vector<std::pair<int, int>>;
  const struct {
    const char* name;
    int connection, k;
    float threshold;
    Edges edges;
  } cases[] = {
      {"nearest within 0.35 of the width", 0, 2, 0.35f, {{0, 1}, {1, 2}, {2, 3}}},
      {"k 0", 1, 0, 0.5f, {}},
      {"k 1", 1, 1, 0.5f, {{0, 1}, {2, 3}}},
      // (0, 2) would give blob 2 a third edge; (0, 3) is the next that fits.
      {"k 2", 1, 2, 0.5f, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}},
      {"empty circles", 2, 2, 0.5f, {{0, 1}, {1, 2}, {2, 3}}},
      {"star from the centre-most", 3, 2, 0.5f, {{2, 0}, {2, 1}, {2, 3}}},
  };
  for (const auto& c : cases) {
    TRParams p = bare();
    p.connection = c.connection;
    p.kCount = c.k;
    p.connectThreshold = c.threshold;
    EXPECT_EQ(blobEdges(blobs, 200, 100, p), c.edges) << c.name;
  }
  // A pair exactly one box width apart joins at threshold 1.
  TRParams p = bare();
  p.connectThreshold = 1;
  EXPECT_EQ(blobEdges({blob(0, 0, 10, 10), blob(200, 0, 210, 10)}, 200, 100, p), (Edges{{0, 1}}));
  // Two blobs equally far from the centre: the earlier (larger) is the hub.
  p.connection = 3;
  EXPECT_EQ(
      blobEdges({blob(40, 40, 60, 60), blob(140, 40, 160, 60), blob(0, 0, 4, 4)}, 200, 100, p),
      (Edges{{0, 1}, {0, 2}}));
}

TEST(TracerOverlay, MaskViewRectangleShapesAndFixPoints) {
  Planes planes(40, 20, 0.5f);
  Detection detection;
  detection.grid = {4, 2, 10, 10};
  detection.mask = {0, 1, 0, 0, 0, 0, 0, 1};
  const std::vector<Blob> blobs = {blob(10, 0, 19.5f, 9.5f)};

  {
    TRParams p; // everything on, yet the mask view shows the mask alone
    p.viewMask = true;
    Canvas c;
    c.reset(40, 20);
    drawOverlay(c, planes.picture, 0, 0, p, blobs, detection);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) {
        const float v = detection.mask[std::size_t((y / 10) * 4 + x / 10)];
        ASSERT_EQ(c.at(x, y)[0], v) << x << "," << y;
        ASSERT_EQ(c.at(x, y)[3], 1.0f);
      }
  }
  {
    TRParams p = bare();
    p.rectangles = true;
    p.rectShape = kMask;
    Canvas c;
    c.reset(40, 20);
    drawOverlay(c, planes.picture, 0, 0, p, blobs, detection);
    EXPECT_EQ(c.at(15, 5)[0], 0.5f); // footage inside the box
    EXPECT_EQ(c.at(20, 5)[3], 1.0f); // ceil of the right edge is still inside
    EXPECT_EQ(c.at(25, 5)[3], 0.0f);
    EXPECT_EQ(c.at(15, 12)[3], 0.0f);
  }
  for (int footage : {0, 1}) {
    TRParams p = bare();
    p.footage = footage;
    p.rectangles = true;
    p.rectShape = kInvert;
    Canvas c;
    c.reset(40, 20);
    Planes dark(40, 20, 0.2f);
    drawOverlay(c, dark.picture, 0, 0, p, blobs, detection);
    EXPECT_FLOAT_EQ(c.at(12, 3)[0], footage == 0 ? 0.8f : 0.0f) << footage;
    EXPECT_EQ(c.at(12, 3)[3], footage == 0 ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(c.at(30, 3)[0], footage == 0 ? 0.2f : 0.0f);
  }
  // Fix points take over the lines unless blob lines are asked for.
  const std::vector<Blob> two = {blob(0, 0, 4, 4), blob(30, 10, 34, 14)};
  for (bool blobLines : {false, true}) {
    TRParams p = bare();
    p.lines = true;
    p.fixPoints = true;
    p.fixCount = 1;
    p.fixShape = 0;
    p.fixX[0] = 20;
    p.fixY[0] = 19;
    p.fixBlobLines = blobLines;
    p.connectThreshold = 1;
    Canvas c;
    c.width = 40;
    c.height = 20;
    Recorder r;
    c.recorder = &r;
    drawOverlay(c, planes.picture, 0, 0, p, two, detection);
    EXPECT_EQ(r.ops.size(), blobLines ? 3u : 2u);
    EXPECT_EQ(r.ops.back().a[0], 20.0f) << "fix-point lines come after blob lines";
  }
}

// Text services with a fixed advance per character and full coverage of a
// rectangle as high as the size.
class TracerLabels : public ::testing::Test {
protected:
  static constexpr float kAdvance = 6;
  void SetUp() override {
    services::TextHooks hooks;
    hooks.width = [](const services::TextFont&, float, const std::string& t) {
      return kAdvance * float(t.size());
    };
    hooks.mask = [](const services::TextFont&, float size, const std::string& t,
                    services::TextMask& m) {
      m.width = int(kAdvance) * int(t.size());
      m.height = int(size);
      m.advance = kAdvance * float(t.size());
      m.coverage.assign(std::size_t(m.width * m.height), 1.0f);
      return true;
    };
    services::setTextHooks(std::move(hooks));
  }
  void TearDown() override { services::setTextHooks({}); }

  Recorder labelsOf(const TRParams& p, const std::vector<Blob>& blobs, int boxWidth = 1000) {
    Canvas c;
    c.width = boxWidth;
    c.height = 1000;
    Recorder r;
    c.recorder = &r;
    drawLabels(c, 0, 0, boxWidth, p, blobs);
    return r;
  }
};

TEST_F(TracerLabels, LinesByMetadata) {
  Blob b = blob(420, 250, 540, 290, 7); // centre (480, 270), 120 × 40
  b.value = 0.625f;
  const struct {
    int metadata, decimals;
    std::string custom;
    std::vector<std::string> lines;
  } cases[] = {
      {0, 2, "", {"(0.50, 0.28)"}},
      {0, 0, "", {"(0, 0)"}},
      {0, 15, "", {"(0.500000000000000, 0.281250000000000)"}},
      {1, 3, "", {"W: 0.125, H: 0.042"}},
      {2, 2, "", {"ID: 007"}},
      {4, 1, "", {"Ratio: 3.0:1"}},
      {5, 3, "", {"V: 0.625"}},
      {6, 2, "", {"TRK 007", "POS 0.50, 0.28", "SIZE 0.12 x 0.04", "VAL 0.62"}},
      {7, 2, "TRK ##ID##", {"TRK 007"}},
      {7, 1, "##X##/##X## ##Y## ##V##", {"0.5/0.5 0.3 0.6"}},
      {7, 2, "plain", {"plain"}},
      {7, 2, "", {}},
  };
  for (const auto& c : cases) {
    TRParams p;
    p.metadata = c.metadata;
    p.decimals = c.decimals;
    p.customLabel = c.custom;
    EXPECT_EQ(labelLines(b, 960, p), c.lines) << c.metadata << " " << c.custom;
  }
}

TEST_F(TracerLabels, PlacementAndBox) {
  const Blob b = blob(480, 500, 520, 540, 3); // centre (500, 520)
  {
    // Up with a data block: the last of four lines ends 2 px above the anchor.
    TRParams p;
    p.metadata = 6;
    p.textSize = 0.01f; // 10 px
    p.lineSpacing = 1;
    p.justify = 1;
    const Recorder r = labelsOf(p, {b});
    ASSERT_EQ(r.ops.size(), 4u);
    EXPECT_EQ(r.ops[3].a[1] + r.ops[3].a[3], 520 - 2);
    EXPECT_EQ(r.ops[0].a[1], 520 - 2 - 40);
    // Centred: the advance is split around the anchor.
    EXPECT_EQ(r.ops[0].a[0], 500 - 0.5f * r.ops[0].a[2]);
  }
  {
    // Down from the bottom-right corner, right-justified, on a box whose
    // padding stops at 5 px.
    TRParams p;
    p.metadata = 2;
    p.textSize = 0.01f;
    p.placement = 4;
    p.anchor = 1;
    p.justify = 2;
    p.box = true;
    p.boxSize = 20;
    const Recorder r = labelsOf(p, {b});
    ASSERT_EQ(r.ops.size(), 2u);
    ASSERT_EQ(r.ops[0].kind, kOpBoxes);
    const float* box = &r.aux[r.ops[0].aux];
    const float right = 520 - 2, top = 540 + 2, width = 7 * kAdvance; // "ID: 003"
    EXPECT_EQ(box[0], right - width - 5);
    EXPECT_EQ(box[1], top - 5);
    EXPECT_EQ(box[2], right + 5);
    EXPECT_EQ(box[3], top + 10 + 5);
    EXPECT_FLOAT_EQ(r.ops[0].col[3], 0.7f);
    EXPECT_EQ(r.ops[1].a[0] + r.ops[1].a[2], right); // the advance ends at x
  }
  {
    TRParams p; // an empty custom label: no text and no box
    p.metadata = 7;
    p.customLabel = "";
    p.box = true;
    EXPECT_TRUE(labelsOf(p, {b}).ops.empty());
    p.metadata = 0;
    p.text = false;
    EXPECT_TRUE(labelsOf(p, {b}).ops.empty());
  }
}

TEST(TracerLabelsWithoutFonts, MeasureNothingAndDrawOnlyTheBox) {
  services::setTextHooks({});
  TRParams p;
  p.textSize = 0.0001f;
  p.box = true;
  Canvas c;
  c.width = c.height = 1000;
  Recorder r;
  c.recorder = &r;
  drawLabels(c, 0, 0, 1000, p, {blob(10, 10, 20, 20)});
  ASSERT_EQ(r.ops.size(), 1u); // the margin alone
  EXPECT_EQ(r.aux[2] - r.aux[0], 4.0f);
  EXPECT_EQ(textWidth({"A", "B"}, 12, "text"), 0.0f);
}

} // namespace
} // namespace tarn::effects::tracer
