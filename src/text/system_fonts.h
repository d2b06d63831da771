#pragma once
// The system's installed fonts, through fontconfig: family names, the faces of
// a family (its aliases followed, so "Arial" finds a metric-compatible face),
// the default face and a face for a character the chosen one lacks.
#include "text/typeface.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::render {

struct FaceLocation {
  std::string path;
  unsigned index = 0;
  FontStyle style;
  bool operator==(const FaceLocation&) const = default;
};

// fontconfig's weight, width and slant on the 0..1000, 1..9 and 0..2 scales.
FontStyle styleFromFontconfig(double weight, int width, int slant);

// Not thread-safe: the font library calls it under its lock.
class SystemFonts {
public:
  SystemFonts();
  ~SystemFonts();
  SystemFonts(const SystemFonts&) = delete;
  SystemFonts& operator=(const SystemFonts&) = delete;

  bool valid() const { return config_ != nullptr; }
  // Every family name of every installed face.
  std::vector<std::string> familyNames() const;
  // The faces of the installed family that `family` names directly or through
  // a declared alias; empty when only a generic default would answer.
  std::vector<FaceLocation> matchFamily(const std::string& family) const;
  // The face of the named (installed) family nearest to the style.
  std::optional<FaceLocation> matchStyle(const std::string& installedFamily,
                                         const FontStyle& style) const;
  std::optional<FaceLocation> defaultFace() const;
  // A face that has a glyph for c, nearest to the style; none when no
  // installed face covers it.
  std::optional<FaceLocation> faceForCharacter(char32_t c, const FontStyle& style) const;
  // The installed family that matchFamily resolved `family` to ("" when none).
  std::string resolveFamily(const std::string& family) const;

private:
  void* config_ = nullptr; // FcConfig*
};

// Reads a font file (bounded in size) and opens face `index`, sharing the
// bytes between faces of one file; null with a log line on any error.
TypefaceRef openFontFile(const FaceLocation& where);

} // namespace tarn::render
