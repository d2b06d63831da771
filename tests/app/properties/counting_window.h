#pragma once
// Window services that count the unbounded drags the rows ask of the window,
// installed on a state while the helper lives.
#include "app/state/app_state.h"
#include "app/state/window_services.h"

namespace tarn::app::testing {

class CountingWindow : public WindowServices {
public:
  explicit CountingWindow(AppState& state) : state_(state) { state_.setWindowServices(this); }
  ~CountingWindow() override { state_.setWindowServices(nullptr); }
  CountingWindow(const CountingWindow&) = delete;
  CountingWindow& operator=(const CountingWindow&) = delete;

  void beginRelativeMouse() override { ++relativeStarts; }

  int relativeStarts = 0;

private:
  AppState& state_;
};

} // namespace tarn::app::testing
