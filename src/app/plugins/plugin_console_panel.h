#pragma once
// "Console": what native plug-ins report (their log and report calls, and
// the host's own notes on them) and how long their effects and modifiers
// take. It keeps no records itself: every paint takes a fresh copy from the
// plug-in host.
#include "app/state/panel_context.h"
#include "ui/button.h"
#include "ui/fonts.h"
#include "ui/panel.h"
#include "ui/segmented.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarn::qlx {
struct ConsoleMessage;
struct TimingRow;
} // namespace tarn::qlx

namespace tarn::app {

class PluginConsolePanel : public ui::Panel {
public:
  explicit PluginConsolePanel(PanelContext context);
  ~PluginConsolePanel() override;

  gfx::Rect contentRect() const;
  // "Plug-in ▸ Entry  ·  Layer": the layer is the first one in the project
  // holding the effect instance, left out when none does.
  std::string sourceLabel(const std::string& plugin, const std::string& entry,
                          std::int64_t instanceId) const;
  // The text's lines at this width, cached by text.
  const std::vector<std::string>& wrappedLines(const std::string& text, float width);
  // What the copy button puts on the clipboard: the records shown.
  std::string copyText() const;

  void layout() override;
  // Nothing here depends on the playhead.
  bool followsPlayhead() const override { return false; }
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& m) override;
  bool onWheel(const ui::MouseEvent& m) override;
  float minimumWidth() const override;

  ui::Segmented* modeSelector() const { return modeSelector_; }
  ui::Segmented* filterSelector() const { return filterSelector_; }
  ui::Button* copyButton() const { return copyButton_; }
  ui::Button* clearButton() const { return clearButton_; }
  ui::Button* resetButton() const { return resetButton_; }
  int mode() const { return mode_; }
  float scroll() const { return scroll_; }
  float contentHeight() const { return contentHeight_; }
  bool follow() const { return follow_; }
  gfx::Rect gpuBox() const { return gpuBox_; }

private:
  std::vector<qlx::ConsoleMessage> shownMessages() const;
  float paintMessages(ui::Painter& painter, float y);
  float paintTimings(ui::Painter& painter, float y);
  float maxScroll() const;

  PanelContext context_;
  ui::Segmented* modeSelector_ = nullptr;
  ui::Segmented* filterSelector_ = nullptr;
  ui::Button* copyButton_ = nullptr;
  ui::Button* clearButton_ = nullptr;
  ui::Button* resetButton_ = nullptr;
  int mode_ = 0;   // 0 messages, 1 timing
  int filter_ = 0; // 0 all, 1 warnings and errors only
  float scroll_ = 0;
  float contentHeight_ = 0;
  std::uint64_t lastSerial_ = 0;
  bool follow_ = true; // keep the newest message in view
  gfx::Rect gpuBox_;
  float wrapWidth_ = 0;
  std::unordered_map<std::string, std::vector<std::string>> wrapCache_;
};

// The text's lines no wider than `width` in the role's font: broken at line
// breaks, then at the last space that fits, else inside a word.
std::vector<std::string> wrapText(const std::string& text, ui::FontRole role, float width);
// The local time of day of seconds since 1970, "hh:mm:ss".
std::string clockText(double seconds);
// "3.25 ms" below 10 ms, "12.3 ms" from there up.
std::string formatMs(double ms);
// A record's header: its clock text, then "  ×" and the count for a repeat.
std::string messageHeader(const qlx::ConsoleMessage& message);
// A timing row's statistics line.
std::string timingLine(const qlx::TimingRow& row);
// That line in lines no wider than `width`, broken between its parts.
std::vector<std::string> timingLines(const qlx::TimingRow& row, ui::FontRole role, float width);

} // namespace tarn::app
