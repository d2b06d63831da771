#include "script/engine.h"

#include "core/base/numeric.h"
#include "core/document/document.h"
#include "script/js/context.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>

namespace tarn::script {

namespace {
using Clock = std::chrono::steady_clock;
const char* const kPreludeName = "tarn.js";
const char* const kInterrupted = "InternalError: interrupted";
const char* const kOutOfMemory = "InternalError: out of memory";
} // namespace

void closeUndoLevels(core::Document& document, std::int32_t depth) {
  while (document.groupDepth() > depth) {
    std::int32_t before = document.groupDepth();
    try {
      document.endUndoGroup();
    } catch (...) {
      // The level is closed even when committing it fails.
    }
    if (document.groupDepth() >= before) break;
  }
}

UndoDepthGuard::UndoDepthGuard(core::Document* document)
    : document_(document), depth_(document ? document->groupDepth() : 0) {}

UndoDepthGuard::~UndoDepthGuard() {
  if (document_) closeUndoLevels(*document_, depth_);
}

struct Engine::State {
  Api* api = nullptr;
  std::unique_ptr<js::Context> context;
  std::optional<Clock::time_point> deadline;
  std::vector<std::pair<std::string, Native>> natives;
  std::string scriptName;
  std::size_t heapLimitBytes = kScriptHeapLimitBytes;
};

namespace {

Engine::State& stateOf(js::Call& call) { return *static_cast<Engine::State*>(call.opaque()); }

std::string upToZero(std::string text) {
  auto zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

std::string argText(js::Call& call, unsigned i) { return upToZero(call.text(i).value_or(std::string())); }

bool callCommand(js::Call& call) {
  Engine::State& s = stateOf(call);
  std::string command = argText(call, 0);
  std::string args = argText(call, 1);
  try {
    std::string reply = dispatch(*s.api, command, args);
    if (reply == "null") call.returnText("");
    else call.returnText(upToZero(std::move(reply)));
    return true;
  } catch (const std::exception& e) {
    return call.fail(e.what());
  } catch (...) {
    return call.fail("the command " + command + " failed");
  }
}

bool callNative(js::Call& call) {
  Engine::State& s = stateOf(call);
  int index = call.magic();
  if (index < 0 || static_cast<std::size_t>(index) >= s.natives.size()) return call.fail("unknown native");
  const auto& [name, fn] = s.natives[static_cast<std::size_t>(index)];
  if (!fn) return call.fail("the native " + name + " has no function");
  std::vector<std::string> args;
  for (unsigned i = 0; i < call.count(); ++i) args.push_back(argText(call, i));
  try {
    call.returnText(fn(args));
    return true;
  } catch (const std::exception& e) {
    return call.fail(e.what());
  } catch (...) {
    return call.fail("the native " + name + " failed");
  }
}

// The first line number after "name:" in the stack that is above 0.
int lineIn(const std::string& stack, const std::string& name) {
  std::string marker = name + ":";
  std::size_t pos = 0;
  while ((pos = stack.find(marker, pos)) != std::string::npos) {
    std::size_t p = pos + marker.size();
    long line = 0;
    while (p < stack.size() && stack[p] >= '0' && stack[p] <= '9' && line < 100000000) {
      line = line * 10 + (stack[p] - '0');
      ++p;
    }
    if (line > 0) return static_cast<int>(line);
    ++pos;
  }
  return 0;
}

RunResult describe(const js::Exception& e, const std::string& name) {
  RunResult r;
  r.ok = false;
  r.message = upToZero(e.text);
  if (e.isError) r.line = lineIn(e.stack, name);
  // A script that does not compile never ran, so no stack names it; the
  // engine still knows the file and line of the fault.
  if (e.isError && r.line <= 0 && e.stack.empty() && e.fileName == name) r.line = e.line;
  if (r.line > 0) r.message += " (line " + std::to_string(r.line) + ")";
  return r;
}

std::string wholeSeconds(double limit) {
  if (!std::isfinite(limit)) return "0";
  return std::to_string(core::saturateToInt64(std::trunc(limit)));
}

// Arms the deadline of one run or call and restores the outer one when the
// run or call ends: a nested run never outlives the run around it.
class Deadline {
public:
  Deadline(Engine::State& s, double limitSeconds) : s_(s), outer_(s.deadline) {
    double ms = std::isfinite(limitSeconds) ? std::trunc(limitSeconds * 1000.0) : 0.0;
    ms = std::clamp(ms, 0.0, 1e12); // about 30 years: no overflow of the clock
    Clock::time_point d = Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    if (outer_ && *outer_ < d) d = *outer_;
    s_.deadline = d;
    s_.context->setDeadline(d);
  }
  ~Deadline() {
    s_.deadline = outer_;
    if (outer_) s_.context->setDeadline(*outer_);
    else s_.context->clearDeadline();
  }
  bool passed() const { return s_.deadline && Clock::now() >= *s_.deadline; }

private:
  Engine::State& s_;
  std::optional<Clock::time_point> outer_;
};

// For one call: undo.end may close only the levels the call opens, never
// a group held by whoever called it.
class UndoBase {
public:
  explicit UndoBase(Api& api) : api_(api), outer_(api.undoBaseDepth) {
    if (api.document) api.undoBaseDepth = api.document->groupDepth();
  }
  ~UndoBase() { api_.undoBaseDepth = outer_; }
  UndoBase(const UndoBase&) = delete;
  UndoBase& operator=(const UndoBase&) = delete;

private:
  Api& api_;
  std::int32_t outer_;
};

bool wasInterrupted(const js::Exception& e, const Deadline& d) { return e.text == kInterrupted && d.passed(); }

// The message of a run or call that the engine stopped for its memory.
std::optional<std::string> memoryMessage(const js::Exception& e, std::size_t limitBytes) {
  if (e.text != kOutOfMemory) return std::nullopt;
  return "the script used more than " + std::to_string(limitBytes >> 20) +
         " MB of memory and was stopped";
}

} // namespace

Engine::Engine(Api& api, std::size_t heapLimitBytes) : state_(std::make_unique<State>()) {
  state_->api = &api;
  state_->heapLimitBytes = heapLimitBytes;
  js::Options options;
  options.heapLimitBytes = heapLimitBytes;
  try {
    state_->context = std::make_unique<js::Context>(options);
    state_->context->setOpaque(state_.get());
    state_->context->defineNative("__tarn_call_native", 2, callCommand);
  } catch (const std::exception& e) {
    startResult = RunResult{false, std::string("the script API failed to start: ") + e.what(), 0};
    state_->context.reset();
    return;
  }
  // The checked entry point: fewer than two arguments is a TypeError, and
  // the raw native does not stay reachable under its own name.
  static const char* const bridge =
      "(function (send) {\n"
      "  globalThis.__tarn_call = function __tarn_call(command, args) {\n"
      "    if (arguments.length < 2) throw new TypeError(\"__tarn_call(command, args)\");\n"
      "    return send(command, args);\n"
      "  };\n"
      "})(__tarn_call_native);\n"
      "delete globalThis.__tarn_call_native;\n";
  RunResult r = run(bridge, kPreludeName, 10.0);
  if (r.ok) r = run(preludeText(), kPreludeName, 10.0);
  if (!r.ok) r.message = "the script API failed to start: " + r.message;
  startResult = r;
}

Engine::~Engine() = default;

void Engine::define(const std::string& name, Native fn) {
  if (!state_->context) return;
  state_->natives.emplace_back(name, std::move(fn));
  state_->context->defineNative(name.c_str(), 1, callNative, static_cast<int>(state_->natives.size() - 1));
}

RunResult Engine::run(std::string_view text, const std::string& name, double limitSeconds) {
  State& s = *state_;
  if (!s.context) return startResult;
  UndoDepthGuard guard(s.api->document);
  UndoBase base(*s.api);
  Deadline deadline(s, limitSeconds);
  if (name != kPreludeName) s.scriptName = name;
  RunResult result;
  if (!s.context->evaluate(text, name.c_str())) {
    const js::Exception& e = s.context->lastException();
    result = describe(e, name);
    if (wasInterrupted(e, deadline)) {
      result.message = "the script ran longer than " + wholeSeconds(limitSeconds) + " s and was stopped";
      if (result.line > 0) result.message += " (line " + std::to_string(result.line) + ")";
    } else if (auto memory = memoryMessage(e, s.heapLimitBytes)) {
      result.message = *memory;
    }
  }
  return result;
}

RunResult Engine::call(const std::string& function, const std::vector<std::string>& args, std::string* reply,
                       double limitSeconds) {
  State& s = *state_;
  if (!s.context) return startResult;
  UndoDepthGuard guard(s.api->document);
  UndoBase base(*s.api);
  Deadline deadline(s, limitSeconds);
  RunResult result;
  js::Value fn = s.context->global(function.c_str());
  if (!fn.isFunction()) return RunResult{false, function + " isn't defined", 0};
  std::vector<js::Value> values;
  values.reserve(args.size());
  for (const std::string& a : args) values.push_back(s.context->text(a));
  std::optional<js::Value> value = s.context->call(fn, values);
  if (!value) {
    const js::Exception& e = s.context->lastException();
    result = describe(e, s.scriptName.empty() ? "(no script)" : s.scriptName);
    if (wasInterrupted(e, deadline))
      result.message = "the script ran longer than " + wholeSeconds(limitSeconds) + " s and was stopped";
    else if (auto memory = memoryMessage(e, s.heapLimitBytes))
      result.message = *memory;
  } else if (reply) {
    *reply = value->isUndefined() ? std::string() : upToZero(value->text().value_or(std::string()));
  }
  // Promise jobs the call queued; a failing one stops the rest until the next call.
  s.context->runJobs();
  return result;
}

RunResult runScript(Api& api, std::string_view text, const std::string& name, const std::string& undoGroup,
                    double limitSeconds, bool rollBackOnFailure) {
  core::Document* doc = api.document;
  bool opened = false;
  std::int32_t depthBefore = doc ? doc->groupDepth() : 0;
  std::string outerName = api.undoGroupName;
  std::int32_t outerBase = api.undoBaseDepth;
  if (doc && !undoGroup.empty() && doc->groupDepth() <= 0) {
    doc->beginUndoGroup(undoGroup);
    api.undoGroupName = undoGroup;
    opened = true;
  }
  // undo.end may close only what the script opens from here on.
  api.undoBaseDepth = doc ? doc->groupDepth() : 0;
  const bool outerLost = api.undoLevelsLost;
  api.undoLevelsLost = false;
  // A run that may be rolled back keeps the history as it was before the
  // script first moves through it with undo or redo.
  std::optional<core::Document::Snapshot> before;
  std::function<void()> outerHook = api.beforeHistoryMove;
  if (opened && rollBackOnFailure)
    api.beforeHistoryMove = [&] {
      if (!before && doc->groupDepth() > 0) before = doc->snapshotBeforeGroup();
    };

  RunResult result;
  {
    Engine engine(api);
    result = engine.startResult.ok ? engine.run(text, name, limitSeconds) : engine.startResult;
  }

  api.beforeHistoryMove = std::move(outerHook);
  // undo.begin lowers the base when the levels below it went with a
  // Document that an opened project replaced: what is open now belongs to
  // the new project, and neither it nor a snapshot of the old one may be
  // used to roll back.
  const bool groupLost = api.undoLevelsLost;
  api.undoLevelsLost = outerLost || groupLost;
  api.undoBaseDepth = outerBase;
  if (opened) {
    api.undoGroupName.clear();
    // api.document still points at the application's Document; when a
    // project was opened meanwhile its depth is 0 and nothing is closed.
    if (!result.ok && rollBackOnFailure && !groupLost && doc->groupDepth() > 0) {
      if (before)
        doc->restoreSnapshot(std::move(*before));
      else
        doc->cancelUndoGroup();
    }
    closeUndoLevels(*doc, 0);
  } else {
    api.undoGroupName = outerName;
    if (doc) closeUndoLevels(*doc, depthBefore);
  }
  return result;
}

} // namespace tarn::script
