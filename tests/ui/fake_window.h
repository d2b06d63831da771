#pragma once
// The window every interface test hands its host: it records the cursors
// asked for and whether text input is on, and keeps a clipboard of its own.
#include "ui/input.h"

#include <optional>
#include <string>
#include <vector>

namespace tarn::ui::testing {

struct FakeWindow : Window {
  std::vector<int> cursors;
  bool textInput = false;
  int textInputStarts = 0;
  int textInputStops = 0;
  // Empty: the clipboard holds no text.
  std::optional<std::string> clipboard;
  int clipboardWrites = 0;

  void setCursor(int kind) override { cursors.push_back(kind); }
  void startTextInput() override {
    textInput = true;
    ++textInputStarts;
  }
  void stopTextInput() override {
    textInput = false;
    ++textInputStops;
  }
  std::string clipboardText() override { return clipboard.value_or(std::string()); }
  void setClipboardText(const std::string& text) override {
    clipboard = text;
    ++clipboardWrites;
  }
};

} // namespace tarn::ui::testing
