#pragma once
// A searchable popup list of strings: a search field over a scrolling list
// that filters as the user types and reports the chosen entry once. With a
// preview function each entry is drawn in its own typeface (font families).
#include "text/typeface.h"
#include "ui/widget.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ui {

class SearchField;
struct ShapedText;

class ListPicker : public Widget {
public:
  using Preview = std::function<render::TypefaceRef(const std::string&)>;

  static constexpr float kRowHeight = 30;
  static constexpr float kWidth = 300;
  static constexpr float kMaxHeight = 440;

  ListPicker(std::vector<std::string> items, std::string current,
             std::function<void(const std::string&)> onPick, Preview preview);
  ~ListPicker() override;

  // Under the anchor, kept inside the window by 8 points.
  void placeBelow(const gfx::Rect& anchor, const gfx::Rect& window);
  // Shows the entries containing `text`, ASCII letters in any case.
  void filter(std::string_view text);
  gfx::Rect listArea() const;
  // The index into shown of the row under p, or -1.
  int rowAt(gfx::Point p) const;
  // Closes the picker, then reports shown[index].
  void pick(int index);

  void layout() override;
  void paint(Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const MouseEvent& m) override;
  void onMouseMove(const MouseEvent& m) override;
  bool onWheel(const MouseEvent& m) override;
  bool onKeyDown(const KeyEvent& k) override;

  std::vector<std::string> items;
  std::vector<std::string> shown;
  std::string current;
  std::function<void(const std::string&)> onPick;
  Preview preview;
  SearchField* search = nullptr;
  float scroll = 0;
  int hot = -1;

private:
  // The entry shaped in its preview face at the preview size, or null when
  // the face lacks a glyph the entry needs.
  std::shared_ptr<const ShapedText> previewText(const std::string& entry,
                                                const render::TypefaceRef& face);
  void scrollIntoView();

  // Shaped previews by entry, kept with the face they were shaped in, so a
  // steady list shapes nothing while it repaints.
  struct Shaped {
    render::TypefaceRef face;
    std::shared_ptr<const ShapedText> text;
  };
  std::map<std::string, Shaped, std::less<>> shaped_;
};

} // namespace tarn::ui
