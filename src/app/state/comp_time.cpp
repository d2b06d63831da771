#include "app/state/comp_time.h"

#include "core/model/layer_size.h"

#include <algorithm>

namespace tarn::app {

namespace {

// Frame number of a time at the composition's rate, rounding toward minus
// infinity.
std::int64_t framesAt(core::Time t, const core::CompData& comp) {
  return core::timeToFrame(t, core::Rational{comp.frameRate.num, comp.frameRate.den});
}

} // namespace

const core::CompData* CompTime::activeCompData() const {
  const core::ObjectId active = navigation_.activeComp();
  if (active == 0) return nullptr;
  // Asked several times a frame: remember where the composition was found
  // and look there first, so a project of thousands of items is not searched
  // each time.
  const auto& items = doc_.project.items;
  if (hint_ < items.size() && items[hint_].id == active) return items[hint_].comp();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id == active) {
      hint_ = i;
      return items[i].comp();
    }
  }
  return nullptr;
}

std::int64_t CompTime::frameCount() const {
  const core::CompData* comp = activeCompData();
  if (!comp) return 1;
  return std::max<std::int64_t>(1, framesAt(comp->duration, *comp));
}

std::pair<std::int32_t, std::int32_t> CompTime::frameRate() const {
  const core::CompData* comp = activeCompData();
  if (!comp) return {30, 1};
  return {comp->frameRate.num, comp->frameRate.den};
}

core::Time CompTime::frameToTime(std::int64_t frame) const {
  const auto [num, den] = frameRate();
  return core::frameTime(frame, core::Rational{num, den});
}

std::int64_t CompTime::setFrame(std::int64_t frame) {
  return playback_.setFrame(frame, frameCount());
}

core::Time CompTime::currentTime() const {
  return frameToTime(playback_.frame());
}

std::pair<std::int64_t, std::int64_t> CompTime::playRange() const {
  const core::CompData* comp = activeCompData();
  if (!comp) return {0, 1};
  const auto [start, end] = core::workAreaRange(*comp);
  const std::int64_t first = framesAt(start, *comp);
  const std::int64_t last = framesAt(end, *comp);
  const std::int64_t stop = std::min(frameCount(), std::max(first + 1, last));
  return {first, stop};
}

} // namespace tarn::app
