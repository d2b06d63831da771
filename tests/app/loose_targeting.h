#pragma once
// The edit targeting made over loose parts, and a panel context whose
// viewer's tools and picks are it while every other command stays quiet:
// for the tests of rows and panels that start picks or mask drawing.
#include "app/loose_parts.h"
#include "app/state/edit_targeting.h"
#include "app/state/state_owners.h"

namespace tarn::app::testing {

struct LooseTargeting {
  LooseTargeting(LooseParts& parts, QuietCommands& quiet)
      : targeting(parts.doc, parts.navigation, quiet, parts.selection, parts.viewerTools,
                  parts.viewOptions, parts.preferences, quiet, parts.startUp, engines) {}

  // The quiet commands of `quiet`, but the targeting's viewer tools and picks.
  PanelContext context(LooseParts& parts, QuietCommands& quiet) {
    return context(parts, quiet.commands());
  }

  // The commands `c`, but the targeting's viewer tools and picks.
  PanelContext context(LooseParts& parts, const PanelCommands& c) {
    return PanelContext(
        parts.parts(),
        PanelCommands{c.status,    c.time,     c.layers,  c.project,     c.rendering, c.sound,
                      c.pictures,  c.analysis, targeting, c.fileDialogs, c.clipboard, c.edits,
                      c.comps,     c.cache,    c.items,   c.footage,     targeting,   c.scripts,
                      c.selecting, c.proxies,  c.history, c.navigating});
  }

  // The renderers of the picks and of one layer's pixels.
  Engines engines;
  EditTargeting targeting;
};

} // namespace tarn::app::testing
