// What exists before the entry runs: the clock origin, the starting palette
// and the footage file filter.
#include "app/shell/globals.h"
#include "platform/crash.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace tarn::app {
namespace globals_test {
namespace {

// The process's age from the system's own records, in milliseconds.
double processAgeMs() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  // Fields after the command name, which ends at the last ')'.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 22; ++i)
    rest >> field;
  unsigned long long startTicks = 0;
  rest >> startTicks;
  double bootSeconds = 0;
  std::ifstream("/proc/uptime") >> bootSeconds;
  return (bootSeconds - double(startTicks) / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

TEST(Globals, UptimeCountsFromProcessStartNotFromFirstUse) {
  // A clock started on first use would read near 0 after this wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double uptime = double(platform::uptimeMs());
  const double age = processAgeMs();
  EXPECT_GE(uptime, 290);
  // Nor may it start before the process did (the record counts in 10 ms
  // ticks); loading the libraries comes before it, so it may start later.
  EXPECT_LE(uptime, age + 20);
}

TEST(Globals, PaletteBeforeAnySettingIsDarkBlueWithoutOutlines) {
  EXPECT_EQ(ui::accentName(), "Blue");
  EXPECT_EQ(ui::appearanceIndex(), 0);
  EXPECT_FALSE(ui::panelOutlines());
  ui::Theme expected = ui::darkTheme();
  ui::applyAccent(expected, "Blue", false);
  expected.outline = 0; // no outlines: the outline colour is unused
  EXPECT_TRUE(ui::theme() == expected);
  EXPECT_FALSE(ui::theme().outlinesOn);
  EXPECT_NE(ui::theme().accent, ui::darkTheme().accent); // the accent words were written
}

TEST(Globals, FootageFilterOffersOneTypeWithItsExtensionsInOrder) {
  const auto& filters = footageFilters();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Videos, sound and images");
  std::vector<std::string> extensions;
  std::istringstream list(filters[0].pattern);
  for (std::string item; std::getline(list, item, ';');)
    extensions.push_back(item);
  const std::vector<std::string> expected = {"mp4",  "mov",  "m4v", "mkv", "webm", "avi", "mxf",
                                             "mts",  "m2ts", "mpg", "wmv", "wav",  "mp3", "aac",
                                             "m4a",  "flac", "ogg", "aif", "aiff", "png", "jpg",
                                             "jpeg", "bmp",  "tga", "gif", "psd",  "svg"};
  EXPECT_EQ(extensions, expected);
  EXPECT_EQ(extensions.size(), 27u);
}

} // namespace
} // namespace globals_test
} // namespace tarn::app
