// Saved layer sets and colour presets (the first byte picks which): what
// reads writes and reads back to the same text.
#include "core/io/layer_file.h"
#include "effects/catalog/catalogue.h"
#include "fuzz_check.h"

#include <exception>

using namespace tarn;

namespace {

template <typename Read, typename Write>
void roundTrip(std::string_view text, Read read, Write write, const char* what) {
  std::string once;
  try {
    once = write(read(text));
  } catch (const std::exception&) {
    return;
  }
  try {
    fuzz::check(write(read(once)) == once, what);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fuzz::fail(what);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = (effects::installCatalogue(), true);
  (void)installed;
  if (size == 0) return 0;
  const std::string_view text = fuzz::text(data + 1, size - 1);
  if (data[0] % 2 == 0)
    roundTrip(text, core::layerSetFromJson, core::layerSetToJson, "a layer set does not read back");
  else
    roundTrip(text, core::colorPresetFromJson, core::colorPresetToJson,
              "a colour preset does not read back");
  return 0;
}
