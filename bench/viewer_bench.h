// What the viewer benchmarks share: an application state with its preview
// on a context of its own, its files in a private folder that goes with it,
// and a viewer alone in a host.
#pragma once

#include "app/state/app_state.h"
#include "app/state/host_adapters.h"
#include "app/viewer/viewer_panel.h"
#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"
#include "ui/host.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace tarn::benchkit {

// The draw request the viewer sends at density 1 and Full resolution.
inline render::View viewerRequest(const app::ViewerPanel& panel) {
  render::View view;
  view.width = std::max(1, static_cast<int>(std::ceil(panel.viewRect().width())));
  view.height = std::max(1, static_cast<int>(std::ceil(panel.viewRect().height())));
  view.scale = 1;
  view.background = true;
  view.transform = {panel.zoom(), 0, 0, panel.zoom(), panel.panX(), panel.panY()};
  return view;
}

struct ViewerBench {
  std::filesystem::path folder;
  std::unique_ptr<gpu::Context> context;
  std::unique_ptr<app::AppState> state;
  app::StartUp startUp;
  app::Lend<app::StartUp> lentStartUp;
  std::unique_ptr<ui::Host> host;
  app::ViewerPanel* panel = nullptr;

  // The folder is named after `stem` and the process; a null clock is the
  // machine's steady one. The clock must outlive this.
  ViewerBench(const std::string& stem, const core::Clock* clock) {
    effects::installCatalogue();
    folder = std::filesystem::temp_directory_path() /
             ("tarn-bench-" + stem + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    app::AppStateServices services;
    services.clock = clock;
    services.logLine = [](std::string_view) {};
    services.noSound = true;
    services.productDir = folder.string() + "/";
    state = std::make_unique<app::AppState>(std::move(services));
    context = gpu::Context::create(nullptr);
    startUp.gpu = context.get();
    lentStartUp = state->lend(startUp);
    app::makePreview(*state);
  }
  ViewerBench(const ViewerBench&) = delete;
  ViewerBench& operator=(const ViewerBench&) = delete;

  // The viewer over the whole host of `width` × `height`, one pixel a point.
  void mountViewer(int width, int height) {
    host = std::make_unique<ui::Host>(nullptr);
    auto owned = std::make_unique<app::ViewerPanel>(*state);
    panel = owned.get();
    host->setRoot(std::move(owned));
    host->resize(width, height);
  }

  ~ViewerBench() {
    host.reset();
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

} // namespace tarn::benchkit
