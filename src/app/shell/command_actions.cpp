/*
 * Maps command ids to actions on the shell host and holds the actions that need more than one
 * call. An id is tried as an extension command, then as a property letter, then in the action
 * table, and the first match ends the search. The layer actions look up the active composition and
 * selected layer afresh on each call, and return without an edit when the layer is gone. Edits go
 * through the document, and those made of several steps share one undo group so that a single undo
 * takes them back.
 */
#include "app/shell/command_actions.h"

#include "app/shell/shell_host.h"
#include "core/document/document.h"
#include "core/model/layer_size.h"
#include "core/model/retime.h"
#include "preview/preview.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app {
namespace {

constexpr core::EaseHandle kEaseIn{1.0 / 3.0, 0.0};
constexpr core::EaseHandle kEaseOut{2.0 / 3.0, 1.0};

// ---- actions that are more than one call ----

void stepFrames(ShellHost& host, std::int64_t delta) {
  // Clamped here as well, so no host steps outside the composition and
  // the sum cannot overflow.
  const std::int64_t last = std::max<std::int64_t>(host.time().frameCount() - 1, 0);
  // The playhead is clamped before delta is added, the sum after it. With 100 frames and the
  // playhead at 95, a step of 10 gives 105 and lands on 99; with no frames, last is 0 and so is
  // the result.
  const std::int64_t frame = std::clamp<std::int64_t>(host.playheadFrame(), 0, last);
  host.time().setFrame(std::clamp<std::int64_t>(frame + delta, 0, last));
}

void reportRefusal(ShellHost& host, core::Document& doc, std::string_view what) {
  // Taking the reason here lets the status line say why the edit was refused; an empty reason
  // leaves the bare message without a colon.
  const std::string reason = doc.takeRefusal();
  host.status().setStatus(std::string(what) + (reason.empty() ? std::string() : ": " + reason));
}

bool hasMarkerAt(const core::CompData& comp, core::Time t) {
  // Times are compared exactly, so a marker moved by the smallest amount no longer matches the
  // selected time.
  return std::any_of(comp.markers.begin(), comp.markers.end(),
                     [t](const core::Marker& m) { return m.t == t; });
}

// The selection holds a marker's time. A marker that is gone (undone, moved)
// is no selection, so the key reaches the layers as the user sees them.
void deleteMarkerOrLayers(ShellHost& host) {
  const core::Time marker = host.selectedMarkerTime();
  // Zero is a valid marker time, so only a negative value means that no marker is selected.
  if (marker >= 0) {
    // Cleared before the lookup, so the selection is dropped whether the marker still exists or
    // not, and the next press reaches the layers.
    host.setSelectedMarkerTime(-1);
    const core::CompData* comp = host.document().project.findComp(host.activeComp());
    if (comp && hasMarkerAt(*comp, marker)) {
      host.document().removeMarker(host.activeComp(), marker);
      return;
    }
  }
  host.edits().deleteSelectedLayers();
}

void purgeMemory(ShellHost& host) {
  if (Preview* preview = host.preview()) preview->clearCaches(true);
  host.status().setStatus("Purged all memory");
}

void setWorkArea(ShellHost& host, bool atStart) {
  core::Document& doc = host.document();
  const core::ObjectId comp = host.activeComp();
  const core::CompData* data = doc.project.findComp(comp);
  if (!data) return;
  // These are copies: nothing changes in the composition until the document accepts both edges
  // together.
  auto [start, end] = core::workAreaRange(*data);
  // The end is the start of the frame after the playhead, so the playhead's
  // own frame stays inside the work area. A new edge that passes the other
  // one moves that one to the composition's edge, so the work area keeps at
  // least the playhead's frame instead of being refused.
  if (atStart) {
    // With a work area from 2 s to 5 s and the playhead at 6 s, the start becomes 6 s and the end,
    // now behind it, moves to the composition's duration.
    start = host.time().currentTime();
    if (end <= start) end = data->duration;
  } else {
    // With the playhead on frame 10 the end is the start of frame 11. If the old start is at or
    // past that, the work area begins at 0 instead.
    end = host.time().frameToTime(host.playheadFrame() + 1);
    if (start >= end) start = 0;
  }
  if (!doc.setWorkArea(comp, start, end)) reportRefusal(host, doc, "Couldn't set the work area");
}

using Action = void (*)(ShellHost&);

// A plain function pointer keeps the table constexpr, so the lambdas in it cannot capture;
// whatever an action needs has to come through the host.
struct CommandAction {
  std::string_view id;
  Action run;
};

// Searched from the top by exact id, so a second row with the same id would never run. Functions
// named here must be declared above the table: reverseSelectedLayer and removeAllEffects come from
// the header, the others from this namespace.
constexpr CommandAction kActions[] = {
    {"file.newProject", [](ShellHost& h) { h.status().windowServices().showNewProjectDialog(); }},
    {"file.open", [](ShellHost& h) { h.project().showOpenDialog(); }},
    {"file.save", [](ShellHost& h) { h.shell().save(); }},
    {"file.saveAs", [](ShellHost& h) { h.shell().showSaveDialog(); }},
    {"file.import", [](ShellHost& h) { h.items().showImportDialog(); }},
    {"file.render", [](ShellHost& h) { h.status().windowServices().showPanel("@render"); }},
    {"file.quit", [](ShellHost& h) { h.shell().requestQuit(); }},
    {"edit.undo", [](ShellHost& h) { h.history().undo(); }},
    {"edit.redo", [](ShellHost& h) { h.history().redo(); }},
    {"edit.cut", [](ShellHost& h) { h.clipboard().cut(); }},
    {"edit.copy", [](ShellHost& h) { h.clipboard().copy(); }},
    {"edit.paste", [](ShellHost& h) { h.clipboard().paste(); }},
    {"edit.duplicate", [](ShellHost& h) { h.edits().duplicateSelectedLayers(); }},
    {"edit.selectAll", [](ShellHost& h) { h.selecting().selectAllLayers(); }},
    {"edit.delete", deleteMarkerOrLayers},
    {"edit.purge", purgeMemory},
    {"comp.new", [](ShellHost& h) { h.layers().newComp(); }},
    {"comp.settings", [](ShellHost& h) { h.status().windowServices().showPanel("@compsettings"); }},
    {"comp.marker", [](ShellHost& h) { h.layers().addMarkerAtPlayhead(); }},
    {"comp.workStart", [](ShellHost& h) { setWorkArea(h, true); }},
    {"comp.workEnd", [](ShellHost& h) { setWorkArea(h, false); }},
    {"layer.newText", [](ShellHost& h) { h.layers().addTextLayer(true); }},
    {"layer.newSolid", [](ShellHost& h) { h.layers().addSolid(); }},
    {"layer.newAdjustment", [](ShellHost& h) { h.layers().addAdjustmentLayer(); }},
    {"layer.newCamera", [](ShellHost& h) { h.layers().addCamera(); }},
    {"layer.newLight", [](ShellHost& h) { h.layers().addLight(); }},
    {"layer.precompose", [](ShellHost& h) { h.edits().precomposeSelected(); }},
    {"layer.split", [](ShellHost& h) { h.edits().splitSelectedLayers(); }},
    {"tool.rippleCut", [](ShellHost& h) { h.edits().setRippleCut(!h.edits().rippleCutting()); }},
    {"layer.reverse", reverseSelectedLayer},
    {"effect.removeAll", removeAllEffects},
    {"anim.hold", [](ShellHost& h) { h.status().windowServices().runAction("anim.hold"); }},
    {"view.fit", [](ShellHost& h) { h.status().windowServices().runAction("view.fit"); }},
    {"anim.easyEase",
     [](ShellHost& h) { h.status().windowServices().easeSelectedKeys(kEaseIn, kEaseOut); }},
    {"time.play", [](ShellHost& h) { h.comps().togglePlayback(); }},
    {"time.prevFrame", [](ShellHost& h) { stepFrames(h, -1); }},
    {"time.nextFrame", [](ShellHost& h) { stepFrames(h, 1); }},
    {"time.prev10", [](ShellHost& h) { stepFrames(h, -10); }},
    {"time.next10", [](ShellHost& h) { stepFrames(h, 10); }},
    {"time.start", [](ShellHost& h) { h.time().setFrame(0); }},
    {"time.end",
     [](ShellHost& h) { h.time().setFrame(std::max<std::int64_t>(h.time().frameCount() - 1, 0)); }},
    {"render.cancel", [](ShellHost& h) { h.rendering().cancelRender(); }},
    {"tool.select", [](ShellHost& h) { h.setCurrentTool(0); }},
    {"tool.pen", [](ShellHost& h) { h.setCurrentTool(7); }},
};

struct PropsLetter {
  std::string_view id;
  char letter;
};

// Kept apart from the action table because these commands also pass on whether Shift was added,
// which an Action has no parameter for.
constexpr PropsLetter kPropsLetters[] = {
    {"props.position", 'P'}, {"props.anchor", 'A'},  {"props.scale", 'S'},
    {"props.rotation", 'R'}, {"props.opacity", 'T'}, {"props.animated", 'U'},
    {"props.effects", 'E'},
};

} // namespace

// True means that the id was recognised, not that the action changed anything: an action may
// return early, and an "ext." id counts as handled without a check that such an extension command
// exists.
bool runCommand(ShellHost& host, std::string_view id, bool viaShiftAdd) {
  if (id.starts_with("ext.")) {
    host.status().windowServices().runExtensionCommand(std::string(id));
    return true;
  }
  for (const PropsLetter& props : kPropsLetters)
    if (id == props.id) {
      host.status().windowServices().revealProperties(props.letter, viaShiftAdd);
      return true;
    }
  for (const CommandAction& action : kActions)
    if (id == action.id) {
      action.run(host);
      return true;
    }
  return false;
}

void toggleRetimeFlag(ShellHost& host, core::ObjectId retimeEffect, std::string_view key) {
  core::Document& doc = host.document();
  const core::ObjectId comp = host.activeComp();
  const core::ObjectId layerId = host.selectedLayer();
  const core::Layer* layer = doc.project.findLayer(comp, layerId);
  if (!layer) return;
  // A missing parameter, or one that holds no bool, counts as off, so the first toggle turns it
  // on.
  bool on = false;
  if (const core::Property* p = layer->retimeParam(key))
    if (const bool* value = std::get_if<bool>(&p->value)) on = *value;
  doc.setValue(core::PropertyRef{comp, layerId, retimeEffect, std::string(key)}, !on,
               host.time().currentTime());
}

void resetSpeed(ShellHost& host, core::ObjectId retimeEffect) {
  core::Document& doc = host.document();
  const core::ObjectId comp = host.activeComp();
  const core::ObjectId layer = host.selectedLayer();
  if (!doc.project.findLayer(comp, layer)) return;
  const core::Time t = host.time().currentTime();
  // The group lives to the end of the function and so encloses both edits. The literals carry the
  // types of the values: a double for the speed, a 64-bit integer for the curve.
  core::Document::UndoGroup step(doc, "Reset Speed");
  doc.setValue(core::PropertyRef{comp, layer, retimeEffect, "time.speed"}, 100.0, t);
  doc.setValue(core::PropertyRef{comp, layer, retimeEffect, "time.curve"}, std::int64_t{0}, t);
}

void reverseSelectedLayer(ShellHost& host) {
  core::Document& doc = host.document();
  const core::ObjectId comp = host.activeComp();
  const core::ObjectId layerId = host.selectedLayer();
  const core::Layer* layer = doc.project.findLayer(comp, layerId);
  if (!layer || !core::hasTimedFootage(doc.project, *layer)) return;
  // Read before the effect may be added. A layer without the parameter is not reversed yet, so its
  // new value is true; otherwise it is the opposite of the stored one.
  bool reverse = true;
  if (const core::Property* p = layer->retimeParam("time.reverse"))
    if (const bool* on = std::get_if<bool>(&p->value)) reverse = !*on;
  const core::Time t = host.time().currentTime();
  core::Document::UndoGroup step(doc, "Reverse");
  // The call may add the effect to the layer, so the layer pointer is not used after it. An id of
  // 0 means there is no effect to set, and the function ends.
  const core::ObjectId effect = doc.retimeEffect(comp, layerId, true);
  if (effect == 0) return;
  doc.setValue(core::PropertyRef{comp, layerId, effect, "time.reverse"}, reverse, t);
}

void removeAllEffects(ShellHost& host) {
  core::Document& doc = host.document();
  const core::ObjectId comp = host.activeComp();
  const core::ObjectId layerId = host.selectedLayer();
  const core::Layer* layer = doc.project.findLayer(comp, layerId);
  if (!layer) return;
  // The ids first: each removal changes the layer's list.
  std::vector<core::ObjectId> effects;
  for (const core::EffectInstance& effect : layer->effects)
    effects.push_back(effect.id);
  core::Document::UndoGroup step(doc, "Remove All Effects");
  for (const core::ObjectId effect : effects)
    doc.removeEffect(comp, layerId, effect);
}

void splitSelectedText(ShellHost& host, bool letters) {
  const std::vector<core::ObjectId> made =
      host.document().splitText(host.activeComp(), host.selecting().selectedLayers(), letters);
  // An empty result keeps the current selection instead of clearing it.
  if (!made.empty()) host.selectLayers(made);
}

void openPrecomp(ShellHost& host, core::ObjectId layerId) {
  const core::Layer* layer = host.document().project.findLayer(host.activeComp(), layerId);
  if (!layer || !host.document().project.findComp(layer->source)) return;
  // Subtracting the layer's start turns outer time into the source's time: with the playhead at 5
  // s and a layer that starts at 2 s, the source opens at 3 s.
  host.navigating().openComp(layer->source, true, host.time().currentTime() - layer->start);
}

} // namespace tarn::app
