/*
 * Holds the names of the text animation channels, orders, curves and presets, and turns one Side
 * into a comma-separated line and back. A channel's index links its key, its label, its place in
 * Side::params and its curve list, so these must stay in step. formatSide and parseSide walk the
 * fields in the same order, with FieldReader splitting the line. applyPresetName works on a Setup
 * directly, starting from the default side.
 */
#include "core/io/qta_presets.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/model/layer.h"

namespace tarn::core::qta {
namespace {

constexpr std::array<std::string_view, kChannelCount> kKeys = {"opacity", "x", "y", "size", "rotX",
                                                               "rotY",    "rotZ", "color", "blur", "z"};
constexpr std::array<std::string_view, kChannelCount> kLabels = {
    "Opacity",    "X Position", "Y Position", "Size", "X Rotation",
    "Y Rotation", "Z Rotation", "Color",      "Blur", "Z Position"};

// Indices below 0 read as the first channel and those past the end as the last, so a name lookup
// cannot leave its table.
std::size_t checkedIndex(int index) { return std::size_t(index < 0 ? 0 : (index >= kChannelCount ? kChannelCount - 1 : index)); }

// Shortest "%g"-style text with six significant digits, independent of locale.
std::string general(double v) {
  // Six digits in general form need far fewer than 64 characters, so the result code is not
  // checked: 1234567 becomes 1.23457e+06. The decimal sign is a point in every locale, which
  // matters because a comma would split the field.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

// A decimal number at the start of the field (a leading number is enough);
// none when there is none or it is not finite.
std::optional<double> leadingNumber(std::string_view field) {
  std::size_t at = 0;
  while (at < field.size() && (field[at] == ' ' || field[at] == '\t')) ++at;
  // from_chars does not accept a leading plus, so it is stepped over first.
  if (at < field.size() && field[at] == '+') ++at;
  double v = 0;
  const auto res = std::from_chars(field.data() + at, field.data() + field.size(), v, std::chars_format::general);
  // from_chars also parses "inf" and "nan" as numbers, hence the finite check. Text after the
  // number is ignored: "12px" gives 12.
  if (res.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Hands out the fields of a line one by one. It keeps views only, so the text of the line must
// outlive it.
class FieldReader {
public:
  explicit FieldReader(std::string_view line) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = line.find(',', start);
      fields_.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // A field that holds no number still uses up its position, so "1,,3" gives 1, none, 3 and later
  // fields stay aligned. Past the end the answer is none.
  std::optional<double> next() {
    if (index_ >= fields_.size()) return std::nullopt;
    return leadingNumber(fields_[index_++]);
  }

private:
  std::vector<std::string_view> fields_;
  std::size_t index_ = 0;
};

// Writes six fields in the order readChannel expects: on, value, curve, damping, frequency,
// duration.
void appendChannel(std::string& out, const Channel& c) {
  out += c.on ? "1" : "0";
  out += "," + general(c.value) + "," + std::to_string(c.curve) + "," + general(c.damping) + "," +
         general(c.frequency) + "," + general(c.duration);
}

void readChannel(FieldReader& r, Channel& c, const Channel& fallback, std::size_t curveCount) {
  const auto on = r.next();
  // Only exactly 1 switches the channel on; a missing field means off, whatever the fallback says.
  c.on = on && *on == 1;
  c.value = r.next().value_or(fallback.value);
  const auto curve = r.next();
  const double whole = curve ? std::trunc(*curve) : 0;
  // Curves count from 1. With two curves, 2.9 is cut to 2, while 3 takes the fallback. The range
  // is tested as a double because converting one that does not fit an int32 is undefined.
  c.curve = curve && whole >= 1 && whole <= double(curveCount) ? std::int32_t(whole) : fallback.curve;
  c.damping = r.next().value_or(6);
  c.frequency = r.next().value_or(10);
  const double duration = r.next().value_or(60);
  // Durations below 1 are replaced, not raised to 1: 0.5 becomes 60.
  c.duration = duration < 1 ? 60 : duration;
}

} // namespace

bool isDepthChannel(int index) { return index == 9; }
std::string_view channelKey(int index) { return kKeys[checkedIndex(index)]; }
std::string_view channelLabel(int index) { return kLabels[checkedIndex(index)]; }

const std::vector<std::string>& orderNames() {
  static const std::vector<std::string> names = {"Letter",        "Word",          "Line", "Random Letter", "Random Word",
                                                 "In and Out Letter", "Out and In Letter", "None"};
  return names;
}

// Channel indices in listing order: 9, Z Position, follows Y Position here although it is stored
// last.
const std::vector<int>& channelOrder() {
  static const std::vector<int> order = {0, 1, 2, 9, 3, 4, 5, 6, 7, 8};
  return order;
}

// applyPresetName picks its settings by looking for words in these names, so changing a name can
// change what the preset does.
const std::vector<std::string>& presetNames(bool isOut) {
  static const std::vector<std::string> in = {"Default",           "Reset",              "Fade In Letter",
                                              "Fade In Words",     "Fade In Words Up",   "Fade In Words Down",
                                              "Elastic In Words Up", "Elastic In Words Down"};
  static const std::vector<std::string> out = {"Default",            "Reset",               "Fade Out Letter",
                                               "Fade Out Words",     "Fade Out Words Up",   "Fade Out Words Down",
                                               "Elastic Out Words Up", "Elastic Out Words Down"};
  return isOut ? out : in;
}

// Channel::curve is the position in this list plus one, and the list's length is the upper limit
// in readChannel.
const std::vector<std::string>& curveNames(bool isOut, int channel) {
  static const std::vector<std::string> inLook = {"Linear", "Ease Out"};
  static const std::vector<std::string> outLook = {"Linear", "Ease In"};
  static const std::vector<std::string> inMove = {"Linear", "Ease Out", "Ease Out Elastic"};
  static const std::vector<std::string> outMove = {"Linear", "Ease In", "Ease In Elastic"};
  if (isAppearanceChannel(channel)) return isOut ? outLook : inLook;
  return isOut ? outMove : inMove;
}

bool hasTextAnimator(const Layer& layer) {
  return layer.kind == LayerKind::Text && layer.textAnimator && layer.textAnimator->isActive();
}

// Empty and "Default" change nothing. Every other name first resets the side, keeping only
// `spoken`, so no earlier setting shows through.
void applyPresetName(Setup& setup, bool isOut, std::string_view name) {
  if (name.empty() || name == "Default") return;
  Side& side = isOut ? setup.out : setup.in;
  const bool spoken = side.spoken;
  side = defaultSide(isOut);
  side.spoken = spoken;
  if (name == "Reset") return;
  side.params[0].on = true;
  side.follower = name.find("Words") != std::string_view::npos ? 1 : 0;
  const bool up = name.find(" Up") != std::string_view::npos;
  const bool down = name.find(" Down") != std::string_view::npos;
  if (!up && !down) return;
  Channel& y = side.params[2];
  y.on = true;
  // The sign flips between the sides: "Fade In Words Up" gives -0.14 and "Fade Out Words Up" 0.14,
  // with Down the reverse.
  y.value = (up && isOut) || (!up && !isOut) ? 0.14 : -0.14;
  y.curve = name.substr(0, 7) == "Elastic" ? 3 : 2;
  y.frequency = 10;
}

std::string formatSide(const Side& side, bool isOut) {
  std::string out = std::to_string(side.follower) + "," + general(side.delay) + "," + std::to_string(side.delayPer);
  // Only an out line has this constant field, and only an in line carries `spoken` after the
  // colour, so both end up with 67 fields.
  if (isOut) out += ",0";
  for (int i = 0; i < 9; ++i) {
    out += ",";
    appendChannel(out, side.params[std::size_t(i)]);
  }
  const Color& c = side.params[7].color;
  out += "," + general(c.r) + "," + general(c.g) + "," + general(c.b);
  if (!isOut) out += side.spoken ? ",1" : ",0";
  out += ",";
  // Channel 9 comes after everything else, so a line that stops before it still parses, with that
  // channel off.
  appendChannel(out, side.params[9]);
  return out;
}

// Never rejects a line: whatever is missing or unreadable gets a default. An empty line gives a
// side with every channel off, delay 2 and delayPer 1.
Side parseSide(std::string_view line, bool isOut) {
  const Side defaults = defaultSide(isOut);
  Side side = defaults;
  FieldReader r(line);
  const auto follower = r.next();
  const double whole = follower ? std::trunc(*follower) : 0;
  // 3.7 is cut to 3, and anything outside 0 to 7 becomes 0.
  side.follower = whole >= 0 && whole <= 7 ? std::int32_t(whole) : 0;
  side.delay = r.next().value_or(2);
  const auto per = r.next();
  side.delayPer = !per || std::trunc(*per) != 0 ? 1 : 0;
  // Skips the constant field of an out line; otherwise each later field would be read one place
  // too early.
  if (isOut) r.next();
  for (int i = 0; i < 9; ++i)
    readChannel(r, side.params[std::size_t(i)], defaults.params[std::size_t(i)], curveNames(isOut, i).size());
  Color& c = side.params[7].color;
  c.r = r.next().value_or(defaults.params[7].color.r);
  c.g = r.next().value_or(defaults.params[7].color.g);
  c.b = r.next().value_or(defaults.params[7].color.b);
  if (!isOut) {
    const auto spoken = r.next();
    side.spoken = spoken && *spoken == 1;
  }
  readChannel(r, side.params[9], defaults.params[9], curveNames(isOut, 9).size());
  return side;
}

} // namespace tarn::core::qta
