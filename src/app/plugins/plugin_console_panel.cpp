/*
 * Draws the plug-in console in two modes, message records or timing rows, with the controls that
 * belong to each. paint() fetches fresh records, draws them shifted up by scroll_ and gets back
 * the height of the whole content; that height, kept in contentHeight_, sets how far onWheel() may
 * scroll. follow_ ties the view to the end of the messages until the wheel moves it away. The free
 * functions turn texts and records into lines that fit the column.
 */
#include "app/plugins/plugin_console_panel.h"

#include "gfx/canvas.h"
#include "platform/window.h"
#include "plugins/qlx/messages.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace tarn::app {
namespace {

constexpr float kWheelStep = 40;
constexpr float kHeaderHeight = 20;
constexpr float kLineHeight = 17;
constexpr float kTimingRowHeight = 46; // a row whose statistics fit one line
constexpr float kTimingLineHeight = 18;
constexpr float kMinimumWidth = 120;
constexpr std::size_t kWrapCacheLimit = 4000;
constexpr std::uint32_t kWarningColour = 0xFFE0A030;
constexpr const char* kSeparator = "  \xC2\xB7  "; // two spaces, a middle dot, two spaces

bool isIssue(const qlx::ConsoleMessage& m) {
  return m.kind == "Warning" || m.kind == "Error";
}

// UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 picks out. The end of the
// text counts as a boundary.
bool continues(const std::string& text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// A line never ends inside a UTF-8 character: back to the character's start,
// or, when the first character alone is too wide, on to its end.
std::size_t characterEnd(const std::string& text, std::size_t n) {
  std::size_t cut = n;
  while (cut > 0 && continues(text, cut))
    --cut;
  if (cut > 0) return cut;
  // Going back reached 0, which would make an empty line. For a two-byte character with n = 1, the
  // loop below goes on to 2 instead.
  cut = n;
  while (continues(text, cut))
    ++cut;
  return cut;
}

// The longest prefix no wider than `width`, at least one byte. Widths grow
// with the prefix, so a search halving the range finds it.
std::size_t fittingPrefix(const std::string& piece, ui::FontRole role, float width) {
  // The caller has found the whole piece too wide and at least two bytes long, so the search stops
  // one byte short of it. A prefix of one byte is never measured, only assumed.
  std::size_t low = 1, high = piece.size() - 1;
  while (low < high) {
    // Rounded up: with low 4 and high 5 it tries 5. Rounded down it would try 4 again and, if that
    // fits, never end.
    const std::size_t mid = (low + high + 1) / 2;
    if (ui::textWidth(std::string_view(piece).substr(0, mid), role) <= width)
      low = mid;
    else
      high = mid - 1;
  }
  return characterEnd(piece, low);
}

} // namespace

std::vector<std::string> wrapText(const std::string& text, ui::FontRole role, float width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string piece =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (piece.size() >= 2 && ui::textWidth(piece, role) > width) {
      const std::size_t prefix = fittingPrefix(piece, role, width);
      // A space right after the prefix counts too, since it is dropped at the break. With "hello
      // world" and a prefix of 7, the space at 5 gives "hello" and leaves "world". A space at 0 is
      // passed up, as it would give an empty line.
      const std::size_t space = piece.rfind(' ', prefix);
      if (space != std::string::npos && space >= 1) {
        lines.push_back(piece.substr(0, space));
        piece.erase(0, space + 1);
      } else {
        lines.push_back(piece.substr(0, prefix));
        piece.erase(0, prefix);
      }
    }
    // Pushed even when empty, so blank lines stay and an empty text gives one line.
    lines.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string clockText(double seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string formatMs(double ms) {
  char text[32];
  // The format is picked before rounding, so 9.996 shows as "10.00 ms".
  std::snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : "%.1f ms", ms);
  return text;
}

std::string messageHeader(const qlx::ConsoleMessage& m) {
  std::string header = clockText(m.time);
  if (m.count >= 2) header += "  \xC3\x97" + std::to_string(m.count);
  return header;
}

std::string timingLine(const qlx::TimingRow& row) {
  // An instance id of 0 means the row isn't tied to an effect, and its runs are counted as calls.
  const bool effect = row.instanceId != 0;
  std::string line = std::to_string(row.count) + (effect ? " render" : " call");
  if (row.count != 1) line += "s";
  line += std::string(kSeparator) + "avg " + formatMs(row.avgMs) + kSeparator + "max " +
          formatMs(row.maxMs);
  // Until there is a GPU count to average, this part reads "recording" instead of a time.
  if (row.gpu)
    line += std::string(kSeparator) +
            (row.gpuCount > 0 ? "GPU " + formatMs(row.gpuAvgMs) : std::string("recording"));
  return line;
}

std::vector<std::string> timingLines(const qlx::TimingRow& row, ui::FontRole role, float width) {
  // Broken only between its parts, so a number never splits from its unit.
  const std::string line = timingLine(row);
  const std::string_view separator = kSeparator;
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = line.find(separator, from);
    parts.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + separator.size();
  }
  std::vector<std::string> lines;
  // Parts are joined greedily: a part goes on the current line if it fits with its separator, else
  // it opens a new one. The first part opens a line, so the result is never empty, which
  // paintTimings() relies on when it takes 1 from the count.
  for (const std::string& part : parts) {
    if (!lines.empty() && ui::textWidth(lines.back() + kSeparator + part, role) <= width)
      lines.back() += kSeparator + part;
    else
      lines.push_back(part);
  }
  for (std::string& l : lines)
    l = ui::elideText(l, role, width);
  return lines;
}

PluginConsolePanel::PluginConsolePanel(PanelContext panelContext) : context_(panelContext) {
  auto modes = std::make_unique<ui::Segmented>(std::vector<std::string>{"Messages", "Timing"}, 0,
                                               [this](int i) {
                                                 mode_ = i;
                                                 // An offset in one mode means nothing in the other.
                                                 // Back in Messages the view follows the newest
                                                 // again; in Timing it doesn't follow.
                                                 scroll_ = 0;
                                                 follow_ = i == 0;
                                               });
  modeSelector_ = modes.get();
  addChild(std::move(modes));
  auto filters = std::make_unique<ui::Segmented>(std::vector<std::string>{"All", "Issues"}, 0,
                                                 [this](int i) { filter_ = i; });
  filterSelector_ = filters.get();
  addChild(std::move(filters));
  auto copy = std::make_unique<ui::Button>(
      ui::Icon::Copy, "Copy the messages",
      [this] {
        platform::setClipboardText(copyText());
        context_.status().setStatus("Plug-in Console copied");
      },
      ui::ButtonStyle::Ghost);
  copyButton_ = copy.get();
  addChild(std::move(copy));
  auto clear = std::make_unique<ui::Button>(
      "Clear", [] { qlx::clearMessages(); }, ui::ButtonStyle::Ghost);
  clearButton_ = clear.get();
  addChild(std::move(clear));
  auto reset = std::make_unique<ui::Button>(
      "Reset", [] { qlx::resetTimings(); }, ui::ButtonStyle::Ghost);
  resetButton_ = reset.get();
  addChild(std::move(reset));
}

PluginConsolePanel::~PluginConsolePanel() = default;

gfx::Rect PluginConsolePanel::contentRect() const {
  // 80 leaves room for the two rows of controls, the lower of which ends at 70 in layout().
  return {bounds.left, bounds.top + 80, bounds.right, bounds.bottom - 4};
}

std::string PluginConsolePanel::sourceLabel(const std::string& plugin, const std::string& entry,
                                            std::int64_t instanceId) const {
  std::string label = plugin.empty() ? "Plug-in" : plugin;
  if (!entry.empty()) label += " \xE2\x96\xB8 " + entry;
  if (instanceId == 0) return label;
  for (const core::Item& item : context_.doc().project.items) {
    const core::CompData* comp = item.comp();
    if (!comp) continue;
    for (const core::Layer& layer : comp->layers)
      for (const core::EffectInstance& effect : layer.effects)
        if (effect.id == instanceId) return label + kSeparator + layer.name;
  }
  return label;
}

const std::vector<std::string>& PluginConsolePanel::wrappedLines(const std::string& text,
                                                                 float width) {
  // The cached lines fit one width only. Clearing comes before the lookup because the returned
  // reference points into the map: it holds until a later call clears, so use it up before calling
  // again.
  if (width != wrapWidth_ || wrapCache_.size() > kWrapCacheLimit) {
    wrapCache_.clear();
    wrapWidth_ = width;
  }
  auto found = wrapCache_.find(text);
  if (found == wrapCache_.end())
    found = wrapCache_.emplace(text, wrapText(text, ui::font_role::MonoSmall, width)).first;
  return found->second;
}

std::vector<qlx::ConsoleMessage> PluginConsolePanel::shownMessages() const {
  std::vector<qlx::ConsoleMessage> shown = qlx::messages();
  if (filter_ == 1) std::erase_if(shown, [](const qlx::ConsoleMessage& m) { return !isIssue(m); });
  return shown;
}

std::string PluginConsolePanel::copyText() const {
  std::string text;
  for (const qlx::ConsoleMessage& m : shownMessages()) {
    text += clockText(m.time) + "  " + m.kind + "  " + sourceLabel(m.plugin, m.entry, m.instanceId);
    if (m.count > 1) text += "  (" + std::to_string(m.count) + "\xC3\x97)";
    text += "\n" + m.text + "\n\n";
  }
  return text;
}

void PluginConsolePanel::layout() {
  const gfx::Rect b = bounds;
  modeSelector_->setBounds({b.left + 10, b.top + 8, b.right - 10, b.top + 36});
  const float top = b.top + 44, bottom = b.top + 70;
  // Placed from the right: Clear first, then Copy from its left edge, then the filter in what
  // remains. In a panel 200 wide with Clear at 50, Copy starts at 110 and the filter gets at most
  // 110 - 8 - 10 = 92.
  const float clearWidth = clearButton_->preferredWidth();
  clearButton_->setBounds({b.right - 10 - clearWidth, top, b.right - 10, bottom});
  const float copyLeft = clearButton_->bounds.left - 30;
  copyButton_->setBounds({copyLeft, top, copyLeft + 26, bottom});
  const float filterWidth = std::max(
      0.0f, std::min({140.0f, filterSelector_->preferredWidth(), copyLeft - 8 - (b.left + 10)}));
  filterSelector_->setBounds({b.left + 10, top, b.left + 10 + filterWidth, bottom});
  const float resetWidth = resetButton_->preferredWidth();
  resetButton_->setBounds({b.right - 10 - resetWidth, top, b.right - 10, bottom});
  gpuBox_ = {b.left + 10, b.top + 50, b.left + 24, b.top + 64};
}

float PluginConsolePanel::paintMessages(ui::Painter& painter, float y) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  const float left = bounds.left + 10;
  // 10 at the left edge, 14 for the dot and 10 at the right make 34. The timing rows have no dot
  // and add the 14 back.
  const float width = c.width() - 34;
  bool any = false;
  for (const qlx::ConsoleMessage& m : shownMessages()) {
    any = true;
    const std::uint32_t dot = m.kind == "Error"     ? t.danger
                              : m.kind == "Warning" ? kWarningColour
                              : m.kind == "Log"     ? t.text3
                                                    : t.accent;
    const std::string header = messageHeader(m);
    painter.drawText(header, {left + 14, y, left + 14 + width, y + kHeaderHeight},
                     ui::font_role::Small, t.text3);
    const float headerWidth = ui::textWidth(header, ui::font_role::Small);
    painter.fillCircle(left + 4, y + 10, 3.5f, dot);
    const float sourceLeft = left + 14 + headerWidth + 10;
    painter.drawText(ui::elideText(sourceLabel(m.plugin, m.entry, m.instanceId),
                                   ui::font_role::Small, width - headerWidth - 10),
                     {sourceLeft, y, left + 14 + width, y + kHeaderHeight}, ui::font_role::Small,
                     t.text2);
    float lineTop = y + kHeaderHeight;
    for (const std::string& line : wrappedLines(m.text, width)) {
      // Lines outside the view are not drawn but still move lineTop, since the height returned
      // must cover them all.
      if (lineTop + kLineHeight > c.top && lineTop < c.bottom)
        painter.drawText(line, {left + 14, lineTop, left + 14 + width, lineTop + kLineHeight},
                         ui::font_role::MonoSmall, m.kind == "Error" ? t.text : t.text2);
      lineTop += kLineHeight;
    }
    painter.fillRect({left, lineTop + 4, bounds.right - 10, lineTop + 5}, t.hairline);
    // A record with two lines of text takes 20 + 2 * 17 + 8 = 62.
    y = lineTop + 8;
  }
  if (!any) {
    const char* lines[] = {filter_ == 1 ? "No warnings or errors." : "Nothing yet.",
                           "Plug-ins write here with host->log() and report().",
                           "WebGPU and WGSL errors (with the line) and crashes show up too."};
    // Wrapped, so a narrow column shows them whole rather than cut.
    float top = y + 6;
    for (const char* hint : lines)
      for (const std::string& line : wrapText(hint, ui::font_role::Small, width)) {
        painter.drawText(line, {left, top, left + width, top + 20}, ui::font_role::Small, t.text3);
        top += 20;
      }
  }
  // y began at c.top - scroll_, so adding scroll_ back gives a height that doesn't change with
  // scrolling. It must be taken before scroll_ is altered below.
  const float height = y + scroll_ - c.top;
  const std::uint64_t serial = qlx::messageSerial();
  // Jumps to the end only when the serial has changed, so other repaints leave the view alone. The
  // records are already drawn at the old offset; the new one shows from the next paint.
  if (serial != lastSerial_ && follow_) scroll_ = std::max(0.0f, height - c.height());
  lastSerial_ = serial;
  return height;
}

float PluginConsolePanel::paintTimings(ui::Painter& painter, float y) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  const float left = bounds.left + 10;
  const float width = c.width() - 34;
  std::vector<qlx::TimingRow> rows = qlx::timings();
  std::sort(rows.begin(), rows.end(),
            [](const qlx::TimingRow& a, const qlx::TimingRow& b) { return a.avgMs > b.avgMs; });
  for (const qlx::TimingRow& row : rows) {
    painter.drawText(ui::elideText(sourceLabel(row.plugin, row.entry, row.instanceId),
                                   ui::font_role::Regular, width + 14),
                     {left, y, left + width + 14, y + 22}, ui::font_role::Regular, t.text);
    // A column too narrow for the statistics wraps them, one more line each.
    const std::vector<std::string> lines = timingLines(row, ui::font_role::Small, width + 14);
    float lineTop = y + 20;
    for (const std::string& line : lines) {
      painter.drawText(line, {left, lineTop, left + width + 14, lineTop + 18}, ui::font_role::Small,
                       t.text3);
      lineTop += kTimingLineHeight;
    }
    // 46 covers the first line of statistics; three lines take 46 + 2 * 18 = 82.
    y += kTimingRowHeight + kTimingLineHeight * static_cast<float>(lines.size() - 1);
  }
  if (rows.empty()) {
    float top = y + 6;
    for (const std::string& line :
         wrapText("No plug-in has rendered yet.", ui::font_role::Small, width + 14)) {
      painter.drawText(line, {left, top, left + width + 14, top + 20}, ui::font_role::Small,
                       t.text3);
      top += 20;
    }
  }
  return y + scroll_ - c.top + 20;
}

void PluginConsolePanel::paint(ui::Painter& painter) {
  // Copy, Clear and the filter share a row with Reset and the GPU switch, so just one set shows in
  // each mode.
  filterSelector_->visible = copyButton_->visible = clearButton_->visible = mode_ == 0;
  resetButton_->visible = mode_ == 1;
  const gfx::Rect c = contentRect();
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  canvas.clipRect(c, true);
  const float top = c.top - scroll_;
  // Sets contentHeight_ before the clamp, as maxScroll() reads it. When the content has shrunk, as
  // after a change of filter, the clamp brings scroll_ back into range.
  contentHeight_ = mode_ == 0 ? paintMessages(painter, top) : paintTimings(painter, top);
  scroll_ = std::clamp(scroll_, 0.0f, maxScroll());
  canvas.restore();
  if (mode_ == 1) {
    // Above the content, so outside its clip: clipped, the switch would never show.
    const ui::Theme& t = ui::theme();
    painter.drawCheckbox(gpuBox_, qlx::timingEnabled(), false);
    // Up to the Reset button on the same row: shortened, never under it.
    const float labelRight = std::min(gpuBox_.right + 208, resetButton_->bounds.left - 8);
    const float room = labelRight - (gpuBox_.right + 8);
    const std::string label =
        ui::elideText("Measure GPU time (slower)", ui::font_role::Small, std::max(0.0f, room));
    // A room below zero, or too small even for the shortened text, leaves the label out.
    if (ui::textWidth(label, ui::font_role::Small) <= room)
      painter.drawText(label, {gpuBox_.right + 8, gpuBox_.top - 3, labelRight, gpuBox_.top + 17},
                       ui::font_role::Small, t.text2);
  }
  ui::Panel::paint(painter);
}

float PluginConsolePanel::minimumWidth() const {
  // The mode tabs and the filter row with every label whole; the GPU
  // switch's label and the texts below shorten or wrap at any width.
  const float modes = modeSelector_->preferredWidth() + 20;
  // The same gaps as in layout(): at this width the filter gets exactly the smaller of 140 and its
  // preferred width there. Change both together.
  const float filterRow = 10 + std::min(140.0f, filterSelector_->preferredWidth()) + 8 + 30 +
                          clearButton_->preferredWidth() + 10;
  return std::max({kMinimumWidth, modes, filterRow});
}

// Uses the height the last paint measured; 0 when all of it fits.
float PluginConsolePanel::maxScroll() const {
  return std::max(0.0f, contentHeight_ - contentRect().height());
}

bool PluginConsolePanel::onMouseDown(const ui::MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  const gfx::Rect grown{gpuBox_.left - 4, gpuBox_.top - 4, gpuBox_.right + 4, gpuBox_.bottom + 4};
  if (mode_ == 1 && grown.contains(p)) {
    qlx::setTimingEnabled(!qlx::timingEnabled());
    qlx::resetTimings();
    return true;
  }
  return contentRect().contains(p);
}

bool PluginConsolePanel::onWheel(const ui::MouseEvent& m) {
  scroll_ = std::clamp(scroll_ - m.delta * kWheelStep, 0.0f, maxScroll());
  // Scrolling back to within 1 of the end takes up following again: with 500 of content in a view
  // of 300, from 199 on. Content shorter than the view counts as at the end.
  follow_ = mode_ == 0 && scroll_ >= contentHeight_ - contentRect().height() - 1;
  return true;
}

} // namespace tarn::app
