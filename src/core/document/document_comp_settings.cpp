// Composition settings, their one-line text form, the work area and the
// layer shift that keeps a picture centred when the frame size changes.
#include "core/document/document.h"

#include "core/base/property_keys.h"
#include "core/model/retime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tarn::core {

namespace {

// Writes composition settings as one line of text and reads them back, and applies new settings or
// a new work area as undoable changes. setCompSettings works in a fixed order within one undo
// group: it first moves and lengthens layers against the old size and duration, then records a
// change for the composition's own fields. The recorded changes hold an id and plain values and
// find the composition again each time they run. The text pair shares a field order that both
// sides must keep.
void appendFixed6(std::string& out, double v) {
  char buf[64];
  // to_chars ignores the locale, so the decimal separator is always a point: 0.5 becomes 0.500000.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  out.append(buf, r.ec == std::errc{} ? r.ptr : buf);
}

// Whitespace-separated tokens, read without the C locale.
class Tokens {
public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // A token must be a number from start to end: "12px" fails, and so does "1.5" for an integer or
  // a value out of range. The position moves past a bad token as well.
  template <class T> bool next(T& out) {
    while (pos_ < text_.size() && isSpace(text_[pos_]))
      ++pos_;
    std::size_t end = pos_;
    while (end < text_.size() && !isSpace(text_[end]))
      ++end;
    if (end == pos_) return false;
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + end;
    if (*first == '+') ++first; // a leading plus reads as the scanf family reads it
    const auto r = std::from_chars(first, last, out);
    pos_ = end;
    return r.ec == std::errc{} && r.ptr == last;
  }

private:
  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  // Only a view, so the text given to the constructor must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Moves the static value and all keyframes by the same offset, so the shape of an animation is
// unchanged. Values that are not Vec2 stay as they are.
void shiftPoint(Property& p, double dx, double dy) {
  if (Vec2* v = std::get_if<Vec2>(&p.value)) *v = Vec2{v->x + dx, v->y + dy};
  for (Keyframe& k : p.keys)
    if (Vec2* v = std::get_if<Vec2>(&k.v)) *v = Vec2{v->x + dx, v->y + dy};
}

} // namespace

// The fields are width, height, rate numerator and denominator, duration in ticks, the automatic
// flag, then red, green and blue. Alpha is not written; reading sets it to 1.
std::string compSettingsToText(const Document::CompSettings& s) {
  std::string out = std::to_string(s.width) + ' ' + std::to_string(s.height) + ' ' +
                    std::to_string(s.frameRate.num) + ' ' + std::to_string(s.frameRate.den) + ' ' +
                    std::to_string(s.duration) + ' ' + (s.autoDuration ? "1" : "0");
  for (double c : {s.background.r, s.background.g, s.background.b}) {
    out += ' ';
    appendFixed6(out, c);
  }
  return out;
}

// Gives either the complete settings or the default ones, never a partly read mix. Tokens after
// the ninth are ignored.
Document::CompSettings compSettingsFromText(std::string_view text) {
  Tokens in(text);
  std::int32_t w = 0, h = 0, num = 0, den = 0, autoOn = 0;
  std::int64_t duration = 0;
  double r = 0, g = 0, b = 0;
  if (!in.next(w) || !in.next(h) || !in.next(num) || !in.next(den) || !in.next(duration) ||
      !in.next(autoOn) || !in.next(r) || !in.next(g) || !in.next(b))
    return {};
  if (w < 1 || h < 1 || w > 16384 || h > 16384 || num < 1 || den < 1 || duration <= 0) return {};
  // NaN colour components would never compare equal again: read them as 0.
  const auto unit = [](double c) { return std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0); };
  Document::CompSettings s;
  s.width = w;
  s.height = h;
  s.frameRate = Rational{num, den};
  s.duration = duration;
  s.autoDuration = autoOn != 0;
  s.background = Color{unit(r), unit(g), unit(b), 1};
  return s;
}

void shiftLayerForResize(Layer& layer, Vec2 oldSize, Vec2 newSize) {
  // Half the growth keeps the centre in place: going from 1920 to 2560 wide moves a layer by 320.
  const double dx = (newSize.x - oldSize.x) / 2;
  const double dy = (newSize.y - oldSize.y) / 2;
  if (dx == 0 && dy == 0) return;
  // Only layers without a parent are moved. A child's position is relative to its parent, so
  // shifting both would count the offset twice.
  if (layer.parent == 0)
    for (const char* key : {keys::transformPosition, keys::transformPointOfInterest})
      if (Property* p = layer.transformProperty(key)) shiftPoint(*p, dx, dy);
  // A solid that exactly filled the old frame is made to fill the new one; an animated size or any
  // other size is left alone.
  if (Property* size = layer.contentProperty(keys::solidSize))
    if (size->keys.empty() && std::holds_alternative<Vec2>(size->value) &&
        std::get<Vec2>(size->value) == oldSize)
      size->value = newSize;
}

bool Document::setCompSettings(ObjectId comp, const CompSettings& s) {
  const CompData* current = project.findComp(comp);
  if (!current) return false;
  if (auto problem = compSettingsProblem(s.width, s.height, s.frameRate, s.duration))
    return refuse(*problem);
  // The layers without the list: the change below must not carry them.
  CompData old = *current;
  // The loop below walks this copy, because mutateLayer edits the live list. It also leaves old
  // without layers, which is why the revert restores single fields instead of assigning old as a
  // whole.
  std::vector<Layer> oldLayers = std::move(old.layers);
  old.layers.clear();
  UndoGroup g(*this, "Composition Settings");

  const Vec2 oldSize{static_cast<double>(old.width), static_cast<double>(old.height)};
  const Vec2 newSize{static_cast<double>(s.width), static_cast<double>(s.height)};
  const bool extends = !s.autoDuration && s.duration > old.duration;
  for (const Layer& before : oldLayers) {
    mutateLayer(comp, before.id, [&](Layer& l) {
      shiftLayerForResize(l, oldSize, newSize);
      // Only a layer that ended exactly at the old end follows the new one. Retimable layers are
      // left for the step after this edit.
      if (!extends || l.out != old.duration || isRetimable(project, l)) return true;
      Time target = s.duration;
      const Time D = sourceDuration(project, l);
      // A source that would end past the range of Time does not hold the layer back.
      if (D >= 0) target = std::min(target, saturatingAdd(l.start, D));
      if (target > l.out) l.out = target;
      return true;
    });
    // A retimed layer follows its source: the retimed trim keeps the source
    // inside the footage, or leaves the layer as it was.
    const Layer* now = project.findLayer(comp, before.id);
    // The out point still equals the old duration here because the edit above skipped retimable
    // layers.
    if (extends && now && now->out == old.duration && isRetimable(project, *now)) {
      const KeepNotice keep(*this);
      setLayerInOut(comp, now->id, now->in, s.duration);
    }
  }

  // Judged against the old duration, before it changes. A work area that covered everything is
  // reset to 0 and 0, the form that keeps covering everything at the new length; a partial one
  // keeps its times.
  const bool wholeWorkArea =
      old.workAreaStart == 0 && (old.workAreaEnd == 0 || old.workAreaEnd == old.duration);
  Change c;
  c.key = historyKey("compsettings", {comp});
  c.apply = [comp, s, wholeWorkArea](Project& p) {
    CompData* d = p.findComp(comp);
    if (!d) return;
    d->width = s.width;
    d->height = s.height;
    d->frameRate = s.frameRate;
    d->duration = s.duration;
    d->background = s.background;
    d->autoDuration = s.autoDuration;
    if (wholeWorkArea) d->workAreaStart = d->workAreaEnd = 0;
  };
  c.revert = [comp, old = std::move(old)](Project& p) {
    CompData* d = p.findComp(comp);
    if (!d) return;
    d->width = old.width;
    d->height = old.height;
    d->frameRate = old.frameRate;
    d->duration = old.duration;
    d->background = old.background;
    d->autoDuration = old.autoDuration;
    d->workAreaStart = old.workAreaStart;
    d->workAreaEnd = old.workAreaEnd;
  };
  record(std::move(c));
  return true;
}

// Clamps first and tests afterwards: in a 10 s composition, 8 to 15 becomes 8 to 10, while 12 to
// 15 collapses to 10 to 10 and is refused.
bool Document::setWorkArea(ObjectId comp, Time start, Time end) {
  const CompData* c = project.findComp(comp);
  if (!c) return false;
  const Time top = std::max<Time>(0, c->duration);
  start = std::clamp<Time>(start, 0, top);
  end = std::clamp<Time>(end, 0, top);
  if (end <= start) return refuse("the work area must end after it starts, inside the composition");
  // An unchanged area succeeds without leaving an undo step.
  if (start == c->workAreaStart && end == c->workAreaEnd) return true;
  UndoGroup g(*this, "Work Area");
  Change ch;
  ch.key = historyKey("workarea", {comp});
  ch.apply = [comp, start, end](Project& p) {
    if (CompData* d = p.findComp(comp)) {
      d->workAreaStart = start;
      d->workAreaEnd = end;
    }
  };
  // The old times are copied when the change is built, since c must not be relied on later.
  ch.revert = [comp, oldStart = c->workAreaStart, oldEnd = c->workAreaEnd](Project& p) {
    if (CompData* d = p.findComp(comp)) {
      d->workAreaStart = oldStart;
      d->workAreaEnd = oldEnd;
    }
  };
  record(std::move(ch));
  return true;
}

} // namespace tarn::core
