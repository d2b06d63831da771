/*
 * Drives the video and sound writers with small generated pictures and samples in a temporary
 * folder, then judges the result by reading the file back. Clips made with numbered pictures carry
 * their index in their grey level, so a lost, repeated or swapped picture shows up as a wrong
 * number when the reader hands it out. Calls follow one order: create, optionally prepare, write
 * pictures and sound, finish, and only then open the file. Failures are checked through the
 * returned null or false together with the error text, by its exact words or by the step it begins
 * with.
 */
#include "media/audio.h"
#include "media/video.h"
#include "media/writer.h"

#include "media_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <sys/resource.h>

namespace tarn::media {
namespace {

using testing::TempDir;

TEST(VideoWriterFactory, RefusesBadSettingsWithExactTexts) {
  struct Case {
    int width, height, fpsNum, fpsDen, codec;
    const char* message;
  };
  const Case cases[] = {
      {1921, 1080, 30, 1, H264, "Video needs an even width and height (got 1921x1080)"},
      {0, 1080, 30, 1, H264, "Video size must be positive"},
      {1920, 1080, 30, 0, H264, "Frame rate must be positive"},
      {200, 100, 30, 1, DnxHr,
       "DNxHR needs at least 256 \u00d7 120 pixels (this is 200 \u00d7 100)"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    VideoWriterSettings s;
    s.width = c.width;
    s.height = c.height;
    s.fpsNum = c.fpsNum;
    s.fpsDen = c.fpsDen;
    s.codec = c.codec;
    // The string starts out filled, so an exact match below also proves that a refusal replaces
    // old text and does not append to it.
    std::string error = "earlier text";
    EXPECT_EQ(createVideoWriter(dir.file("refused.mp4"), s, &error), nullptr) << c.message;
    EXPECT_EQ(error, c.message);
  }
  // The smallest DNxHR picture passes the size check.
  VideoWriterSettings s;
  s.width = 256;
  s.height = 120;
  s.codec = DnxHr;
  std::string error;
  EXPECT_NE(createVideoWriter(dir.file("small.mov"), s, &error), nullptr) << error;
}

TEST(VideoWriterFactory, QueriesAndBitRateEstimate) {
  EXPECT_STREQ(videoExtension(ProRes), ".mov");
  EXPECT_STREQ(videoExtension(DnxHr), ".mov");
  for (int codec : {0, 1, 9})
    EXPECT_STREQ(videoExtension(codec), ".mp4");
  EXPECT_FALSE(encoderAvailable(7));
  EXPECT_TRUE(encoderAvailable(H264));
  EXPECT_TRUE(encoderCandidates(7).empty());
  // Only the head of the candidate list is checked. Whether that encoder can run on this machine
  // is not asked, so the test does not depend on the graphics hardware.
  EXPECT_STREQ(encoderCandidates(H264).front().name, "h264_nvenc");

  struct Case {
    int width, height, fps, codec;
    std::int64_t bitRate;
  };
  // The first two rows follow width × height × frame rate × a factor per codec: 1920 × 1080 × 30 =
  // 62,208,000, times 0.2 for H264 and 0.13 for Hevc. The last two hit the limits: 16 × 16 × 1 ×
  // 0.2 is about 51 and is raised to 500,000, while 7680 × 4320 × 120 × 0.2 is about 796 million
  // and is cut to 120,000,000.
  const Case cases[] = {
      {1920, 1080, 30, H264, 12'441'600},
      {1920, 1080, 30, Hevc, 8'087'040},
      {16, 16, 1, H264, 500'000},
      {7680, 4320, 120, H264, 120'000'000},
  };
  for (const auto& c : cases) {
    VideoWriterSettings s;
    s.width = c.width;
    s.height = c.height;
    s.fpsNum = c.fps;
    s.codec = c.codec;
    EXPECT_EQ(estimatedBitRate(s), c.bitRate) << c.width << "x" << c.height;
  }
}

TEST(VideoWriter, EachCodecReadsBackWithItsFormat) {
  // The fields up to sound go into the writer's settings; the rest is what the reader must report.
  // Shifts of 1, 1 mean 4:2:0 chroma, 1, 0 mean 4:2:2 and 0, 0 mean 4:4:4.
  struct Case {
    const char* file;
    int codec, profile;
    bool alpha, sound;
    const char* decoder;
    bool hasAlpha;
    int bitDepth, shiftX, shiftY;
  };
  const Case cases[] = {
      {"h264.mp4", H264, 0, false, true, "h264", false, 8, 1, 1},
      {"hevc.mp4", Hevc, 0, false, false, "hevc", false, 8, 1, 1},
      // Written as 10-bit 4:4:4:4; the decoder hands 4444 out at 12 bits.
      {"prores.mov", ProRes, 4, true, true, "prores", true, 12, 0, 0},
      {"dnxhr.mov", DnxHr, 0, false, false, "dnxhd", false, 8, 1, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto s = testing::smallSettings(c.codec);
    s.profile = c.profile;
    s.alpha = c.alpha;
    s.sound = c.sound;
    const std::string path = dir.file(c.file);
    std::string error;
    ASSERT_TRUE(testing::writeClip(path, s, 30, testing::paintNumbered, &error)) << error;
    auto reader = openVideo(path, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->info.codec, c.decoder);
    EXPECT_EQ(reader->info.width, 320);
    EXPECT_EQ(reader->info.height, 240);
    EXPECT_EQ(reader->info.hasAlpha, c.hasAlpha);
    EXPECT_EQ(reader->info.bitDepth, c.bitDepth);
    EXPECT_EQ(reader->info.chromaShiftX, c.shiftX);
    EXPECT_EQ(reader->info.chromaShiftY, c.shiftY);
    // The rate is compared by cross-multiplying, so 30/1 and an unreduced 60/2 would both pass.
    EXPECT_EQ(reader->info.fpsNum * 1, 30 * reader->info.fpsDen);
    EXPECT_NEAR(reader->info.duration, 1.0, 0.05);
    EXPECT_EQ(reader->info.frameCount, 30);
    // Every picture in its place: a frame the encoder still held when the
    // writer came round to it again must not have been overwritten.
    VideoFrame picture;
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(reader->read(i, picture)) << i;
      EXPECT_EQ(testing::frameOfLevel(testing::meanGrey(picture)), i) << i;
    }
    // This runs for the silent clips too, where it must find no sound track at all.
    const AudioInfo sound = probeAudio(path);
    EXPECT_EQ(sound.hasAudio, c.sound);
    if (c.sound) {
      EXPECT_EQ(sound.codec, c.codec == H264 ? "aac" : "pcm_s24le");
    }
  }
  // HEVC in MP4 is tagged so that every player takes it.
  const std::string hevc = testing::readBytes(dir.file("hevc.mp4"));
  // The four-character code is stored as plain text in the MP4 sample description, so a byte
  // search over the whole file finds it.
  EXPECT_NE(hevc.find("hvc1"), std::string::npos);
  EXPECT_EQ(hevc.find("hev1"), std::string::npos);
}

TEST(VideoWriter, KeepsSoundUntilAFullEncoderFrame) {
  TempDir dir;
  auto s = testing::smallSettings(H264);
  s.sound = true;
  std::string error;
  auto writer = createVideoWriter(dir.file("aac.mp4"), s, &error);
  ASSERT_NE(writer, nullptr) << error;
  // Samples are interleaved stereo: 1500 sample frames take 3000 floats, and the count passed to
  // writeAudio is in frames, not floats.
  std::vector<float> sound(1500 * 2, 0.1f);
  ASSERT_TRUE(writer->writeAudio(sound.data(), 1500, &error)) << error;
  // An AAC frame takes 1024 sample frames, so 1500 − 1024 = 476 wait for more sound. Finishing has
  // to encode this short rest, which is why the count is 0 afterwards.
  EXPECT_EQ(pendingSoundFrames(*writer), 476);
  std::vector<std::uint8_t> picture(320 * 240 * 4, 128);
  ASSERT_TRUE(writer->writeFrame(picture.data(), &error)) << error;
  ASSERT_TRUE(writer->finish(&error)) << error;
  EXPECT_EQ(pendingSoundFrames(*writer), 0);
  // A second finish does nothing and succeeds; writing afterwards fails.
  EXPECT_TRUE(writer->finish(&error));
  std::string late;
  EXPECT_FALSE(writer->writeFrame(picture.data(), &late));
  // Searching backwards from position 0 can only match at the very start, so this tests the prefix
  // and leaves the library's own reason after it open.
  EXPECT_EQ(late.rfind("Encoding failed: ", 0), 0u) << late;
}

TEST(VideoWriter, AFailedFileWriteIsAnsweredByALaterCallAndFinish) {
  // The file cannot grow past 64 KiB; the encoder's packets reach it some
  // pictures after they were given, on the writer's own thread.
  TempDir dir;
  auto s = testing::smallSettings(ProRes);
  s.sound = true;
  std::string error;
  // The limit is set before the writer exists and stays in scope to the end of the test, so it
  // still applies when finish runs.
  testing::FileSizeLimit limit(64 * 1024);
  auto writer = createVideoWriter(dir.file("full.mov"), s, &error);
  ASSERT_NE(writer, nullptr) << error;
  std::vector<std::uint8_t> picture(320 * 240 * 4);
  std::vector<float> sound(1600 * 2, 0.25f);
  std::string first;
  int failedAt = -1;
  // The failure may surface several rounds after the write that caused it, so no fixed index is
  // expected. The cap of 200 pictures ends the loop if no error is ever reported.
  for (int i = 0; i < 200 && failedAt < 0; ++i) {
    testing::paintNumbered(i, picture, 320, 240);
    // Either call may be the one that delivers the error. The short circuit skips the sound after
    // a failed picture, so the text kept is that of the first failure.
    if (!writer->writeFrame(picture.data(), &first) ||
        !writer->writeAudio(sound.data(), 1600, &first))
      failedAt = i;
  }
  ASSERT_GE(failedAt, 0) << "no write failed";
  EXPECT_EQ(first.rfind("Cannot write to the video file: ", 0), 0u) << first;
  // The file stays too large for the last packets and the trailer: finish
  // fails as well, with the step's reason.
  std::string last;
  EXPECT_FALSE(writer->finish(&last));
  // Only the common start is compared, because the step that fails here may be a packet write or
  // the trailer.
  EXPECT_EQ(last.rfind("Cannot ", 0), 0u) << last;
}

TEST(VideoWriter, UnfinishedWriterLeavesAPlayableFile) {
  TempDir dir;
  const std::string path = dir.file("dropped.mp4");
  {
    // The writer lives only in this block and finish is never called. Its destructor has to
    // complete the file before openVideo looks at it below.
    auto writer = createVideoWriter(path, testing::smallSettings(H264));
    ASSERT_NE(writer, nullptr);
    std::vector<std::uint8_t> picture(320 * 240 * 4);
    for (int i = 0; i < 5; ++i) {
      testing::paintNumbered(i, picture, 320, 240);
      ASSERT_TRUE(writer->writeFrame(picture.data()));
    }
  }
  auto reader = openVideo(path);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->info.frameCount, 5);
}

TEST(VideoWriter, DeepPicturesOnlyWhereTheWriterTakesThem) {
  TempDir dir;
  auto s = testing::smallSettings(ProRes);
  s.profile = 3;
  auto writer = createVideoWriter(dir.file("deep.mov"), s);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->encoderName(), "Apple ProRes");
  std::vector<std::uint16_t> picture(320 * 240 * 4, 40000);
  std::string error;
  EXPECT_TRUE(writer->writeFrame16(picture.data(), &error)) << error;
  EXPECT_TRUE(writer->finish(&error)) << error;
  auto reader = openVideo(dir.file("deep.mov"));
  ASSERT_NE(reader, nullptr);
  // Profile 3 is 4:2:2 without alpha even when alpha is asked for.
  EXPECT_FALSE(reader->info.hasAlpha);
  EXPECT_EQ(reader->info.chromaShiftX, 1);
  VideoFrame frame;
  ASSERT_TRUE(reader->read(0, frame));
  ASSERT_FALSE(frame.pixels16.empty());
  // The tolerance of 400 is about six steps of a 10-bit sample, each roughly 64 wide on the 16-bit
  // scale, which leaves room for the conversion to YUV and the lossy coding.
  EXPECT_NEAR(frame.pixels16[0], 40000, 400);
}

// Preparing converts a blank picture ahead of the first one: the file still
// holds exactly the pictures written, each in its place, and preparing again
// once pictures were written changes nothing.
TEST(VideoWriter, PreparingWritesNoPictureOfItsOwn) {
  TempDir dir;
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "16-bit" : "8-bit");
    auto s = testing::smallSettings(deep ? ProRes : H264);
    const std::string path = dir.file(deep ? "prepared.mov" : "prepared.mp4");
    std::string error;
    auto writer = createVideoWriter(path, s, &error);
    ASSERT_NE(writer, nullptr) << error;
    writer->prepare(deep);
    std::vector<std::uint8_t> rgba(320 * 240 * 4);
    for (int i = 0; i < 6; ++i) {
      testing::paintNumbered(i, rgba, 320, 240);
      if (deep) {
        // The copy first holds the 8-bit values unchanged. Multiplying by 257 then spreads them
        // over the full 16-bit range, with 0 staying 0 and 255 becoming 65535.
        std::vector<std::uint16_t> wide(rgba.begin(), rgba.end());
        for (auto& v : wide)
          v = static_cast<std::uint16_t>(v * 257);
        ASSERT_TRUE(writer->writeFrame16(wide.data(), &error)) << error;
      } else {
        ASSERT_TRUE(writer->writeFrame(rgba.data(), &error)) << error;
      }
      // The second call comes after one picture has gone in, when a blank picture left behind
      // could overwrite it or slip in between.
      if (i == 0) writer->prepare(deep);
    }
    ASSERT_TRUE(writer->finish(&error)) << error;
    auto reader = openVideo(path, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->info.frameCount, 6);
    VideoFrame picture;
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(reader->read(i, picture)) << i;
      // A blank picture written ahead of the first would push each later one back a place, so the
      // index check catches it even where the count alone might not.
      EXPECT_EQ(testing::frameOfLevel(testing::meanGrey(picture)), i) << i;
    }
  }
}

// The data chunk of a WAV file as 24-bit samples.
std::vector<std::int32_t> wavSamples(const std::string& bytes) {
  std::vector<std::int32_t> out;
  // The first "data" in the file is taken as the chunk's tag. Its four-byte little-endian size
  // follows, then the samples, hence the offsets 4 and 8.
  auto at = bytes.find("data");
  if (at == std::string::npos) return out;
  std::uint32_t size;
  std::memcpy(&size, bytes.data() + at + 4, 4);
  const std::size_t begin = at + 8;
  // The size in the header is capped by the bytes really present, so a size that claims too much
  // does not lead past the end of the string.
  const std::size_t end = std::min<std::size_t>(bytes.size(), begin + size);
  for (std::size_t p = begin; p + 3 <= end; p += 3) {
    auto b = [&](std::size_t i) {
      // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended and
      // filling the bits of its neighbours.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[p + i]));
    };
    // The three bytes go into the top of a 32-bit word, and the signed shift back down copies the
    // sign. Bytes 01 00 80 become 0x80000100 and then −8,388,607; FF FF 7F become 8,388,607.
    std::int32_t v = static_cast<std::int32_t>((b(0) << 8) | (b(1) << 16) | (b(2) << 24)) >> 8;
    out.push_back(v);
  }
  return out;
}

TEST(AudioWriter, WavSamplesAreClampedTo24Bits) {
  TempDir dir;
  const std::string path = dir.file("tone.wav");
  std::string error;
  auto writer = createAudioWriter(path, false, &error);
  ASSERT_NE(writer, nullptr) << error;
  const float samples[] = {1.5f, -1.0f, 0.5f, -2.0f, 0.0f, 1.0f};
  ASSERT_TRUE(writer->write(samples, 3, &error)) << error;
  ASSERT_TRUE(writer->finish(&error)) << error;
  const auto values = wavSamples(testing::readBytes(path));
  ASSERT_EQ(values.size(), 6u);
  // 8,388,607 × 256 in a 32-bit word is 8,388,607 in the 24 bits on disk.
  EXPECT_EQ(values[0], 8'388'607);
  // The scale is symmetric: −1.0 and anything below it give −8,388,607, never the −8,388,608 that
  // 24 bits could also hold.
  EXPECT_EQ(values[1], -8'388'607);
  // Half of 8,388,607 is 4,194,303.5, so this value also pins the rounding; cutting off the
  // fraction would give 4,194,303.
  EXPECT_EQ(values[2], 4'194'304);
  EXPECT_EQ(values[3], -8'388'607);
  EXPECT_EQ(values[4], 0);
  EXPECT_EQ(values[5], 8'388'607);
}

TEST(AudioWriter, WavAndMp3ReadBack) {
  TempDir dir;
  std::vector<float> second(48'000 * 2);
  // Dividing the index by 2 gives the sample frame, so left and right get the same value. The
  // result is a square wave of 100 frames per period, 480 Hz at 48 kHz.
  for (std::size_t i = 0; i < second.size(); ++i)
    second[i] = (i / 2 % 100 < 50) ? 0.3f : -0.3f;
  for (bool mp3 : {false, true}) {
    SCOPED_TRACE(mp3 ? "mp3" : "wav");
    const std::string path = dir.file(mp3 ? "s.mp3" : "s.wav");
    std::string error;
    auto writer = createAudioWriter(path, mp3, &error);
    ASSERT_NE(writer, nullptr) << error;
    // Uneven pieces: the writer cuts them into encoder frames itself.
    ASSERT_TRUE(writer->write(second.data(), 1000, &error)) << error;
    // The second piece starts 1000 frames, or 2000 floats, into the buffer and brings the total to
    // 48,000 frames, one second.
    ASSERT_TRUE(writer->write(second.data() + 2000, 47'000, &error)) << error;
    ASSERT_TRUE(writer->finish(&error)) << error;
    const AudioInfo info = probeAudio(path, &error);
    EXPECT_TRUE(info.hasAudio);
    EXPECT_EQ(info.codec, mp3 ? "mp3float" : "pcm_s24le");
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 48'000);
    EXPECT_NEAR(info.duration, 1.0, 0.06);
    std::vector<float> decoded;
    ASSERT_TRUE(decodeAudio(path, decoded, &error)) << error;
    // MP3 codes blocks of 1152 sample frames and pads the ends, so the length need not be exact.
    // Six percent allows 2880 frames, two and a half blocks.
    EXPECT_NEAR(static_cast<double>(decoded.size()) / 2, 48'000, 48'000 * 0.06);
  }
}

TEST(AudioWriter, MissingFolderFailsWithTheStep) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(createAudioWriter(dir.file("no/such/folder/a.wav"), false, &error), nullptr);
  EXPECT_EQ(error.rfind("Cannot create the sound file: ", 0), 0u) << error;
  // Clearing the text keeps the sound writer's message from being mistaken for the video writer's,
  // which must name its own step.
  error.clear();
  EXPECT_EQ(
      createVideoWriter(dir.file("no/such/folder/a.mp4"), testing::smallSettings(H264), &error),
      nullptr);
  EXPECT_EQ(error.rfind("Cannot create the video file: ", 0), 0u) << error;
}

} // namespace
} // namespace tarn::media
