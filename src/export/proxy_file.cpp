/*
 * Decides whether a video gets a proxy, names and recognises proxy files, and transcodes a source
 * into one. makeProxyFile opens the source, asks canProxy, then reads, halves and writes one frame
 * at a time into a part file, which is moved to the final name at the end. The writer's dimensions
 * and halveFrame's output both come from proxySize, so the buffers match what the writer expects.
 * proxyFileName and isProxyFileName share one name form and must change together. Nothing is kept
 * between calls.
 */
#include "export/proxy_file.h"

#include "core/base/atomic_file.h"
#include "media/writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <tuple>

#include <sys/stat.h>

namespace tarn::media {
namespace {

namespace fs = std::filesystem;

// Both constants shape the digits in proxy file names: with other values, makeProxy would no
// longer find the files made before.
constexpr std::uint64_t kHashBasis = 1469598103934665603ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;
// Seconds from 1601-01-01 to 1970-01-01 (UTC).
constexpr std::int64_t kEpochGap = 11644473600;

// Works on the text alone, so "a/./b/../c.mov" and "a/c.mov" give the same string, and therefore
// the same hash, without touching the disk.
std::string genericUtf8(const fs::path& path) {
  std::string text = path.lexically_normal().generic_string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Upper-case digits are refused because shortPathHash writes lower-case ones.
bool isHex8(const std::string& text, std::size_t at) {
  if (text.size() < at + 8) return false;
  for (std::size_t i = at; i < at + 8; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Clamping repeats the last column or row. With w = 1921 and ow = 962, column 960 reads source
// columns 1920 and 1920 (1921 clamped), and column 961 reads 1920 twice.
template <class T>
void halveInto(const std::vector<T>& in, int w, int h, std::vector<T>& out, int ow, int oh) {
  out.resize(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh) * 4);
  auto at = [&](int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 4; };
  for (int y = 0; y < oh; ++y) {
    const int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
    for (int x = 0; x < ow; ++x) {
      const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
      T* o = out.data() + (static_cast<std::size_t>(y) * ow + x) * 4;
      for (int c = 0; c < 4; ++c) {
        // The added 2 rounds to nearest: 1, 2, 2, 2 gives 9 / 4 = 2. Four 16-bit maxima plus 2
        // make 262142, well inside 32 bits.
        const std::uint32_t sum = std::uint32_t(in[at(x0, y0) + c]) + in[at(x1, y0) + c] +
                                  in[at(x0, y1) + c] + in[at(x1, y1) + c] + 2;
        o[c] = static_cast<T>(sum / 4);
      }
    }
  }
}

} // namespace

// Both sides must be small for a refusal, so 1000 × 600 still qualifies. `reason` is left
// untouched on success; canMakeProxy relies on that to read an empty text as a yes.
bool canProxy(const VideoInfo& info, std::string* reason) {
  const char* refusal = nullptr;
  if (info.hasAlpha)
    refusal = "Clips with transparency keep their original (the proxy format has no alpha)";
  else if (info.width < 1024 && info.height < 576)
    refusal = "The clip is already small: a proxy wouldn't be lighter";
  if (refusal && reason) *reason = refusal;
  return refusal == nullptr;
}

// 1920 × 1080 gives 960 × 540; a width of 1366 gives 683, then 684. The minimum can break the half
// ratio: a height of 200 becomes 120, and halveInto fills rows 100 to 119 from the last source
// row.
std::pair<int, int> proxySize(int width, int height) {
  const int w = ((width + 1) / 2 + 1) & ~1;
  const int h = ((height + 1) / 2 + 1) & ~1;
  return {std::max(256, w), std::max(120, h)};
}

// The loop takes unsigned bytes, so UTF-8 bytes from 128 up are not sign-extended. The buffer
// holds 16 digits and the NUL; a hash of 0123456789abcdef is cut to "01234567".
std::string shortPathHash(const std::string& text) {
  std::uint64_t h = kHashBasis;
  for (const unsigned char byte : text)
    h = (h ^ byte) * kHashPrime;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(h));
  return std::string(digits, 8);
}

// The stem drops folder and extension, but the hash covers both, which keeps clip.mov and
// clip.mp4, or equal names in two folders, apart.
std::string proxyFileName(const std::string& sourcePath) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(sourcePath), ec);
  if (ec) absolute = fs::path(sourcePath);
  const std::string stem = fs::path(sourcePath).stem().string();
  return stem + " " + shortPathHash(genericUtf8(absolute)) + " Proxy.mov";
}

bool isProxyFileName(const std::string& fileName) {
  std::string name = fileName;
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
    name.resize(name.size() - 5);
  static const std::string tail = " Proxy.mov";
  // stem (may be empty), a space, 8 hex digits, then the tail
  if (name.size() < 9 + tail.size()) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  // For "a 0123abcd Proxy.mov", 20 characters, this is 20 - 10 - 8 = 2. The length check above
  // keeps it at 1 or more, so `digits - 1` stays in range.
  const std::size_t digits = name.size() - tail.size() - 8;
  return name[digits - 1] == ' ' && isHex8(name, digits);
}

bool isProxyPath(const std::string& path) {
  // The system reads a path only up to a NUL: what follows one (the proxy
  // name) would not be the file deleted.
  if (path.find('\0') != std::string::npos) return false;
  // Normalised before the test, so "Proxies/../clip 0123abcd Proxy.mov" is judged by the folder it
  // ends up in and refused.
  const fs::path p = fs::path(path).lexically_normal();
  return isProxyFileName(p.filename().string()) && p.parent_path().filename() == "Proxies";
}

// A 1000-byte file written 1 s and 500 ns after 1970 gives "1000:116444736010000005". An empty
// result means unknown, and callers must not take it for a match.
std::string sourceStamp(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
  const std::int64_t ticks =
      (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kEpochGap) * 10'000'000 +
      info.st_mtim.tv_nsec / 100;
  return std::to_string(static_cast<std::uint64_t>(info.st_size)) + ":" + std::to_string(ticks);
}

// 16-bit pixels win when both buffers are filled. A buffer too short for the stated size yields a
// frame with dimensions but no pixels.
VideoFrame halveFrame(const VideoFrame& source) {
  VideoFrame out;
  const auto [ow, oh] = proxySize(source.width, source.height);
  out.width = ow;
  out.height = oh;
  const std::size_t needed =
      static_cast<std::size_t>(std::max(source.width, 0)) * std::max(source.height, 0) * 4;
  if (source.width < 1 || source.height < 1) return out;
  if (!source.pixels16.empty()) {
    if (source.pixels16.size() >= needed)
      halveInto(source.pixels16, source.width, source.height, out.pixels16, ow, oh);
  } else if (source.pixels8.size() >= needed) {
    halveInto(source.pixels8, source.width, source.height, out.pixels8, ow, oh);
  }
  return out;
}

bool makeProxyFile(const std::string& sourcePath, const std::string& proxyPath,
                   const ProxyProgress& progress, std::string* error) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  std::string why;
  auto reader = openVideo(sourcePath, &why);
  if (!reader) return fail("Cannot read " + sourcePath + (why.empty() ? "" : ": " + why));
  if (!canProxy(reader->info, &why)) return fail(why);

  const VideoInfo& info = reader->info;
  VideoWriterSettings settings;
  std::tie(settings.width, settings.height) = proxySize(info.width, info.height);
  settings.fpsNum = info.fpsNum;
  settings.fpsDen = info.fpsDen;
  settings.codec = DnxHr;
  settings.profile = info.bitDepth <= 8 ? 0 : 3;
  settings.alpha = false;
  settings.kbps = 0;
  settings.sound = false;

  const std::string partPath = proxyPath + ".part";
  std::error_code ec;
  fs::create_directories(fs::path(proxyPath).parent_path(), ec);
  fs::remove(partPath, ec);

  std::string writerError;
  auto writer = createVideoWriter(partPath, settings, &writerError);
  if (!writer) return fail("Cannot write the proxy: " + writerError);

  std::string failure;
  // At least one frame is tried, which also keeps the progress division away from zero.
  const std::int64_t count = std::max<std::int64_t>(info.frameCount, 1);
  VideoFrame frame;
  for (std::int64_t i = 0; i < count && failure.empty(); ++i) {
    if (!reader->read(i, frame)) {
      failure = "Cannot read frame " + std::to_string(i);
      break;
    }
    // The writer reads a whole proxy-sized picture: one of another size
    // (a stream that changes its size) would be read past its end.
    if (frame.width != info.width || frame.height != info.height) {
      failure = "Frame " + std::to_string(i) + " is " + std::to_string(frame.width) + " \u00d7 " +
                std::to_string(frame.height) + ", not " + std::to_string(info.width) + " \u00d7 " +
                std::to_string(info.height) + " like the video";
      break;
    }
    const VideoFrame half = halveFrame(frame);
    std::string refusal;
    const bool written = half.pixels16.empty()
                             ? writer->writeFrame(half.pixels8.data(), &refusal)
                             : writer->writeFrame16(half.pixels16.data(), &refusal);
    if (!written) {
      failure = refusal.empty() ? "Cannot write the proxy" : refusal;
      break;
    }
    // ProxyJob::run recognises a cancel by this exact text, so the two must change together.
    if (progress && !progress(double(i + 1) / double(count))) failure = "Cancelled";
  }
  if (failure.empty()) {
    std::string refusal;
    if (!writer->finish(&refusal)) failure = refusal.empty() ? "Cannot write the proxy" : refusal;
  }
  writer.reset(); // closed before any file is moved

  if (failure.empty()) {
    // Whatever else holds the proxy's name (an empty folder …) gives way;
    // a file is simply replaced.
    std::error_code ignored;
    // symlink_status looks at a link itself, so a link under the proxy's name is removed and its
    // target left alone.
    const fs::file_type there = fs::symlink_status(proxyPath, ignored).type();
    if (there != fs::file_type::not_found && there != fs::file_type::regular)
      fs::remove(proxyPath, ignored);
    if (!core::moveIntoPlace(partPath, proxyPath, ec))
      failure = "Cannot move the proxy into place: " + ec.message();
  }
  if (!failure.empty()) {
    // The failure text is already built, so `ec` can be reused here.
    fs::remove(partPath, ec);
    return fail(failure);
  }
  return true;
}

} // namespace tarn::media
