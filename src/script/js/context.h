#pragma once
// One JavaScript engine: a global object and its realm on the calling thread.
// All contexts of one thread share that thread's engine runtime; a context is
// used and destroyed only on the thread that made it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/js/call.h"
#include "script/js/exception.h"
#include "script/js/value.h"

namespace tarn::js {

struct Options {
  // Upper bound of the engine's garbage-collected heap on this thread, and of
  // everything code on this context allocates (typed arrays and array
  // elements too): past it, the code ends with "InternalError: out of memory".
  std::size_t heapLimitBytes = 256u << 20;
  // Native stack the engine may use before it reports "too much recursion";
  // lowered when the thread's stack is smaller.
  std::size_t stackQuotaBytes = 2u << 20;
};

class Context {
public:
  explicit Context(const Options& options = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void setOpaque(void* p);
  void* opaque() const;

  // Defines a function on the global object with this declared length and
  // magic number. Throws std::runtime_error when the engine refuses.
  void defineNative(const char* name, unsigned length, NativeFunction fn, int magic = 0);

  // Runs a global script; its completion value, or no value with the
  // exception kept in lastException().
  std::optional<Value> evaluate(std::string_view source, const char* fileName);
  // The same for a script that every thread runs alike (a parser, a runtime):
  // it is compiled once per process and each later context, on any thread,
  // runs the compiled form. A different source under the same file name is
  // compiled again and replaces the kept one.
  std::optional<Value> evaluateShared(std::string_view source, const char* fileName);
  // Calls fn with `this` undefined.
  std::optional<Value> call(const Value& fn, std::span<const Value> args = {});
  const Exception& lastException() const;

  Value global(const char* name);
  Value undefined();
  Value null();
  Value number(double v);
  Value boolean(bool v);
  Value text(std::string_view v);
  Value numbers(const std::vector<double>& v);

  // Code running on this context past the deadline is interrupted and fails
  // with "InternalError: interrupted".
  void setDeadline(std::chrono::steady_clock::time_point deadline);
  void clearDeadline();

  // Runs pending promise jobs one by one; false at the first failure (its
  // exception in lastException()); the remaining jobs stay queued.
  bool runJobs();

  void collectGarbage();
  // Bytes of the thread's garbage-collected heap.
  std::size_t heapBytes() const;

private:
  friend class Call;
  friend class Value;
  std::unique_ptr<ContextState> state_;
};

} // namespace tarn::js
