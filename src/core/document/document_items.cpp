// Edits of the project's item list: new compositions, folders, footage and
// solids, duplicating, moving into folders, deleting, renaming, replacing
// footage, proxies and replacing the whole list.
#include "core/document/document.h"

#include "core/base/property_keys.h"
#include "core/document/layer_edits.h"
#include "core/model/transform_sets.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace tarn::core {

namespace {

// The largest frame side the text form of composition settings accepts;
// larger frames would make every render allocate without bound.
constexpr std::int32_t kMaxCompSide = 16384;

bool allDigits(std::string_view s) {
  // Without this, all_of would accept an empty string and "Intro ()" would lose its brackets.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Intro (2)" → "Intro"; names without a numbered suffix stay whole.
std::string duplicateBaseName(const std::string& name) {
  if (name.size() <= 1 || name.back() != ')') return name;
  // The last bracket counts, so "Intro (2) (3)" loses only its final suffix and becomes "Intro
  // (2)".
  const std::size_t open = name.rfind(" (");
  if (open == std::string::npos) return name;
  const std::string_view digits =
      std::string_view(name).substr(open + 2, name.size() - 1 - (open + 2));
  if (!allDigits(digits)) return name;
  return name.substr(0, open);
}

// Only compositions block a name; a folder or footage item may share it.
bool compNameTaken(const Project& p, const std::string& name) {
  return std::any_of(p.items.begin(), p.items.end(),
                     [&name](const Item& i) { return i.comp() && i.name == name; });
}

} // namespace

bool compSettingsValid(std::int32_t width, std::int32_t height, Rational rate, Time duration) {
  return !compSettingsProblem(width, height, rate, duration);
}

std::optional<std::string> compSettingsProblem(std::int32_t width, std::int32_t height,
                                               Rational rate, Time duration) {
  // Both limits are inclusive: a side of 1 or 16384 passes, 0 or 16385 does not.
  if (width < 1 || height < 1 || width > kMaxCompSide || height > kMaxCompSide)
    return "a composition is 1 to " + std::to_string(kMaxCompSide) + " pixels a side";
  if (rate.num < 1 || rate.den < 1) return std::string("a composition needs a frame rate above 0");
  if (duration < 1) return std::string("a composition needs a duration above 0");
  return std::nullopt;
}

ObjectId Document::createComp(std::string name, int width, int height, Rational frameRate,
                              Time duration, Color background, std::int64_t engine,
                              bool autoDuration) {
  // Scripts reach this with their own numbers: a composition without frames
  // or without pixels would break every later division by its rate or size.
  if (!compSettingsValid(width, height, frameRate, duration)) return 0;
  UndoGroup g(*this, "New Composition");
  Item item;
  item.id = project.takeId();
  item.name = std::move(name);
  CompData c;
  c.autoDuration = autoDuration;
  if (Property* e = c.rendererProperty(keys::rendererEngine)) e->value = Value{engine};
  c.width = width;
  c.height = height;
  c.frameRate = frameRate;
  c.duration = duration;
  c.background = background;
  item.data = std::move(c);
  return addItem(std::move(item));
}

ObjectId Document::createFolder(std::string name, ObjectId parent) {
  UndoGroup g(*this, "New Folder");
  const Item* p = project.findItem(parent);
  // A parent that is missing or not a folder does not fail the call: the new folder goes to the
  // top level, parent 0.
  if (!p || !std::holds_alternative<FolderData>(p->data)) parent = 0;
  Item item;
  item.id = project.takeId();
  item.name = std::move(name);
  item.parent = parent;
  item.data = FolderData{};
  return addItem(std::move(item));
}

ObjectId Document::importFootage(std::string name, FootageData footage) {
  UndoGroup g(*this, "Import");
  Item item;
  item.id = project.takeId();
  item.name = std::move(name);
  item.data = std::move(footage);
  return addItem(std::move(item));
}

// Describes footage that is not video, with a nominal rate of 30 and no duration, and hands it to
// the other overload to be added.
ObjectId Document::importFootage(std::string name, std::string path, int width, int height) {
  FootageData f;
  f.path = std::move(path);
  f.width = width;
  f.height = height;
  f.video = false;
  f.rate = Rational{30, 1};
  f.duration = 0;
  return importFootage(std::move(name), std::move(f));
}

ObjectId Document::createSolid(std::string name, Color color, int width, int height) {
  UndoGroup g(*this, "New Solid");
  Item item;
  item.id = project.takeId();
  item.name = std::move(name);
  item.data = SolidData{color, width, height};
  return addItem(std::move(item));
}

ObjectId Document::duplicateComp(ObjectId compId) {
  const Item* source = project.findItem(compId);
  if (!source || !source->comp()) return 0;
  const std::string base = duplicateBaseName(source->name);
  std::string name;
  // Takes the lowest free number. Duplicating "Intro (2)" gives "Intro (1)" if that is unused, or
  // "Intro (3)" if 1 and 2 both exist.
  for (std::int64_t n = 1;; ++n) {
    name = base + " (" + std::to_string(n) + ")";
    if (!compNameTaken(project, name)) break;
  }
  UndoGroup g(*this, "Duplicate Composition");
  // A full copy is taken before addItem changes the item list that source points into.
  Item copy = *source;
  copy.id = project.takeId();
  copy.name = std::move(name);
  remapCopies(project, copy.comp()->layers, [](ObjectId) { return false; });
  return addItem(std::move(copy));
}

int Document::moveItems(const std::vector<ObjectId>& ids, ObjectId folder) {
  if (folder != 0) {
    const Item* f = project.findItem(folder);
    if (!f || !std::holds_alternative<FolderData>(f->data)) return 0;
  }
  UndoGroup g(*this, "Move to Folder");
  int moved = 0;
  for (ObjectId id : ids) {
    const Item* item = project.findItem(id);
    // Unknown items and those already in the folder are passed over and not counted.
    if (!item || item->parent == folder) continue;
    // The folder's own chain of parents; a damaged file may make it loop, so
    // every folder is visited once.
    bool onChain = false;
    std::unordered_set<ObjectId> seen;
    // Climbs from the target folder towards the top. Meeting the item on the way means it is the
    // target or one of its ancestors, and moving it there would close a loop of parents.
    for (ObjectId at = folder; at != 0 && seen.insert(at).second;) {
      if (at == id) {
        onChain = true;
        break;
      }
      const Item* up = project.findItem(at);
      if (!up) break;
      at = up->parent;
    }
    if (onChain) continue;
    const ObjectId old = item->parent;
    Change c;
    // Captures ids and looks the item up on each run, because a pointer might not survive other
    // edits between undo and redo.
    c.apply = [id, folder](Project& p) {
      if (Item* i = p.findItem(id)) i->parent = folder;
    };
    c.revert = [id, old](Project& p) {
      if (Item* i = p.findItem(id)) i->parent = old;
    };
    record(std::move(c));
    ++moved;
  }
  return moved;
}

int Document::removeItem(ObjectId id) {
  // -1 tells an unknown item apart from a deletion that removed no layers, since the result counts
  // removed layers and not items.
  if (!project.findItem(id)) return -1;
  UndoGroup g(*this, "Delete Item");

  std::vector<ObjectId> doomed{id};
  std::unordered_set<ObjectId> collected{id};
  // The list grows while it is walked, so nested folders are reached level by level. An index is
  // used because push_back can invalidate iterators, and the collected set ends the walk if
  // parents form a loop.
  for (std::size_t k = 0; k < doomed.size(); ++k)
    for (const Item& i : project.items)
      if (i.parent == doomed[k] && collected.insert(i.id).second) doomed.push_back(i.id);

  int removed = 0;
  // removeLayer edits the project, so the walk goes over a copy of the items.
  const std::vector<Item> snapshot = project.items;
  for (const Item& i : snapshot) {
    const CompData* c = i.comp();
    // Compositions that are being deleted themselves are skipped: their layers leave with them and
    // are not counted.
    if (!c || collected.count(i.id)) continue;
    for (const Layer& l : c->layers)
      if (l.source != 0 && collected.count(l.source) && removeLayer(i.id, l.id)) ++removed;
  }

  for (ObjectId gone : doomed) {
    const auto it = std::find_if(project.items.begin(), project.items.end(),
                                 [gone](const Item& i) { return i.id == gone; });
    if (it == project.items.end()) continue;
    // The position is the one at the moment of this removal, so the reverts must run in reverse
    // order. Removing A and then B from A B C saves 0 twice; putting back B and then A restores A
    // B C.
    const std::size_t at = static_cast<std::size_t>(it - project.items.begin());
    Change c;
    c.apply = [gone](Project& p) {
      std::erase_if(p.items, [gone](const Item& i) { return i.id == gone; });
    };
    c.revert = [at, saved = *it](Project& p) {
      // The min keeps the insertion within the list if it is shorter than the saved position.
      p.items.insert(p.items.begin() + static_cast<std::ptrdiff_t>(std::min(at, p.items.size())),
                     saved);
    };
    record(std::move(c));
  }
  return removed;
}

bool Document::renameItem(ObjectId id, std::string name) {
  const Item* item = project.findItem(id);
  if (!item) return false;
  // An unchanged name is a success, but leaves no entry in the history.
  if (item->name == name) return true;
  UndoGroup g(*this, "Rename");
  Change c;
  c.key = historyKey("itemName", {id});
  c.apply = [id, name](Project& p) {
    if (Item* i = p.findItem(id)) i->name = name;
  };
  c.revert = [id, old = item->name](Project& p) {
    if (Item* i = p.findItem(id)) i->name = old;
  };
  record(std::move(c));
  return true;
}

bool Document::replaceFootage(ObjectId id, FootageData footage, std::string name) {
  const Item* item = project.findItem(id);
  const FootageData* current = item ? item->footage() : nullptr;
  if (!current) return false;
  // A proxy belongs to one file, so a new path drops it and the same path keeps the current one.
  // Either way the proxy fields of the incoming footage are ignored.
  if (footage.path != current->path) {
    footage.proxy.clear();
    footage.proxyStamp.clear();
  } else {
    footage.proxy = current->proxy;
    footage.proxyStamp = current->proxyStamp;
  }
  if (name.empty()) name = item->name;
  // Compared after the proxy and name are filled in, so a replacement that changes nothing records
  // nothing.
  if (footage == *current && name == item->name) return true;
  UndoGroup g(*this, "Replace Footage");
  Change c;
  c.apply = [id, footage, name](Project& p) {
    if (Item* i = p.findItem(id)) {
      i->data = footage;
      i->name = name;
    }
  };
  c.revert = [id, old = *current, oldName = item->name](Project& p) {
    if (Item* i = p.findItem(id)) {
      i->data = old;
      i->name = oldName;
    }
  };
  record(std::move(c));
  return true;
}

bool Document::setFootageProxy(ObjectId id, std::string path, std::string stamp) {
  const Item* item = project.findItem(id);
  const FootageData* f = item ? item->footage() : nullptr;
  if (!f) return false;
  if (!f->video) return refuse("only video footage takes a proxy");
  // A stamp means nothing without a path. Clearing it also makes detaching an absent proxy compare
  // as unchanged.
  if (path.empty()) stamp.clear();
  if (f->proxy == path && f->proxyStamp == stamp) return true;
  UndoGroup g(*this, path.empty() ? "Detach Proxy" : "Attach Proxy");
  Change c;
  c.apply = [id, path, stamp](Project& p) {
    if (Item* i = p.findItem(id))
      if (FootageData* x = i->footage()) {
        x->proxy = path;
        x->proxyStamp = stamp;
      }
  };
  c.revert = [id, oldPath = f->proxy, oldStamp = f->proxyStamp](Project& p) {
    if (Item* i = p.findItem(id))
      if (FootageData* x = i->footage()) {
        x->proxy = oldPath;
        x->proxyStamp = oldStamp;
      }
  };
  record(std::move(c));
  return true;
}

bool Document::replaceItems(std::vector<Item> items, ObjectId nextId, std::string name) {
  // Identical content returns false here, unlike renameItem and replaceFootage, which report
  // success.
  if (items == project.items && nextId == project.nextId) return false;
  UndoGroup g(*this, std::move(name));
  Change c;
  c.apply = [items = std::move(items), nextId](Project& p) {
    p.items = items;
    p.nextId = nextId;
  };
  // project.items still holds the old list at this point, because both closures are built before
  // the change is recorded. The id counter travels with the list, so undoing restores the pair
  // together.
  c.revert = [old = project.items, oldNext = project.nextId](Project& p) {
    p.items = old;
    p.nextId = oldNext;
  };
  record(std::move(c));
  return true;
}

} // namespace tarn::core
