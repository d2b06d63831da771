#pragma once
// The expression engine: one per thread that evaluates property expressions.
// It loads the parser and the expression runtime into its own JavaScript
// context, compiles each expression text once, and runs it under a time limit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/project.h"
#include "core/model/property.h"
#include "script/expr/eval_frame.h"
#include "script/expr/natives.h"
#include "script/js/context.h"
#include "script/js/value.h"

namespace tarn::expr {

inline constexpr int kMaxNesting = 32;
inline constexpr std::size_t kCompileCacheLimit = 2000;
inline constexpr std::chrono::seconds kTimeLimit{2};

class Engine final : public NativeHost {
public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Evaluates the property's expression at t. Re-entrant on its own thread.
  Result evaluate(const core::Project& project, const core::PropertyRef& ref,
                  core::Time t) override;
  // The same for a property the caller has already found at `ref`.
  Result evaluate(const core::Project& project, const core::PropertyRef& ref,
                  const core::Property& property, core::Time t);

  js::Value toJs(const core::Value& v);
  std::optional<core::Value> toValue(const js::Value& v, const core::Property& property,
                                     std::string& error);
  std::optional<std::vector<double>> readNumbers(const js::Value& v) const { return v.numbers(); }

  bool started() const { return started_; }
  // The innermost frame, or null outside an evaluation.
  EvalFrame* innermost() override { return frames_.empty() ? nullptr : &frames_.back(); }
  std::size_t cacheSize() const { return compiled_.size(); }
  js::Context& context() { return context_; }

private:
  std::optional<js::Value> compile(const std::string& text, std::string& error);
  std::string errorText(const js::Exception& e) const;

  js::Context context_;
  js::Value wrapFunction_;
  js::Value resultFunction_;
  js::Value joinFunction_;
  bool started_ = false;
  std::unordered_map<std::string, js::Value> compiled_;
  std::vector<EvalFrame> frames_;
  std::chrono::steady_clock::time_point deadline_;
};

// The calling thread's engine, made on first use and destroyed with the thread.
Engine& threadEngine();

// Evaluates through the thread's engine and records the outcome in the
// last-error store.
Result evaluateHook(const core::Project& project, const core::PropertyRef& ref, core::Time t);
Result evaluateHook(const core::Project& project, const core::PropertyRef& ref,
                    const core::Property& property, core::Time t);

// Makes the engines of the parallel pool's threads and of the calling thread
// now, one after another, so that no frame waits for them; false when one
// could not start (its thread then reports so at its first expression).
bool prepareThreadEngines();

// Installs the engine as the project model's expression evaluator and makes
// the engines of the parallel pool's threads ahead of time.
void install();

std::string lastError(const core::PropertyRef& ref);
void storeError(const std::string& refText, const std::string& error);

} // namespace tarn::expr
