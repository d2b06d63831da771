/*
 * Evaluates the expressions of properties in JavaScript, with one engine per thread. The installed
 * hook finds the thread's engine, which compiles the text or takes it from its cache, pushes a
 * frame that tells the natives where and when they are, calls the function and converts the answer
 * to the property's own kind. An expression may cause further evaluations on the same engine; they
 * stack up frames and share the outermost one's deadline. Failures become texts in a store common
 * to all threads, where lastError finds them by property.
 */
#include "script/expr/engine.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/base/numeric.h"
#include "core/base/thread_pool.h"
#include "core/editing/menus.h"
#include "core/model/expression_hook.h"
#include "script/expr/embedded_scripts.h"
#include "script/expr/natives.h"

namespace tarn::expr {
namespace {

using Clock = std::chrono::steady_clock;

// Expressions are short; a runaway allocation stops here, not in the system.
constexpr std::size_t kHeapLimit = 256u << 20;

const char* const kNotStarted = "The expression engine failed to start";
const char* const kOnPath = "Expressions on paths aren't supported yet";
// errorText also searches for this text to recognise a cycle, so no other message may contain it.
const char* const kCycle = "The expression refers to itself (a cycle of expressions)";
const char* const kTooLong = "The expression took too long (endless loop?)";
const char* const kMustBe = "Expression result must be ";

js::Options engineOptions() {
  js::Options options;
  options.heapLimitBytes = kHeapLimit;
  return options;
}

// Lets true and false through as well as numbers, but refuses NaN, infinity and text that merely
// looks like a number.
bool isFiniteScalar(const js::Value& v) {
  return (v.isNumber() || v.isBoolean()) && std::isfinite(v.number());
}

// The latest error of each failing property, keyed by refText. The mutex guards the map, since
// engines on several threads report here.
struct ErrorStore {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> errors;
  // The number of entries, read without the lock: an evaluation that
  // succeeds has nothing to remove while the store is empty.
  std::atomic<std::size_t> size{0};
};

ErrorStore& errorStore() {
  static ErrorStore store;
  return store;
}

// Removes the property's entry, if there is one.
void clearError(const core::PropertyRef& ref) {
  // The acquire load pairs with the release store in storeError. Reading zero spares the usual
  // successful evaluation both the building of the key and the lock.
  ErrorStore& store = errorStore();
  if (store.size.load(std::memory_order_acquire) == 0) return;
  storeError(refText(ref), std::string());
}

// The identity expression "value" answers the keyframed value at the time
// the runtime would read it (through seconds and back). Only finite numbers
// are answered here: the engine's own path gives every other case its
// conversion and its error text.
std::optional<core::Value> identityValue(const core::Property& property, core::Time t) {
  std::string_view text = property.expression;
  // std::isspace is undefined for negative values, which a plain char can hold in non-ASCII text,
  // hence the cast.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // " value " matches after trimming, while "value;" or "value + 0" takes the way through the
  // engine.
  if (text != "value") return std::nullopt;
  core::Value v = property.keyframeValueAt(core::secondsToTime(core::toSeconds(t)));
  switch (core::valueKind(v)) {
  case core::ValueKind::Float:
    if (std::isfinite(std::get<double>(v))) return v;
    break;
  case core::ValueKind::Vec2: {
    const auto& p = std::get<core::Vec2>(v);
    if (std::isfinite(p.x) && std::isfinite(p.y)) return v;
    break;
  }
  case core::ValueKind::Color: {
    const auto& c = std::get<core::Color>(v);
    if (std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a))
      return v;
    break;
  }
  default:
    break;
  }
  return std::nullopt;
}

} // namespace

Engine::Engine() : context_(engineOptions()) {
  // Natives hold pointers to the innermost frame while nested evaluations
  // push more: the stack never grows past its reserve.
  frames_.reserve(kMaxNesting + 1);
  // Cast to the base before it is stored: a pointer that travels untyped must come back as the
  // type it went in as.
  context_.setOpaque(static_cast<NativeHost*>(this));
  registerNatives(context_);
  // Every thread's engine runs the same two scripts: they are compiled once
  // for the process.
  started_ = context_.evaluateShared(acornSource(), "acorn.js") &&
             context_.evaluateShared(runtimeSource(), "runtime.js");
  wrapFunction_ = context_.global("__wrap");
  resultFunction_ = context_.global("__result");
  // If either function is missing the engine stays unstarted, and evaluate answers kNotStarted
  // instead of calling into it.
  started_ = started_ && wrapFunction_.isFunction() && resultFunction_.isFunction();
  // Joins a compiled expression with the result conversion, so that one
  // call into the engine does both.
  if (started_) {
    // Two steps: the outer function binds the result conversion r once per engine, and the
    // function it returns is applied by compile to each compiled expression f.
    std::optional<js::Value> join = context_.evaluate(
        "(function (r) { return function (f) { return function () { return r(f()); }; }; })",
        "join.js");
    js::Value args[] = {resultFunction_};
    std::optional<js::Value> joiner = join ? context_.call(*join, args) : std::nullopt;
    if (joiner) joinFunction_ = std::move(*joiner);
    started_ = joinFunction_.isFunction();
  }
}

// The cached functions belong to the context, so they are let go while it still exists.
Engine::~Engine() {
  compiled_.clear();
  context_.clearDeadline();
}

// Turns an exception into the text shown for the property, with the line inside the expression
// where the stack gives one.
std::string Engine::errorText(const js::Exception& e) const {
  // A cycle fails at the deepest level and every level above passes the
  // failure on: the message stays the cycle's own, not one wrapping per level.
  if (e.text.find(kCycle) != std::string::npos) return kCycle;
  std::string text = e.text;
  // The mark below has 11 characters, so a shorter stack cannot contain it.
  if (e.isError && e.stack.size() > 10) {
    static constexpr std::string_view kMark = "expression:";
    std::size_t pos = e.stack.find(kMark);
    if (pos != std::string::npos) {
      std::int64_t line = 0;
      for (std::size_t i = pos + kMark.size();
           i < e.stack.size() && e.stack[i] >= '0' && e.stack[i] <= '9'; ++i) {
        // A stack entry with "expression:12:5" gives 1, then 12, and stops at the colon. The limit
        // ends the reading long before 64 bits could overflow.
        line = line * 10 + (e.stack[i] - '0');
        if (line > 1'000'000'000) break;
      }
      if (line > 0) text += " (line " + std::to_string(line) + ")";
    }
  }
  // Replaces the whole text, so a line number added above is dropped for a timeout.
  if (text.rfind("InternalError: interrupted", 0) == 0) text = kTooLong;
  return text;
}

// Has __wrap rewrite the text into source, evaluates that to a function and joins it with the
// result conversion. The cache key is the text alone, so properties with equal expressions share
// one function and anything specific to a property must come from the frame. Failures aren't
// cached: a faulty text is compiled again each time.
std::optional<js::Value> Engine::compile(const std::string& text, std::string& error) {
  if (auto it = compiled_.find(text); it != compiled_.end()) return it->second;
  // Emptied only between evaluations, so nothing running loses its function.
  if (compiled_.size() > kCompileCacheLimit && frames_.empty()) compiled_.clear();
  // The rewrite and compile run in JavaScript too: an outermost one gets a
  // deadline of its own so that no text can hang the thread (nested ones run
  // under the outer deadline).
  struct CompileDeadline {
    js::Context* context = nullptr;
    ~CompileDeadline() {
      if (context) context->clearDeadline();
    }
  } compileDeadline;
  // No frame has been pushed yet for an outermost expression, so an empty stack identifies it.
  // This deadline is cleared on return, and evaluate then arms a new one for the run itself.
  if (frames_.empty()) {
    context_.setDeadline(Clock::now() + kTimeLimit);
    compileDeadline.context = &context_;
  }
  js::Value args[] = {context_.text(text)};
  std::optional<js::Value> source = context_.call(wrapFunction_, args);
  if (!source) {
    error = errorText(context_.lastException());
    return std::nullopt;
  }
  std::optional<std::string> sourceText = source->text();
  if (!sourceText) {
    error = kNotStarted;
    return std::nullopt;
  }
  // errorText looks for this name in the stack to find the line, so the two must agree.
  std::optional<js::Value> fn = context_.evaluate(*sourceText, "expression");
  if (!fn) {
    error = errorText(context_.lastException());
    return std::nullopt;
  }
  js::Value args2[] = {std::move(*fn)};
  std::optional<js::Value> joined = context_.call(joinFunction_, args2);
  if (!joined) {
    error = errorText(context_.lastException());
    return std::nullopt;
  }
  compiled_.emplace(text, *joined);
  return joined;
}

Result Engine::evaluate(const core::Project& project, const core::PropertyRef& ref, core::Time t) {
  const core::Property* property = project.findProperty(ref);
  if (!property) return Result{};
  return evaluate(project, ref, *property, t);
}

// A result with neither value nor error means that there is no expression to apply. The checks run
// from cheap to costly, and the engine is entered only after all of them.
Result Engine::evaluate(const core::Project& project, const core::PropertyRef& ref,
                        const core::Property& found, core::Time t) {
  Result result;
  const core::Property* property = &found;
  if (property->expression.empty()) return result;
  if (!started_) {
    result.error = kNotStarted;
    return result;
  }
  if (core::valueKind(property->value) == core::ValueKind::Path) {
    result.error = kOnPath;
    return result;
  }
  // Cycles are recognised by depth alone: A reading B reading A keeps adding frames until the
  // limit is reached. The check also keeps frames_ within its reserved size.
  if (frames_.size() >= static_cast<std::size_t>(kMaxNesting)) {
    result.error = kCycle;
    return result;
  }

  if (std::optional<core::Value> same = identityValue(*property, t)) {
    result.value = std::move(*same);
    return result;
  }

  // Must be read before the push below, after which the stack is never empty.
  const bool outermost = frames_.empty();
  std::string compileError;
  std::optional<js::Value> fn = compile(property->expression, compileError);
  if (!fn) {
    result.error = compileError;
    return result;
  }

  EvalFrame frame;
  frame.project = &project;
  frame.ref = ref;
  frame.time = t;
  // Without a comp or with a zero denominator the frame keeps its default rate. A rate of
  // 30000/1001 gives about 29.97.
  if (const core::CompData* comp = project.findComp(ref.comp); comp && comp->frameRate.den != 0) {
    frame.fps = static_cast<double>(comp->frameRate.num) / static_cast<double>(comp->frameRate.den);
  }
  if (outermost) {
    deadline_ = Clock::now() + kTimeLimit;
    context_.setDeadline(deadline_);
  }
  frames_.push_back(std::move(frame));

  // Pops the frame on every way out, including a throw. The deadline goes only with the last
  // frame, because a nested evaluation must leave the outer one's limit running.
  struct PopFrame {
    Engine* engine;
    ~PopFrame() {
      engine->frames_.pop_back();
      if (engine->frames_.empty()) engine->context_.clearDeadline();
    }
  } pop{this};

  std::optional<js::Value> plain = context_.call(*fn);
  if (!plain) {
    result.error = errorText(context_.lastException());
    return result;
  }
  result.value = toValue(*plain, *property, result.error);
  return result;
}

js::Value Engine::toJs(const core::Value& v) {
  switch (core::valueKind(v)) {
  case core::ValueKind::Float:
    return context_.number(std::get<double>(v));
  case core::ValueKind::Vec2: {
    const auto& p = std::get<core::Vec2>(v);
    return context_.numbers({p.x, p.y});
  }
  case core::ValueKind::Color: {
    const auto& c = std::get<core::Color>(v);
    return context_.numbers({c.r, c.g, c.b, c.a});
  }
  case core::ValueKind::Bool:
    return context_.number(std::get<bool>(v) ? 1 : 0);
  case core::ValueKind::Enum:
    // Scripts count menu entries from 1: the stored index 0 reads as 1, and toValue subtracts it
    // again.
    return context_.number(static_cast<double>(std::get<std::int64_t>(v)) + 1);
  case core::ValueKind::String:
    return context_.text(std::get<std::string>(v));
  case core::ValueKind::Path:
    break;
  }
  return context_.null();
}

// The kind of the property's stored value, not that of the script's answer, decides the
// conversion. A mismatch returns nothing and puts the reason in error.
std::optional<core::Value> Engine::toValue(const js::Value& v, const core::Property& property,
                                           std::string& error) {
  switch (core::valueKind(property.value)) {
  case core::ValueKind::Float: {
    if (isFiniteScalar(v)) return v.number();
    // A list with one number passes too, so [5] gives 5.
    auto n = v.numbers();
    if (n && n->size() == 1) return (*n)[0];
    error = std::string(kMustBe) + "a number (of dimension 1)";
    return std::nullopt;
  }
  case core::ValueKind::Vec2: {
    auto n = v.numbers();
    // Further components are dropped: [1, 2, 3] gives (1, 2).
    if (n && n->size() >= 2) return core::Vec2{(*n)[0], (*n)[1]};
    error = std::string(kMustBe) + "of dimension 2, not " + std::to_string(n ? n->size() : 1);
    return std::nullopt;
  }
  case core::ValueKind::Color: {
    auto n = v.numbers();
    // Three components are enough; the alpha is then 1.
    if (n && n->size() >= 3)
      return core::Color{(*n)[0], (*n)[1], (*n)[2], n->size() > 3 ? (*n)[3] : 1.0};
    error = std::string(kMustBe) + "a colour of dimension 4";
    return std::nullopt;
  }
  case core::ValueKind::Bool:
    if (isFiniteScalar(v)) return v.number() != 0;
    error = std::string(kMustBe) + "a number (0 or 1)";
    return std::nullopt;
  case core::ValueKind::Enum: {
    if (!isFiniteScalar(v)) {
      error = std::string(kMustBe) + "a menu index";
      return std::nullopt;
    }
    std::int64_t count = static_cast<std::int64_t>(core::menuOptions(property.match).size());
    // With fewer than two options there is nothing to choose, so any finite number gives the first
    // index.
    if (count < 2) return std::int64_t{0};
    // With three options 2.6 rounds to 3 and gives index 2, 9 is held at 2, and 0 or less gives 0.
    // The smallest integer is left as it is because subtracting 1 would overflow.
    std::int64_t index = core::saturateToInt64(std::round(v.number()));
    index = index == INT64_MIN ? INT64_MIN : index - 1;
    if (index < 0) index = 0;
    if (index > count - 1) index = count - 1;
    return index;
  }
  case core::ValueKind::String: {
    // Undefined is refused first, as it could otherwise turn into the text "undefined".
    if (!v.isUndefined()) {
      if (auto text = v.text()) return *text;
    }
    error = std::string(kMustBe) + "text";
    return std::nullopt;
  }
  case core::ValueKind::Path:
    break;
  }
  return std::nullopt;
}

// Being per thread, the engine needs no lock for its frames and its cache, but each thread
// compiles an expression for itself.
Engine& threadEngine() {
  thread_local Engine engine;
  return engine;
}

Result evaluateHook(const core::Project& project, const core::PropertyRef& ref, core::Time t) {
  const core::Property* property = project.findProperty(ref);
  if (!property) {
    // A property that is gone must not keep an old error.
    storeError(refText(ref), std::string());
    return Result{};
  }
  return evaluateHook(project, ref, *property, t);
}

Result evaluateHook(const core::Project& project, const core::PropertyRef& ref,
                    const core::Property& property, core::Time t) {
  Result result;
  try {
    // If building the engine throws, the thread's next call tries to build it again.
    result = threadEngine().evaluate(project, ref, property, t);
  } catch (const std::exception&) {
    // The thread could not get an engine at all.
    result = Result{};
    if (!property.expression.empty()) result.error = kNotStarted;
  }
  // No value and no error, as for an empty expression, also removes the entry, since storeError
  // erases on empty text.
  if (result.value)
    clearError(ref);
  else
    storeError(refText(ref), result.error);
  return result;
}

bool prepareThreadEngines() {
  // Atomic because the pool's threads may write it at the same time; they only ever set it to
  // false.
  std::atomic<bool> allStarted{true};
  try {
    // The calling thread's engine first: the engine layer then outlives the
    // pool at exit, so the pool's engines end while it is still there.
    if (!threadEngine().started()) allStarted = false;
    core::runOnEveryThread([&] {
      if (!threadEngine().started()) allStarted = false;
    });
  } catch (const std::exception&) {
    return false;
  }
  return allStarted;
}

void install() {
  // The evaluator hands on just the value; the error text stays in the store for lastError.
  core::setExpressionEvaluator(
      [](const core::Project& project, const core::PropertyRef& ref, const core::Property& property,
         core::Time t) { return evaluateHook(project, ref, property, t).value; });
  prepareThreadEngines();
}

std::string lastError(const core::PropertyRef& ref) {
  std::string key = refText(ref);
  ErrorStore& store = errorStore();
  std::lock_guard lock(store.mutex);
  auto it = store.errors.find(key);
  // Returns a copy, as another thread may change the entry once the lock is released.
  return it == store.errors.end() ? std::string() : it->second;
}

void storeError(const std::string& refText, const std::string& error) {
  ErrorStore& store = errorStore();
  std::lock_guard lock(store.mutex);
  if (error.empty())
    store.errors.erase(refText);
  else
    store.errors[refText] = error;
  // Written while the lock is held, so that the count follows the map's changes in order.
  store.size.store(store.errors.size(), std::memory_order_release);
}

} // namespace tarn::expr
