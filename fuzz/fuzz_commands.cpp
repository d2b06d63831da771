// Script commands on a small project: each input line is a command and its
// argument object. Every command that makes an undo step is undone and
// redone, and each must give back exactly the project before and after.
#include "core/document/document.h"
#include "core/model/transform_sets.h"
#include "effects/catalog/catalogue.h"
#include "fuzz_check.h"
#include "script/api.h"
#include "script/host.h"

#include <array>
#include <exception>

using namespace tarn;

namespace {

// Edits of the project only: no files, no host dialogs, no engines.
constexpr std::array kCommands = {
    "comp.addLayer",      "comp.addMarker",     "comp.removeMarker",
    "comp.settings",      "comp.workArea",      "effect.add",
    "effect.remove",      "effect.set",         "layer.duplicate",
    "layer.remove",       "layer.set",          "layer.shift",
    "layer.split",        "project.createComp", "project.createFolder",
    "project.moveItems",  "project.removeItem", "project.renameItem",
    "prop.addModifier",   "prop.removeKey",     "prop.removeModifier",
    "prop.reset",         "prop.set",           "prop.setAnimated",
    "prop.setExpression", "prop.setKey",        "prop.setKeys",
    "prop.setModifier",   "grade.set",          "text.setStyle",
};

// Ids link the parts: layer 3 draws its source from item 2, the solid, while text layer 4 sets no
// source. Both layers last as long as the composition, item 1.
core::Project smallProject() {
  core::Project p;
  core::CompData c;
  c.duration = 10 * core::kTicksPerSecond;
  core::Layer solid;
  solid.id = 3;
  solid.name = "Back";
  solid.kind = core::LayerKind::Solid;
  solid.source = 2;
  solid.out = c.duration;
  solid.transform = core::defaultTransformProperties({100, 100}, {1920, 1080});
  core::Layer text;
  text.id = 4;
  text.name = "Title";
  text.kind = core::LayerKind::Text;
  text.out = c.duration;
  text.transform = core::defaultTransformProperties({0, 0}, {1920, 1080});
  c.layers = {solid, text};
  p.items.push_back(core::Item{1, "Main", 0, c});
  p.items.push_back(core::Item{2, "Solid", 0, core::SolidData{{1, 0, 0, 1}, 100, 100}});
  // Above the ids 1 to 4 used here, so an id handed out from it cannot clash with them.
  p.nextId = 10;
  return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static runs the install once per process, on the first input; the comma expression only
  // gives it a value to hold.
  static const bool installed = (effects::installCatalogue(), true);
  (void)installed;
  // Built anew for each input, so a failing input replays without the ones that ran before it.
  core::Document doc(smallProject());
  script::Host host;
  script::Api api;
  api.document = &doc;
  api.host = &host;
  std::string_view input = fuzz::text(data, size);
  // At most four lines are run, and an empty line uses up one of the four.
  for (int n = 0; n < 4 && !input.empty(); ++n) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    // Without the npos test, end + 1 would wrap to 0 and the last line would be read again.
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) continue;
    // The first byte picks the command: 'A' is 65, and 65 % 30 is 5, "effect.add". The cast keeps
    // bytes above 127 from depending on the sign of char. Adding or reordering entries changes
    // what saved inputs run.
    const std::string_view command =
        kCommands[static_cast<unsigned char>(line[0]) % kCommands.size()];
    const std::string_view arguments = line.substr(1);
    const core::Project before = doc.project;
    const std::size_t steps = doc.history().size();
    try {
      script::dispatch(api, command, arguments);
    } catch (const std::exception&) {
      // A refusal: the command must not have left a half-made step.
    }
    fuzz::check(doc.groupDepth() == 0, "a command left an undo group open");
    // Equal size alone proves nothing, since a full history may not grow; the items must match
    // too.
    if (doc.history().size() == steps && doc.project.items == before.items) continue;
    fuzz::check(doc.history().size() == steps + 1 ||
                    doc.history().size() == core::Document::kHistoryLimit,
                "a command made more than one step");
    // Copied before the undo, to compare with the redo. The redo also leaves the command's result
    // in place for the next line to build on.
    const core::Project after = doc.project;
    fuzz::check(doc.undo(), "a command's step cannot be undone");
    fuzz::check(doc.project.items == before.items,
                "undo does not give back the project before the command");
    fuzz::check(doc.redo(), "a command's step cannot be redone");
    fuzz::check(doc.project.items == after.items,
                "redo does not give back the project after the command");
  }
  return 0;
}
