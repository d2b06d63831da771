// The rows of buttons and notes under the parameters of the effects that
// start an analysis or an AI job, and what a press on their buttons calls.
#include "app/properties/property_ui.h"
#include "app/properties/row_style.h"
#include "app/state/panel_context.h"
#include "app/state/viewer_commands.h"
#include "audio/library.h"
#include "audio/mix_plan.h"
#include "core/model/retime.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {
namespace {

using namespace row_style;

// The measures a row's painting shares: g is the left edge of its content, h the row's height, e
// the height of its buttons and top the y where they begin.
struct Layout {
  float g, h, e, top;
};

// Buttons are at most 22 high and centred in the row: a row of 30 gives e = 22 and a top 4 below
// the row's, while a row of 20 gives e = 16 and a top 2 below.
Layout layoutOf(const gfx::Rect& rect, float indent) {
  const float h = rect.height(), e = std::min(22.0f, h - 4);
  return {rect.left + indent, h, e, rect.top + (h - e) / 2};
}

void button(ui::Painter& painter, const gfx::Rect& box, int fill, const std::string& label,
            int text) {
  painter.fillRoundRect(box, 8, themeColour(fill));
  painter.drawText(label, box, kFontStrong, themeColour(text), ui::Align::Center);
}

void progressBar(ui::Painter& painter, const gfx::Rect& box, double fraction,
                 const std::string& label) {
  // NaN has to be caught before the clamp: it compares false with both limits, so std::clamp would
  // hand it on and the bar's width would become NaN.
  const double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  painter.fillRoundRect(box, 8, themeColour(cBox));
  painter.fillRoundRect(
      {box.left, box.top, box.left + box.width() * static_cast<float>(f), box.bottom}, 8,
      withAlpha(themeColour(cAccent), 0x70));
  painter.drawText(label, box, kFontStrong, themeColour(cText), ui::Align::Center);
}

// A running job's bar, labelled with what it does and how far it is, and the
// cross beside it that cancels the job; returns the cross for its press.
gfx::Rect progressWithCross(ui::Painter& painter, const Layout& l, const gfx::Rect& box,
                            double fraction, const std::string& doing, const gfx::Point& mouse) {
  progressBar(painter, box, fraction,
              doing + "\u2026 " + std::to_string(progressPercent(fraction)) + " %");
  // The cross takes up 6 + l.e to the right of the bar. Callers subtract that from the width they
  // give the bar, so the two fit the row together.
  const gfx::Rect cross{box.right + 6, l.top, box.right + 6 + l.e, l.top + l.e};
  ui::drawIcon(painter, ui::Icon::Close, cross, themeColour(cross.contains(mouse) ? cText : cDim),
               10);
  return cross;
}

// Paints below the row, starting at its bottom edge, and returns the height from paintWrappedText.
// Callers add it to l.h, so a row's result covers its buttons and its note.
float note(ui::Painter& painter, const std::string& text, const gfx::Rect& rect, float g) {
  return paintWrappedText(painter, text,
                          {g, rect.bottom, rect.right - 8, rect.bottom + rect.height()});
}

} // namespace

// The whole percent shown in labels, held within 0 to 100: 0.456 gives 46, 1.3 gives 100 and NaN
// gives 0.
int progressPercent(double fraction) {
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  return static_cast<int>(std::lround(f * 100));
}

std::string interpolationNote(bool ready, std::optional<std::int64_t> missing,
                              std::optional<std::int64_t> total) {
  if (ready) return "The AI frames are ready. Press again after changing Speed or Curve.";
  // Counts are shown just when both are known and part of the frames exist: 12 missing of 48 reads
  // "12 of 48". With 48 of 48 missing nothing has been made yet, and the general hint below
  // applies.
  if (missing && total && *missing < *total)
    return std::to_string(*missing) + " of " + std::to_string(*total) +
           " AI frames missing - the viewer shows the nearest source frames there.";
  return "The viewer shows the nearest source frames until you press Interpolate.";
}

// Paints the Cut button with its note and returns the height used. As in the other rows, a button
// can be pressed only once its box is in actionButtons_; its number there picks the case in
// actionPress.
float PropertyUi::paintAutoCutRow(ui::Painter& painter, const PanelContext& ctx,
                                  const core::PropertyRef& ref, const gfx::Rect& rect,
                                  float indent) {
  const Layout l = layoutOf(rect, indent);
  const bool disabledNow = ctx.analysis().isAutoCutRunning() || ctx.analysis().isAiBusy();
  const float W = std::clamp(rect.right - 8 - l.g, 80.0f, 140.0f);
  const gfx::Rect box{l.g, l.top, l.g + W, l.top + l.e};
  // While a cut or an AI job runs the button is drawn faint and not recorded, so a press on it
  // starts nothing.
  if (disabledNow) {
    button(painter, box, cBoxHover, "Cut", cFaint);
  } else {
    button(painter, box, box.contains(mouse_) ? cButtonHover : cBoxHover, "Cut", cText);
    actionButtons_.push_back({box, ref.layer, ref.effect, 21, false});
  }
  return l.h + note(painter,
                    "Cuts the layer wherever the shot changes. A higher Sensitivity finds softer "
                    "cuts too.",
                    rect, l.g);
}

// Set Markers has three states: ready when no marker job runs, "Listening" when the job is for
// this layer, and faint when it is for another one. Remove stays available in all three.
float PropertyUi::paintAutoMarkerRow(ui::Painter& painter, const PanelContext& ctx,
                                     const core::PropertyRef& ref, const gfx::Rect& rect,
                                     float indent) {
  const Layout l = layoutOf(rect, indent);
  const bool listening = ctx.analysis().isAutoMarkerRunningFor(ref.layer);
  const bool idle = !ctx.analysis().isAutoMarkerRunning();
  const gfx::Rect set{l.g, l.top, l.g + 120, l.top + l.e};
  const bool lit = !listening && idle && set.contains(mouse_);
  button(painter, set,
         lit         ? cButtonHover
         : listening ? cBox
                     : cBoxHover,
         listening ? "Listening\u2026" : "Set Markers", idle || listening ? cText : cFaint);
  // Recorded only when no marker job runs on any layer, so a second one can't be started from here
  // while the first is listening.
  if (idle) actionButtons_.push_back({set, ref.layer, ref.effect, 26, false});
  const gfx::Rect remove{l.g + 126, l.top, l.g + 210, l.top + l.e};
  button(painter, remove, remove.contains(mouse_) ? cButtonHover : cBoxHover, "Remove", cText);
  actionButtons_.push_back({remove, ref.layer, ref.effect, 27, false});
  return l.h;
}

// Shows the progress bar with its cross while this layer is being captioned, else the button. A
// captions job on another layer leaves the button visible but faint and without a press.
float PropertyUi::paintCaptionsRow(ui::Painter& painter, const PanelContext& ctx,
                                   const core::PropertyRef& ref, const gfx::Rect& rect,
                                   float indent) {
  const Layout l = layoutOf(rect, indent);
  const bool running = ctx.analysis().isCaptioning(ref.layer);
  const bool free = !ctx.analysis().isCaptionsJobRunning();
  // Room for the cross is taken off even when none is drawn, so the button and the bar that
  // replaces it have the same width.
  const float W = std::clamp(rect.right - 8 - l.g - l.e - 6, 80.0f, 168.0f);
  const gfx::Rect box{l.g, l.top, l.g + W, l.top + l.e};
  if (running) {
    const gfx::Rect cross =
        progressWithCross(painter, l, box, ctx.analysis().captionsProgress(), "Listening", mouse_);
    actionButtons_.push_back({cross, ref.layer, ref.effect, 25, false});
  } else {
    button(painter, box, free && box.contains(mouse_) ? cButtonHover : cBoxHover,
           "Generate Captions", free ? cText : cFaint);
    if (free) actionButtons_.push_back({box, ref.layer, ref.effect, 24, false});
  }
  return l.h + note(painter,
                    "Hears the words and lays them in as text layers on top, in time with the "
                    "sound.",
                    rect, l.g);
}

// Returns 0, and so takes no space, unless the property exists and its value at the current time
// is the integer 3. A keyframed mode can therefore make the row come and go as the playhead moves.
float PropertyUi::paintFrameInterpolationRow(ui::Painter& painter, const PanelContext& ctx,
                                             const core::PropertyRef& ref, const gfx::Rect& rect,
                                             float indent) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p) return 0;
  const core::Value v = p->keyframeValueAt(ctx.time().currentTime());
  // get_if points into v, so v has to stay a named local for as long as mode is read.
  const auto* mode = std::get_if<std::int64_t>(&v);
  if (!mode || *mode != 3) return 0;
  const Layout l = layoutOf(rect, indent);
  const bool ready = ctx.analysis().aiFramesReady(ref.layer);
  const bool busy = ctx.analysis().isAiBusy();
  const float W = std::clamp(rect.right - 8 - l.g, 80.0f, 140.0f);
  const gfx::Rect box{l.g, l.top, l.g + W, l.top + l.e};
  button(painter, box, !busy && box.contains(mouse_) ? cButtonHover : cBoxHover,
         ready ? "Interpolated" : "Interpolate",
         busy    ? cFaint
         : ready ? cText2
                 : cText);
  // The button stays pressable when the frames are ready, since a changed Speed or Curve calls for
  // another run. Only a busy AI job takes the press away.
  if (!busy) actionButtons_.push_back({box, ref.layer, ref.effect, 20, false});
  const std::string text = interpolationNote(ready, ctx.analysis().aiFramesMissing(ref.layer),
                                             ctx.analysis().aiFramesTotal(ref.layer));
  return l.h + note(painter, text, rect, l.g);
}

// One row serves two kinds of tracking: the AI mask effect and, for other effects, point tracking.
// The mask flag goes into each button recorded here, and actionPress uses it to choose between the
// two sets of calls.
float PropertyUi::paintAiMaskRow(ui::Painter& painter, const PanelContext& ctx,
                                 const core::PropertyRef& ref, const gfx::Rect& rect,
                                 float indent) {
  const Layout l = layoutOf(rect, indent);
  const core::Layer* layer = ctx.doc().project.findLayer(ref.comp, ref.layer);
  const core::EffectInstance* effect = layer ? layer->findEffect(ref.effect) : nullptr;
  const bool mask = effect && effect->effect == "tarn.aiMask";
  float noteHeight = 0;
  if (mask) noteHeight = note(painter, "The AI model for AI Mask isn't installed.", rect, l.g);
  const bool running =
      mask ? ctx.analysis().isMaskTracking(ref.effect) : ctx.analysis().isTracking();
  if (running) {
    // Leaves room for the cancel button and its 6-pixel gap, but keeps the bar at least 80 wide in
    // a narrow row.
    const float right = std::max(rect.right - 8 - l.e - 6, l.g + 80);
    const gfx::Rect box{l.g, l.top, right, l.top + l.e};
    const double f = mask ? ctx.analysis().aiMaskProgress() : ctx.analysis().trackingProgress();
    progressBar(painter, box, f, "Tracking\u2026 " + std::to_string(progressPercent(f)) + " %");
    const gfx::Rect cancel{right + 6, l.top, right + 6 + l.e, l.top + l.e};
    painter.fillRoundRect(cancel, 8,
                          themeColour(cancel.contains(mouse_) ? cButtonHover : cBoxHover));
    ui::drawIcon(painter, ui::Icon::Close, cancel, themeColour(cText), 10);
    actionButtons_.push_back({cancel, ref.layer, ref.effect, 3, mask});
    return l.h + noteHeight;
  }
  // A job of either kind switches off the buttons of both, so point tracking and mask tracking are
  // not started over each other from this row.
  const bool off = ctx.analysis().isTrackingJobRunning() || ctx.analysis().isAiMaskTracking();
  // n counts the wide buttons: Pick and Clear for a mask, Clear alone otherwise. It is also the
  // number of 6-pixel gaps, as each wide button has one between itself and the three segments.
  const float n = mask ? 2.0f : 1.0f;
  const float space = std::max(rect.right - 8 - l.g, 0.0f) - 6 * n;
  // Segments get a third of what is left after 40 for each wide button, and the wide buttons share
  // the rest. For a mask with 300 available, space is 288, s is 69.3 held to 40, and w is (288 -
  // 120) / 2 = 84; 84 + 6 + 120 + 6 + 84 fills the 300.
  const float s = std::clamp((space - 40 * n) / 3, 26.0f, 40.0f);
  const float w = std::clamp((space - 3 * s) / n, 40.0f, 110.0f);
  float x = l.g;
  if (mask) {
    const gfx::Rect pick{x, l.top, x + w, l.top + l.e};
    // Highlights Pick while the viewer's pick belongs to this effect. The test against 0 keeps a
    // zero id from counting as a match.
    if (ctx.viewerTools().aiMaskPickEffect() == ref.effect && ref.effect != 0) {
      painter.fillRoundRect(pick, 8, withAlpha(themeColour(cAccent), 0x50));
      painter.drawText("Pick", pick, kFontStrong, themeColour(cAccent), ui::Align::Center);
    } else {
      button(painter, pick, !off && pick.contains(mouse_) ? cButtonHover : cBoxHover, "Pick",
             off ? cFaint : cText);
    }
    if (!off) actionButtons_.push_back({pick, ref.layer, ref.effect, 4, true});
    x += w + 6;
  }
  const gfx::Rect segments{x, l.top, x + 3 * s, l.top + l.e};
  painter.fillRoundRect(segments, 8, themeColour(cBoxHover));
  struct Segment {
    int kind;
    const char* tip;
  };
  // Listed in screen order, left to right. The kinds are the numbers actionPress switches on, so
  // moving an entry changes its place but not what it does; the chevrons below go by position and
  // have to move with it.
  const Segment kinds[] = {{0, "Track backwards"}, {5, "Track both ways"}, {1, "Track forwards"}};
  for (int k = 0; k < 3; ++k) {
    const gfx::Rect seg{x + s * k, l.top, x + s * (k + 1), l.top + l.e};
    if (!off && seg.contains(mouse_)) painter.fillRoundRect(seg, 8, themeColour(cButtonHover));
    if (k > 0)
      painter.drawLine(seg.left - 0.5f, l.top + 5, seg.left - 0.5f, l.top + l.e - 5,
                       themeColour(cOutline), 1);
    const float cx = (seg.left + seg.right) / 2;
    const std::uint32_t icon = themeColour(off ? cFaint : cText);
    const auto chevron = [&](ui::Icon id, float left) {
      ui::drawIcon(painter, id, {left, seg.top, left + 14, seg.bottom}, icon, 10);
    };
    if (k == 0) chevron(ui::Icon::ChevronLeft, cx - 7);
    // Each chevron box is 14 wide, so these span cx - 12 to cx + 2 and cx - 2 to cx + 12: a pair
    // centred on the segment and overlapping by 4.
    if (k == 1) {
      chevron(ui::Icon::ChevronLeft, cx - 12);
      chevron(ui::Icon::ChevronRight, cx - 2);
    }
    if (k == 2) chevron(ui::Icon::ChevronRight, cx - 7);
    // The tooltip is recorded even while the buttons are off, unlike the press below it.
    tooltips_.push_back({seg, kinds[k].tip});
    if (!off) actionButtons_.push_back({seg, ref.layer, ref.effect, kinds[k].kind, mask});
  }
  x = segments.right + 6;
  const gfx::Rect clear{x, l.top, x + w, l.top + l.e};
  button(painter, clear, !off && clear.contains(mouse_) ? cButtonHover : cBoxHover, "Clear",
         off ? cFaint : cText);
  if (!off) actionButtons_.push_back({clear, ref.layer, ref.effect, 2, mask});
  return l.h + noteHeight;
}

// Paints a status note and no button. It returns 0 when the effect is missing or disabled, the
// layer has no footage with audio, the composition is not found or there is no sound library, and
// also once the isolated voice is ready.
float PropertyUi::paintVoiceIsolationRow(ui::Painter& painter, const PanelContext& ctx,
                                         const core::PropertyRef& ref, const gfx::Rect& rect,
                                         float indent) {
  const core::Layer* layer = ctx.doc().project.findLayer(ref.comp, ref.layer);
  const core::EffectInstance* effect = layer ? layer->findEffect(ref.effect) : nullptr;
  const core::FootageData* footage = layer ? core::footageOf(ctx.doc().project, *layer) : nullptr;
  const core::CompData* comp = ctx.doc().project.findComp(ref.comp);
  if (!effect || !effect->enabled || !footage || !footage->audio || !comp ||
      !ctx.analysis().hasSoundLibrary())
    return 0;
  // Stays 0 when the effect has no "voice.model" parameter or it holds something other than an
  // integer.
  std::int64_t model = 0;
  for (const core::Property& p : effect->params)
    if (p.match == "voice.model")
      if (const auto* i = std::get_if<std::int64_t>(&p.value)) model = *i;
  // Only the part of the layer inside the composition counts: a layer from -50 to 400 in a
  // composition 300 long is asked for from 0 to 300.
  const core::Time from = std::max<core::Time>(layer->in, 0);
  const core::Time to = std::min(layer->out, comp->duration);
  const auto [lo, hi] = audio::valueRange(ctx.doc().project, *layer, from, to);
  const std::shared_ptr<const audio::Clip> clip =
      ctx.analysis().isolatedVoice(footage->path, static_cast<int>(model), lo, hi);
  std::string text;
  // failed is looked at only together with ready. A null clip or one not yet ready falls through
  // to the progress text, with 0 % for the null one.
  if (clip && clip->ready && !clip->failed) return 0;
  if (clip && clip->ready && clip->failed)
    text = "The voice couldn't be isolated (is the model installed?) - the original plays";
  else
    text = "Isolating the voice \u00B7 " +
           std::to_string(progressPercent(clip ? double(clip->progress.load()) : 0.0)) +
           " % - the original plays until it's done";
  // With no button above it the text starts inside the row itself, and its height alone is the
  // result.
  const float g = rect.left + indent;
  return paintWrappedText(painter, text, {g, rect.top + 2, rect.right - 8, rect.bottom});
}

float PropertyUi::paintVoiceoverRow(ui::Painter& painter, const PanelContext& ctx,
                                    const core::PropertyRef& ref, const gfx::Rect& rect,
                                    float indent) {
  const Layout l = layoutOf(rect, indent);
  const bool running = ctx.analysis().isSpeaking(ref.layer);
  const float W = std::clamp(rect.right - 8 - l.g - l.e - 6, 80.0f, 168.0f);
  const gfx::Rect box{l.g, l.top, l.g + W, l.top + l.e};
  // The bar and its cross appear only for the layer being spoken; the cross is recorded as 23,
  // which cancels the job.
  if (running) {
    const gfx::Rect cross =
        progressWithCross(painter, l, box, ctx.analysis().voiceoverProgress(), "Speaking", mouse_);
    actionButtons_.push_back({cross, ref.layer, ref.effect, 23, false});
  } else {
    button(painter, box, cBoxHover, "Generate Voiceover", cFaint);
  }
  return l.h + note(painter,
                    "AI Voiceover needs its voice model (models/kokoro in the installation).", rect,
                    l.g);
}

// Carries out a recorded button. The case numbers have to match those recorded with the boxes,
// where first is the layer and second the effect. A kind not listed returns false, which tells the
// caller that nothing was done.
bool PropertyUi::actionPress(const PanelContext& ctx, const ActionButton& b) {
  const core::ObjectId layer = b.first, effect = b.second;
  // Maps the segment kinds to the tracking direction: 0 is backwards, 1 forwards, and 5, both
  // ways, becomes 2. Other kinds also get 2 but never use it.
  const int direction = b.kind == 0 ? 0 : b.kind == 1 ? 1 : 2;
  switch (b.kind) {
  case 0:
  case 1:
  case 5:
    if (b.flag)
      ctx.analysis().trackAiMask(layer, effect, direction);
    else
      ctx.analysis().trackPoints(layer, effect, direction);
    break;
  case 2:
    if (b.flag)
      ctx.analysis().clearAiMask(layer, effect);
    else
      ctx.analysis().clearTrack(layer, effect);
    break;
  case 3:
    if (b.flag)
      ctx.analysis().cancelAiMaskTracking();
    else
      ctx.analysis().cancelTracking();
    break;
  case 4:
    ctx.analysis().pickAiMask(layer, effect);
    break;
  case 10:
    // Works as a toggle: a press while this effect's mask is being drawn ends the drawing and
    // returns to tool 0; otherwise drawing starts for this effect.
    if (ctx.viewerTools().maskDrawEffect() == effect) {
      ctx.viewerToolCommands().endMaskDrawing();
      ctx.viewerTools().setTool(0);
    } else {
      ctx.viewerToolCommands().startMaskDrawing(layer, effect);
    }
    break;
  case 11: {
    // The group lives until the closing brace, so the change below is undone as one step under
    // this name.
    core::Document::UndoGroup group(ctx.doc(), "Clear Mask");
    ctx.doc().setValue({ctx.activeComp(), layer, effect, "polyMask.path"}, core::Path{},
                       ctx.time().currentTime());
    break;
  }
  case 12: {
    // Has to be worked out before the calls below, which end the drawing and set the tool, layer
    // and effect it is read from.
    const bool already = ctx.viewerToolCommands().isDrawingMask() &&
                         ctx.viewerTools().pathEditLayer() == layer &&
                         ctx.viewerTools().pathEditEffect() == effect;
    ctx.viewerToolCommands().endMaskDrawing();
    ctx.viewerTools().setTool(0);
    // A layer that is already selected keeps the others selected with it; one that is not becomes
    // the whole selection.
    if (!ctx.selection().isLayerSelected(layer))
      ctx.selection().setLayerSelection(ctx.selection().selectedLayer(), {layer});
    ctx.selection().setSelectedLayer(layer);
    ctx.viewerTools().setPathEditEffect(effect);
    // A second press on the same effect sets the layer to 0 and so turns path editing off again.
    ctx.viewerTools().setPathEditLayer(already ? 0 : layer);
    break;
  }
  case 20:
    ctx.analysis().interpolateFrames(layer);
    break;
  case 21:
    ctx.analysis().startAutoCut(layer);
    break;
  case 23:
    ctx.analysis().cancelVoiceover();
    break;
  case 24:
    ctx.analysis().startCaptions(layer, effect);
    break;
  case 25:
    ctx.analysis().cancelCaptions();
    break;
  case 26:
    ctx.analysis().startAutoMarker(layer, effect);
    break;
  case 27:
    // Replacing the layer's automatic markers with an empty list removes them.
    ctx.doc().replaceAutoMarkers(ctx.activeComp(), layer, {});
    break;
  default:
    return false;
  }
  return true;
}

} // namespace tarn::app
