// The settings file ("layout.json") from outside: any text, a cut one above
// all, is read without reading past its end, gives settings inside their
// ranges, and their written form reads back as itself. A custom layout it
// keeps is small and shallow enough to hand to the dock, which refuses or
// takes it whole.
#include "app/window/settings_file.h"
#include "core/base/json_depth.h"
#include "fuzz_check.h"
#include "ui/dock_area.h"

#include <cmath>
#include <memory>
#include <string>

using namespace tarn;

namespace {

void checkRanges(const app::SettingsValues& v) {
  fuzz::check(v.workspace >= 0 && v.workspace <= 3, "a workspace outside 0 to 3");
  fuzz::check(v.autosaveMinutes >= 1 && v.autosaveMinutes <= 120, "autosave minutes out of range");
  fuzz::check(v.diskCacheGB >= 1 && v.diskCacheGB <= 5000, "a disk cache size out of range");
  fuzz::check(v.proxyLimitGB >= 5 && v.proxyLimitGB <= 2000, "a proxy limit out of range");
  fuzz::check(v.ramReserved >= 0, "a negative memory reserve");
  fuzz::check(std::isfinite(v.volume), "a volume that is no number");
  for (double channel : v.markerColor)
    fuzz::check(channel >= 0 && channel <= 1, "a marker colour outside 0 to 1");
  fuzz::check(v.customDock.size() <= app::kMaxCustomDockBytes &&
                  core::jsonNestingWithin(v.customDock),
              "a custom layout kept that is too large or too deep");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader works on a view: a copy of exactly the input's bytes, so
  // reading one past its end is seen by the address sanitizer.
  const std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  std::copy(data, data + size, bytes.get());
  const std::string_view text(bytes.get(), size);
  const auto noFolder = [](const std::string&) { return false; };

  app::SettingsValues read;
  app::readSettingsText(text, read, noFolder);
  checkRanges(read);

  // What is written reads back as the same settings. The custom layout is
  // left out: it is copied as it stands and may hold any fragment.
  read.customDock.clear();
  const std::string written = app::settingsText(read);
  app::SettingsValues again = read;
  app::readSettingsText(written, again, noFolder);
  fuzz::check(app::settingsText(again) == written, "written settings that read back otherwise");

  // The dock takes a kept layout whole or not at all.
  app::SettingsValues fresh;
  app::readSettingsText(text, fresh, noFolder);
  if (!fresh.customDock.empty()) {
    ui::DockArea area;
    for (const char* id : {"project", "viewer", "timeline", "effects"})
      area.addPanel(std::make_unique<ui::Panel>(id, id));
    area.bounds = {0, 0, 800, 500};
    if (area.loadLayout(fresh.customDock))
      fuzz::check(area.root != nullptr, "an accepted layout without a tree");
  }
  return 0;
}
