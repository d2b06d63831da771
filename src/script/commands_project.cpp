// project.* and footage.* commands that go through the host: saving,
// opening, importing, footage files and proxies, and the item records.
#include "core/document/document.h"
#include "script/command.h"
#include "script/file_access.h"
#include "script/host.h"
#include "script/readers.h"

namespace tarn::script {

using namespace detail;

namespace {

// Answers script calls about the project's items and passes file work on to the host. A handler
// reads its JSON arguments, checks the item id or the path's access where it has one, and only
// then calls the host; a failure comes back as an error text and is thrown as an Error. Paths
// reach the host as UTF-8 text with forward slashes on every system. The table filled at the end
// ties each script name to its handler.
std::string pathText(const std::filesystem::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

json projectItems(Api& api, const json&) {
  json out = json::array();
  for (const core::Item& item : document(api).project.items)
    out.push_back(json{{"id", item.id},
                       {"name", item.name},
                       {"parent", item.parent},
                       {"type", detail::itemTypeName(item)}});
  return out;
}

json projectItem(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "item");
  // Copied: the host calls below may change the project.
  core::Item item = requireItem(document(api).project, id);
  json out{{"id", item.id},
           {"name", item.name},
           {"type", detail::itemTypeName(item)},
           {"parent", item.parent}};
  // Only footage and solids add fields of their own; other item types answer with the four common
  // ones.
  if (const auto* f = item.footage()) {
    out["path"] = f->path;
    out["width"] = f->width;
    out["height"] = f->height;
    if (f->video || f->audioOnly) out["duration"] = core::toSeconds(f->duration);
    // The rate is a fraction: 30000/1001 reads as about 29.97. A zero denominator gives 0 instead
    // of a division by zero.
    if (f->video)
      out["fps"] = f->rate.den != 0 ? static_cast<double>(f->rate.num) / f->rate.den : 0.0;
    out["missing"] = host(api).isFootageMissing(item.id);
    out["proxy"] = f->proxy.empty() ? json(nullptr) : json(f->proxy);
    // The host is asked only while no proxy path is stored; a stored path alone reads as "ready".
    out["proxyState"] = f->proxy.empty() ? host(api).proxyState(item.id) : std::string("ready");
  } else if (const auto* s = std::get_if<core::SolidData>(&item.data)) {
    out["width"] = s->width;
    out["height"] = s->height;
    out["color"] = detail::colorToJson(s->color);
  }
  return out;
}

json footageReplace(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "item");
  // The result is dropped: the call is here to refuse an id that is no footage before the path is
  // looked at.
  requireFootage(document(api).project, id);
  std::string path = textArg(args, "path");
  auto file = requireFileAccess(api, path);
  std::string error;
  if (!host(api).replaceFootage(id, pathText(file), error)) throw Error(error);
  return nullptr;
}

json footageRelink(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "item");
  requireFootage(document(api).project, id);
  std::string path = textArg(args, "path");
  auto file = requireFileAccess(api, path);
  std::string error;
  // The host answers with a count. Zero or less is a failure, anything above it goes back to the
  // script.
  int count = host(api).relinkFootage(id, pathText(file), error);
  if (count <= 0) throw Error(error);
  return count;
}

json footageMissing(Api& api, const json&) {
  // The ids are gathered first, so no host call runs while the loop still walks the project's item
  // list.
  std::vector<core::ObjectId> footage;
  for (const core::Item& item : document(api).project.items)
    if (item.footage()) footage.push_back(item.id);
  json out = json::array();
  for (core::ObjectId id : footage)
    if (host(api).isFootageMissing(id)) out.push_back(id);
  return out;
}

json footageCreateProxy(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "item");
  const core::Item& item = requireFootage(document(api).project, id);
  // requireFootage has already ruled out other items, so footage() needs no null check. The
  // reference isn't used after this line, as the host call may change the project.
  if (!item.footage()->video) throw Error("only videos have proxies");
  std::string error;
  if (!host(api).createProxy(id, error)) throw Error(error);
  return nullptr;
}

json projectSave(Api& api, const json&) {
  std::string error;
  if (!host(api).save(error)) throw Error(error);
  return nullptr;
}

json projectOpen(Api& api, const json& args) {
  std::string path = textArg(args, "path");
  auto file = requireFileAccess(api, path);
  std::string error;
  // The host may replace the whole Document: nothing of the old one is used
  // after this call.
  if (!host(api).openProject(pathText(file), error)) throw Error(error);
  return nullptr;
}

json projectImport(Api& api, const json& args) {
  std::string path = textArg(args, "path");
  auto file = requireFileAccess(api, path);
  std::string error;
  core::ObjectId id = host(api).importFile(pathText(file), error);
  // Id 0 means nothing was imported. If the host gave no reason, the message names the path as the
  // script wrote it.
  if (id == 0) throw Error(error.empty() ? "couldn't import " + path : error);
  return id;
}

} // namespace

namespace detail {

void registerProjectCommands(CommandTable& t) {
  // Assigning replaces an entry already stored under the same name.
  t["project.items"] = projectItems;
  t["project.item"] = projectItem;
  t["footage.replace"] = footageReplace;
  t["footage.relink"] = footageRelink;
  t["footage.missing"] = footageMissing;
  t["footage.createProxy"] = footageCreateProxy;
  t["project.save"] = projectSave;
  t["project.open"] = projectOpen;
  t["project.import"] = projectImport;
}

} // namespace detail

} // namespace tarn::script
