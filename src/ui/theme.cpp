/*
 * Builds the current palette from three settings held here: the appearance, the accent row and the
 * outline flag. Each setter stores its setting and then has applyTheme rebuild the whole palette
 * from a constant base, so nothing of an earlier choice lingers. The palette is overwritten in
 * place: a reference from theme() sees the change, a copied colour does not. No lock guards this
 * state, so setters must not run while another thread reads it.
 */
#include "ui/theme.h"

#include <array>

namespace tarn::ui {
namespace {

// Designated initialisers must keep the order in which Theme declares its fields. The accent words
// stay zero until writeAccent fills them.
constexpr Theme kDark = {
    .window = 0xFF000000,
    .panel = 0xFF050505,
    .viewer = 0xFF050505,
    .raised = 0xFF141414,
    .control = 0xFF1F1F1F,
    .controlHover = 0xFF2A2A2A,
    .popup = 0xFF111111,
    .hairline = 0x14FFFFFF,
    .outline = 0x12FFFFFF,
    .outlinesOn = false,
    .cardShadow = 0x00000000,
    .popupShadow = 0x99000000,
    .hover = 0x0FFFFFFF,
    .selection = 0x1AFFFFFF,
    .dim = 0x8C000000,
    .overlay = 0x80161616,
    .overlayHover = 0x1AFFFFFF,
    .overlayHairline = 0x24FFFFFF,
    .text = 0xFFFFFFFF,
    .text2 = 0xFF9A9A9A,
    .text3 = 0xFF666666,
    .textDisabled = 0xFF454545,
    .accent = 0,
    .accentBright = 0,
    .onAccent = 0,
    .value = 0xFFFFFFFF,
    .colour26 = 0xFFFFFFFF,
    .colour27 = 0xFF333333,
    .danger = 0xFFE5484D,
    .dangerSoft = 0xFFF2777A,
    .contrast = 0xFFFFFFFF,
    .onContrast = 0xFF000000,
    .layerColours = {0xFF5E8BFF, 0xFF5BC0EB, 0xFF4FB87F, 0xFFA9C95A, 0xFFE5676F, 0xFF77777C,
                     0xFFD1CFC9, 0xFFB57CF0, 0xFFF0954F, 0xFF7C6CF2, 0xFFF2D35B, 0xFFE07AD0,
                     0xFFF07AA0, 0xFFD9B98C, 0xFF3FC2B5},
};

constexpr Theme kLight = {
    .window = 0xFFE3E2DC,
    .panel = 0xFFECEBE6,
    .viewer = 0xFFECEBE6,
    .raised = 0xFFE5E4DE,
    .control = 0xFFDCDBD4,
    .controlHover = 0xFFD2D0C8,
    .popup = 0xFFF3F2EE,
    .hairline = 0x1A1F1E1D,
    .outline = 0x2E1F1E1D,
    .outlinesOn = false,
    .cardShadow = 0x0C1F1E1D,
    .popupShadow = 0x261F1E1D,
    .hover = 0x0B1F1E1D,
    .selection = 0x141F1E1D,
    .dim = 0x4D141413,
    .overlay = 0xC2EFEEEA,
    .overlayHover = 0x80FFFFFF,
    .overlayHairline = 0x1F1F1E1D,
    .text = 0xFF141413,
    .text2 = 0xFF5E5D59,
    .text3 = 0xFF73726C,
    .textDisabled = 0xFFA3A19A,
    .accent = 0,
    .accentBright = 0,
    .onAccent = 0,
    .value = 0xFF141413,
    .colour26 = 0xFF141413,
    .colour27 = 0xFFC6C4BC,
    .danger = 0xFFD93036,
    .dangerSoft = 0xFFD8454A,
    .contrast = 0xFF141413,
    .onContrast = 0xFFFFFFFF,
    .layerColours = {0xFF4B6FCC, 0xFF4899BC, 0xFF3F9365, 0xFF87A048, 0xFFB75258, 0xFF5F5F63,
                     0xFF969590, 0xFF9063C0, 0xFFC0773F, 0xFF6356C1, 0xFFC1A848, 0xFFB361A6,
                     0xFFC06180, 0xFFAD9470, 0xFF329B90},
};

// One row per accent, in the order of the Accent menu; index 0 dark, 1 light.
struct AccentRow {
  std::string_view name;
  std::uint32_t accent[2];
  std::uint32_t bright[2];
  std::uint32_t onAccent[2];
};

// A row's position is what gAccent stores, so reordering rows also changes the starting accent
// (row 0) and must be matched in kAmber.
constexpr std::array<AccentRow, 11> kAccents = {{
    {"Blue", {0xFF0A84FF, 0xFF007AFF}, {0xFF5EAEFF, 0xFF4DA3FF}, {0xFFFFFFFF, 0xFFFFFFFF}},
    {"Teal", {0xFF4FB8BE, 0xFF389399}, {0xFF86D3D7, 0xFF5FB0B5}, {0xFF04201F, 0xFFFFFFFF}},
    {"Sunset", {0xFFFE7538, 0xFFE2581C}, {0xFFFF9C6B, 0xFFFE7538}, {0xFF1F0E00, 0xFFFFFFFF}},
    {"Amber", {0xFFF5A524, 0xFFE08A00}, {0xFFF8C468, 0xFFF5A524}, {0xFF1A1100, 0xFF1A1100}},
    {"Green", {0xFF3DDC84, 0xFF1FB863}, {0xFF7EE8AC, 0xFF4CD486}, {0xFF04210F, 0xFF04210F}},
    {"Purple", {0xFFA78BFA, 0xFF8B5CF6}, {0xFFC4B5FD, 0xFFA78BFA}, {0xFFFFFFFF, 0xFFFFFFFF}},
    {"Mint", {0xFF88F9C0, 0xFF1FB878}, {0xFFB5FBD8, 0xFF4FD39A}, {0xFF04210F, 0xFF04210F}},
    {"Indigo", {0xFF6331FB, 0xFF6331FB}, {0xFF9475FC, 0xFF8A63FC}, {0xFFFFFFFF, 0xFFFFFFFF}},
    {"Pink", {0xFFF2B5D4, 0xFFD9609E}, {0xFFF7D3E5, 0xFFE88DBC}, {0xFF2A0A1A, 0xFFFFFFFF}},
    {"Light Blue", {0xFF7BDFF2, 0xFF1E9FC2}, {0xFFAAEAF6, 0xFF4DB9D6}, {0xFF04202A, 0xFFFFFFFF}},
    {"Graphite", {0xFFC7C7CC, 0xFF3A3A3C}, {0xFFE5E5EA, 0xFF636366}, {0xFF000000, 0xFFFFFFFF}},
}};
constexpr int kAmber = 3;

constexpr int accentIndexOf(std::string_view name) {
  for (int i = 0; i < static_cast<int>(kAccents.size()); ++i)
    if (kAccents[i].name == name) return i;
  return -1;
}

constexpr void writeAccent(Theme& t, int row, bool light) {
  // Only a negative row falls back: "teal" is not "Teal", gives -1 and so takes Amber. A row past
  // the end is not caught.
  const AccentRow& r = kAccents[row < 0 ? kAmber : row];
  const int a = light ? 1 : 0;
  t.accent = r.accent[a];
  t.accentBright = r.bright[a];
  t.onAccent = r.onAccent[a];
}

constexpr Theme build(bool light, int accentRow, bool outlines) {
  Theme t = light ? kLight : kDark;
  t.outlinesOn = outlines;
  // Zero is fully transparent, so a painter that ignores outlinesOn still shows no outline.
  // Switching outlines on brings the colour back, as each build starts from the base again.
  if (!outlines) t.outline = 0;
  writeAccent(t, accentRow, light);
  return t;
}

// The settings and the palette start ready-made: nothing runs before main to
// set them, so a widget painting early never sees an empty palette.
constinit int gAppearance = 0;
constinit int gAccent = 0;
constinit bool gOutlines = false;
// These arguments must match the initial values of the three settings above, or the palette would
// disagree with them until the first applyTheme.
constinit Theme gTheme = build(false, 0, false);

} // namespace

const Theme& theme() {
  return gTheme;
}

// The outline colour is kept here (0x12FFFFFF), while build zeroes it when outlines are off, so
// this palette plus an accent need not equal theme().
Theme darkTheme() {
  return kDark;
}

Theme lightTheme() {
  return kLight;
}

// `light` only picks the accent's column; it is not checked against the colours already in t, so
// the caller must pass the one that fits.
void applyAccent(Theme& t, std::string_view name, bool light) {
  writeAccent(t, accentIndexOf(name), light);
}

void applyTheme() {
  gTheme = build(gAppearance == 1, gAccent, gOutlines);
}

int appearanceIndex() {
  return gAppearance;
}

bool isLight() {
  return gAppearance == 1;
}

const std::vector<std::string>& appearanceNames() {
  // The position is the stored setting: applyTheme and isLight test for 1, so "Light" must stay
  // second, and a third name would be built as dark.
  static const std::vector<std::string> names = {"Dark", "Light"};
  return names;
}

bool setAppearance(std::string_view name) {
  const auto& names = appearanceNames();
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    if (names[i] != name) continue;
    gAppearance = i;
    applyTheme();
    return true;
  }
  return false;
}

const std::string& accentName() {
  return accentNames()[gAccent];
}

const std::vector<std::string>& accentNames() {
  // Filled on the first call and never changed afterwards, so the references that accentName
  // returns stay valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& row : kAccents)
      out.emplace_back(row.name);
    return out;
  }();
  return names;
}

bool setAccent(std::string_view name) {
  const int row = accentIndexOf(name);
  // Rejected before the store, unlike in applyAccent: a -1 in gAccent would make accentName index
  // outside the list.
  if (row < 0) return false;
  gAccent = row;
  applyTheme();
  return true;
}

bool panelOutlines() {
  return gOutlines;
}

void setPanelOutlines(bool on) {
  gOutlines = on;
  applyTheme();
}

} // namespace tarn::ui
