// Layer copies: new identities for copied layers, paste and duplicate.
#include "core/document/document.h"
#include "core/document/edit_support.h"
#include "core/document/layer_edits.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

namespace tarn::core {

namespace {

// Copies layers within a project or into it, giving them fresh ids and redirecting the references
// between them. Pasting first settles which project item each pasted item becomes, then points the
// layers at those items and hands them to insertLayerCopies, which renumbers and inserts them.
// Duplicating stays within one composition, so it skips the item step, renumbers and renames by
// itself, and inserts each copy at its original's place. remapCopies is the shared step and must
// run before insertion.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A run of digits as a number; runs too long for 64 bits read as the largest
// value that still leaves room for the next number.
std::int64_t digitsValue(std::string_view digits) {
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars leaves v at 0 on overflow, so this case needs its own answer; otherwise a huge
  // number would rank lowest.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max() - 1;
  return std::min(v, std::numeric_limits<std::int64_t>::max() - 1);
}

// Colour, both dimensions and name must all agree; two solids that look alike but differ in name
// stay separate items.
bool sameSolid(const Item& a, const Item& b) {
  const auto* x = std::get_if<SolidData>(&a.data);
  const auto* y = std::get_if<SolidData>(&b.data);
  return x && y && x->color == y->color && x->width == y->width && x->height == y->height &&
         a.name == b.name;
}

} // namespace

// Works in two passes because a layer may refer to one further down the list, whose new id must
// already be known. References to layers outside the list survive only if keep accepts them,
// otherwise they become 0.
void remapCopies(Project& project, std::vector<Layer>& layers,
                 const std::function<bool(ObjectId)>& keep) {
  std::unordered_map<ObjectId, ObjectId> ids;
  for (Layer& l : layers) {
    const ObjectId fresh = project.takeId();
    ids[l.id] = fresh;
    l.id = fresh;
    for (EffectInstance& e : l.effects)
      e.id = project.takeId();
  }
  const auto mapping = [&ids, &keep](ObjectId id) -> ObjectId {
    if (id == 0) return 0;
    if (auto it = ids.find(id); it != ids.end()) return it->second;
    return keep(id) ? id : 0;
  };
  for (Layer& l : layers)
    editsupport::remapLayerRefs(l, mapping);
}

std::string uniqueLayerName(const CompData& comp, std::string name) {
  std::size_t digitsAt = name.size();
  while (digitsAt > 0 && isDigit(name[digitsAt - 1]))
    --digitsAt;
  std::string base = name;
  // Only a number after a space is a counter: "Box 3" has the base "Box", while "Box3" and "42"
  // are bases themselves and continue as "Box3 2" and "42 2".
  if (digitsAt < name.size() && digitsAt >= 1 && name[digitsAt - 1] == ' ')
    base = name.substr(0, digitsAt - 1);
  std::int64_t n = base == name ? 1 : 0;
  for (const Layer& l : comp.layers) {
    if (l.name == base) n = std::max<std::int64_t>(n, 1);
    const std::string_view other = l.name;
    // The rest after the space must be digits throughout, so "Box 2b" is no rival. With "Box" and
    // "Box 7" present, copying "Box" gives "Box 8".
    if (other.size() > base.size() + 1 && other.substr(0, base.size()) == base &&
        other[base.size()] == ' ') {
      const std::string_view digits = other.substr(base.size() + 1);
      if (std::all_of(digits.begin(), digits.end(), isDigit)) n = std::max(n, digitsValue(digits));
    }
  }
  return base + " " + std::to_string(n + 1);
}

std::vector<ObjectId> Document::insertLayerCopies(ObjectId comp, std::vector<Layer> layers,
                                                  int index) {
  if (!project.findComp(comp)) return {};
  // Drops composition layers whose source already uses the target, since inserting them would nest
  // a composition inside itself.
  std::erase_if(layers, [this, comp](const Layer& l) {
    return l.kind == LayerKind::Comp && project.compUsesComp(l.source, comp);
  });
  if (layers.empty()) return {};
  UndoGroup g(*this, layers.size() == 1 ? "Paste Layer" : "Paste Layers");
  // A reference to a layer that exists in the target composition is kept, so a pasted child can
  // keep a parent that was not copied.
  remapCopies(project, layers,
              [this, comp](ObjectId id) { return project.findLayer(comp, id) != nullptr; });
  int at = std::clamp(index, 0, static_cast<int>(project.findComp(comp)->layers.size()));
  std::vector<ObjectId> ids;
  for (Layer& l : layers)
    ids.push_back(insertLayer(comp, std::move(l), at++));
  return ids;
}

std::vector<ObjectId> Document::pasteLayers(ObjectId comp, std::vector<Layer> layers,
                                            const std::vector<Item>& items, int index) {
  UndoGroup g(*this, layers.size() == 1 ? "Paste Layer" : "Paste Layers");
  std::unordered_map<ObjectId, ObjectId> itemIds;
  std::vector<Item> added;
  for (const Item& item : items) {
    // Folders are not brought along, and a repeated item id is handled once.
    if (itemIds.count(item.id) || std::holds_alternative<FolderData>(item.data)) continue;
    ObjectId match = 0;
    for (const Item& own : project.items) {
      const FootageData* a = item.footage();
      const FootageData* b = own.footage();
      // Footage with the same path or an identical solid is reused instead of added again; other
      // kinds, such as compositions, are always copied.
      if ((a && b && a->path == b->path) || sameSolid(item, own)) {
        match = own.id;
        break;
      }
    }
    if (match != 0) {
      itemIds[item.id] = match;
      continue;
    }
    Item copy = item;
    copy.id = project.takeId();
    // Its old folder does not come with it, so the copy goes to the top level.
    copy.parent = 0;
    itemIds[item.id] = copy.id;
    added.push_back(std::move(copy));
  }
  const auto mapSource = [&itemIds](Layer& l) {
    if (l.source == 0) return;
    auto it = itemIds.find(l.source);
    l.source = it != itemIds.end() ? it->second : 0;
  };
  // Runs after all items have their new ids, because a composition may use an item that stands
  // later in the list. Layers whose source was not supplied end up with source 0.
  for (Item& item : added)
    if (CompData* c = item.comp()) {
      for (Layer& l : c->layers)
        mapSource(l);
      // The pasted composition's layers come from another project (or this
      // one): fresh ids keep every id in this project unique.
      remapCopies(project, c->layers, [](ObjectId) { return false; });
    }
  for (Item& item : added)
    addItem(std::move(item));
  for (Layer& l : layers)
    mapSource(l);
  return insertLayerCopies(comp, std::move(layers), index);
}

std::vector<ObjectId> Document::duplicateLayers(ObjectId comp, const std::vector<ObjectId>& ids) {
  const CompData* c = project.findComp(comp);
  if (!c) return {};
  std::vector<Layer> copies;
  // Collects in composition order, whatever the order of ids; the result follows the same order.
  for (const Layer& l : c->layers)
    if (std::find(ids.begin(), ids.end(), l.id) != ids.end()) copies.push_back(l);
  if (copies.empty()) return {};
  UndoGroup g(*this, copies.size() == 1 ? "Duplicate Layer" : "Duplicate Layers");
  // remapCopies overwrites the ids in the copies, so the originals' ids are saved first to find
  // their places later.
  std::vector<ObjectId> originals;
  for (const Layer& l : copies)
    originals.push_back(l.id);
  remapCopies(project, copies, [](ObjectId) { return true; });
  for (Layer& l : copies)
    l.name = uniqueLayerName(*project.findComp(comp), l.name);
  std::vector<ObjectId> result(copies.size());
  // The index is looked up at each insertion, because earlier ones shift the list. Layers A and B
  // become A copy, A, B copy, B.
  for (std::size_t k = copies.size(); k-- > 0;)
    result[k] = insertLayer(comp, std::move(copies[k]), project.layerIndex(comp, originals[k]));
  syncJointLines(comp);
  return result;
}

} // namespace tarn::core
