/*
 * Edits the composition that was active when the dialog was built; the fields hold pending values,
 * and apply writes them to the document. The duration is recorded as a frame count together with
 * its rate, and rateChanged converts from that pair when the rate text changes. In automatic mode
 * setAuto computes the count instead. apply checks size, rate and duration in that order before it
 * opens an undo group. For a composition that has just been created, the constructor notes this,
 * apply joins the creation's undo step, and the destructor undoes the creation if nothing was
 * applied.
 */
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

// Narrows a 128-bit result, holding anything above the largest int64 at that value so that it
// doesn't wrap.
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
    // The cap is 16385, one past the largest size, so a long run of digits can't overflow and
    // still fails the range check in apply. "1920px" gives 1920, "99999" gives 16385 and "-5"
    // gives 0.
    n = std::min<std::int64_t>(n * 10 + (c - '0'), kMaxSize + 1);
  }
  return n;
}

// An opaque ARGB word of the colour's channels.
std::uint32_t opaqueArgb(const core::Color& c) {
  const auto ch = [](double v) {
    // Clamping first keeps a channel within its 8 bits, so it can't spill into its neighbour; 0.5
    // becomes 128.
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return 0xFF000000u | ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// Rates are divided by in both directions.
bool hasFrames(core::Rational r) {
  return r.num > 0 && r.den > 0;
}

core::ObjectId firstComp(const core::Project& project) {
  // Takes the first composition in item order; 0 stands for none.
  for (const core::Item& item : project.items)
    if (item.comp()) return item.id;
  return 0;
}

} // namespace

std::optional<std::int64_t> convertFrameCount(std::int64_t frames, core::Rational from,
                                              core::Rational to) {
  if (!hasFrames(from) || !hasFrames(to)) return std::nullopt;
  // Goes through whole ticks, the unit that durations are stored in. 150 frames at 30/1 are five
  // seconds of ticks, which the next steps turn into 120 frames at 24/1.
  const Wide ticks = Wide{frames} * from.den * core::kTicksPerSecond / from.num;
  const Wide n = ticks * to.num, d = Wide{core::kTicksPerSecond} * to.den;
  // To the nearest frame, halves away from zero (the count is never negative).
  const Wide rounded = (2 * n + d) / (2 * d);
  // A very short length can round to nothing: 1 frame at 60/1 is 0.4 frames at 24/1, which rounds
  // to 0 and is raised to 1.
  return std::max<std::int64_t>(1, clampToInt64(rounded));
}

std::optional<core::Time> framesToTime(std::int64_t frames, core::Rational rate) {
  if (!hasFrames(rate)) return std::nullopt;
  const Wide t = Wide{frames} * rate.den * core::kTicksPerSecond / rate.num;
  // Tested while still in 128 bits, before the cast could lose the high part. apply shows the
  // nullopt as kDurationError.
  if (t > std::numeric_limits<core::Time>::max()) return std::nullopt;
  return static_cast<core::Time>(t);
}

CompSettingsDialog::CompSettingsDialog(PanelContext panelContext)
    : ui::Dialog("Composition Settings", 520, 420), context_(panelContext),
      comp_(panelContext.activeComp()) {
  // Without an active composition nothing is found here, and the fields start at 1920 × 1080, 30
  // fps and 150 frames, which is five seconds.
  const core::CompData* data = context_.doc().project.findComp(comp_);
  const core::Item* item = context_.doc().project.findItem(comp_);
  if (data) {
    background_ = data->background;
    durationRate_ = data->frameRate;
    durationFrames_ = std::max<std::int64_t>(1, core::timeToFrame(data->duration, data->frameRate));
  } else {
    durationFrames_ = 150;
    durationRate_ = {30, 1};
  }
  // addChild takes ownership, so the members keep plain pointers to children of the dialog. The
  // cast is valid because the object was made as a SearchField two steps earlier.
  const auto field = [this](const char* placeholder, std::string text,
                            std::function<void(const std::string&)> changed) {
    auto f = std::make_unique<ui::SearchField>(placeholder, std::move(changed));
    f->searchStyle = false;
    f->setText(std::move(text));
    return static_cast<ui::SearchField*>(addChild(std::move(f)));
  };
  nameField_ = field("Name", item && data ? item->name : "", nullptr);
  widthField_ = field("Width", data ? std::to_string(data->width) : "1920", nullptr);
  heightField_ = field("Height", data ? std::to_string(data->height) : "1080", nullptr);
  rateField_ = field("fps", data ? formatFrameRate(data->frameRate) : "30",
                     [this](const std::string&) { rateChanged(); });
  durationField_ = static_cast<TimecodeField*>(addChild(std::make_unique<TimecodeField>(
      context_.services(), durationRate_, durationFrames_, [this](std::int64_t v) {
        // Count and rate are recorded together, because rateChanged converts one by the other; a
        // count paired with another rate would change the length.
        durationFrames_ = v;
        durationRate_ = durationField_->rate();
      })));
  const bool wasAuto = data && data->autoDuration;
  durationMode_ = static_cast<ui::Segmented*>(addChild(
      std::make_unique<ui::Segmented>(std::vector<std::string>{"Fixed", "Auto"}, wasAuto ? 1 : 0,
                                      [this](int index) { setAuto(index == 1); })));
  // Has to come after durationField_ is created, since setAuto dereferences it. For an automatic
  // composition this also replaces the stored length with the computed one.
  setAuto(wasAuto);
  const auto button = [this](const char* label, std::function<void()> action,
                             ui::ButtonStyle style) {
    return static_cast<ui::Button*>(
        addChild(std::make_unique<ui::Button>(label, std::move(action), style)));
  };
  sizePresetsButton_ = button(
      "Presets", [this] { openMenu(0, sizePresetsButton_->bounds); }, ui::ButtonStyle::Secondary);
  ratePresetsButton_ = button(
      "Presets", [this] { openMenu(1, ratePresetsButton_->bounds); }, ui::ButtonStyle::Secondary);
  cancelButton_ = button(
      "Cancel", [this] { close(); }, ui::ButtonStyle::Secondary);
  okButton_ = button(
      "OK", [this] { apply(); }, ui::ButtonStyle::Primary);
  // The test against 0 keeps "no new composition" from matching a dialog that has no composition
  // either, as comp_ is 0 then too.
  isNew_ = context_.dialogs().lastNewComp() != 0 && context_.dialogs().lastNewComp() == comp_;
  // Cleared once read, so that opening the dialog again on the same composition doesn't make
  // Cancel undo its creation.
  context_.dialogs().setLastNewComp(0);
}

CompSettingsDialog::~CompSettingsDialog() {
  // Runs however the dialog is closed, and leaves the document alone if the composition wasn't
  // new, was applied or has since been removed.
  if (!isNew_ || applied_ || !context_.doc().project.findComp(comp_)) return;
  // Undo takes back the latest step, so the creation must still be that step and no group may be
  // open; otherwise some other change would be lost.
  if (context_.history().undoLabel() != "New Composition" || context_.doc().groupDepth() != 0)
    return;
  context_.history().undo();
  // Looked up after the undo, so the composition just taken back can't be chosen. If the earlier
  // one is gone too, the first in the project is used, or 0 when there is none.
  core::ObjectId back = context_.doc().project.findComp(context_.dialogs().compBeforeNew())
                            ? context_.dialogs().compBeforeNew()
                            : 0;
  if (back == 0) back = firstComp(context_.doc().project);
  context_.navigation().setActiveComp(back);
  context_.selection().setSelectedItem(back);
  context_.selection().setSelectedLayer(0);
}

void CompSettingsDialog::rateChanged() {
  const std::optional<core::Rational> rate = parseFrameRate(rateField_->text());
  // Half-typed text that doesn't parse leaves the duration as it is.
  if (!rate) return;
  // When the field already has this rate nothing is set, so a count entered there stays. Otherwise
  // the new count comes from durationFrames_ at durationRate_.
  if (!(*rate == durationField_->rate()))
    if (const std::optional<std::int64_t> frames =
            convertFrameCount(durationFrames_, durationRate_, *rate))
      durationField_->setRateAndValue(*rate, *frames);
  // Comes after the conversion, because setAuto reads the rate back from the duration field; its
  // computed count then replaces the converted one.
  if (autoDuration_) setAuto(true);
}

void CompSettingsDialog::setAuto(bool on) {
  autoDuration_ = on;
  durationField_->setEnabled(!on);
  // Going back to Fixed just enables the field, so the count it shows becomes the starting point
  // for editing.
  if (!on) return;
  const core::CompData* data = context_.doc().project.findComp(comp_);
  if (!data) return;
  // A copy lets the automatic duration be computed at the pending rate without touching the
  // document.
  core::CompData copy = *data;
  const core::Rational rate = durationField_->rate();
  copy.frameRate = rate;
  const Wide ticks = core::autoDuration(copy);
  // Integer division drops the fraction towards zero, which is already the floor for n >= 0, so
  // negative values need their own form: n = -3 and d = 2 give -((3 + 1) / 2) = -2.
  const Wide n = ticks * rate.num, d = Wide{rate.den} * core::kTicksPerSecond;
  // Towards minus infinity.
  const Wide frames = n >= 0 ? n / d : -((-n + d - 1) / d);
  durationField_->setRateAndValue(rate, clampToInt64(frames));
}

// 0 opens the sizes and any other value the frame rates. Choosing an entry just fills in fields;
// the document changes when apply runs.
void CompSettingsDialog::openMenu(int which, const gfx::Rect& anchor) {
  ui::Host* h = host();
  // The host supplies both the area the menu is fitted into and the overlay stack it is pushed on.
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
      // The action runs after this function has returned, so the size is captured by copy.
      m.action = [this, s] {
        widthField_->setText(std::to_string(s.width));
        heightField_->setText(std::to_string(s.height));
      };
      items.push_back(std::move(m));
    }
  } else {
    for (const char* rate :
         {"23.976", "24", "25", "29.97", "30", "48", "50", "59.94", "60", "120"}) {
      ui::MenuItem m;
      m.label = std::string(rate) + " fps";
      // The pointer refers to a string literal, which lasts as long as the program, so capturing
      // it without copying the text is enough.
      m.action = [this, rate] {
        rateField_->setText(rate);
        // Called directly so that the duration follows whether or not setText reports the change;
        // a second run at the same rate converts nothing.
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
  nameField_->setBounds({L + 110, T + 2, R, T + 34});
  widthField_->setBounds({L + 110, T + 50, L + 200, T + 82});
  heightField_->setBounds({L + 228, T + 50, L + 318, T + 82});
  sizePresetsButton_->setBounds({R - 96, T + 50, R, T + 82});
  rateField_->setBounds({L + 110, T + 98, L + 200, T + 130});
  ratePresetsButton_->setBounds({R - 96, T + 98, R, T + 130});
  durationField_->setBounds({L + 110, T + 146, L + 340, T + 178});
  durationMode_->setBounds({R - durationMode_->preferredWidth(), T + 146, R, T + 178});
  okButton_->setBounds({R - 96, B - 32, R, B});
  const float okLeft = R - 96;
  // Cancel is 88 wide and ends 8 before OK, which takes the last 96.
  cancelButton_->setBounds({okLeft - 96, B - 32, okLeft - 8, B});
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
  // Fills the 28-wide gap that layout leaves between the two fields, from L + 200 to L + 228. The
  // labels read field bounds, so layout has to have run.
  text("×", box(widthField_->bounds.right, T + 50, 28, 32), kLabel, t.text3, ui::Align::Center);
  text("px", box(heightField_->bounds.right + 8, T + 50, 30, 32), kLabel, t.text3, ui::Align::Left);
  text("Frame Rate", box(L, T + 98, 100, 32), kLabel, t.text2, ui::Align::Left);
  text("fps", box(rateField_->bounds.right + 8, T + 98, 40, 32), kLabel, t.text3, ui::Align::Left);
  text("Duration", box(L, T + 146, 100, 32), kLabel, t.text2, ui::Align::Left);
  static const char* const partNames[] = {"Hours", "Minutes", "Seconds", "Frames"};
  for (int i = 0; i < 4; ++i) {
    const gfx::Rect r = durationField_->partRect(i);
    text(partNames[i], {r.left - 8, T + 180, r.right + 8, T + 194}, kSmall, t.text3,
         ui::Align::Center);
  }
  const std::int64_t pending = durationField_->pendingValue();
  text("= " + std::to_string(pending) + (pending == 1 ? " frame" : " frames"),
       {durationMode_->bounds.left, T + 180, R, T + 194}, kSmall, t.text3, ui::Align::Right);
  text("Background", box(L, T + 210, 100, 32), kLabel, t.text2, ui::Align::Left);
  // Kept for onMouseDown, which tests clicks against the swatch as last painted.
  swatchRect_ = {L + 110, T + 214, L + 154, T + 238};
  painter.fillRoundRect(swatchRect_, 6, opaqueArgb(background_));
  painter.strokeRoundRect(swatchRect_, 6, t.hairline, 1);
  text("Changing the frame rate keeps every key and cut at its time. Footage shows the frame at "
       "each",
       {L, T + 254, R, T + 272}, kSmall, t.text3, ui::Align::Left);
  text("new frame's time: lower rates skip frames, higher ones bring them back.",
       {L, T + 272, R, T + 290}, kSmall, t.text3, ui::Align::Left);
  if (!error_.empty()) text(error_, {L, B - 32, R - 200, B}, kLabel, t.danger, ui::Align::Left);
}

bool CompSettingsDialog::onMouseDown(const ui::MouseEvent& e) {
  ui::Host* h = host();
  if (h) h->setFocus(nullptr);
  const bool inSwatch = swatchRect_.contains({e.x, e.y});
  if (inSwatch && h) {
    const gfx::Color4f initial{static_cast<float>(background_.r), static_cast<float>(background_.g),
                               static_cast<float>(background_.b), 1};
    auto picker = std::make_unique<ui::ColorPicker>(
        initial,
        [this](gfx::Color4f c) {
          // A picked colour goes into background_ and so into the swatch, but reaches the document
          // through apply. Alpha is set to 1 whatever the picker returns, matching the opaque
          // swatch.
          background_.r = c.r;
          background_.g = c.g;
          background_.b = c.b;
          background_.a = 1;
        },
        [] {});
    picker->showBelow(swatchRect_, gfx::Rect::makeWH(h->width(), h->height()));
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
  // The composition may have been removed while the dialog was open. There is nothing left to
  // write to then, and the destructor skips its undo for the same reason.
  if (!context_.doc().project.findComp(comp_)) {
    close();
    return;
  }
  const std::int64_t width = leadingInteger(widthField_->text());
  const std::int64_t height = leadingInteger(heightField_->text());
  // Empty or non-numeric text has become 0 and oversized numbers 16385, so this one range test
  // catches them all. This and the next two checks return before the document is changed.
  if (width < 1 || width > kMaxSize || height < 1 || height > kMaxSize) {
    error_ = kSizeError;
    return;
  }
  const std::optional<core::Rational> rate = parseFrameRate(rateField_->text());
  if (!rate) {
    error_ = kRateError;
    return;
  }
  // Brings the duration field to the parsed rate before its count is read; framesToTime would
  // otherwise take frames of the old rate for frames of the new one.
  rateChanged();
  const std::optional<core::Time> duration = framesToTime(durationField_->value(), *rate);
  if (!duration) {
    error_ = kDurationError;
    return;
  }
  // Read before the settings change, so that the playhead can be put back at the same moment
  // afterwards.
  const core::Time now = context_.time().currentTime();
  // While the creation is still the latest step its group is opened again, and the settings group
  // below nests inside it, so that a single undo removes both.
  const bool reopened = isNew_ && context_.history().undoLabel() == "New Composition"
                            ? context_.doc().continueUndoGroup()
                            : false;
  context_.doc().beginUndoGroup("Composition Settings");
  // An empty name field keeps the present name.
  if (!nameField_->text().empty()) context_.doc().renameItem(comp_, nameField_->text());
  const core::Document::CompSettings settings{static_cast<std::int32_t>(width),
                                              static_cast<std::int32_t>(height),
                                              *rate,
                                              *duration,
                                              background_,
                                              autoDuration_};
  const bool accepted = context_.doc().setCompSettings(comp_, settings);
  context_.doc().endUndoGroup();
  // Closes the outer group if it was reopened above, after the inner one, so that each group begun
  // is ended once.
  if (reopened) context_.doc().endUndoGroup();
  // A refusal keeps the dialog open and the defaults as they were.
  if (!accepted) {
    error_ = kRefusedError;
    return;
  }
  // Has to be set before the dialog goes away, because the destructor undoes a new composition
  // that was not applied.
  applied_ = true;
  context_.dialogs().setNewCompDefaults(settings);
  context_.services().saveUiSettings();
  // The time is in ticks, so the playhead keeps its moment and not its frame number: frame 60 at
  // 30 fps is two seconds, which is frame 48 at 24 fps. Skipped if another composition is now
  // active, as the playhead isn't this one's then.
  if (comp_ == context_.activeComp()) context_.time().setFrame(core::timeToFrame(now, *rate));
  close();
}

} // namespace tarn::app
