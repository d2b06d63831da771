#pragma once
// The active composition's time, read from the document, the navigation and
// the playhead alone: whoever holds those parts answers the time commands
// with it, the state and the panels' tests alike.
#include "app/state/panel_context.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tarn::app {

class CompTime final : public TimeCommands {
public:
  CompTime(const core::Document& doc, const Navigation& navigation, Playback& playback)
      : doc_(doc), navigation_(navigation), playback_(playback) {}

  const core::CompData* activeCompData() const override;
  // At least 1; 1 without a composition.
  std::int64_t frameCount() const override;
  core::Time frameToTime(std::int64_t frame) const override;
  core::Time currentTime() const override;
  std::int64_t setFrame(std::int64_t frame) override;
  // The active composition's rate as numerator and denominator; 30/1
  // without one.
  std::pair<std::int32_t, std::int32_t> frameRate() const override;
  // The frames [first, end) of the work area, at least one frame long.
  std::pair<std::int64_t, std::int64_t> playRange() const override;

private:
  const core::Document& doc_;
  const Navigation& navigation_;
  Playback& playback_;
  // Where the active composition was found last.
  mutable std::size_t hint_ = 0;
};

} // namespace tarn::app
