#include "core/io/project_file.h"

#include "core/base/atomic_file.h"
#include "core/base/numeric.h"
#include "core/base/property_keys.h"
#include "core/io/json_records.h"
#include "core/model/effect_def.h"
#include "core/model/layer_size.h"
#include "core/model/property_sets.h"
#include "core/model/retime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tarn::core {

namespace fs = std::filesystem;

namespace {

// Largest composition or solid side in pixels; larger ones would overflow
// the frame buffers the renderer allocates.
constexpr std::int32_t kMaxCompSide = 30000;
constexpr std::int32_t kMaxFootageSide = 65535;
// A project file larger than this is refused before it is read into memory.
constexpr std::uintmax_t kMaxProjectFileBytes = std::uintmax_t{1} << 30;
// A project's text begins with "{" within this many bytes (after blanks and
// a byte-order mark); a file that does not is refused after reading only
// them, not after reading and parsing all of it.
constexpr std::size_t kProjectLeadBytes = 64 * 1024;

Time satAdd(Time a, Time b) {
  Time r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<Time>::max() : std::numeric_limits<Time>::min();
  return r;
}

Time satSub(Time a, Time b) {
  Time r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<Time>::max() : std::numeric_limits<Time>::min();
  return r;
}

double seconds(Time a, Time b) {
  return (static_cast<double>(a) - static_cast<double>(b)) / kTicksPerSecond;
}

std::string idText(ObjectId id) {
  return formatInt(id);
}

// ---- version-1 migration ----

void migrateVersion1(Project& p) {
  for (Item& item : p.items) {
    CompData* comp = item.comp();
    if (!comp) continue;
    for (Layer& l : comp->layers) {
      const Item* src = p.findItem(l.source);
      if (!src) continue;
      // A layer that changes kind takes the material list of its new kind,
      // keeping the values both kinds share, as reading it back would.
      auto becomes = [&l](LayerKind kind) {
        if (l.kind == kind) return;
        const Json read = propertyListToJson(l.material);
        l.kind = kind;
        l.material = defaultMaterialProperties(kind);
        applyPropertyList(l.material, read);
      };
      if (src->comp()) {
        becomes(LayerKind::Comp);
        continue;
      }
      const auto* solid = std::get_if<SolidData>(&src->data);
      if (!solid) continue;
      becomes(LayerKind::Solid);
      l.contents = defaultContentProperties(LayerKind::Solid);
      const Vec2 size{static_cast<double>(solid->width), static_cast<double>(solid->height)};
      if (Property* c = l.contentProperty(keys::solidColor))
        c->value = solid->color;
      else
        l.contents.push_back(makeProperty(keys::solidColor, "Color", solid->color));
      if (Property* s = l.contentProperty(keys::solidSize))
        s->value = size;
      else
        l.contents.push_back(makeProperty(keys::solidSize, "Size", size));
      // Anchor points of old solid layers counted from the corner; now from the centre.
      if (Property* anchor = l.transformProperty(keys::transformAnchorPoint)) {
        auto shift = [&](Value& v) {
          if (Vec2* q = std::get_if<Vec2>(&v)) {
            q->x -= size.x * 0.5;
            q->y -= size.y * 0.5;
          }
        };
        shift(anchor->value);
        for (Keyframe& k : anchor->keys)
          shift(k.v);
      }
    }
  }
}

// ---- repairs of every load ----

void repairEffectPoints(const Project& p, Layer& l) {
  std::optional<Vec2> size;
  Vec2 origin;
  for (EffectInstance& e : l.effects) {
    for (Property& param : e.params) {
      const ParamDef* def = findParamDef(param.match);
      if (!def || !def->layerPoint || def->compPoint || !param.keys.empty()) continue;
      const Vec2* fraction = std::get_if<Vec2>(&def->defaultValue);
      const Vec2* value = std::get_if<Vec2>(&param.value);
      if (!fraction || !value || !(*value == *fraction)) continue;
      if (!size) {
        size = layerSize(p, l, 0);
        origin = contentOrigin(p, l, 0);
      }
      param.value = Vec2{size->x * fraction->x + origin.x, size->y * fraction->y + origin.y};
    }
  }
}

void repairSourceRange(const Project& p, Layer& l) {
  if (!isRetimable(p, l)) {
    l.sourceIn = 0;
    l.sourceOut = 0;
    return;
  }
  if (l.sourceOut < 0) {
    const RetimeSettings settings = retimeSettings(l);
    const double d = static_cast<double>(sourceDuration(p, l)) / kTicksPerSecond;
    const double s = settings.speed / 100.0;
    double v = seconds(l.in, l.start);
    if (v > d) v = d;
    if (v < 0) v = 0;
    l.sourceIn = secondsToTime(v);
    double c = seconds(l.out, l.in) * s + v;
    if (c > d) c = d;
    if (c < v) c = v;
    l.sourceOut = secondsToTime(c);
    if (!settings.freeze) l.out = satAdd(l.in, secondsToTime(seconds(l.sourceOut, l.sourceIn) / s));
  }
  l.start = satSub(l.in, l.sourceIn);
}

void repairLayers(Project& p, LoadRepairs repairs) {
  for (Item& item : p.items) {
    if (!item.comp()) continue;
    // Index access: the repairs read the project while a layer changes.
    for (std::size_t i = 0; i < item.comp()->layers.size(); ++i) {
      Layer& l = item.comp()->layers[i];
      std::erase_if(l.contents, [](const Property& q) { return isAnalysisKey(q.match); });
      ensureSvgLayerProperties(p, l);
      if (l.kind == LayerKind::Light)
        if (Property* type = l.contentProperty(keys::lightType))
          if (std::get<std::int64_t>(type->value) > 3) type->value = std::int64_t{2};
      if (repairs == LoadRepairs::apply) repairEffectPoints(p, l);
      repairSourceRange(p, l);
    }
  }
}

// ---- checks of what the rest of the program assumes ----

[[noreturn]] void refuse(const std::string& what) {
  throw std::runtime_error("malformed project: " + what);
}

void checkItems(const Project& p) {
  std::unordered_set<ObjectId> ids;
  std::size_t count = p.items.size();
  for (const Item& item : p.items)
    if (const CompData* c = item.comp())
      for (const Layer& l : c->layers)
        count += 1 + l.effects.size();
  ids.reserve(count);
  auto unique = [&](ObjectId id) {
    if (!ids.insert(id).second) refuse("duplicate id " + idText(id));
  };
  for (const Item& item : p.items) {
    unique(item.id);
    if (const CompData* c = item.comp()) {
      if (c->width < 1 || c->height < 1 || c->width > kMaxCompSide || c->height > kMaxCompSide)
        refuse("composition " + idText(item.id) + " has a size out of range");
      if (c->frameRate.num < 1 || c->frameRate.den < 1)
        refuse("composition " + idText(item.id) + " has a frame rate below 1/1");
      if (c->duration < 1) refuse("composition " + idText(item.id) + " has no duration");
      for (const Layer& l : c->layers) {
        unique(l.id);
        for (const EffectInstance& e : l.effects)
          unique(e.id);
      }
    } else if (const FootageData* f = item.footage()) {
      if (f->width < 0 || f->height < 0 || f->width > kMaxFootageSide ||
          f->height > kMaxFootageSide)
        refuse("footage " + idText(item.id) + " has a size out of range");
      if (f->video && (f->rate.num < 1 || f->rate.den < 1))
        refuse("footage " + idText(item.id) + " has a frame rate below 1/1");
    } else if (const auto* s = std::get_if<SolidData>(&item.data)) {
      if (s->width < 0 || s->height < 0 || s->width > kMaxCompSide || s->height > kMaxCompSide)
        refuse("solid " + idText(item.id) + " has a size out of range");
    }
  }
  if (ids.count(0)) refuse("id 0");
}

// Clears the parent of every layer whose parent chain comes back to it,
// taking the layers in order: on each loop, the first layer of the list
// loses its parent, which opens the loop for the others. One walk per layer
// at most: a layer reached before is never walked again.
void clearParentLoops(CompData& c) {
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  const std::size_t n = c.layers.size();
  std::unordered_map<ObjectId, std::size_t> index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    index.emplace(c.layers[i].id, i);
  std::vector<std::size_t> up(n, none);
  for (std::size_t i = 0; i < n; ++i) {
    if (c.layers[i].parent == 0) continue;
    auto it = index.find(c.layers[i].parent);
    if (it != index.end()) up[i] = it->second;
  }
  std::vector<std::size_t> walkOf(n, 0); // 1 + the layer whose walk reached it first
  for (std::size_t s = 0; s < n; ++s) {
    if (walkOf[s] != 0) continue;
    std::size_t i = s;
    while (i != none && walkOf[i] == 0) {
      walkOf[i] = s + 1;
      i = up[i];
    }
    if (i == none || walkOf[i] != s + 1) continue; // ended, or joined an earlier walk
    std::size_t first = i;                         // i lies on a loop found by this walk
    for (std::size_t j = up[i]; j != i; j = up[j])
      first = std::min(first, j);
    c.layers[first].parent = 0;
  }
}

// Drops composition layers whose source contains the composition they sit
// in, taking the compositions in project order. Only compositions that lie
// on a loop of nesting (found once, in one pass over all layers) are
// searched further, so a sound project costs one pass.
void dropSelfContainingLayers(Project& p) {
  std::unordered_map<ObjectId, std::size_t> compIndex;
  std::vector<std::size_t> comps;
  for (std::size_t i = 0; i < p.items.size(); ++i)
    if (p.items[i].comp()) {
      compIndex.emplace(p.items[i].id, comps.size());
      comps.push_back(i);
    }
  const std::size_t n = comps.size();
  auto sources = [&](std::size_t v, auto&& each) {
    for (const Layer& l : p.items[comps[v]].comp()->layers)
      if (l.kind == LayerKind::Comp)
        if (auto it = compIndex.find(l.source); it != compIndex.end()) each(it->second);
  };
  std::vector<std::vector<std::size_t>> edges(n);
  for (std::size_t v = 0; v < n; ++v)
    sources(v, [&](std::size_t w) { edges[v].push_back(w); });

  // Strongly connected groups of compositions (Tarjan's method without
  // recursion): a composition can contain itself only within its group.
  constexpr std::size_t unseen = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> order(n, unseen), low(n, 0), group(n, unseen), stack;
  std::vector<bool> onStack(n, false);
  std::size_t counter = 0;
  std::size_t groups = 0;
  std::vector<std::pair<std::size_t, std::size_t>> frames; // composition, next edge
  for (std::size_t root = 0; root < n; ++root) {
    if (order[root] != unseen) continue;
    frames.push_back({root, 0});
    order[root] = low[root] = counter++;
    stack.push_back(root);
    onStack[root] = true;
    while (!frames.empty()) {
      auto& [v, e] = frames.back();
      if (e < edges[v].size()) {
        const std::size_t w = edges[v][e++];
        if (order[w] == unseen) {
          order[w] = low[w] = counter++;
          stack.push_back(w);
          onStack[w] = true;
          frames.push_back({w, 0});
        } else if (onStack[w]) {
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      const std::size_t done = v;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[done]);
      if (low[done] != order[done]) continue;
      for (std::size_t w = unseen; w != done;) {
        w = stack.back();
        stack.pop_back();
        onStack[w] = false;
        group[w] = groups;
      }
      ++groups;
    }
  }
  std::vector<std::size_t> groupSize(groups, 0);
  for (std::size_t v = 0; v < n; ++v)
    ++groupSize[group[v]];

  std::vector<std::size_t> reached(n, unseen);
  for (std::size_t c = 0; c < n; ++c) {
    bool selfLoop = false;
    for (std::size_t w : edges[c])
      selfLoop = selfLoop || w == c;
    if (groupSize[group[c]] < 2 && !selfLoop) continue;
    // Which compositions of the group reach c now, through the layers that
    // are left: a search backwards from c over the group's present edges.
    std::unordered_map<std::size_t, std::vector<std::size_t>> containers;
    for (std::size_t v = 0; v < n; ++v)
      if (group[v] == group[c])
        sources(v, [&](std::size_t w) {
          if (group[w] == group[c]) containers[w].push_back(v);
        });
    std::vector<std::size_t> queue{c};
    reached[c] = c;
    for (std::size_t k = 0; k < queue.size(); ++k)
      for (std::size_t v : containers[queue[k]])
        if (reached[v] != c) {
          reached[v] = c;
          queue.push_back(v);
        }
    std::erase_if(p.items[comps[c]].comp()->layers, [&](const Layer& l) {
      if (l.kind != LayerKind::Comp) return false;
      auto it = compIndex.find(l.source);
      return it != compIndex.end() && reached[it->second] == c;
    });
  }
}

void raiseNextId(Project& p) {
  // Ids stay below the limit and the counter reaches it at most, as new ids
  // leave them: a project that gave out the last id opens again, and then
  // refuses new ids.
  auto above = [&](ObjectId id) {
    if (id >= kIdLimit) refuse("id " + idText(id) + " leaves no room for new ids");
    p.nextId = std::max(p.nextId, id + 1);
  };
  if (p.nextId > kIdLimit) refuse("nextId " + idText(p.nextId) + " leaves no room for new ids");
  if (p.nextId < 1) p.nextId = 1;
  for (const Item& item : p.items) {
    above(item.id);
    if (const CompData* c = item.comp())
      for (const Layer& l : c->layers) {
        above(l.id);
        for (const EffectInstance& e : l.effects)
          above(e.id);
      }
  }
}

// ---- document ----

// ---- paths ----

struct AbsolutePaths {
  std::string path;
  std::string proxy;
};

std::string stringOrEmpty(const JsonView& j, const char* key) {
  const JsonView v = j.find(key);
  return v && v.is_string() ? v.getStringCopy() : std::string();
}

std::string stringOrEmpty(const Json& j, const char* key) {
  return stringOrEmpty(JsonView(j), key);
}

std::map<ObjectId, AbsolutePaths> rememberedPaths(const JsonView& doc) {
  std::map<ObjectId, AbsolutePaths> out;
  const JsonView items = doc.find("items");
  if (!items || !items.is_array()) return out;
  for (JsonView e : items) {
    if (!e.is_object()) continue;
    const JsonView f = e.find("footage");
    if (!f || !f.is_object()) continue;
    const JsonView id = e.find("id");
    const ObjectId key = id && id.is_number() ? jsonInt64(id) : 0;
    out[key] = {stringOrEmpty(f, "absPath"), stringOrEmpty(f, "absProxy")};
  }
  return out;
}

bool existsQuietly(const fs::path& p) {
  std::error_code ec;
  const bool found = fs::exists(p, ec);
  return found && !ec;
}

void resolveStored(std::string& text, const std::string& alternative, const fs::path& base) {
  if (text.empty()) return;
  const fs::path stored(text);
  if (stored.is_absolute()) return;
  const fs::path resolved = (base / stored).lexically_normal();
  if (!existsQuietly(resolved) && !alternative.empty() && existsQuietly(fs::path(alternative))) {
    text = alternative;
    return;
  }
  text = resolved.generic_string();
}

// The absolute form of an absolute stored path, and the stored text made
// relative to the base folder when that is possible.
std::string relativise(std::string& text, const fs::path& base) {
  if (text.empty() || !fs::path(text).is_absolute()) return {};
  const std::string absolute = fs::path(text).generic_string();
  std::error_code ec1;
  std::error_code ec2;
  const fs::path from = fs::weakly_canonical(base, ec1);
  const fs::path to = fs::weakly_canonical(fs::path(text), ec2);
  if (!ec1 && !ec2) {
    const fs::path rel = to.lexically_relative(from);
    if (!rel.empty()) text = rel.generic_string();
  }
  return absolute;
}

fs::path baseFolder(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  if (ec) abs = file;
  return abs.parent_path();
}

std::string shown(const fs::path& p) {
  return p.generic_string();
}

// A project file's text, with room after it for the fast reader's padding.
// Its bytes are read straight into it, without being cleared first.
struct FileText {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;
  // Only the first bytes were read: they already hold what no JSON text holds.
  bool cutShort = false;

  std::string_view view() const { return {bytes.get(), size}; }
  void reserve(std::size_t n) {
    if (n <= capacity) return;
    auto more = std::make_unique_for_overwrite<char[]>(n);
    if (size) std::memcpy(more.get(), bytes.get(), size);
    bytes = std::move(more);
    capacity = n;
  }
};

std::string tooLarge(const fs::path& path) {
  return "file too large: " + shown(path) + " (a project file holds at most " +
         std::to_string(kMaxProjectFileBytes >> 20) + " MB)";
}

// Whether a text that begins with these bytes can be a project: "{" after
// blanks and a byte-order mark.
bool canBeProject(std::string_view lead) {
  if (lead.starts_with("\xEF\xBB\xBF")) lead.remove_prefix(3);
  const std::size_t first = lead.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && lead[first] == '{';
}

// Whether the bytes hold one that no JSON text holds anywhere, in a string or
// out of one: a control byte other than tab, line feed and carriage return.
bool holdsControlByte(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
  });
}

// Reads a project file whole. Only a regular file is read, and only up to the
// size cap: a folder, a device or a FIFO is refused before any read, and the
// open does not wait for a FIFO's writer. A text that cannot be a project is
// refused after its first bytes; first bytes that cannot be JSON are all that
// is read (`cutShort`), as the parse error lies within them.
bool readRegularFile(const fs::path& path, FileText& text, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("cannot open " + shown(path));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("cannot open " + shown(path));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxProjectFileBytes) return fail(tooLarge(path));
  text.size = 0;
  // Room for the padding the loader appends, and for one byte more than the
  // file holds, so that reaching its end needs no second buffer.
  text.reserve(std::max(static_cast<std::size_t>(st.st_size), kProjectLeadBytes) + 1 +
               kFastReadPadding);
  bool checked = false;
  for (;;) {
    if (text.size + kFastReadPadding == text.capacity)
      text.reserve(text.capacity + text.capacity / 2);
    std::size_t room = text.capacity - kFastReadPadding - text.size;
    // The first bytes come alone, so a refusal reads no more than them.
    if (!checked) room = std::min(room, kProjectLeadBytes - text.size);
    const ssize_t n = ::read(fd, text.bytes.get() + text.size, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot open " + shown(path));
    text.size += static_cast<std::size_t>(n);
    if (!checked && (n == 0 || text.size == kProjectLeadBytes)) {
      if (!canBeProject(text.view())) return fail("not a Tarn Orrery project");
      if (holdsControlByte(text.view())) {
        text.cutShort = true;
        return true;
      }
      checked = true;
    }
    if (n == 0) break;
    // A file that grows while it is read is still held to the cap.
    if (text.size > kMaxProjectFileBytes) return fail(tooLarge(path));
  }
  return true;
}

// A footage item's record with its paths stored relative to the base folder,
// each absolute form kept beside it when it differs.
Json footageRecord(const Item& item, const fs::path& base) {
  Item copy = item;
  FootageData& f = *copy.footage();
  const std::string absolutePath = relativise(f.path, base);
  const std::string absoluteProxy = relativise(f.proxy, base);
  Json record = itemToJson(copy);
  auto it = record.find("footage");
  if (it == record.end()) return record;
  if (!absolutePath.empty() && absolutePath != stringOrEmpty(*it, "path"))
    (*it)["absPath"] = absolutePath;
  if (!absoluteProxy.empty() && absoluteProxy != stringOrEmpty(*it, "proxy"))
    (*it)["absProxy"] = absoluteProxy;
  return record;
}

// The project file's text, written item by item into one buffer: only one
// item's record exists at a time. The library's serializer writes each record
// at the indentation the whole document would give it, so the bytes are those
// of dumping the whole document with two-space indentation and sorted keys.
// With a base folder, footage paths are stored relative to it. With a sink,
// the text goes to it a few hundred kilobytes at a time between items, so the
// whole text never needs fresh memory of its size, and nothing is returned.
std::string projectText(const Project& project, const fs::path* base,
                        const ByteSink* sink = nullptr) {
  constexpr std::size_t kPiece = 512 * 1024;
  std::size_t layers = 0;
  for (const Item& item : project.items)
    if (const CompData* c = item.comp()) layers += c->layers.size();
  std::string out;
  out.reserve(sink ? 2 * kPiece : 4096 + 512 * project.items.size() + 4096 * layers);
  auto drain = [&] {
    if (!sink) return;
    (*sink)(out);
    out.clear();
  };
  using Serializer = nlohmann::detail::serializer<Json>;
  using StringOutput = nlohmann::detail::output_string_adapter<char, std::string>;
  Serializer serializer(std::make_shared<StringOutput>(out), ' ');
  auto write = [&](const Json& value, unsigned indent) {
    serializer.dump(value, true, false, 2, indent);
  };
  // Members in the order of their sorted keys.
  out += "{\n  \"format\": ";
  write(Json(kProjectFormat), 2);
  out += ",\n  \"formatVersion\": ";
  write(Json(kFormatVersion), 2);
  out += ",\n  \"items\": ";
  if (project.items.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < project.items.size(); ++i) {
      const Item& item = project.items[i];
      out += "    ";
      if (base && item.footage())
        write(footageRecord(item, *base), 4);
      else
        writeItemRecord(out, item, 4);
      out += i + 1 < project.items.size() ? ",\n" : "\n";
      if (out.size() >= kPiece) drain();
    }
    out += "  ]";
  }
  out += ",\n  \"nextId\": ";
  write(Json(project.nextId), 2);
  out += "\n}";
  drain();
  return out;
}

} // namespace

// ---- envelope and project ----

namespace {

void checkEnvelope(const JsonView& doc, std::string_view format, std::string_view kind) {
  if (stringMember(doc, "format", "") != format)
    throw std::runtime_error("not a Tarn Orrery " + std::string(kind));
  if (int64Member(doc, "formatVersion", 0) > kFormatVersion)
    throw std::runtime_error(std::string(kind) + " was saved by a newer version of Tarn Orrery");
}

Project projectFromView(const JsonView& doc, LoadRepairs repairs);

// Calls `read` with the document's root, filled straight from the fast
// reader's parse. When that parse or `read` fails, the text is read again
// through the library's tree and `read` runs once more, so every refusal
// keeps the message it has always had; `read` must start afresh each time.
void readDocument(std::string_view text, bool padded, std::string_view format,
                  std::string_view kind, const std::function<void(JsonView)>& read) {
  try {
    if (readFast(text, padded, [&](const JsonView& doc) {
          checkEnvelope(doc, format, kind);
          read(doc);
        }))
      return;
  } catch (const std::exception&) {
    // Read again below, where the error gets its message.
  }
  const Json doc = parseDocument(text, format, kind);
  read(doc);
}

} // namespace

Json parseDocument(std::string_view text, std::string_view format, std::string_view kind) {
  Json doc;
  try {
    doc = parseJsonText(text);
  } catch (const Json::exception& e) {
    // A parse error, or a number too large for a double (1e999). The bytes
    // the library last read are left out: in a damaged file they are any
    // bytes at all, which a message cannot show.
    std::string_view what = e.what();
    what = what.substr(0, what.find("; last read: "));
    throw std::runtime_error("invalid JSON: " + std::string(what));
  }
  checkEnvelope(doc, format, kind);
  return doc;
}

Project projectFromJsonValue(const Json& doc, LoadRepairs repairs) {
  return projectFromView(doc, repairs);
}

namespace {

Project projectFromView(const JsonView& doc, LoadRepairs repairs) {
  const std::int64_t version = int64Member(doc, "formatVersion", 0);
  Project p;
  p.nextId = 1;
  try {
    const JsonView items = doc.at("items");
    p.items.reserve(items.size());
    for (JsonView i : items)
      p.items.push_back(itemFromJson(i));
    p.nextId = idMember(doc, "nextId", 1);
  } catch (const Json::exception& e) {
    throw std::runtime_error(std::string("malformed project: ") + e.what());
  }
  checkItems(p);
  if (version < 2) migrateVersion1(p);
  repairLayers(p, repairs);
  dropSelfContainingLayers(p);
  for (Item& item : p.items)
    if (CompData* c = item.comp()) clearParentLoops(*c);
  raiseNextId(p);
  return p;
}

} // namespace

std::string projectToJson(const Project& project) {
  return projectText(project, nullptr);
}

Project projectFromJson(std::string_view text, LoadRepairs repairs) {
  Project p;
  readDocument(text, false, kProjectFormat, "project",
               [&](const JsonView& doc) { p = projectFromView(doc, repairs); });
  return p;
}

bool loadProject(const fs::path& path, Project& project, std::string* error,
                 std::vector<std::string>* replaced) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  try {
    FileText text;
    if (!readRegularFile(path, text, error)) return false;
    // Parsing the first bytes alone stops where parsing all of them would.
    if (text.cutShort) {
      parseDocument(text.view(), kProjectFormat, "project");
      return fail("invalid JSON");
    }
    std::vector<std::string> notes;
    Project loaded;
    std::map<ObjectId, AbsolutePaths> remembered;
    // Spaces after the text let the fast reader parse it where it lies.
    std::memset(text.bytes.get() + text.size, ' ', kFastReadPadding);
    readDocument(text.view(), true, kProjectFormat, "project", [&](const JsonView& doc) {
      notes.clear();
      {
        const ReplacedNumbers collect(&notes);
        loaded = projectFromView(doc, LoadRepairs::apply);
      }
      remembered = rememberedPaths(doc);
    });
    const fs::path base = baseFolder(path);
    for (Item& item : loaded.items) {
      FootageData* f = item.footage();
      if (!f) continue;
      auto it = remembered.find(item.id);
      const AbsolutePaths alt = it != remembered.end() ? it->second : AbsolutePaths{};
      resolveStored(f->path, alt.path, base);
      resolveStored(f->proxy, alt.proxy, base);
    }
    project = std::move(loaded);
    if (replaced) *replaced = std::move(notes);
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

namespace {

bool saveProjectWith(const Project& project, const fs::path& path, const WriteOptions& options,
                     std::string* error) {
  try {
    const fs::path base = baseFolder(path);
    return writeFileAtomically(
               path, [&](const ByteSink& sink) { projectText(project, &base, &sink); }, options,
               error) == WriteOutcome::Written;
  } catch (const std::exception& e) {
    // A text that is not valid UTF-8 cannot be written; nothing is touched.
    if (error) *error = std::string("cannot save ") + shown(path) + ": " + e.what();
    return false;
  }
}

} // namespace

bool saveProject(const Project& project, const fs::path& path, std::string* error) {
  return saveProjectWith(project, path, WriteOptions{}, error);
}

bool saveProjectPrivately(const Project& project, const fs::path& path, std::string* error) {
  WriteOptions options;
  options.ownerOnly = true;
  return saveProjectWith(project, path, options, error);
}

} // namespace tarn::core
