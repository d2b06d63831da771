#pragma once
// A small project, a recording host and a helper that runs one command.
#include "core/document/document.h"
#include "script/api.h"
#include "script/host.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarn::script::testing {

using json = nlohmann::json;

// Records every call; each service answers as its fields say.
class RecordingHost : public Host {
public:
  std::vector<std::string> calls;
  std::vector<std::string> logged;
  std::vector<std::string> alerts;
  std::string lastPath;
  std::string lastOptions;
  core::Time lastTime = 0;
  bool succeed = true;
  std::string failure = "host refused";
  core::ObjectId importId = 0;
  int relinked = 1;
  std::vector<core::ObjectId> missing;
  std::string proxyWord = "none";
  // Called by openProject, e.g. to replace the Document.
  std::function<void()> onOpen;

  void log(const std::string& text) override;
  void alert(const std::string& text) override;
  std::string projectPath() override { return "/projects/a.tarn"; }
  bool save(std::string& error) override;
  bool openProject(const std::string& path, std::string& error) override;
  core::ObjectId importFile(const std::string& path, std::string& error) override;
  bool renderFrame(core::ObjectId comp, core::Time t, const std::string& path, std::string& error) override;
  bool exportComp(core::ObjectId comp, const std::string& options, std::string& error) override;
  bool replaceFootage(core::ObjectId item, const std::string& path, std::string& error) override;
  int relinkFootage(core::ObjectId item, const std::string& path, std::string& error) override;
  bool isFootageMissing(core::ObjectId item) override;
  bool createProxy(core::ObjectId item, std::string& error) override;
  std::string proxyState(core::ObjectId) override { return proxyWord; }

private:
  bool answer(const std::string& call, std::string& error);
};

// Ids of the fixture project.
inline constexpr core::ObjectId kComp = 1;
inline constexpr core::ObjectId kSolidLayer = 2; // "Back", opacity animated with two keys
inline constexpr core::ObjectId kNullLayer = 3;  // "Ctrl"
inline constexpr core::ObjectId kFolder = 4;
inline constexpr core::ObjectId kVideo = 5;  // video footage "clip.mov"
inline constexpr core::ObjectId kImage = 6;  // image footage "still.png"
inline constexpr core::ObjectId kSolidItem = 7;
inline constexpr core::ObjectId kEffect = 8; // an effect on layer 2

core::Project fixtureProject();

struct Fixture {
  core::Document doc{fixtureProject()};
  RecordingHost host;
  Api api;
  Fixture();

  // Runs one command through the dispatcher; the reply parsed.
  json run(const std::string& command, const json& args = json::object());
  // The error text of a command that must fail ("" when it succeeded).
  std::string error(const std::string& command, const json& args = json::object());
  std::string lastStepName() const;
};

// A private temporary folder, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
};

} // namespace tarn::script::testing
