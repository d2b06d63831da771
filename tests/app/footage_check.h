#pragma once
// Runs the missing-footage check, as focusing the window asks for it, until
// it has answered.
#include "app/state/footage_files.h"

#include <chrono>
#include <thread>

namespace tarn::app::testing {

inline void runFootageCheck(FootageFiles& files) {
  files.requestMissingCheck(false);
  for (int i = 0; i < 5000 && (files.footageCheck().running() || files.footageCheck().requested());
       ++i) {
    files.pollMissingFootage();
    if (files.footageCheck().running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

} // namespace tarn::app::testing
