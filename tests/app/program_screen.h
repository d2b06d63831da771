// What the program tests under a private X server share: the window read
// back as a picture, saved as a PNG for a person to look at, and the quiet
// surroundings the program starts in (a private data folder, no plug-in
// scans, an update check that asks no server).
#pragma once

#include "app/shell/update_check.h"
#include "gfx/types.h"
#include "media/image.h"
#include "media/video.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn::testing {

// A pointer event at (x, y) in window points; presses and releases are of the
// first button.
inline platform::Event mouse(int kind, float x, float y, int mods = 0) {
  platform::Event e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.mods = mods;
  e.button = kind == platform::MouseMove ? 0 : 1;
  return e;
}

// A key press with the given modifier bits.
inline platform::Event key(int code, int mods = 0) {
  platform::Event e;
  e.kind = platform::KeyDown;
  e.key = code;
  e.mods = mods;
  return e;
}

// A file dropped on the window at (x, y).
inline platform::Event fileDrop(const std::string& path, float x, float y) {
  platform::Event e;
  e.kind = platform::FileDrop;
  e.x = x;
  e.y = y;
  e.path = path;
  return e;
}

// A move to (x, y), then `clicks` presses and releases there, each counted as
// the next click of a multiple click.
inline void click(platform::Window& w, float x, float y, int clicks = 1) {
  w.pushEvent(mouse(platform::MouseMove, x, y));
  for (int i = 0; i < clicks; ++i) {
    platform::Event down = mouse(platform::MouseDown, x, y);
    down.clicks = i + 1;
    w.pushEvent(down);
    w.pushEvent(mouse(platform::MouseUp, x, y));
  }
}

// A click in the middle of a rectangle.
inline void clickCentre(platform::Window& window, const gfx::Rect& r) {
  click(window, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The dialog on top of the window, when it is one of that kind.
template <class Dialog> Dialog* topDialog(ui::Host& host) {
  return host.overlays().empty() ? nullptr
                                 : dynamic_cast<Dialog*>(host.overlays().back().widget.get());
}

// R, G, B of the centre of an exported video's middle frame, or none with
// the reason.
inline std::optional<std::array<int, 3>> exportedCentre(const std::string& file,
                                                        std::string& error) {
  const auto reader = media::openVideo(file, &error);
  if (!reader) return std::nullopt;
  media::VideoFrame picture;
  if (!reader->read(reader->info.frameCount / 2, picture) || picture.pixels8.empty()) {
    error = "no frame read from " + file;
    return std::nullopt;
  }
  const std::size_t at = (std::size_t(picture.height / 2) * std::size_t(picture.width) +
                          std::size_t(picture.width / 2)) *
                         4;
  return std::array<int, 3>{picture.pixels8[at], picture.pixels8[at + 1], picture.pixels8[at + 2]};
}

// How long a step waits for work the program does in the background (a
// render, a picture, a hand-over, a dialog's answer), counted on the clock:
// the loop's frames come at the display's pace however slowly that work goes
// on a loaded machine, so a count of frames is no measure of patience.
class Patience {
public:
  explicit Patience(double seconds = 60) : limit_(seconds) {}
  void restart() { since_ = std::chrono::steady_clock::now(); }
  bool over() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count() >
           limit_;
  }

private:
  double limit_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

// The window's pixels as the surface holds them, B, G, R, A.
struct Screen {
  std::vector<std::uint8_t> bgra;
  int width = 0, height = 0;

  // As 0xRRGGBB.
  std::uint32_t at(double x, double y) const {
    const std::uint8_t* p = pixel(x, y);
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
  // B, G, R.
  std::array<int, 3> bgr(double x, double y) const {
    const std::uint8_t* p = pixel(x, y);
    return {p[0], p[1], p[2]};
  }

private:
  const std::uint8_t* pixel(double x, double y) const {
    return &bgra[(std::size_t(int(y)) * std::size_t(width) + std::size_t(int(x))) * 4];
  }
};

inline Screen grab(platform::Window& window) {
  Screen s;
  window.readSurface(s.bgra, s.width, s.height);
  return s;
}

// Within `tolerance` of the colour on every channel (the interface blends in 8 bits).
inline bool near(std::uint32_t rgb, std::uint32_t argb, int tolerance = 2) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((rgb >> shift) & 0xFF) - int((argb >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// Saves the screen under the test's temporary folder and returns the file.
inline std::string savePicture(const Screen& s, const std::string& name) {
  media::VideoFrame picture;
  picture.width = s.width;
  picture.height = s.height;
  picture.pixels8.resize(s.bgra.size());
  for (std::size_t i = 0; i < s.bgra.size(); i += 4) {
    picture.pixels8[i] = s.bgra[i + 2];
    picture.pixels8[i + 1] = s.bgra[i + 1];
    picture.pixels8[i + 2] = s.bgra[i];
    picture.pixels8[i + 3] = 255;
  }
  namespace fs = std::filesystem;
  const fs::path folder = tarn::testing::keptFolder("app");
  const std::string file = (folder / name).string();
  std::string error;
  EXPECT_TRUE(media::savePng(file, picture, &error)) << error;
  std::printf("picture written to %s\n", file.c_str());
  return file;
}

// The program's data, runtime and Documents folders in `folder` (the Scripts
// folder it writes at start lies in Documents), and no plug-in scans.
inline void privateProgramFolders(const std::string& folder) {
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  setenv("LOCALAPPDATA", folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  setenv("TARN_NO_OFX", "1", 1);
  setenv("TARN_NO_QLX", "1", 1);
}

// A test's own temporary folder holding the program's folders (see
// privateProgramFolders), and where the program writes its log there.
struct ProgramFolders {
  TempDir dir;
  std::filesystem::path logFolder;
  ProgramFolders() : logFolder(dir.path() / "Tarn Works" / "Tarn Orrery Lite" / "logs") {
    privateProgramFolders(dir.str());
  }
};

// An update check that answers at once, as without a network: a run's
// options.updateFetcher.
[[nodiscard]] inline app::UpdateFetcher offlineUpdateCheck() {
  return [] {
    updates::UpdateCheck check;
    check.error = "no network in the test";
    return check;
  };
}

} // namespace tarn::testing
