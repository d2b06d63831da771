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

  int selectedCategory = -1;
  std::string query;
  float categoryScroll = 0;
  float entryScroll = 0;
  float contentHeight = 0;
  std::vector<CategoryHit> categoryHits;
  std::vector<ExampleHit> exampleHits;
  int copiedEntry = -1;
  gfx::Point pointer{-1e9f, -1e9f};
  ui::SearchField* searchField = nullptr;
  ui::Button* doneButton = nullptr;
  // How many category headers the last paint drew.
  int headersDrawn = 0;

private:
  float maxCategoryScroll() const;
};

} // namespace tarn::app
