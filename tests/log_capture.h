#pragma once
// Catches the log lines written while it lives, each as "area: text", and
// gives the previous output back when it ends.
#include "core/base/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace tarn::testing {

class LogCapture {
public:
  LogCapture() {
    previous_ = core::setLogOutput([this](std::string_view area, std::string_view text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(area) + ": " + std::string(text));
    });
  }
  ~LogCapture() { core::setLogOutput(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  core::LogOutput previous_;
};

} // namespace tarn::testing
