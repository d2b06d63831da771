// A project text: parsed, written, parsed again; the second text equals the
// first, so whatever loads saves and loads again unchanged.
#include "core/io/project_file.h"
#include "effects/catalog/catalogue.h"
#include "fuzz_check.h"

#include <exception>

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = (effects::installCatalogue(), true);
  (void)installed;
  core::Project first;
  try {
    first = core::projectFromJson(fuzz::text(data, size));
  } catch (const std::exception&) {
    return 0; // refused with a message: fine
  }
  std::string once;
  try {
    once = core::projectToJson(first);
  } catch (const std::exception&) {
    return 0; // a name that is not valid UTF-8 cannot be written; saving reports it
  }
  core::Project second;
  try {
    second = core::projectFromJson(once, core::LoadRepairs::skip);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fuzz::fail("a saved project does not load again");
  }
  fuzz::check(core::projectToJson(second) == once, "saving a reloaded project changes its text");
  return 0;
}
