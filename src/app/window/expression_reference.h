#pragma once
// "Expression Reference": every command an expression can use, by category
// or by search, each with its signature, description and an example that a
// click copies. The entries are the expression engine's catalogue; the
// dialog keeps none of its own.
#include "ui/button.h"
#include "ui/dialog.h"
#include "ui/text_field.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::app {

class ExpressionReferenceDialog : public ui::Dialog {
public:
  struct CategoryHit {
    gfx::Rect rect;
    int category = -1; // -1: All
  };
  struct ExampleHit {
    gfx::Rect rect;
    std::size_t entry = 0;
  };

  ExpressionReferenceDialog();
  ~ExpressionReferenceDialog() override;

  gfx::Rect categoryListRect() const;
  gfx::Rect entryPaneRect() const;
  // Catalogue indices to show, in catalogue order.
  std::vector<std::size_t> visibleEntries() const;
  // The description's lines within `width` in the regular face.
  static std::vector<std::string> wrapWords(const std::string& text, float width);

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onMouseDown(const ui::MouseEvent& m) override;
  void onMouseMove(const ui::MouseEvent& m) override;
  bool onWheel(const ui::MouseEvent& m) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  // ---- the dialog's state, for its tests ----
  // The category shown (-1 All) and the search text.
  int selectedCategory() const { return selectedCategory_; }
  const std::string& query() const { return query_; }
  ui::SearchField* searchField() const { return searchField_; }
  float categoryScroll() const { return categoryScroll_; }
  float entryScroll() const { return entryScroll_; }
  // Scrolls the entries; the next paint holds it within the content.
  void setEntryScroll(float scroll) { entryScroll_ = scroll; }
  float contentHeight() const { return contentHeight_; }
  // What the last paint laid out: the category rows, the examples and how
  // many category headers it drew.
  const std::vector<CategoryHit>& categoryHits() const { return categoryHits_; }
  const std::vector<ExampleHit>& exampleHits() const { return exampleHits_; }
  int headersDrawn() const { return headersDrawn_; }
  // The entry whose example was copied last; -1 none.
  int copiedEntry() const { return copiedEntry_; }

private:
  int selectedCategory_ = -1;
  std::string query_;
  float categoryScroll_ = 0;
  float entryScroll_ = 0;
  float contentHeight_ = 0;
  std::vector<CategoryHit> categoryHits_;
  std::vector<ExampleHit> exampleHits_;
  int copiedEntry_ = -1;
  gfx::Point pointer_{-1e9f, -1e9f};
  ui::SearchField* searchField_ = nullptr;
  ui::Button* doneButton_ = nullptr;
  // How many category headers the last paint drew.
  int headersDrawn_ = 0;

  float maxCategoryScroll() const;
};

} // namespace tarn::app
