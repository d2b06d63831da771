#pragma once
#include "temp_folder.h"

namespace tarn::audio::test {
using TempDir = tarn::testing::TempDir;
} // namespace tarn::audio::test
