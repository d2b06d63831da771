/*
 * Draws the project's items as a searchable folder tree under a header for the selected item, and
 * turns mouse, wheel and key input into selection, dragging, renaming and menu commands. Each
 * paint rebuilds rows_, and the input handlers test the pointer against that record, so they act
 * on what was last painted. A press stores its intent in members such as pressedItem_ and
 * marqueeBase_, moves follow it up, and the release finishes the gesture. The tree order is cached
 * and compared with the project before use, while a search scans the items anew.
 */
#include "app/project/project_panel.h"

#include "app/state/commands.h"
#include "app/state/library_store.h"
#include "app/state/viewer_commands.h"
#include "gfx/canvas.h"
#include "gfx/colour.h"
#include "render/footage/footage_frames.h"
#include "render/frame/renderer.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>

namespace tarn::app {
namespace {

// Painting and the wheel's scroll limit both build on this height.
constexpr float kRowHeight = 28;
// How soon the header paints again while its picture is decoding.
constexpr double kPendingPoll = 0.1;
// A folder at depth 32 is still listed, but its contents are not.
constexpr int kMaxFolderDepth = 32;
constexpr const char* kTimes = "\xC3\x97";        // ×
constexpr const char* kMiddot = "\xC2\xB7";       // ·
constexpr const char* kEllipsis = "\xE2\x80\xA6"; // …

bool overlaps(const gfx::Rect& a, const gfx::Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// std::to_chars ignores the locale, so the decimal mark is a point everywhere. Non-finite values
// print as zero.
std::string fixed(double v, int decimals) {
  char buffer[64];
  if (!std::isfinite(v)) v = 0;
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

std::string size(int w, int h) {
  return std::to_string(w) + " " + kTimes + " " + std::to_string(h);
}

// A zero denominator reads as 0 fps instead of a division by zero.
double rateOf(core::Rational r) {
  return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0;
}

bool isFolder(const core::Item& item) {
  return std::holds_alternative<core::FolderData>(item.data);
}

// Null for a null item, and for audio-only footage even when its video flag is set.
const core::FootageData* videoOf(const core::Item* item) {
  const core::FootageData* f = item ? item->footage() : nullptr;
  return f && f->video && !f->audioOnly ? f : nullptr;
}

} // namespace

// Stills are requested directly, a video frame under a decode limit of zero milliseconds so that
// painting does not wait for it. The pending flag is optional and is reset first, so the early
// returns leave it defined too.
gfx::ImageRef footageThumbnail(render::Renderer* renderer, const std::string& path, bool video,
                               std::int64_t frame, bool* pending) {
  if (pending) *pending = false;
  if (!renderer || path.empty()) return nullptr;
  if (!video) return renderer->stillImage(path);
  const render::BoundedDecodes bounded(renderer->footage(), std::chrono::milliseconds(0));
  gfx::ImageRef image = renderer->videoFrame(path, std::max<std::int64_t>(0, frame));
  // Read after the request, as it tells whether that request came too late.
  if (pending) *pending = bounded.late();
  return image;
}

// Shrinks a picture to the smallest size that still covers the given box, without ever enlarging
// it. A 1920 × 1080 source for 192 × 128 gets the scale max(0.1, 0.1185) and becomes 228 × 128.
gfx::ImageRef interfaceThumbnail(const gfx::ImageRef& source, int coverWidth, int coverHeight) {
  if (!source || source->width() < 1 || source->height() < 1) return nullptr;
  const int sw = source->width(), sh = source->height();
  const double s = std::min(
      1.0, std::max(static_cast<double>(coverWidth) / sw, static_cast<double>(coverHeight) / sh));
  const int w = std::max(1, static_cast<int>(std::lround(sw * s)));
  const int h = std::max(1, static_cast<int>(std::lround(sh * s)));
  gfx::ImageInfo info{w, h, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul};
  info.transfer = gfx::Transfer::AsStored;
  std::vector<std::byte> bytes(info.byteSize());
  for (int y = 0; y < h; ++y) {
    // Takes the one source pixel under the centre of each target pixel, without averaging: from
    // 1080 rows to 128, row 0 reads source row 4.
    const int sy = std::min(sh - 1, static_cast<int>((y + 0.5) * sh / h));
    for (int x = 0; x < w; ++x) {
      const int sx = std::min(sw - 1, static_cast<int>((x + 0.5) * sw / w));
      // Linear premultiplied in, encoded straight alpha out.
      const gfx::Color4f c = source->readPixel(sx, sy);
      const float a = std::clamp(c.a, 0.0f, 1.0f);
      // Dividing by alpha undoes the premultiplication. A fully transparent pixel has no colour to
      // recover and would divide by zero, so it becomes black.
      const auto channel = [a](float v) { return gfx::linearToSrgb8(a > 0 ? v / a : 0.0f); };
      std::byte* p = &bytes[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = std::byte{channel(c.r)};
      p[1] = std::byte{channel(c.g)};
      p[2] = std::byte{channel(c.b)};
      p[3] = std::byte{static_cast<std::uint8_t>(std::lround(a * 255))};
    }
  }
  return gfx::Image::make(info, std::move(bytes));
}

// Negative durations count as zero. 83.46 s becomes 835 tenths, that is 1 minute and 235 tenths,
// shown as "1:23.5".
std::string minutesSeconds(core::Time duration) {
  // Tenths first: splitting 59.96 s into minutes before rounding would
  // print "0:60.0".
  const double seconds = static_cast<double>(std::max<core::Time>(0, duration)) /
                         static_cast<double>(core::kTicksPerSecond);
  const auto tenths = static_cast<std::int64_t>(std::llround(seconds * 10));
  const std::int64_t minutes = tenths / 600;
  const std::int64_t rest = tenths % 600;
  std::string secs = std::to_string(rest / 10) + "." + std::to_string(rest % 10);
  // Below 100 tenths the seconds have a single digit: 5.2 s needs the extra zero to read "0:05.2".
  if (rest < 100) secs = "0" + secs;
  return std::to_string(minutes) + ":" + secs;
}

// The second value is a colour number: paintRows draws 19 in the stronger text2 and any other in
// text3. Without a proxy the column falls back to the type name.
ProxyColumn proxyColumn(ProxyState state, float progress, const std::string& typeName) {
  switch (state) {
  case ProxyState::Making: {
    // The percentage is cut off, not rounded, so 0.999 shows 99 %. A progress that is not finite
    // counts as zero.
    const float p = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
    return {"Proxy " + std::to_string(static_cast<int>(p * 100)) + " %", 20};
  }
  case ProxyState::Queued:
    return {std::string("Proxy ") + kEllipsis, 20};
  case ProxyState::Ready:
    return {"Proxy", 19};
  case ProxyState::Missing:
    return {"No Proxy File", 20};
  case ProxyState::None:
    break;
  }
  return {typeName, 20};
}

// The panel owns the buttons and the search field as children; the pointers kept here only serve
// layout and reading the text.
ProjectPanel::ProjectPanel(PanelContext context) : context_(context) {
  const auto button = [this](std::unique_ptr<ui::Button> b) {
    return static_cast<ui::Button*>(addChild(std::move(b)));
  };
  importButton_ = button(std::make_unique<ui::Button>(
      "Import", [this] { context_.items().showImportDialog(); }, ui::ButtonStyle::Secondary));
  newCompButton_ = button(std::make_unique<ui::Button>(
      "New Comp", [this] { context_.layers().newComp(); }, ui::ButtonStyle::Secondary));
  newFolderButton_ = button(std::make_unique<ui::Button>(
      ui::Icon::Folder, "New Folder", [this] { newFolderFromButton(); },
      ui::ButtonStyle::Secondary));
  // The list follows the field's text at every paint.
  search_ = static_cast<ui::SearchField*>(
      addChild(std::make_unique<ui::SearchField>("Search project", nullptr)));
}

ProjectPanel::~ProjectPanel() = default;

// Each button starts from the right edge of the one before it. The offsets must agree with the
// painting code: the search field ends at T + 124, above the headings at T + 128, and the list
// ends at B - 41, above the buttons at B - 34.
void ProjectPanel::layout() {
  const float L = bounds.left, T = bounds.top, R = bounds.right, B = bounds.bottom;
  const float importRight = L + 8 + importButton_->preferredWidth();
  importButton_->setBounds({L + 8, B - 34, importRight, B - 6});
  const float compRight = importRight + 6 + newCompButton_->preferredWidth();
  newCompButton_->setBounds({importRight + 6, B - 34, compRight, B - 6});
  newFolderButton_->setBounds({compRight + 6, B - 34, compRight + 34, B - 6});
  search_->setBounds({L + 8, T + 96, R - 8, T + 124});
}

// The folder the tree shows the item in. A parent that is gone or is no folder counts as the top
// level, the same rule as in buildTreeRows, so dragTo compares with what is on screen.
core::ObjectId ProjectPanel::effectiveParent(const core::Item& item) const {
  if (item.parent == 0) return 0;
  const core::Item* parent = context_.doc().project.findItem(item.parent);
  return parent && isFolder(*parent) ? item.parent : 0;
}

std::string ProjectPanel::searchText() const {
  return asciiLower(search_->text());
}

// Both results point into the project's item vector, and the reference is to a member that a later
// call may refill. Use the rows before the project or the search changes.
const std::vector<ProjectPanel::Visible>& ProjectPanel::visibleItems() const {
  const std::vector<core::Item>& items = context_.doc().project.items;
  const std::string needle = searchText();
  // Hits are listed flat, in project order and at depth 0, including items inside closed folders.
  if (!needle.empty()) {
    found_.clear();
    for (const core::Item& item : items)
      if (asciiLower(item.name).find(needle) != std::string::npos)
        found_.push_back({&item, 0, item.id, isFolder(item)});
    return found_;
  }
  if (!treeRowsCurrent()) buildTreeRows();
  return tree_.rows;
}

// Compares what the rows depend on: the address of the item storage they point into, each item's
// id, parent and folder flag, and the set of open folders. Names are read through the item pointer
// at paint time, so a rename needs no rebuild.
bool ProjectPanel::treeRowsCurrent() const {
  const std::vector<core::Item>& items = context_.doc().project.items;
  if (!tree_.valid || tree_.items != items.data() || tree_.entries.size() != items.size() ||
      tree_.expanded != expanded_)
    return false;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!(tree_.entries[i] == TreeEntry{items[i].id, items[i].parent, isFolder(items[i])}))
      return false;
  return true;
}

// Stores the state that treeRowsCurrent compares, then sorts the items by parent and walks them
// depth first from the top level, which has the id 0.
void ProjectPanel::buildTreeRows() const {
  const std::vector<core::Item>& items = context_.doc().project.items;
  tree_.items = items.data();
  tree_.entries.clear();
  for (const core::Item& item : items)
    tree_.entries.push_back({item.id, item.parent, isFolder(item)});
  tree_.expanded = expanded_;
  tree_.valid = true;
  std::vector<Visible>& out = tree_.rows;
  out.clear();
  // Each folder's items in project order, found in one pass, so the tree
  // costs one visit per item however many folders are open.
  // Only folders can hold items: a parent that is no folder is the top level.
  std::unordered_map<core::ObjectId, std::vector<std::size_t>> children;
  children[0];
  // The folders get their lists before any item is assigned, because a child may come before its
  // folder in the project and would otherwise land at the top level.
  for (const core::Item& item : items)
    if (isFolder(item)) children[item.id];
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto found = children.find(items[i].parent);
    (found != children.end() ? found->second : children[0]).push_back(i);
  }
  // The depth is bounded, so even folders that name each other cannot recurse forever.
  const auto walk = [&](auto&& self, core::ObjectId parent, int depth) -> void {
    const auto found = children.find(parent);
    if (found == children.end()) return;
    for (std::size_t i : found->second) {
      // Two passes put the folders of a level, with their open contents, above its other items;
      // both groups keep the project order.
      if (!isFolder(items[i])) continue;
      out.push_back({&items[i], depth, items[i].id, true});
      if (depth < kMaxFolderDepth && expanded_.count(items[i].id))
        self(self, items[i].id, depth + 1);
    }
    for (std::size_t i : found->second)
      if (!isFolder(items[i])) out.push_back({&items[i], depth, items[i].id, false});
  };
  walk(walk, 0, 0);
}

// A composition of 1920 by 1080 at 30000/1001 reads "1920 × 1080 · 29.97 fps". Video footage adds
// its duration, and audio is tested first so that it shows no picture size.
std::string ProjectPanel::itemInfo(const core::Item& item) {
  std::string text;
  if (const core::CompData* c = item.comp()) {
    text =
        size(c->width, c->height) + " " + kMiddot + " " + fixed(rateOf(c->frameRate), 2) + " fps";
  } else if (const core::FootageData* f = item.footage()) {
    if (f->audioOnly)
      text = std::string("Audio ") + kMiddot + " " + minutesSeconds(f->duration);
    else if (f->video)
      text = size(f->width, f->height) + " " + kMiddot + " " + fixed(rateOf(f->rate), 2) + " fps " +
             kMiddot + " " + minutesSeconds(f->duration);
    else
      text = size(f->width, f->height);
  } else if (const auto* s = std::get_if<core::SolidData>(&item.data)) {
    text = size(s->width, s->height) + " " + kMiddot + " Solid";
  } else {
    text = "Folder";
  }
  return text;
}

// Uses the same order of tests as itemInfo and itemIcon, with the folder as the remainder. A new
// kind of item has to be added to all three, or it appears as a folder.
std::string ProjectPanel::typeName(const core::Item& item) {
  if (item.comp()) return "Comp";
  if (const core::FootageData* f = item.footage())
    return f->audioOnly ? "Audio" : f->video ? "Video" : "Image";
  if (std::holds_alternative<core::SolidData>(item.data)) return "Solid";
  return "Folder";
}

ui::Icon ProjectPanel::itemIcon(const core::Item& item) {
  if (item.comp()) return ui::Icon::FilmFrame;
  if (const core::FootageData* f = item.footage())
    return f->audioOnly ? ui::Icon::Speaker : f->video ? ui::Icon::FilmStrip : ui::Icon::Image;
  if (std::holds_alternative<core::SolidData>(item.data)) return ui::Icon::Solid;
  return ui::Icon::Folder;
}

std::pair<ProxyState, float> ProjectPanel::proxyOf(core::ObjectId id) {
  return context_.proxies().proxyState(id);
}

// The main renderer is asked for at each call and preferred as soon as there is one. The panel
// makes its own only when a GPU context exists, and keeps it. The result can be null, which
// footageThumbnail accepts.
render::Renderer* ProjectPanel::pictureRenderer() {
  if (render::Renderer* main = context_.pictures().mainRenderer()) return main;
  gpu::Context* gpu = context_.startUp().gpu;
  if (!ownRenderer_ && gpu) ownRenderer_ = std::make_unique<render::Renderer>(*gpu);
  return ownRenderer_.get();
}

// The rename field is removed here because its callbacks only set renameDone_: removing it inside
// them would destroy the object whose callback is still running.
void ProjectPanel::paint(ui::Painter& painter) {
  if (renameDone_ && renameField_) {
    std::unique_ptr<ui::Widget> gone = removeChild(renameField_);
    renameField_ = nullptr;
  }
  renameDone_ = false;
  const gfx::Rect b = bounds;
  paintInfo(painter, b);
  // Comes before the children are painted, since it is what places the rename field over its row.
  paintRows(painter, b);
  ui::Widget::paint(painter);
}

// Present footage shows its picture, a solid its colour, and everything else, missing footage
// included, an icon. The line and the column headings are painted even with no selection.
void ProjectPanel::paintInfo(ui::Painter& painter, const gfx::Rect& b) {
  const ui::Theme& t = ui::theme();
  const float L = b.left, T = b.top, R = b.right;
  const gfx::Rect box{L + 12, T + 12, L + 108, T + 76};
  painter.fillRoundRect(box, 6, t.control);
  // No selection is id 0, which no item has: looking it up would scan
  // every item in vain.
  const core::ObjectId selectedId = context_.selection().selectedItem();
  if (const core::Item* item = selectedId ? context_.doc().project.findItem(selectedId) : nullptr) {
    const core::FootageData* f = item->footage();
    const bool missing = context_.footage().isFootageMissing(item->id);
    if (f && !missing) {
      if (!f->audioOnly) {
        bool pending = false;
        // Frame 0 serves as the picture of a video; stills ignore the number.
        const gfx::ImageRef decoded =
            footageThumbnail(pictureRenderer(), f->path, f->video, 0, &pending);
        // The frame is decoding: the box stays empty until a later paint
        // finds it.
        if (pending)
          if (ui::Host* h = host()) h->requestPaintAt(context_.clock().now() + kPendingPoll);
        // The old picture is dropped, or the header would show another item's image while this one
        // decodes.
        if (!decoded) {
          thumbnail_ = nullptr;
          thumbnailSource_ = 0;
        } else if (decoded->uniqueId() != thumbnailSource_ || !thumbnail_) {
          // Twice the box, for sharp pictures on dense screens.
          thumbnail_ = interfaceThumbnail(decoded, 192, 128);
          // Remembers which decoded picture the thumbnail came from, so repaints with the same
          // picture skip the conversion pixel by pixel.
          thumbnailSource_ = decoded->uniqueId();
        }
        const gfx::ImageRef& image = thumbnail_;
        if (image && image->width() > 0 && image->height() > 0) {
          const float iw = static_cast<float>(image->width());
          const float ih = static_cast<float>(image->height());
          // The larger ratio fills the box and the clip cuts the overhang. A 228 × 128 thumbnail
          // in the 96 × 64 box gets 0.5 and is drawn 114 × 64, losing 9 on each side.
          const float s = std::max(box.width() / iw, box.height() / ih);
          const float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
          gfx::Canvas& canvas = painter.canvas();
          // Saved so that the rounded clip ends with the picture and does not cut the text that
          // follows.
          canvas.save();
          painter.clipRoundRect(box, 6);
          canvas.drawImageRect(image, {0, 0, iw, ih},
                               {cx - iw * s / 2, cy - ih * s / 2, cx + iw * s / 2, cy + ih * s / 2},
                               gfx::SamplingOptions::linear());
          canvas.restore();
        }
      }
    } else if (const auto* solid = std::get_if<core::SolidData>(&item->data)) {
      // Clamping first keeps each channel within one byte, so the shifts below cannot spill into
      // the next channel. 0.5 becomes 128.
      const auto ch = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      };
      painter.fillRoundRect(box, 6,
                            0xFF000000u | ch(solid->color.r) << 16 | ch(solid->color.g) << 8 |
                                ch(solid->color.b));
    } else {
      ui::drawIcon(painter, itemIcon(*item), box, t.text3, 26);
    }
    // A panel narrower than 130 would give the text a negative width.
    const float width = std::max(0.0f, R - 12 - (L + 118));
    painter.drawText(ui::elideText(item->name, 2, width), {L + 118, T + 16, R - 12, T + 34}, 2,
                     t.text);
    painter.drawText(itemInfo(*item), {L + 118, T + 36, R - 12, T + 52}, 0, t.text2);
    const gfx::Rect third{L + 118, T + 54, R - 12, T + 70};
    // The third line holds one notice at most. The path can only be read from footage, hence the
    // test of f.
    if (missing && f)
      painter.drawText(ui::elideText("Missing: " + f->path, 0, width), third, 0, t.danger);
    else if (item->id == context_.activeComp() && item->comp())
      painter.drawText("Active composition", third, 0, t.text3);
  }
  painter.fillRect({L, T + 88, R, T + 89}, t.hairline);
  painter.drawText("Name", {L + 14, T + 128, L + 114, T + 154}, 4, t.text3);
  painter.drawText("Type", {R - 76, T + 128, R - 12, T + 154}, 4, t.text3);
}

// Three loops share one index: rows above the view, rows in view, rows below it. Only the middle
// one draws, but all of them record, so rows_ has the same order and indices as the visible items.
void ProjectPanel::paintRows(ui::Painter& painter, const gfx::Rect& b) {
  const ui::Theme& t = ui::theme();
  const float L = b.left, T = b.top, R = b.right, B = b.bottom;
  listRect_ = {L, T + 154, R, std::max(T + 154, B - 41)};
  rows_.clear();
  const std::vector<Visible>& visible = visibleItems();
  // Ten rows of 28 in a list 200 high can scroll by 280 - 200 = 80; a list that fits cannot
  // scroll.
  const float most =
      std::max(0.0f, kRowHeight * static_cast<float>(visible.size()) - listRect_.height());
  // A search, a closed folder or a deletion may have shortened the list since the last wheel turn.
  // This has to come before rowAt, which reads scroll_.
  scroll_ = std::clamp(scroll_, 0.0f, most);
  const bool searching = !search_->text().empty();
  // Stays false when the renamed item is scrolled away, filtered out or in a closed folder.
  bool editorPlaced = false;

  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  canvas.clipRect(listRect_);
  // Rows out of view cost only their record, for range selection and the
  // scroll; the rows in view lie together between them.
  rows_.reserve(visible.size());
  const auto rowAt = [&](std::size_t i) {
    // With a scroll of 100, row 10 starts 10 * 28 - 100 = 180 below the top of the list.
    const float top = listRect_.top - scroll_ + kRowHeight * static_cast<float>(i);
    return gfx::Rect{L + 6, top, R - 6, top + kRowHeight};
  };
  const auto record = [&](std::size_t i, const gfx::Rect& row) {
    // These rows lie outside the list, where onMouseDown looks for no row, so a rough name edge
    // and an empty chevron are enough.
    rows_.push_back({visible[i].id, row, row.right - 76, visible[i].folder, gfx::Rect{0, 0, 0, 0}});
  };
  std::size_t i = 0;
  for (; i < visible.size(); ++i) {
    const gfx::Rect row = rowAt(i);
    if (row.bottom > listRect_.top) break;
    record(i, row);
  }
  for (; i < visible.size(); ++i) {
    const gfx::Rect row = rowAt(i);
    if (row.top >= listRect_.bottom) break;
    const bool folder = visible[i].folder;
    const core::Item& item = *visible[i].item;
    const bool selected = context_.selecting().isItemSelected(item.id);
    if (selected) painter.fillRoundRect(row, 6, t.selection);
    if (folder && item.id == dropFolder_)
      painter.strokeRoundRect({row.left + 1, row.top + 1, row.right - 1, row.bottom - 1}, 6,
                              t.accent, 1.5f);
    const float x = row.left + 6 + 16 * static_cast<float>(visible[i].depth);
    gfx::Rect chevron{0, 0, 0, 0};
    // Search hits form no tree, so opening a folder would change nothing in view and the chevron
    // is left out.
    if (folder && !searching) {
      chevron = {x - 2, row.top, x + 12, row.bottom};
      ui::drawIcon(painter,
                   expanded_.count(item.id) ? ui::Icon::ChevronDown : ui::Icon::ChevronRight,
                   chevron, t.text3, 10);
    }
    const float iconLeft = folder ? x + 14 : x;
    ui::drawIcon(painter, itemIcon(item), {iconLeft, row.top, iconLeft + 16, row.bottom},
                 selected ? t.text : t.text2, 14);
    const float nameLeft = iconLeft + 22;
    const float nameEnd = row.right - 76;
    const float nameWidth = std::max(20.0f, nameEnd - nameLeft);
    // Chosen before the name is shortened, because the text must be measured in the font it is
    // drawn in.
    const ui::FontRole role = item.id == context_.activeComp() && item.comp() ? 1 : 0;
    // Only footage can be missing: other rows skip the look-up by id.
    const bool missing = item.footage() && context_.footage().isFootageMissing(item.id);
    const std::string shown = ui::elideText(item.name, role, nameWidth);
    float drawn = 0;
    if (item.id == renameItem_ && renameField_) {
      renameField_->setBounds({nameLeft - 4, row.top + 3, nameEnd, row.bottom - 3});
      editorPlaced = true;
    } else {
      drawn = painter.drawText(shown, {nameLeft, row.top, nameEnd, row.bottom}, role,
                               missing ? t.danger : t.text);
    }
    // The name's area ends 8 past the drawn text, but not inside the type column. onMouseDown arms
    // an item drag up to this edge and a marquee beyond it.
    rows_.push_back({item.id, row, std::min(nameLeft + drawn + 8, nameEnd), folder, chevron});
    const gfx::Rect typeBox{row.right - 70, row.top, row.right, row.bottom};
    // A missing file outranks the proxy state, which is asked for only on video rows.
    if (missing) {
      painter.drawText("Missing", typeBox, 0, t.danger);
    } else if (videoOf(&item)) {
      const auto [state, progress] = proxyOf(item.id);
      const ProxyColumn column = proxyColumn(state, progress, typeName(item));
      painter.drawText(column.text, typeBox, 0, column.colour == 19 ? t.text2 : t.text3);
    } else {
      painter.drawText(typeName(item), typeBox, 0, t.text3);
    }
  }
  for (; i < visible.size(); ++i)
    record(i, rowAt(i));
  // The field is parked out of sight, not removed, so the edit in progress is there again when its
  // row comes back into view.
  if (renameField_ && !editorPlaced) renameField_->setBounds({-1000, -1000, -990, -990});
  const gfx::Rect emptyBox{listRect_.left + 14, listRect_.top, listRect_.right - 14,
                           listRect_.bottom};
  // Tested first, because an empty project leaves rows_ empty too and would otherwise read as a
  // search without hits.
  if (context_.doc().project.items.empty())
    painter.drawText("Drop images here or click Import", emptyBox, 0, t.text3);
  else if (rows_.empty())
    painter.drawText("Nothing matches", emptyBox, 0, t.text3);
  if (dropOnList_)
    painter.strokeRoundRect(
        {listRect_.left + 3, listRect_.top + 1, listRect_.right - 3, listRect_.bottom - 1}, 6,
        t.accent, 1.5f);
  if (marqueeActive_) {
    // Keeps the accent's colour but replaces its alpha, with 0x22 for the area and 0x99 for the
    // edges.
    painter.fillRect(marqueeRect_, (t.accent & 0x00FFFFFFu) | 0x22000000u);
    const gfx::Rect& m = marqueeRect_;
    const std::uint32_t edge = (t.accentBright & 0x00FFFFFFu) | 0x99000000u;
    // The inset of half a unit keeps lines of width 1 inside the marquee.
    painter.drawLine(m.left, m.top + 0.5f, m.right, m.top + 0.5f, edge, 1);
    painter.drawLine(m.left, m.bottom - 0.5f, m.right, m.bottom - 0.5f, edge, 1);
    painter.drawLine(m.left + 0.5f, m.top, m.left + 0.5f, m.bottom, edge, 1);
    painter.drawLine(m.right - 0.5f, m.top, m.right - 0.5f, m.bottom, edge, 1);
  }
  // The list's clip must end here, since the line below lies just under the list and would be cut
  // away.
  canvas.restore();
  painter.fillRect({L, B - 41, R, B - 40}, t.hairline);
}

// ---- input ----

void ProjectPanel::toggleExpanded(core::ObjectId folder) {
  // erase returns how many entries it removed: zero means the folder was closed, so it is opened.
  // The changed set makes the next visibleItems call rebuild the tree.
  if (!expanded_.erase(folder)) expanded_.insert(folder);
}

void ProjectPanel::setFolderOpen(core::ObjectId folder, bool open) {
  if (open)
    expanded_.insert(folder);
  else
    expanded_.erase(folder);
}

// The list area is tested first because rows_ also holds rows scrolled out of view, whose
// rectangles can lie over the header or the buttons.
core::ObjectId ProjectPanel::folderAt(gfx::Point p) const {
  if (!listRect_.contains(p)) return 0;
  for (const Row& row : rows_)
    if (row.isFolder && row.rect.contains(p)) return row.id;
  return 0;
}

// Applies a press to the selection. It returns true only when a Ctrl press took the item out, and
// onMouseDown then stops, so the item is neither dragged nor opened.
bool ProjectPanel::select(const ui::MouseEvent& e, core::ObjectId id) {
  const bool shift = e.mods & ui::kModShift, ctrl = e.mods & ui::kModCtrl;
  if (e.button == 3 && context_.selecting().isItemSelected(id)) {
    // A selected item other than the primary is in the list already, so
    // the multi-selection keeps counting.
    context_.selection().setSelectedItem(id);
    return false;
  }
  // Shift selects the rows between the primary item and the clicked one, in painted order, and
  // Ctrl adds them to the selection. The primary stays, so the next Shift press measures from the
  // same row: primary 2 and a press on 5 give rows 2 to 5.
  if (shift && context_.selection().selectedItem() != 0) {
    std::vector<core::ObjectId> next =
        ctrl ? context_.selecting().selectedItems() : std::vector<core::ObjectId>{};
    int clicked = -1, primary = -1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].id == id) clicked = static_cast<int>(i);
      if (rows_[i].id == context_.selection().selectedItem()) primary = static_cast<int>(i);
    }
    if (clicked >= 0 && primary >= 0)
      for (int i = std::min(clicked, primary); i <= std::max(clicked, primary); ++i)
        if (std::find(next.begin(), next.end(), rows_[i].id) == next.end())
          next.push_back(rows_[i].id);
    context_.selection().setItemSelection(context_.selection().selectedItem(), std::move(next));
    return false;
  }
  if (ctrl) {
    std::vector<core::ObjectId> next = context_.selecting().selectedItems();
    const auto found = std::find(next.begin(), next.end(), id);
    if (found != next.end()) {
      next.erase(found);
      // The last item left becomes the primary, or none when the list is empty.
      context_.selection().setSelectedItem(next.empty() ? 0 : next.back());
    } else {
      next.push_back(id);
      context_.selection().setSelectedItem(id);
    }
    // The list was copied before the primary changed, so the full selection is written back here
    // whatever that call did to it.
    context_.selection().setItemSelection(context_.selection().selectedItem(), std::move(next));
    return !context_.selecting().isItemSelected(id);
  }
  context_.selection().setSelectedItem(id);
  // A plain press on a member of a larger selection keeps the selection so
  // it can be dragged as a whole; the release narrows it when no drag began.
  if (e.button == 1 && e.clicks < 2 && context_.selecting().isItemSelected(id) &&
      context_.selecting().selectedItems().size() > 1) {
    narrowOnRelease_ = id;
    return false;
  }
  context_.selection().setItemSelection(context_.selection().selectedItem(), {id});
  return false;
}

// Folders open or close, compositions open, and any other item becomes a layer of the active
// composition if there is one.
void ProjectPanel::doubleClick(const core::Item& item) {
  // Otherwise a move before the button is released would start dragging the item.
  pressedItem_ = 0;
  if (isFolder(item)) {
    toggleExpanded(item.id);
  } else if (item.comp()) {
    context_.navigating().openComp(item.id, false, 0);
  } else if (context_.time().activeCompData()) {
    const core::ObjectId layer = context_.doc().addLayer(context_.activeComp(), item.id, 0);
    if (layer != 0) {
      context_.selection().setLayerSelection(layer, {layer});
    }
  }
}

// Empty list space starts a marquee or opens the general menu, a chevron toggles its folder, and a
// row passes through select before a menu, a drag or a double-click. A drag is only prepared here;
// onMouseMove begins it.
bool ProjectPanel::onMouseDown(const ui::MouseEvent& e) {
  if (ui::Host* h = host()) h->setFocus(this);
  const gfx::Point p{e.x, e.y};
  const bool shift = e.mods & ui::kModShift, ctrl = e.mods & ui::kModCtrl;
  narrowOnRelease_ = 0;
  marqueeMoved_ = false;
  const Row* hit = nullptr;
  if (listRect_.contains(p))
    for (const Row& row : rows_)
      if (row.rect.contains(p)) {
        hit = &row;
        break;
      }
  if (!hit) {
    if (!listRect_.contains(p)) return false;
    if (e.button == 3) {
      openMenu(e, nullptr);
      return true;
    }
    if (e.button != 1) return false;
    // With Shift or Ctrl the marquee adds to this copy. onMouseMove starts from it at every move,
    // so rows the marquee leaves again drop out of the selection.
    marqueeBase_ =
        shift || ctrl ? context_.selecting().selectedItems() : std::vector<core::ObjectId>{};
    if (!shift && !ctrl) {
      context_.selection().setItemSelection(0, {});
    }
    marqueeActive_ = true;
    pressPoint_ = p;
    marqueeRect_ = {p.x, p.y, p.x, p.y};
    return true;
  }
  // A copy stays valid even if rows_ is refilled while the press is handled.
  const Row row = *hit;
  // The row dates from the last paint and its item may be gone by now, so the pointer is tested
  // before each use.
  const core::Item* item = context_.doc().project.findItem(row.id);
  // Comes before select, so that opening a folder leaves the selection as it is.
  if (e.button == 1 && row.isFolder && row.chevron.contains(p)) {
    toggleExpanded(row.id);
    return true;
  }
  if (select(e, row.id)) return true;
  if (e.button == 3) {
    if (item) openMenu(e, item);
    return true;
  }
  const bool onName = p.x <= row.nameRight;
  // Only a plain left press on the icon or name can lead to a drag; with Shift or Ctrl the press
  // is purely a matter of selection.
  pressedItem_ = item && e.button == 1 && !shift && !ctrl && onName ? row.id : 0;
  pressPoint_ = p;
  if (e.clicks < 2) {
    if (e.button == 1 && !onName) {
      marqueeArmed_ = true;
      marqueeBase_ =
          shift || ctrl ? context_.selecting().selectedItems() : std::vector<core::ObjectId>{};
    }
    return true;
  }
  if (item) doubleClick(*item);
  return true;
}

// Works out the target anew at each move, so at most one of dropFolder_ and dropOnList_ is set.
// paintRows shows the target and onMouseUp uses it.
void ProjectPanel::dragTo(gfx::Point p) {
  ItemDrag& drag = context_.itemDrag();
  drag.move(pressPoint_, p, [this]() -> std::optional<DraggedItem> {
    const core::Item* item = context_.doc().project.findItem(pressedItem_);
    if (!item) return std::nullopt;
    return DraggedItem{pressedItem_, item->name};
  });
  dropFolder_ = 0;
  dropOnList_ = false;
  // Search hits do not show where items lie, so a drop among them has no target.
  if (!drag.active() || !listRect_.contains(p) || !search_->text().empty()) return;
  // A folder under the pointer is the target itself. Over another row it is the folder that row is
  // shown in, and over empty space the top level.
  core::ObjectId target = folderAt(p);
  if (target == 0)
    for (const Row& row : rows_)
      if (row.rect.contains(p)) {
        const core::Item* under = context_.doc().project.findItem(row.id);
        // The folder the row is shown in; a parent that is no folder is the top level.
        target = under ? effectiveParent(*under) : 0;
        break;
      }
  const core::Item* dragged = context_.doc().project.findItem(drag.carried().item);
  // Dropping an item on itself or into the folder that holds it would move nothing, so no target
  // is marked.
  if (!dragged || target == dragged->id || target == effectiveParent(*dragged)) return;
  if (target != 0)
    dropFolder_ = target;
  else
    dropOnList_ = true;
}

void ProjectPanel::onMouseMove(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  // A press beside a name becomes a marquee only after more than 4 units, so a slightly shaky
  // click stays a click. 3 across and 3 down make 4.24 and start it.
  if (marqueeArmed_ && std::hypot(p.x - pressPoint_.x, p.y - pressPoint_.y) > 4) {
    marqueeActive_ = true;
    marqueeArmed_ = false;
  }
  if (marqueeActive_) {
    // Keeps onMouseUp from narrowing the selection the marquee has made.
    marqueeMoved_ = true;
    marqueeRect_ = {std::min(p.x, pressPoint_.x), std::min(p.y, pressPoint_.y),
                    std::max(p.x, pressPoint_.x), std::max(p.y, pressPoint_.y)};
    // overlaps compares strictly, so without the extra half unit a marquee that just meets a row's
    // edge would miss the row.
    const gfx::Rect grown{marqueeRect_.left - 0.5f, marqueeRect_.top - 0.5f,
                          marqueeRect_.right + 0.5f, marqueeRect_.bottom + 0.5f};
    std::vector<core::ObjectId> next = marqueeBase_;
    core::ObjectId first = 0;
    for (const Row& row : rows_) {
      // The second test leaves out rows scrolled out of view, which the marquee can reach once the
      // pointer leaves the list.
      if (!overlaps(row.rect, grown) || !overlaps(row.rect, listRect_)) continue;
      if (first == 0) first = row.id;
      if (std::find(next.begin(), next.end(), row.id) == next.end()) next.push_back(row.id);
    }
    // The topmost row touched becomes the primary, or else the first of the items selected before.
    const core::ObjectId primary = first != 0 ? first : next.empty() ? 0 : next.front();
    context_.selection().setItemSelection(primary, std::move(next));
    return;
  }
  if (pressedItem_ != 0) dragTo(p);
}

// A drop on a marked target moves items into it, a drop outside the list passes the item on to the
// rest of the application, and a drop inside the list without a target changes nothing.
void ProjectPanel::onMouseUp(const ui::MouseEvent& e) {
  marqueeActive_ = false;
  marqueeArmed_ = false;
  const std::optional<DraggedItem> dropped = context_.itemDrag().drop();
  if (dropped) {
    if (dropFolder_ != 0 || dropOnList_) {
      // A selected item takes the whole selection along; an unselected one moves alone.
      const std::vector<core::ObjectId> moved = context_.selecting().isItemSelected(dropped->item)
                                                    ? context_.selecting().selectedItems()
                                                    : std::vector{dropped->item};
      // The folder opens only if something really moved, so that the moved items stay in view.
      if (context_.doc().moveItems(moved, dropFolder_) > 0 && dropFolder_ != 0)
        expanded_.insert(dropFolder_);
    } else if (!listRect_.contains({e.x, e.y})) {
      context_.items().dropItem(dropped->item, {e.x, e.y});
    }
  }
  // With neither a drag nor a marquee the press was a simple click, so the larger selection
  // shrinks to the item clicked.
  if (!dropped && narrowOnRelease_ != 0 && !marqueeMoved_) {
    context_.selection().setItemSelection(narrowOnRelease_, {narrowOnRelease_});
  }
  narrowOnRelease_ = 0;
  marqueeMoved_ = false;
  pressedItem_ = 0;
  dropFolder_ = 0;
  dropOnList_ = false;
}

// The height comes from the rows last painted, and paintRows clamps again if the list has changed
// since. A positive delta moves towards the top, by 40 for each unit.
bool ProjectPanel::onWheel(const ui::MouseEvent& e) {
  const float most =
      std::max(0.0f, kRowHeight * static_cast<float>(rows_.size()) - listRect_.height());
  scroll_ = std::clamp(scroll_ - e.delta * 40, 0.0f, most);
  return true;
}

bool ProjectPanel::onKeyDown(const ui::KeyEvent& e) {
  // Enter or the delete shortcut typed into a text field must not act on the items.
  if (!isFocused()) return false;
  if (e.key == ui::kKeyEnter && e.mods == 0) {
    // There is one name field, so Enter is left unhandled when no item or several are selected.
    if (context_.selecting().selectedItems().size() != 1) return false;
    startRename(context_.selection().selectedItem());
    return true;
  }
  if (context_.commandTable().shortcutMatches("edit.delete", e.key, e.mods)) {
    // Copied first, since deleting the items may change the selection.
    const std::vector<core::ObjectId> selected = context_.selecting().selectedItems();
    if (selected.empty()) return false;
    context_.edits().deleteItems(selected);
    return true;
  }
  return false;
}

// ---- renaming, folders and the menu ----

void ProjectPanel::startRename(core::ObjectId id) {
  const core::Item* item = context_.doc().project.findItem(id);
  if (!item) return;
  // Only one rename runs at a time, so a field still open makes way for the new one.
  if (renameField_) {
    std::unique_ptr<ui::Widget> gone = removeChild(renameField_);
    renameField_ = nullptr;
  }
  // The callback below renames whatever renameItem_ holds, so it must be set before the field can
  // report a text.
  renameItem_ = id;
  renameDone_ = false;
  auto field = std::make_unique<ui::TextField>(
      item->name,
      [this](const std::string& text) {
        // An empty name keeps the old one; an unchanged one records no step.
        if (!text.empty()) context_.doc().renameItem(renameItem_, text);
        renameDone_ = true;
      },
      [this] { renameDone_ = true; });
  renameField_ = static_cast<ui::TextField*>(addChild(std::move(field)));
  // Out of sight until paintRows finds the item's row and puts the field there.
  renameField_->setBounds({-1000, -1000, -990, -990});
  renameField_->focus();
}

// Creates the folder and moves the given items into it as one undo step, then selects it and
// starts its rename.
void ProjectPanel::newFolder(core::ObjectId parent, const std::vector<core::ObjectId>& items) {
  int folders = 0;
  for (const core::Item& item : context_.doc().project.items)
    folders += isFolder(item) ? 1 : 0;
  // Numbered by the count of folders, not by the names in use, so after a deletion a name can
  // repeat; items are told apart by id.
  const std::string name = "Folder " + std::to_string(folders + 1);
  context_.doc().beginUndoGroup(items.empty() ? "New Folder" : "Move to New Folder");
  const core::ObjectId folder = context_.doc().createFolder(name, parent);
  if (!items.empty() && folder != 0) context_.doc().moveItems(items, folder);
  context_.doc().endUndoGroup();
  // Must not come before endUndoGroup, or a failed creation would leave the group open.
  if (folder == 0) return;
  const core::Item* made = context_.doc().project.findItem(folder);
  // In a closed parent the new folder would have no row, and its rename field no place.
  if (made && made->parent != 0) expanded_.insert(made->parent);
  if (!items.empty()) expanded_.insert(folder);
  context_.selection().setItemSelection(folder, {folder});
  startRename(folder);
}

// The new folder goes inside the selected folder, beside any other selected item, or to the top
// level with no selection.
void ProjectPanel::newFolderFromButton() {
  core::ObjectId parent = 0;
  if (const core::Item* primary =
          context_.doc().project.findItem(context_.selection().selectedItem()))
    parent = isFolder(*primary) ? primary->id : primary->parent;
  int folders = 0;
  for (const core::Item& item : context_.doc().project.items)
    folders += isFolder(item) ? 1 : 0;
  const core::ObjectId folder =
      context_.doc().createFolder("Folder " + std::to_string(folders + 1), parent);
  if (folder == 0) return;
  const core::Item* made = context_.doc().project.findItem(folder);
  if (made && made->parent != 0) expanded_.insert(made->parent);
  context_.selection().setItemSelection(folder, {folder});
  startRename(folder);
}

// Builds one of three menus: for empty space (a null item), for several selected items, or for
// one. The actions run after this returns, so they capture ids and copied lists and not the item
// pointer, which may no longer be valid by then.
std::vector<ui::MenuItem> ProjectPanel::menuItems(const core::Item* item) {
  std::vector<ui::MenuItem> out;
  const auto entry = [&out](std::string label, std::function<void()> action, bool enabled = true) {
    ui::MenuItem m;
    m.label = std::move(label);
    m.action = std::move(action);
    m.enabled = enabled;
    out.push_back(std::move(m));
  };
  const auto separator = [&out] { out.push_back(ui::MenuItem::makeSeparator()); };
  if (!item) {
    entry("New Folder", [this] { newFolder(0, {}); });
    entry(std::string("Import") + kEllipsis, [this] { context_.items().showImportDialog(); });
    if (!context_.footage().missingFootage().empty()) {
      separator();
      entry(std::string("Relink Missing Footage") + kEllipsis,
            [this] { context_.footage().findMissingFootage(); });
    }
    return out;
  }
  const core::ObjectId id = item->id;
  const std::vector<core::ObjectId> selected = context_.selecting().selectedItems();
  if (selected.size() >= 2) {
    std::vector<core::ObjectId> proxyable;
    // Keeps only videos a proxy can be made for now, leaving out those ready, queued or being
    // made. The label shows their number, and the entry is disabled at zero.
    for (core::ObjectId s : selected) {
      const ProxyState state = proxyOf(s).first;
      if ((state == ProxyState::None || state == ProxyState::Missing) &&
          context_.proxies().canMakeProxy(s, nullptr))
        proxyable.push_back(s);
    }
    const std::size_t n = proxyable.size();
    entry(
        "Create Proxies (" + std::to_string(n) + (n == 1 ? " video)" : " videos)"),
        [this, proxyable] {
          for (core::ObjectId s : proxyable)
            context_.proxies().makeProxy(s);
        },
        n > 0);
    // The folder is made beside the item that was clicked, whichever folders the other items come
    // from.
    entry("Move to New Folder",
          [this, parent = item->parent, selected] { newFolder(parent, selected); });
    separator();
    entry("Delete " + std::to_string(selected.size()) + " Items",
          [this, selected] { context_.edits().deleteItems(selected); });
    return out;
  }
  const core::FootageData* footage = item->footage();
  const core::FootageData* video = videoOf(item);
  if (footage) {
    if (context_.footage().isFootageMissing(id)) {
      entry(std::string("Relink") + kEllipsis, [this] { context_.footage().findMissingFootage(); });
      entry(std::string("Relink to File") + kEllipsis,
            [this, id] { context_.footage().chooseMissingFile(id); });
    }
    entry(std::string("Replace Footage") + kEllipsis,
          [this, id] { context_.footage().chooseReplacementFile(id); });
    separator();
  }
  if (video) {
    const ProxyState state = proxyOf(id).first;
    if (state == ProxyState::Queued || state == ProxyState::Making)
      entry("Cancel Proxy", [this, id] { context_.proxies().cancelProxy(id); });
    if (state == ProxyState::None || state == ProxyState::Missing) {
      // canMakeProxy can replace this default with its own reason, which then appears as a
      // disabled line under the disabled command.
      std::string reason = "Proxies are not available here";
      const bool can = context_.proxies().canMakeProxy(id, &reason);
      entry(
          "Create Proxy", [this, id] { context_.proxies().makeProxy(id); }, can);
      if (!can) entry(reason, nullptr, false);
    }
    // Goes by the stored proxy and not by its state, so the entry is also there when the proxy's
    // file is missing.
    if (!video->proxy.empty())
      entry("Remove Proxy", [this, id] { context_.proxies().removeProxy(id); });
    separator();
  }
  entry("Rename", [this, id] { startRename(id); });
  // Must directly follow the Rename entry, as it changes the last one added. It is only a label;
  // onKeyDown handles the key.
  out.back().shortcut = "Enter";
  // A folder takes the new folder inside; any other item gets it alongside.
  const core::ObjectId parentForNew = isFolder(*item) ? id : item->parent;
  entry("New Folder", [this, parentForNew] { newFolder(parentForNew, {}); });
  if (item->parent != 0)
    entry("Move to Top Level", [this, id] { context_.doc().moveItems({id}, 0); });
  separator();
  entry("Delete", [this, id] { context_.edits().deleteItem(id); });
  return out;
}

// The menu may use the whole area of the host, not just the panel. The host takes ownership, so
// the menu outlives this call.
void ProjectPanel::openMenu(const ui::MouseEvent& e, const core::Item* item) {
  ui::Host* h = host();
  if (!h) return;
  auto menu = std::make_unique<ui::Menu>(menuItems(item));
  menu->showAt({e.x, e.y}, gfx::Rect::makeWH(h->width(), h->height()));
  h->pushOverlay(std::move(menu), false);
}

} // namespace tarn::app
