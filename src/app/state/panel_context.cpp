/*
 * Gives a panel its access to the state by turning two bundles of references into stored pointers,
 * which the accessors in the header hand out again.
 */
#include "app/state/panel_context.h"

namespace tarn::app {

// The addresses are those of the objects referred to, not of the bundles, so the bundles may be
// temporaries while the objects must outlive the context. The pointers have no default values: a
// new one must be set here too.
PanelContext::PanelContext(const PanelParts& parts, const PanelCommands& commands)
    : doc_(&parts.doc), navigation_(&parts.navigation), selection_(&parts.selection),
      playback_(&parts.playback), viewerTools_(&parts.viewerTools),
      preferences_(&parts.preferences), dialogs_(&parts.dialogs),
      renderSettings_(&parts.renderSettings), effectDrag_(&parts.effectDrag),
      startUp_(&parts.startUp), status_(&commands.status), time_(&commands.time),
      layers_(&commands.layers), project_(&commands.project), rendering_(&commands.rendering),
      sound_(&commands.sound), viewOptions_(&parts.viewOptions), textMarking_(&parts.textMarking),
      paintCounters_(&parts.paintCounters), clock_(&parts.clock),
      pictures_(&commands.pictures), propertyRows_(&parts.propertyRows),
      analysis_(&commands.analysis), viewerToolCommands_(&commands.viewerTools),
      fileDialogs_(&commands.fileDialogs), clipboard_(&commands.clipboard), marks_(&parts.marks),
      itemDrag_(&parts.itemDrag), commandTable_(&parts.commandTable), edits_(&commands.edits),
      comps_(&commands.comps), cache_(&commands.cache), items_(&commands.items),
      footage_(&commands.footage), picks_(&commands.picks), scripts_(&commands.scripts),
      selecting_(&commands.selecting), proxies_(&commands.proxies), history_(&commands.history),
      navigating_(&commands.navigating) {}

} // namespace tarn::app
