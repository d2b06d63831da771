#pragma once
// Description records: what the rest of the program knows of an OpenFX
// plug-in without loading it, copied from its descriptors once it is
// described, and the keys under which it and its parameters appear in a
// project.
#include "plugins/ofx/image_effect.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarn::ofx {

struct ClipInfo {
  std::string name;
  std::string label; // the name when the plug-in set none
  bool optional = true;
  bool mask = false;

  bool operator==(const ClipInfo&) const = default;
};

struct ParamInfo {
  std::string name;
  std::string type;
  std::string label; // empty when absent: no fallback
  std::string hint;
  std::string group; // the label of the parent group parameter
  bool secret = false;
  std::vector<double> defaults;
  std::string defaultText; // string-valued types only
  std::vector<double> min, max, displayMin, displayMax;
  std::int32_t digits = -1;
  double increment = 0;
  std::vector<std::string> options;
  std::vector<std::string> enumValues;
  std::vector<std::int32_t> choiceOrder; // one per option, or empty
  std::string doubleType;
  bool normalisedDefault = false;
  bool animates = true;

  bool operator==(const ParamInfo&) const = default;
};

struct PluginInfo {
  std::string binary;
  std::int32_t index = 0;
  std::string id;
  std::string label;
  std::string grouping;
  std::string description;
  std::int32_t versionMajor = 0;
  std::int32_t versionMinor = 0;
  std::string context; // "Filter", "General" or "Generator"
  bool cuda = false, openCL = false, metal = false;
  bool multiResolution = true;
  bool temporal = false;
  bool tiles = false;
  // The pixel depths the plug-in takes ("OfxBitDepthFloat", ...), as it
  // declared them; empty when it declared none.
  std::vector<std::string> pixelDepths;
  std::vector<ParamInfo> params; // groups and pages left out
  std::vector<ClipInfo> clips;   // the layer's clip and the output left out
  std::string error;             // empty when the plug-in was described

  // Installed as an effect only when described and identified.
  bool usable() const { return error.empty() && !id.empty(); }
  bool operator==(const PluginInfo&) const = default;
};

// The records of every plug-in of the binary, in index order; empty with the
// binary's load error in *error (when given) when it cannot be loaded.
std::vector<PluginInfo> describeBinary(const std::string& binaryPath, std::string* error = nullptr);

// Why a plug-in declaring these pixel depths cannot be used here, where
// pictures are 32-bit float alone: "needs 8-bit pictures" and the like;
// empty when it takes float pictures or declared no depth.
std::string depthRefusal(const std::vector<std::string>& pixelDepths);

// The options, enum values and choice order of a choice parameter.
struct ChoiceList {
  std::vector<std::string> options;
  std::vector<std::string> enumValues;
  std::vector<std::int32_t> choiceOrder;
};
// Every choice and string-choice parameter of the instance by name.
std::map<std::string, ChoiceList> choiceLists(const ImageEffect& instance);

// "ofx." + id.
std::string effectId(const std::string& pluginId);
// "ofx." + id + "/" + parameter name.
std::string paramKey(const std::string& pluginId, const std::string& name);
// paramKey + ":z": the third component of a 3D parameter.
std::string paramKeyZ(const std::string& pluginId, const std::string& name);
// "ofx." + id + "/clip:" + clip name.
std::string clipKey(const std::string& pluginId, const std::string& clipName);
// The names the effect code uses.
inline std::string zParamKey(const std::string& pluginId, const std::string& name) {
  return paramKeyZ(pluginId, name);
}
inline std::string clipParamKey(const std::string& pluginId, const std::string& clipName) {
  return clipKey(pluginId, clipName);
}

} // namespace tarn::ofx
