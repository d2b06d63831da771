#pragma once
// "Composition Settings": the active composition's name, size, frame rate,
// duration (fixed or automatic) and background. It also finishes a
// composition that New Composition has just made: OK folds the settings into
// that step, Cancel undoes the creation.
#include "app/project/timecode_field.h"
#include "app/state/panel_context.h"
#include "ui/button.h"
#include "ui/dialog.h"
#include "ui/segmented.h"
#include "ui/text_field.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarn::app {

// The frame count that keeps `frames` at `from` the same length at `to`, to
// the nearest frame and at least 1; 128-bit intermediates so that long
// durations cannot overflow. None when either rate has no frames (a
// numerator or denominator below 1).
std::optional<std::int64_t> convertFrameCount(std::int64_t frames, core::Rational from,
                                              core::Rational to);
// frames at rate as ticks, or nullopt when it does not fit in a time or the
// rate has no frames.
std::optional<core::Time> framesToTime(std::int64_t frames, core::Rational rate);

class CompSettingsDialog : public ui::Dialog {
public:
  explicit CompSettingsDialog(PanelContext context);
  ~CompSettingsDialog() override;

  void apply();
  void rateChanged();
  void setAuto(bool on);
  void openMenu(int which, const gfx::Rect& anchor);

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onMouseDown(const ui::MouseEvent& e) override;
  bool onKeyDown(const ui::KeyEvent& e) override;

  PanelContext context;
  core::ObjectId comp = 0;
  ui::SearchField* nameField = nullptr;
  ui::SearchField* widthField = nullptr;
  ui::SearchField* heightField = nullptr;
  ui::SearchField* rateField = nullptr;
  TimecodeField* durationField = nullptr;
  std::int64_t durationFrames = 1;
  core::Rational durationRate{30, 1};
  ui::Button* sizePresetsButton = nullptr;
  ui::Button* ratePresetsButton = nullptr;
  ui::Button* cancelButton = nullptr;
  ui::Button* okButton = nullptr;
  ui::Segmented* durationMode = nullptr;
  bool autoDuration = false;
  core::Color background{0, 0, 0, 1};
  gfx::Rect swatchRect;
  std::string error;
  bool isNew = false;
  bool applied = false;
};

} // namespace tarn::app
