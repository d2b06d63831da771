/*
 * Shows the expression engine's command catalogue in a dialog, narrowed by a category or by a
 * search text, and copies an example when its chip is clicked. paint does the real layout: as it
 * draws, it records the rectangles of the category rows and example chips and measures the height
 * of the entries. The mouse and wheel handlers work from those records, so they answer for what
 * the last paint showed. Entries are passed around as catalogue indices, and a search text that
 * isn't empty takes precedence over the selected category.
 */
#include "app/window/expression_reference.h"

#include "gfx/canvas.h"
#include "script/expr/reference.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace tarn::app {
namespace {

constexpr float kRowHeight = 26;
constexpr float kWheelStep = 40;

std::string lowered(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Lowers only the text, so the caller must pass a query that is already lowered; a capital left in
// it would match nothing.
bool contains(const char* text, const std::string& loweredQuery) {
  return lowered(text).find(loweredQuery) != std::string::npos;
}

void hairlines(ui::Painter& painter, const gfx::Rect& r) {
  const std::uint32_t colour = ui::theme().hairline;
  painter.fillRect({r.left, r.top - 1, r.right, r.top}, colour);
  painter.fillRect({r.left, r.bottom, r.right, r.bottom + 1}, colour);
}

} // namespace

ExpressionReferenceDialog::ExpressionReferenceDialog()
    : ui::Dialog("Expression Reference", 920, 660) {
  auto field =
      std::make_unique<ui::SearchField>("Search commands", [this](const std::string& text) {
        // The selected category is left alone here, so emptying the field brings its entries back.
        query_ = text;
        entryScroll_ = 0;
      });
  searchField_ = field.get();
  addChild(std::move(field));
  auto done = std::make_unique<ui::Button>(
      "Done", [this] { close(); }, ui::ButtonStyle::Primary);
  doneButton_ = done.get();
  addChild(std::move(done));
}

ExpressionReferenceDialog::~ExpressionReferenceDialog() = default;

gfx::Rect ExpressionReferenceDialog::categoryListRect() const {
  const gfx::Rect c = contentRect();
  return {c.left - 8, c.top + 44, c.left + 210, c.bottom - 48};
}

gfx::Rect ExpressionReferenceDialog::entryPaneRect() const {
  const gfx::Rect c = contentRect();
  return {c.left + 226, c.top + 44, c.right + 8, c.bottom - 48};
}

std::vector<std::size_t> ExpressionReferenceDialog::visibleEntries() const {
  const std::vector<expr::ReferenceEntry>& all = expr::referenceCatalogue();
  const std::vector<const char*>& categories = expr::referenceCategories();
  std::vector<std::size_t> shown;
  const std::string q = lowered(query_);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const expr::ReferenceEntry& e = all[i];
    bool take = false;
    // A search covers the whole catalogue, whatever category is selected. Without one, an index
    // outside the categories, -1 included, shows everything, which also guards the array access in
    // the last branch.
    if (!q.empty())
      take = contains(e.signature, q) || contains(e.description, q) || contains(e.name, q);
    else if (selectedCategory_ < 0 || selectedCategory_ >= static_cast<int>(categories.size()))
      take = true;
    else
      take = std::string(e.category) == categories[static_cast<std::size_t>(selectedCategory_)];
    if (take) shown.push_back(i);
  }
  return shown;
}

// Greedy fill: a word joins the line while the joined text still fits, otherwise the line is put
// out and the word starts the next. A word wider than the width gets a line of its own and isn't
// broken. Empty text gives no lines.
std::vector<std::string> ExpressionReferenceDialog::wrapWords(const std::string& text,
                                                              float width) {
  std::vector<std::string> out;
  std::string line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string joined = line.empty() ? word : line + " " + word;
    if (!line.empty() && ui::textWidth(joined, ui::font_role::Regular) > width) {
      out.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    start = end + 1;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

void ExpressionReferenceDialog::layout() {
  const gfx::Rect c = contentRect();
  searchField_->setBounds({c.right - 260, c.top, c.right, c.top + 30});
  doneButton_->setBounds({c.right - 96, c.bottom - 32, c.right, c.bottom});
}

// The extra row is All. With 20 categories that makes 21 rows of 26, or 546; a list 500 high can
// then scroll by 46, and a list taller than its rows by 0.
float ExpressionReferenceDialog::maxCategoryScroll() const {
  const float rows = static_cast<float>(expr::referenceCategories().size() + 1);
  return std::max(0.0f, kRowHeight * rows - categoryListRect().height());
}

void ExpressionReferenceDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  gfx::Canvas& canvas = painter.canvas();
  const gfx::Rect c = contentRect();
  painter.drawText("Every command an expression can use. Click an example to copy it.",
                   {c.left, c.top + 6, c.right - 280, c.top + 24}, ui::font_role::Small, t.text3);

  // Categories.
  const std::vector<const char*>& categories = expr::referenceCategories();
  const gfx::Rect list = categoryListRect();
  hairlines(painter, list);
  categoryScroll_ = std::clamp(categoryScroll_, 0.0f, maxCategoryScroll());
  categoryHits_.clear();
  canvas.save();
  canvas.clipRect(list, true);
  // Row 0 is All and carries category -1; row 3 carries category 2 and reads categories[2].
  for (std::size_t r = 0; r <= categories.size(); ++r) {
    const int category = static_cast<int>(r) - 1;
    const float top = list.top + kRowHeight * static_cast<float>(r) - categoryScroll_;
    const gfx::Rect row{list.left, top, list.right, top + kRowHeight};
    const bool chosen = category == selectedCategory_;
    // The highlight is left out during a search, when the category filters nothing.
    if (chosen && query_.empty()) painter.fillRect(row, t.selection);
    painter.drawText(category < 0 ? "All" : categories[r - 1],
                     {row.left + 10, row.top, row.right - 10, row.bottom}, ui::font_role::Regular,
                     chosen ? t.text : t.text2);
    categoryHits_.push_back({row, category});
  }
  canvas.restore();

  // Entries.
  const std::vector<expr::ReferenceEntry>& all = expr::referenceCatalogue();
  const gfx::Rect pane = entryPaneRect();
  hairlines(painter, pane);
  exampleHits_.clear();
  canvas.save();
  canvas.clipRect(pane, true);
  const float x = pane.left + 12;
  const float w = pane.width() - 24;
  float y = pane.top + 10 - entryScroll_;
  const bool headers = selectedCategory_ < 0 || !query_.empty();
  const char* lastHeader = nullptr;
  headersDrawn_ = 0;
  const std::vector<std::size_t> shown = visibleEntries();
  for (std::size_t index : shown) {
    const expr::ReferenceEntry& e = all[index];
    // Compares the characters, as equal names may sit at different addresses. A header comes at
    // each change of category in the list.
    if (headers && (!lastHeader || std::string(lastHeader) != e.category)) {
      painter.drawText(e.category, {x, y + 4, x + w, y + 22}, ui::font_role::Medium, t.text3);
      lastHeader = e.category;
      ++headersDrawn_;
      y += 26;
    }
    painter.drawText(e.signature, {x, y, x + w, y + 18}, ui::font_role::Mono, t.text);
    y += 20;
    for (const std::string& line : wrapWords(e.description, w)) {
      painter.drawText(line, {x, y, x + w, y + 17}, ui::font_role::Regular, t.text2);
      y += 17;
    }
    const float chipWidth = std::min(ui::textWidth(e.example, ui::font_role::MonoSmall) + 20, w);
    const gfx::Rect chip{x, y + 4, x + chipWidth, y + 26};
    // A chip scrolled partly out of the pane still has its full rectangle, so the pane is tested
    // too.
    const bool hot = chip.contains(pointer_) && pane.contains(pointer_);
    painter.fillRoundRect(chip, 6, hot ? t.control : t.raised);
    painter.drawText(e.example, {chip.left + 10, chip.top, chip.right - 10, chip.bottom},
                     ui::font_role::MonoSmall, t.value);
    const gfx::Rect note{chip.right + 10, chip.top, chip.right + 130, chip.bottom};
    if (static_cast<int>(index) == copiedEntry_)
      painter.drawText("Copied", note, ui::font_role::Small, t.accent);
    else if (hot)
      painter.drawText("Click to copy", note, ui::font_role::Small, t.text3);
    exampleHits_.push_back({chip, index});
    y += 40;
  }
  if (shown.empty())
    painter.drawText("No command matches \"" + query_ + "\"",
                     {x, pane.top + 12, x + w, pane.top + 32}, ui::font_role::Regular, t.text3);
  canvas.restore();
  // The scroll was subtracted from y at the start, so adding it back gives a height that doesn't
  // depend on it. One entry with two description lines and no header takes 20 + 34 + 40 = 94, and
  // 114 with the 10 above and below.
  contentHeight_ = entryScroll_ + y - pane.top + 10;
  // Can only be held in range here, once the height is known; the corrected value serves the next
  // paint.
  entryScroll_ = std::clamp(entryScroll_, 0.0f, std::max(0.0f, contentHeight_ - pane.height()));
}

bool ExpressionReferenceDialog::onMouseDown(const ui::MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  // Rows are recorded even where the clip hides them, so the list's own rectangle is tested first.
  if (categoryListRect().contains(p)) {
    for (const CategoryHit& hit : categoryHits_) {
      if (!hit.rect.contains(p)) continue;
      selectedCategory_ = hit.category;
      // Cleared directly, so the category takes effect whether or not setText calls the field's
      // callback.
      query_.clear();
      searchField_->setText("");
      entryScroll_ = 0;
      break;
    }
  } else if (entryPaneRect().contains(p)) {
    for (const ExampleHit& hit : exampleHits_) {
      if (!hit.rect.contains(p)) continue;
      // The window's clipboard is the system's.
      if (ui::Host* h = host(); h && h->window())
        h->window()->setClipboardText(expr::referenceCatalogue()[hit.entry].example);
      copiedEntry_ = static_cast<int>(hit.entry);
      break;
    }
  }
  return true;
}

void ExpressionReferenceDialog::onMouseMove(const ui::MouseEvent& m) {
  pointer_ = {m.x, m.y};
}

// A positive delta moves towards the top. Anywhere outside the category list scrolls the entries,
// limited by the height the last paint measured; before the first paint that is 0, so the scroll
// stays at 0.
bool ExpressionReferenceDialog::onWheel(const ui::MouseEvent& m) {
  if (categoryListRect().contains({m.x, m.y}))
    categoryScroll_ = std::clamp(categoryScroll_ - kWheelStep * m.delta, 0.0f, maxCategoryScroll());
  else
    entryScroll_ = std::clamp(entryScroll_ - kWheelStep * m.delta, 0.0f,
                              std::max(0.0f, contentHeight_ - entryPaneRect().height()));
  return true;
}

bool ExpressionReferenceDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != ui::kKeyEscape) return false;
  close();
  return true;
}

} // namespace tarn::app
