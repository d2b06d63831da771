#pragma once
// The JSON records of the program's documents (project file, saved layer
// file, colour preset): values, properties, effect instances, layers, items
// and the layer sub-records. Only the sources of the project files include
// this header, so the JSON library stays out of everyone else's builds.
#include "core/base/value.h"
#include "core/model/layer.h"
#include "core/model/project.h"
#include "core/model/property.h"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarn::core {

using Json = nlohmann::json;

// A read-only view of one parsed JSON value: a node of the library's tree, or
// an element of the fast reader's parse while that parse lives. On a tree,
// every error is the library's own, with its message. On the fast reader's
// parse, anything the library would refuse or read differently throws, and
// the reader of the document then reads the text again through the library.
class JsonView {
public:
  class Iterator;
  // A missing value: what find() gives for an absent key.
  JsonView() = default;
  JsonView(const Json& j) : tree_(&j) {} // NOLINT: a tree node is a view

  explicit operator bool() const { return tree_ != nullptr || tape_ != nullptr; }
  const Json* tree() const { return tree_; }

  bool is_null() const { return tree_ ? tree_->is_null() : tapeType() == 'n'; }
  bool is_boolean() const;
  bool is_number() const;
  bool is_number_integer() const;
  bool is_string() const;
  bool is_array() const;
  bool is_object() const;
  // As the library counts: 0 for null, 1 for any other scalar.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // A missing view when the key is absent or this is not an object; of
  // repeated keys, the last.
  JsonView find(std::string_view key) const;
  bool contains(std::string_view key) const { return static_cast<bool>(find(key)); }
  JsonView at(std::string_view key) const;
  JsonView at(std::size_t i) const;
  JsonView operator[](std::size_t i) const { return at(i); }
  // Calls f(std::string_view key, JsonView value) with each member of an
  // object, in the file's order (the library's tree: the keys' order);
  // nothing for anything else. Of repeated keys every one is given, so the
  // last one called wins. A template, so that the walk over a record's
  // members, the hottest loop of loading, calls no function per member.
  template <class F> void forEachMember(F&& f) const {
    if (tree_) {
      // Out of line, so the walk below is the function's only call of f.
      using Callable = std::remove_cvref_t<F>;
      forEachTreeMember(
          [](void* c, std::string_view k, JsonView v) { (*static_cast<Callable*>(c))(k, v); },
          const_cast<Callable*>(&f));
      return;
    }
    if (tapeType() != '{') return;
    // Copies, so that what f writes cannot make the walk read them again.
    const std::uint64_t* const tape = tape_;
    const std::uint8_t* const strings = strings_;
    const std::size_t last = static_cast<std::uint32_t>(tape[index_]) - 1;
    for (std::size_t i = index_ + 1; i < last; i = afterElement(tape, i + 1))
      f(tapeString(tape, strings, i), JsonView(tape, strings, i + 1));
  }
  // The elements of an array; nothing for null.
  Iterator begin() const;
  Iterator end() const;

  // Asks the processor to fetch the fast reader's parse of this element (its
  // words and its texts) ahead of reading it. Nothing for a tree node.
  void prefetch() const;

  // The library's type error unless this is an array.
  void requireArray() const;
  bool getBool() const;
  // Valid as long as the parse or the tree.
  std::string_view getString() const {
    if (tape_ && static_cast<char>(tape_[index_] >> 56) == '"')
      return tapeString(tape_, strings_, index_);
    return stringElse();
  }
  std::string getStringCopy() const { return std::string(getString()); }
  // Any number as a double.
  double getDouble() const {
    if (tape_) {
      const char t = static_cast<char>(tape_[index_] >> 56);
      if (t == 'd') {
        double d;
        std::memcpy(&d, &tape_[index_ + 1], sizeof d);
        if (d != 0) return d; // a zero may be "-0", which the library reads otherwise
      } else if (t == 'l') {
        std::int64_t i;
        std::memcpy(&i, &tape_[index_ + 1], sizeof i);
        return static_cast<double>(i);
      }
    }
    return doubleElse();
  }
  // Any number; a real truncated toward zero, saturated to the type.
  std::int64_t getInt64() const;
  // A copy as the library's tree; compact text.
  Json toJson() const;
  std::string dump() const;

  // The fast reader's elements; see json_read.cpp.
  JsonView(const std::uint64_t* tape, const std::uint8_t* strings, std::size_t index)
      : tape_(tape), strings_(strings), index_(index) {}

  // The fast reader's parse is a tape of 64-bit words: the top byte is the
  // type; an array or object start holds the index after its end in its low
  // 32 bits and its element count in the next 24; a number's value is the
  // next word; a string's payload is the offset of its length (32 bits) and
  // bytes.
  static constexpr std::uint64_t kPayloadMask = 0x00FFFFFFFFFFFFFF;
  static std::size_t afterElement(const std::uint64_t* tape, std::size_t i) {
    switch (static_cast<char>(tape[i] >> 56)) {
    case '[':
    case '{':
      return static_cast<std::uint32_t>(tape[i]);
    case 'l':
    case 'u':
    case 'd':
      return i + 2;
    default:
      return i + 1;
    }
  }
  static std::string_view tapeString(const std::uint64_t* tape, const std::uint8_t* strings,
                                     std::size_t i) {
    const std::size_t at = static_cast<std::size_t>(tape[i] & kPayloadMask);
    std::uint32_t length = 0;
    std::memcpy(&length, strings + at, sizeof length);
    return {reinterpret_cast<const char*>(strings + at + sizeof length), length};
  }

private:
  // The accessors' paths for a tree node, another type or a missing value.
  std::string_view stringElse() const;
  double doubleElse() const;
  Iterator beginElse() const;
  Iterator endElse() const;
  void forEachTreeMember(void (*call)(void*, std::string_view, JsonView), void* context) const;
  [[noreturn]] static void throwMissing();
  char tapeType() const {
    if (!tape_) throwMissing();
    return static_cast<char>(tape_[index_] >> 56);
  }
  const Json* tree_ = nullptr;
  const std::uint64_t* tape_ = nullptr;
  const std::uint8_t* strings_ = nullptr;
  std::size_t index_ = 0;
};

class JsonView::Iterator {
public:
  JsonView operator*() const { return at_.tape_ ? at_ : JsonView(*tree_); }
  Iterator& operator++() {
    if (at_.tape_)
      at_.index_ = afterElement(at_.tape_, at_.index_);
    else
      ++tree_;
    return *this;
  }
  bool operator==(const Iterator& other) const {
    return at_.tape_ ? at_.index_ == other.at_.index_ : tree_ == other.tree_;
  }

private:
  friend class JsonView;
  Json::const_iterator tree_{};
  JsonView at_;
};

// Equality of two texts. Keys and names are short, so up to 16 bytes are
// compared with two overlapping loads each instead of a library call.
inline bool sameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto differ = [p, q]<class Word>(std::size_t at, Word) {
    Word x;
    Word y;
    std::memcpy(&x, p + at, sizeof x);
    std::memcpy(&y, q + at, sizeof y);
    return x ^ y;
  };
  if (n >= 8 && n <= 16) return (differ(0, std::uint64_t{}) | differ(n - 8, std::uint64_t{})) == 0;
  if (n >= 4 && n < 8) return (differ(0, std::uint32_t{}) | differ(n - 4, std::uint32_t{})) == 0;
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] != q[i]) return false;
    return true;
  }
  return std::memcmp(p, q, n) == 0;
}

// A fixed set of member names, each found by one probe of a small table, so
// that reading a record compares each of its keys with about one name.
template <std::size_t N> class MemberNames {
public:
  // What find() gives for a key that is none of the names.
  static constexpr std::size_t kNone = N;

  constexpr explicit MemberNames(const std::array<std::string_view, N>& names) : names_(names) {
    static_assert(N < kEmpty);
    slots_.fill(kEmpty);
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t h = hash(names[i]);
      while (slots_[h] != kEmpty)
        h = (h + 1) & (kSlots - 1);
      slots_[h] = static_cast<std::uint8_t>(i);
    }
  }

  // The index of the key among the names, or kNone.
  std::size_t find(std::string_view key) const {
    if (key.empty()) return kNone;
    for (std::size_t h = hash(key);; h = (h + 1) & (kSlots - 1)) {
      const std::uint8_t slot = slots_[h];
      if (slot == kEmpty) return kNone;
      if (sameText(names_[slot], key)) return slot;
    }
  }

private:
  static constexpr std::uint8_t kEmpty = 0xFF;
  // A power of two with room for four slots per name, so probes stay short.
  static constexpr std::size_t kSlots = std::bit_ceil(4 * N);
  static constexpr std::size_t hash(std::string_view k) {
    return (k.size() * 97 + static_cast<unsigned char>(k.front()) * 31 +
            static_cast<unsigned char>(k.back())) &
           (kSlots - 1);
  }
  std::array<std::string_view, N> names_;
  std::array<std::uint8_t, kSlots> slots_{};
};

// The names of a table of (name, anything) pairs.
template <class T, std::size_t N>
constexpr MemberNames<N> memberNamesOf(const std::pair<std::string_view, T> (&members)[N]) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i)
    names[i] = members[i].first;
  return MemberNames<N>(names);
}

// The members of a record that a table of (name, field) pairs names, each
// into its field; the others are skipped and missing ones stay empty views.
template <class Fields, std::size_t N>
Fields recordFields(const JsonView& record,
                    const std::pair<std::string_view, JsonView Fields::*> (&members)[N],
                    const MemberNames<N>& names) {
  Fields f;
  record.forEachMember([&f, &members, &names](std::string_view key, const JsonView& v) {
    if (const std::size_t i = names.find(key); i != names.kNone) f.*members[i].second = v;
  });
  return f;
}

// A member found in a record's walk, or the library's error for a missing one.
inline JsonView required(const JsonView& found, const JsonView& record, const char* key) {
  return found ? found : record.at(key);
}

inline JsonView::Iterator JsonView::begin() const {
  if (!tape_ || static_cast<char>(tape_[index_] >> 56) != '[') return beginElse();
  Iterator it;
  it.at_ = JsonView(tape_, strings_, index_ + 1);
  return it;
}

inline JsonView::Iterator JsonView::end() const {
  if (!tape_ || static_cast<char>(tape_[index_] >> 56) != '[') return endElse();
  Iterator it;
  it.at_ = JsonView(tape_, strings_, static_cast<std::uint32_t>(tape_[index_]) - 1);
  return it;
}

// Parses the text with the fast reader and calls `read` with its root while
// the parse lives. False, without calling `read`, when the fast reader
// refuses the text (the library then gives the error, or reads values the
// fast reader cannot give as the library would). `read` must not parse
// other texts meanwhile.
bool readFast(std::string_view text, const std::function<void(JsonView)>& read);
// Bytes the fast reader may read past a text's end. A text followed by this
// many readable bytes (readFast's `padded`) is parsed where it lies instead
// of being copied first.
inline constexpr std::size_t kFastReadPadding = 64;
bool readFast(std::string_view text, bool padded, const std::function<void(JsonView)>& read);

// ---- shared readers: the library's own errors for a wrong JSON type ----

// Any JSON number; anything else (booleans included) is a type error.
double jsonNumber(const JsonView& j);
// Any JSON number, a real truncated toward zero, saturated to the type.
std::int64_t jsonInt64(const JsonView& j);
std::int32_t jsonInt32(const JsonView& j);
// A non-negative integer; a negative one is refused ("invalid id: ").
ObjectId jsonId(const JsonView& j);
// A type error of the JSON library unless j is an object.
void requireObject(const JsonView& j);

// Members: only a missing member takes the default.
double numberMember(const JsonView& j, const char* key, double def);
std::int64_t int64Member(const JsonView& j, const char* key, std::int64_t def);
std::int32_t int32Member(const JsonView& j, const char* key, std::int32_t def);
ObjectId idMember(const JsonView& j, const char* key, ObjectId def);
bool boolMember(const JsonView& j, const char* key, bool def);
std::string stringMember(const JsonView& j, const char* key, const std::string& def);

// When the member is an array of exactly two (three) elements, reads them as
// numbers into the target; otherwise the target keeps its value.
void readPair(const JsonView& j, const char* key, double& a, double& b);
void readTriple(const JsonView& j, const char* key, double& a, double& b, double& c);
Json tripleToJson(double a, double b, double c);
// True for an empty array too.
bool allNumbers(const JsonView& array);
// Keys of analysis parameters that belong to effects, not layer contents.
bool isAnalysisKey(std::string_view key);

// ---- values and properties ----

Json valueToJson(const Value& v);
Value valueFromJson(const JsonView& j, ValueKind kind);
Json colorToJson(const Color& c);
Color colorFromJson(const JsonView& j);

Json propertyToJson(const Property& p);
Property propertyFromJson(const JsonView& j);
void applyProperty(Property& p, const JsonView& j);
void applyPropertyList(std::vector<Property>& list, const JsonView& j);
Json propertyListToJson(const std::vector<Property>& list);

// While one is alive on this thread, the property readers add a line to
// `out` for each value or key that held null where a number belongs and so
// became the property's default.
class ReplacedNumbers {
public:
  explicit ReplacedNumbers(std::vector<std::string>* out);
  ~ReplacedNumbers();
  ReplacedNumbers(const ReplacedNumbers&) = delete;
  ReplacedNumbers& operator=(const ReplacedNumbers&) = delete;

private:
  std::vector<std::string>* previous_;
};

// Target becomes the point (x, y) of two separate numbers; nothing happens
// when both are missing.
void mergeXY(Property& target, const Property* x, const Property* y);

// ---- effect instances and layers ----

Json effectToJson(const EffectInstance& e);
EffectInstance effectFromJson(const JsonView& j);

Json gradeToJson(const grade::Grade& g);
grade::Grade gradeFromJson(const JsonView& j);
Json textAnimatorSideToJson(const qta::Side& side);
qta::Side textAnimatorSideFromJson(const JsonView& j, const qta::Side& current);
Json styleRunsToJson(const std::vector<StyleRun>& runs);
// Sorted by begin (stable) and tidied.
std::vector<StyleRun> styleRunsFromJson(const JsonView& j);

Json layerToJson(const Layer& layer);
Layer layerFromJson(const JsonView& j);
// The same, read into a default layer where it lies: a layer is large.
void readLayer(const JsonView& j, Layer& into);

// ---- items ----

Json markersToJson(const std::vector<Marker>& markers);
Json itemToJson(const Item& item);
Item itemFromJson(const JsonView& j);
// Appends the item's record as the library writes itemToJson(item) with
// two-space indentation, the record's first line indented by `indent`.
void writeItemRecord(std::string& out, const Item& item, unsigned indent);

// ---- documents ----

// No reader of this program's documents needs more levels than this; a
// deeper text is refused while it is parsed, before anything walks it.
inline constexpr int kMaxJsonDepth = 256;
// Parses a text, refusing nesting deeper than kMaxJsonDepth with
// "invalid JSON: nesting deeper than 256 levels". Parse errors are the
// library's.
Json parseJsonText(std::string_view text);
// Parses the text and checks the envelope; throws "invalid JSON: ",
// "not a Tarn Orrery " + kind or kind + " was saved by a newer version of
// Tarn Orrery".
Json parseDocument(std::string_view text, std::string_view format, std::string_view kind);
// Two-space indentation, sorted keys, UTF-8 as is, no final line break.
std::string documentText(const Json& doc);

} // namespace tarn::core
