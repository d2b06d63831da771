// The layer bars of the time area: the tinted span from in to out point,
// the waveform, the freeze shade, the ripple-cut marks, trim grips and, in
// tall rows, the fade ramps with their handles.
#include "app/timeline/timeline_panel.h"

#include "app/widgets/paint_helpers.h"
#include "audio/library.h"
#include "audio/mix_plan.h"
#include "core/base/clock.h"
#include "core/model/layer_size.h"
#include "core/model/retime.h"
#include "gfx/canvas.h"
#include "gfx/path.h"
#include "ui/host.h"
#include "ui/kept_shapes.h"
#include "ui/painter.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {
namespace {

using timeline_detail::theme;
using timeline_detail::withAlpha;

// Paints one layer's bar from the bottom up: tint, waveform, freeze shade, ripple span, trim grips
// and fades, each over the last. The waveform is cached in two stages: waveColumns keeps a
// loudness per 2 point column, which depends on the document, view and clips, and paintLayerBar
// turns the columns into paths that depend on the height available as well. Painting also fills
// fadeHandles_ with the hit areas of the fade controls, so these match what the last paint laid
// out. Peaks are indexed by source time at 187.5 per second.
constexpr double kPeaksPerSecond = 48000.0 / 256.0;

// Truncates towards zero with the ends held at plus and minus 2^53, since casting a double outside
// the integer range is undefined. The negated comparison sends NaN to the lower end too.
std::int64_t truncIndex(double v) {
  if (!(v > -9e15)) return std::int64_t{-1} << 53;
  if (v > 9e15) return std::int64_t{1} << 53;
  return static_cast<std::int64_t>(v);
}

// The loudest of the peaks [from, to) and 0, four running maxima at a time
// (a column spans dozens of peaks): the same value as one after another.
double loudestPeak(const std::vector<float>& peaks, std::int64_t from, std::int64_t to) {
  // Starting from 0 makes an empty or reversed range silent. The caller must keep the bounds
  // inside the vector, as nothing is checked here.
  float m[4] = {0, 0, 0, 0};
  const float* p = peaks.data();
  std::int64_t j = from;
  for (; j + 4 <= to; j += 4)
    for (int k = 0; k < 4; ++k)
      m[k] = std::max(m[k], p[j + k]);
  // Takes the remainder of up to three: a range of 10 is two blocks of four and two single peaks.
  for (; j < to; ++j)
    m[0] = std::max(m[0], p[j]);
  return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

} // namespace

// Returns the kept columns of a layer, computed again when one of the inputs compared below has
// changed. The clip must not be null and its peaks must be complete, while iso and voice may be
// null. The reference points into waveColumns_.
TimelinePanel::WaveColumns& TimelinePanel::waveColumns(
    const core::Layer& layer, const gfx::Rect& bar, const std::shared_ptr<const audio::Clip>& clip,
    const std::shared_ptr<const audio::Clip>& iso, const core::EffectInstance* voice) {
  // Layers removed since leave their entries: a bound keeps those few.
  if (waveColumns_.size() >= 256 && !waveColumns_.count(layer.id)) waveColumns_.clear();
  WaveColumns& kept = waveColumns_[layer.id];
  const float R = bounds.right;
  // Clips are compared by address and peak count. An isolated clip that becomes usable therefore
  // counts as a change and replaces the plain waveform.
  if (kept.revision == ctx_.doc().revision() && kept.comp == ctx_.activeComp() &&
      kept.viewStart == viewStart_ && kept.viewEnd == viewEnd_ &&
      kept.rulerLeft == rulerRect_.left && kept.rulerRight == rulerRect_.right && kept.right == R &&
      kept.barLeft == bar.left && kept.barRight == bar.right && kept.clip == clip.get() &&
      kept.peaks == clip->peaks.size() && kept.isolated == iso.get() &&
      kept.isolatedPeaks == (iso ? iso->peaks.size() : 0))
    return kept;
  // Tells paintLayerBar that its paths no longer match the columns.
  kept.pathsMade = false;
  kept.revision = ctx_.doc().revision();
  kept.comp = ctx_.activeComp();
  kept.viewStart = viewStart_;
  kept.viewEnd = viewEnd_;
  kept.rulerLeft = rulerRect_.left;
  kept.rulerRight = rulerRect_.right;
  kept.right = R;
  kept.barLeft = bar.left;
  kept.barRight = bar.right;
  kept.clip = clip.get();
  kept.peaks = clip->peaks.size();
  kept.isolated = iso.get();
  kept.isolatedPeaks = iso ? iso->peaks.size() : 0;
  kept.columns.clear();

  const core::CompData* comp = ctx_.time().activeCompData();
  // Without a composition the rate is 0, the loop below does not run and the bar has no columns.
  const core::Rational rate = comp ? comp->frameRate : core::Rational{0, 1};
  const double fpsExact = rate.den != 0 ? static_cast<double>(rate.num) / rate.den : 0;
  const std::int64_t peakCount = static_cast<std::int64_t>(clip->peaks.size());
  // One peak stands for 256 audio frames, so an isolated clip starting at frame 25600 is shifted
  // by 100 peaks, and peak 130 of the source is its peak 30.
  const std::int64_t isoShift = iso ? iso->startFrame / 256 : 0;
  // Covers the visible part of the bar alone, so a long layer zoomed in costs no more than the
  // width on screen.
  for (float x = std::max(rulerRect_.left, bar.left); x < std::min(R, bar.right) && fpsExact > 0;
       x += 2) {
    const core::Time t0 = core::secondsToTime(frameAt(x) / fpsExact);
    const core::Time t1 = core::secondsToTime(frameAt(x + 2) / fpsExact);
    double s0 = core::sourceTime(ctx_.doc().project, layer, t0);
    double s1 = core::sourceTime(ctx_.doc().project, layer, t1);
    // Source time can run backwards along the layer; the range below needs its ends in order.
    if (s0 > s1) std::swap(s0, s1);
    const std::int64_t from = std::max<std::int64_t>(0, truncIndex(kPeaksPerSecond * s0));
    // Takes at least one peak even when both ends fall into the same one: from 2.000 to 2.004
    // seconds both give 375, so the range is 375 up to 376. Beyond the last peak the range is
    // empty and reads as silence.
    const std::int64_t to = std::min(peakCount, std::max(1 + truncIndex(kPeaksPerSecond * s0),
                                                         truncIndex(kPeaksPerSecond * s1)));
    double a = loudestPeak(clip->peaks, from, to);
    if (iso) {
      double b = 0;
      for (std::int64_t j = from; j < to; ++j) {
        const std::int64_t k = j - isoShift;
        const bool inside = k >= 0 && k < static_cast<std::int64_t>(iso->peaks.size());
        // Outside the isolated stretch the source peak stands in, so those columns do not drop to
        // silence.
        b = std::max<double>(b, inside ? iso->peaks[static_cast<std::size_t>(k)]
                                       : clip->peaks[static_cast<std::size_t>(j)]);
      }
      // Full isolation unless the effect has a numeric amount, which is a percentage. With amount
      // 25, a source peak of 0.8 and an isolated one of 0.4 mix to 0.7. NaN counts as 0.
      double amount = 1;
      if (const core::Property* p = voice ? voice->param("voice.amount") : nullptr) {
        const core::Value value = p->keyframeValueAt(t0);
        if (const auto* v = std::get_if<double>(&value))
          amount = std::clamp(std::isnan(*v) ? 0.0 : *v / 100, 0.0, 1.0);
      }
      a = (1 - amount) * a + amount * b;
    }
    const double v = core::soundGainAt(layer, t0) * a;
    // Silent columns are left out, so gaps in the sound show as gaps in the waveform.
    if (v > 0) kept.columns.emplace_back(x, v);
  }
  return kept;
}

// Spans the in to the out point by whole frames, inset by 4 points above and below. Empty without
// an active composition.
gfx::Rect TimelinePanel::layerBarRect(const core::Layer& layer, float y, float h) const {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return {};
  const core::Rational rate = comp->frameRate;
  return {xAtFrame(static_cast<double>(core::timeToFrame(layer.in, rate))), y + 4,
          xAtFrame(static_cast<double>(core::timeToFrame(layer.out, rate))), y + h - 4};
}

// Returns the bar's full rectangle, which may reach beyond the visible area although the painting
// is clipped. In tall rows it also appends the fade hit areas to fadeHandles_.
gfx::Rect TimelinePanel::paintLayerBar(ui::Painter& painter, const core::Layer& layer, float y,
                                       float h, bool selected, bool hasPicture, bool hasSound) {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return {};
  const core::Rational rate = comp->frameRate;
  const float timeX0 = bounds.left + nameColumnWidth();
  const float R = bounds.right;
  const float cy = y + h / 2;
  const bool tall = ctx_.viewOptions().tallTimeline();
  const gfx::Point mouse = hoverPoint_;

  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  canvas.clipRect({timeX0 + 2, rowsRect_.top, R, rowsRect_.bottom});

  const gfx::Rect bar = layerBarRect(layer, y, h);
  const std::uint32_t labelColour =
      theme(32 + timeline_detail::labelIndex(ctx_.doc().project, layer));
  painter.fillRoundRect(bar, 4, withAlpha(labelColour, selected ? 82 : 46));
  const bool picture = hasPicture && core::kindHasPicture(layer.kind);
  // With both picture and sound in a tall row, the picture takes the upper half and the sound the
  // lower, leaving 2 points between them. Otherwise both use the whole bar.
  const bool split = tall && picture && hasSound;
  const gfx::Rect pictureHalf = split ? gfx::Rect{bar.left, bar.top, bar.right, cy - 1} : bar;
  const gfx::Rect soundHalf = split ? gfx::Rect{bar.left, cy + 1, bar.right, bar.bottom} : bar;

  // Waveform.
  const core::FootageData* footage = timeline_detail::layerFootage(ctx_.doc().project, layer);
  audio::Library* clips = ctx_.sound().soundClips();
  if (footage && footage->audio && layer.streams != core::LayerStreams::Picture && clips) {
    const std::shared_ptr<const audio::Clip> clip = clips->clip(footage->path);
    // The waveform shows once its decode ends, with no input to say so.
    if (clip && !clip->ready.load())
      if (ui::Host* h = host()) h->requestPaintAt(ctx_.clock().now() + 0.1);
    // The ready flag is read before the peaks are touched, as decoding may not have finished.
    if (clip && clip->ready.load() && !clip->peaks.empty()) {
      std::shared_ptr<const audio::Clip> iso;
      const core::EffectInstance* voice = nullptr;
      for (const core::EffectInstance& e : layer.effects)
        if (e.enabled && e.effect == "tarn.voiceIsolation") {
          voice = &e;
          break;
        }
      if (voice) {
        // Limits the layer to the composition's own time before asking which source range it
        // plays; that range then selects the isolated clip.
        const auto [sMin, sMax] =
            audio::valueRange(ctx_.doc().project, layer, std::max<core::Time>(layer.in, 0),
                              std::min(layer.out, comp->duration));
        int model = 0;
        if (const core::Property* m = voice->param("voice.model"))
          if (const auto* v = std::get_if<std::int64_t>(&m->value))
            model = static_cast<int>(std::clamp<std::int64_t>(*v, 0, 1 << 20));
        iso = clips->isolated(footage->path, model, sMin, sMax, false);
        // Until the isolated sound is complete, or if it failed, the plain waveform is drawn.
        if (iso && !(iso->ready.load() && !iso->failed && !iso->peaks.empty())) iso.reset();
      }
      const bool soundOnly = ctx_.doc().project.isSoundOnly(layer);
      const std::uint32_t base = withAlpha(theme(layer.audio ? 18 : 20), soundOnly ? 176 : 85);
      const std::uint32_t clipping = withAlpha(theme(28), 230);
      WaveColumns& wave = waveColumns(layer, bar, clip, iso, voice);
      // A row that scrolls or changes height rebuilds the paths from the kept columns, without
      // reading any peaks.
      if (!wave.pathsMade || wave.pathsHalf != soundHalf) {
        const float half = soundHalf.height() / 2 - 1.5f;
        const float mid = (soundHalf.top + soundHalf.bottom) / 2;
        wave.quiet.reset();
        wave.loud.reset();
        for (const auto& [x, v] : wave.columns) {
          // The square root lifts quiet sound: a level of 0.25 fills half the height. Levels above
          // 1 are held at full height and go into the path with the clipping colour, and the floor
          // of 0.5 keeps faint sound visible as a 1 point line.
          const float r = std::max(static_cast<float>(std::sqrt(std::min(v, 1.0))) * half, 0.5f);
          (v > 1 ? wave.loud : wave.quiet).addRect(gfx::Rect::makeXYWH(x, mid - r, 1.5f, 2 * r));
        }
        wave.pathsHalf = soundHalf;
        wave.pathsMade = true;
      }
      // One fill per colour: a column each costs little, a draw each does not.
      for (const auto& [columns, colour] :
           {std::pair{&wave.quiet, base}, std::pair{&wave.loud, clipping}}) {
        if (columns->isEmpty()) continue;
        gfx::Paint paint;
        paint.antiAlias = true;
        paint.color = ui::toColor4f(colour);
        // The same columns come back at every repaint of a steady view.
        ui::drawKeptPath(canvas, *columns, paint);
      }
    }
  }

  if (core::isRetimable(ctx_.doc().project, layer) && core::retimeSettings(layer).freeze)
    painter.fillRect(bar, withAlpha(theme(0), 96));

  if (ctx_.edits().rippleCutting() && ctx_.marks().rippleLayer() == layer.id &&
      ctx_.marks().rippleComp() == ctx_.activeComp()) {
    const float m =
        xAtFrame(static_cast<double>(core::timeToFrame(ctx_.marks().rippleStart(), rate)));
    const float p = xAtFrame(static_cast<double>(ctx_.playback().frame()));
    // The playhead may be on either side of the ripple start, so the ends are ordered first and
    // then cut to the bar. A span outside the bar comes out with no positive width and is not
    // filled.
    const gfx::Rect span{std::max(bar.left, std::min(m, p)), bar.top,
                         std::min(bar.right, std::max(m, p)), bar.bottom};
    if (span.width() > 0) painter.fillRect(span, withAlpha(theme(28), 89));
    painter.fillRect(gfx::Rect::makeXYWH(m - 1, bar.top - 1, 2, bar.height() + 2), theme(18));
    painter.drawDiamond(m, bar.top, 8, theme(18), 0);
  }

  const bool overBar = bar.contains(mouse);
  // Trim grips show on hover, but not during a drag or a ripple cut.
  if (overBar && dragMode_ == DragNone && !ctx_.edits().rippleCutting()) {
    painter.fillRoundRect(gfx::Rect::makeXYWH(bar.left + 2, cy - 5, 2, 10), 1,
                          withAlpha(theme(18), 153));
    painter.fillRoundRect(gfx::Rect::makeXYWH(bar.right - 4, cy - 5, 2, 10), 1,
                          withAlpha(theme(18), 153));
  }

  if (tall) {
    // During a fade drag the handles stay visible even when the pointer leaves the bar.
    const bool showHandles = overBar || (dragMode_ == DragFade && fadeDrag_.layer == layer.id);
    const double inSeconds = core::toSeconds(layer.in);
    const double len = std::max(0.0, core::secondsBetween(layer.in, layer.out));
    const double fps = rate.den != 0 ? static_cast<double>(rate.num) / rate.den : 0;
    // Takes seconds counted from the layer's in point, as do the fade lengths below.
    const auto xOf = [&](double s) { return xAtFrame((s + inSeconds) * fps); };
    const auto fades = [&](const core::LayerFade& fade, bool sound, const gfx::Rect& half) {
      const double fin = std::clamp(std::isnan(fade.fadeIn) ? 0.0 : fade.fadeIn, 0.0, len);
      // The fade in is served first and the fade out gets what is left: with a length of 10, a
      // fade in of 7 and a fade out of 5, the latter is shown as 3. This keeps the two ramps from
      // overlapping.
      const double fout = std::clamp(std::isnan(fade.fadeOut) ? 0.0 : fade.fadeOut, 0.0, len - fin);
      const auto f = [&](double s) {
        const core::Time t = core::saturatingAdd(layer.in, core::secondsToTime(s));
        return core::fadeFactor(fade, layer.in, layer.out, t, sound);
      };
      const auto dragged = [&](int which) {
        return dragMode_ == DragFade && fadeDrag_.layer == layer.id && fadeDrag_.sound == sound &&
               fadeDrag_.which == which;
      };
      // Draws one fade between A and Z and registers the handle on its curve. An empty fade
      // returns at once and so has no curve handle, only the corner one added further down.
      const auto ramp = [&](double A, double Z, int which) {
        if (!(Z > A)) return;
        const float xA = xOf(A), xZ = xOf(Z);
        // About one segment per 2 points, with at least 2 and at most 400: a ramp 100 points wide
        // gets 50 segments and 51 points. The cap bounds the work when zoomed far in.
        const int n = static_cast<int>(std::clamp(std::trunc((xZ - xA) / 2.0), 2.0, 400.0));
        std::vector<gfx::Point> pts;
        pts.reserve(static_cast<std::size_t>(n) + 1);
        for (int k = 0; k <= n; ++k) {
          const double s = A + k * (Z - A) / n;
          // A factor of 1 lies on the top edge of the half and 0 on its bottom.
          pts.push_back({xOf(s), half.bottom - static_cast<float>(f(s)) * half.height()});
        }
        gfx::Path fill;
        // Closes along the top edge, so the dark area is the part above the curve, what the fade
        // takes away.
        fill.moveTo(xA, half.top);
        for (const gfx::Point& p : pts)
          fill.lineTo(p);
        fill.lineTo(xZ, half.top).close();
        gfx::Paint paint;
        paint.antiAlias = true;
        paint.color = ui::toColor4f(withAlpha(theme(0), 0x8C));
        canvas.drawPath(fill, paint);
        gfx::Path line;
        line.addPoly(pts, false);
        gfx::Paint stroke;
        stroke.antiAlias = true;
        stroke.setStroke(1.5f);
        stroke.color = ui::toColor4f(withAlpha(theme(18), 0xCC));
        canvas.drawPath(line, stroke);
        // The handle sits on the curve halfway through the fade in time, so it moves with the
        // shape of the curve.
        const double sm = (A + Z) / 2;
        const float dx = xOf(sm), dy = half.bottom - static_cast<float>(f(sm)) * half.height();
        const gfx::Rect hit = gfx::Rect::makeXYWH(dx - 6, dy - 6, 12, 12);
        const bool hot = hit.contains(mouse) || dragged(which);
        if (showHandles || hot) painter.fillCircle(dx, dy, hot ? 4.5f : 3.5f, theme(hot ? 22 : 18));
        // Registered even when the handle is not drawn, with the half it belongs to.
        fadeHandles_.push_back({layer.id, sound, which, hit, half});
      };
      // The numbers name the handle: 0 and 1 are the ends of the fade in and fade out, 2 and 3
      // their curves. The drag state uses the same ones.
      ramp(0, fin, 2);
      ramp(len - fout, len, 3);
      for (int which : {0, 1}) {
        const float x = xOf(which == 0 ? fin : len - fout);
        const float top = half.top;
        const gfx::Rect hit = gfx::Rect::makeXYWH(x - 6, top - 3, 12, 11);
        const bool hot = hit.contains(mouse) || dragged(which);
        const double length = which == 0 ? fin : fout;
        // A fade that has a length keeps its corner mark, fainter, without hover; one without a
        // length shows it on hover or drag.
        if (showHandles || hot || length > 0) {
          // The box extends into the layer from either side, so with no fade it still lies inside
          // the bar's ends.
          const gfx::Rect box = which == 0 ? gfx::Rect::makeXYWH(x, top, 7, 7)
                                           : gfx::Rect::makeXYWH(x - 7, top, 7, 7);
          painter.fillRoundRect(box, 1.5f,
                                hot ? theme(22) : withAlpha(theme(18), showHandles ? 0xE6 : 0x80));
        }
        fadeHandles_.push_back({layer.id, sound, which, hit, half});
      }
    };
    // The flag passed here reaches core::fadeFactor and the hit areas, which keeps picture and
    // sound handles of one layer apart.
    if (picture) fades(layer.pictureFade, false, pictureHalf);
    if (hasSound) fades(layer.soundFade, true, soundHalf);
    if (split)
      painter.fillRect({bar.left + 4, cy - 0.5f, bar.right - 4, cy + 0.5f},
                       withAlpha(theme(0), 128));
  }

  canvas.restoreToCount(saved);
  return bar;
}

} // namespace tarn::app
