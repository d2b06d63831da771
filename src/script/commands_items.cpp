// project.* commands that edit the item list: new comps and folders,
// renaming, removing and moving items, proxies and the journal's restore.
#include "core/document/document.h"
#include "core/io/item_record.h"
#include "core/io/json_records.h"
#include "core/io/project_file.h"
#include "script/command.h"
#include "script/file_access.h"
#include "script/readers.h"

#include <cmath>
#include <map>
#include <set>

namespace tarn::script {

using namespace detail;

namespace {

// Ids scripts can address exactly: doubles hold every integer up to 2^53.
constexpr std::uint64_t kMaxScriptId = std::uint64_t{1} << 53;

// The negated test also turns NaN away, since every comparison with NaN is false. 240 itself
// passes and 0 doesn't. It has to run before frameRateOf, whose casts to int32 depend on a bounded
// rate.
void checkFps(double fps) {
  if (!(fps > 0 && fps <= 240)) throw Error("fps must be between 0 and 240");
}

// 29.97 and 23.976 become their exact 1000/1001 rates; other fractions are
// kept to a thousandth.
core::Rational frameRateOf(double fps) {
  // Rates within a millionth of a whole number become that number over 1, so 30 gives 30/1 and a
  // rounding error from the script doesn't turn into an odd fraction.
  if (std::fabs(fps - std::round(fps)) <= 0.000001)
    return {static_cast<std::int32_t>(std::round(fps)), 1};
  // Multiplying by 1.001 undoes the 1000/1001 slowdown: 29.97 becomes 29.99997, which is within
  // 0.01 of 30, so the rate is 30000/1001. 23.976 becomes 23.999976 and gives 24000/1001.
  double c = fps * 1.001;
  if (std::fabs(c - std::round(c)) < 0.01)
    return {static_cast<std::int32_t>(std::round(c)) * 1000, 1001};
  // 12.5 gets here because 12.5 * 1.001 = 12.5125 is nowhere near a whole number; it becomes
  // 12500/1000.
  return {static_cast<std::int32_t>(std::round(fps * 1000)), 1000};
}

std::int32_t checkedSize(double v) {
  // An empty result stands for a value outside 1..16384 and becomes the error below, so the
  // callers get a size they can pass on without another check.
  auto i = int32In(v, 1, 16384);
  if (!i) throw Error("width and height must be 1..16384");
  return *i;
}

// Every argument is read and checked before createComp is called, so a bad one throws while the
// document is still unchanged.
json projectCreateComp(Api& api, const json& args) {
  double fps = numberArgOr(args, "fps", 30);
  checkFps(fps);
  double width = numberArgOr(args, "width", 1920);
  double height = numberArgOr(args, "height", 1080);
  std::int32_t w = checkedSize(width);
  std::int32_t h = checkedSize(height);
  double duration = numberArgOr(args, "duration", 10);
  // Written as a negation so that NaN fails here too, as in checkFps.
  if (!(duration > 0)) throw Error("duration must be above 0");
  // The upper limit has to be tested before secondsToTime converts the value.
  if (duration > kMaxScriptSeconds) throw Error("'duration' is out of range");
  core::Color background =
      args.contains("background") ? colorFromJson(args["background"]) : core::Color{0, 0, 0, 1};
  std::string name = textArgOr(args, "name", "Comp");
  core::ObjectId id = document(api).createComp(std::move(name), w, h, frameRateOf(fps),
                                               secondsToTime(duration), background, 0, false);
  // createComp reports failure as id 0, which must not reach the script as if it named an item.
  check(id != 0, "couldn't create the comp");
  return id;
}

json projectCreateFolder(Api& api, const json& args) {
  std::string name = textArgOr(args, "name", "Folder");
  core::ObjectId parent = optionalIdArg(args, "parent");
  // As with comps, an id of 0 from the document means nothing was created and is turned into an
  // error.
  core::ObjectId id = document(api).createFolder(std::move(name), parent);
  check(id != 0, "couldn't create the folder");
  return id;
}

json projectRenameItem(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "item");
  // An unknown id is reported here, before the name is read or an edit is tried.
  requireItem(document(api).project, id);
  std::string name = textArg(args, "name");
  checkEdit(document(api), document(api).renameItem(id, std::move(name)),
            "couldn't rename the item");
  return nullptr;
}

json projectRemoveItem(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "item");
  requireItem(document(api).project, id);
  // A negative result from removeItem is returned as 0, so scripts can use the number as a count.
  return std::max(0, document(api).removeItem(id));
}

json projectMoveItems(Api& api, const json& args) {
  std::vector<core::ObjectId> ids = idListFromJson(args.at("items"), "items");
  core::ObjectId folder = optionalIdArg(args, "folder");
  return document(api).moveItems(ids, folder);
}

// The first composition of the list that reaches itself through comp layers
// of the list, or 0. An explicit walk: nested comps may be cyclic here.
core::ObjectId selfContainingComp(const std::vector<core::Item>& items) {
  // The map holds pointers into the list, so the list must not change during the walk. Being
  // sorted by id, it also makes the result the lowest id that contains itself, not the earliest in
  // list order.
  std::map<core::ObjectId, const core::CompData*> comps;
  for (const core::Item& i : items)
    if (const auto* c = i.comp()) comps[i.id] = c;
  for (const auto& [id, comp] : comps) {
    std::set<core::ObjectId> seen;
    // Each comp gets its own depth-first walk with a stack. If comp 5 has a layer of comp 8 and
    // comp 8 has a layer of comp 5, the walk from 5 pushes 8, pops it, finds source 5 and returns
    // 5.
    std::vector<const core::CompData*> todo{comp};
    while (!todo.empty()) {
      const core::CompData* c = todo.back();
      todo.pop_back();
      for (const core::Layer& l : c->layers) {
        auto it = comps.find(l.source);
        // Layers whose source is footage, or no item at all, can't lead back to a comp and are
        // passed over.
        if (it == comps.end()) continue;
        if (l.source == id) return id;
        // Each comp is pushed once per walk. Without this the walk would never end on a cycle that
        // leaves out its start: from 2, with 2 holding 5, 5 holding 8 and 8 holding 5, the second
        // 5 is not pushed again. The walk that starts at 5 then finds that cycle.
        if (seen.insert(l.source).second) todo.push_back(it->second);
      }
    }
  }
  return 0;
}

// A restore puts whole item records into the project, so its footage may
// name any file: each file the project does not reference already needs the
// same permission as importing it.
void requireRestoredFilesAllowed(const Api& api, const core::Project& current,
                                 const std::vector<core::Item>& list,
                                 const std::map<std::uint64_t, std::string>& restored) {
  // Paths and proxies share one set, so a file the project uses as a proxy may come back as main
  // footage without a new permission, and the other way round.
  std::set<std::string> known;
  for (const core::Item& item : current.items)
    if (const core::FootageData* footage = item.footage()) {
      known.insert(footage->path);
      known.insert(footage->proxy);
    }
  for (const core::Item& item : list) {
    const core::FootageData* footage = item.footage();
    // Only footage given as a whole record can bring in a new path. The other footage in the list
    // was copied from the project itself.
    if (!footage || !restored.count(static_cast<std::uint64_t>(item.id))) continue;
    for (const std::string* path : {&footage->path, &footage->proxy})
      if (!path->empty() && !known.count(*path)) requireFileAccess(api, *path);
  }
}

// The composition's record with its layers in the entry's order: those the
// entry gives, and the composition's own for the others.
json withChangedLayers(const core::Project& project, core::ObjectId id, const json& entry) {
  // A partial entry only makes sense on top of a comp that exists now, since the layers it leaves
  // out are taken from there.
  const core::Item* current = project.findItem(id);
  if (!current || !current->comp())
    throw Error("the journal names comp " + std::to_string(id) +
                ", which this project doesn't have");
  // The trip through text gives a separate copy of the record, so its layers can be moved out
  // below without touching the project.
  json item = json::parse(core::itemToJsonText(*current));
  json& layers = item.at("comp").at("layers");
  std::map<core::ObjectId, json> own;
  // The id is read in time: std::move is only a cast, and the record is moved inside emplace,
  // after both arguments are evaluated. The array then holds emptied values until it is replaced
  // at the end.
  for (json& l : layers)
    own.emplace(l.at("id").get<core::ObjectId>(), std::move(l));
  std::map<core::ObjectId, json> given;
  for (const json& e : entry.at("layers")) {
    // Each element is a string that holds a layer's JSON text, not an object; get_ref throws for
    // any other type.
    json l = core::parseJsonText(e.get_ref<const std::string&>());
    const core::ObjectId layer = idFromJson(l.at("id"), "layer");
    if (!given.emplace(layer, std::move(l)).second)
      throw Error("the journal gives layer " + std::to_string(layer) + " twice");
  }
  // The order decides what the comp ends up with. With own layers 1, 2 and 3, a given record for 2
  // and the order 3, 2, the result is the comp's own 3 followed by the given 2, and layer 1 is
  // gone.
  json ordered = json::array();
  std::set<core::ObjectId> named;
  for (const json& e : entry.at("order")) {
    const core::ObjectId layer = idFromJson(e, "order");
    // A repeated id has to be refused because its record has already been moved into the result.
    if (!named.insert(layer).second)
      throw Error("the journal names layer " + std::to_string(layer) + " twice");
    // A given record wins over the comp's own record of the same layer.
    if (auto g = given.find(layer); g != given.end()) {
      ordered.push_back(std::move(g->second));
    } else if (auto o = own.find(layer); o != own.end()) {
      ordered.push_back(std::move(o->second));
    } else {
      throw Error("the journal names layer " + std::to_string(layer) + " of comp " +
                  std::to_string(id) + ", which this project doesn't have");
    }
  }
  // A comp's own layer may be missing from the order, which drops it, but a given record the order
  // doesn't name would be lost silently, so that is an error.
  for (const auto& [layer, record] : given)
    if (!named.count(layer)) throw Error("the journal's layers don't match its order");
  layers = std::move(ordered);
  return item;
}

// Builds the new item list as an in-memory project file, reads that back and hands the result to
// replaceItems. Up to that last call the project is only read, so an error on the way leaves it as
// it was.
json projectRestore(Api& api, const json& args) {
  core::Document& doc = document(api);
  std::map<std::uint64_t, std::string> texts;
  // Stands in for a missing array. It has to live as long as the function, because items and
  // compLayers may refer to it.
  const json none = json::array();
  const json& items = args.contains("items") ? args.at("items") : none;
  for (const json& e : items) {
    const std::string& text = e.get_ref<const std::string&>();
    // Keyed by the id inside the record, not by its position; if two texts carry the same id, the
    // later one is kept.
    texts[core::parseJsonText(text).at("id").get<std::uint64_t>()] = text;
  }
  const json& next = args.at("nextId");
  if (!next.is_number()) (void)next.get<std::uint64_t>(); // the JSON library's type error
  // The number may arrive as an unsigned integer, a signed integer or a double. Negative values
  // become 0 and fractions are cut, so -5 gives 0 and 12.7 gives 12.
  std::uint64_t nextId = 0;
  if (next.is_number_unsigned()) {
    nextId = next.get<std::uint64_t>();
  } else if (next.is_number_integer()) {
    nextId = static_cast<std::uint64_t>(std::max<std::int64_t>(0, next.get<std::int64_t>()));
  } else {
    double d = next.get<double>();
    // Tested before the cast, since converting a double that doesn't fit the integer type is
    // undefined. NaN passes this test but fails d >= 0 below and gives 0.
    if (d > static_cast<double>(kMaxScriptId)) throw Error("nextId is out of range");
    nextId = d >= 0 ? static_cast<std::uint64_t>(d) : 0;
  }
  // Applies the same limit to the two integer branches; 2^53 itself is accepted.
  if (nextId > kMaxScriptId) throw Error("nextId is out of range");

  // Compositions restored by their changed layers: the rest of each is
  // the project's own.
  std::map<std::uint64_t, const json*> partial;
  const json& compLayers = args.contains("compLayers") ? args.at("compLayers") : none;
  for (const json& e : compLayers) {
    const auto id = static_cast<std::uint64_t>(idFromJson(e.at("comp"), "comp"));
    // An item comes either as a whole record or as changed layers, and only once, otherwise it
    // would be unclear which one to use. The stored pointers refer into args, which outlives them.
    if (texts.count(id) || !partial.emplace(id, &e).second)
      throw Error("the journal gives item " + std::to_string(id) + " twice");
  }

  json file{{"format", core::kProjectFormat},
            {"formatVersion", core::kFormatVersion},
            {"nextId", nextId},
            {"items", json::array()}};
  std::vector<core::ObjectId> order;
  std::set<core::ObjectId> named;
  // This order is the complete new list: for each id the record comes from the journal's text,
  // from the merged layers or from the project, in that order of preference. An item it doesn't
  // name is not in the result.
  for (const json& e : args.at("order")) {
    core::ObjectId id = idFromJson(e, "order");
    if (!named.insert(id).second)
      throw Error("the journal names item " + std::to_string(id) + " twice");
    auto text = texts.find(static_cast<std::uint64_t>(id));
    if (text != texts.end()) {
      file["items"].push_back(core::parseJsonText(text->second));
    } else if (auto layers = partial.find(static_cast<std::uint64_t>(id));
               layers != partial.end()) {
      file["items"].push_back(withChangedLayers(doc.project, id, *layers->second));
    } else {
      const core::Item* current = doc.project.findItem(id);
      if (!current)
        throw Error("the journal names item " + std::to_string(id) +
                    ", which this project doesn't have");
      file["items"].push_back(json::parse(core::itemToJsonText(*current)));
    }
    // Pushed once for each record added to the file, so position j in both lists means the same
    // item. The pairing below depends on it.
    order.push_back(id);
  }
  // Read back as a project file, so the records get the checks and
  // migrations of a loaded file and a nextId above every id in them; not the
  // load-time repairs, which would change records this program wrote itself.
  core::Project read = core::projectFromJson(file.dump(), core::LoadRepairs::skip);
  // Records and ids are matched by position next, so a differing count would attach records to the
  // wrong ids or run past the end.
  if (read.items.size() != order.size()) throw Error("the journal's items don't match its order");
  std::vector<core::Item> list;
  // Only restored items are taken from the file that was read back; the rest are copied straight
  // from the project. With the order 4, 7, 9 and a text for 7, items 4 and 9 are the project's
  // own. findItem can be dereferenced because the loop above has already refused unknown ids.
  for (std::size_t j = 0; j < order.size(); ++j) {
    if (texts.count(static_cast<std::uint64_t>(order[j])) ||
        partial.count(static_cast<std::uint64_t>(order[j])))
      list.push_back(read.items[j]);
    else
      list.push_back(*doc.project.findItem(order[j]));
  }
  // Only the whole records matter here: an item restored by its layers is a comp, as
  // withChangedLayers insists, and has no footage path.
  requireRestoredFilesAllowed(api, doc.project, list, texts);
  if (core::ObjectId self = selfContainingComp(list))
    throw Error("the journal's items make comp " + std::to_string(self) + " contain itself");
  // Takes the larger of the two so no id in use is handed out again: if the journal says 10 but
  // the records need 12, the result is 12.
  core::ObjectId raised =
      std::max<core::ObjectId>(read.nextId, static_cast<core::ObjectId>(nextId));
  return doc.replaceItems(std::move(list), raised, textArgOr(args, "name", "Replay"));
}

json footageRemoveProxy(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "item");
  const core::Item& item = requireFootage(document(api).project, id);
  // Without a proxy there is nothing to edit; the script gets false and the document is left
  // alone.
  if (item.footage()->proxy.empty()) return false;
  checkEdit(document(api), document(api).setFootageProxy(id, "", ""), "couldn't remove the proxy");
  return true;
}

} // namespace

namespace detail {

void registerItemCommands(CommandTable& t) {
  t["footage.removeProxy"] = footageRemoveProxy;
  t["project.createComp"] = projectCreateComp;
  t["project.createFolder"] = projectCreateFolder;
  t["project.renameItem"] = projectRenameItem;
  t["project.removeItem"] = projectRemoveItem;
  t["project.moveItems"] = projectMoveItems;
  t["project.restore"] = projectRestore;
}

} // namespace detail

} // namespace tarn::script
