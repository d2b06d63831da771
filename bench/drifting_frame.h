#pragma once
// The playback rows' clips: their frames (drifting gradients and a disc
// under a grain that changes every frame, so the stream carries detail as
// camera footage does) and where a row finds or makes its clip.
#include "core/base/thread_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tarn::bench {

// Fills `rgba` (w × h, 8 bits a channel) with frame `k`.
inline void drawDriftingFrame(std::vector<std::uint8_t>& rgba, int w, int h, int k) {
  core::parallelForRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
        const std::uint32_t hash = (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u) ^
                                   (std::uint32_t(k) * 83492791u);
        const int grain = int((hash >> 9) % 13u) - 6;
        const bool disc = (x - w / 2 - 8 * k) * (x - w / 2 - 8 * k) + (y - h / 2) * (y - h / 2) <
                          (h / 4) * (h / 4);
        p[0] = std::uint8_t(std::clamp((x + 8 * k) * 200 / w + grain + 20, 0, 255));
        p[1] = std::uint8_t(std::clamp(y * 180 / h + grain + 20, 0, 255));
        p[2] = std::uint8_t(std::clamp((disc ? 230 : 60) + grain, 0, 255));
        p[3] = 255;
      }
  });
}

// The clip a playback row plays: `stem` + ".mp4" in the row's folder, or
// "<stem>-<w>x<h>.mp4" kept between runs in TARN_BENCH_CLIP_DIR, made by
// `write` when missing. Empty, with `error` said, when it cannot be made.
inline std::string playbackClip(const std::string& folder, const std::string& stem, int w, int h,
                                const std::function<bool(const std::string&, std::string&)>& write,
                                std::string& error) {
  std::string clip = folder + "/" + stem + ".mp4";
  if (const char* keep = std::getenv("TARN_BENCH_CLIP_DIR"); keep && *keep)
    clip =
        std::string(keep) + "/" + stem + "-" + std::to_string(w) + "x" + std::to_string(h) + ".mp4";
  std::error_code exists;
  if (std::filesystem::is_regular_file(clip, exists)) return clip;
  // Written beside and renamed: an interrupted run leaves no half clip to reuse.
  const std::string part = clip + ".part.mp4";
  if (!write(part, error)) return {};
  std::filesystem::rename(part, clip, exists);
  return clip;
}

} // namespace tarn::bench
