// Mask cache files from outside (or gone behind the cache's back): a flush
// writes the pending frames whatever the old file holds, and they read back.
#include "core/scene/mask_cache.h"
#include "fuzz_check.h"
#include "temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace tarn;

namespace {

// A private folder, removed at exit.
std::string folder() {
  static const testing::TempDir dir;
  return dir.str();
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) fuzz::fail("cannot write the input");
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks when the file disappears: never, after its index
  // was read, or after a first flush.
  const int gone = data[0] % 3;
  namespace am = core::aimask;
  am::setFolder(folder());
  const std::string key = am::newKey();
  const std::string file = folder() + "/" + key + ".qmask";
  writeFile(file, data + 1, size - 1);
  for (std::int64_t f = 0; f < 4; ++f)
    (void)am::hasFrame(key, f);
  am::MaskFrame mask;
  mask.score = 41;
  mask.mask.assign(am::kMaskBytes, 3);
  am::putFrame(key, 2, mask);
  if (gone == 1) unlink(file.c_str());
  if (gone == 2) {
    fuzz::check(am::flush(key), "a flush failed");
    unlink(file.c_str());
  }
  mask.score = 42;
  am::putFrame(key, 7, mask);
  fuzz::check(am::flush(key), "a flush failed");
  // Read back from the file alone.
  am::setFolder(folder() + "/elsewhere");
  am::setFolder(folder());
  const auto seven = am::frame(key, 7);
  fuzz::check(seven && seven->score == 42, "a flushed frame does not read back");
  if (gone != 2) {
    const auto two = am::frame(key, 2);
    fuzz::check(two && two->score == 41, "a flushed frame does not read back");
  }
  unlink(file.c_str());
  return 0;
}
