#pragma once
// Fixed names and small pure rules of the project lifecycle commands.
#include <cstdint>
#include <string>

namespace tarn::app {

inline constexpr const char* kUntitledProjectName = "Untitled Project";
inline constexpr const char* kUntitledFileName = "Untitled.tarn";
inline constexpr const char* kMainCompName = "Main Comp";
inline constexpr const char* kProjectFilterName = "Tarn Orrery project";
inline constexpr const char* kProjectFilterPattern = "tarn";

// File dialog kinds the state answers.
inline constexpr int kDialogOpenProject = 2;
inline constexpr int kDialogSaveProject = 3;
inline constexpr int kDialogModelFile = 6;

// The library thumbnail's pixel size: the composition fitted into 400 × 225.
struct ThumbnailSize {
  std::int32_t width = 1;
  std::int32_t height = 1;
  double scale = 1;
  double levelOfDetail = 1; // the scale held to 0.25 … 1
};
ThumbnailSize thumbnailSize(std::int32_t width, std::int32_t height);

// What the status line names a restored copy by: its file name without the
// extension, or of a long name only the last 19 characters (an autosave's
// date and time).
std::string restoreLabel(const std::string& loadedPath);

// Save As keeps a path that ends in exactly ".tarn" and adds it otherwise.
std::string withProjectExtension(const std::string& path);

} // namespace tarn::app
