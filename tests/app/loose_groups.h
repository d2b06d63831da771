#pragma once
// The state's command groups made over loose parts: the new layers and
// effects, the layer edits and the analysis jobs, each handing on to the
// quiet commands as the state's hand on to the state. A panel test whose
// panel runs these commands builds its context from here.
#include "app/loose_parts.h"
#include "app/loose_preview.h"
#include "app/state/analysis_jobs.h"
#include "app/state/copy_paste.h"
#include "app/state/layer_creation.h"
#include "app/state/layer_edits.h"
#include "app/state/state_owners.h"
#include "audio/library.h"
#include "preview/preview.h"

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

// The sound clips the engines decode; no device hears the volume.
class EngineSound final : public SoundCommands {
public:
  explicit EngineSound(Engines& engines) : engines_(engines) {}
  void applyVolume() override {}
  audio::Library* soundClips() const override { return engines_.soundLibrary(); }

private:
  Engines& engines_;
};

// What the state keeps beside the groups, over the same loose parts: the
// engines (sound clips, the preview and its cache) and the clipboard.
struct LooseKeeping {
  LooseKeeping(LooseParts& parts, LooseGroups& groups)
      : parts(parts), groups(groups),
        copyPaste(parts.doc, parts.navigation, groups.quiet, parts.selection, groups.selecting,
                  parts.file, groups.quiet, groups.edits) {}

  // The groups' commands with the engines, their sound and the clipboard in
  // place of the quiet ones.
  PanelCommands commands() {
    const PanelCommands c = groups.commands();
    return PanelCommands{c.status,  c.time,      c.layers,   c.project,     c.rendering,
                         sound,     engines,     c.analysis, c.viewerTools, c.fileDialogs,
                         copyPaste, c.edits,     c.comps,    engines,       c.items,
                         c.footage, c.picks,     c.scripts,  c.selecting,   engines,
                         c.history, c.navigating};
  }

  // A preview made over these commands, as the shell makes the state's.
  Preview& makePreview() {
    return makeLoosePreview(PanelContext(parts.parts(), commands()), engines);
  }

  LooseParts& parts;
  LooseGroups& groups;
  Engines engines;
  EngineSound sound{engines};
  CopyPaste copyPaste;
};

// The groups' ground with the engines and the clipboard kept as well.
class LooseKeepingTest : public LooseGroupsTest {
protected:
  LooseKeeping keeping{parts, groups};
  PanelContext keptContext{parts.parts(), keeping.commands()};
};

} // namespace tarn::app::testing
