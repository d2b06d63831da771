#include "media/video.h"

#include "media_test_util.h"

#include <gtest/gtest.h>

namespace tarn::media {
namespace {

std::string box(const std::string& type, const std::string& body) {
  const auto size = static_cast<std::uint32_t>(body.size() + 8);
  std::string out;
  for (int shift : {24, 16, 8, 0})
    out += static_cast<char>((size >> shift) & 0xff);
  return out + type + body;
}

std::string cameraXml(const std::string& gamma, const std::string& primaries, int gap = 1) {
  return "<NonRealTimeMeta><CaptureGammaEquation" +
         std::string(static_cast<std::size_t>(gap), ' ') + "value=\"" + gamma +
         "\"/><CaptureColorPrimaries value=\"" + primaries + "\"/></NonRealTimeMeta>";
}

TEST(CameraColour, ProfilesFromHandBuiltBoxes) {
  struct Case {
    std::string file;
    std::string profile;
  };
  const std::string ftyp = box("ftyp", "isom\0\0\0\0isom");
  const Case cases[] = {
      {ftyp + box("uuid", std::string(16, 'u') + cameraXml("S-Log3-Cine", "S-Gamut3.CINE")),
       "slog3-sgamut3cine"},
      {ftyp + box("uuid", cameraXml("s-log3", "S-Gamut3")), "slog3-sgamut3"},
      {ftyp + box("udta", cameraXml("S-LOG2", "anything cine")), "slog2-sgamut"},
      {ftyp + box("meta", cameraXml("rec709", "cine")), ""},
      // The value opener must start within 64 bytes of the name.
      {ftyp + box("uuid", cameraXml("s-log3", "cine", 60)), ""},
      // Other boxes are not read.
      {ftyp + box("free", cameraXml("s-log3", "cine")), ""},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    testing::writeBytes(dir.file("clip.mp4"), c.file);
    EXPECT_EQ(readCameraColour(dir.file("clip.mp4")), c.profile) << c.file;
  }
  EXPECT_EQ(readCameraColour(dir.file("missing.mp4")), "");
}

TEST(CameraColour, DamagedSizesEndTheWalk) {
  testing::TempDir dir;
  const std::string xml = box("uuid", cameraXml("s-log3", "cine"));
  // A size past the end of the file stops the walk before the metadata.
  std::string tooLarge = box("free", "abcd");
  tooLarge[0] = '\x7f';
  // A 64-bit size smaller than its header stops it too.
  std::string tiny("\0\0\0\x01"
                   "free"
                   "\0\0\0\0\0\0\0\x04",
                   16);
  for (const std::string& damaged : {tooLarge, tiny}) {
    testing::writeBytes(dir.file("bad.mp4"), damaged + xml);
    EXPECT_EQ(readCameraColour(dir.file("bad.mp4")), "");
  }
  // Size 0 runs to the end of the file: the box itself is still read.
  std::string toEnd = xml;
  toEnd[0] = toEnd[1] = toEnd[2] = toEnd[3] = '\0';
  testing::writeBytes(dir.file("end.mp4"), toEnd);
  EXPECT_EQ(readCameraColour(dir.file("end.mp4")), "slog3-sgamut3cine");
}

} // namespace
} // namespace tarn::media
