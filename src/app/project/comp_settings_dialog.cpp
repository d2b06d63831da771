#include "app/project/comp_settings_dialog.h"

#include "app/project/frame_rate_text.h"
#include "app/state/window_services.h"
#include "core/model/project.h"
#include "ui/color_picker.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace tarn::app {
namespace {

using Wide = __int128;

constexpr std::int64_t kMaxSize = 16384;
constexpr char kSizeError[] = "Width and height: 1 to 16384 px";
constexpr char kRateError[] = "Frame rate: a number like 24, 29.97 or 60";
constexpr char kDurationError[] = "Duration: too long for this frame rate";
constexpr char kRefusedError[] = "These settings could not be applied";

std::int64_t clampToInt64(Wide v) {
  const Wide top = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::min(v, top));
}

// The leading decimal integer of the text, 0 when there is none; large
// numbers stop growing past the valid range so they read as too big.
std::int64_t leadingInteger(const std::string& text) {
  std::int64_t n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = std::min<std::int64_t>(n * 10 + (c - '0'), kMaxSize + 1);
  }
  return n;
}

// An opaque ARGB word of the colour's channels.
std::uint32_t opaqueArgb(const core::Color& c) {
  const auto ch = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return 0xFF000000u | ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// Rates are divided by in both directions.
bool hasFrames(core::Rational r) {
  return r.num > 0 && r.den > 0;
}

core::ObjectId firstComp(const core::Project& project) {
  for (const core::Item& item : project.items)
    if (item.comp()) return item.id;
  return 0;
}

} // namespace

std::optional<std::int64_t> convertFrameCount(std::int64_t frames, core::Rational from,
                                              core::Rational to) {
  if (!hasFrames(from) || !hasFrames(to)) return std::nullopt;
  const Wide ticks = Wide{frames} * from.den * core::kTicksPerSecond / from.num;
  const Wide n = ticks * to.num, d = Wide{core::kTicksPerSecond} * to.den;
  // To the nearest frame, halves away from zero (the count is never negative).
  const Wide rounded = (2 * n + d) / (2 * d);
  return std::max<std::int64_t>(1, clampToInt64(rounded));
}

std::optional<core::Time> framesToTime(std::int64_t frames, core::Rational rate) {
  if (!hasFrames(rate)) return std::nullopt;
  const Wide t = Wide{frames} * rate.den * core::kTicksPerSecond / rate.num;
  if (t > std::numeric_limits<core::Time>::max()) return std::nullopt;
  return static_cast<core::Time>(t);
}

CompSettingsDialog::CompSettingsDialog(PanelContext panelContext)
    : ui::Dialog("Composition Settings", 520, 420), context(panelContext),
      comp(panelContext.activeComp()) {
  const core::CompData* data = context.doc().project.findComp(comp);
  const core::Item* item = context.doc().project.findItem(comp);
  if (data) {
    background = data->background;
    durationRate = data->frameRate;
    durationFrames = std::max<std::int64_t>(1, core::timeToFrame(data->duration, data->frameRate));
  } else {
    durationFrames = 150;
    durationRate = {30, 1};
  }
  const auto field = [this](const char* placeholder, std::string text,
                            std::function<void(const std::string&)> changed) {
    auto f = std::make_unique<ui::SearchField>(placeholder, std::move(changed));
    f->searchStyle = false;
    f->setText(std::move(text));
    return static_cast<ui::SearchField*>(addChild(std::move(f)));
  };
  nameField = field("Name", item && data ? item->name : "", nullptr);
  widthField = field("Width", data ? std::to_string(data->width) : "1920", nullptr);
  heightField = field("Height", data ? std::to_string(data->height) : "1080", nullptr);
  rateField = field("fps", data ? formatFrameRate(data->frameRate) : "30",
                    [this](const std::string&) { rateChanged(); });
  durationField = static_cast<TimecodeField*>(addChild(std::make_unique<TimecodeField>(
      context.services(), durationRate, durationFrames, [this](std::int64_t v) {
        durationFrames = v;
        durationRate = durationField->rate();
      })));
  const bool wasAuto = data && data->autoDuration;
  durationMode = static_cast<ui::Segmented*>(addChild(
      std::make_unique<ui::Segmented>(std::vector<std::string>{"Fixed", "Auto"}, wasAuto ? 1 : 0,
                                      [this](int index) { setAuto(index == 1); })));
  setAuto(wasAuto);
  const auto button = [this](const char* label, std::function<void()> action,
                             ui::ButtonStyle style) {
    return static_cast<ui::Button*>(
        addChild(std::make_unique<ui::Button>(label, std::move(action), style)));
  };
  sizePresetsButton = button(
      "Presets", [this] { openMenu(0, sizePresetsButton->bounds); }, ui::ButtonStyle::Secondary);
  ratePresetsButton = button(
      "Presets", [this] { openMenu(1, ratePresetsButton->bounds); }, ui::ButtonStyle::Secondary);
  cancelButton = button(
      "Cancel", [this] { close(); }, ui::ButtonStyle::Secondary);
  okButton = button(
      "OK", [this] { apply(); }, ui::ButtonStyle::Primary);
  isNew = context.dialogs().lastNewComp() != 0 && context.dialogs().lastNewComp() == comp;
  context.dialogs().setLastNewComp(0);
}

CompSettingsDialog::~CompSettingsDialog() {
  if (!isNew || applied || !context.doc().project.findComp(comp)) return;
  if (context.layers().undoLabel() != "New Composition" || context.doc().groupDepth() != 0) return;
  context.layers().undo();
  core::ObjectId back = context.doc().project.findComp(context.dialogs().compBeforeNew())
                            ? context.dialogs().compBeforeNew()
                            : 0;
  if (back == 0) back = firstComp(context.doc().project);
  context.navigation().setActiveComp(back);
  context.selection().setSelectedItem(back);
  context.selection().setSelectedLayer(0);
}

void CompSettingsDialog::rateChanged() {
  const std::optional<core::Rational> rate = parseFrameRate(rateField->text());
  if (!rate) return;
  if (!(*rate == durationField->rate()))
    if (const std::optional<std::int64_t> frames =
            convertFrameCount(durationFrames, durationRate, *rate))
      durationField->setRateAndValue(*rate, *frames);
  if (autoDuration) setAuto(true);
}

void CompSettingsDialog::setAuto(bool on) {
  autoDuration = on;
  durationField->setEnabled(!on);
  if (!on) return;
  const core::CompData* data = context.doc().project.findComp(comp);
  if (!data) return;
  core::CompData copy = *data;
  const core::Rational rate = durationField->rate();
  copy.frameRate = rate;
  const Wide ticks = core::autoDuration(copy);
  const Wide n = ticks * rate.num, d = Wide{rate.den} * core::kTicksPerSecond;
  // Towards minus infinity.
  const Wide frames = n >= 0 ? n / d : -((-n + d - 1) / d);
  durationField->setRateAndValue(rate, clampToInt64(frames));
}

void CompSettingsDialog::openMenu(int which, const gfx::Rect& anchor) {
  ui::Host* h = host();
  if (!h) return;
  std::vector<ui::MenuItem> items;
  if (which == 0) {
    struct Size {
      const char* label;
      int width, height;
    };
    static const Size sizes[] = {
        {"HD 1080p  1920 × 1080", 1920, 1080}, {"UHD 4K  3840 × 2160", 3840, 2160},
        {"HD 720p  1280 × 720", 1280, 720},    {"Vertical  1080 × 1920", 1080, 1920},
        {"Square  1080 × 1080", 1080, 1080},   {"Portrait 4:5  1080 × 1350", 1080, 1350},
    };
    for (const Size& s : sizes) {
      ui::MenuItem m;
      m.label = s.label;
      m.action = [this, s] {
        widthField->setText(std::to_string(s.width));
        heightField->setText(std::to_string(s.height));
      };
      items.push_back(std::move(m));
    }
  } else {
    for (const char* rate :
         {"23.976", "24", "25", "29.97", "30", "48", "50", "59.94", "60", "120"}) {
      ui::MenuItem m;
      m.label = std::string(rate) + " fps";
      m.action = [this, rate] {
        rateField->setText(rate);
        rateChanged();
      };
      items.push_back(std::move(m));
    }
  }
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showBelow(anchor, gfx::Rect::makeWH(h->width(), h->height()));
  h->pushOverlay(std::move(menu), false);
}

void CompSettingsDialog::layout() {
  const gfx::Rect c = contentRect();
  const float L = c.left, T = c.top, R = c.right, B = c.bottom;
  nameField->setBounds({L + 110, T + 2, R, T + 34});
  widthField->setBounds({L + 110, T + 50, L + 200, T + 82});
  heightField->setBounds({L + 228, T + 50, L + 318, T + 82});
  sizePresetsButton->setBounds({R - 96, T + 50, R, T + 82});
  rateField->setBounds({L + 110, T + 98, L + 200, T + 130});
  ratePresetsButton->setBounds({R - 96, T + 98, R, T + 130});
  durationField->setBounds({L + 110, T + 146, L + 340, T + 178});
  durationMode->setBounds({R - durationMode->preferredWidth(), T + 146, R, T + 178});
  okButton->setBounds({R - 96, B - 32, R, B});
  const float okLeft = R - 96;
  cancelButton->setBounds({okLeft - 96, B - 32, okLeft - 8, B});
}

void CompSettingsDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  const float L = c.left, T = c.top, R = c.right, B = c.bottom;
  constexpr ui::FontRole kLabel = 0, kSmall = 4;
  const auto text = [&](std::string_view s, gfx::Rect r, ui::FontRole role, std::uint32_t colour,
                        ui::Align align) { painter.drawText(s, r, role, colour, align); };
  const auto box = [](float x, float y, float w, float h) { return gfx::Rect{x, y, x + w, y + h}; };
  text("Name", {L, T + 2, L + 100, T + 34}, kLabel, t.text2, ui::Align::Left);
  text("Size", box(L, T + 50, 100, 32), kLabel, t.text2, ui::Align::Left);
  text("×", box(widthField->bounds.right, T + 50, 28, 32), kLabel, t.text3, ui::Align::Center);
  text("px", box(heightField->bounds.right + 8, T + 50, 30, 32), kLabel, t.text3, ui::Align::Left);
  text("Frame Rate", box(L, T + 98, 100, 32), kLabel, t.text2, ui::Align::Left);
  text("fps", box(rateField->bounds.right + 8, T + 98, 40, 32), kLabel, t.text3, ui::Align::Left);
  text("Duration", box(L, T + 146, 100, 32), kLabel, t.text2, ui::Align::Left);
  static const char* const partNames[] = {"Hours", "Minutes", "Seconds", "Frames"};
  for (int i = 0; i < 4; ++i) {
    const gfx::Rect r = durationField->partRect(i);
    text(partNames[i], {r.left - 8, T + 180, r.right + 8, T + 194}, kSmall, t.text3,
         ui::Align::Center);
  }
  const std::int64_t pending = durationField->pendingValue();
  text("= " + std::to_string(pending) + (pending == 1 ? " frame" : " frames"),
       {durationMode->bounds.left, T + 180, R, T + 194}, kSmall, t.text3, ui::Align::Right);
  text("Background", box(L, T + 210, 100, 32), kLabel, t.text2, ui::Align::Left);
  swatchRect = {L + 110, T + 214, L + 154, T + 238};
  painter.fillRoundRect(swatchRect, 6, opaqueArgb(background));
  painter.strokeRoundRect(swatchRect, 6, t.hairline, 1);
  text("Changing the frame rate keeps every key and cut at its time. Footage shows the frame at "
       "each",
       {L, T + 254, R, T + 272}, kSmall, t.text3, ui::Align::Left);
  text("new frame's time: lower rates skip frames, higher ones bring them back.",
       {L, T + 272, R, T + 290}, kSmall, t.text3, ui::Align::Left);
  if (!error.empty()) text(error, {L, B - 32, R - 200, B}, kLabel, t.danger, ui::Align::Left);
}

bool CompSettingsDialog::onMouseDown(const ui::MouseEvent& e) {
  ui::Host* h = host();
  if (h) h->setFocus(nullptr);
  const bool inSwatch = swatchRect.contains({e.x, e.y});
  if (inSwatch && h) {
    const gfx::Color4f initial{static_cast<float>(background.r), static_cast<float>(background.g),
                               static_cast<float>(background.b), 1};
    auto picker = std::make_unique<ui::ColorPicker>(
        initial,
        [this](gfx::Color4f c) {
          background.r = c.r;
          background.g = c.g;
          background.b = c.b;
          background.a = 1;
        },
        [] {});
    picker->showBelow(swatchRect, gfx::Rect::makeWH(h->width(), h->height()));
    h->pushOverlay(std::move(picker), false);
  }
  return true;
}

bool CompSettingsDialog::onKeyDown(const ui::KeyEvent& e) {
  if (e.key != ui::kKeyEnter) return false;
  apply();
  return true;
}

void CompSettingsDialog::apply() {
  if (!context.doc().project.findComp(comp)) {
    close();
    return;
  }
  const std::int64_t width = leadingInteger(widthField->text());
  const std::int64_t height = leadingInteger(heightField->text());
  if (width < 1 || width > kMaxSize || height < 1 || height > kMaxSize) {
    error = kSizeError;
    return;
  }
  const std::optional<core::Rational> rate = parseFrameRate(rateField->text());
  if (!rate) {
    error = kRateError;
    return;
  }
  rateChanged();
  const std::optional<core::Time> duration = framesToTime(durationField->value(), *rate);
  if (!duration) {
    error = kDurationError;
    return;
  }
  const core::Time now = context.time().currentTime();
  const bool reopened = isNew && context.layers().undoLabel() == "New Composition"
                            ? context.doc().continueUndoGroup()
                            : false;
  context.doc().beginUndoGroup("Composition Settings");
  if (!nameField->text().empty()) context.doc().renameItem(comp, nameField->text());
  const core::Document::CompSettings settings{static_cast<std::int32_t>(width),
                                              static_cast<std::int32_t>(height),
                                              *rate,
                                              *duration,
                                              background,
                                              autoDuration};
  const bool accepted = context.doc().setCompSettings(comp, settings);
  context.doc().endUndoGroup();
  if (reopened) context.doc().endUndoGroup();
  // A refusal keeps the dialog open and the defaults as they were.
  if (!accepted) {
    error = kRefusedError;
    return;
  }
  applied = true;
  context.dialogs().setNewCompDefaults(settings);
  context.services().saveUiSettings();
  if (comp == context.activeComp()) context.time().setFrame(core::timeToFrame(now, *rate));
  close();
}

} // namespace tarn::app
