/*
 * Turns a layer's timer effect into the text to show at one time, plus a template that reserves
 * the width. textTimer picks the effect, reads its settings through a TimerReader, works out the
 * current value in one of three modes and gathers values from the rest of the course.
 * formatTimerValue then puts prefix, sign and suffix around a body from formatCount or
 * formatClock, which both expect a magnitude without sign. Clock values are turned into seconds as
 * they are read, so formatting knows nothing of the chosen unit.
 */
#include "core/model/text_timer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/numeric.h"
#include "core/model/layer.h"

namespace tarn::core {
namespace {

// Widest counter padding the effect offers; keyed or scripted values beyond it
// would only make giant strings.
constexpr std::int32_t kMaxMinDigits = 15;
// Guard for zeroPadded's own callers.
constexpr std::int64_t kMaxPadding = 4096;

struct NumberFormatStyle {
  const char* group;
  char decimalMark;
};

constexpr NumberFormatStyle kNumberFormats[6] = {
    {"", '.'}, {",", '.'}, {".", ','}, {" ", ','}, {"'", '.'}, {"", ','},
};

// Factors to seconds, indexed by the unit menu: a start of 2 at index 2 becomes 120 s.
constexpr double kUnitSeconds[5] = {0.001, 1, 60, 3600, 86400};

double roundHalfAway(double v) { return std::round(v); }

// Looks for a digit from 1 to 9, so that a small value shown as 0:00 or 0.00 gets no sign.
bool showsNonZero(const std::string& body) {
  return std::any_of(body.begin(), body.end(), [](char c) {
    return c != '0' && c != ':' && c != '.' && c != ',' && c != '\'' && c != ' ';
  });
}

// Holds references to the effect and the evaluator, so both must outlive the reader. With an empty
// evaluator it reads the property's stored value instead.
class TimerReader {
public:
  TimerReader(const EffectInstance& effect, const PropertyEvaluator& evaluate) : effect_(effect), evaluate_(evaluate) {}

  double number(std::string_view key, double fallback) const {
    const Property* p = effect_.param(key);
    if (!p) return fallback;
    return numberOf(evaluate_ ? evaluate_(*p) : p->value, fallback);
  }
  std::string text(std::string_view key) const {
    const Property* p = effect_.param(key);
    if (!p) return {};
    const Value v = evaluate_ ? evaluate_(*p) : p->value;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
  }
  std::int32_t menu(std::string_view key, double fallback) const { return saturateToInt32(number(key, fallback)); }
  std::int32_t rounded(std::string_view key) const { return saturateToInt32(roundHalfAway(number(key, 0))); }
  bool checkbox(std::string_view key, double fallback) const { return number(key, fallback) != 0; }

  static double numberOf(const Value& v, double fallback) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return fallback;
  }

private:
  const EffectInstance& effect_;
  const PropertyEvaluator& evaluate_;
};

} // namespace

// Pads but never cuts, so longer numbers keep their digits. Zeros go in front of the whole text,
// sign included, so the value should not be negative.
std::string zeroPadded(std::int64_t value, std::int64_t minWidth) {
  std::string digits = formatInt(value);
  const std::int64_t width = std::min(minWidth, kMaxPadding);
  if (std::int64_t(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
  return digits;
}

std::int64_t roundTicks(double seconds, double perSecond, bool up) {
  // The 1e-6 absorbs floating-point noise: 0.29 × 100 lands just below 29 and still floors to 29,
  // while 0.07 × 100 lands just above 7 and still ceils to 7.
  const double scaled = seconds * perSecond;
  return saturateToInt64(up ? std::ceil(scaled - 1e-6) : std::floor(scaled + 1e-6));
}

// Rounds once, as a scaled integer, so a carry reaches the integer part: 9.96 with one decimal
// becomes 100 and reads 10.0. The roundUp setting plays no part here.
std::string formatCount(const TextTimerFormat& format, double magnitude) {
  const NumberFormatStyle& style = kNumberFormats[std::clamp(format.numberFormat, 0, 5)];
  const int d = std::clamp(format.decimals, 0, 6);
  std::int64_t scale = 1;
  for (int i = 0; i < d; ++i) scale *= 10;
  // 9e15 caps huge values well inside 64 bits.
  const std::int64_t scaled = saturateToInt64(roundHalfAway(std::min(double(scale) * magnitude, 9e15)));
  const std::string digits = zeroPadded(scaled / scale, std::max(std::min(format.minDigits, kMaxMinDigits), 1));
  std::string integer;
  const std::size_t len = digits.size();
  const std::string_view group = style.group;
  for (std::size_t p = 0; p < len; ++p) {
    // Groups are counted from the right: with four digits the mark goes in before p = 1, as in
    // 1,234.
    if (!group.empty() && p > 0 && (len - p) % 3 == 0) integer += group;
    integer += digits[p];
  }
  if (d == 0) return integer;
  return integer + style.decimalMark + zeroPadded(scaled % scale, d);
}

std::string formatClock(const TextTimerFormat& format, double seconds, double fps) {
  std::int64_t per = 1;
  std::int64_t ticks = 0;
  std::string tail;
  if (format.format == 3 || format.format == 4) {
    // Frame formats need a whole number of frames per second: 29.97 fps counts as 30, so 1.5 s is
    // 45 ticks, shown as second 1, frame 15. The minimum of 1 keeps the divisions by per valid.
    per = std::max<std::int64_t>(saturateToInt64(roundHalfAway(fps)), 1);
    ticks = roundTicks(seconds, double(per), format.roundUp);
    tail = ":" + zeroPadded(ticks % per, per > 99 ? 3 : 2);
  } else {
    const int d = std::clamp(format.decimals, 0, 3);
    for (int i = 0; i < d; ++i) per *= 10;
    ticks = roundTicks(seconds, double(per), format.roundUp);
    if (d > 0) tail = "." + zeroPadded(ticks % per, d);
  }
  // Seconds come from the rounded ticks, so 59.2 s rounded up without decimals becomes 60 and
  // reads 01:00, not 00:60.
  const std::int64_t s = ticks / per;
  const std::int64_t lead = format.leadingZeros ? 2 : 1;
  std::string units;
  switch (format.format) {
  case 1:
  case 4:
    units = zeroPadded(s / 3600, lead) + ":" + zeroPadded(s / 60 - 60 * (s / 3600), 2) + ":" +
            zeroPadded(s % 60, 2);
    break;
  case 2:
    units = zeroPadded(s, lead);
    break;
  case 5: {
    const std::int64_t days = s / 86400;
    units = formatInt(days) + ":" + zeroPadded(s / 3600 - 24 * days, 2) + ":" + zeroPadded((s / 60) % 60, 2) +
            ":" + zeroPadded(s % 60, 2);
    break;
  }
  // Formats 0, 3 and unknown ones land here. Minutes do not wrap into hours: 3725 s reads 62:05.
  default:
    units = zeroPadded(s / 60, lead) + ":" + zeroPadded(s % 60, 2);
    break;
  }
  return units + tail;
}

std::string formatTimerValue(const TextTimerFormat& format, double value, double fps) {
  if (!std::isfinite(value)) value = 0;
  const double magnitude = std::abs(value);
  const std::string body = format.type == 1 ? formatCount(format, magnitude) : formatClock(format, magnitude, fps);
  const bool nonZero = showsNonZero(body);
  std::string sign;
  if (value < 0 && nonZero) sign = "-";
  else if (format.plus && value > 0 && nonZero) sign = "+";
  return format.prefix + sign + body + format.suffix;
}

std::optional<TextTimerResult> textTimer(const Layer& layer, Time t, double fps, const PropertyEvaluator& evaluate) {
  const EffectInstance* effect = nullptr;
  for (const EffectInstance& e : layer.effects) {
    if (e.enabled && e.effect == kTextTimerEffect) {
      effect = &e;
      break;
    }
  }
  if (!effect) return std::nullopt;
  const TimerReader read(*effect, evaluate);

  TextTimerFormat settings;
  settings.type = read.menu("textTimer.type", 0);
  const bool counter = settings.type == 1;
  settings.format = read.menu("textTimer.format", 0);
  settings.decimals = read.rounded(counter ? "textTimer.decimals" : "textTimer.fraction");
  settings.leadingZeros = read.checkbox("textTimer.leadingZeros", 1);
  settings.numberFormat = read.menu("textTimer.numberFormat", 1);
  settings.minDigits = read.rounded("textTimer.minDigits");
  settings.plus = read.checkbox("textTimer.plus", 0);
  settings.prefix = read.text("textTimer.prefix");
  settings.suffix = read.text("textTimer.suffix");
  settings.roundUp = false;

  const std::int32_t mode = read.menu("textTimer.animation", 0);
  const double u = counter ? 1.0 : kUnitSeconds[std::clamp(read.menu("textTimer.unit", 1), 0, 4)];
  const double start = read.number(counter ? "textTimer.countStart" : "textTimer.start", 0) * u;
  std::vector<double> course{start};
  double value = 0;

  if (mode == 0) {
    const bool down = read.menu("textTimer.direction", 0) == 1;
    double speed = std::max(read.number(counter ? "textTimer.countSpeed" : "textTimer.speed", counter ? 10 : 1), 0.0);
    if (down) speed = -speed;
    const bool stop = read.checkbox("textTimer.stop", 0);
    const double stopAt = read.number(counter ? "textTimer.countStopAt" : "textTimer.stopAt", counter ? 100 : 60) * u;
    // Elapsed time in double: two extreme tick values may not subtract in 64 bits.
    auto run = [&](Time x) {
      // Time before the in point counts as zero, so the start value holds there. Speed applies to
      // elapsed seconds and is not scaled by u.
      double r = std::max((double(x) - double(layer.in)) / double(kTicksPerSecond), 0.0) * speed + start;
      // A start already past the stop value shows the stop value at once.
      if (stop) r = down ? std::max(r, stopAt) : std::min(r, stopAt);
      return r;
    };
    value = run(t);
    course.push_back(run(layer.out));
    // Counting down rounds up, so 6.8 s left reads 00:07 and zero does not show before it is
    // reached.
    settings.roundUp = down;
  } else if (mode == 1) {
    const double end = read.number(counter ? "textTimer.countEnd" : "textTimer.end", counter ? 100 : 60) * u;
    value = read.number("textTimer.progress", 0) * (end - start) / 100 + start;
    course.push_back(end);
    settings.roundUp = start > end;
  } else {
    const char* key = counter ? "textTimer.countValue" : "textTimer.value";
    value = read.number(key, 0) * u;
    course.assign(1, value);
    // The keyframes' own values, read without the evaluator, stand for the other times of the
    // course.
    if (const Property* p = effect->param(key)) {
      for (const Keyframe& k : p->keys) course.push_back(TimerReader::numberOf(k.v, 0) * u);
    }
  }
  // Progress outside 0 to 100 can put the current value beyond the ends gathered above, so it
  // joins the course too.
  course.push_back(value);

  TextTimerFormat final = settings;
  // The formatter rounds the magnitude, so a negative value needs the opposite direction: rounding
  // −1.5 up to −1 means flooring 1.5.
  if (value < 0) final.roundUp = !final.roundUp;

  std::string widest;
  bool first = true;
  for (double v : course) {
    std::string text = formatTimerValue(settings, v, fps);
    // Length is compared in bytes, and the first of equally long texts wins.
    if (first || text.size() > widest.size()) widest = std::move(text);
    first = false;
  }
  // With the digits levelled, texts that differ only in their digits give the same template, so
  // the reserved width holds while the numbers change.
  for (char& c : widest)
    if (c >= '0' && c <= '9') c = '0';

  TextTimerResult result;
  result.text = formatTimerValue(final, value, fps);
  result.tabular = read.checkbox("textTimer.tabular", 1);
  result.tabularTemplate = std::move(widest);
  return result;
}

} // namespace tarn::core
