// comp.addLayer: one new layer of any kind, with the defaults a script
// leaves out and the property changes some kinds need right after creation.
#include "core/document/document.h"
#include "core/base/property_keys.h"
#include "core/model/property_sets.h"
#include "script/command.h"
#include "script/host.h"
#include "script/readers.h"

#include <algorithm>

namespace tarn::script {

using namespace detail;

namespace {

// This list is only shown in the error for an unknown kind. The kinds really accepted are the
// branches of compAddLayer, so a new branch needs its name added here as well.
const char* const kKinds = "solid, null, text, rectangle, ellipse, shape, camera, light, shape3d, adjustment, particles, item";

// Pixel sizes of new layers; also keeps the conversion to integers defined.
core::Vec2 sizeArg(const json& args, core::Vec2 fallback) {
  double w = numberArgOr(args, "width", fallback.x);
  double h = numberArgOr(args, "height", fallback.y);
  // The fallbacks pass through the same check as the arguments, so a solid that takes its size
  // from the comp is held to 1..16384 too.
  auto wi = int32In(w, 1, 16384);
  auto hi = int32In(h, 1, 16384);
  if (!wi || !hi) throw Error("width and height must be 1..16384");
  return core::Vec2{static_cast<double>(*wi), static_cast<double>(*hi)};
}

void setAfterCreation(Api& api, core::ObjectId comp, core::ObjectId layer, const char* match, core::Value value) {
  core::PropertyRef ref{comp, layer, 0, match};
  // Asked anew for each change: the host may move the playhead meanwhile.
  document(api).setValue(ref, std::move(value), host(api).time());
}

void colourAfterCreation(Api& api, const json& args, core::ObjectId comp, core::ObjectId layer, const char* match) {
  // Without a color argument nothing is written, and the layer keeps the colour it was created
  // with.
  if (args.contains("color")) setAfterCreation(api, comp, layer, match, colorFromJson(args["color"]));
}

core::ObjectId addShapeFromPath(Api& api, const json& args, core::ObjectId comp, const std::string& name, int index) {
  // The path is required and parsed before anything is added, so a refusal at this point leaves no
  // layer behind.
  if (!args.contains("path")) throw Error("a shape layer needs its 'path' (comp pixels)");
  core::Path path = pathFromJson(args["path"]);
  core::ObjectId id = document(api).addPathLayer(comp, nameOr(name, "Shape"), path, index);
  // Stop before the property changes below address a layer that doesn't exist; compAddLayer turns
  // the 0 into an error.
  if (id == 0) return 0;
  // The layer sits at the centre of its points and its path is relative to
  // it, so the drawn points keep their place; an empty path stays at (0, 0).
  core::Vec2 centre{0, 0};
  if (!path.vertices.empty()) {
    // The centre is the middle of the vertices' bounding box, not their average: (100, 50), (300,
    // 50) and (300, 250) give (200, 150), and the vertices become (-100, -100), (100, -100) and
    // (100, 100). The iterators point into the vertices themselves, so the centre must be worked
    // out before the loop shifts them.
    auto [minX, maxX] = std::minmax_element(path.vertices.begin(), path.vertices.end(),
                                            [](const auto& a, const auto& b) { return a.x < b.x; });
    auto [minY, maxY] = std::minmax_element(path.vertices.begin(), path.vertices.end(),
                                            [](const auto& a, const auto& b) { return a.y < b.y; });
    centre = core::Vec2{(minX->x + maxX->x) * 0.5, (minY->y + maxY->y) * 0.5};
    for (auto& v : path.vertices) {
      v.x -= centre.x;
      v.y -= centre.y;
    }
  }
  // The shifted path and the position belong together: writing only one would move the drawn
  // points by the centre's offset.
  setAfterCreation(api, comp, id, core::keys::shapePath, path);
  setAfterCreation(api, comp, id, core::keys::transformPosition, centre);
  colourAfterCreation(api, args, comp, id, core::keys::shapeFillColor);
  return id;
}

core::ObjectId addItemLayer(Api& api, const json& args, core::ObjectId comp, const std::string& name, int index) {
  core::ObjectId itemId = idArg(args, "item");
  core::Document& doc = document(api);
  const core::Item& item = requireItem(doc.project, itemId);
  if (std::holds_alternative<core::FolderData>(item.data)) throw Error("a folder can't be a layer");
  // Putting comp A into comp B is refused when A already uses B, because the nesting would then
  // have no end.
  if (item.comp() && doc.project.compUsesComp(itemId, comp)) throw Error("a comp can't contain itself");
  core::ObjectId id = doc.addLayer(comp, itemId, index);
  if (id == 0) throw Error("couldn't add the layer");
  // addLayer takes no name, so a given one is set afterwards; an empty one leaves the layer's name
  // alone.
  if (!name.empty()) doc.renameLayer(comp, id, name);
  return id;
}

// Reads the arguments that all kinds share, then lets one branch create the layer and set the id.
// An id of 0 means failure and becomes an error at the end; otherwise the id is the command's
// reply.
json compAddLayer(Api& api, const json& args) {
  core::ObjectId comp = idArg(args, "comp");
  core::Vec2 compSize;
  {
    // Only the size is copied out, so no reference into the project is still held when the
    // document changes below.
    const core::CompData& c = requireComp(document(api).project, comp);
    compSize = core::Vec2{static_cast<double>(c.width), static_cast<double>(c.height)};
  }
  std::string kind = toLower(textArg(args, "kind"));
  auto index = truncatedInt32(numberArgOr(args, "index", 0));
  if (!index) throw Error("index out of range");
  std::string name = textArgOr(args, "name", "");
  core::Document& doc = document(api);
  core::ObjectId id = 0;

  if (kind == "solid") {
    core::Vec2 size = sizeArg(args, compSize);
    core::Color color = args.contains("color") ? colorFromJson(args["color"]) : core::Color{1, 1, 1, 1};
    id = doc.addSolid(comp, nameOr(name, "Solid"), color, size, *index);
  } else if (kind == "null") {
    id = doc.addNull(comp, nameOr(name, "Null"), *index);
  } else if (kind == "text") {
    std::string text = textArgOr(args, "text", "Text");
    double size = numberArgOr(args, "size", 100);
    // An unnamed text layer is named after its own text, so "Hello" gives a layer called Hello.
    id = doc.addTextLayer(comp, nameOr(name, text), text, size, *index);
    if (id != 0) colourAfterCreation(api, args, comp, id, core::keys::textColor);
  } else if (kind == "rectangle" || kind == "ellipse") {
    core::Vec2 size = sizeArg(args, core::Vec2{400, 400});
    bool rect = kind == "rectangle";
    id = doc.addShape(comp, rect ? core::LayerKind::Rectangle : core::LayerKind::Ellipse,
                      nameOr(name, rect ? "Rectangle" : "Ellipse"), size, *index);
    // Checked here already, because the colour change that follows needs an existing layer.
    if (id == 0) throw Error("couldn't add the layer");
    colourAfterCreation(api, args, comp, id, core::keys::shapeFillColor);
  } else if (kind == "shape") {
    id = addShapeFromPath(api, args, comp, name, *index);
  } else if (kind == "camera") {
    id = doc.addCamera(comp, nameOr(name, "Camera"), *index);
  } else if (kind == "light") {
    auto type = indexOfName(lightTypeNames(), textArgOr(args, "type", "Point"), "light type");
    id = doc.addLight(comp, nameOr(name, "Light"), static_cast<int>(type), *index);
  } else if (kind == "shape3d") {
    const auto& shapes = core::primitiveShapes();
    // The index found serves twice, as the primitive's number and to look up the default name.
    auto shape = indexOfName(shapes, textArgOr(args, "shape", "Cube"), "3D shape");
    id = doc.addPrimitive(comp, static_cast<int>(shape), nameOr(name, shapes[static_cast<std::size_t>(shape)]),
                          *index);
  } else if (kind == "adjustment") {
    id = doc.addAdjustmentLayer(comp, nameOr(name, "Adjustment Layer"), *index);
  } else if (kind == "particles") {
    id = doc.addParticles(comp, nameOr(name, "Particles"), *index);
  } else if (kind == "item") {
    id = addItemLayer(api, args, comp, name, *index);
  } else {
    throw Error("unknown layer kind \"" + kind + "\" (" + kKinds + ")");
  }
  if (id == 0) throw Error("couldn't add the layer");
  return id;
}

} // namespace

namespace detail {

void registerAddLayerCommand(CommandTable& t) { t["comp.addLayer"] = compAddLayer; }

} // namespace detail

} // namespace tarn::script
