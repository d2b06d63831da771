#pragma once
// The one colour palette of the interface. Colours are 32-bit ARGB words
// (0xAARRGGBB); a translucent variant keeps an entry's RGB and replaces its
// alpha byte. Readers take entries from `theme()` each time they paint.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ui {

struct Theme {
  std::uint32_t window = 0;
  std::uint32_t panel = 0;
  std::uint32_t viewer = 0;
  std::uint32_t raised = 0;
  std::uint32_t control = 0;
  std::uint32_t controlHover = 0;
  std::uint32_t popup = 0;
  std::uint32_t hairline = 0;
  std::uint32_t outline = 0;
  // A word of its own, the rest of it zero, so the later colours keep their
  // places and whole palettes compare byte for byte.
  bool outlinesOn = false;
  std::uint8_t outlinesRest[3] = {};
  std::uint32_t cardShadow = 0;
  std::uint32_t popupShadow = 0;
  std::uint32_t hover = 0;
  std::uint32_t selection = 0;
  std::uint32_t dim = 0;
  std::uint32_t overlay = 0;
  std::uint32_t overlayHover = 0;
  std::uint32_t overlayHairline = 0;
  std::uint32_t text = 0;
  std::uint32_t text2 = 0;
  std::uint32_t text3 = 0;
  std::uint32_t textDisabled = 0;
  std::uint32_t accent = 0;
  std::uint32_t accentBright = 0;
  std::uint32_t onAccent = 0;
  std::uint32_t value = 0;
  std::uint32_t colour26 = 0;
  std::uint32_t colour27 = 0;
  std::uint32_t danger = 0;
  std::uint32_t dangerSoft = 0;
  std::uint32_t contrast = 0;
  std::uint32_t onContrast = 0;
  // Timeline layer-bar colours, indexed by the project's layer colour slot.
  std::uint32_t layerColours[15] = {};

  bool operator==(const Theme&) const = default;
};
static_assert(sizeof(Theme) == 47 * 4, "the palette is 47 words");

// The current palette: built during static initialisation as dark, "Blue",
// no outlines, so anything painting before the settings are read sees it.
const Theme& theme();

// Base palettes; the outline flag and the three accent words are zero.
Theme darkTheme();
Theme lightTheme();

// Writes accent, accentBright and onAccent for the named accent (exact,
// case-sensitive); an unknown name takes "Amber".
void applyAccent(Theme& t, std::string_view name, bool light);

// Rebuilds the current palette from the appearance, accent and outlines.
void applyTheme();

int appearanceIndex();
bool isLight();
const std::vector<std::string>& appearanceNames();
// False, changing nothing, when the name is not in the list.
bool setAppearance(std::string_view name);

const std::string& accentName();
const std::vector<std::string>& accentNames();
// False, changing nothing, when the name is not in the list.
bool setAccent(std::string_view name);

bool panelOutlines();
void setPanelOutlines(bool on);

} // namespace tarn::ui
