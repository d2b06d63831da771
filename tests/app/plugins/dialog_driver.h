#pragma once
// Shows a plug-in dialog over a control fixture as the window does (centred,
// modal) and clicks in it as a user would.
#include "ui/control_fixture.h"
#include "ui/host.h"

#include <memory>
#include <utility>

namespace tarn::app::testing {

template <class D, class... Args> D* showDialog(ui::testing::ControlFixture& ui, Args&&... args) {
  auto dialog = std::make_unique<D>(std::forward<Args>(args)...);
  D* raw = dialog.get();
  dialog->centerIn(ui.host.root()->bounds);
  ui.host.pushOverlay(std::move(dialog), true);
  return raw;
}

inline void click(ui::testing::ControlFixture& ui, gfx::Point p) {
  ui.move(p.x, p.y);
  ui.press(p.x, p.y);
  ui.release(p.x, p.y);
}

inline gfx::Point middle(const gfx::Rect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace tarn::app::testing
