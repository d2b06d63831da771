#include "core/base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tarn::core {
namespace {

// Guards the output and keeps lines whole: one line is handed over at a time.
std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

LogOutput& currentOutput() {
  static LogOutput output;
  return output;
}

void writeStandardError(std::string_view area, std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", int(area.size()), area.data(), int(text.size()),
               text.data());
}

// Set while this thread is inside the output, so an output that itself logs
// writes to standard error instead of waiting on itself.
thread_local bool insideOutput = false;

} // namespace

void logLine(std::string_view area, std::string_view text) {
  if (insideOutput) {
    writeStandardError(area, text);
    return;
  }
  std::lock_guard lock(outputMutex());
  const LogOutput& output = currentOutput();
  if (!output) {
    writeStandardError(area, text);
    return;
  }
  insideOutput = true;
  try {
    output(area, text);
  } catch (...) {
    // A failing output must not take the caller down with it; the line is
    // still worth seeing.
    writeStandardError(area, text);
  }
  insideOutput = false;
}

LogOutput setLogOutput(LogOutput output) {
  std::lock_guard lock(outputMutex());
  LogOutput previous = std::move(currentOutput());
  currentOutput() = std::move(output);
  return previous;
}

} // namespace tarn::core
