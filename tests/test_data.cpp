#include "test_data.h"

namespace tarn::testing {

const char* testDataDir() {
  return TARN_TEST_DATA_DIR;
}

} // namespace tarn::testing
