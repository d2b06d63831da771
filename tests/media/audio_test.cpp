#include "media/audio.h"

#include "ff_clip.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarn::media {
namespace {

void put(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A 16-bit PCM WAV file, written by hand so its rate and channels are free.
std::string pcmWav(int rate, int channels, const std::vector<std::int16_t>& samples) {
  std::string out = "RIFF";
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  put(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, static_cast<std::uint32_t>(channels), 2);
  put(out, static_cast<std::uint32_t>(rate), 4);
  put(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
  put(out, static_cast<std::uint32_t>(channels * 2), 2);
  put(out, 16, 2);
  out += "data";
  put(out, dataBytes, 4);
  for (auto s : samples)
    put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

TEST(DecodeAudio, MonoPlaysOnBothSidesAtItsLevel) {
  testing::TempDir dir;
  std::vector<std::int16_t> samples(48'000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(16'384 * std::sin(static_cast<double>(i) * 0.05));
  testing::writeBytes(dir.file("mono.wav"), pcmWav(48'000, 1, samples));
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(decodeAudio(dir.file("mono.wav"), out, &error)) << error;
  ASSERT_EQ(out.size(), 2 * samples.size());
  float peak = 0;
  for (std::size_t i = 0; i < out.size(); i += 2) {
    ASSERT_EQ(out[i], out[i + 1]) << i;
    peak = std::max(peak, std::fabs(out[i]));
  }
  EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST(DecodeAudio, ResamplesTo48k) {
  testing::TempDir dir;
  // One second of stereo at 44.1 kHz: a constant left and a silent right.
  std::vector<std::int16_t> samples(44'100 * 2);
  for (std::size_t i = 0; i < samples.size(); i += 2)
    samples[i] = 8192;
  testing::writeBytes(dir.file("cd.wav"), pcmWav(44'100, 2, samples));
  const AudioInfo info = probeAudio(dir.file("cd.wav"));
  EXPECT_EQ(info.sampleRate, 44'100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.codec, "pcm_s16le");
  std::vector<float> out;
  ASSERT_TRUE(decodeAudio(dir.file("cd.wav"), out));
  EXPECT_NEAR(static_cast<double>(out.size()) / 2, 48'000, 64);
  const std::size_t middle = out.size() / 2 & ~std::size_t{1};
  EXPECT_NEAR(out[middle], 0.25, 0.01);
  EXPECT_NEAR(out[middle + 1], 0.0, 0.001);
}

TEST(DecodeAudio, FailuresLeaveNothingAndSayWhy) {
  testing::TempDir dir;
  std::vector<float> out{1, 2, 3};
  std::string error;
  EXPECT_FALSE(decodeAudio(dir.file("missing.wav"), out, &error));
  EXPECT_EQ(error, "cannot open");
  EXPECT_TRUE(out.empty());

  ASSERT_TRUE(testing::writeClip(dir.file("silent.mp4"), testing::smallSettings(H264), 3));
  error.clear();
  EXPECT_FALSE(decodeAudio(dir.file("silent.mp4"), out, &error));
  EXPECT_EQ(error, "no audio stream");
  std::string probeError;
  const AudioInfo info = probeAudio(dir.file("silent.mp4"), &probeError);
  EXPECT_FALSE(info.hasAudio);
  EXPECT_TRUE(probeError.empty());

  AudioStream stream;
  EXPECT_TRUE(openAudioStream(stream, dir.file("silent.mp4")));
  EXPECT_EQ(stream.streamIndex, -1);
}

TEST(DecodeAudio, DeclaredDurationDoesNotDecideTheReservation) {
  testing::TempDir dir;
  // A header that claims about 12 hours of sound over a few samples.
  std::vector<std::int16_t> samples(100, 1000);
  std::string wav = pcmWav(48'000, 1, samples);
  const std::uint32_t claimed = 0xF0000000u;
  for (int i = 0; i < 4; ++i)
    wav[40 + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  testing::writeBytes(dir.file("liar.wav"), wav);
  std::vector<float> out;
  ASSERT_TRUE(decodeAudio(dir.file("liar.wav"), out));
  EXPECT_EQ(out.size(), 200u);
  EXPECT_LE(out.capacity(), kAudioReserveLimit);
}

TEST(DecodeAudio, RatesOutsideTheUsableRangeAreRefused) {
  // A few bytes at 1 Hz would stretch into hours of sound; a rate of
  // 134 MHz makes the resampler's filters huge.
  struct Case {
    int rate;
    bool decodes;
  };
  const Case cases[] = {{1, false},      {999, false},     {1'000, true},
                        {768'000, true}, {768'001, false}, {134'217'728, false}};
  testing::TempDir dir;
  const std::vector<std::int16_t> samples(500, 4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    testing::writeBytes(dir.file("rate.wav"), pcmWav(c.rate, 1, samples));
    std::vector<float> out;
    std::string error;
    EXPECT_EQ(decodeAudio(dir.file("rate.wav"), out, &error), c.decodes) << error;
    if (c.decodes) {
      // 500 samples at the file's rate, in 48 kHz frames.
      EXPECT_NEAR(static_cast<double>(out.size()) / 2, 500.0 * 48'000 / c.rate, 40);
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(error, "unsupported sample rate: " + std::to_string(c.rate) + " Hz");
    }
  }
}

// Silent MPEG-1 Layer II frames at 64 kbit/s: a header and an all-zero
// body, every subband unallocated; 1,152 samples each.
std::string silentLayer2(int frames, bool stereo, int rate) {
  std::string frame(static_cast<std::size_t>(144 * 64'000 / rate), '\0');
  frame[0] = static_cast<char>(0xff);
  frame[1] = static_cast<char>(0xfd);                         // MPEG-1, Layer II, no CRC
  frame[2] = static_cast<char>(rate == 48'000 ? 0x44 : 0x48); // 64 kbit/s, 48 or 32 kHz
  frame[3] = static_cast<char>(stereo ? 0x00 : 0xc0);
  std::string out;
  for (int i = 0; i < frames; ++i)
    out += frame;
  return out;
}

TEST(DecodeAudio, ChannelsAndRatesThatChangeMidStreamAreFollowed) {
  // Each part is converted as what it is, never read as the channels or the
  // rate the stream began with.
  struct Case {
    const char* name;
    bool stereoAfter;
    int rateAfter;
    double seconds; // of both parts at 48 kHz
  };
  const Case cases[] = {
      {"stereo, then mono", false, 48'000, 80 * 1152 / 48'000.0},
      {"48 kHz, then 32 kHz", true, 32'000, 40 * 1152 / 48'000.0 + 40 * 1152 / 32'000.0},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("joined.mp2");
    testing::writeBytes(path, silentLayer2(40, true, 48'000) +
                                  silentLayer2(40, c.stereoAfter, c.rateAfter));
    std::vector<float> out;
    std::string error;
    ASSERT_TRUE(decodeAudio(path, out, &error)) << error;
    // The decoder may hold back a frame or two at the start.
    EXPECT_NEAR(static_cast<double>(out.size()) / 2 / 48'000, c.seconds, 3 * 1152 / 32'000.0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(DecodeAudio, ValuesThatAreNotNumbersBecomeSilence) {
  // A 32-bit float WAV file may hold any bits: NaN or infinite samples
  // would poison every filter and mix that hears them.
  std::string wav = "RIFF";
  const std::vector<float> samples = {0.25f,
                                      -0.5f,
                                      std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      0.125f};
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
  put(wav, 36 + dataBytes, 4);
  wav += "WAVEfmt ";
  put(wav, 16, 4);
  put(wav, 3, 2); // IEEE float
  put(wav, 2, 2);
  put(wav, 48'000, 4);
  put(wav, 48'000 * 8, 4);
  put(wav, 8, 2);
  put(wav, 32, 2);
  wav += "data";
  put(wav, dataBytes, 4);
  for (const float v : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    put(wav, bits, 4);
  }
  testing::TempDir dir;
  testing::writeBytes(dir.file("float.wav"), wav);
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(decodeAudio(dir.file("float.wav"), out, &error)) << error;
  ASSERT_EQ(out.size(), samples.size());
  EXPECT_EQ(out, (std::vector<float>{0.25f, -0.5f, 0.0f, 0.0f, 0.0f, 0.125f}));
}

TEST(DecodeAudio, SoundStartsWhereTheFileSaysAgainstThePicture) {
  // Frame 0 of the sound is the picture's second 0: a stream that starts
  // later is preceded by silence, one that starts earlier is cut.
  struct Case {
    const char* name;
    const char* file;
    const char* video;
    const char* audio;
    double videoStart, audioStart, toneStart;
    double expected; // second of the clip where the tone is heard
  };
  const Case cases[] = {
      {"sound after the picture", "late.ts", "mpeg2video", "mp2", 0, 0.978, 0.022, 1.0},
      {"sound before the picture", "early.ts", "mpeg2video", "mp2", 0.5, 0, 1.0, 0.5},
      {"sound after the picture, edit list", "late.mov", "mpeg2video", "aac", 0, 1.0, 0, 1.0},
      {"together", "together.mkv", "mpeg2video", "mp2", 0, 0, 0.25, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::ClipRecipe recipe;
    recipe.path = dir.file(c.file);
    recipe.videoCodec = c.video;
    recipe.frames = 60;
    recipe.videoStart = c.videoStart;
    recipe.audioCodec = c.audio;
    recipe.audioStart = c.audioStart;
    recipe.toneStart = c.toneStart;
    recipe.audioSeconds = 2;
    std::string why;
    ASSERT_TRUE(testing::makeClip(recipe, &why)) << why;
    std::vector<float> out;
    std::string error;
    ASSERT_TRUE(decodeAudio(recipe.path, out, &error)) << error;
    std::size_t heard = out.size() / 2;
    for (std::size_t i = 0; i < out.size() / 2; ++i)
      if (std::fabs(out[2 * i]) > 0.05f) {
        heard = i;
        break;
      }
    // Within one of the sound codec's blocks.
    EXPECT_NEAR(static_cast<double>(heard) / 48'000, c.expected, 1152.0 / 48'000);
  }
}

TEST(FootageFormats, OnlyDemuxersThatReadTheirOwnFileOpen) {
  // A subtitle index names a second file beside it, which its demuxer would
  // open; it is refused under any name, by every reader.
  testing::TempDir dir;
  const std::string index = "# VobSub index file, v7 (do not modify this line!)\n";
  ASSERT_EQ(index.size(), 51u);
  for (const char* name : {"clip.mp4", "tone.wav", "subs.idx"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    testing::writeBytes(path, index);
    const std::string stem = path.substr(0, path.rfind('.'));
    testing::writeBytes(stem + ".sub", std::string(4096, '\0'));
    std::string error;
    EXPECT_EQ(openVideo(path, &error), nullptr);
    EXPECT_EQ(error, "cannot open: vobsub files are not opened as footage");
    error.clear();
    EXPECT_FALSE(probeAudio(path, &error).hasAudio);
    EXPECT_EQ(error, "cannot open");
    error.clear();
    std::vector<float> out;
    EXPECT_FALSE(decodeAudio(path, out, &error));
    EXPECT_EQ(error, "cannot open");
  }
  // The formats footage comes in still open.
  std::vector<std::int16_t> samples(4800, 1000);
  testing::writeBytes(dir.file("a.wav"), pcmWav(48'000, 1, samples));
  ASSERT_TRUE(testing::writeClip(dir.file("a.mov"), testing::smallSettings(H264), 2));
  std::string error;
  std::vector<float> out;
  EXPECT_TRUE(decodeAudio(dir.file("a.wav"), out, &error)) << error;
  EXPECT_NE(openVideo(dir.file("a.mov"), &error), nullptr) << error;
}

TEST(MediaFileKinds, ByExtension) {
  struct Case {
    const char* path;
    bool video, audio;
  };
  const Case cases[] = {
      {"a/clip.MOV", true, false}, {"b.mp4", true, false},
      {"c.m2ts", true, false},     {"song.Mp3", false, true},
      {"x.aiff", false, true},     {"y.opus", false, true},
      {"mp4", true, false},        {"folder.mov/file", false, false},
      {"noext", false, false},     {"trailing.", false, false},
      {"pic.png", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVideoFile(c.path), c.video) << c.path;
    EXPECT_EQ(isAudioFile(c.path), c.audio) << c.path;
  }
}

} // namespace
} // namespace tarn::media
