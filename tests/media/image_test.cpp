#include "media/image.h"

#include "media_test_util.h"

#include "bounded_child.h"
#include "test_data.h"

#include <gtest/gtest.h>

namespace tarn::media {
namespace {

using testing::TempDir;

std::string svgOfSize(const std::string& width, const std::string& height,
                      const std::string& body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\">" + body + "</svg>";
}

const std::uint8_t* pixelAt(const VideoFrame& f, int x, int y) {
  return &f.pixels8[(static_cast<std::size_t>(y) * f.width + x) * 4];
}

TEST(ImageFiles, KindsByExtension) {
  struct Case {
    const char* path;
    bool image, svg;
  };
  const Case cases[] = {
      {"a.JPG", true, false},         {"b.Png", true, false},
      {"c.svg", true, true},          {"d.SVG", true, true},
      {"e.psd", true, false},         {"f.tar", false, false},
      {"g.", false, false},           {"noext", false, false},
      {"dir.png/file", false, false}, {"archive.svg.zip", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isImageFile(c.path), c.image) << c.path;
    EXPECT_EQ(isSvgFile(c.path), c.svg) << c.path;
  }
}

TEST(ImageFiles, SvgSizesAndTheLongestSide) {
  struct Case {
    std::string width, height;
    int decodedW, decodedH; // 0: not readable
    int probedW, probedH;
  };
  const Case cases[] = {
      {"100", "50", 100, 50, 100, 50},
      {"8192px", "2048px", 4096, 1024, 8192, 2048},
      {"10000", "5000", 4096, 2048, 10000, 5000},
      {"1.2", "1.5", 2, 2, 2, 2},
      {"0.4", "0.4", 0, 0, 0, 0},
      {"1in", "0.5in", 96, 48, 96, 48},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width + " x " + c.height);
    const std::string path = dir.file("d.svg");
    testing::writeBytes(path, svgOfSize(c.width, c.height, "<rect width=\"1\" height=\"1\"/>"));
    VideoFrame frame;
    std::string error;
    int w = -1, h = -1;
    if (c.decodedW == 0) {
      EXPECT_FALSE(loadImage(path, frame, &error));
      EXPECT_EQ(error, "not a readable SVG");
      error.clear();
      EXPECT_FALSE(imageSize(path, w, h, &error));
      EXPECT_EQ(error, "not a readable SVG");
      continue;
    }
    ASSERT_TRUE(loadImage(path, frame, &error)) << error;
    EXPECT_EQ(frame.width, c.decodedW);
    EXPECT_EQ(frame.height, c.decodedH);
    EXPECT_EQ(frame.pixels8.size(), static_cast<std::size_t>(c.decodedW) * c.decodedH * 4);
    ASSERT_TRUE(imageSize(path, w, h, &error)) << error;
    EXPECT_EQ(w, c.probedW);
    EXPECT_EQ(h, c.probedH);
  }
  VideoFrame frame;
  std::string error;
  EXPECT_FALSE(loadImage(dir.file("missing.svg"), frame, &error));
  EXPECT_EQ(error, "not a readable SVG");
  EXPECT_FALSE(decodeImage("<html></html>", true, frame, &error));
}

TEST(ImageFiles, ClipPathsAreRemovedBeforeParsing) {
  const std::string a = "<rect id=\"a\" width=\"1\" height=\"1\"/>";
  const std::string b = "<rect id=\"b\" width=\"1\" height=\"1\"/>";
  struct Case {
    std::string body;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      // A self-closing element goes alone.
      {a + "<clipPath id=\"c\"/>" + b, {"a", "b"}},
      // An element with children goes with them and its closing tag.
      {a + "<clipPath id=\"c\"><rect id=\"inside\" width=\"1\" height=\"1\"/></clipPath>" + b,
       {"a", "b"}},
      // Several go, side by side or apart, and what lies between them stays.
      {a + "<clipPath id=\"c\"/>" + b +
           "<clipPath id=\"d\"><rect id=\"inside\" width=\"1\" height=\"1\"/></clipPath>"
           "<clipPath id=\"e\"/>" +
           a,
       {"a", "b", "a"}},
      // Without a closing tag the text is cut from there to its end.
      {a + "<clipPath id=\"c\"><rect id=\"inside\" width=\"1\" height=\"1\"/>" + b, {"a"}},
  };
  for (const auto& c : cases) {
    auto drawing = parseSvg(svgOfSize("10", "10", c.body));
    ASSERT_NE(drawing, nullptr) << c.body;
    std::vector<std::string> ids;
    for (const auto& shape : drawing->shapes)
      ids.push_back(shape.id);
    EXPECT_EQ(ids, c.ids) << c.body;
  }
  // A "<clipPath" with no ">" after it stays, and what came before still draws.
  auto drawing = parseSvg(svgOfSize("10", "10", a) + "<clipPath");
  ASSERT_NE(drawing, nullptr);
  ASSERT_EQ(drawing->shapes.size(), 1u);
  EXPECT_EQ(drawing->shapes[0].id, "a");
}

TEST(ImageFiles, SvgDrawsShapesPaintsAndTransforms) {
  const std::string body =
      "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#ff0000\"/>"
      "<stop offset=\"1\" stop-color=\"#0000ff\"/></linearGradient></defs>"
      "<rect x=\"0\" y=\"0\" width=\"100\" height=\"20\" fill=\"url(#g)\"/>"
      "<g transform=\"translate(0,40)\" style=\"fill:#00ff00\"><rect width=\"50\" "
      "height=\"20\"/></g>"
      "<circle cx=\"75\" cy=\"75\" r=\"10\" fill=\"none\" stroke=\"rgb(0,0,255)\" "
      "stroke-width=\"4\"/>"
      "<path d=\"M0 80 h20 v10 h-20 z\" fill=\"white\" fill-opacity=\"0.5\"/>";
  VideoFrame frame;
  std::string error;
  ASSERT_TRUE(decodeImage(svgOfSize("100", "100", body), true, frame, &error)) << error;
  ASSERT_EQ(frame.width, 100);
  auto expectColor = [&](int x, int y, int r, int g, int b, int a) {
    const std::uint8_t* p = pixelAt(frame, x, y);
    EXPECT_NEAR(p[0], r, 12) << x << "," << y;
    EXPECT_NEAR(p[1], g, 12) << x << "," << y;
    EXPECT_NEAR(p[2], b, 12) << x << "," << y;
    EXPECT_NEAR(p[3], a, 2) << x << "," << y;
  };
  expectColor(1, 10, 255, 0, 0, 255);  // gradient start
  expectColor(98, 10, 0, 0, 255, 255); // gradient end
  expectColor(25, 50, 0, 255, 0, 255); // translated group, inherited fill
  expectColor(75, 50, 0, 0, 0, 0);     // outside everything: transparent
  expectColor(75, 65, 0, 0, 255, 255); // on the circle's stroke
  expectColor(75, 75, 0, 0, 0, 0);     // unfilled centre
  expectColor(10, 85, 255, 255, 255, 128);

  // A view box scales the drawing to the document's size.
  ASSERT_TRUE(decodeImage(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\" "
      "viewBox=\"0 0 10 10\"><rect x=\"5\" width=\"5\" height=\"10\" fill=\"red\"/></svg>",
      true, frame, &error));
  EXPECT_EQ(pixelAt(frame, 30, 20)[0], 255);
  EXPECT_EQ(pixelAt(frame, 10, 20)[3], 0);
}

TEST(ImageFiles, RasterFilesAndPngWriting) {
  TempDir dir;
  VideoFrame picture;
  picture.width = 3;
  picture.height = 2;
  for (int i = 0; i < 6; ++i)
    picture.pixels8.insert(picture.pixels8.end(), {std::uint8_t(i * 40), 7, 200, 128});
  // Content decides the format: a PNG named .jpg still decodes.
  const std::string path = dir.file("p.jpg");
  std::string error;
  ASSERT_TRUE(savePng(path, picture, &error)) << error;
  VideoFrame back;
  ASSERT_TRUE(loadImage(path, back, &error)) << error;
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels8, picture.pixels8);
  int w = 0, h = 0;
  ASSERT_TRUE(imageSize(path, w, h, &error));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  VideoFrame fromBytes;
  ASSERT_TRUE(decodeImage(testing::readBytes(path), false, fromBytes, &error));
  EXPECT_EQ(fromBytes.pixels8, picture.pixels8);

  testing::writeBytes(dir.file("t.png"), "just some words");
  error.clear();
  EXPECT_FALSE(loadImage(dir.file("t.png"), back, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error, "cannot decode image");
  error.clear();
  EXPECT_FALSE(imageSize(dir.file("t.png"), w, h, &error));
  EXPECT_FALSE(error.empty());

  const std::string nowhere = dir.file("no/such/folder/p.png");
  EXPECT_FALSE(savePng(nowhere, picture, &error));
  EXPECT_EQ(error, "cannot write " + nowhere);
}

// A disk that fills up while the file is written: the cut-off file is no
// success (an export would move it into place as a finished frame).
TEST(ImageFiles, PngWritingFailsWhenTheFileCannotGrow) {
  TempDir dir;
  VideoFrame noise;
  noise.width = noise.height = 64;
  std::uint32_t state = 12345;
  for (int i = 0; i < 64 * 64 * 4; ++i) {
    state = state * 1664525u + 1013904223u;
    noise.pixels8.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  const std::string path = dir.file("full.png");
  std::string error;
  bool saved = false;
  {
    testing::FileSizeLimit limit(4096);
    saved = savePng(path, noise, &error);
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, "cannot write " + path);
  // The same picture with room to spare is written whole.
  error.clear();
  ASSERT_TRUE(savePng(path, noise, &error)) << error;
  EXPECT_GT(std::filesystem::file_size(path), 4096u);
  VideoFrame back;
  ASSERT_TRUE(loadImage(path, back, &error)) << error;
  EXPECT_EQ(back.pixels8, noise.pixels8);
}

} // namespace
} // namespace tarn::media

namespace tarn::media {
namespace {

TEST(ImageFiles, OutsideSvgNumbersStayBounded) {
  VideoFrame frame;
  std::string error;
  // Not numbers: nothing to size the drawing by.
  EXPECT_FALSE(decodeImage(svgOfSize("nan", "10"), true, frame, &error));
  EXPECT_EQ(error, "not a readable SVG");
  EXPECT_FALSE(decodeImage(svgOfSize("inf", "inf"), true, frame, &error));
  // A huge drawing still decodes to at most 4096 pixels, and its probe saturates.
  ASSERT_TRUE(decodeImage(svgOfSize("1e30", "1"), true, frame, &error)) << error;
  EXPECT_EQ(frame.width, 4096);
  EXPECT_EQ(frame.height, 1);
  TempDir dir;
  testing::writeBytes(dir.file("huge.svg"), svgOfSize("1e30", "1e30"));
  int w = 0, h = 0;
  ASSERT_TRUE(imageSize(dir.file("huge.svg"), w, h, &error));
  EXPECT_EQ(w, 2147483647);
  // A dash pattern far finer than a pixel would break the outline into
  // billions of pieces: it is drawn solid instead.
  ASSERT_TRUE(decodeImage(svgOfSize("100", "100",
                                    "<path d=\"M0 50 H1000000\" stroke=\"red\" stroke-width=\"10\" "
                                    "stroke-dasharray=\"0.00001\"/>"),
                          true, frame, &error));
  EXPECT_EQ(pixelAt(frame, 50, 50)[0], 255);
  EXPECT_EQ(pixelAt(frame, 50, 50)[3], 255);
}

} // namespace
} // namespace tarn::media

namespace tarn::media {
namespace {

TEST(ImageFiles, SvgStrokesAreBoundedByThePicture) {
  // Each stroke covers the whole picture whatever is bounded: the bounds
  // change the work, not what shows.
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"far wider than the picture", "<path d=\"M10 50 H90\" stroke=\"red\" stroke-width=\"40000\" "
                                     "stroke-linecap=\"round\"/>"},
      {"wide, with dashes finer than the pixels",
       "<path d=\"M0 0 L50000 0\" stroke=\"red\" stroke-width=\"4000\" "
       "stroke-dasharray=\"1 1\"/>"},
      {"round dashes too many for the picture",
       "<path d=\"M0 50 H100 V0 H0 V50 H100 V0 H0\" stroke=\"red\" stroke-width=\"300\" "
       "stroke-linecap=\"round\" stroke-dasharray=\"0.5 0.5\"/>"},
  };
  for (const Case& c : cases) {
    VideoFrame frame;
    std::string error;
    ASSERT_TRUE(decodeImage(svgOfSize("100", "100", c.body), true, frame, &error)) << c.what;
    for (int x : {1, 50, 98})
      for (int y : {1, 50, 98})
        EXPECT_EQ(pixelAt(frame, x, y)[3], 255) << c.what << " at " << x << "," << y;
  }
}

// Dashes finer than the picture's pixels on a stroke far wider than the
// picture once took tens of seconds to scan: the picture is drawn in a child
// held to 1 GB, and shows the stroke solid where its pieces merge.
TEST(ImageFiles, FineWideDashesDrawWithinBounds) {
  const std::string text = tarn::testing::readFile(std::string(tarn::testing::testDataDir()) +
                                                   "/../../fuzz/corpus/svg/wide_fine_dashes.svg");
  ASSERT_FALSE(text.empty());
  const tarn::testing::ChildOutcome child = tarn::testing::runBounded(
      [&] {
        VideoFrame frame;
        return decodeImage(text, true, frame, nullptr) ? 0 : 1;
      },
      std::size_t(1) << 30, 20);
  ASSERT_TRUE(child.exited && child.code == 0) << child.describe;

  struct Case {
    const char* what;
    std::string svg;
    int x, y, alpha;
  };
  const Case cases[] = {
      {"merged: a corner", text, 2, 2, 255},
      {"merged: above the ring", text, 500, 50, 255},
      {"merged: right of the ring", text, 950, 500, 255},
      {"dashes the pixels show keep their gaps",
       svgOfSize("100", "100",
                 "<path d=\"M0 50 H100\" stroke=\"red\" stroke-width=\"4\" "
                 "stroke-dasharray=\"10 10\"/>"),
       15, 50, 0},
      {"and their dashes",
       svgOfSize("100", "100",
                 "<path d=\"M0 50 H100\" stroke=\"red\" stroke-width=\"4\" "
                 "stroke-dasharray=\"10 10\"/>"),
       25, 50, 255},
  };
  for (const Case& c : cases) {
    VideoFrame frame;
    std::string error;
    ASSERT_TRUE(decodeImage(c.svg, true, frame, &error)) << c.what << ": " << error;
    EXPECT_EQ(pixelAt(frame, c.x, c.y)[3], c.alpha) << c.what;
  }
}

TEST(ImageFiles, OpacityMultipliesDownGroupsOnce) {
  struct Case {
    std::string body;
    int alpha;
  };
  const Case cases[] = {
      {"<rect width=\"10\" height=\"10\" opacity=\"0.5\" style=\"opacity:0.5\"/>", 128},
      {"<g opacity=\"0.5\"><rect width=\"10\" height=\"10\" opacity=\"0.5\"/></g>", 64},
      {"<g style=\"opacity:0.5\"><g><rect width=\"10\" height=\"10\" "
       "fill-opacity=\"0.5\"/></g></g>",
       64},
  };
  for (const auto& c : cases) {
    VideoFrame frame;
    ASSERT_TRUE(decodeImage(svgOfSize("10", "10", c.body), true, frame)) << c.body;
    EXPECT_NEAR(pixelAt(frame, 5, 5)[3], c.alpha, 1) << c.body;
  }
}

} // namespace
} // namespace tarn::media
