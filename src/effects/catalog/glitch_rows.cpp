// Rows of this category are not written yet; the catalogue builds with the
// rows that exist.
#include "effects/catalog/part_rows.h"

namespace tarn::effects {

std::span<const EffectRow> glitchRows() {
  return {};
}

} // namespace tarn::effects
