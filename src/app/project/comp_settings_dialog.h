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

  core::ObjectId comp() const { return comp_; }
  ui::SearchField* nameField() const { return nameField_; }
  ui::SearchField* widthField() const { return widthField_; }
  ui::SearchField* heightField() const { return heightField_; }
  ui::SearchField* rateField() const { return rateField_; }
  TimecodeField* durationField() const { return durationField_; }
  std::int64_t durationFrames() const { return durationFrames_; }
  core::Rational durationRate() const { return durationRate_; }
  ui::Segmented* durationMode() const { return durationMode_; }
  bool autoDuration() const { return autoDuration_; }
  gfx::Rect swatchRect() const { return swatchRect_; }
  const std::string& error() const { return error_; }
  bool isNew() const { return isNew_; }
  bool applied() const { return applied_; }

private:
  PanelContext context_;
  core::ObjectId comp_ = 0;
  ui::SearchField* nameField_ = nullptr;
  ui::SearchField* widthField_ = nullptr;
  ui::SearchField* heightField_ = nullptr;
  ui::SearchField* rateField_ = nullptr;
  TimecodeField* durationField_ = nullptr;
  std::int64_t durationFrames_ = 1;
  core::Rational durationRate_{30, 1};
  ui::Button* sizePresetsButton_ = nullptr;
  ui::Button* ratePresetsButton_ = nullptr;
  ui::Button* cancelButton_ = nullptr;
  ui::Button* okButton_ = nullptr;
  ui::Segmented* durationMode_ = nullptr;
  bool autoDuration_ = false;
  core::Color background_{0, 0, 0, 1};
  gfx::Rect swatchRect_;
  std::string error_;
  bool isNew_ = false;
  bool applied_ = false;
};

} // namespace tarn::app
