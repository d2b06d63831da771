/*
 * Turns the selected text layers into a column of rows and preset buttons, then draws them. The
 * constructor builds the child widgets once. After that, paint calls layout, which clamps the
 * scroll and has buildRows set the geometry and enabled flags that the drawing code reads back.
 * Values are not stored in the rows: valueText, isMixed and allOn fetch them from the selected
 * setups at drawing time. Side, channel and library choices are shared state, and channel and
 * library are held per side, so nearly every query depends on side_.
 */
#include "app/panels/text_animator_panel.h"

#include "app/properties/property_ui.h"
#include "core/io/qta_presets.h"
#include "core/model/layer.h"
#include "gfx/canvas.h"
#include "ui/button.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/segmented.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarn::app {
namespace {

namespace qta = core::qta;
using Id = TextAnimatorPanel::Id;
using RowKind = TextAnimatorPanel::RowKind;

// The channel whose Start is a colour rather than a number: buildRows gives it a swatch, and
// isMixed compares colours for it.
constexpr int kColorChannel = 7;
constexpr ui::FontRole kSmall = ui::font_role::Small;
constexpr ui::FontRole kMono = ui::font_role::Mono;

std::uint32_t colour(int n) {
  return themeColour(n);
}

// The alpha is shifted in without a mask, so it must lie in 0..255. With 0x60 the result is
// 0x60RRGGBB, whatever alpha argb had.
std::uint32_t withAlphaByte(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00FFFFFFu) | (alpha << 24);
}

// The alpha of c is ignored in favour of the parameter. NaN is turned into 0 first because clamp
// would let it through and lround has no defined result for it. An alpha of 0.35 gives 89.25,
// which rounds to 89.
std::uint32_t argbOf(const core::Color& c, double alpha) {
  const auto byte = [](double v) {
    return static_cast<std::uint32_t>(
        std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255));
  };
  return (byte(alpha) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// The leading space is part of the suffix because buildRows appends it straight to the label, as
// in "Start %" or "End px". Channels without a unit get an empty string.
const char* unitSuffix(int channel_) {
  switch (channel_) {
  case 0:
    return " %";
  case 3:
    return " x";
  case 4:
  case 5:
  case 6:
    return " \u00b0";
  case 8:
    return " px";
  default:
    return "";
  }
}

// Compares exactly and includes alpha, so two colours that look the same on screen can still count
// as mixed.
bool sameColour(const core::Color& a, const core::Color& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The text of v with a fixed number of decimals, the same on every machine.
std::string fixedText(double v, int decimals) {
  char buf[32];
  // to_chars ignores the locale, so the decimal separator is a point everywhere. It writes no
  // terminating zero, hence the string is built from the range up to res.ptr. A value too long for
  // the 32 bytes reports an error and shows as a dash.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "\u2014";
  return std::string(buf, res.ptr);
}

} // namespace

// addChild takes over each unique_ptr, and the members keep plain pointers for later layout, so
// they must not be deleted here. The callbacks capture this, which ties them to the panel's
// lifetime.
TextAnimatorPanel::TextAnimatorPanel(PanelContext panelContext) : context_(panelContext) {
  auto secondary = [this](const char* label, std::function<void()> action) {
    auto button =
        std::make_unique<ui::Button>(label, std::move(action), ui::ButtonStyle::Secondary);
    return static_cast<ui::Button*>(addChild(std::move(button)));
  };
  removeButton_ = secondary("Remove", [this] { removeAnimator(); });
  sideSwitch_ = static_cast<ui::Segmented*>(addChild(std::make_unique<ui::Segmented>(
      std::vector<std::string>{"In", "Out"}, 0, [this](int i) { showSide(i); })));
  librarySwitch_ = static_cast<ui::Segmented*>(addChild(std::make_unique<ui::Segmented>(
      std::vector<std::string>{"Standard", "User"}, 0, [this](int i) { showLibrary(i); })));
  createButton_ = secondary("Create", [this] { startNameEntry(false); });
  renameButton_ = secondary("Rename", [this] { startNameEntry(true); });
  deleteButton_ = secondary("Delete", [this] { deleteUserPreset(); });
  auto name = std::make_unique<ui::SearchField>("Preset name", nullptr);
  name->searchStyle = false;
  name->onEscape = [this] { nameEntry_ = false; };
  nameField_ = static_cast<ui::SearchField*>(addChild(std::move(name)));
  okButton_ = static_cast<ui::Button*>(addChild(std::make_unique<ui::Button>(
      "OK", [this] { commitName(); }, ui::ButtonStyle::Primary)));
  cancelButton_ = static_cast<ui::Button*>(addChild(std::make_unique<ui::Button>(
      ui::Icon::Close, "Cancel", [this] { nameEntry_ = false; }, ui::ButtonStyle::Ghost)));
  // One field serves every number row: buildRows moves it over the row that editRow_ names. Escape
  // drops the typed text, whereas losing focus applies it in paint.
  auto value = std::make_unique<ui::SearchField>("", nullptr);
  value->searchStyle = false;
  value->visible = false;
  value->onEscape = [this] { commitEdit(false); };
  valueField_ = static_cast<ui::SearchField*>(addChild(std::move(value)));
  // The panel starts on the Standard library, where none of these belong. From the first buildRows
  // on, their visibility is set there.
  for (ui::Widget* w :
       {static_cast<ui::Widget*>(createButton_), static_cast<ui::Widget*>(renameButton_),
        static_cast<ui::Widget*>(deleteButton_), static_cast<ui::Widget*>(nameField_),
        static_cast<ui::Widget*>(okButton_), static_cast<ui::Widget*>(cancelButton_)})
    w->visible = false;
  loadUserPresets();
}

TextAnimatorPanel::~TextAnimatorPanel() = default;

void TextAnimatorPanel::showSide(int side) {
  // The open edit belongs to the side still showing, so it has to be committed before side_
  // changes; afterwards it would land on the other side's values.
  commitEdit(true);
  side_ = std::clamp(side, 0, 1);
  nameEntry_ = false;
}

void TextAnimatorPanel::showLibrary(int library) {
  // Stored per side, so going to Out and back finds In with the library it had. A half-typed
  // preset name is abandoned.
  library_[side_] = std::clamp(library, 0, 1);
  nameEntry_ = false;
}

void TextAnimatorPanel::showChannel(int channel) {
  // The clamp matches the ten channels 0..9 that the queries use as an index into a side's params.
  channel_[side_] = std::clamp(channel, 0, 9);
}

// ---- queries ----

std::vector<core::ObjectId> TextAnimatorPanel::selectedTextLayers() const {
  std::vector<core::ObjectId> out;
  for (core::ObjectId id : context_.selecting().selectedLayers()) {
    // An id that findLayer does not find in the active composition is skipped, as is a layer of
    // another kind. Selection order is kept, which decides whose values are shown first.
    const core::Layer* layer = context_.doc().project.findLayer(context_.activeComp(), id);
    if (layer && layer->kind == core::LayerKind::Text) out.push_back(id);
  }
  return out;
}

std::vector<qta::Setup> TextAnimatorPanel::selectedSetups() const {
  std::vector<qta::Setup> out;
  for (core::ObjectId id : selectedTextLayers())
    if (const core::Layer* layer = context_.doc().project.findLayer(context_.activeComp(), id))
      out.push_back(qta::setupOf(*layer));
  return out;
}

// Returns a copy on purpose: shownSide gives a reference into a setup that dies with this
// function.
qta::Side TextAnimatorPanel::firstSide() const {
  const std::vector<qta::Setup> setups = selectedSetups();
  return shownSide(setups.empty() ? qta::defaultSetup() : setups.front());
}

// Puts every editable quantity into a double so that isMixed and allOn can treat them alike;
// switches become 1 or 0. Channel fields come from the channel picked for the shown side, even if
// s belongs to the other one. Parameter and Header have no layer value and give 0.
double TextAnimatorPanel::valueOf(const qta::Side& s, Id id) const {
  const qta::Channel& c = s.params[static_cast<std::size_t>(std::clamp(channel_[side_], 0, 9))];
  switch (id) {
  case Id::Follower:
    return s.follower;
  case Id::SpokenTiming:
    return s.spoken ? 1 : 0;
  case Id::Delay:
    return s.delay;
  case Id::DelayPer:
    return s.delayPer;
  case Id::Enable:
    return c.on ? 1 : 0;
  case Id::Start:
    return c.value;
  case Id::Duration:
    return c.duration;
  case Id::Curve:
    return c.curve;
  case Id::Damping:
    return c.damping;
  case Id::Frequency:
    return c.frequency;
  default:
    return 0;
  }
}

TextAnimatorPanel::ValueRange TextAnimatorPanel::rangeOf(Id id) const {
  const int c = channel_[side_];
  switch (id) {
  case Id::Delay:
    return {0, 10, 0.1, 1};
  // The limits of Start follow the channel. The tests run in order, so -360..360 is left to
  // channels that none of the earlier ones took. Channel 3 with its two decimals shows 1 as
  // "1.00".
  case Id::Start:
    if (qta::isAppearanceChannel(c)) return {0, 100, 1, 0};
    if (c == 1 || c == 2 || qta::isDepthChannel(c)) return {-0.5, 0.5, 0.005, 3};
    if (c == 3) return {0, 5, 0.05, 2};
    return {-360, 360, 1, 0};
  case Id::Duration:
    return {1, 100, 1, 0};
  case Id::Damping:
  case Id::Frequency:
    return {0, 20, 0.1, 1};
  default:
    return {0, 1, 0.1, 1};
  }
}

// Fewer than two setups cannot be mixed. The comparison is exact rather than by displayed text, so
// delays of 0.10 and 0.12 count as mixed although both would print as "0.1".
bool TextAnimatorPanel::isMixed(Id id) const {
  const std::vector<qta::Setup> setups = selectedSetups();
  if (setups.size() < 2) return false;
  const qta::Side& first = shownSide(setups.front());
  const bool colourCell = id == Id::Start && channel_[side_] == kColorChannel;
  for (std::size_t i = 1; i < setups.size(); ++i) {
    const qta::Side& other = shownSide(setups[i]);
    if (colourCell) {
      if (!sameColour(first.params[kColorChannel].color, other.params[kColorChannel].color))
        return true;
    } else if (!(valueOf(first, id) == valueOf(other, id))) {
      return true;
    }
  }
  return false;
}

bool TextAnimatorPanel::allOn(Id id) const {
  const std::vector<qta::Setup> setups = selectedSetups();
  // all_of is true for an empty range, so without this test the switches would show as on with
  // nothing selected.
  if (setups.empty()) return false;
  return std::all_of(setups.begin(), setups.end(),
                     [&](const qta::Setup& s) { return valueOf(shownSide(s), id) != 0; });
}

std::string TextAnimatorPanel::valueText(Id id) const {
  // Parameter is exempt because it names the channel this panel shows, not something stored in the
  // layers. The dropdown rows have room for a word; numbers get a dash.
  if (id != Id::Parameter && isMixed(id))
    return id == Id::Follower || id == Id::DelayPer || id == Id::Curve ? "Mixed" : "\u2014";
  const qta::Side s = firstSide();
  const int c = std::clamp(channel_[side_], 0, 9);
  switch (id) {
  case Id::Follower: {
    const auto& names = qta::orderNames();
    return names[static_cast<std::size_t>(std::clamp<int>(s.follower, 0, int(names.size()) - 1))];
  }
  case Id::DelayPer:
    return s.delayPer != 0 ? "Letter" : "Follower";
  case Id::Parameter:
    return std::string(qta::channelLabel(c));
  case Id::Curve: {
    const auto& names = qta::curveNames(isOut(), c);
    // Curves are stored counting from 1 and the names count from 0, so curve 2 reads names[1]. A
    // stored 0 falls back to the first name.
    const int at =
        std::clamp<int>(s.params[static_cast<std::size_t>(c)].curve - 1, 0, int(names.size()) - 1);
    return names[static_cast<std::size_t>(at)];
  }
  default:
    return fixedText(valueOf(s, id), rangeOf(id).decimals);
  }
}

// Yields indices into userPresets_, while buttons and currentUserPreset use positions in this
// list. With presets In, Out, In, the Out side gives {1}, so its position 0 means userPresets_[1].
std::vector<int> TextAnimatorPanel::userPresetIndices() const {
  std::vector<int> out;
  for (std::size_t i = 0; i < userPresets_.size(); ++i)
    if (userPresets_[i].out == isOut()) out.push_back(static_cast<int>(i));
  return out;
}

// Erases the word and its leading space but keeps the trailing one: "Fade In Up" becomes "Fade
// Up". A name that ends in " In" has no space after it and stays whole. Only the first match of
// each is removed.
std::string TextAnimatorPanel::presetDisplayName(const std::string& name) {
  std::string shown = name;
  if (const std::size_t at = shown.find(" In "); at != std::string::npos) shown.erase(at, 3);
  if (const std::size_t at = shown.find(" Out "); at != std::string::npos) shown.erase(at, 4);
  return shown;
}

// A preset counts as current if applying it to a copy of each selected setup leaves the shown side
// unchanged. The search starts at 1 to pass over the default entry, and the first match wins.
int TextAnimatorPanel::currentBuiltinPreset() const {
  const std::vector<qta::Setup> setups = selectedSetups();
  if (setups.empty()) return -1;
  const auto& names = qta::presetNames(isOut());
  for (std::size_t i = 1; i < names.size(); ++i) {
    const bool all = std::all_of(setups.begin(), setups.end(), [&](const qta::Setup& s) {
      qta::Setup applied = s;
      qta::applyPresetName(applied, isOut(), names[i]);
      return shownSide(applied) == shownSide(s);
    });
    if (all) return static_cast<int>(i);
  }
  return -1;
}

// Parses each stored preset of this side and wants every selected layer to equal it exactly. The
// result is a position among this side's presets, so it must go through userPresetIndices before
// it can index userPresets_.
int TextAnimatorPanel::currentUserPreset() const {
  const std::vector<qta::Setup> setups = selectedSetups();
  const std::vector<int> indices = userPresetIndices();
  if (setups.empty() || indices.empty()) return -1;
  for (std::size_t p = 0; p < indices.size(); ++p) {
    const qta::Side parsed =
        qta::parseSide(userPresets_[static_cast<std::size_t>(indices[p])].data, isOut());
    if (std::all_of(setups.begin(), setups.end(),
                    [&](const qta::Setup& s) { return shownSide(s) == parsed; }))
      return static_cast<int>(p);
  }
  return -1;
}

// ---- layout ----

void TextAnimatorPanel::layout() {
  // contentHeight_ is from the previous buildRows, so after the content shrinks the scroll catches
  // up at the next layout. The inner max keeps the upper limit from going below zero when
  // everything fits.
  scroll_ = std::clamp(scroll_, 0.0f, std::max(0.0f, contentHeight_ - bounds.height()));
  buildRows();
}

void TextAnimatorPanel::buildRows() {
  rows_.clear();
  presetButtons_.clear();
  // An empty rectangle means "not shown" to paint, so stale ones from the last build must be
  // cleared before the conditions below are tested.
  emptyLibraryRect_ = selectHintRect_ = notice3DRect_ = {};

  const float x = bounds.left + 12, w = bounds.width() - 24;
  // The scroll is taken off once, here, so all rectangles below are already where they appear and
  // can be compared with the pointer directly.
  float y = bounds.top + 12 - scroll_;
  const std::vector<core::ObjectId> layers = selectedTextLayers();
  const std::vector<qta::Setup> setups = selectedSetups();
  const bool has = !setups.empty();
  const qta::Side s = shownSide(has ? setups.front() : qta::defaultSetup());
  const int c = std::clamp(channel_[side_], 0, 9);
  const qta::Channel& ch = s.params[static_cast<std::size_t>(c)];

  removeButton_->setBounds({x, y, x + w, y + 30});
  removeButton_->enabled = has;
  y += 40;
  if (!has) {
    selectHintRect_ = {x, y - 4, x + w, y + 14};
    y += 18;
  }
  sideSwitch_->selected = side_;
  sideSwitch_->setBounds({x, y, x + w, y + 28});
  y += 40;

  // The grid: full-width rows and cells of n columns.
  const int n = std::max(1, static_cast<int>(std::floor((w + 6) / 70)));
  const float cw = (w - static_cast<float>(n - 1) * 6) / static_cast<float>(n);
  int column = 0;
  auto endLine = [&] {
    // Advances only past a partly filled line. A full one has already been advanced by addCell, so
    // it is not counted twice.
    if (column > 0) y += 46;
    column = 0;
  };
  auto addHeader = [&](const char* title) {
    endLine();
    rows_.push_back({RowKind::Header, Id::Header, title, {x, y, x + w, y + 18}, {}, true});
    y += 18;
  };
  auto addRow = [&](RowKind kind, Id id, std::string label, bool condition) {
    endLine();
    const float h = kind == RowKind::Toggle ? 22 : 24;
    const gfx::Rect rect{x, y, x + w, y + h};
    gfx::Rect box = rect;
    // Centres the switch in its row: with h = 22 it starts 4 below the top.
    if (kind == RowKind::Toggle) box = {x, y + (h - 14) / 2, x + 26, y + (h - 14) / 2 + 14};
    rows_.push_back({kind, id, std::move(label), rect, box, condition && has});
    y += h + 6;
  };
  auto addCell = [&](RowKind kind, Id id, std::string label, bool condition) {
    const float cx = x + static_cast<float>(column) * (cw + 6);
    // The top 16 of a cell are for the label and the other 24 for the value box. paint recognises
    // a cell by that gap.
    rows_.push_back({kind,
                     id,
                     std::move(label),
                     {cx, y, cx + cw, y + 40},
                     {cx, y + 16, cx + cw, y + 40},
                     condition && has});
    if (++column == n) {
      y += 46;
      column = 0;
    }
  };

  // One layer is enough to set either flag, so a single flat layer in the selection blocks the
  // depth channels for all of it.
  bool spokenWords = false, flatLayer = false;
  for (core::ObjectId id : layers)
    if (const core::Layer* layer = context_.doc().project.findLayer(context_.activeComp(), id)) {
      spokenWords = spokenWords || !layer->spokenWords.empty();
      flatLayer = flatLayer || !layer->threeD;
    }
  // s is just the first layer's side. When the followers differ, its "none" does not speak for the
  // others, so the delay stays editable; channelOn and the curve tests treat mixed values the same
  // way.
  const bool delayOk = s.follower != qta::kFollowerNone || isMixed(Id::Follower);
  const bool blocked = qta::isDepthChannel(c) && flatLayer;
  const bool channelOn = !blocked && (ch.on || isMixed(Id::Enable));
  const bool curveMixed = isMixed(Id::Curve);

  addHeader("Follower");
  addRow(RowKind::Dropdown, Id::Follower, "Follower", true);
  if (!isOut() && s.follower == 1 && spokenWords)
    addRow(RowKind::Toggle, Id::SpokenTiming, "Spoken Timing", true);
  addCell(RowKind::Number, Id::Delay, "Delay (f)", delayOk);
  addCell(RowKind::Dropdown, Id::DelayPer, "Delay per", delayOk);
  endLine();
  y += 6;

  addHeader("Parameter");
  addRow(RowKind::Dropdown, Id::Parameter, "Parameter", true);
  if (blocked) {
    endLine();
    notice3DRect_ = {x, y, x + w, y + 18};
    y += 20;
  }
  addRow(RowKind::Toggle, Id::Enable, "Enable " + std::string(qta::channelLabel(c)), !blocked);
  const std::string startLabel = isOut() ? "End" : "Start";
  if (c == kColorChannel)
    addCell(RowKind::Swatch, Id::Start, startLabel, channelOn);
  else
    addCell(RowKind::Number, Id::Start, startLabel + unitSuffix(c), channelOn);
  addCell(RowKind::Number, Id::Duration, "Duration (f)", channelOn);
  addCell(RowKind::Dropdown, Id::Curve, "Curve", channelOn);
  // These compare the stored curve number, not its place in the menu. Damping applies from curve 2
  // up and Frequency to curve 3, and appearance channels get no Frequency cell at all.
  addCell(RowKind::Number, Id::Damping, "Damping", channelOn && (ch.curve >= 2 || curveMixed));
  if (!qta::isAppearanceChannel(c))
    addCell(RowKind::Number, Id::Frequency, "Frequency",
            channelOn && (ch.curve == 3 || curveMixed));
  endLine();
  y += 6;
  addHeader("Presets");

  const bool user = library_[side_] == 1;
  librarySwitch_->selected = library_[side_];
  librarySwitch_->setBounds({x, y, x + w, y + 28});
  y += 36;

  // Preset buttons, as many columns as the longest name allows.
  std::vector<std::pair<int, std::string>> names;
  const std::vector<int> indices = userPresetIndices();
  if (user) {
    // Pairs each name with the number its button will carry: here the position among this side's
    // presets, below the index into the built-in names, starting after the default entry.
    for (std::size_t p = 0; p < indices.size(); ++p)
      names.emplace_back(static_cast<int>(p),
                         userPresets_[static_cast<std::size_t>(indices[p])].name);
  } else {
    const auto& builtins = qta::presetNames(isOut());
    for (std::size_t i = 1; i < builtins.size(); ++i)
      names.emplace_back(static_cast<int>(i), presetDisplayName(builtins[i]));
  }
  float widest = 0;
  for (const auto& [index, name] : names)
    widest = std::max(widest, ui::textWidth(name, kSmall));
  const float m = std::max(76.0f, widest + 18);
  // For w = 300 and a longest name of 60, m is 78, so 304 / 82 gives 3 columns, each (300 - 8) / 3
  // or about 97 wide.
  const int k = std::max(1, static_cast<int>(std::floor((w + 4) / (m + 4))));
  const float bw = (w - static_cast<float>(k - 1) * 4) / static_cast<float>(k);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const float left = x + static_cast<float>(static_cast<int>(i) % k) * (bw + 4);
    const float top = y + static_cast<float>(static_cast<int>(i) / k) * 28;
    presetButtons_.push_back({{left, top, left + bw, top + 24}, names[i].first});
  }
  if (!names.empty())
    y += std::ceil(static_cast<float>(names.size()) / static_cast<float>(k)) * 28 + 4;

  if (user) {
    if (indices.empty()) {
      emptyLibraryRect_ = {x, y - 4, x + w, y + 32};
      y += 40;
    }
    if (nameEntry_) {
      // Placed from the right edge inwards: Cancel, then OK, and the name field takes what is
      // left.
      const gfx::Rect cancel{x + w - 28, y, x + w, y + 28};
      const gfx::Rect ok{cancel.left - 6 - 48, y, cancel.left - 6, y + 28};
      cancelButton_->setBounds(cancel);
      okButton_->setBounds(ok);
      nameField_->setBounds({x, y, ok.left - 6, y + 28});
      y += 36;
    }
    const float tw = (w - 8) / 3;
    createButton_->setBounds({x, y, x + tw, y + 28});
    renameButton_->setBounds({x + tw + 4, y, x + 2 * tw + 4, y + 28});
    deleteButton_->setBounds({x + 2 * (tw + 4), y, x + 2 * (tw + 4) + tw, y + 28});
    createButton_->enabled = has;
    // Rename and Delete act on the preset the selection currently matches, so without a match they
    // are disabled.
    const bool current = currentUserPreset() >= 0;
    renameButton_->enabled = current;
    deleteButton_->enabled = current;
    y += 36;
  }
  // Set outside the branch above so that switching to Standard hides these widgets again.
  createButton_->visible = renameButton_->visible = deleteButton_->visible = user;
  nameField_->visible = okButton_->visible = cancelButton_->visible = user && nameEntry_;

  y += 4;
  // y started with the scroll subtracted, so adding it back makes the height independent of the
  // scroll position.
  contentHeight_ = y + scroll_ - bounds.top;
  // The rows were just rebuilt and may be fewer, so the index is checked first. Setting the bounds
  // on each build keeps the open field on its row while the panel scrolls.
  if (editRow_ >= 0 && editRow_ < static_cast<int>(rows_.size()))
    valueField_->setBounds(rows_[static_cast<std::size_t>(editRow_)].valueRect);
}

// ---- painting ----

void TextAnimatorPanel::paint(ui::Painter& painter) {
  // Leaving the value field by focus applies the edit. It runs before layout so that rows and
  // enabled states are worked out after the change.
  if (editRow_ >= 0 && !valueField_->isFocused()) commitEdit(true);
  layout();
  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  canvas.clipRect(bounds, true);

  if (!selectHintRect_.isEmpty())
    painter.drawText("Select a text layer", selectHintRect_, kSmall, colour(20), ui::Align::Center);
  if (!notice3DRect_.isEmpty())
    painter.drawText("Only on 3D layers: switch the text layer to 3D", notice3DRect_, kSmall,
                     colour(20));

  const std::vector<qta::Setup> setups = selectedSetups();
  const bool has = !setups.empty();
  const qta::Side first = shownSide(has ? setups.front() : qta::defaultSetup());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    const gfx::Rect& box = row.valueRect;
    // A pressed row stays lit even when the pointer leaves its box.
    const bool hovered = row.enabled && (box.contains(hover_) || static_cast<int>(i) == pressRow_);
    const std::uint32_t valueColour = colour(row.enabled ? 25 : 21);
    const std::uint32_t labelColour = colour(row.enabled ? 20 : 21);
    const bool mixed = row.kind != RowKind::Header && row.id != Id::Parameter && isMixed(row.id);
    // True for cells, whose box starts 16 below the label. In full-width dropdown rows box and row
    // coincide, so no label is drawn there.
    if (row.kind != RowKind::Toggle && row.kind != RowKind::Header && box.top - row.rect.top > 15)
      painter.drawText(ui::elideText(row.label, kSmall, row.rect.width()),
                       {row.rect.left, row.rect.top, row.rect.right, box.top}, kSmall, labelColour,
                       ui::Align::Center);
    switch (row.kind) {
    case RowKind::Dropdown: {
      painter.fillRoundRect(box, 6, colour(hovered ? 4 : 3));
      const std::uint32_t textColour = !row.enabled ? colour(21) : mixed ? colour(20) : colour(18);
      painter.drawText(ui::elideText(valueText(row.id), kSmall, box.width() - 26),
                       {box.left + 8, box.top, box.right - 18, box.bottom}, kSmall, textColour);
      ui::drawIcon(painter, ui::Icon::ChevronDown,
                   {box.right - 17, box.top, box.right - 7, box.bottom}, labelColour, 9);
      break;
    }
    case RowKind::Number:
      // The value field lies over this box during an edit, so nothing is drawn beneath it.
      if (static_cast<int>(i) == editRow_) break;
      painter.fillRoundRect(box, 6, colour(hovered ? 4 : 3));
      painter.drawText(valueText(row.id), box, kMono, mixed ? colour(20) : valueColour,
                       ui::Align::Center);
      break;
    case RowKind::Toggle: {
      // There are three states: all on, mixed with a fainter track and the knob in the middle, and
      // otherwise off. A disabled row keeps the neutral track but still shows the knob position.
      const bool on = allOn(row.id);
      std::uint32_t track = colour(4);
      if (row.enabled)
        track = on ? colour(22) : mixed ? withAlphaByte(colour(22), 0x60) : colour(4);
      painter.fillRoundRect(box, 7, track);
      const float cy = (box.top + box.bottom) / 2;
      if (on)
        painter.fillCircle(box.right - 7, cy, 5, colour(24));
      else if (mixed)
        painter.fillCircle((box.left + box.right) / 2, cy, 5, colour(19));
      else
        painter.fillCircle(box.left + 7, cy, 5, colour(19));
      painter.drawText(row.label, {box.right + 8, row.rect.top, row.rect.right, row.rect.bottom},
                       kSmall, colour(row.enabled ? 18 : 21));
      break;
    }
    case RowKind::Swatch:
      if (mixed) {
        painter.fillRoundRect(box, 6, colour(3));
        painter.drawText("\u2014", box, kMono, colour(20), ui::Align::Center);
      } else {
        // If the row is not mixed, the first layer's colour stands for all. The alpha only tells
        // enabled from disabled here; the colour's own alpha is not drawn.
        painter.fillRoundRect(box, 6,
                              argbOf(first.params[kColorChannel].color, row.enabled ? 1 : 0.35));
      }
      if (hovered) painter.strokeRoundRect(box, 6, colour(18), 1);
      break;
    case RowKind::Header:
      painter.drawText(row.label, row.rect, kSmall, colour(has ? 19 : 21));
      break;
    }
  }

  const bool user = library_[side_] == 1;
  // Each query returns the same kind of number that buildRows put in the buttons of that library,
  // so they compare directly. -1 matches no button.
  const int current = user ? currentUserPreset() : currentBuiltinPreset();
  const std::vector<int> indices = userPresetIndices();
  const auto& builtins = qta::presetNames(isOut());
  for (const PresetButton& button : presetButtons_) {
    const bool isCurrent = button.index == current;
    if (isCurrent) {
      painter.fillRoundRect(button.rect, 8, colour(4));
      painter.strokeRoundRect(button.rect, 8, withAlphaByte(colour(22), 0xA0), 1);
    } else {
      painter.fillRoundRect(button.rect, 8, colour(has && button.rect.contains(hover_) ? 12 : 3));
    }
    std::string name;
    if (user) {
      if (button.index >= 0 && button.index < static_cast<int>(indices.size()))
        name =
            userPresets_[static_cast<std::size_t>(indices[static_cast<std::size_t>(button.index)])]
                .name;
    } else if (button.index >= 0 && button.index < static_cast<int>(builtins.size())) {
      name = presetDisplayName(builtins[static_cast<std::size_t>(button.index)]);
    }
    painter.drawText(
        ui::elideText(name, kSmall, button.rect.width() - 16),
        {button.rect.left + 8, button.rect.top, button.rect.right - 8, button.rect.bottom}, kSmall,
        colour(!has        ? 21
               : isCurrent ? 18
                           : 19));
  }

  if (!emptyLibraryRect_.isEmpty()) {
    const gfx::Rect& r = emptyLibraryRect_;
    painter.drawText("No presets yet", {r.left, r.top, r.right, r.top + 18}, kSmall, colour(19),
                     ui::Align::Center);
    painter.drawText(ui::elideText("Set it up, then press Create", kSmall, r.width()),
                     {r.left, r.top + 17, r.right, r.top + 35}, kSmall, colour(20),
                     ui::Align::Center);
  }

  // Runs after the rows and buttons, so whatever it draws lies on top of them, and before the
  // restore, so it is still clipped to the panel.
  ui::Widget::paint(painter);
  canvas.restoreToCount(saved);
}

} // namespace tarn::app
