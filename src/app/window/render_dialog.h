#pragma once
// The render dialog: the export preset, the output format, where the output
// goes (changed through the system's save dialog) and the Render button,
// which asks before replacing output that exists. Everything it shows is
// read from the state's render settings at each paint, so an answer of the
// save dialog shows on the next frame.
#include "platform/events.h"
#include "ui/button.h"
#include "ui/dialog.h"
#include "ui/menu.h"

#include <functional>
#include <string>
#include <vector>

namespace tarn::app {

class AppState;

class RenderDialog : public ui::Dialog {
public:
  explicit RenderDialog(AppState& state);
  ~RenderDialog() override;

  // The format menu's label of a format index (0 to 7), and whether this
  // computer has an encoder for it.
  static const char* formatLabel(int format);
  static bool formatAvailable(int format);
  // What follows the output name for the format: ".mp4", "_#####.png", the
  // current frame's "_00042.png" (a negative frame: no composition).
  static std::string outputSuffix(int format, std::int64_t frame);

  // The system's save dialog (kind 4) for the output, starting at the
  // default path with the format's one filter. The dialog stays open.
  void chooseOutput();
  // Asks before replacing output that exists, then closes and renders;
  // with nothing to replace it closes and renders at once.
  void confirmAndRender();
  // Whether Render can start: an encoder for the format, and sound for a
  // sound format.
  bool canRender() const;

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onMouseDown(const ui::MouseEvent& m) override;
  void onMouseMove(const ui::MouseEvent& m) override;

  // The save dialog the output chooser opens; the platform window's when empty.
  std::function<void(int kind, const std::string& defaultPath,
                     const std::vector<platform::FileFilter>& filters)>
      saveDialog;

  AppState& app;
  gfx::Rect presetBox{}, formatBox{};
  gfx::Point mouse{-1e9f, -1e9f};
  ui::Button* changeButton = nullptr;
  ui::Button* cancelButton = nullptr;
  ui::Button* renderButton = nullptr;

private:
  void showMenu(const gfx::Rect& anchor, std::vector<ui::MenuItem> items);
  void paintDropdown(ui::Painter& painter, const gfx::Rect& box, const std::string& value) const;
  int format() const;
  bool noSound() const;
};

} // namespace tarn::app
