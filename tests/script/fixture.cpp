#include "fixture.h"

#include <cstdlib>

namespace tarn::script::testing {

void RecordingHost::log(const std::string& text) { logged.push_back(text); }
void RecordingHost::alert(const std::string& text) { alerts.push_back(text); }

bool RecordingHost::answer(const std::string& call, std::string& error) {
  calls.push_back(call);
  if (!succeed) error = failure;
  return succeed;
}

bool RecordingHost::save(std::string& error) { return answer("save", error); }

bool RecordingHost::openProject(const std::string& path, std::string& error) {
  lastPath = path;
  if (onOpen) onOpen();
  return answer("openProject", error);
}

core::ObjectId RecordingHost::importFile(const std::string& path, std::string& error) {
  lastPath = path;
  calls.push_back("importFile");
  if (importId == 0) error = failure;
  return importId;
}

bool RecordingHost::renderFrame(core::ObjectId, core::Time t, const std::string& path, std::string& error) {
  lastPath = path;
  lastTime = t;
  return answer("renderFrame", error);
}

bool RecordingHost::exportComp(core::ObjectId, const std::string& options, std::string& error) {
  lastOptions = options;
  return answer("exportComp", error);
}

bool RecordingHost::replaceFootage(core::ObjectId, const std::string& path, std::string& error) {
  lastPath = path;
  return answer("replaceFootage", error);
}

int RecordingHost::relinkFootage(core::ObjectId, const std::string& path, std::string& error) {
  lastPath = path;
  calls.push_back("relinkFootage");
  if (relinked <= 0) error = failure;
  return relinked;
}

bool RecordingHost::isFootageMissing(core::ObjectId item) {
  return std::find(missing.begin(), missing.end(), item) != missing.end();
}

bool RecordingHost::createProxy(core::ObjectId, std::string& error) { return answer("createProxy", error); }

core::Project fixtureProject() {
  using namespace core;
  Project p;
  Item comp{kComp, "Main", 0, CompData{}};
  CompData& c = *comp.comp();
  c.duration = 10 * kTicksPerSecond;

  Layer back;
  back.id = kSolidLayer;
  back.name = "Back";
  back.kind = LayerKind::Solid;
  back.source = kSolidItem;
  back.out = 10 * kTicksPerSecond;
  Property opacity = makeProperty("transform.opacity", "Opacity", 100.0, 0.0, 100.0);
  opacity.keys = {Keyframe{0, 0.0}, Keyframe{kTicksPerSecond, 100.0}};
  back.transform = {makeProperty("transform.position", "Position", Vec2{960, 540}), opacity,
                    makeProperty("transform.rotation", "Rotation", 0.0)};
  back.contents = {makeProperty("solid.color", "Color", Color{1, 0, 0, 1}),
                   makeProperty("text.source", "Source Text", std::string("hi"))};
  EffectInstance fx;
  fx.id = kEffect;
  fx.effect = "tarn.gaussianBlur";
  fx.params = {makeProperty("blur.amount", "Blurriness", 5.0, 0.0, 1000.0)};
  back.effects = {fx};

  Layer ctrl;
  ctrl.id = kNullLayer;
  ctrl.name = "Ctrl";
  ctrl.kind = LayerKind::Null;
  ctrl.out = 10 * kTicksPerSecond;
  ctrl.transform = {makeProperty("transform.position", "Position", Vec2{0, 0})};
  c.layers = {back, ctrl};
  c.renderer = {makeProperty("renderer.samples", "Samples", 16.0, 1.0, 64.0),
                makeProperty("physics.gravity", "Gravity", 9.8)};

  FootageData video;
  video.path = "/media/clip.mov";
  video.width = 1280;
  video.height = 720;
  video.video = true;
  video.rate = {25, 1};
  video.duration = 4 * kTicksPerSecond;
  FootageData still;
  still.path = "/media/still.png";
  still.width = 64;
  still.height = 32;

  p.items = {comp, Item{kFolder, "Bin", 0, FolderData{}}, Item{kVideo, "clip.mov", kFolder, video},
             Item{kImage, "still.png", 0, still}, Item{kSolidItem, "Red Solid", 0, SolidData{{1, 0, 0, 1}, 100, 50}}};
  p.nextId = 9;
  return p;
}

Fixture::Fixture() {
  api.document = &doc;
  api.host = &host;
}

json Fixture::run(const std::string& command, const json& args) {
  return json::parse(dispatch(api, command, args.dump()));
}

std::string Fixture::error(const std::string& command, const json& args) {
  try {
    dispatch(api, command, args.dump());
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

std::string Fixture::lastStepName() const { return doc.history().empty() ? "" : doc.history().back().name; }

TempDir::TempDir() {
  const char* base = std::getenv("TARN_TEST_TMP");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root);
  std::string pattern = (root / "script-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("no temporary folder");
  path = std::filesystem::path(name.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

} // namespace tarn::script::testing
