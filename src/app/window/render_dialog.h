#pragma once
// The render dialog: the export preset, the output format with its profile,
// bitrate or alpha, the output name and folder (changed through the system's
// save dialog), motion blur and sound, a summary of the composition with what
// the preset expects of it, and the Render button, which asks before
// replacing output that exists. Everything it shows is read from the state's
// render settings at each paint, so an answer of the save dialog or a preset
// chosen elsewhere shows on the next frame; the dialog never writes a file.
#include "app/state/panel_context.h"
#include "platform/events.h"
#include "ui/button.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "ui/text_field.h"

#include <functional>
#include <string>
#include <vector>

namespace tarn::app {

// The bitrate field's text as Mbit/s: the leading decimal number, 0
// (automatic) for none, for a value not above 0 or for not a number, at most 400.
double parseBitrate(std::string_view text);
// The field's text for a bitrate: six significant digits, empty for automatic.
std::string bitrateText(double mbits);

class RenderDialog : public ui::Dialog {
public:
  // `available` answers whether a format (0 to 7) can be written; the
  // encoders of this computer when empty.
  explicit RenderDialog(PanelContext context, std::function<bool(int format)> available = {});
  ~RenderDialog() override;

  // The format menu's label of a format index (0 to 7), and whether this
  // computer has an encoder for it.
  static const char* formatLabel(int format);
  static bool formatAvailable(int format);
  // What follows the output name for the format: ".mp4", "_#####.png", the
  // current frame's "_00042.png" (a negative frame: no composition).
  static std::string outputSuffix(int format, std::int64_t frame);
  // The line under the summary that says how the composition's shape
  // differs from the preset's; empty when they agree or without a preset size.
  static std::string shapeNote(const std::string& preset, int presetWidth, int presetHeight,
                               int compWidth, int compHeight);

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

  gfx::Rect motionBlurBox() const { return motionBlurBox_; }
  gfx::Rect alphaBox() const { return alphaBox_; }
  gfx::Rect audioBox() const { return audioBox_; }
  gfx::Rect presetBox() const { return presetBox_; }
  gfx::Rect formatBox() const { return formatBox_; }
  gfx::Rect profileBox() const { return profileBox_; }
  gfx::Rect samplesBox() const { return samplesBox_; }
  ui::SearchField* bitrateField() const { return bitrateField_; }
  ui::Button* changeButton() const { return changeButton_; }
  ui::SearchField* nameField() const { return nameField_; }
  ui::Button* cancelButton() const { return cancelButton_; }
  ui::Button* renderButton() const { return renderButton_; }
  const std::vector<std::string>& shownTexts() const { return shownTexts_; }

private:
  void showMenu(const gfx::Rect& anchor, std::vector<ui::MenuItem> items);
  void paintDropdown(ui::Painter& painter, const gfx::Rect& box, const std::string& value) const;
  void paintFormatRow(ui::Painter& painter, int f);
  float paintSummary(ui::Painter& painter, float top, int f);
  void paintOptions(ui::Painter& painter, float top, int f);
  bool available(int format) const;
  int format() const;
  bool noSound() const;

  PanelContext context_;
  std::function<bool(int)> available_;
  // Written by paint; empty (right not above left) when they take no clicks.
  gfx::Rect motionBlurBox_{};
  gfx::Rect alphaBox_{};
  gfx::Rect audioBox_{};
  gfx::Rect presetBox_{};
  gfx::Rect formatBox_{};
  gfx::Rect profileBox_{};
  gfx::Rect samplesBox_{};
  gfx::Point mouse_{-1e9f, -1e9f};
  ui::SearchField* bitrateField_ = nullptr;
  ui::Button* changeButton_ = nullptr;
  ui::SearchField* nameField_ = nullptr;
  ui::Button* cancelButton_ = nullptr;
  ui::Button* renderButton_ = nullptr;
  // The notes and hints the last paint showed, in order (the summary, the
  // preset's notes, the description, the bitrate and checkbox texts), for
  // whoever checks what the user was told.
  std::vector<std::string> shownTexts_;
};

} // namespace tarn::app
