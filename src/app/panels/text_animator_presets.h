#pragma once
// The text animator's User library: presets of one side each, kept between
// runs in "Text Animator/user_presets.txt" in the product's folder, one
// preset a line with its name percent-encoded so that no name can break a
// line or a field.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

struct TextAnimatorUserPreset {
  bool out = false; // a preset of the Out side; else of the In side
  std::string name; // any bytes
  std::string data; // one side in the text form of core::qta::formatSide
  bool operator==(const TextAnimatorUserPreset&) const = default;
};

struct TextAnimatorLibrary {
  std::vector<TextAnimatorUserPreset> presets;
  // The library names of the In and Out sides: kept in the file, shown nowhere.
  std::string names[2] = {"My Presets", "My Presets"};
};

// Letters, digits and - _ . ! ~ * ' ( ) stay; every other byte becomes "%"
// and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text);
// "%" and two hexadecimal digits (either case) become that byte; anything
// else, a short "%" at the end included, is copied.
std::string percentDecode(std::string_view text);

// The folder "Text Animator" in the product folder (which ends with a separator).
std::filesystem::path textAnimatorPresetsDir(const std::string& productDir);
std::filesystem::path textAnimatorPresetsFile(const std::string& productDir);

// The whole file: a version line, the two library-name lines, then one line
// per preset ("in," or "out,", the encoded name, ",", the data), LF ends.
std::string formatPresetLibrary(const TextAnimatorLibrary& library);
// Reads what formatPresetLibrary wrote, CRLF ends included. Lines of any
// other kind are skipped; an empty library name becomes "My Presets".
TextAnimatorLibrary parsePresetLibrary(std::string_view bytes);

// The library in the folder; empty when the file is missing, unreadable or
// larger than any library could honestly be.
TextAnimatorLibrary loadPresetLibrary(const std::string& productDir);
// Writes the file whole or not at all, creating the folder; the reason of a
// failure in *error.
bool savePresetLibrary(const std::string& productDir, const TextAnimatorLibrary& library,
                       std::string* error);

} // namespace tarn::app
