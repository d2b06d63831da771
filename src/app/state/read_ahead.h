#pragma once
// A project file read ahead of its opening (at start-up, while the window
// comes up), handed to the opening so the file is not read twice.
#include "core/model/project.h"

#include <string>

namespace tarn::app {

struct ReadAhead {
  std::string path;
  bool ok = false;
  core::Project project;
  std::string error; // why the read failed, when it did
};

} // namespace tarn::app
