// Footage and sound files from outside, read by the video and sound readers:
// they read that one file (a FIFO waits beside it under the name a subtitle
// index would open, so opening it hangs the run), and the sound stays
// within what the file's size can hold.
#include "fuzz_check.h"
#include "media/audio.h"
#include "media/video.h"
#include "temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace tarn;

namespace {

// A private folder, removed at exit, with the FIFO in it.
std::string folder() {
  static const testing::TempDir dir;
  static const bool trapped = [] {
    for (const char* trap : {"clip.sub", "clip.SUB"})
      if (mkfifo(dir.file(trap).c_str(), 0600) != 0) fuzz::fail("no FIFO");
    return true;
  }();
  (void)trapped;
  return dir.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = folder() + "/clip.mp4";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) fuzz::fail("cannot write the input");
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);

  std::string error;
  if (auto reader = media::openVideo(path, &error)) {
    media::VideoFrame frame;
    const std::int64_t last = reader->info.frameCount - 1;
    for (std::int64_t n : {std::int64_t{0}, last > 8 ? std::int64_t{8} : last})
      if (reader->read(n, frame))
        fuzz::check(frame.width >= 1 && frame.height >= 1, "a frame without pixels");
  }
  error.clear();
  (void)media::probeAudio(path, &error);
  std::vector<float> samples;
  error.clear();
  const bool decoded = media::decodeAudio(path, samples, &error);
  fuzz::check(decoded || samples.empty(), "a failed decode left sound");
  fuzz::check(samples.size() % 2 == 0, "sound that is not in pairs");
  fuzz::check(samples.size() <= 2 * media::kMaxFramesPerFileByte * size,
              "more sound than the file can hold");
  return 0;
}
