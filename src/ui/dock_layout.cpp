// The dock tree as a compact JSON text, and back. A text that is refused
// leaves the current layout as it was.
#include "ui/dock_area.h"

#include "core/base/json_depth.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace tarn::ui {

namespace {

using Json = nlohmann::json;
using Node = DockArea::Node;

// Deeper trees are refused: no layout a person makes comes near it, and the
// reader recurses once per level.
constexpr int kMaxDepth = 64;
// Shares below this are raised to it, so every pane keeps some room.
constexpr double kMinShare = 0.02;
// And above this limited, so their sum stays finite and no share becomes
// infinite or NaN when they are normalised.
constexpr double kMaxShare = 1e6;

int saturated(double v) {
  if (v >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v); // truncates, as the stored whole numbers are meant
}

// An integer field: fractions are truncated, booleans count as 0 and 1.
int readInt(const Json& v) {
  switch (v.type()) {
  case Json::value_t::number_integer:
    return saturated(static_cast<double>(v.get<std::int64_t>()));
  case Json::value_t::number_unsigned:
    return saturated(static_cast<double>(v.get<std::uint64_t>()));
  case Json::value_t::number_float:
    return saturated(v.get<double>());
  case Json::value_t::boolean:
    return v.get<bool>() ? 1 : 0;
  default:
    throw std::runtime_error("not an integer");
  }
}

int readIntOr(const Json& object, const char* key, int fallback) {
  const auto it = object.find(key);
  return it == object.end() ? fallback : readInt(*it);
}

const Json& array(const Json& v) {
  if (!v.is_array()) throw std::runtime_error("not an array");
  return v;
}

class Reader {
public:
  explicit Reader(const DockArea& area) : area_(area) {}

  std::set<std::string> placed;

  std::unique_ptr<Node> node(const Json& v, int depth) {
    if (depth > kMaxDepth) throw std::runtime_error("layout too deep");
    if (v.is_object() && v.contains("split")) return split(v, depth);
    if (!v.is_object() || !v.contains("tabs")) throw std::runtime_error("neither split nor tabs");
    return tabs(v);
  }

private:
  std::unique_ptr<Node> split(const Json& v, int depth) {
    const Json& ratios = array(v.at("ratios"));
    const Json& children = array(v.at("children"));
    if (children.size() < 2 || children.size() != ratios.size()) return nullptr;
    std::vector<DockArea::Weighted> kept;
    for (std::size_t i = 0; i < children.size(); ++i) {
      std::unique_ptr<Node> child = node(children[i], depth + 1);
      if (!child) continue;
      const Json& r = ratios[i];
      double share = 0;
      if (r.is_number())
        share = r.get<double>();
      else if (r.is_boolean())
        share = r.get<bool>() ? 1 : 0;
      else
        throw std::runtime_error("a share is not a number");
      share = std::clamp(share, kMinShare, kMaxShare);
      kept.push_back({std::move(child), static_cast<float>(share)});
    }
    if (kept.empty()) return nullptr;
    if (kept.size() == 1) return std::move(kept[0].node);
    const Json& axis = v.at("split");
    if (!axis.is_string()) throw std::runtime_error("split is not a text");
    return DockArea::makeSplit(axis.get<std::string>() == "h", std::move(kept));
  }

  std::unique_ptr<Node> tabs(const Json& v) {
    const Json& list = v.at("tabs");
    std::vector<const Json*> ids;
    if (list.is_array() || list.is_object()) {
      for (const Json& element : list)
        ids.push_back(&element);
    } else if (!list.is_null()) {
      ids.push_back(&list);
    }
    auto out = std::make_unique<Node>();
    for (const Json* element : ids) {
      if (!element->is_string()) throw std::runtime_error("a tab is not a text");
      const std::string& id = element->get_ref<const std::string&>();
      Panel* panel = area_.findPanel(id);
      if (!panel) continue;
      // A panel shown twice would be in two places at once.
      if (!placed.insert(id).second) return nullptr;
      out->tabs.push_back(panel);
    }
    if (out->tabs.empty()) return nullptr;
    const int count = static_cast<int>(out->tabs.size());
    out->active = std::clamp(readIntOr(v, "active", 0), 0, count - 1);
    return out;
  }

  const DockArea& area_;
};

Json write(const Node& node) {
  Json out = Json::object();
  if (node.isSplit) {
    out["split"] = node.horizontal ? "h" : "v";
    Json ratios = Json::array();
    for (float r : node.ratios)
      ratios.push_back(static_cast<double>(r));
    out["ratios"] = std::move(ratios);
    Json children = Json::array();
    for (const auto& child : node.children)
      children.push_back(write(*child));
    out["children"] = std::move(children);
    return out;
  }
  Json tabs = Json::array();
  for (const Panel* p : node.tabs)
    tabs.push_back(p->id);
  out["tabs"] = std::move(tabs);
  out["active"] = node.active;
  return out;
}

} // namespace

std::string DockArea::saveLayout() const {
  if (!root) return "{}";
  Json doc = Json::object();
  doc["version"] = 1;
  doc["root"] = write(*root);
  // Panel ids are UTF-8 and written as they are; a damaged one is mended
  // rather than failing the whole save.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool DockArea::loadLayout(const std::string& text) {
  // Two JSON levels per node: deeper text is refused before it is parsed.
  if (!core::jsonNestingWithin(text, 2 * kMaxDepth + 4)) return false;
  try {
    const Json doc = Json::parse(text);
    if (!doc.is_object()) return false;
    if (readIntOr(doc, "version", 0) != 1) return false;
    const auto rootValue = doc.find("root");
    if (rootValue == doc.end()) return false;
    Reader reader(*this);
    std::unique_ptr<Node> tree = reader.node(*rootValue, 0);
    if (!tree || !reader.placed.count("viewer") || !reader.placed.count("timeline")) return false;
    setRoot(std::move(tree));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace tarn::ui
