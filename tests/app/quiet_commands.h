#pragma once
// Commands that do nothing and answer as an empty state would (no project
// file, nothing unsaved, no render), for the tests' fakes to inherit where
// they act on none of them.
#include "app/state/panel_context.h"

#include <cstdint>
#include <string>

namespace tarn::app::testing {

class QuietProject : public ProjectCommands {
public:
  void openPath(const std::string&, const std::string&) override {}
  bool closeProject() override { return true; }
  void showOpenDialog() override {}
  bool hasUnsavedChanges() const override { return false; }
  int assistantStatus() const override { return 0; }
  void stopAssistant() override {}
};

class QuietRendering : public RenderCommands {
public:
  void render() override {}
  void pollRender() override {}
  void cancelRender() override {}
  bool isRendering() const override { return false; }
  void setExportPreset(std::int32_t) override {}
  std::string renderFileName() const override { return {}; }
  std::string existingRenderOutput() const override { return {}; }
  const std::string& renderOutput() const override { return noOutput_; }
  const render::SequenceExporter* exporter() const override { return nullptr; }

private:
  std::string noOutput_;
};

} // namespace tarn::app::testing
