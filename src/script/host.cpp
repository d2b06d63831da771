/*
 * Supplies the behaviour a Host has with no application behind it. The open composition, the time
 * and the selections are plain fields that the setters overwrite unchecked and the getters hand
 * back. Services that need the application put a message in error and return false or 0, while
 * queries without an error parameter give a neutral answer such as an empty text. A derived class
 * overrides what it can serve and inherits the rest.
 */
#include "script/host.h"

namespace tarn::script {

namespace {
// Returns false so that a refusing service can set its message and its result in one statement.
bool refuse(std::string& error, const char* text) {
  error = text;
  return false;
}
} // namespace

Host::~Host() = default;

core::ObjectId Host::activeComp() { return storedComp; }
void Host::setActiveComp(core::ObjectId comp) { storedComp = comp; }
core::Time Host::time() { return storedTime; }
void Host::setTime(core::Time t) { storedTime = t; }
std::vector<core::ObjectId> Host::selection() { return storedSelection; }
void Host::setSelection(std::vector<core::ObjectId> layers) { storedSelection = std::move(layers); }
void Host::log(const std::string&) {}
// Goes through the virtual log, so a host that overrides only log receives alerts too; in this
// base both are dropped.
void Host::alert(const std::string& text) { log(text); }
std::string Host::projectPath() { return {}; }
bool Host::save(std::string& error) { return refuse(error, "Saving isn't available here"); }

bool Host::openProject(const std::string&, std::string& error) {
  return refuse(error, "Opening projects isn't available here");
}

core::ObjectId Host::importFile(const std::string&, std::string& error) {
  // The id 0 stands for no item here, so the caller learns of the refusal from it and from the
  // text in error.
  error = "Importing isn't available here";
  return 0;
}

bool Host::renderFrame(core::ObjectId, core::Time, const std::string&, std::string& error) {
  return refuse(error, "Rendering isn't available here");
}

bool Host::exportComp(core::ObjectId, const std::string&, std::string& error) {
  return refuse(error, "Exporting isn't available here");
}

std::vector<KeySelection> Host::selectedKeys() { return storedKeys; }
void Host::setSelectedKeys(std::vector<KeySelection> keys) { storedKeys = std::move(keys); }

bool Host::replaceFootage(core::ObjectId, const std::string&, std::string& error) {
  return refuse(error, "Replacing footage isn't available here");
}

int Host::relinkFootage(core::ObjectId, const std::string&, std::string& error) {
  // The result is a count, so a refusal reads as 0 items relinked, told apart by the text in
  // error.
  error = "Relinking footage isn't available here";
  return 0;
}

bool Host::isFootageMissing(core::ObjectId) { return false; }
bool Host::createProxy(core::ObjectId, std::string& error) { return refuse(error, "Proxies are made in the app"); }
std::string Host::proxyState(core::ObjectId) { return "none"; }
std::string Host::looksFolder() { return {}; }
std::string Host::layerSetsFolder() { return {}; }

bool Host::aiCaptions(core::ObjectId, core::ObjectId, std::string& error) {
  return refuse(error, "AI Captions run in the app");
}

bool Host::autoCut(core::ObjectId, core::ObjectId, std::string& error) {
  return refuse(error, "Auto Cut runs in the app");
}

bool Host::aiMaskPoints(core::ObjectId, core::ObjectId, core::ObjectId, core::Time, const std::vector<MaskPoint>&,
                        std::string& error) {
  return refuse(error, "AI Mask runs in the app");
}

bool Host::aiMaskTrack(core::ObjectId, core::ObjectId, core::ObjectId, bool, std::string& error) {
  return refuse(error, "AI Mask runs in the app");
}

std::string Host::runningJobs() { return "nothing running"; }

} // namespace tarn::script
