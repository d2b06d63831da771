#pragma once
// What the state asks of what lies outside the state and its window, each
// behind a small interface with a do-nothing base that its owner implements
// and lends to the state (AppState::lend): the platform's file and folder
// dialogs, an export runner besides the state's own job, and a connected
// assistant. Without one lent the state does what no owner does (for the
// dialogs: the window's own, when there is a window).
#include "platform/events.h"

#include <vector>

namespace tarn::app {

// The platform's file and folder dialogs; their answers come back through
// the state's dialog results under the same kind.
class FileDialogs {
public:
  virtual ~FileDialogs() = default;
  virtual void openFile(int /*kind*/, bool /*allowMany*/,
                        const std::vector<platform::FileFilter>& /*filters*/) {}
  virtual void openFolder(int /*kind*/) {}
};

// An export job run by someone other than the state; it counts as a render
// running for the quit and the render card.
class OutsideRender {
public:
  virtual ~OutsideRender() = default;
  virtual bool running() const { return false; }
};

// A connected assistant: its activity (0 none, 1 present, 2 working) and
// its stop request.
class AssistantLink {
public:
  virtual ~AssistantLink() = default;
  virtual int activity() const { return 0; }
  virtual void stop() {}
};

} // namespace tarn::app
