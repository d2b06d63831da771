#pragma once
// Extension panels for window tests: plain panels whose runner passes each
// call the window makes to the hook of its name, and does nothing without one.
#include "app/window/package_install.h"
#include "ui/panel.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app::testing {

struct ExtensionHooks {
  std::function<void(ui::Panel& panel)> tick;
  std::function<std::vector<std::pair<std::string, std::string>>(const ui::Panel& panel)> commands;
  std::function<void(ui::Panel& panel, const std::string& commandId)> run;
  std::function<void(ui::Panel& panel, int request, const std::string& path)> fileChosen;
  std::function<void(ui::Panel& panel, bool on)> developerMode;
};

class HookedExtension final : public ui::Panel, public ExtensionRunner {
public:
  HookedExtension(const ExtensionManifest& manifest, ExtensionHooks hooks)
      : ui::Panel("ext:" + manifest.id, manifest.name), hooks_(std::move(hooks)) {}

  void tickTimers() override {
    if (hooks_.tick) hooks_.tick(*this);
  }
  std::vector<std::pair<std::string, std::string>> registeredCommands() const override {
    if (!hooks_.commands) return {};
    return hooks_.commands(*this);
  }
  void runCommand(const std::string& id) override {
    if (hooks_.run) hooks_.run(*this, id);
  }
  void fileChosen(int request, const std::string& path) override {
    if (hooks_.fileChosen) hooks_.fileChosen(*this, request, path);
  }
  void setDeveloperMode(bool on) override {
    if (hooks_.developerMode) hooks_.developerMode(*this, on);
  }

private:
  ExtensionHooks hooks_;
};

// Package services whose extensions run in such panels; every package is
// otherwise absent.
class HookedPackages : public AbsentPackageServices {
public:
  explicit HookedPackages(ExtensionHooks extensionHooks = {}) : hooks(std::move(extensionHooks)) {}
  ExtensionHooks hooks;
  ExtensionPanel makePanel(AppState&, const ExtensionManifest& manifest) const override {
    auto panel = std::make_unique<HookedExtension>(manifest, hooks);
    ExtensionRunner* runner = panel.get();
    return ExtensionPanel{std::move(panel), runner};
  }
};

} // namespace tarn::app::testing
