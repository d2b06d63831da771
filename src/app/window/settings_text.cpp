// The settings file's one line: written by hand in one exact form and read
// back by looking for fixed fragments of it.
#include "app/window/settings_file.h"

#include "app/state/state_parts.h"
#include "core/base/json_depth.h"
#include "core/base/log.h"
#include "core/base/numeric.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>

namespace tarn::app {
namespace {

// The index is the level, 0 to 3, held in SettingsValues::resolution. Writer and reader share this
// table, so a new order would make files already written read back as another level.
constexpr const char* kResolutionNames[] = {"Full", "Half", "Third", "Quarter"};

// Six significant digits in the shortest general form ("1", "0.5", "0.333333").
std::string shortNumber(double v) {
  // Six digits with sign, point and exponent fit well within 32 bytes, so the conversion cannot
  // run out of room. to_chars ignores the locale, which keeps the decimal mark a point, distinct
  // from the commas between the marker colour's channels. It adds no terminator either, so the
  // length comes from result.ptr.
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

// Folder paths are written with forward slashes and without double quotes:
// the reader takes a text up to its next quote and unescapes nothing.
std::string cleanFolder(std::string path) {
  // A backslash would start an escape in JSON, and a quote would end the value early: C:\Out\"A"
  // is stored as C:/Out/A.
  std::replace(path.begin(), path.end(), '\\', '/');
  path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
  return path;
}

// Builds the line from left to right, so the order of the calls is the order of the keys. Names
// and values go in as given, without escaping.
class Writer {
public:
  void key(const char* name) {
    // Before the first key the text is just the opening brace; a length above 1 means a comma is
    // due, as in {"workspace":0 followed by ,"appearance":.
    text_ += text_.size() > 1 ? ",\"" : "\"";
    text_ += name;
    text_ += "\":";
  }
  void flag(const char* name, bool on) {
    key(name);
    text_ += on ? "true" : "false";
  }
  void integer(const char* name, std::int64_t v) {
    key(name);
    text_ += core::formatInt(v);
  }
  // A double quote inside v would cut the value short for Reader::textValue, so callers must pass
  // text without one.
  void quoted(const char* name, const std::string& v) {
    key(name);
    text_ += '"' + v + '"';
  }
  // v must already be valid JSON, such as a number, an array or an object.
  void raw(const char* name, const std::string& v) {
    key(name);
    text_ += v;
  }
  std::string finish() { return text_ + '}'; }

private:
  std::string text_ = "{";
};

// The lookups of the reader, over the whole text.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Searches the whole text, the custom layout included. Fragments carry both quotes of the key
  // and the colon, so "cache":true is not met by "cacheIdle":true.
  bool contains(std::string_view fragment) const {
    return text_.find(fragment) != std::string_view::npos;
  }

  // Up to the next double quote; empty when the key or that quote is missing.
  std::string textValue(std::string_view key) const {
    // The value's opening quote is part of the fragment, so a key followed by a number or a flag
    // does not match. The first match wins; with customDock written last, a setting's own key
    // comes before a key of the same name inside the layout.
    const std::string fragment = '"' + std::string(key) + "\":\"";
    const std::size_t at = text_.find(fragment);
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + fragment.size();
    const std::size_t end = text_.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(text_.substr(start, end - start));
  }

  // The number right after the key; nothing when the key is missing or the
  // number is not finite (a damaged file must not bring NaN or infinity in).
  std::optional<double> number(std::string_view key) const {
    const std::string fragment = '"' + std::string(key) + "\":";
    const std::size_t at = text_.find(fragment);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = 0;
    return numberAt(at + fragment.size(), end);
  }

  // A decimal number from `at` (leading blanks skipped; no digits give 0);
  // `end` is where the conversion stopped.
  std::optional<double> numberAt(std::size_t at, std::size_t& end) const {
    // A text that ends early (inside "markerColor", say) has no digits left.
    if (at >= text_.size()) {
      end = text_.size();
      return 0.0;
    }
    // The cast matters where char is signed: isspace is undefined for negative values other than
    // EOF.
    while (at < text_.size() && std::isspace(static_cast<unsigned char>(text_[at])))
      ++at;
    // from_chars accepts no leading plus, so the sign is taken by hand and applied at the end.
    const bool negative = at < text_.size() && text_[at] == '-';
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
    double v = 0;
    const char* first = text_.data() + at;
    const auto result = std::from_chars(first, text_.data() + text_.size(), v);
    if (result.ec == std::errc::invalid_argument) {
      end = at;
      return 0.0;
    }
    end = static_cast<std::size_t>(result.ptr - text_.data());
    // 1e999 is out of range and nan parses without being finite; both give nothing. By then `end`
    // is already past the number, so a caller can go on to the next one.
    if (result.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
  }

  // True for a missing key too: the setting is off just when the text says false in the exact
  // form. onIfTrue has the opposite default.
  bool offUnlessFalse(std::string_view key) const {
    return !contains('"' + std::string(key) + "\":false");
  }
  bool onIfTrue(std::string_view key) const { return contains('"' + std::string(key) + "\":true"); }

  std::string_view text() const { return text_; }

private:
  // A view, so the caller's text must outlive the reader.
  std::string_view text_;
};

std::int32_t clampedInt(double v, std::int32_t low, std::int32_t high) {
  // Saturating first brings a double outside the 32-bit range into it before the limits apply:
  // 1e12 ends at `high`.
  return std::clamp(core::saturateToInt32(v), low, high);
}

} // namespace

std::string settingsText(const SettingsValues& v) {
  Writer w;
  w.integer("workspace", v.workspace);
  w.quoted("appearance", v.appearance);
  w.flag("panelOutlines", v.panelOutlines);
  w.quoted("accent", v.accent);
  w.integer("accents", 4); // marks a file whose accent may be restored
  w.flag("snapping", v.snapping);
  w.flag("scrubAudio", v.scrubAudio);
  w.flag("linked", v.linked);
  w.flag("graphs", v.graphs);
  w.flag("cacheIdle", v.cacheIdle);
  w.flag("cacheBeforePlayback", v.cacheBeforePlayback);
  w.integer("ramReserved", v.ramReserved);
  w.flag("cache", v.cache);
  w.flag("compactTimeline", v.compactTimeline);
  w.flag("tallTimeline", v.tallTimeline);
  // With Auto on, the numeric level is not stored. Otherwise the clamp keeps the index inside the
  // name table.
  w.quoted("resolution", v.resolutionAuto
                             ? std::string("Auto")
                             : std::string(kResolutionNames[std::clamp(v.resolution, 0, 3)]));
  w.flag("adaptiveResolution", v.adaptiveResolution);
  w.flag("showFrameRate", v.showFrameRate);
  w.flag("compPixels", v.compPixels);
  w.flag("showJoints", v.showJoints);
  w.flag("autosave", v.autosave);
  w.integer("autosaveMinutes", v.autosaveMinutes);
  w.flag("extensionDeveloperMode", v.extensionDeveloperMode);
  w.flag("useProxies", v.useProxies);
  w.flag("autoProxies", v.autoProxies);
  w.integer("proxyLimitGB", v.proxyLimitGB);
  w.flag("diskCache", v.diskCache);
  w.integer("diskCacheGB", v.diskCacheGB);
  w.raw("volume", shortNumber(v.volume));
  w.flag("muted", v.muted);
  w.quoted("claudeMediaFolder", cleanFolder(v.claudeMediaFolder));
  w.quoted("renderFolder", cleanFolder(v.renderFolder));
  w.raw("markerColor", '[' + shortNumber(v.markerColor[0]) + ',' + shortNumber(v.markerColor[1]) +
                           ',' + shortNumber(v.markerColor[2]) + ']');
  w.quoted("newComp", core::compSettingsToText(v.newComp));
  // Last: the reader takes everything after it up to the closing brace.
  w.raw("customDock", v.customDock.empty() ? std::string("{}") : v.customDock);
  return w.finish();
}

// Each key is looked up on its own, so one damaged value does not stop the rest. A missing flag
// falls to its fixed default, while a missing volume, limit or interval leaves the value already
// held.
void readSettingsText(std::string_view text, SettingsValues& v,
                      const std::function<bool(const std::string&)>& folderExists) {
  const Reader r(text);
  if (r.contains("\"accents\":4")) v.accent = r.textValue("accent");
  if (std::string name = r.textValue("appearance"); !name.empty()) v.appearance = std::move(name);
  v.panelOutlines = r.contains("\"panelOutlines\":true");
  v.snapping = r.offUnlessFalse("snapping");
  v.scrubAudio = r.offUnlessFalse("scrubAudio");
  if (std::optional<double> volume = r.number("volume"))
    v.volume = static_cast<float>(std::clamp(*volume, double(-FLT_MAX), double(FLT_MAX)));
  v.muted = r.onIfTrue("muted");
  v.claudeMediaFolder = r.textValue("claudeMediaFolder");
  // The folder already held stays when the key is missing or empty, when no check was passed in,
  // or when the check refuses. Testing folderExists first avoids calling an empty std::function,
  // which would throw.
  if (std::string folder = r.textValue("renderFolder");
      !folder.empty() && folderExists && folderExists(folder))
    v.renderFolder = std::move(folder);
  if (const std::size_t at = text.find("\"markerColor\":["); at != std::string_view::npos) {
    // Built aside so that one channel that is not finite leaves the whole held colour alone. A
    // text ending after [0.5 gives 0.5, 0, 0, as numberAt answers 0 past the end.
    std::array<double, 3> colour{};
    bool finite = true;
    std::size_t next = at + 15;
    for (double& channel : colour) {
      std::size_t end = next;
      const std::optional<double> value = r.numberAt(next, end);
      finite = finite && value.has_value();
      channel = std::clamp(value.value_or(0.0), 0.0, 1.0);
      next = end + 1; // past the comma
    }
    if (finite) v.markerColor = colour;
  }
  v.newComp = core::compSettingsFromText(r.textValue("newComp"));
  v.graphs = r.offUnlessFalse("graphs");
  v.linked = r.offUnlessFalse("linked");
  v.cache = r.onIfTrue("cache");
  v.compactTimeline = r.onIfTrue("compactTimeline");
  v.tallTimeline = r.onIfTrue("tallTimeline");
  // "Auto", a missing key and an unknown name all leave this true and the held level as it was;
  // "Half" sets it false with level 1.
  v.resolutionAuto = true;
  const std::string resolution = r.textValue("resolution");
  for (int level = 0; level < 4; ++level)
    if (resolution == kResolutionNames[level]) {
      v.resolutionAuto = false;
      v.resolution = level;
    }
  v.adaptiveResolution = r.onIfTrue("adaptiveResolution");
  v.showFrameRate = r.offUnlessFalse("showFrameRate");
  v.compPixels = r.offUnlessFalse("compPixels");
  v.showJoints = r.offUnlessFalse("showJoints");
  v.autosave = r.offUnlessFalse("autosave");
  v.extensionDeveloperMode = r.contains("\"extensionDeveloperMode\":true");
  v.useProxies = r.offUnlessFalse("useProxies");
  v.autoProxies = r.onIfTrue("autoProxies");
  v.diskCache = r.offUnlessFalse("diskCache");
  // 9000 becomes 5000 and 0 becomes 1.
  if (std::optional<double> gb = r.number("diskCacheGB")) v.diskCacheGB = clampedInt(*gb, 1, 5000);
  if (std::optional<double> gb = r.number("proxyLimitGB"))
    v.proxyLimitGB = clampedInt(*gb, Preferences::kMinProxyLimitGB, Preferences::kMaxProxyLimitGB);
  if (std::optional<double> minutes = r.number("autosaveMinutes"))
    v.autosaveMinutes =
        clampedInt(*minutes, Preferences::kMinAutosaveMinutes, Preferences::kMaxAutosaveMinutes);
  v.cacheIdle = r.offUnlessFalse("cacheIdle");
  v.cacheBeforePlayback = r.onIfTrue("cacheBeforePlayback");
  // Anything below 1, negatives included, means no reservation.
  if (std::optional<double> gb = r.number("ramReserved"))
    v.ramReserved = *gb < 1 ? 0 : core::saturateToInt32(*gb);
  constexpr std::string_view kCustomDock = "\"customDock\":";
  if (const std::size_t at = text.find(kCustomDock);
      at != std::string_view::npos && text.size() > at + 15) {
    // The value runs to just before the last character, the closing brace of the whole line: from
    // "customDock":{}} it takes {}. The size test above guarantees at least two characters here,
    // so the length cannot wrap below zero.
    const std::size_t start = at + kCustomDock.size();
    const std::string_view value = text.substr(start, text.size() - 1 - start);
    // A layout no dock could come from is dropped, so it is not written again.
    if (value.size() > kMaxCustomDockBytes || !core::jsonNestingWithin(value))
      core::logLine("settings", "the custom layout in layout.json is damaged and was left out");
    else
      v.customDock = value == "{}" ? std::string() : std::string(value);
  }
  // A missing workspace resets to 0 instead of keeping the held one; 7 would become 3.
  const std::optional<double> workspace = r.number("workspace");
  v.workspace = workspace ? clampedInt(*workspace, 0, 3) : 0;
}

} // namespace tarn::app
