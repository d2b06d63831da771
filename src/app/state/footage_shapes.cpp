/*
 * Reads the current size of a project's picture files in three passes: the items worth reading are
 * gathered, each is described in parallel into its own slot, and the filled slots become the map.
 * A file that fails leaves its slot empty, so its item is absent from the result.
 */
#include "app/state/footage_shapes.h"

#include "core/base/thread_pool.h"
#include "media/image.h"
#include "media/video.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app {

namespace {

std::optional<core::FootageShape> describe(const core::FootageData& footage) {
  if (footage.video) {
    std::unique_ptr<media::VideoReader> reader = media::openVideo(footage.path, true, nullptr);
    if (!reader) return std::nullopt;
    const media::VideoInfo& info = reader->info;
    return core::FootageShape{info.width, info.height, info.storedWidth, info.storedHeight,
                              info.quarterTurned};
  }
  if (!media::isImageFile(footage.path) || media::isSvgFile(footage.path)) return std::nullopt;
  media::ImageSize size;
  // A still stored 4000 x 3000 but shown 3000 x 4000 differs in width, so it counts as
  // quarter-turned.
  if (!media::imageSize(footage.path, size)) return std::nullopt;
  // Stills are only ever turned (a quarter when the sides trade places).
  return core::FootageShape{size.width, size.height, size.storedWidth, size.storedHeight,
                            size.width != size.storedWidth};
}

} // namespace

std::map<core::ObjectId, core::FootageShape> describeFootageShapes(const core::Project& project) {
  std::vector<const core::Item*> pictures;
  for (const core::Item& item : project.items)
    if (const core::FootageData* f = item.footage();
        f && !f->audioOnly && !f->path.empty() && f->width > 0 && f->height > 0)
      pictures.push_back(&item);
  // Opening a video takes a while; a project's files are read side by side.
  std::vector<std::optional<core::FootageShape>> shapes(pictures.size());
  core::parallelFor(static_cast<std::int64_t>(pictures.size()), 1,
                    [&](std::int64_t begin, std::int64_t end) {
                      // Each index writes only its own element of the presized vector, so the
                      // workers need no lock.
                      for (std::int64_t i = begin; i < end; ++i) {
                        const auto at = static_cast<std::size_t>(i);
                        // Caught per file, so one failure does not end the rest of the range.
                        try {
                          shapes[at] = describe(*pictures[at]->footage());
                        } catch (const std::exception&) {
                          // Left as stored, like a file that does not open.
                        }
                      }
                    });
  // Filled after the parallel pass, since a std::map cannot take concurrent inserts.
  std::map<core::ObjectId, core::FootageShape> out;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    if (shapes[i]) out.emplace(pictures[i]->id, *shapes[i]);
  return out;
}

} // namespace tarn::app
