#include "core/io/json_records.h"

#include "core/base/numeric.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarn::core {

namespace {

// Thrown where the fast reader's parse holds something the library would
// refuse or read differently; the document is then read through the library.
struct FastRefused : std::runtime_error {
  FastRefused()
      : std::runtime_error("the fast reader cannot read this text as the library would") {}
};

[[noreturn]] void refuseFast() {
  throw FastRefused();
}

constexpr std::uint32_t kCountSaturated = 0xFFFFFF;

template <class T> T tapeNumber(const std::uint64_t* tape, std::size_t i) {
  T v;
  std::memcpy(&v, &tape[i + 1], sizeof v);
  return v;
}

// A real -0 may have been "-0", an integer to the library, or "-0.0".
double tapeDouble(const std::uint64_t* tape, std::size_t i) {
  const double d = tapeNumber<double>(tape, i);
  if (d == 0 && std::signbit(d)) refuseFast();
  return d;
}

// Records are read member by member, each read a search of the object. The
// members of the last objects searched are kept in a table, in bisection
// order when the file's keys are strictly ascending (as this program writes
// them), so a search of a large record costs a few comparisons. Views of a
// parse are read on the thread that parsed, so the tables are per thread and
// a new parse starts a new generation of them.
struct MemberTable {
  std::uint64_t generation = 0;
  const std::uint64_t* tape = nullptr;
  std::size_t object = 0;
  bool ascending = false;
  std::vector<std::pair<std::string_view, std::size_t>> members; // key, value's index
};
constexpr std::size_t kScannedMembers = 8; // smaller objects are searched in place
thread_local std::uint64_t parseGeneration = 0;
thread_local std::array<MemberTable, 8> memberTables;

[[noreturn]] void throwTypeError(const Json& j, const char* expected) {
  throw Json::type_error::create(
      302, std::string("type must be ") + expected + ", but is " + j.type_name(), &j);
}

std::int64_t saturatedUnsigned(std::uint64_t u) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return u > top ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
}

} // namespace

// ---- views ----

void JsonView::throwMissing() {
  throw std::logic_error("a missing JSON value was read");
}

bool JsonView::is_boolean() const {
  if (tree_) return tree_->is_boolean();
  const char t = tapeType();
  return t == 't' || t == 'f';
}

bool JsonView::is_number() const {
  if (tree_) return tree_->is_number();
  const char t = tapeType();
  return t == 'l' || t == 'u' || t == 'd';
}

bool JsonView::is_number_integer() const {
  if (tree_) return tree_->is_number_integer();
  const char t = tapeType();
  if (t == 'd') (void)tapeDouble(tape_, index_);
  return t == 'l' || t == 'u';
}

bool JsonView::is_string() const {
  return tree_ ? tree_->is_string() : tapeType() == '"';
}

bool JsonView::is_array() const {
  return tree_ ? tree_->is_array() : tapeType() == '[';
}

bool JsonView::is_object() const {
  return tree_ ? tree_->is_object() : tapeType() == '{';
}

std::size_t JsonView::size() const {
  if (tree_) return tree_->size();
  const char t = tapeType();
  if (t == 'n') return 0;
  if (t != '[' && t != '{') return 1;
  const auto count = static_cast<std::uint32_t>((tape_[index_] >> 32) & kCountSaturated);
  if (count < kCountSaturated) return count;
  std::size_t n = 0;
  const std::size_t last = static_cast<std::uint32_t>(tape_[index_]) - 1;
  for (std::size_t i = index_ + 1; i < last; i = afterElement(tape_, i)) {
    if (t == '{') i = afterElement(tape_, i); // the key
    ++n;
  }
  return n;
}

JsonView JsonView::find(std::string_view key) const {
  if (tree_) {
    if (!tree_->is_object()) return {};
    auto it = tree_->find(key);
    return it == tree_->end() ? JsonView() : JsonView(*it);
  }
  if (tapeType() != '{') return {};
  const std::size_t last = static_cast<std::uint32_t>(tape_[index_]) - 1;
  const auto count = static_cast<std::uint32_t>((tape_[index_] >> 32) & kCountSaturated);
  if (count > kScannedMembers) {
    MemberTable& table = memberTables[(index_ * 0x9E3779B97F4A7C15ull) >> 61];
    if (table.generation != parseGeneration || table.tape != tape_ || table.object != index_) {
      table.generation = parseGeneration;
      table.tape = tape_;
      table.object = index_;
      table.members.clear();
      table.ascending = true;
      for (std::size_t i = index_ + 1; i < last; i = afterElement(tape_, i + 1)) {
        const std::string_view k = tapeString(tape_, strings_, i);
        if (!table.members.empty() && !(table.members.back().first < k)) table.ascending = false;
        table.members.emplace_back(k, i + 1);
      }
    }
    const auto& members = table.members;
    if (table.ascending) {
      auto it = std::lower_bound(members.begin(), members.end(), key,
                                 [](const auto& m, std::string_view k) { return m.first < k; });
      return it != members.end() && it->first == key ? JsonView(tape_, strings_, it->second)
                                                     : JsonView();
    }
    for (auto it = members.rbegin(); it != members.rend(); ++it) // the last of repeated keys
      if (it->first == key) return JsonView(tape_, strings_, it->second);
    return {};
  }
  std::size_t found = 0;
  for (std::size_t i = index_ + 1; i < last; i = afterElement(tape_, i + 1)) {
    // Lengths first: most keys of a record differ in length.
    const std::uint8_t* at = strings_ + (tape_[i] & kPayloadMask);
    std::uint32_t length = 0;
    std::memcpy(&length, at, sizeof length);
    if (sameText({reinterpret_cast<const char*>(at + sizeof length), length}, key))
      found = i + 1; // the last of repeated keys
  }
  return found ? JsonView(tape_, strings_, found) : JsonView();
}

void JsonView::prefetch() const {
  if (!tape_) return;
  const std::size_t first = index_;
  const char type = static_cast<char>(tape_[first] >> 56);
  if (type != '{' && type != '[') return;
  const std::size_t end = static_cast<std::uint32_t>(tape_[first]);
  constexpr std::size_t kLine = 64;
  constexpr std::size_t kMaxBytes = 16384;
  // Up to the start of whatever follows, so that its own prefetch, one
  // element later, finds its first words at hand.
  for (std::size_t i = first; i <= end && (i - first) * 8 < kMaxBytes; i += kLine / 8)
    __builtin_prefetch(tape_ + i);
  __builtin_prefetch(tape_ + end);
  if (type != '{' || end <= first + 1) return;
  // Texts are stored in the order of the document, from an object's first
  // key on; records take a few bytes of text per word of the tape.
  constexpr std::size_t kTextBytesPerWord = 6;
  const std::size_t from = static_cast<std::size_t>(tape_[first + 1] & kPayloadMask);
  const std::size_t bytes = std::min((end - first) * kTextBytesPerWord, kMaxBytes);
  for (std::size_t at = 0; at < bytes; at += kLine)
    __builtin_prefetch(strings_ + from + at);
}

void JsonView::forEachTreeMember(void (*call)(void*, std::string_view, JsonView),
                                 void* context) const {
  if (!tree_->is_object()) return;
  for (const auto& [key, value] : tree_->items())
    call(context, key, JsonView(value));
}

JsonView JsonView::at(std::string_view key) const {
  if (tree_) return JsonView(tree_->at(key));
  JsonView v = find(key);
  if (!v) refuseFast();
  return v;
}

JsonView JsonView::at(std::size_t n) const {
  if (tree_) return JsonView(tree_->at(n));
  if (tapeType() != '[') refuseFast();
  const std::size_t last = static_cast<std::uint32_t>(tape_[index_]) - 1;
  std::size_t i = index_ + 1;
  for (std::size_t k = 0; k < n && i < last; ++k)
    i = afterElement(tape_, i);
  if (i >= last) refuseFast();
  return JsonView(tape_, strings_, i);
}

JsonView::Iterator JsonView::beginElse() const {
  Iterator it;
  if (tree_) {
    it.tree_ = tree_->cbegin();
    return it;
  }
  const char t = tapeType();
  if (t == 'n') return end();
  // The library walks an object's values in the order of their keys.
  if (t != '[') refuseFast();
  it.at_ = JsonView(tape_, strings_, index_ + 1);
  return it;
}

JsonView::Iterator JsonView::endElse() const {
  Iterator it;
  if (tree_) {
    it.tree_ = tree_->cend();
    return it;
  }
  const std::size_t last =
      tapeType() == '[' ? static_cast<std::uint32_t>(tape_[index_]) - 1 : index_;
  it.at_ = JsonView(tape_, strings_, last);
  return it;
}

void JsonView::requireArray() const {
  if (tree_) {
    if (!tree_->is_array()) (void)tree_->get<std::vector<Json>>();
    return;
  }
  if (tapeType() != '[') refuseFast();
}

bool JsonView::getBool() const {
  if (tree_) return tree_->get<bool>();
  const char t = tapeType();
  if (t != 't' && t != 'f') refuseFast();
  return t == 't';
}

std::string_view JsonView::stringElse() const {
  if (tree_) {
    if (!tree_->is_string()) (void)tree_->get<std::string>(); // the library's type error
    return tree_->get_ref<const std::string&>();
  }
  if (tapeType() != '"') refuseFast();
  return tapeString(tape_, strings_, index_);
}

double JsonView::doubleElse() const {
  if (tree_) {
    if (!tree_->is_number()) throwTypeError(*tree_, "number");
    return tree_->get<double>();
  }
  switch (tapeType()) {
  case 'l':
    return static_cast<double>(tapeNumber<std::int64_t>(tape_, index_));
  case 'u':
    return static_cast<double>(tapeNumber<std::uint64_t>(tape_, index_));
  case 'd':
    return tapeDouble(tape_, index_);
  default:
    refuseFast();
  }
}

std::int64_t JsonView::getInt64() const {
  if (tree_) {
    const Json& j = *tree_;
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
    if (j.is_number_unsigned()) return saturatedUnsigned(j.get<std::uint64_t>());
    return saturateToInt64(std::trunc(getDouble()));
  }
  switch (tapeType()) {
  case 'l':
    return tapeNumber<std::int64_t>(tape_, index_);
  case 'u':
    return saturatedUnsigned(tapeNumber<std::uint64_t>(tape_, index_));
  case 'd':
    return saturateToInt64(std::trunc(tapeNumber<double>(tape_, index_)));
  default:
    refuseFast();
  }
}

Json JsonView::toJson() const {
  if (tree_) return *tree_;
  switch (tapeType()) {
  case '[': {
    Json out = Json::array();
    for (JsonView e : *this)
      out.push_back(e.toJson());
    return out;
  }
  case '{': {
    Json out = Json::object();
    const std::size_t last = static_cast<std::uint32_t>(tape_[index_]) - 1;
    for (std::size_t i = index_ + 1; i < last; i = afterElement(tape_, i + 1))
      out[std::string(tapeString(tape_, strings_, i))] = JsonView(tape_, strings_, i + 1).toJson();
    return out;
  }
  case 'l': {
    const auto i = tapeNumber<std::int64_t>(tape_, index_);
    return i >= 0 ? Json(static_cast<std::uint64_t>(i)) : Json(i);
  }
  case 'u':
    return Json(tapeNumber<std::uint64_t>(tape_, index_));
  case 'd':
    return Json(tapeDouble(tape_, index_));
  case '"':
    return Json(std::string(getString()));
  case 't':
    return Json(true);
  case 'f':
    return Json(false);
  case 'n':
    return Json(nullptr);
  default:
    refuseFast();
  }
}

std::string JsonView::dump() const {
  return tree_ ? tree_->dump() : toJson().dump();
}

// ---- shared readers ----

double jsonNumber(const JsonView& j) {
  return j.getDouble();
}

std::int64_t jsonInt64(const JsonView& j) {
  return j.getInt64();
}

std::int32_t jsonInt32(const JsonView& j) {
  const std::int64_t v = jsonInt64(j);
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

ObjectId jsonId(const JsonView& j) {
  const std::int64_t v = jsonInt64(j);
  // Ids are unsigned in files; the signed counter of this program cannot hold
  // a negative one, and accepting it would collide with "none" tests.
  if (v < 0) throw std::runtime_error("invalid id: " + j.dump());
  return v;
}

void requireObject(const JsonView& j) {
  if (const Json* t = j.tree()) {
    if (!t->is_object()) throwTypeError(*t, "object");
    return;
  }
  if (!j.is_object()) refuseFast();
}

double numberMember(const JsonView& j, const char* key, double def) {
  const JsonView v = j.find(key);
  return v ? jsonNumber(v) : def;
}

std::int64_t int64Member(const JsonView& j, const char* key, std::int64_t def) {
  const JsonView v = j.find(key);
  return v ? jsonInt64(v) : def;
}

std::int32_t int32Member(const JsonView& j, const char* key, std::int32_t def) {
  const JsonView v = j.find(key);
  return v ? jsonInt32(v) : def;
}

ObjectId idMember(const JsonView& j, const char* key, ObjectId def) {
  const JsonView v = j.find(key);
  return v ? jsonId(v) : def;
}

bool boolMember(const JsonView& j, const char* key, bool def) {
  const JsonView v = j.find(key);
  return v ? v.getBool() : def;
}

std::string stringMember(const JsonView& j, const char* key, const std::string& def) {
  const JsonView v = j.find(key);
  return v ? v.getStringCopy() : def;
}

void readPair(const JsonView& j, const char* key, double& a, double& b) {
  const JsonView v = j.find(key);
  if (!v || !v.is_array() || v.size() != 2) return;
  const double x = jsonNumber(v[0]);
  const double y = jsonNumber(v[1]);
  a = x;
  b = y;
}

void readTriple(const JsonView& j, const char* key, double& a, double& b, double& c) {
  const JsonView v = j.find(key);
  if (!v || !v.is_array() || v.size() != 3) return;
  const double x = jsonNumber(v[0]);
  const double y = jsonNumber(v[1]);
  const double z = jsonNumber(v[2]);
  a = x;
  b = y;
  c = z;
}

Json tripleToJson(double a, double b, double c) {
  return Json::array({a, b, c});
}

bool allNumbers(const JsonView& array) {
  for (JsonView e : array)
    if (!e.is_number()) return false;
  return true;
}

bool isAnalysisKey(std::string_view key) {
  return key.starts_with("captions.") || key.starts_with("voice.") || key.starts_with("markers.") ||
         key.starts_with("autocut.");
}

std::string documentText(const Json& doc) {
  return doc.dump(2);
}

namespace {

[[noreturn]] void throwTooDeep() {
  throw std::runtime_error("invalid JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) +
                           " levels");
}

// Thrown when the fast reader meets something whose value it cannot give
// exactly as the library would; the library then reads the text itself.
struct NotExact {};

// The library's value of an element the fast reader parsed: positive
// integers unsigned, negative ones signed, the last of repeated keys kept.
// Nesting is bounded as the library's reader bounds it (the outermost
// container is level 0).
Json toJson(simdjson::dom::element e, int depth) {
  switch (e.type()) {
  case simdjson::dom::element_type::ARRAY: {
    if (depth >= kMaxJsonDepth) throwTooDeep();
    simdjson::dom::array a;
    if (e.get(a) != simdjson::SUCCESS) throw NotExact{};
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(a.size());
    for (simdjson::dom::element x : a)
      out.push_back(toJson(x, depth + 1));
    return out;
  }
  case simdjson::dom::element_type::OBJECT: {
    if (depth >= kMaxJsonDepth) throwTooDeep();
    simdjson::dom::object o;
    if (e.get(o) != simdjson::SUCCESS) throw NotExact{};
    Json out = Json::object();
    for (simdjson::dom::key_value_pair kv : o)
      out[std::string(kv.key)] = toJson(kv.value, depth + 1);
    return out;
  }
  case simdjson::dom::element_type::INT64: {
    std::int64_t i = 0;
    if (e.get(i) != simdjson::SUCCESS) throw NotExact{};
    if (i >= 0) return Json(static_cast<std::uint64_t>(i));
    return Json(i);
  }
  case simdjson::dom::element_type::UINT64: {
    std::uint64_t u = 0;
    if (e.get(u) != simdjson::SUCCESS) throw NotExact{};
    return Json(u);
  }
  case simdjson::dom::element_type::DOUBLE: {
    double d = 0;
    if (e.get(d) != simdjson::SUCCESS) throw NotExact{};
    // "-0" is an integer to the library, "-0.0" a real; both read as -0.0 here.
    if (d == 0 && std::signbit(d)) throw NotExact{};
    return Json(d);
  }
  case simdjson::dom::element_type::STRING: {
    std::string_view text;
    if (e.get(text) != simdjson::SUCCESS) throw NotExact{};
    return Json(std::string(text));
  }
  case simdjson::dom::element_type::BOOL: {
    bool b = false;
    if (e.get(b) != simdjson::SUCCESS) throw NotExact{};
    return Json(b);
  }
  case simdjson::dom::element_type::NULL_VALUE:
    return Json(nullptr);
  }
  throw NotExact{};
}

// The library's own reading, kept for every text the fast reader refuses, so
// errors carry the library's messages and positions.
Json parseWithLibrary(std::string_view text) {
  // Copying, comparing and writing a value recurse once per level, so a
  // deeply nested text would overflow the stack long after it was parsed.
  const Json::parser_callback_t bound = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth)
      throw std::runtime_error("invalid JSON: nesting deeper than " +
                               std::to_string(kMaxJsonDepth) + " levels");
    return true;
  };
  return Json::parse(text, bound);
}

Json parseWith(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
    return parseWithLibrary(text);
  try {
    return toJson(root, 0);
  } catch (const NotExact&) {
    return parseWithLibrary(text);
  }
}

} // namespace

namespace {

// A parser keeps buffers a few times the size of the largest text it read,
// and a fresh one costs more than the parse. Small texts (script arguments,
// records) share one per thread; large ones (project files) share one for
// the whole process, so their buffers are kept once, not once per thread.
// Nesting beyond the bound fails the parse itself, so the fast reader never
// reads what the library's reading refuses.
class SharedParser {
public:
  SharedParser()
      : bounded_(parser_.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxJsonDepth) ==
                 simdjson::SUCCESS) {}
  // Null when the bound could not be set (no memory): the library reads then.
  simdjson::dom::parser* get() { return bounded_ ? &parser_ : nullptr; }

private:
  simdjson::dom::parser parser_;
  bool bounded_;
};

constexpr std::size_t kSmallTextBytes = std::size_t{1} << 20;

template <class R>
R withParser(std::size_t size, const std::function<R(simdjson::dom::parser*)>& f) {
  if (size > kSmallTextBytes) {
    static std::mutex largeTexts;
    static SharedParser parser;
    const std::lock_guard<std::mutex> lock(largeTexts);
    return f(parser.get());
  }
  thread_local SharedParser parser;
  return f(parser.get());
}

} // namespace

Json parseJsonText(std::string_view text) {
  return withParser<Json>(text.size(), [&](simdjson::dom::parser* parser) {
    return parser ? parseWith(*parser, text) : parseWithLibrary(text);
  });
}

static_assert(kFastReadPadding >= simdjson::SIMDJSON_PADDING);

bool readFast(std::string_view text, const std::function<void(JsonView)>& read) {
  return readFast(text, false, read);
}

bool readFast(std::string_view text, bool padded, const std::function<void(JsonView)>& read) {
  return withParser<bool>(text.size(), [&](simdjson::dom::parser* parser) {
    if (!parser) return false;
    simdjson::dom::element root;
    if (parser->parse(text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS)
      return false;
    ++parseGeneration;
    // The root element follows the tape's opening word.
    read(JsonView(parser->doc.tape.get(), parser->doc.string_buf.get(), 1));
    return true;
  });
}

} // namespace tarn::core
