#include "export/sequence_exporter.h"

#include "audio/mix_plan.h"
#include "core/document/document.h"
#include "core/scene/scene_frame.h"
#include "effects/catalog/catalogue.h"
#include "export/frame_readback.h"
#include "log_capture.h"
#include "media/audio.h"
#include "media/image.h"
#include "media/video.h"
#include "media/writer.h"
#include "render/frame/renderer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace tarn::render {
namespace {

namespace fs = std::filesystem;

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

core::Time secs(double s) {
  return static_cast<core::Time>(std::llround(s * core::kTicksPerSecond));
}

// A 64 × 36 composition at 30 fps: black background, a red solid over the
// middle half; and one second of a constant 0.25 tone.
struct Fixture {
  core::Document doc;
  core::ObjectId comp = 0;
  std::unique_ptr<Renderer> renderer;
  tarn::testing::TempDir dir;
  tarn::testing::LogCapture logCapture;

  explicit Fixture(int width = 64, int height = 36, double seconds = 1.0) {
    effects::installCatalogue();
    comp = doc.createComp("Main", width, height, {30, 1}, secs(seconds), core::Color{0, 0, 0, 1}, 0,
                          false);
    doc.addSolid(comp, "Red", {1, 0, 0, 1}, {width / 2.0, double(height)}, 0);
    renderer = std::make_unique<Renderer>(context());
  }

  // The export's own log lines.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (std::string& line : logCapture.lines())
      if (line.rfind("export: ", 0) == 0) lines.push_back(std::move(line));
    return lines;
  }

  static std::shared_ptr<const audio::MixPlan> tone(double seconds, float level = 0.25f) {
    auto clip = std::make_shared<audio::Clip>();
    clip->samples.assign(static_cast<std::size_t>(2 * 48000 * seconds), level);
    clip->ready = true;
    audio::MixEntry entry;
    entry.clip = clip;
    entry.to = seconds;
    entry.gains = {1.0f};
    return std::make_shared<audio::MixPlan>(std::vector<audio::MixEntry>{entry});
  }

  // A solid moving across the composition from `from` at 0 s to `to` at 1 s.
  bool addMover(const core::Color& colour, core::Vec2 size, core::Vec2 from, core::Vec2 to) {
    const core::ObjectId mover = doc.addSolid(comp, "Mover", colour, size, -1);
    const core::PropertyRef position{comp, mover, 0, "transform.position"};
    return doc.setKeyframe(position, 0, core::Value(from)) &&
           doc.setKeyframe(position, secs(1), core::Value(to));
  }

  ExportSettings settings(std::uint32_t format) const {
    ExportSettings s;
    s.format = format;
    s.folder = (dir.path() / "out").string();
    s.stem = "Main";
    return s;
  }

  bool run(const ExportSettings& s, std::string* error = nullptr) {
    return exportSequence(*renderer, doc.project, comp, s, {}, error);
  }

  std::vector<std::string> filesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(SequenceExport, H264WithSound) {
  Fixture f;
  ExportSettings s = f.settings(H264);
  s.mixPlan = Fixture::tone(1.0);
  std::string error;
  ASSERT_TRUE(f.run(s, &error)) << error;
  const std::string path = exportFileName(s);
  // Only the finished file is there: no temporary name is left behind.
  EXPECT_EQ(f.filesIn(s.folder), std::vector<std::string>{"Main.mp4"});

  auto reader = media::openVideo(path, true, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->info.width, 64);
  EXPECT_EQ(reader->info.height, 36);
  EXPECT_EQ(reader->info.frameCount, 30);
  EXPECT_NEAR(reader->info.duration, 1.0, 0.05);
  media::VideoFrame frame;
  ASSERT_TRUE(reader->read(15, frame));
  const std::uint8_t* middle = frame.pixels8.data() + (18 * 64 + 32) * 4;
  EXPECT_GT(middle[0], 200);
  EXPECT_LT(middle[1], 60);
  const std::uint8_t* edge = frame.pixels8.data() + (18 * 64 + 4) * 4;
  EXPECT_LT(edge[0], 40);

  const media::AudioInfo sound = media::probeAudio(path);
  EXPECT_TRUE(sound.hasAudio);
  EXPECT_EQ(sound.codec, "aac");
  EXPECT_NEAR(sound.duration, 1.0, 0.05);

  ASSERT_EQ(f.log().size(), 1u);
  const std::string line = f.log()[0];
  EXPECT_EQ(line.rfind("export: 30 frames 64x36 in ", 0), 0u) << line;
  EXPECT_NE(line.find("; per frame: evaluate "), std::string::npos) << line;
  EXPECT_EQ(line.back(), ')');
  EXPECT_NE(line.find("(x264 (software))"), std::string::npos) << line;
}

TEST(SequenceExport, ProResAndOddSizes) {
  Fixture f(63, 35);
  ExportSettings s = f.settings(ProRes);
  s.profile = 4;
  std::string error;
  ASSERT_TRUE(f.run(s, &error)) << error;
  auto reader = media::openVideo(exportFileName(s), true, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->info.width, 64); // odd sizes are made even for video
  EXPECT_EQ(reader->info.height, 36);
  EXPECT_EQ(reader->info.frameCount, 30);
  EXPECT_GT(reader->info.bitDepth, 8);
  EXPECT_FALSE(media::probeAudio(exportFileName(s)).hasAudio);
  ASSERT_EQ(f.log().size(), 1u);
  EXPECT_NE(f.log()[0].find("(Apple ProRes)"), std::string::npos) << f.log()[0];
}

// Each frame of a video export is the one its place in the range says,
// the first of the range included: a white bar moving 12 pixels a frame sits
// where that frame puts it.
TEST(SequenceExport, VideoFramesInTheirPlaces) {
  Fixture f;
  ASSERT_TRUE(f.addMover({1, 1, 1, 1}, {8, 36}, {4, 18}, {364, 18}));
  ExportSettings s = f.settings(ProRes);
  s.profile = 4;
  s.rangeStart = 1;
  s.rangeEnd = 5;
  std::string error;
  ASSERT_TRUE(f.run(s, &error)) << error;
  auto reader = media::openVideo(exportFileName(s), true, &error);
  ASSERT_TRUE(reader) << error;
  ASSERT_EQ(reader->info.frameCount, 4);
  for (int i = 0; i < 4; ++i) {
    media::VideoFrame picture;
    ASSERT_TRUE(reader->read(i, picture)) << i;
    // The middle of the bright columns of the middle row (green: the red
    // solid has none).
    double sum = 0;
    int count = 0;
    for (int x = 0; x < 64; ++x) {
      const std::size_t at = static_cast<std::size_t>((18 * 64 + x) * 4 + 1);
      const int green = picture.pixels16.empty() ? picture.pixels8[at] : picture.pixels16[at] >> 8;
      if (green > 128) {
        sum += x + 0.5;
        ++count;
      }
    }
    ASSERT_GT(count, 0) << i;
    EXPECT_NEAR(sum / count, 4 + 12 * (i + 1), 1.5) << "frame " << i + 1;
  }
}

TEST(SequenceExport, PngSequenceAndFrame) {
  Fixture f;
  ExportSettings s = f.settings(PngSequence);
  s.folder += "/Main";
  s.rangeStart = 3;
  s.rangeEnd = 6;
  std::string error;
  ASSERT_TRUE(f.run(s, &error)) << error;
  EXPECT_EQ(f.filesIn(s.folder),
            (std::vector<std::string>{"Main_00003.png", "Main_00004.png", "Main_00005.png"}));
  media::VideoFrame picture;
  ASSERT_TRUE(media::loadImage(s.folder + "/Main_00004.png", picture, &error)) << error;
  ASSERT_EQ(picture.width, 64);
  // With alpha kept, the background is left out: transparent at the edge.
  const std::uint8_t* middle = picture.pixels8.data() + (18 * 64 + 32) * 4;
  const std::uint8_t* edge = picture.pixels8.data() + (18 * 64 + 2) * 4;
  EXPECT_EQ(std::vector<int>(middle, middle + 4), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(edge[3], 0);
  ASSERT_EQ(f.log().size(), 1u);
  EXPECT_EQ(f.log()[0].substr(f.log()[0].size() - 5), "(PNG)");

  ExportSettings still = f.settings(PngFrame);
  still.stillFrame = 12;
  still.alpha = false;
  ASSERT_TRUE(f.run(still, &error)) << error;
  EXPECT_EQ(f.filesIn(still.folder), (std::vector<std::string>{"Main", "Main_00012.png"}));
  ASSERT_TRUE(media::loadImage(exportFileName(still), picture, &error)) << error;
  const std::uint8_t* opaque = picture.pixels8.data() + (18 * 64 + 2) * 4;
  EXPECT_EQ(std::vector<int>(opaque, opaque + 4), (std::vector<int>{0, 0, 0, 255}));
}

TEST(SequenceExport, WavSound) {
  Fixture f;
  ExportSettings s = f.settings(Wav);
  s.mixPlan = Fixture::tone(1.0);
  std::string error;
  ASSERT_TRUE(f.run(s, &error)) << error;
  std::vector<float> samples;
  ASSERT_TRUE(media::decodeAudio(exportFileName(s), samples, &error)) << error;
  EXPECT_EQ(samples.size(), 2u * 48000u);
  EXPECT_NEAR(samples[1000], 0.25f, 1e-4f);
  EXPECT_NEAR(samples.back(), 0.25f, 1e-4f);
  ASSERT_EQ(f.log().size(), 1u);
  EXPECT_EQ(f.log()[0].rfind("export: 0 frames", 0), 0u) << f.log()[0];
  EXPECT_NE(f.log()[0].find("(WAV 24-bit PCM)"), std::string::npos);
}

TEST(SequenceExport, RefusalsSayWhy) {
  Fixture f;
  std::ofstream(f.dir.file("plain")) << "x";
  Fixture shortComp(64, 36, 0.02); // less than one frame at 30 fps
  struct Case {
    Fixture* fixture;
    std::uint32_t format;
    std::string folder;
    core::ObjectId comp;
    bool sound;
    std::string error;
  };
  const Case cases[] = {
      {&f, H264, "", 999, false, "composition not found"},
      {&shortComp, H264, "", 0, false,
       "The comp is shorter than one frame: there is nothing to export"},
      {&shortComp, PngFrame, "", 0, false,
       "The comp is shorter than one frame: there is nothing to export"},
      {&f, Wav, "", 0, false, "The comp has no sound to render"},
      {&f, Mp3, "", 0, false, "The comp has no sound to render"},
      {&f, DnxHr, "", 0, false,
       "DNxHR needs at least 256 \u00d7 120 pixels (this is 64 \u00d7 36)"},
      {&f, H264, f.dir.file("plain") + "/sub", 0, false,
       "cannot create " + f.dir.file("plain") + "/sub: Not a directory"},
  };
  for (const Case& c : cases) {
    ExportSettings s = c.fixture->settings(c.format);
    if (!c.folder.empty()) s.folder = c.folder;
    SequenceExporter exporter(*c.fixture->renderer);
    std::string error;
    EXPECT_FALSE(
        exporter.begin(c.fixture->doc.project, c.comp ? c.comp : c.fixture->comp, s, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(exporter.error(), c.error);
    EXPECT_TRUE(exporter.finished());
    EXPECT_FALSE(exporter.running());
    EXPECT_FALSE(exporter.step(1.0));
    // A file the encoder could not open leaves nothing behind.
    if (fs::is_directory(s.folder)) {
      EXPECT_TRUE(c.fixture->filesIn(s.folder).empty());
    }
  }
}

// The name may come from a project (a composition's name): it never
// places the output outside the chosen folder.
TEST(SequenceExport, NamesNeverLeaveTheFolder) {
  Fixture f;
  struct Case {
    std::uint32_t format;
    std::string stem;
    std::string escaped; // where the file would land, beside the folder
  };
  const Case cases[] = {
      {H264, "../Escaped", "Escaped.mp4"},
      {PngFrame, "../Escaped", "Escaped_00000.png"},
      {PngSequence, "../Escaped", "Escaped_00000.png"},
      {Wav, "../Escaped", "Escaped.wav"},
      {H264, "sub/../../Escaped", "Escaped.mp4"},
  };
  for (const Case& c : cases) {
    ExportSettings s = f.settings(c.format);
    s.stem = c.stem;
    s.rangeEnd = 2;
    s.mixPlan = Fixture::tone(1.0);
    SequenceExporter exporter(*f.renderer);
    std::string error;
    EXPECT_FALSE(exporter.begin(f.doc.project, f.comp, s, &error)) << c.stem;
    EXPECT_EQ(error, "The output name can't contain \"/\": " + c.stem);
    while (exporter.step(1.0)) {
    }
    EXPECT_FALSE(fs::exists(f.dir.file(c.escaped))) << c.stem;
    fs::remove(f.dir.file(c.escaped));
  }
}

TEST(SequenceExport, AbandonedExportsStayPlayableAndCancelledOnesLeaveNoPartialFile) {
  // An exporter destroyed mid-way still finishes its file with every queued
  // picture. A cancel removes the unfinished file: an older file of the
  // output's name stays as it was, and nothing else is left in the folder.
  struct Case {
    const char* what;
    std::uint32_t format;
    bool destroy;
    const char* file;
  };
  const Case cases[] = {{"video destroyed", H264, true, "Main.mp4"},
                        {"video cancelled", H264, false, "Main.mp4"},
                        {"sound cancelled", Wav, false, "Main.wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(64, 36, 4.0);
    ExportSettings s = f.settings(c.format);
    s.mixPlan = Fixture::tone(4.0);
    fs::create_directories(s.folder);
    const std::string older = "an older render";
    if (!c.destroy) std::ofstream(exportFileName(s), std::ios::binary) << older;
    auto exporter = std::make_unique<SequenceExporter>(*f.renderer);
    ASSERT_TRUE(exporter->begin(f.doc.project, f.comp, s));
    EXPECT_TRUE(exporter->step(0.0)); // a budget of 0 does nothing
    EXPECT_EQ(exporter->nextFrame(), 0);
    while (exporter->nextFrame() < 10)
      ASSERT_TRUE(exporter->step(0.001));
    const int written = exporter->nextFrame();
    if (c.destroy) {
      exporter.reset();
    } else {
      exporter->cancel();
      EXPECT_EQ(exporter->error(), "cancelled");
      EXPECT_TRUE(exporter->finished());
      EXPECT_FALSE(exporter->running());
      EXPECT_FALSE(exporter->step(1.0));
    }
    EXPECT_EQ(f.filesIn(s.folder), std::vector<std::string>{c.file});
    if (!c.destroy) {
      std::ifstream in(exportFileName(s), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(content, older);
      continue;
    }
    std::string error;
    auto reader = media::openVideo(exportFileName(s), true, &error);
    ASSERT_TRUE(reader) << error;
    // Every queued picture is still encoded before the file is finished.
    EXPECT_EQ(reader->info.frameCount, written);
    media::VideoFrame frame;
    EXPECT_TRUE(reader->read(written - 1, frame));
  }
}

// Small budgets still finish the export; the counters tell the progress, and
// the same exporter serves the next export.
TEST(SequenceExport, StepsAndReuse) {
  Fixture f;
  ExportSettings s = f.settings(PngSequence);
  s.rangeStart = 10;
  s.rangeEnd = 14;
  SequenceExporter exporter(*f.renderer);
  ASSERT_TRUE(exporter.begin(f.doc.project, f.comp, s));
  EXPECT_EQ(exporter.firstFrame(), 10);
  EXPECT_EQ(exporter.endFrame(), 14);
  int steps = 0;
  while (exporter.step(1e-4))
    ASSERT_LT(++steps, 1000);
  EXPECT_TRUE(exporter.finished());
  EXPECT_EQ(exporter.error(), "");
  EXPECT_EQ(exporter.timings().frames, 4);

  ExportSettings again = f.settings(PngFrame);
  again.stillFrame = 500;
  ASSERT_TRUE(exporter.begin(f.doc.project, f.comp, again));
  while (exporter.step(1.0)) {
  }
  EXPECT_EQ(exporter.error(), "");
  EXPECT_EQ(exporter.timings().frames, 1);
  EXPECT_TRUE(fs::exists(s.folder + "/Main_00029.png"));
}

// Frames are converted while the next ones render: a sequence longer than
// the surfaces that take turns still holds each frame as it renders alone,
// in order.
TEST(SequenceExport, PipelinedFramesMatchFramesRenderedOneByOne) {
  Fixture f;
  ASSERT_TRUE(f.addMover({0.2, 0.6, 1, 0.7}, {9, 36}, {4.5, 18}, {64.25, 18}));
  ExportSettings s = f.settings(PngSequence);
  s.rangeEnd = 7;
  std::string error;
  ASSERT_TRUE(f.run(s, &error)) << error;

  Renderer alone(context());
  media::ExportGpuResources readback;
  View view;
  view.width = 64;
  view.height = 36;
  view.background = false;
  view.interactive = false;
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 7; ++i) {
    const core::SceneFrame scene = core::sceneFrame(f.doc.project, f.comp, frameTimeOf(i, {30, 1}));
    ASSERT_TRUE(readback.readRgba8(alone.render(scene, view).image, want));
    media::VideoFrame picture;
    ASSERT_TRUE(media::loadImage(frameFileName(s.folder, s.stem, i), picture, &error)) << error;
    EXPECT_TRUE(picture.pixels8 == want) << "frame " << i;
  }
}

// A failed PNG write ends the export with its reason; the frames written
// before it stay.
TEST(SequenceExport, PngWriteFailuresEndTheExport) {
  Fixture f;
  ExportSettings s = f.settings(PngSequence);
  s.rangeEnd = 3;
  fs::create_directories(s.folder + "/Main_00001.png"); // in the way of frame 1
  std::string error;
  EXPECT_FALSE(f.run(s, &error));
  EXPECT_EQ(error.rfind("cannot move the finished file to " + s.folder + "/Main_00001.png: ", 0),
            0u)
      << error;
  EXPECT_TRUE(fs::is_regular_file(s.folder + "/Main_00000.png"));
  for (const std::string& name : f.filesIn(s.folder))
    EXPECT_EQ(name.rfind("Main_0000", 0), 0u) << name; // no temporary file is left
}

// Motion blur averages samples over half a frame: a solid moving 32 pixels
// a frame gets soft edges, its middle stays solid.
TEST(SequenceExport, MotionBlur) {
  Fixture f;
  ASSERT_TRUE(f.addMover({1, 1, 1, 1}, {16, 36}, {24, 18}, {984, 18}));
  int partial[2] = {0, 0}; // pixels of the middle row neither clear nor solid
  for (const bool blur : {false, true}) {
    ExportSettings s = f.settings(PngFrame);
    s.stem = blur ? "Blur" : "Sharp";
    s.stillFrame = 1;
    s.motionBlur = blur;
    std::string error;
    ASSERT_TRUE(f.run(s, &error)) << error;
    media::VideoFrame picture;
    ASSERT_TRUE(media::loadImage(exportFileName(s), picture, &error)) << error;
    for (int x = 0; x < 64; ++x) {
      const int alpha = picture.pixels8[static_cast<std::size_t>((18 * 64 + x) * 4 + 3)];
      partial[blur] += alpha > 10 && alpha < 245;
    }
  }
  // At frame 1 the mover covers x 48…64, right of the red solid; blurred,
  // its left edge becomes a ramp several pixels wide.
  EXPECT_EQ(partial[0], 0);
  EXPECT_GE(partial[1], 4);
}

// Beginning again while an export runs ends the running one first, as a
// cancel ends it: its unfinished file is not left behind.
TEST(SequenceExport, BeginWhileRunning) {
  Fixture f;
  SequenceExporter exporter(*f.renderer);
  ASSERT_TRUE(exporter.begin(f.doc.project, f.comp, f.settings(H264)));
  ASSERT_TRUE(exporter.step(0.001));
  ExportSettings again = f.settings(PngFrame);
  ASSERT_TRUE(exporter.begin(f.doc.project, f.comp, again));
  while (exporter.step(1.0)) {
  }
  EXPECT_EQ(exporter.error(), "");
  EXPECT_TRUE(fs::exists(exportFileName(again)));
  EXPECT_EQ(f.filesIn(again.folder), std::vector<std::string>{"Main_00000.png"});
}

// No frame starts while a voice-isolated segment of the mix is being made;
// a plain clip still decoding holds nothing back.
TEST(SequenceExport, WaitsForIsolatedVoices) {
  Fixture f;
  auto plan = std::make_shared<audio::MixPlan>(*Fixture::tone(1.0));
  auto voice = std::make_shared<audio::Clip>();
  plan->entries[0].voice = voice;
  auto decoding = std::make_shared<audio::Clip>(); // not ready
  audio::MixEntry plain;
  plain.clip = decoding;
  plain.to = 1;
  plain.gains = {1.0f};
  plan->entries.push_back(plain);
  ExportSettings s = f.settings(Wav);
  s.mixPlan = plan;
  SequenceExporter exporter(*f.renderer);
  ASSERT_TRUE(exporter.begin(f.doc.project, f.comp, s));
  EXPECT_TRUE(exporter.step(1.0));
  EXPECT_EQ(exporter.nextFrame(), 0);
  voice->ready = true;
  while (exporter.step(1.0)) {
  }
  EXPECT_EQ(exporter.nextFrame(), 30);
  EXPECT_EQ(exporter.error(), "");
}

// The other encoders the formats name, where this machine has them.
TEST(SequenceExport, HevcAndMp3) {
  Fixture f;
  if (media::encoderAvailable(media::Hevc)) {
    ExportSettings s = f.settings(Hevc);
    s.rangeEnd = 10;
    std::string error;
    ASSERT_TRUE(f.run(s, &error)) << error;
    auto reader = media::openVideo(exportFileName(s), true, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->info.codec, "hevc");
    EXPECT_EQ(reader->info.frameCount, 10);
  }
  if (media::audioEncoderAvailable(true)) {
    ExportSettings s = f.settings(Mp3);
    s.mixPlan = Fixture::tone(1.0);
    std::string error;
    ASSERT_TRUE(f.run(s, &error)) << error;
    const media::AudioInfo info = media::probeAudio(exportFileName(s));
    EXPECT_EQ(info.codec.rfind("mp3", 0), 0u) << info.codec;
    EXPECT_NEAR(info.duration, 1.0, 0.1);
    EXPECT_NE(f.log().back().find("(MP3 320 kbit/s)"), std::string::npos) << f.log().back();
  }
  if (!media::encoderAvailable(media::Hevc) || !media::audioEncoderAvailable(true))
    GTEST_SKIP() << "this FFmpeg lacks an HEVC or MP3 encoder";
}

} // namespace
} // namespace tarn::render
