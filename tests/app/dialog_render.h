#pragma once
// The render dialog's export, driven from a program test's loop: the top
// bar's Render button opens the dialog, the dialog's own Render button
// starts the job once the dialog has been painted, and each later iteration
// only looks at the job's state, since the job runs off the loop.
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/state/app_state.h"
#include "app/window/main_window.h"
#include "app/window/render_dialog.h"
#include "app/window/top_bar.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tarn::testing {

class DialogRender {
public:
  void open(app::ProgramFrame& frame, app::MainWindow& window) {
    clickCentre(frame.window, window.topBar()->renderButton()->bounds);
    openedAt_ = frame.index;
    phase_ = Opening;
  }

  // One iteration; true once the render ended (`output` set) or was given up.
  bool step(app::ProgramFrame& frame) {
    if (phase_ == Opening) {
      auto* dialog = topDialog<app::RenderDialog>(frame.host);
      if (!dialog) {
        if (frame.index <= openedAt_ + 30) return false;
        status = "the render dialog did not open";
        phase_ = Over;
        return true;
      }
      if (frame.index < openedAt_ + 3) return false; // laid out and painted
      clickCentre(frame.window, dialog->renderButton()->bounds);
      start_ = std::chrono::steady_clock::now();
      phase_ = Running;
      return false;
    }
    if (phase_ == Running) {
      if (frame.state.statusLine().text().rfind("Rendered ", 0) != 0) {
        if (std::chrono::steady_clock::now() - start_ < std::chrono::minutes(2)) return false;
        status = frame.state.exports().renderProgressText();
      } else {
        status = frame.state.statusLine().text();
        output = frame.state.exports().renderOutput();
      }
      phase_ = Over;
    }
    return true;
  }

  std::string output; // the file written; empty when the render did not end
  std::string status; // the status line at the end, or why it was given up

private:
  enum Phase { Idle, Opening, Running, Over };
  Phase phase_ = Idle;
  std::uint64_t openedAt_ = 0;
  std::chrono::steady_clock::time_point start_;
};

} // namespace tarn::testing
