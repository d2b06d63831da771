/*
 * Describes the plug-ins of a binary and copies what their descriptors say into PluginInfo
 * records, which hold their own values and no pointers into the plug-in. describeBinary drives it:
 * it loads the binary, has each plug-in described, lets fillFromDescriptor copy labels, flags,
 * clips and parameters, and then probes a short-lived instance for menus that the descriptor left
 * shorter. A plug-in that fails still gets a record, with the reason in its error. The key
 * functions at the end build the names for effects, parameters and clips.
 */
#include "plugins/ofx/plugin_info.h"

#include "core/base/numeric.h"
#include "plugins/ofx/describe.h"
#include "plugins/ofx/host.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace tarn::ofx {

namespace {

bool nonZero(const PropertySet& set, const char* name, double fallback) {
  return getDouble(set, name, 0, fallback) != 0.0; // NaN counts as set
}

std::vector<std::string> texts(const PropertySet& set, const char* name) {
  std::vector<std::string> out;
  for (int i = 0, n = dimension(set, name); i < n; ++i)
    out.push_back(getText(set, name, i));
  return out;
}

std::vector<double> numbers(const PropertySet& set, const char* name) {
  std::vector<double> out;
  for (int i = 0, n = dimension(set, name); i < n; ++i)
    out.push_back(getDouble(set, name, i, 0.0)); // text elements count as 0
  return out;
}

// The display order, kept only when it gives one entry per option.
std::vector<std::int32_t> choiceOrder(const PropertySet& set, std::size_t options) {
  const int n = dimension(set, "OfxParamPropChoiceOrder");
  std::vector<std::int32_t> order;
  // The count alone decides: with three options, an order of 2, 0, 1 is kept as it stands, while
  // an order of two entries gives an empty list.
  if (n < 1 || std::size_t(n) != options) return order;
  for (int i = 0; i < n; ++i)
    order.push_back(core::saturateToInt32(getDouble(set, "OfxParamPropChoiceOrder", i, 0.0)));
  return order;
}

// These types imply a normalised default by themselves, so paramInfo accepts them beside the
// explicit coordinate system property.
bool isNormalisedDoubleType(const std::string& type) {
  return type == "OfxParamDoubleTypeNormalisedXY" ||
         type == "OfxParamDoubleTypeNormalisedXYAbsolute" ||
         type == "OfxParamDoubleTypeNormalisedX" || type == "OfxParamDoubleTypeNormalisedY";
}

std::string shortContext(const std::string& context) {
  if (context == kOfxImageEffectContextFilter) return "Filter";
  if (context == kOfxImageEffectContextGeneral) return "General";
  // Every context other than the two above ends up here.
  return "Generator";
}

ParamInfo paramInfo(const Param& param, const std::map<std::string, std::string>& groups) {
  const PropertySet& p = param.properties;
  ParamInfo info;
  info.name = param.name;
  info.type = param.type;
  info.label = getText(p, kOfxPropLabel, 0);
  info.hint = getText(p, "OfxParamPropHint", 0);
  // The parent property holds the group's name, while the record wants its label, hence the map. A
  // parent that is not a known group leaves the group empty.
  if (const auto g = groups.find(getText(p, "OfxParamPropParent", 0)); g != groups.end())
    info.group = g->second;
  info.secret = nonZero(p, "OfxParamPropSecret", 0.0);
  info.defaults = numbers(p, kOfxParamPropDefault);
  // For string types the numeric defaults carry no meaning, since numbers() turns text into 0; the
  // real default is kept here.
  if (isStringParamType(param.type)) info.defaultText = getText(p, kOfxParamPropDefault, 0);
  info.min = numbers(p, "OfxParamPropMin");
  info.max = numbers(p, "OfxParamPropMax");
  info.displayMin = numbers(p, "OfxParamPropDisplayMin");
  info.displayMax = numbers(p, "OfxParamPropDisplayMax");
  // Without the property, digits stays at -1, which keeps "not declared" apart from a declared 0.
  if (hasProperty(p, "OfxParamPropDigits"))
    info.digits = core::saturateToInt32(getDouble(p, "OfxParamPropDigits", 0, 0.0));
  info.increment = getDouble(p, "OfxParamPropIncrement", 0, 0.0);
  info.options = texts(p, kOfxParamPropChoiceOption);
  info.enumValues = texts(p, "OfxParamPropChoiceEnum");
  if (param.type == "OfxParamTypeChoice") info.choiceOrder = choiceOrder(p, info.options.size());
  info.doubleType = getText(p, "OfxParamPropDoubleType", 0);
  info.normalisedDefault =
      getText(p, "OfxParamPropDefaultCoordinateSystem", 0) == "OfxParamCoordinatesNormalised" ||
      isNormalisedDoubleType(info.doubleType);
  info.animates = nonZero(p, "OfxParamPropAnimates", 1.0);
  return info;
}

// Needs a plug-in that has been described, because the context descriptor is dereferenced
// unchecked, and an info whose id is already set, because the id is the fallback label.
void fillFromDescriptor(PluginInfo& info, const Plugin& plugin) {
  const ImageEffect& d = *plugin.contextDescriptor;
  const PropertySet& p = d.properties;
  info.label = getText(p, kOfxPropLabel, 0);
  if (info.label.empty()) info.label = info.id;
  info.grouping = getText(p, "OfxImageEffectPluginPropGrouping", 0);
  info.description = getText(p, "OfxPropPluginDescription", 0);
  info.context = shortContext(plugin.context);
  info.cuda = getFlag(p, "OfxImageEffectPropCudaRenderSupported");
  info.openCL = getFlag(p, "OfxImageEffectPropOpenCLRenderSupported");
  info.metal = getFlag(p, "OfxImageEffectPropMetalRenderSupported");
  info.multiResolution = nonZero(p, "OfxImageEffectPropSupportsMultiResolution", 1.0);
  info.temporal = nonZero(p, "OfxImageEffectPropTemporalClipAccess", 0.0);
  info.tiles = nonZero(p, "OfxImageEffectPropSupportsTiles", 1.0);
  info.pixelDepths = texts(p, "OfxImageEffectPropSupportedPixelDepths");
  for (const auto& clip : d.clips) {
    if (clip->output || clip->layer) continue; // the layer itself is no choice
    ClipInfo c;
    c.name = clip->name;
    c.label = getText(clip->properties, kOfxPropLabel, 0);
    if (c.label.empty()) c.label = c.name;
    c.optional = nonZero(clip->properties, "OfxImageClipPropOptional", 0.0);
    c.mask = nonZero(clip->properties, "OfxImageClipPropIsMask", 0.0);
    info.clips.push_back(std::move(c));
  }
  // Group labels are gathered in a pass of their own, so a parameter finds its group even when the
  // group is defined after it.
  std::map<std::string, std::string> groups;
  for (const auto& param : d.params.params)
    if (param->type == "OfxParamTypeGroup")
      groups[param->name] = getText(param->properties, kOfxPropLabel, 0);
  for (const auto& param : d.params.params)
    if (param->type != "OfxParamTypeGroup" && param->type != "OfxParamTypePage")
      info.params.push_back(paramInfo(*param, groups));
}

// In OpenFX, ReplyDefault means that the plug-in did not handle the action and the default
// behaviour applies, so it is no failure.
bool succeeded(OfxStatus status) {
  return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

// Some plug-ins fill their menus only once an instance exists: make one,
// take the longer menus and the instance's defaults for them, destroy it.
void probeInstance(PluginInfo& info, Plugin& plugin) {
  ImageEffect instance;
  instance.copyFrom(*plugin.contextDescriptor);
  instance.setUpInstance(plugin, 1920, 1080, 1.0, 24.0);
  // Held from creation to destruction, so the plug-in's mutex also covers the reading of the
  // instance's parameters in between.
  std::lock_guard lock(plugin.mutex);
  // A failed creation leaves nothing to destroy, and the record keeps the descriptor's menus.
  if (!succeeded(plugin.callEntry(kOfxActionCreateInstance, &instance, nullptr, nullptr))) return;
  const std::map<std::string, ChoiceList> lists = choiceLists(instance);
  for (ParamInfo& param : info.params) {
    const auto found = lists.find(param.name);
    // Only a strictly longer menu replaces the descriptor's: 5 options replace 0 or 3, but not
    // another 5. Options, enum values and order are then taken together, as they describe the same
    // list.
    if (found == lists.end() || found->second.options.size() <= param.options.size()) continue;
    param.options = found->second.options;
    param.enumValues = found->second.enumValues;
    param.choiceOrder = found->second.choiceOrder;
    const Param* held = instance.findParam(param.name);
    if (!held) continue;
    // The default has to follow the new menu. A string choice keeps its text; an ordinary choice
    // keeps its index as a number, so a held 2 becomes {2.0}.
    if (param.type == "OfxParamTypeStrChoice")
      param.defaultText = held->text;
    else if (!held->ints.empty())
      param.defaults = {double(held->ints[0])};
  }
  // Called while the instance still exists, as it is a local that goes away on return. The menus
  // taken above are copies and outlive it.
  plugin.callEntry(kOfxActionDestroyInstance, &instance, nullptr, nullptr);
}

// Appends the lists to the refusal, which gives for instance "reason; asked for suites this host
// lacks: A B". Empty lists add nothing.
std::string withRegisters(std::string text) {
  const std::vector<std::string> suites = missingSuites();
  if (!suites.empty()) {
    text += "; asked for suites this host lacks:";
    for (const std::string& s : suites)
      text += " " + s;
  }
  const std::vector<std::string> properties = missingProperties();
  if (!properties.empty()) {
    text += "; asked for properties this host lacks:";
    for (const std::string& s : properties)
      text += " " + s;
  }
  return text;
}

} // namespace

std::string depthRefusal(const std::vector<std::string>& pixelDepths) {
  const auto has = [&](const char* depth) {
    return std::find(pixelDepths.begin(), pixelDepths.end(), depth) != pixelDepths.end();
  };
  // Order matters here: byte and float together are accepted, because float is tested first, while
  // byte and short together give the 8-bit reason. No declared depth is accepted as well.
  if (pixelDepths.empty() || has("OfxBitDepthFloat")) return {};
  if (has("OfxBitDepthByte")) return "needs 8-bit pictures";
  if (has("OfxBitDepthShort") || has("OfxBitDepthHalf")) return "needs 16-bit pictures";
  return "needs pictures of a depth this host does not offer";
}

std::map<std::string, ChoiceList> choiceLists(const ImageEffect& instance) {
  std::map<std::string, ChoiceList> lists;
  for (const auto& param : instance.params.params) {
    if (param->type != "OfxParamTypeChoice" && param->type != "OfxParamTypeStrChoice") continue;
    ChoiceList list;
    list.options = texts(param->properties, kOfxParamPropChoiceOption);
    list.enumValues = texts(param->properties, "OfxParamPropChoiceEnum");
    // The order belongs to plain choices alone; for string choices it stays empty, as it does in
    // paramInfo.
    if (param->type == "OfxParamTypeChoice")
      list.choiceOrder = choiceOrder(param->properties, list.options.size());
    // emplace keeps the first of two parameters with the same name.
    lists.emplace(param->name, std::move(list));
  }
  return lists;
}

// Returns one record per plug-in, refused ones included, so a record's position equals its index.
// A binary without plug-ins also gives an empty list, so the error text is what tells a failed
// load apart.
std::vector<PluginInfo> describeBinary(const std::string& binaryPath, std::string* error) {
  ensureHost();
  Binary& binary = loadBinary(binaryPath);
  if (!binary.error.empty()) {
    if (error) *error = binary.error;
    return {};
  }
  std::vector<PluginInfo> records;
  for (std::size_t n = 0; n < binary.plugins.size(); ++n) {
    const Plugin& loaded = *binary.plugins[n];
    PluginInfo info;
    info.binary = binaryPath;
    info.index = std::int32_t(n);
    // Filled in before describing, so a refused plug-in can still be identified. Without a record
    // the id stays empty, and usable() is false.
    if (loaded.record) {
      info.id = loaded.record->pluginIdentifier ? loaded.record->pluginIdentifier : "";
      info.versionMajor = std::int32_t(loaded.record->pluginVersionMajor);
      info.versionMinor = std::int32_t(loaded.record->pluginVersionMinor);
    }
    std::string refusal;
    if (Plugin* plugin = describePlugin(binaryPath, int(n), &refusal)) {
      fillFromDescriptor(info, *plugin);
      // A plug-in that takes no float pictures would read float rows as
      // bytes: refused with its reason, and no instance is made.
      info.error = depthRefusal(info.pixelDepths);
      if (info.error.empty()) probeInstance(info, *plugin);
    } else {
      // The refusal is extended with what the host was asked for and lacks, which can help explain
      // why describing failed.
      info.error = withRegisters(std::move(refusal));
    }
    records.push_back(std::move(info));
  }
  return records;
}

std::string effectId(const std::string& pluginId) {
  return "ofx." + pluginId;
}

// Id "a.blur" and parameter "size" give "ofx.a.blur/size". Projects hold these keys, so a changed
// format would no longer match them.
std::string paramKey(const std::string& pluginId, const std::string& name) {
  return "ofx." + pluginId + "/" + name;
}

std::string paramKeyZ(const std::string& pluginId, const std::string& name) {
  return paramKey(pluginId, name) + ":z";
}

// The "clip:" prefix keeps a clip apart from a parameter of the same name: "ofx.a.blur/clip:Matte"
// against "ofx.a.blur/Matte".
std::string clipKey(const std::string& pluginId, const std::string& clipName) {
  return paramKey(pluginId, "clip:" + clipName);
}

} // namespace tarn::ofx
