#pragma once
// The services scripts reach beyond the project: the open composition, the
// playhead, selections, files, rendering and background jobs. This base is
// headless: it keeps the selections in its own fields and refuses every
// service that needs the application.
#include "core/base/time.h"
#include "core/model/project.h"

#include <string>
#include <vector>

namespace tarn::script {

// The selected keyframes of one property.
struct KeySelection {
  core::PropertyRef property;
  std::vector<core::Time> times;
  bool operator==(const KeySelection&) const = default;
};

// One prompt of an AI mask: x and y from 0 to 1 across the layer's picture.
struct MaskPoint {
  double x = 0;
  double y = 0;
  bool include = true;
};

class Host {
public:
  virtual ~Host();

  virtual core::ObjectId activeComp();
  virtual void setActiveComp(core::ObjectId comp);
  virtual core::Time time();
  virtual void setTime(core::Time t);
  virtual std::vector<core::ObjectId> selection();
  virtual void setSelection(std::vector<core::ObjectId> layers);
  virtual void log(const std::string& text);
  virtual void alert(const std::string& text);
  virtual std::string projectPath();
  virtual bool save(std::string& error);
  virtual bool openProject(const std::string& path, std::string& error);
  virtual core::ObjectId importFile(const std::string& path, std::string& error);
  virtual bool renderFrame(core::ObjectId comp, core::Time t, const std::string& path, std::string& error);
  virtual bool exportComp(core::ObjectId comp, const std::string& options, std::string& error);
  virtual std::vector<KeySelection> selectedKeys();
  virtual void setSelectedKeys(std::vector<KeySelection> keys);
  virtual bool replaceFootage(core::ObjectId item, const std::string& path, std::string& error);
  // The item's file is now at path; returns how many items were relinked.
  virtual int relinkFootage(core::ObjectId item, const std::string& path, std::string& error);
  virtual bool isFootageMissing(core::ObjectId item);
  virtual bool createProxy(core::ObjectId item, std::string& error);
  virtual std::string proxyState(core::ObjectId item);
  virtual std::string looksFolder();
  virtual std::string layerSetsFolder();
  virtual bool aiCaptions(core::ObjectId comp, core::ObjectId layer, std::string& error);
  virtual bool autoCut(core::ObjectId comp, core::ObjectId layer, std::string& error);
  virtual bool aiMaskPoints(core::ObjectId comp, core::ObjectId layer, core::ObjectId effect, core::Time t,
                            const std::vector<MaskPoint>& points, std::string& error);
  virtual bool aiMaskTrack(core::ObjectId comp, core::ObjectId layer, core::ObjectId effect, bool backward,
                           std::string& error);
  virtual std::string runningJobs();

  core::ObjectId storedComp = 0;
  core::Time storedTime = 0;
  std::vector<core::ObjectId> storedSelection;
  std::vector<KeySelection> storedKeys;
};

} // namespace tarn::script
