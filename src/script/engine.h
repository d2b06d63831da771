#pragma once
// The script engine: one JavaScript context that offers scripts the command
// table through "__tarn_call" and runs the script API prelude on creation.
#include "script/api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {
class Document;
}

namespace tarn::script {

// The heap a script engine may use before its scripts fail with an
// out-of-memory error instead of taking the application down.
inline constexpr std::size_t kScriptHeapLimitBytes = std::size_t{512} << 20;

struct RunResult {
  bool ok = true;
  std::string message;
  int line = 0;
};

// Closes, when it ends, every undo level opened after it was made, so no run
// or call leaves a group open (an interrupt cannot be caught by the script
// that would have closed it). A Document replaced meanwhile has depth 0 and
// is left alone.
class UndoDepthGuard {
public:
  explicit UndoDepthGuard(core::Document* document);
  ~UndoDepthGuard();
  UndoDepthGuard(const UndoDepthGuard&) = delete;
  UndoDepthGuard& operator=(const UndoDepthGuard&) = delete;

private:
  core::Document* document_;
  std::int32_t depth_;
};

// Closes undo levels until the depth is at most `depth`; never throws.
void closeUndoLevels(core::Document& document, std::int32_t depth);

class Engine {
public:
  struct State;
  using Native = std::function<std::string(const std::vector<std::string>&)>;

  // Its scripts fail with an out-of-memory error past `heapLimitBytes` of
  // their own, whatever other engines on the thread hold.
  explicit Engine(Api& api, std::size_t heapLimitBytes = kScriptHeapLimitBytes);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Makes fn callable from JavaScript as the global function `name`.
  void define(const std::string& name, Native fn);
  RunResult run(std::string_view text, const std::string& name, double limitSeconds);
  // Calls a global function with string arguments; reply (when given)
  // receives its result as text, empty for undefined.
  RunResult call(const std::string& function, const std::vector<std::string>& args, std::string* reply,
                 double limitSeconds);

  // The outcome of running the prelude; nothing should run when it failed.
  RunResult startResult;

private:
  std::unique_ptr<State> state_;
};

// One complete script run in a fresh engine, as one undo step named
// undoGroup (when not empty and no group is open yet).
RunResult runScript(Api& api, std::string_view text, const std::string& name, const std::string& undoGroup,
                    double limitSeconds, bool rollBackOnFailure);

// The script API that the engine runs before anything else.
std::string_view preludeText();

} // namespace tarn::script
