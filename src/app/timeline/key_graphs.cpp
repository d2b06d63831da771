// Keyframe glyphs of a property along time and the value graphs of animated
// properties: the faint graph inside a row, the tall graph row with its
// range labels and the sampled data behind both, kept until the document,
// the time area or the view changes.
#include "app/timeline/timeline_panel.h"

#include "app/widgets/paint_helpers.h"
#include "core/model/evaluate.h"
#include "core/model/layer_size.h"
#include "gfx/canvas.h"
#include "gfx/path.h"
#include "gfx/surface.h"
#include "ui/painter.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace tarn::app {
namespace {

using timeline_detail::theme;
using timeline_detail::withAlpha;

// Draws keyframe glyphs and value graphs, and records where the glyphs can be hit for the key
// editing code. sampleGraph evaluates a property across the ruler and keeps the points and ranges
// in graphCache_; drawValueGraph renders them once into an image stored in the same entry and
// blits it on later paints. New samples wipe the entry, image included, so a stale picture cannot
// outlive its data. The faint graph is drawn while the graphs option is off and the tall row while
// it is on, which lets both share one image slot per property.
constexpr std::uint32_t kComponentColours[3] = {0xFFE5675Fu, 0xFF4FB38Bu, 0xFF5E9EFFu};
constexpr const char* kComponentLabels[3] = {"X", "Y", "B"};

// The graphed numbers of a value: none for kinds without a graph.
int valueComponents(const core::Value& v, double out[3]) {
  if (const double* d = std::get_if<double>(&v)) {
    out[0] = *d;
    return 1;
  }
  if (const core::Vec2* p = std::get_if<core::Vec2>(&v)) {
    out[0] = p->x;
    out[1] = p->y;
    return 2;
  }
  if (const core::Color* c = std::get_if<core::Color>(&v)) {
    out[0] = c->r;
    out[1] = c->g;
    out[2] = c->b;
    return 3;
  }
  return 0;
}

// Runs the same test as the sampling code, so the two cannot disagree on which kinds have a graph.
bool hasComponents(const core::Value& v) {
  double unused[3];
  return valueComponents(v, unused) > 0;
}

bool hasExpression(const core::Property& p) {
  return p.expressionEnabled && !p.expression.empty();
}

// The frame of a key time, floored also below zero.
std::int64_t keyFrame(core::Time t, core::Rational rate) {
  return core::timeToFrame(t, rate);
}

// The colons keep the numbers apart: layer 1 with effect 23 gives 1:23, layer 12 with effect 3
// gives 12:3.
std::string graphKey(const core::PropertyRef& ref) {
  return std::to_string(ref.layer) + ":" + std::to_string(ref.effect) + ":" + ref.match;
}

} // namespace

// Normalised ranges get three decimals, as in 0.250 to 1.000. Others get four significant digits
// without trailing zeros, so 1920 stays 1920 and 0.123456 becomes 0.1235.
std::string rangeText(double low, double high, bool normalised) {
  // Written without the C locale, so the figures read alike everywhere.
  const auto number = [&](double v) {
    char buffer[64];
    const auto result =
        normalised
            ? std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3)
            : std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 4);
    // A number too long for the buffer, such as 1e300 in fixed form, yields empty text instead of
    // a cut-off figure.
    return std::string(buffer, result.ec == std::errc{} ? result.ptr : buffer);
  };
  return number(low) + " \u2013 " + number(high);
}

// Paints the glyphs of one property, over its faint graph if it has one. A summary strip uses
// smaller glyphs, shows no selection and adds no hit areas, so its keys cannot be pressed.
void TimelinePanel::paintKeyStrip(ui::Painter& painter, const core::PropertyRef& ref,
                                  const core::Property& p, float top, bool summary) {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  const float left = trackRect_.left + 2;
  const float right = rowsRect_.right;
  if (!summary && !ctx_.viewOptions().graphs() && (!p.keys.empty() || hasExpression(p)) &&
      hasComponents(p.value))
    drawValueGraph(painter, ref, p, {left, top + 1, right, top + 21}, 56, false);

  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  canvas.clipRect({left, rowsRect_.top, right, rowsRect_.bottom});
  const float c = top + 11;
  for (std::size_t i = 0; i < p.keys.size(); ++i) {
    const core::Keyframe& key = p.keys[i];
    // The glyph stands at the start of the key's frame, even when the key time lies inside the
    // frame.
    const std::int64_t f = keyFrame(key.t, comp->frameRate);
    const float x = xAtFrame(static_cast<double>(f));
    // The margin of 8 points keeps glyphs whose centre is just outside the ruler but whose edge
    // still shows.
    if (x < rulerRect_.left - 8 || x > rulerRect_.right + 8) continue;
    const KeyRef keyRef{ref.layer, ref.effect, ref.match, key.t};
    const bool selected = !summary && keySelection_.count(keyRef) > 0;
    const std::uint32_t colour = theme(selected ? 22 : 26);
    const bool onPlayhead = f == ctx_.playback().frame();
    // The curve into a key belongs to the key before it, so a linear key that ends a Bezier
    // stretch is drawn round as well.
    const bool afterBezier = i > 0 && p.keys[i - 1].out == core::Interpolation::Bezier;
    // Hold is tested first and therefore wins over a Bezier arrival.
    if (key.out == core::Interpolation::Hold) {
      painter.fillRect(gfx::Rect::makeXYWH(x - 3.5f, c - 4.5f, 7, 9), colour);
    } else if (key.out == core::Interpolation::Bezier || afterBezier) {
      const float radius = summary ? 3.0f : 4.0f;
      if (onPlayhead) symbols_.circle(painter, x, c, radius + 1.5f, theme(22));
      symbols_.circle(painter, x, c, radius, colour);
    } else {
      symbols_.diamond(painter, x, c, summary ? 6.0f : 8.0f, colour, onPlayhead ? theme(22) : 0);
    }
    // The hit area is larger than the glyph, 12 by 14 points. Where two overlap, pressKey takes
    // the one added first, which is the earlier in the key list.
    if (!summary) keyHits_.push_back({gfx::Rect::makeXYWH(x - 6, top + 4, 12, 14), keyRef, ref});
  }
  canvas.restoreToCount(saved);
}

// Returns the cached samples of the property, taking them anew when the document revision, the
// ruler edges or the view range differ. Null means there is nothing to graph. The pointer refers
// into graphCache_.
const TimelinePanel::GraphCacheEntry* TimelinePanel::sampleGraph(const core::PropertyRef& ref,
                                                                 const core::Property& p) {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return nullptr;
  GraphCacheEntry& entry = graphCache_[graphKey(ref)];
  const std::int64_t revision = ctx_.doc().revision();
  // An entry without components is a valid answer too: it remembers that this property gave no
  // graph, and spares another evaluation.
  if (entry.revision == revision && entry.rulerLeft == rulerRect_.left &&
      entry.rulerRight == rulerRect_.right && entry.viewStart == viewStart_ &&
      entry.viewEnd == viewEnd_)
    return entry.components > 0 ? &entry : nullptr;
  // Also drops the rendered picture, which makes drawValueGraph render the new samples.
  entry = {};
  entry.revision = revision;
  entry.rulerLeft = rulerRect_.left;
  entry.rulerRight = rulerRect_.right;
  entry.viewStart = viewStart_;
  entry.viewEnd = viewEnd_;
  if (comp->frameRate.num == 0 || comp->frameRate.den == 0) return nullptr;

  const double fps = static_cast<double>(comp->frameRate.num) / comp->frameRate.den;
  const core::Layer* layer = ctx_.doc().project.findLayer(ref.comp, ref.layer);
  const int space = core::pointSpace(p);
  const bool maskSize = ref.match == "rectMask.size" || ref.match == "circleMask.size";
  core::Vec2 layerDims{1, 1};
  // The size is taken once, at the current time, and serves all samples of the sweep.
  if (layer && (space == 2 || maskSize))
    layerDims = core::layerSize(ctx_.doc().project, *layer, ctx_.time().currentTime());
  // One sample per 2 points of width, so the cost follows the ruler width and not the length of
  // the composition. The extra half point lets the last step reach the right edge despite float
  // rounding.
  for (float x = rulerRect_.left; x <= rulerRect_.right + 0.5f; x += 2) {
    const double seconds = frameAt(x) / fps;
    const core::Time t = core::secondsToTime(seconds);
    const core::Value v = core::evaluateExpression(ctx_.doc().project, ref, p, t);
    ++graphEvaluations_;
    double values[3];
    const int n = valueComponents(v, values);
    // An expression may yield a kind without numbers at some time; sampling stops there and the
    // points to its left remain.
    if (n == 0) break;
    // The first sample fixes the component count for the whole graph. The ranges start inverted so
    // that the first value replaces both ends.
    if (entry.components == 0) {
      entry.components = n;
      for (int i = 0; i < 3; ++i) {
        entry.minimum[i] = 1e300;
        entry.maximum[i] = -1e300;
      }
    }
    // Points become fractions of the composition or layer size, with y flipped so that up is
    // larger: y 270 in a height of 1080 gives 0.75. Mask sizes are divided by the layer size but
    // not flipped, as they are extents and not positions.
    if (n == 2 && (maskSize || space != 0)) {
      if (maskSize) {
        values[0] /= std::max(1.0, layerDims.x);
        values[1] /= std::max(1.0, layerDims.y);
      } else {
        const double w = space == 1 ? comp->width : layerDims.x;
        const double h = space == 1 ? comp->height : layerDims.y;
        values[0] = values[0] / std::max(1.0, w);
        values[1] = 1 - values[1] / std::max(1.0, h);
      }
      entry.normalised = true;
    }
    entry.xs.push_back(x);
    // Values lie flat, component after component for each x, so sample j of component i is at j *
    // components + i. A later sample with fewer numbers is padded with 0 to keep that stride, and
    // surplus numbers are dropped.
    for (int i = 0; i < entry.components; ++i) {
      const double value = i < n ? values[i] : 0;
      entry.values.push_back(value);
      entry.minimum[i] = std::min(entry.minimum[i], value);
      entry.maximum[i] = std::max(entry.maximum[i], value);
    }
  }
  return entry.components > 0 && !entry.xs.empty() ? &entry : nullptr;
}

// Paints the graph into r, limited to the visible rows. The image is rendered again when its size,
// opacity, emphasis or ink colour changes; a move of the row alone reuses it.
void TimelinePanel::drawValueGraph(ui::Painter& painter, const core::PropertyRef& ref,
                                   const core::Property& p, const gfx::Rect& r, int alpha,
                                   bool emphasis) {
  if (!sampleGraph(ref, p)) return;
  // Looked up again because sampleGraph returns a const pointer and the picture has to be stored
  // in the entry.
  GraphCacheEntry& entry = graphCache_[graphKey(ref)];
  if (entry.xs.empty()) return;
  const gfx::Rect area = r.intersect(rowsRect_);
  if (area.isEmpty()) return;
  if (!entry.picture || entry.pictureWidth != r.width() || entry.pictureHeight != r.height() ||
      entry.pictureAlpha != alpha || entry.pictureEmphasis != emphasis ||
      entry.pictureInk != theme(18)) {
    entry.picture = drawGraphPicture(entry, ref, p, r, alpha, emphasis);
    entry.pictureWidth = r.width();
    entry.pictureHeight = r.height();
    entry.pictureAlpha = alpha;
    entry.pictureEmphasis = emphasis;
    entry.pictureInk = theme(18);
  }
  // No surface could be made. The slot stays empty, so the next paint tries again.
  if (!entry.picture) return;
  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  canvas.clipRect(area);
  canvas.drawImage(entry.picture, std::floor(r.left), std::floor(r.top));
  canvas.restoreToCount(saved);
}

gfx::ImageRef TimelinePanel::drawGraphPicture(const GraphCacheEntry& entry,
                                              const core::PropertyRef& ref, const core::Property& p,
                                              const gfx::Rect& r, int alpha, bool emphasis) {
  // The spare pixel covers a fractional origin: from 10.6 with width 100 the graph ends at 110.6,
  // which is 101 pixels from the floored corner at 10.
  const int w = static_cast<int>(std::ceil(r.width())) + 1;
  const int h = static_cast<int>(std::ceil(r.height())) + 1;
  const gfx::SurfaceRef surface =
      gfx::Surface::make(w, h, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  if (!surface) return nullptr;
  gfx::Canvas& canvas = surface->canvas();
  canvas.clear({0, 0, 0, 0});
  // Drawn in window points, moved so the rectangle's whole-point corner is the origin.
  const float left = std::floor(r.left), top = std::floor(r.top);
  canvas.translate(-left, -top);
  ui::Painter painter(canvas);
  const int n = entry.components;
  // Maps a value into the rectangle with 5 points of margin above and below. With a height of 68
  // the maximum lies 5 below the top and the minimum 63. Components scale separately, and a flat
  // one runs through the middle, which also avoids dividing by a span near zero.
  const auto yOf = [&](int i, double v) {
    const double span = entry.maximum[i] - entry.minimum[i];
    if (span < 1e-9) return (r.top + r.bottom) / 2;
    return static_cast<float>(r.top + 5 + (1 - (v - entry.minimum[i]) / span) * (r.height() - 10));
  };
  const auto colourOf = [&](int i) { return n == 1 ? theme(18) : kComponentColours[i]; };
  for (int i = 0; i < n; ++i) {
    gfx::Path line;
    for (std::size_t j = 0; j < entry.xs.size(); ++j) {
      const gfx::Point pt{entry.xs[j], yOf(i, entry.values[j * n + i])};
      if (j == 0)
        line.moveTo(pt);
      else
        line.lineTo(pt);
    }
    gfx::Paint paint;
    paint.antiAlias = true;
    paint.setStroke(emphasis ? 1.6f : 1.2f);
    paint.color = ui::toColor4f(withAlpha(colourOf(i), alpha));
    canvas.drawPath(line, paint);
  }
  if (emphasis) {
    const core::CompData* comp = ctx_.time().activeCompData();
    const double fps = comp && comp->frameRate.den != 0
                           ? static_cast<double>(comp->frameRate.num) / comp->frameRate.den
                           : 0;
    const int space = core::pointSpace(p);
    const bool maskSize = ref.match == "rectMask.size" || ref.match == "circleMask.size";
    for (const core::Keyframe& key : p.keys) {
      // Uses the exact key time, unlike the glyphs, so that the dot sits on the sampled line.
      const float x = xAtFrame(core::toSeconds(key.t) * fps);
      double values[3];
      // Capped at n, because yOf has ranges for the sampled components and no further.
      const int kn = std::min(
          valueComponents(core::evaluateExpression(ctx_.doc().project, ref, p, key.t), values), n);
      // Must mirror the scaling in sampleGraph; otherwise the dots would leave the line.
      if (entry.normalised && kn == 2 && comp) {
        core::Vec2 dims{static_cast<double>(comp->width), static_cast<double>(comp->height)};
        if (space == 2 || maskSize)
          if (const core::Layer* layer = ctx_.doc().project.findLayer(ref.comp, ref.layer))
            dims = core::layerSize(ctx_.doc().project, *layer, ctx_.time().currentTime());
        values[0] /= std::max(1.0, dims.x);
        values[1] =
            maskSize ? values[1] / std::max(1.0, dims.y) : 1 - values[1] / std::max(1.0, dims.y);
      }
      for (int i = 0; i < kn; ++i)
        painter.fillCircle(x, yOf(i, values[i]), 3, withAlpha(colourOf(i), 255));
    }
  }
  // Pending drawing has to reach the surface before the snapshot is taken.
  canvas.flush();
  gfx::ImageRef picture = surface->snapshot();
  // Mostly empty: each paint lays down only the stretches with a line.
  if (picture) picture->inkRuns();
  return picture;
}

// Returns the height used, 68 or 0, so a caller can place what comes next. A property with no
// keys, expression or active modifier takes no row, as its graph would be a flat line.
float TimelinePanel::paintGraphRow(ui::Painter& painter, const core::PropertyRef& ref, float top) {
  if (!ctx_.viewOptions().graphs()) return 0;
  const core::Property* p = ctx_.doc().project.findProperty(ref);
  if (!p) return 0;
  if (p->keys.empty() && !hasExpression(*p) && !p->hasActiveModifier()) return 0;
  if (!hasComponents(p->value)) return 0;
  const gfx::Rect rect{trackRect_.left + 2, top, rowsRect_.right, top + 68};
  painter.fillRect(rect, withAlpha(theme(3), 0x80));
  painter.fillRect({rect.left, top + 67, rect.right, top + 68}, theme(7));
  drawValueGraph(painter, ref, *p, rect, 255, true);
  // Normally answered from the cache that drawValueGraph has just filled, here for the ranges.
  const GraphCacheEntry* entry = sampleGraph(ref, *p);
  if (entry) {
    const float L = bounds.left;
    const int n = entry->components;
    for (int i = 0; i < n; ++i) {
      // Label lines are 18 points apart, so three components start at 6, 24 and 42 and fit within
      // the 68.
      const float y = top + 6 + 18.0f * i;
      if (n > 1)
        painter.drawText(kComponentLabels[i], gfx::Rect::makeXYWH(L + 90, y, 14, 16), 4,
                         kComponentColours[i]);
      const std::string text = rangeText(entry->minimum[i], entry->maximum[i], entry->normalised);
      painter.drawText(text, gfx::Rect::makeXYWH(L + (n > 1 ? 106 : 90), y, 160, 16), 4, theme(20));
    }
  }
  return 68;
}

float TimelinePanel::paintRowsBelow(ui::Painter& painter, const core::PropertyRef& ref, float top) {
  return paintGraphRow(painter, ref, top);
}

} // namespace tarn::app
