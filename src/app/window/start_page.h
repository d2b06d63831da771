#pragma once
// The full-window page on which a project is picked: the header with the
// search and "Open…", then a grid of cards, New Project first and one per
// project of the library (its own and the recent ones kept elsewhere), newest
// first. A click opens or creates; a right click offers open, rename,
// duplicate, show in the file browser, delete or forget. The page owns no
// project data: the list and the file operations are the library's.
#include "app/state/library_operations.h"
#include "app/state/panel_context.h"
#include "gfx/image.h"
#include "ui/button.h"
#include "ui/dialog.h"
#include "ui/text_field.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn::gpu {
class Context;
}
namespace tarn::media {
struct VideoFrame;
}

namespace tarn::app {

// The card's date: "Today, 09:05", "Yesterday, 21:40" or "5 Mar 2025"; empty
// for t <= 0. Local time, against the clock or the given `now`.
std::string dateLabel(std::int64_t t);
std::string dateLabel(std::int64_t t, std::int64_t now);
// A file's last write as the file system gives it, compared only for
// equality; -1 when it cannot be read.
std::int64_t fileStamp(const std::string& path);
// An 8-bit sRGB picture with straight alpha (its mipmaps made on first use),
// or null without a context or pixels.
gfx::ImageRef makeGpuImage(gpu::Context* gpu, const media::VideoFrame& picture);
// The picture scaled to cover a w×h box and centred (cropped), sampled
// linearly between its two nearest mip levels, over opaque black, its
// corners rounded by `radius` with a soft edge: 8-bit, premultiplied, stored
// values as the interface keeps them.
gfx::ImageRef coverPicture(const gfx::Image& picture, int w, int h, float radius);

class StartPage : public ui::Widget {
public:
  struct Card {
    gfx::Rect rect;
    int project = -1; // index into projects; -1: New Project
  };
  struct Thumb {
    std::int64_t stamp = -1;
    gfx::ImageRef image;
    // The picture as its card shows it, made once per card size, so a
    // repaint copies pixels rather than sampling the picture again.
    gfx::ImageRef card;
  };

  explicit StartPage(PanelContext context);
  ~StartPage() override;

  // Reloads the list and forgets thumbnails whose file changed.
  void refresh();
  void openMenu(int index, gfx::Point p);

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point p) const override;
  bool onMouseDown(const ui::MouseEvent& m) override;
  void onMouseMove(const ui::MouseEvent& m) override;
  bool onWheel(const ui::MouseEvent& m) override;
  void onHover(bool entered) override;

  // The indices of the projects that pass the search.
  std::vector<int> visibleProjects() const;
  // The index into cards of the card at p, or -1.
  int cardAt(gfx::Point p) const;
  // The content area below the header.
  gfx::Rect contentRect() const;
  // "1 project", "3 projects": all projects, whatever the search.
  std::string countLabel() const;
  // The line shown when the search leaves no project; empty otherwise.
  std::string noMatchLabel() const;
  // How many thumbnail files were decoded so far.
  std::size_t thumbnailsDecoded() const { return decoded_; }
  // Scrolls the cards to `y`, held inside the list by the next layout.
  void scrollTo(float y) { scroll_ = y; }

  ui::SearchField* search() const { return search_; }
  const std::vector<ProjectEntry>& projects() const { return projects_; }
  const std::vector<Card>& cards() const { return cards_; }
  float scroll() const { return scroll_; }
  float contentHeight() const { return contentHeight_; }
  // The thumbnails looked up so far, by project path.
  const std::map<std::string, Thumb>& thumbnails() const { return thumbnails_; }

private:
  gfx::ImageRef thumbnail(const std::string& path);
  Thumb& thumbEntry(const std::string& path);
  static Thumb loadThumb(gpu::Context* gpu, const std::string& path);
  void loadVisibleThumbs(const std::vector<std::string>& paths, int width, int height);
  void showDialog(std::unique_ptr<ui::Dialog> dialog);
  float maxScroll(float areaHeight) const;

  PanelContext context_;
  ui::SearchField* search_ = nullptr;
  ui::Button* openButton_ = nullptr;
  std::vector<ProjectEntry> projects_;
  std::vector<Card> cards_;
  float scroll_ = 0;
  float contentHeight_ = 0;
  gfx::Point mouse_{-1, -1};
  std::map<std::string, Thumb> thumbnails_;
  gfx::ImageRef logo_;
  gfx::ImageRef logoLight_;
  bool logosLoaded_ = false;
  std::size_t decoded_ = 0;
};

} // namespace tarn::app
