#include "plugins/ofx/describe.h"

#include "plugins/ofx/host.h"

#include <filesystem>
#include <memory>
#include <variant>

namespace tarn::ofx {

namespace {

bool succeeded(OfxStatus status) {
  return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

Plugin* refuse(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return nullptr;
}

std::string failed(const char* step, OfxStatus status) {
  return std::string(step) + " failed (" + std::to_string(status) + ")";
}

PropertyValues text(std::string s) {
  return {PropertyValue(std::move(s))};
}

// The bundle folder for a binary inside a bundle.
std::string bundlePath(const std::string& binaryPath) {
  return std::filesystem::path(binaryPath).parent_path().parent_path().parent_path().string();
}

void fillDefaults(PropertySet& p, const std::string& binaryPath) {
  void* const null = nullptr;
  setValues(p, "OfxPropType", text("OfxTypeImageEffect"));
  setValues(p, "OfxPropLabel", text(""));
  setValues(p, "OfxPropShortLabel", text(""));
  setValues(p, "OfxPropLongLabel", text(""));
  setValues(p, "OfxPropVersion", {0});
  setValues(p, "OfxPropVersionLabel", text(""));
  setValues(p, "OfxPropPluginDescription", text(""));
  setValues(p, "OfxImageEffectPropSupportedContexts", {});
  setValues(p, "OfxImageEffectPluginPropGrouping", text(""));
  setValues(p, "OfxImageEffectPluginPropSingleInstance", {0});
  setValues(p, "OfxImageEffectPluginRenderThreadSafety", text("OfxImageEffectRenderInstanceSafe"));
  setValues(p, "OfxImageEffectPluginPropHostFrameThreading", {1});
  setValues(p, "OfxImageEffectPluginPropOverlayInteractV1", {null});
  setValues(p, "OfxImageEffectPluginPropOverlayInteractV2", {null});
  setValues(p, "OfxImageEffectPropSupportsMultiResolution", {1});
  setValues(p, "OfxImageEffectPropSupportsTiles", {1});
  setValues(p, "OfxImageEffectPropTemporalClipAccess", {0});
  setValues(p, "OfxImageEffectPropSupportedPixelDepths", {});
  setValues(p, "OfxImageEffectPluginPropFieldRenderTwiceAlways", {1});
  setValues(p, "OfxImageEffectPropMultipleClipDepths", {0});
  setValues(p, "OfxImageEffectPropSupportsMultipleClipPARs", {0});
  setValues(p, "OfxImageEffectPropClipPreferencesSlaveParam", {});
  // Paths stay UTF-8 here, as everywhere else in the host. Plug-ins find
  // their resources through the standard's name; the other is kept for
  // those written against it.
  setValues(p, "OfxPluginPropFilePath", text(bundlePath(binaryPath)));
  setValues(p, "OfxImageEffectPluginPropFilePath", text(bundlePath(binaryPath)));
  setValues(p, "OfxImageEffectPropOpenGLRenderSupported", text("false"));
  setValues(p, "OfxImageEffectPropCudaRenderSupported", text("false"));
  setValues(p, "OfxImageEffectPropCudaStreamSupported", text("false"));
  setValues(p, "OfxImageEffectPropOpenCLRenderSupported", text("false"));
  setValues(p, "OfxImageEffectPropMetalRenderSupported", text("false"));
  setValues(p, "OfxImageEffectPropCPURenderSupported", text("true"));
}

// The plug-in described afresh in one context.
OfxStatus describeInContext(Plugin& plugin, const std::string& context,
                            std::unique_ptr<ImageEffect>& out) {
  out = std::make_unique<ImageEffect>();
  out->properties = plugin.descriptor->properties;
  PropertySet args;
  setValues(args, kOfxImageEffectPropContext, text(context));
  return plugin.callEntry(kOfxImageEffectActionDescribeInContext, out.get(), handleOf(args),
                          nullptr);
}

} // namespace

std::string chooseContext(const ImageEffect& descriptor) {
  const auto found = descriptor.properties.properties.find(kOfxImageEffectPropSupportedContexts);
  if (found == descriptor.properties.properties.end()) return {};
  const auto lists = [&](const char* context) {
    for (const PropertyValue& value : found->second)
      if (const auto* s = std::get_if<std::string>(&value); s && *s == context) return true;
    return false;
  };
  // Plug-ins that offer General as well often define their extra clips
  // there alone; Filter is the reduced form of the same effect.
  if (lists(kOfxImageEffectContextFilter) && lists(kOfxImageEffectContextGeneral))
    return kOfxImageEffectContextGeneral;
  for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral,
                              kOfxImageEffectContextGenerator})
    if (lists(context)) return context;
  return {};
}

Plugin* describePlugin(const std::string& binaryPath, int index, std::string* error) {
  ensureHost();
  Binary& binary = loadBinary(binaryPath);
  if (!binary.error.empty()) return refuse(error, binary.error);
  if (index < 0 || std::size_t(index) >= binary.plugins.size())
    return refuse(error, "no plug-in " + std::to_string(index));
  Plugin& plugin = *binary.plugins[std::size_t(index)];
  std::lock_guard lock(plugin.mutex);
  if (plugin.described()) return &plugin;
  if (!plugin.record || !plugin.record->pluginApi ||
      std::string_view(plugin.record->pluginApi) != kOfxImageEffectPluginApi)
    return refuse(error, "not an image effect");

  if (!plugin.loaded) {
    // A record without setHost still gets its load action; the guard answers
    // for a missing main entry.
    if (plugin.record->setHost) plugin.record->setHost(ofxHost());
    const OfxStatus status = plugin.callEntry(kOfxActionLoad, nullptr, nullptr, nullptr);
    if (!succeeded(status)) return refuse(error, failed("Load", status));
    plugin.loaded = true;
  }

  plugin.descriptor = std::make_unique<ImageEffect>();
  fillDefaults(plugin.descriptor->properties, binaryPath);
  OfxStatus status =
      plugin.callEntry(kOfxActionDescribe, plugin.descriptor.get(), nullptr, nullptr);
  if (!succeeded(status)) return refuse(error, failed("Describe", status));

  plugin.context = chooseContext(*plugin.descriptor);
  if (plugin.context.empty())
    return refuse(error, "no context this host offers (Filter, General, Generator)");

  std::unique_ptr<ImageEffect> inContext;
  status = describeInContext(plugin, plugin.context, inContext);
  if (!succeeded(status)) return refuse(error, failed("DescribeInContext", status));
  // General names its inputs freely ("A" and "B", "0" and "1"): the layer
  // goes to the first one it needs. Its Filter form, written for the
  // Source clip alone, would not find the inputs it renders from.
  markLayerClip(*inContext);
  plugin.contextDescriptor = std::move(inContext);
  return &plugin;
}

} // namespace tarn::ofx
