// The layer sub-records that are not made of properties: colour grade, text
// animator sides and character style runs.
#include "core/io/json_records.h"
#include "core/model/text_style.h"

#include <algorithm>
#include <limits>

namespace tarn::core {

namespace {

Json wheelToJson(const grade::Wheel& w) { return tripleToJson(w.x, w.y, w.master); }

Json channelToJson(const qta::Channel& c) {
  return Json{{"on", c.on},       {"value", c.value},         {"color", colorToJson(c.color)}, {"curve", c.curve},
              {"damping", c.damping}, {"frequency", c.frequency}, {"duration", c.duration}};
}

// The incoming c supplies the fallback for each member, so a partial record changes only what it
// names. The limits on curve and duration apply to the fallbacks as well.
qta::Channel channelFromJson(const JsonView& j, qta::Channel c) {
  requireObject(j);
  c.on = boolMember(j, "on", c.on);
  c.value = numberMember(j, "value", c.value);
  // Curve numbers count from 1, so a stored 0 or negative number becomes 1.
  c.curve = std::max(int32Member(j, "curve", c.curve), 1);
  c.damping = numberMember(j, "damping", c.damping);
  c.frequency = numberMember(j, "frequency", c.frequency);
  c.duration = numberMember(j, "duration", c.duration);
  // A NaN duration would pass max(); treat it as the smallest duration.
  if (!(c.duration >= 1)) c.duration = 1;
  if (const JsonView color = j.find("color")) c.color = colorFromJson(color);
  return c;
}

// A negative index becomes 0 before the cast; cast directly, -1 would wrap round to the largest
// size_t.
std::size_t indexFromJson(const JsonView& j, const char* key) {
  const std::int64_t v = int64Member(j, key, 0);
  return v < 0 ? 0 : static_cast<std::size_t>(v);
}

} // namespace

// The members up to offset are written every time, the later ones only when they differ from the
// literals compared here. Those literals have to equal the values of a fresh Grade, because
// gradeFromJson leaves these in place for an absent member; changing a default on one side alone
// would alter grades on reload.
Json gradeToJson(const grade::Grade& g) {
  Json j = Json::object();
  j["input"] = g.input;
  j["exposure"] = g.exposure;
  j["contrast"] = g.contrast;
  j["pivot"] = g.pivot;
  j["saturation"] = g.saturation;
  j["lift"] = wheelToJson(g.lift);
  j["gamma"] = wheelToJson(g.gamma);
  j["gain"] = wheelToJson(g.gain);
  j["offset"] = wheelToJson(g.offset);
  // Exact comparisons: NaN differs from the default and is written.
  if (g.toneMapping != 0) j["toneMapping"] = g.toneMapping;
  if (!(g.hue == 0)) j["hue"] = g.hue;
  if (!(g.blackPoint == 0)) j["blackPoint"] = g.blackPoint;
  if (!(g.whitePoint == 1)) j["whitePoint"] = g.whitePoint;
  if (!(g.temperature == 0)) j["temperature"] = g.temperature;
  if (!(g.tint == 0)) j["tint"] = g.tint;
  // The mesh size has its own member, apart from the points, so a resized mesh keeps its size even
  // when no point has been moved.
  if (g.mesh.hues != 6 || g.mesh.rings != 4) j["warpMesh"] = Json::array({g.mesh.hues, g.mesh.rings});
  // One moved point is enough to write them all, because a pair in the array is tied to its point
  // by position alone.
  const bool warped = std::any_of(g.mesh.points.begin(), g.mesh.points.end(),
                                  [](const grade::WarpPoint& p) { return !(p.hueShift == 0) || !(p.scale == 1); });
  if (warped) {
    Json warp = Json::array();
    for (const grade::WarpPoint& p : g.mesh.points) warp.push_back(Json::array({p.hueShift, p.scale}));
    j["warp"] = std::move(warp);
  }
  return j;
}

grade::Grade gradeFromJson(const JsonView& j) {
  grade::Grade g;
  g.input = stringMember(j, "input", g.input);
  g.exposure = numberMember(j, "exposure", g.exposure);
  g.contrast = numberMember(j, "contrast", g.contrast);
  g.pivot = numberMember(j, "pivot", g.pivot);
  g.saturation = numberMember(j, "saturation", g.saturation);
  readTriple(j, "lift", g.lift.x, g.lift.y, g.lift.master);
  readTriple(j, "gamma", g.gamma.x, g.gamma.y, g.gamma.master);
  readTriple(j, "gain", g.gain.x, g.gain.y, g.gain.master);
  readTriple(j, "offset", g.offset.x, g.offset.y, g.offset.master);
  g.toneMapping = int32Member(j, "toneMapping", g.toneMapping);
  g.hue = numberMember(j, "hue", g.hue);
  g.blackPoint = numberMember(j, "blackPoint", g.blackPoint);
  g.whitePoint = numberMember(j, "whitePoint", g.whitePoint);
  g.temperature = numberMember(j, "temperature", g.temperature);
  g.tint = numberMember(j, "tint", g.tint);
  // The mesh size must be read before the warp, whose length is checked against the number of
  // points set here. Clamping keeps that number between 3 and 72: a stored [20, 0] becomes 12 hues
  // and 1 ring, which makes 12 points.
  if (const JsonView mesh = j.find("warpMesh"); mesh && mesh.is_array() && mesh.size() == 2) {
    g.mesh.hues = std::clamp(jsonInt32(mesh[0]), 3, 12);
    g.mesh.rings = std::clamp(jsonInt32(mesh[1]), 1, 6);
    g.mesh.points.resize(static_cast<std::size_t>(g.mesh.hues * g.mesh.rings));
  }
  // A warp of another length is ignored as a whole, since its pairs could not be assigned to the
  // right points.
  if (const JsonView warp = j.find("warp");
      warp && warp.is_array() && !warp.empty() && warp.size() == g.mesh.points.size()) {
    std::size_t i = 0;
    for (JsonView pair : warp) {
      // The index moves on before the check, so a malformed pair leaves its own point alone and
      // the pairs after it still reach theirs.
      const std::size_t at = i++;
      if (!pair.is_array() || pair.size() != 2) continue;
      g.mesh.points[at] = {jsonNumber(pair[0]), jsonNumber(pair[1])};
    }
  }
  return g;
}

Json textAnimatorSideToJson(const qta::Side& side) {
  Json params = Json::array();
  for (const qta::Channel& c : side.params) params.push_back(channelToJson(c));
  return Json{{"follower", side.follower},
              {"delay", side.delay},
              {"delayPer", side.delayPer},
              {"spoken", side.spoken},
              {"params", std::move(params)}};
}

// Reading starts from a copy of current, so absent members and channels beyond the end of a short
// params array keep their present values.
qta::Side textAnimatorSideFromJson(const JsonView& j, const qta::Side& current) {
  qta::Side s = current;
  s.follower = std::clamp(int32Member(j, "follower", current.follower), 0, qta::kFollowerNone);
  s.delay = numberMember(j, "delay", current.delay);
  // Stored as 0 or 1: a value such as 5 or -1 is read as 1.
  s.delayPer = int32Member(j, "delayPer", current.delayPer) != 0 ? 1 : 0;
  s.spoken = boolMember(j, "spoken", current.spoken);
  if (const JsonView params = j.find("params"); params && params.is_array()) {
    std::size_t i = 0;
    for (JsonView e : params) {
      // Entries past the last channel are ignored, which keeps the index within s.params.
      if (i == qta::kChannelCount) break;
      s.params[i] = channelFromJson(e, s.params[i]);
      ++i;
    }
  }
  return s;
}

// An unset style field is left out instead of being written as zero or empty text. The reader
// leaves it unset in turn, so a tracking of 0 set on purpose stays distinct from no tracking at
// all.
Json styleRunsToJson(const std::vector<StyleRun>& runs) {
  Json a = Json::array();
  for (const StyleRun& r : runs) {
    Json j = Json::object();
    j["begin"] = static_cast<std::uint64_t>(r.begin);
    j["end"] = static_cast<std::uint64_t>(r.end);
    if (r.style.font) j["font"] = *r.style.font;
    if (r.style.style) j["style"] = *r.style.style;
    if (r.style.size) j["size"] = *r.style.size;
    if (r.style.tracking) j["tracking"] = *r.style.tracking;
    if (r.style.baselineShift) j["baselineShift"] = *r.style.baselineShift;
    if (r.style.color) j["color"] = colorToJson(*r.style.color);
    a.push_back(std::move(j));
  }
  return a;
}

// Reading is lenient: anything but an array gives no runs, entries that are not objects are
// skipped, and a font, style, size, tracking or baseline shift of the wrong type stays unset while
// the rest of its run is kept.
std::vector<StyleRun> styleRunsFromJson(const JsonView& j) {
  std::vector<StyleRun> runs;
  if (!j.is_array()) return runs;
  for (JsonView e : j) {
    if (!e.is_object()) continue;
    StyleRun r;
    r.begin = indexFromJson(e, "begin");
    r.end = indexFromJson(e, "end");
    if (const JsonView v = e.find("font"); v && v.is_string()) r.style.font = v.getStringCopy();
    if (const JsonView v = e.find("style"); v && v.is_string()) r.style.style = v.getStringCopy();
    if (const JsonView v = e.find("size"); v && v.is_number()) r.style.size = v.getDouble();
    if (const JsonView v = e.find("tracking"); v && v.is_number()) r.style.tracking = v.getDouble();
    if (const JsonView v = e.find("baselineShift"); v && v.is_number())
      r.style.baselineShift = v.getDouble();
    if (const JsonView v = e.find("color")) r.style.color = colorFromJson(v);
    runs.push_back(std::move(r));
  }
  // Stable, so runs sharing a start keep the file's order and saves repeat.
  std::stable_sort(runs.begin(), runs.end(), [](const StyleRun& a, const StyleRun& b) { return a.begin < b.begin; });
  // The text's length is not at hand here, so the limit is the largest size_t, which no stored
  // begin or end can exceed.
  truncateStyleRuns(runs, std::numeric_limits<std::size_t>::max());
  return runs;
}

} // namespace tarn::core
