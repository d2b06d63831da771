// The panel's construction, its layout from the bounds, the cursor and the
// field in which a value is typed.
#include "app/grade/color_grade_panel.h"

#include "ui/host.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace tarn::app {

namespace {

using Id = ColorGradePanel::Id;

constexpr float kRowHeight = 40;

ColorGradePanel::Row makeRow(Id id, const char* label, float x, float y, float w) {
  ColorGradePanel::Row r;
  r.id = id;
  r.label = label;
  r.area = {x, y, x + w, y + kRowHeight};
  r.box = {x, y + 16, x + w, y + kRowHeight};
  return r;
}

// The number at the start of a typed text: a decimal comma counts as a
// point, leading blanks and a plus sign are skipped, a trailing unit ("°",
// " %") is ignored. None when nothing numeric starts the text, the number is
// not finite, or a digit follows it: "+0.001.5" is two numbers run
// together, not 0.001.
std::optional<double> typedNumber(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end &&
         (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // A bare fraction (".5") reads as the runtime's conversion reads it.
  std::string digits(p, end);
  if (!digits.empty() && digits[0] == '.') digits.insert(digits.begin(), '0');
  double v = 0;
  const auto [next, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (ec != std::errc() || next == digits.data() || !std::isfinite(v)) return std::nullopt;
  const char* const rest = digits.data() + digits.size();
  if (std::any_of(next, rest, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return negative ? -v : v;
}

} // namespace

ColorGradePanel::ColorGradePanel(PanelContext context)
    : ColorGradePanel(context, context.picks()) {}

ColorGradePanel::ColorGradePanel(PanelContext context, PickCommands& picks)
    : context_(context), picks_(picks) {
  auto field = std::make_unique<ui::SearchField>("", [](const std::string&) {});
  valueField_ = field.get();
  valueField_->searchStyle = false;
  valueField_->visible = false;
  valueField_->onEscape = [this] { endValueEntry(false); };
  // The second press of a double click lands on the entry its first click
  // opened: the panel commits the entry and resets the value.
  valueField_->onPress = [this](const ui::MouseEvent& e) {
    return e.clicks == 2 && onMouseDown(e);
  };
  addChild(std::move(field));
}

ColorGradePanel::~ColorGradePanel() {
  warperImage_.reset();
  paradeImage_.reset();
  vectorscopeImage_.reset();
  sectionRects_.clear();
  sectionTitles_.clear();
  wheels_.clear();
  rows_.clear();
}

float ColorGradePanel::minimumWidth() const {
  using ui::textWidth;
  namespace role = ui::font_role;
  // Widths inside the content, which has 12 px on either side: a label
  // keeps a few points from what stands beside it, a value from the edges
  // of its box.
  constexpr float kGap = 4, kBoxPadding = 6;
  // The Input row's label line: the label, then "Before" right-aligned
  // 4 px left of the eye (70 px from the right), the eye and Reset.
  const float inputLine =
      textWidth("Input", role::Small) + kGap + textWidth("Before", role::Small) + 74;
  // Section titles beside Reset (44 px) and the eyedropper (68 px).
  const float sections = std::max(textWidth("Color Wheels", role::Small) + kGap + 44,
                                  textWidth("Color Warper", role::Small) + kGap + 68);
  // A grid column C = (W - 6) / 2 holds its label and the widest value text
  // it can show, centred; the wheel columns the same.
  float column = 0;
  for (const char* label : {"Temp", "Tint", "Exposure", "Contrast", "Pivot", "Saturation", "Hue",
                            "Black Point", "White Point", "Lift", "Gamma", "Gain", "Offset"})
    column = std::max(column, textWidth(label, role::Small) + kGap);
  for (const char* value : {"-100.0", "-180.0°", "-10.0 %", "+20.0 %", "100.0 %", "Mixed", "-1.00"})
    column = std::max(column, textWidth(value, role::Mono) + 2 * kBoxPadding);
  return std::ceil(std::max({inputLine, sections, 2 * column + 6})) + 24;
}

void ColorGradePanel::layout() {
  for (int pass = 0; pass < 2; ++pass) {
    rows_.clear();
    wheels_.clear();
    sectionRects_.clear();
    sectionTitles_.clear();
    messageRect_ = {};
    scopesRect_ = {};
    const float L = bounds.left, T = bounds.top, R = bounds.right, B = bounds.bottom;
    const float W = R - L - 24, X = L + 12;

    const float S = std::max(0.62f * W, 110.0f);
    const float F = scopesHidden_ ? B - 28 : B - 28 - (S + 8);
    footerRect_ = {L, F, R, B};
    contentRect_ = {L, T, R, F};
    // The tabs keep their widths where the toggle leaves room for them;
    // in a narrower column they share what it leaves, so none covers another.
    const float tabs = std::min(146.0f, W - 24);
    paradeTab_ = {X, F + 4, X + tabs * 62 / 146, F + 24};
    vectorscopeTab_ = {X + tabs * 64 / 146, F + 4, X + tabs, F + 24};
    scopesToggle_ = {X + W - 22, F + 4, X + W, F + 24};
    if (!scopesHidden_) scopesRect_ = {X, F + 28, X + W, F + 28 + S};

    float y = T + 12 - scroll_;
    if (selectedLayers().empty()) {
      messageRect_ = {X, y, X + W, y + 34};
      y += 40;
    }
    const auto section = [&](const char* title) {
      sectionRects_.push_back({X, y, X + W, y + 18});
      sectionTitles_.emplace_back(title);
      y += 18;
    };

    rows_.push_back(makeRow(Id::Input, "Input", X, y, W));
    resetAllRect_ = {X + W - 44, y - 1, X + W, y + 15};
    beforeAfterRect_ = {X + W - 70, y - 3, X + W - 48, y + 17};
    y += 46;
    rows_.push_back(makeRow(Id::ToneMapping, "Tone Mapping", X, y, W));
    y += 52;

    section("Tone");
    const float C = (W - 6) / 2;
    struct Cell {
      Id id;
      const char* label;
    };
    // The eighth cell stays empty: the gap right of Hue.
    const Cell cells[10] = {{Id::Temp, "Temp"},
                            {Id::Tint, "Tint"},
                            {Id::Exposure, "Exposure"},
                            {Id::Contrast, "Contrast"},
                            {Id::Pivot, "Pivot"},
                            {Id::Saturation, "Saturation"},
                            {Id::Hue, "Hue"},
                            {Id::None, nullptr},
                            {Id::BlackPoint, "Black Point"},
                            {Id::WhitePoint, "White Point"}};
    for (int i = 0; i < 10; ++i) {
      if (cells[i].id == Id::None) continue;
      const float cx = i % 2 == 0 ? X : X + C + 6;
      rows_.push_back(makeRow(cells[i].id, cells[i].label, cx, y + 46.0f * (i / 2), C));
    }
    y += 236;

    const float wheelsTop = y;
    section("Color Wheels");
    resetWheelsRect_ = {X + W - 44, wheelsTop, X + W, wheelsTop + 18};
    const float D = std::min(150.0f, C);
    const float P = D + 54;
    const Id wheelIds[4] = {Id::Lift, Id::Gamma, Id::Gain, Id::Offset};
    for (int j = 0; j < 4; ++j) {
      const float x = j % 2 == 0 ? X : X + C + 6;
      const float cy = y + P * (j / 2);
      Wheel w;
      w.id = wheelIds[j];
      w.title = {x, cy, x + C, cy + 16};
      const float dx = x + (C - D) / 2;
      w.disc = {dx, cy + 16, dx + D, cy + 16 + D};
      w.slider = {x, cy + 16 + D + 4, x + C, cy + 16 + D + 28};
      wheels_.push_back(w);
    }
    y += 2 * P + 4;

    const float warperTop = y;
    section("Color Warper");
    resetWarperRect_ = {X + W - 44, warperTop, X + W, warperTop + 18};
    pickRect_ = {X + W - 68, warperTop - 1, X + W - 48, warperTop + 19};
    rows_.push_back(makeRow(Id::Mesh, "Mesh", X, y, W));
    const float V = std::min(300.0f, W);
    const float vx = X + (W - V) / 2;
    warperRect_ = {vx, y + 48, vx + V, y + 48 + V};
    const float end = y + 48 + V + 12;

    contentHeight_ = end + scroll_ - T;
    const float maxScroll = std::max(0.0f, contentHeight_ - (F - T));
    if (scroll_ > maxScroll && pass == 0) {
      scroll_ = maxScroll;
      continue;
    }
    break;
  }

  if (entryRow_ >= 0 && valueField_) {
    if (entryOnWheel_) {
      if (const Wheel* w = findWheel(entryId_)) valueField_->setBounds(w->slider);
    } else if (entryRow_ < static_cast<int>(rows_.size())) {
      valueField_->setBounds(rows_[static_cast<std::size_t>(entryRow_)].box);
    }
  }
}

const ColorGradePanel::Wheel* ColorGradePanel::findWheel(Id id) const {
  for (const Wheel& w : wheels_)
    if (w.id == id) return &w;
  return nullptr;
}

int ColorGradePanel::cursorAt(gfx::Point p) const {
  constexpr int kResize = 1;
  if (dragKind_ == 1 || dragKind_ == 3) return kResize;
  if (footerRect_.contains(p)) return ui::kCursorArrow;
  if (selectedLayers().empty()) return ui::kCursorArrow;
  for (const Row& r : rows_)
    if (r.box.contains(p) && r.id != Id::Input && r.id != Id::ToneMapping) return kResize;
  for (const Wheel& w : wheels_)
    if (w.slider.contains(p)) return kResize;
  return ui::kCursorArrow;
}

void ColorGradePanel::beginValueEntry(const Row& row) {
  valueField_->setText(valueText(row.id));
  // Selected, so what is typed replaces the shown value.
  valueField_->edit.selectAll();
  valueField_->setBounds(row.box);
  valueField_->visible = true;
  valueField_->focus();
}

void ColorGradePanel::endValueEntry(bool commit) {
  if (entryRow_ < 0) return;
  const Id id = entryId_;
  entryRow_ = -1;
  entryOnWheel_ = false;
  entryId_ = Id::None;
  valueField_->visible = false;
  if (valueField_->isFocused())
    if (ui::Host* h = host()) h->setFocus(nullptr);
  if (!commit || id == Id::None) return;
  std::optional<double> v = typedNumber(valueField_->text());
  if (!v) return;
  if (id == Id::BlackPoint || id == Id::WhitePoint) *v /= 100;
  setValue(id, *v);
}

std::uint32_t ColorGradePanel::wheelHueColor(float angle, float alpha) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float rgb[3] = {1.5748f * s, -0.1873f * c - 0.4681f * s, 1.8556f * c};
  const float m = std::max({std::fabs(rgb[0]), std::fabs(rgb[1]), std::fabs(rgb[2])});
  std::uint32_t out = 0;
  for (float ch : rgb) {
    const float v = std::clamp(m > 0 ? ch * 0.62f / m + 0.5f : 0.5f, 0.0f, 1.0f);
    out = (out << 8) | static_cast<std::uint32_t>(std::lround(v * 255));
  }
  const auto a = static_cast<std::uint32_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255));
  return (a << 24) | out;
}

} // namespace tarn::app
