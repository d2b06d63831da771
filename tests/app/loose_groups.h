#pragma once
// The state's command groups made over loose parts: the new layers and
// effects, the layer edits and the analysis jobs, each handing on to the
// quiet commands as the state's hand on to the state. A panel test whose
// panel runs these commands builds its context from here.
#include "app/loose_parts.h"
#include "app/state/analysis_jobs.h"
#include "app/state/layer_creation.h"
#include "app/state/layer_edits.h"

namespace tarn::app::testing {

struct LooseGroups {
  LooseGroups(LooseParts& parts, QuietCommands& quiet)
      : quiet(quiet), selecting(parts.doc, quiet, parts.selection, parts.viewOptions),
        creation({parts.doc, parts.navigation, parts.selection, parts.viewerTools, parts.dialogs,
                  parts.preferences, parts.marks},
                 {quiet, quiet, selecting, quiet, quiet}),
        edits({parts.doc, parts.navigation, parts.selection, parts.playback, parts.viewOptions,
               parts.marks},
              {quiet, quiet, selecting}),
        analysis(parts.doc, parts.navigation, quiet, quiet, quiet, quiet) {}

  // The quiet commands with these groups in their place.
  PanelCommands commands() {
    return {quiet, quiet, creation, quiet, quiet, quiet, quiet, analysis, quiet, quiet,  quiet,
            edits, quiet, quiet,    quiet, quiet, quiet, quiet, selecting, quiet, quiet, edits};
  }

  QuietCommands& quiet;
  PartSelection selecting;
  LayerCreation creation;
  LayerEdits edits;
  AnalysisJobs analysis;
};

// A panel test's ground with the groups in place: `context` runs them.
class LooseGroupsTest : public LooseTest {
protected:
  LooseGroups groups{parts, quiet};
  PanelContext context{parts.parts(), groups.commands()};
};

} // namespace tarn::app::testing
