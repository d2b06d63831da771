/*
 * Hands the TARN_UI_FONTS_DIR macro to callers as a C string.
 */
#include "ui/ui_fonts_dir.h"

namespace tarn::testing {
const char* uiFontsDir() {
  return TARN_UI_FONTS_DIR;
}
} // namespace tarn::testing
