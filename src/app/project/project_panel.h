#pragma once
// The project bin: the project's compositions, footage, solids and folders as
// a tree of folders (or, while a search text is typed, a flat list of the
// items that match), an info header on the primary selected item, and the
// Import, New Comp and New Folder buttons. The panel holds no copy of the
// items: it rebuilds its rows from the project at every paint and hit-tests
// input against the rows of the last paint. Every change goes through the
// state and the document as one named undo step.
#include "app/state/panel_context.h"
#include "export/proxy_jobs.h"
#include "gfx/image.h"
#include "ui/button.h"
#include "ui/icons.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/text_field.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarn::render {
class Renderer;
}

namespace tarn::app {

// The picture of a footage file: a video's frame of that number, or the
// still image; null without a renderer or when the file cannot be decoded.
// A video's frame is decoded by the renderer's decode-ahead worker and never
// waited for: until it is there the answer is null and `pending` (when
// given) is set; a later call gets it.
gfx::ImageRef footageThumbnail(render::Renderer* renderer, const std::string& path, bool video,
                               std::int64_t frame, bool* pending = nullptr);
// "m:ss.s" of a length in ticks, rounded to tenths before minutes and
// seconds are split, so 59.96 s reads "1:00.0".
std::string minutesSeconds(core::Time duration);

// A picture for the interface's surface, which takes colours as stored
// values: the source (any format, linear light) encoded to 8-bit sRGB,
// point-sampled down so that it still covers a box of `coverWidth` ×
// `coverHeight`; null for no or an empty source.
gfx::ImageRef interfaceThumbnail(const gfx::ImageRef& source, int coverWidth, int coverHeight);

// The Type column of a video by its proxy: the text and the theme colour index.
struct ProxyColumn {
  std::string text;
  int colour = 20;
};
ProxyColumn proxyColumn(ProxyState state, float progress, const std::string& typeName);

class ProjectPanel : public ui::Panel {
public:
  struct Visible {
    const core::Item* item = nullptr;
    int depth = 0;
    // The item's id and kind, kept beside it: rows out of view are
    // recorded from these without reading the item.
    core::ObjectId id = 0;
    bool folder = false;
  };
  struct Row {
    core::ObjectId id = 0;
    gfx::Rect rect;
    float nameRight = 0;
    bool isFolder = false;
    gfx::Rect chevron; // all zero without a chevron
  };

  explicit ProjectPanel(PanelContext context);
  ~ProjectPanel() override;

  void layout() override;
  // Nothing here depends on the playhead.
  bool followsPlayhead() const override { return false; }
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onWheel(const ui::MouseEvent& e) override;
  bool onKeyDown(const ui::KeyEvent& e) override;

  // The rows to show, in display order. Valid until the next call.
  const std::vector<Visible>& visibleItems() const;
  // The folder the tree shows the item in: its parent when that is an
  // existing folder, else 0 (the top level).
  core::ObjectId effectiveParent(const core::Item& item) const;
  static std::string itemInfo(const core::Item& item);
  static std::string typeName(const core::Item& item);
  static ui::Icon itemIcon(const core::Item& item);

  void startRename(core::ObjectId item);
  // The context menu's rows for an item, or for empty list space (null).
  std::vector<ui::MenuItem> menuItems(const core::Item* item);
  void openMenu(const ui::MouseEvent& e, const core::Item* item);
  void newFolder(core::ObjectId parent, const std::vector<core::ObjectId>& items);
  // The New Folder button: beside the primary item, or inside it when it is a folder.
  void newFolderFromButton();
  // The folder row under p, 0 outside the list or on no folder row.
  core::ObjectId folderAt(gfx::Point p) const;

  // ---- the panel's state, for its window and its tests ----
  // The rows the last paint laid out, and the list's area.
  const std::vector<Row>& rows() const { return rows_; }
  const gfx::Rect& listRect() const { return listRect_; }
  float scroll() const { return scroll_; }
  // Scrolls the list; the next paint holds it within the rows.
  void setScroll(float scroll) { scroll_ = scroll; }
  // The folders shown open.
  const std::set<core::ObjectId>& openFolders() const { return expanded_; }
  // Shows these folders open and every other closed.
  void setOpenFolders(std::set<core::ObjectId> folders) { expanded_ = std::move(folders); }
  void setFolderOpen(core::ObjectId folder, bool open);
  // The search box over the list, and the New Folder button.
  ui::SearchField* searchField() const { return search_; }
  ui::Button* newFolderButton() const { return newFolderButton_; }
  // The item a press on a name took hold of for a drag; 0 for none.
  core::ObjectId pressedItem() const { return pressedItem_; }
  // A press on empty list space arms a rubber band; moving far enough starts it.
  bool marqueeArmed() const { return marqueeArmed_; }
  bool marqueeActive() const { return marqueeActive_; }
  // Where the items dragged now would go: a folder, or the list's top level.
  core::ObjectId dropFolder() const { return dropFolder_; }
  bool dropOnList() const { return dropOnList_; }
  // Outlines the folder as the drop target, as a drag over it does.
  void setDropFolder(core::ObjectId folder) { dropFolder_ = folder; }
  // The name editor while it is open.
  ui::TextField* renameField() const { return renameField_; }

private:
  PanelContext context_;
  ui::Button* importButton_ = nullptr;
  ui::Button* newCompButton_ = nullptr;
  ui::Button* newFolderButton_ = nullptr;
  ui::SearchField* search_ = nullptr;
  std::vector<Row> rows_;
  float scroll_ = 0;
  gfx::Rect listRect_;
  std::set<core::ObjectId> expanded_;
  core::ObjectId pressedItem_ = 0;
  gfx::Point pressPoint_;
  core::ObjectId dropFolder_ = 0;
  bool dropOnList_ = false;
  bool marqueeActive_ = false;
  bool marqueeArmed_ = false;
  gfx::Rect marqueeRect_;
  std::vector<core::ObjectId> marqueeBase_;
  ui::TextField* renameField_ = nullptr;
  core::ObjectId renameItem_ = 0;
  bool renameDone_ = false;
  // The item a plain press kept a multi-selection for, narrowed to on a
  // release without a drag or rubber band; 0 for none.
  core::ObjectId narrowOnRelease_ = 0;
  bool marqueeMoved_ = false;

  // What the folder tree's rows follow from: each item's place and kind, in
  // project order, and the open folders.
  struct TreeEntry {
    core::ObjectId id = 0, parent = 0;
    bool folder = false;
    bool operator==(const TreeEntry&) const = default;
  };
  // The tree's rows, made anew only when what they follow from changed: a
  // paint of thousands of items then costs a comparison, not a rebuild.
  struct TreeRows {
    const core::Item* items = nullptr; // where the rows' pointers point
    std::vector<TreeEntry> entries;
    std::set<core::ObjectId> expanded;
    std::vector<Visible> rows;
    bool valid = false;
  };
  bool treeRowsCurrent() const;
  void buildTreeRows() const;

  std::pair<ProxyState, float> proxyOf(core::ObjectId id);
  // The state's renderer, or one of the panel's own made on first use.
  render::Renderer* pictureRenderer();
  void paintInfo(ui::Painter& painter, const gfx::Rect& b);
  void paintRows(ui::Painter& painter, const gfx::Rect& b);
  void toggleExpanded(core::ObjectId folder);
  // Applies a press's selection rule; true when a Ctrl press took the item
  // out of the selection and the press ends there.
  bool select(const ui::MouseEvent& e, core::ObjectId id);
  void doubleClick(const core::Item& item);
  void dragTo(gfx::Point p);
  // The search field's text, lower-cased.
  std::string searchText() const;

  std::unique_ptr<render::Renderer> ownRenderer_;
  mutable TreeRows tree_;
  mutable std::vector<Visible> found_;
  // The header's picture, kept while the decoded source stays the same.
  std::uint32_t thumbnailSource_ = 0;
  gfx::ImageRef thumbnail_;
};

} // namespace tarn::app
