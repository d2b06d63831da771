#pragma once
// The script services of the running application: every operation works on
// the application state, so the hosts of several panels and of a script-file
// run all see one project, one playhead and one selection.
#include "script/host.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app {

class AppState;

class AppHost final : public script::Host {
public:
  explicit AppHost(AppState& state) : state_(state) {}

  core::ObjectId activeComp() override;
  void setActiveComp(core::ObjectId comp) override;
  core::Time time() override;
  void setTime(core::Time t) override;
  std::vector<core::ObjectId> selection() override;
  void setSelection(std::vector<core::ObjectId> layers) override;
  void log(const std::string& text) override;
  void alert(const std::string& text) override;
  std::string projectPath() override;
  bool save(std::string& error) override;
  bool openProject(const std::string& path, std::string& error) override;
  core::ObjectId importFile(const std::string& path, std::string& error) override;
  bool renderFrame(core::ObjectId comp, core::Time t, const std::string& path,
                   std::string& error) override;
  bool exportComp(core::ObjectId comp, const std::string& options, std::string& error) override;
  std::vector<script::KeySelection> selectedKeys() override;
  void setSelectedKeys(std::vector<script::KeySelection> keys) override;
  bool replaceFootage(core::ObjectId item, const std::string& path, std::string& error) override;
  int relinkFootage(core::ObjectId item, const std::string& path, std::string& error) override;
  bool isFootageMissing(core::ObjectId item) override;
  bool createProxy(core::ObjectId item, std::string& error) override;
  std::string proxyState(core::ObjectId item) override;
  std::string looksFolder() override;
  std::string layerSetsFolder() override;
  bool aiCaptions(core::ObjectId comp, core::ObjectId layer, std::string& error) override;
  bool autoCut(core::ObjectId comp, core::ObjectId layer, std::string& error) override;
  bool aiMaskPoints(core::ObjectId comp, core::ObjectId layer, core::ObjectId effect, core::Time t,
                    const std::vector<script::MaskPoint>& points, std::string& error) override;
  bool aiMaskTrack(core::ObjectId comp, core::ObjectId layer, core::ObjectId effect, bool backward,
                   std::string& error) override;
  std::string runningJobs() override;

private:
  // Makes the composition the active one (no back stack, frame 0) unless it is.
  void activate(core::ObjectId comp);

  AppState& state_;
};

std::unique_ptr<script::Host> makeAppHost(AppState& state);

// The frame of a composition at num/den that contains `t`, rounded toward
// negative infinity.
std::int64_t frameContaining(core::Time t, std::int32_t num, std::int32_t den);

// "label NN%" per running job, joined with ", "; "nothing running" for none.
// Progress runs from 0 to 1.
std::string runningJobsText(const std::vector<std::pair<std::string, double>>& jobs);

} // namespace tarn::app
