#pragma once
// The colour popup: a saturation/value square, a hue bar, a swatch of the
// current colour, a hexadecimal field and, while the application offers
// one, an eyedropper. Every change is reported at once; alpha passes through.
#include "core/base/hook.h"
#include "gfx/types.h"
#include "ui/text_edit.h"
#include "ui/widget.h"

#include <cstddef>
#include <functional>
#include <string>

namespace tarn::ui {

struct Hsv {
  float hue = 0; // degrees, 0 to 360
  float saturation = 0;
  float value = 0;
};

Hsv rgbToHsv(float r, float g, float b);
// Alpha 1.
gfx::Color4f hsvToRgb(float hue, float saturation, float value);

class ColorPicker : public Widget {
public:
  static constexpr float kWidth = 236, kHeight = 252;
  // Starts picking a colour elsewhere and later hands it to the callback.
  using PickHook = std::function<void(std::function<void(gfx::Color4f)>)>;
  // Empty until the application installs one; while empty there is no eyedropper.
  static core::Hook<PickHook>& pickHook();

  ColorPicker(gfx::Color4f initial, std::function<void(gfx::Color4f)> onChange,
              std::function<void()> onDone);
  ~ColorPicker() override;

  // Below the anchor, or above it when the root's bottom is too near.
  void showBelow(const gfx::Rect& anchor, const gfx::Rect& root);

  gfx::Color4f color() const;
  // The current colour as six upper-case hex digits, each channel limited to 0..1.
  std::string hexText() const;

  void beginEdit();
  // Reads the field (three or six digits); false when it holds neither.
  bool applyHex();
  void endEdit(bool commit);
  // The text offset nearest to x in the hex field.
  std::size_t caretAt(float x) const;

  gfx::Rect squareRect() const;
  gfx::Rect hueRect() const;
  gfx::Rect swatchRect() const;
  gfx::Rect hexRect() const;
  gfx::Rect eyedropperRect() const;

  void paint(Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const MouseEvent& m) override;
  void onMouseMove(const MouseEvent& m) override;
  void onMouseUp(const MouseEvent& m) override;
  bool onKeyDown(const KeyEvent& k) override;
  bool onTextInput(const std::string& text) override;
  void onFocus(bool gained) override;

  float hue = 0;
  float saturation = 0;
  float value = 0;
  float alpha = 1;
  int dragMode = 0; // 0 none, 1 the square, 2 the hue bar
  bool editing = false;
  TextEdit edit;
  bool textDrag = false;
  float saved[4] = {};
  std::function<void(gfx::Color4f)> onChange;
  std::function<void()> onDone;

private:
  void applyDrag(gfx::Point p);
  void report();
  void paintSquare(Painter& painter);
  void paintHexField(Painter& painter);
};

} // namespace tarn::ui
