/*
 * Turns project items into JSON and back, with a writer and a reader for each kind of item data.
 * Parsed text becomes an item by its "type" member, and each kind but the folder then fills its
 * struct from the nested object named after it. Writers and readers must change in pairs, since
 * members left out on writing rely on the reader's defaults. The composition reader also accepts
 * an older layout, with renderer settings on a layer.
 */
#include "core/io/item_record.h"

#include "core/base/property_keys.h"
#include "core/io/json_records.h"
#include "core/model/transform_sets.h"

#include <stdexcept>

namespace tarn::core {

namespace {

Json rateToJson(Rational r) { return Json::array({r.num, r.den}); }

// Both numbers are required; ones beyond 32 bits are clamped, and elements after the second are
// ignored.
Rational rateFromJson(const JsonView& j) {
  return {jsonInt32(j.at(0)), jsonInt32(j.at(1))};
}

Json compToJson(const CompData& c) {
  Json j = Json::object();
  j["width"] = c.width;
  j["height"] = c.height;
  j["frameRate"] = rateToJson(c.frameRate);
  j["duration"] = c.duration;
  j["autoDuration"] = c.autoDuration;
  j["background"] = colorToJson(c.background);
  j["workArea"] = Json::array({c.workAreaStart, c.workAreaEnd});
  j["markers"] = markersToJson(c.markers);
  j["renderer"] = propertyListToJson(c.renderer);
  Json layers = Json::array();
  for (const Layer& l : c.layers) layers.push_back(layerToJson(l));
  j["layers"] = std::move(layers);
  return j;
}

// Counterpart of markersToJson: a bare number such as 120 is a time alone, the rest staying at
// Marker's defaults. In an object every member may be absent.
Marker markerFromJson(const JsonView& e) {
  Marker m;
  if (e.is_number()) {
    m.t = jsonInt64(e);
    return m;
  }
  m.t = int64Member(e, "t", 0);
  if (const JsonView color = e.find("color")) m.color = colorFromJson(color);
  m.source = idMember(e, "source", 0);
  m.kind = int32Member(e, "kind", 0);
  return m;
}

// Files from before the renderer list kept these settings on a camera layer.
Json oldRendererRecords(const JsonView& layers) {
  // The first layer with at least one matching record wins, and later layers are not looked at.
  // With no match the null result walks as an empty list.
  for (JsonView l : layers) {
    if (!l.is_object()) continue;
    const JsonView contents = l.find("contents");
    if (!contents) continue;
    Json found = Json::array();
    for (JsonView p : contents) {
      if (!p.is_object()) continue;
      const JsonView match = p.find("match");
      if (!match || !match.is_string()) continue;
      const std::string key = match.getStringCopy();
      constexpr std::string_view prefix = "camera.render.";
      if (key.size() < prefix.size() || !key.starts_with(prefix)) continue;
      // The view is read-only, so renaming needs a copy. Only the prefix changes:
      // "camera.render.samples" becomes "renderer.samples", and both layouts then go through
      // applyPropertyList alike.
      Json copy = p.toJson();
      copy["match"] = "renderer." + key.substr(prefix.size());
      found.push_back(std::move(copy));
    }
    if (!found.empty()) return found;
  }
  return nullptr;
}

CompData compFromJson(const JsonView& j) {
  CompData c;
  c.width = jsonInt32(j.at("width"));
  c.height = jsonInt32(j.at("height"));
  const JsonView rate = j.at("frameRate");
  c.frameRate = rateFromJson(rate);
  c.duration = jsonInt64(j.at("duration"));
  c.autoDuration = boolMember(j, "autoDuration", false);
  c.background = colorFromJson(j.at("background"));
  if (const JsonView wa = j.find("workArea")) {
    c.workAreaStart = jsonInt64(wa.at(0));
    c.workAreaEnd = jsonInt64(wa.at(1));
    if (const JsonView markers = j.find("markers"); markers && markers.is_array())
      for (JsonView e : markers)
        if (e.is_number() || e.is_object()) c.markers.push_back(markerFromJson(e));
  }
  const JsonView layers = j.at("layers");
  // Room for the layers an editing session adds: in a large composition
  // the first new layer would otherwise move every layer to new memory (5,000
  // layers: some 10 MB of fresh pages on the window's thread).
  c.layers.reserve(layers.size() + layers.size() / 4 + 8);
  // Each layer's texts lie apart in the parse; fetching the next layer's
  // while this one is read hides most of the wait for them.
  for (auto it = layers.begin(), end = layers.end(); it != end;) {
    const JsonView l = *it;
    // The iterator moves on first, so l must already hold this layer; the end test keeps the last
    // round from dereferencing past the list.
    if (++it != end) (*it).prefetch();
    readLayer(l, c.layers.emplace_back());
  }
  // Set before the file's records are applied, so a file that names no engine gets 0 instead of
  // CompData's own default, while one that names it overrides this.
  if (Property* engine = c.rendererProperty(keys::rendererEngine)) engine->value = std::int64_t{0};
  if (const JsonView renderer = j.find("renderer"))
    applyPropertyList(c.renderer, renderer);
  else
    applyPropertyList(c.renderer, oldRendererRecords(layers));
  return c;
}

Json footageToJson(const FootageData& f) {
  Json j = Json::object();
  j["path"] = f.path;
  j["width"] = f.width;
  j["height"] = f.height;
  if (f.video) {
    j["video"] = true;
    j["rate"] = rateToJson(f.rate);
    j["legalRange"] = f.legalRange;
    j["bitDepth"] = f.bitDepth;
    if (!f.colorProfile.empty()) j["colorProfile"] = f.colorProfile;
    if (!f.proxy.empty()) j["proxy"] = f.proxy;
    if (!f.proxy.empty() && !f.proxyStamp.empty()) j["proxyStamp"] = f.proxyStamp;
  }
  if (f.video || f.audioOnly) j["duration"] = f.duration;
  // These are read for every footage record, so a still keeps them too;
  // written only when they differ from the reading defaults, so stills
  // without them save as before.
  if (!f.video) {
    // Audio-only footage already has its duration from above. A still with duration 0 omits it and
    // reads back 0.
    if (!f.audioOnly && f.duration != 0) j["duration"] = f.duration;
    if (!f.legalRange) j["legalRange"] = false;
    if (!f.colorProfile.empty()) j["colorProfile"] = f.colorProfile;
  }
  if (f.audio) j["audio"] = true;
  if (f.audioOnly) j["audioOnly"] = true;
  return j;
}

FootageData footageFromJson(const JsonView& j) {
  FootageData f;
  f.path = j.at("path").getStringCopy();
  f.width = int32Member(j, "width", 0);
  f.height = int32Member(j, "height", 0);
  f.video = boolMember(j, "video", false);
  // For anything but video these members are ignored even if present and keep the struct's
  // defaults, whereas a video without "rate" fails the read.
  if (f.video) {
    f.rate = rateFromJson(j.at("rate"));
    f.bitDepth = int32Member(j, "bitDepth", 0);
    f.proxy = stringMember(j, "proxy", "");
    f.proxyStamp = stringMember(j, "proxyStamp", "");
  }
  f.duration = int64Member(j, "duration", 0);
  f.audio = boolMember(j, "audio", false);
  f.audioOnly = boolMember(j, "audioOnly", false);
  f.legalRange = boolMember(j, "legalRange", true);
  f.colorProfile = stringMember(j, "colorProfile", "");
  return f;
}

} // namespace

Json markersToJson(const std::vector<Marker>& markers) {
  Json a = Json::array();
  for (const Marker& m : markers) {
    // The comparison is exact: an alpha of 0.99 already forces the object form, so no colour is
    // lost to the short one.
    const bool white = m.color.r == 1 && m.color.g == 1 && m.color.b == 1 && m.color.a == 1;
    if (m.source == 0 && m.kind == 0 && white) {
      a.push_back(m.t);
      continue;
    }
    Json j{{"t", m.t}, {"color", colorToJson(m.color)}};
    if (m.source != 0) j["source"] = m.source;
    if (m.kind != 0) j["kind"] = m.kind;
    a.push_back(std::move(j));
  }
  return a;
}

Json itemToJson(const Item& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["name"] = item.name;
  j["parent"] = item.parent;
  j["type"] = std::string(itemTypeName(item));
  // At most one of these tests holds, as data is a variant; a folder matches none and is saved
  // without a nested object.
  if (const auto* c = std::get_if<CompData>(&item.data)) j["comp"] = compToJson(*c);
  if (const auto* f = std::get_if<FootageData>(&item.data)) j["footage"] = footageToJson(*f);
  if (const auto* s = std::get_if<SolidData>(&item.data))
    j["solid"] = Json{{"color", colorToJson(s->color)}, {"width", s->width}, {"height", s->height}};
  return j;
}

Item itemFromJson(const JsonView& j) {
  Item item;
  item.id = jsonId(j.at("id"));
  item.name = stringMember(j, "name", "");
  item.parent = idMember(j, "parent", 0);
  const std::string type = j.at("type").getStringCopy();
  if (type == "comp") {
    item.data = compFromJson(j.at("comp"));
  } else if (type == "footage") {
    item.data = footageFromJson(j.at("footage"));
  } else if (type == "solid") {
    const JsonView s = j.at("solid");
    SolidData solid;
    solid.color = colorFromJson(s.at("color"));
    solid.width = int32Member(s, "width", 0);
    solid.height = int32Member(s, "height", 0);
    item.data = solid;
  } else if (type == "folder") {
    item.data = FolderData{};
  } else {
    // itemTypeName must yield one of the four names tested above, or a saved item could not be
    // read back.
    throw std::runtime_error("unknown item type: " + type);
  }
  return item;
}

std::string itemToJsonText(const Item& item) { return itemToJson(item).dump(); }
std::string layerToJsonText(const Layer& layer) { return layerToJson(layer).dump(); }

Item itemFromJsonText(std::string_view text) {
  try {
    // The parsed tree is a temporary that lives until the end of this statement, so the item must
    // own its texts and keep no view.
    return itemFromJson(parseJsonText(text));
  } catch (const Json::exception& e) {
    // Json::exception and std::runtime_error are separate branches of std::exception, so errors
    // such as jsonId's for a negative id bypass this handler.
    throw std::runtime_error(std::string("invalid item: ") + e.what());
  }
}

} // namespace tarn::core
