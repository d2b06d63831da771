// Records written straight from the model into the file's text, byte for
// byte as the JSON library writes the same records built as trees: keys in
// sorted order, two-space indentation, the library's number format. Records
// that are rare or small (footage, solids, grades, text animators, style
// runs, markers) are still built as trees and written by the library.
#include "core/io/json_records.h"

#include "core/base/numeric.h"
#include "core/model/effect_def.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tarn::core {

namespace {

using Serializer = nlohmann::detail::serializer<Json>;
using StringOutput = nlohmann::detail::output_string_adapter<char, std::string>;

// Bytes are written through a cursor into a small block of the writer's own,
// so each small write is one bounds check and one copy; a full block is
// added to the text in one append. The block is emptied into the text before
// the library writes into it and when the writer is done.
class RecordWriter {
public:
  RecordWriter(std::string& out, unsigned indent)
      : out_(out), serializer_(std::make_shared<StringOutput>(out), ' '), base_(indent) {
    counts_.reserve(32);
  }
  ~RecordWriter() { settle(); }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // Keys are the program's own ASCII names: nothing to escape.
  void key(std::string_view k) {
    next();
    room(k.size() + 4);
    cursor_[0] = '"';
    std::memcpy(cursor_ + 1, k.data(), k.size());
    std::memcpy(cursor_ + 1 + k.size(), "\": ", 3);
    cursor_ += k.size() + 4;
  }
  // Before each element of an array.
  void element() { next(); }

  void number(double v) {
    room(64);
    if (!std::isfinite(v)) {
      put("null");
      return;
    }
    // Whole numbers below 10^15 come out of the library's format as their
    // digits and ".0"; writing them so skips the shortest-digits search.
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
      if (std::signbit(v)) *cursor_++ = '-';
      cursor_ = std::to_chars(cursor_, cursor_ + 24, static_cast<std::uint64_t>(std::fabs(v))).ptr;
      std::memcpy(cursor_, ".0", 2);
      cursor_ += 2;
      return;
    }
    cursor_ = nlohmann::detail::to_chars(cursor_, cursor_ + 64, v);
  }
  void integer(std::int64_t v) {
    room(24);
    cursor_ = std::to_chars(cursor_, cursor_ + 24, v).ptr;
  }
  void boolean(bool v) {
    room(5);
    put(v ? std::string_view("true") : std::string_view("false"));
  }
  void string(std::string_view s) {
    if (plain(s) && s.size() + 2 > kBlock) {
      settle();
      out_ += '"';
      out_ += s;
      out_ += '"';
      return;
    }
    if (plain(s)) {
      room(s.size() + 2);
      cursor_[0] = '"';
      std::memcpy(cursor_ + 1, s.data(), s.size());
      cursor_[s.size() + 1] = '"';
      cursor_ += s.size() + 2;
      return;
    }
    // Escapes and the check of UTF-8 (with its error) are the library's.
    tree(Json(std::string(s)));
  }
  // A value built as a tree, written by the library at this place.
  void tree(const Json& j) {
    settle();
    serializer_.dump(j, true, false, 2, indentation());
  }

  void memberNumber(std::string_view k, double v) {
    key(k);
    number(v);
  }
  void memberInt(std::string_view k, std::int64_t v) {
    key(k);
    integer(v);
  }
  void memberBool(std::string_view k, bool v) {
    key(k);
    boolean(v);
  }
  void memberString(std::string_view k, std::string_view v) {
    key(k);
    string(v);
  }

private:
  // Printable ASCII without quotes or backslashes is written as it is. Eight
  // bytes are checked at a time; a word the test flags by mistake only sends
  // the text to the library, which writes it the same.
  static bool plain(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto below = [](std::uint64_t x, std::uint64_t n) { return (x - n * ones) & ~x & highs; };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t x;
      std::memcpy(&x, s.data() + i, sizeof x);
      if ((x & highs) | below(x, 0x20) | below(x ^ (0x22 * ones), 1) | below(x ^ (0x5C * ones), 1) |
          below(x ^ (0x7F * ones), 1))
        return false;
    }
    for (; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
  }
  // At least n bytes of room at the cursor; n is at most one block.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(block_ + kBlock - cursor_) < n) settle();
  }
  // Everything written so far is in the text.
  void settle() {
    out_.append(block_, cursor_);
    cursor_ = block_;
  }
  void put(std::string_view s) {
    std::memcpy(cursor_, s.data(), s.size());
    cursor_ += s.size();
  }
  unsigned indentation() const { return base_ + 2 * static_cast<unsigned>(counts_.size()); }
  void open(char c) {
    room(1);
    *cursor_++ = c;
    counts_.push_back(0);
  }
  // A comma when needed, a line break and the indentation, in one copy.
  void next() {
    const bool first = counts_.back()++ == 0;
    lineBreak(first ? 1 : 0, indentation());
  }
  void lineBreak(std::size_t from, unsigned indent) {
    static constexpr std::string_view kBreaks =
        ",\n                                                   "
        "                                                  ";
    const std::size_t n = 2 - from + indent;
    if (from + n <= kBreaks.size()) {
      room(n);
      std::memcpy(cursor_, kBreaks.data() + from, n);
      cursor_ += n;
      return;
    }
    settle();
    out_.append(kBreaks.data() + from, 2 - from);
    out_.append(indent, ' ');
  }
  void close(char c) {
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) lineBreak(1, indentation());
    room(1);
    *cursor_++ = c;
  }

  std::string& out_;
  Serializer serializer_;
  unsigned base_;
  std::vector<std::size_t> counts_;
  static constexpr std::size_t kBlock = 16 * 1024;
  char block_[kBlock];
  char* cursor_ = block_;
};

void writeNumbers(RecordWriter& w, std::initializer_list<double> values) {
  w.beginArray();
  for (double v : values) {
    w.element();
    w.number(v);
  }
  w.endArray();
}

void writeValue(RecordWriter& w, const Value& v) {
  switch (valueKind(v)) {
  case ValueKind::Float:
    w.number(std::get<double>(v));
    return;
  case ValueKind::Vec2: {
    const Vec2& p = std::get<Vec2>(v);
    writeNumbers(w, {p.x, p.y});
    return;
  }
  case ValueKind::Color: {
    const Color& c = std::get<Color>(v);
    writeNumbers(w, {c.r, c.g, c.b, c.a});
    return;
  }
  case ValueKind::Bool:
    w.boolean(std::get<bool>(v));
    return;
  case ValueKind::Enum:
    w.integer(std::get<std::int64_t>(v));
    return;
  case ValueKind::String:
    w.string(std::get<std::string>(v));
    return;
  case ValueKind::Path: {
    const Path& path = std::get<Path>(v);
    w.beginObject();
    w.memberBool("closed", path.closed);
    w.key("v");
    w.beginArray();
    for (const PathVertex& p : path.vertices) {
      w.element();
      w.beginArray();
      for (double x : {p.x, p.y, p.inX, p.inY, p.outX, p.outY}) {
        w.element();
        w.number(x);
      }
      if (p.z != 0) {
        w.element();
        w.number(p.z);
      }
      w.endArray();
    }
    w.endArray();
    w.endObject();
    return;
  }
  }
  w.tree(nullptr);
}

void writeKey(RecordWriter& w, const Keyframe& k) {
  w.beginObject();
  if (k.easeIn.x != kDefaultEaseIn.x || k.easeIn.y != kDefaultEaseIn.y) {
    w.key("easeIn");
    writeNumbers(w, {k.easeIn.x, k.easeIn.y});
  }
  if (k.easeOut.x != kDefaultEaseOut.x || k.easeOut.y != kDefaultEaseOut.y) {
    w.key("easeOut");
    writeNumbers(w, {k.easeOut.x, k.easeOut.y});
  }
  w.memberString("out", std::string_view(k.out == Interpolation::Hold     ? "hold"
                                         : k.out == Interpolation::Bezier ? "bezier"
                                                                          : "linear"));
  w.memberInt("t", k.t);
  w.key("v");
  writeValue(w, k.v);
  w.endObject();
}

void writePropertyList(RecordWriter& w, const std::vector<Property>& list);

void writeProperty(RecordWriter& w, const Property& p) {
  w.beginObject();
  if (!p.expression.empty()) {
    w.memberString("expression", std::string_view(p.expression));
    if (!p.expressionEnabled) w.memberBool("expressionEnabled", false);
  }
  if (!p.keys.empty()) {
    w.key("keys");
    w.beginArray();
    for (const Keyframe& k : p.keys) {
      w.element();
      writeKey(w, k);
    }
    w.endArray();
  }
  w.memberString("match", std::string_view(p.match));
  if (p.max) w.memberNumber("max", *p.max);
  if (p.min) w.memberNumber("min", *p.min);
  if (!p.modifiers.empty()) {
    w.key("modifiers");
    w.beginArray();
    for (const Modifier& m : p.modifiers) {
      w.element();
      w.beginObject();
      w.memberBool("enabled", m.enabled);
      w.key("settings");
      writePropertyList(w, m.settings);
      w.memberString("type", std::string_view(m.type));
      w.endObject();
    }
    w.endArray();
  }
  w.memberString("name", std::string_view(p.name));
  w.memberString("type", valueKindName(valueKind(p.value)));
  w.key("value");
  writeValue(w, p.value);
  w.endObject();
}

void writePropertyList(RecordWriter& w, const std::vector<Property>& list) {
  w.beginArray();
  for (const Property& p : list) {
    w.element();
    writeProperty(w, p);
  }
  w.endArray();
}

void writeEffect(RecordWriter& w, const EffectInstance& e) {
  w.beginObject();
  w.memberString("effect", std::string_view(e.effect));
  w.memberBool("enabled", e.enabled);
  w.memberInt("id", e.id);
  const EffectDef* def = findEffectDef(e.effect);
  const std::string& label = def ? def->name : e.label;
  if (!label.empty()) w.memberString("label", std::string_view(label));
  if (!e.name.empty()) w.memberString("name", std::string_view(e.name));
  w.key("params");
  writePropertyList(w, e.params);
  w.endObject();
}

// The members of the layer's tree record that only the tree writer knows
// (fades, grade, text animator, style runs, spoken words, baked placement),
// taken from it by key.
void treeMember(RecordWriter& w, const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return;
  w.key(key);
  w.tree(*it);
}

void writeLayer(RecordWriter& w, const Layer& l) {
  // The rare sub-records come from the tree writer; the common layer has none.
  const bool rare = l.bakedPlace || l.pictureFade.isPresent() || l.soundFade.isPresent() ||
                    !l.spokenWords.empty() || l.textAnimator || l.grade || !l.charStyles.empty();
  Json rareRecord;
  if (rare) {
    Layer bare;
    bare.bakedPlace = l.bakedPlace;
    bare.pictureFade = l.pictureFade;
    bare.soundFade = l.soundFade;
    bare.spokenWords = l.spokenWords;
    bare.textAnimator = l.textAnimator;
    bare.grade = l.grade;
    bare.charStyles = l.charStyles;
    rareRecord = layerToJson(bare);
  }
  const bool retimed = l.sourceOut > l.sourceIn || l.retimeEffect();
  w.beginObject();
  w.memberBool("adjustment", l.adjustment);
  w.memberBool("audio", l.audio);
  if (rare) {
    treeMember(w, rareRecord, "bakedPlace");
    treeMember(w, rareRecord, "charStyles");
  }
  w.key("contents");
  writePropertyList(w, l.contents);
  w.key("effects");
  w.beginArray();
  for (const EffectInstance& e : l.effects) {
    w.element();
    writeEffect(w, e);
  }
  w.endArray();
  if (rare) treeMember(w, rareRecord, "grade");
  w.memberInt("id", l.id);
  w.memberInt("in", l.in);
  w.memberString("kind", layerKindName(l.kind));
  if (l.lineOf != 0) {
    w.memberInt("lineEffect", l.lineEffect);
    w.memberInt("lineOf", l.lineOf);
  }
  w.memberInt("link", l.link);
  w.key("material");
  writePropertyList(w, l.material);
  w.memberInt("matte", l.matte);
  w.memberString("matteMode", matteModeName(l.matteMode));
  w.memberString("mode", blendModeName(l.mode));
  w.memberString("name", std::string_view(l.name));
  w.memberInt("out", l.out);
  w.memberInt("parent", l.parent);
  if (l.physics) w.memberBool("physics", true);
  if (rare) treeMember(w, rareRecord, "pictureFade");
  if (retimed) {
    w.key("retimeCurve");
    writeNumbers(w,
                 {l.retimeCurve[0].x, l.retimeCurve[0].y, l.retimeCurve[1].x, l.retimeCurve[1].y});
  }
  if (rare) treeMember(w, rareRecord, "soundFade");
  w.memberInt("source", l.source);
  if (retimed) {
    w.memberInt("sourceIn", l.sourceIn);
    w.memberInt("sourceOut", l.sourceOut);
  }
  if (rare) treeMember(w, rareRecord, "spokenWords");
  w.memberInt("start", l.start);
  w.memberString("streams", layerStreamsName(l.streams));
  if (rare) treeMember(w, rareRecord, "textAnimator");
  w.memberBool("threeD", l.threeD);
  w.key("transform");
  writePropertyList(w, l.transform);
  w.memberBool("visible", l.visible);
  w.endObject();
}

void writeComp(RecordWriter& w, const CompData& c) {
  w.beginObject();
  w.memberBool("autoDuration", c.autoDuration);
  w.key("background");
  writeNumbers(w, {c.background.r, c.background.g, c.background.b, c.background.a});
  w.memberInt("duration", c.duration);
  w.key("frameRate");
  w.beginArray();
  w.element();
  w.integer(c.frameRate.num);
  w.element();
  w.integer(c.frameRate.den);
  w.endArray();
  w.memberInt("height", c.height);
  w.key("layers");
  w.beginArray();
  for (const Layer& l : c.layers) {
    w.element();
    writeLayer(w, l);
  }
  w.endArray();
  w.key("markers");
  w.tree(markersToJson(c.markers));
  w.key("renderer");
  writePropertyList(w, c.renderer);
  w.memberInt("width", c.width);
  w.key("workArea");
  w.beginArray();
  w.element();
  w.integer(c.workAreaStart);
  w.element();
  w.integer(c.workAreaEnd);
  w.endArray();
  w.endObject();
}

} // namespace

void writeItemRecord(std::string& out, const Item& item, unsigned indent) {
  RecordWriter w(out, indent);
  const CompData* comp = item.comp();
  if (!comp) {
    w.tree(itemToJson(item));
    return;
  }
  w.beginObject();
  w.key("comp");
  writeComp(w, *comp);
  w.memberInt("id", item.id);
  w.memberString("name", std::string_view(item.name));
  w.memberInt("parent", item.parent);
  w.memberString("type", itemTypeName(item));
  w.endObject();
}

} // namespace tarn::core
