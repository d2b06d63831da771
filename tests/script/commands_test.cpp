// Main paths and error texts of the commands, against a real Document and
// the recording host.
#include "core/io/item_record.h"
#include "fixture.h"

#include <gtest/gtest.h>

namespace tarn::script::testing {
namespace {

// Drives the script commands by name with JSON arguments and checks the JSON that comes back, the
// document, its undo history and what reached the host. f.run makes calls that should work;
// f.error returns the refusal text, which is empty when the call went through. Steps within a test
// build on one another, so moving one can change the ids, layer counts or keys that later lines
// expect. Refusal tables go through expectRefusals, which compares the document before and after,
// and with() adds or overwrites keys in a copy, so one base argument object serves many calls.
json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

struct ErrorCase {
  const char* command;
  json args;
  std::string error;
};

// Every refusal names its reason and leaves the project untouched.
void expectRefusals(Fixture& f, const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    // Taken anew for each case, so a table can run on a document that earlier steps have changed,
    // and a case that alters something fails under its own command.
    std::int64_t revision = f.doc.revision();
    std::size_t steps = f.doc.history().size();
    std::string e = f.error(c.command, c.args);
    if (c.error.back() == '*') {
      // rfind from position 0 can match at the very start only, so this asks whether e begins with
      // the text before the star. "prop.set: [json.exception.*" pins the command and the kind of
      // error and leaves the JSON library's own number and wording open.
      EXPECT_EQ(e.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.command << " " << c.args << ": " << e;
    } else {
      EXPECT_EQ(e, c.error) << c.command << " " << c.args;
    }
    // The revision is compared as well as the history size, since a change to the document that
    // adds no undo step would leave the size as it was.
    EXPECT_EQ(f.doc.revision(), revision) << c.command << " " << c.args;
    EXPECT_EQ(f.doc.history().size(), steps) << c.command;
  }
}

TEST(AppCommands, LogAlertAndUndoGroups) {
  Fixture f;
  std::vector<std::string> apiLog;
  // Line breaks come out as spaces, so one message stays one line: "a\nb" arrives as "a b", and
  // the log text below turns its "\r" into a space too.
  f.run("app.alert", {{"text", "a\nb"}});
  EXPECT_EQ(f.host.alerts, (std::vector<std::string>{"a b"}));
  // Once api.log is set it takes the messages in place of the host, which is why host.logged must
  // stay empty below.
  f.api.log = [&](const std::string& t) { apiLog.push_back(t); };
  f.run("app.log", {{"text", "to api\r"}});
  EXPECT_EQ(apiLog, (std::vector<std::string>{"to api "}));
  EXPECT_TRUE(f.host.logged.empty());

  // Nested groups make one step named after the outer one. The single undo below must therefore
  // bring the name back from "N" to "Ctrl", and the second redo finds nothing left and answers
  // false instead of failing.
  f.run("undo.begin", {{"name", "Outer"}});
  f.run("undo.begin", {{"name", "Inner"}});
  f.run("layer.set", {{"comp", kComp}, {"layer", kNullLayer}, {"name", "N"}});
  f.run("undo.end");
  f.run("undo.end");
  EXPECT_EQ(f.lastStepName(), "Outer");
  EXPECT_EQ(f.run("undo.undo"), true);
  EXPECT_EQ(f.doc.project.findLayer(kComp, kNullLayer)->name, "Ctrl");
  EXPECT_EQ(f.run("undo.redo"), true);
  EXPECT_EQ(f.run("undo.redo"), false);
  // Both groups are closed by now, so one more undo.end has nothing to end. A number for 'text' is
  // refused, not turned into text, and a missing 'text' gives the same message.
  expectRefusals(f, {{"undo.end", json::object(), "no undo group is open"},
                     {"app.log", {{"text", 1}}, "'text' must be text"},
                     {"app.alert", json::object(), "'text' must be text"}});
}

TEST(ProjectCommands, ItemsAndRecords) {
  Fixture f;
  json items = f.run("project.items");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[2], (json{{"id", kVideo}, {"name", "clip.mov"}, {"parent", kFolder}, {"type", "video"}}));
  EXPECT_EQ(f.run("project.item", {{"item", kComp}}),
            (json{{"id", kComp}, {"name", "Main"}, {"parent", 0}, {"type", "comp"}}));
  // Whether a file is missing and how its proxy stands are the host's answers, not fields of the
  // item. That is how proxyState can read "queued" while proxy, the item's own path, is still
  // null.
  f.host.missing = {kVideo};
  f.host.proxyWord = "queued";
  json clip = f.run("project.item", {{"item", kVideo}});
  EXPECT_EQ(clip["fps"], 25.0);
  EXPECT_EQ(clip["duration"], 4.0);
  EXPECT_EQ(clip["missing"], true);
  EXPECT_EQ(clip["proxy"], nullptr);
  EXPECT_EQ(clip["proxyState"], "queued");
  json still = f.run("project.item", {{"item", kImage}});
  EXPECT_EQ(still["type"], "image");
  // A still has no duration or frame rate at all: the keys are left out, not set to null, so a
  // script can test for them with a plain lookup.
  EXPECT_FALSE(still.contains("duration"));
  EXPECT_FALSE(still.contains("fps"));
  json solid = f.run("project.item", {{"item", kSolidItem}});
  EXPECT_EQ(solid["color"], json::array({1.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ(solid["width"], 100);
  EXPECT_EQ(f.run("footage.missing"), json::array({kVideo}));
}

TEST(ProjectCommands, HostServices) {
  Fixture f;
  // Commands that name a file need this permission or a path the user picked. It is set first so
  // that the refusals further down come from the host and the argument checks, not from the file
  // check.
  f.api.filesAllowed = true;
  f.run("project.save");
  f.host.importId = 42;
  EXPECT_EQ(f.run("project.import", {{"path", "/m/a.png"}}), 42);
  EXPECT_EQ(f.host.lastPath, "/m/a.png");
  f.run("footage.createProxy", {{"item", kVideo}});
  f.run("footage.replace", {{"item", kVideo}, {"path", "/m/b.mov"}});
  f.host.relinked = 3;
  EXPECT_EQ(f.run("footage.relink", {{"item", kVideo}, {"path", "/m/c.mov"}}), 3);
  f.run("project.open", {{"path", "/m/p.tarn"}});
  // Compared before the refusals below, whose calls would add further names to the list. It also
  // shows that each of these commands reaches the host once and in order.
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"save", "importFile", "createProxy", "replaceFootage",
                                                    "relinkFootage", "openProject"}));
  // From here the host fails. An id of 0 stands for a failed import and a count of 0 for a failed
  // relink, while succeed covers the calls that answer yes or no.
  f.host.importId = 0;
  f.host.relinked = 0;
  f.host.succeed = false;
  // Cases with their own text are stopped before the host is asked: a comp is no footage, an image
  // can't have a proxy, and -1 or 1e30 can't be an id. The others pass on the host's reason word
  // for word.
  expectRefusals(f, {
                        {"project.save", json::object(), "host refused"},
                        {"project.open", {{"path", "/m/p.tarn"}}, "host refused"},
                        {"project.import", {{"path", "/m/a.png"}}, "host refused"},
                        {"footage.replace", {{"item", kVideo}, {"path", "/m/b"}}, "host refused"},
                        {"footage.replace", {{"item", kComp}, {"path", "/m/b"}}, "\"Main\" is no footage"},
                        {"footage.relink", {{"item", kVideo}, {"path", "/m/b"}}, "host refused"},
                        {"footage.relink", {{"item", 99}, {"path", "/m/b"}}, "no project item 99"},
                        {"footage.createProxy", {{"item", kImage}}, "only videos have proxies"},
                        {"footage.createProxy", {{"item", kVideo}}, "host refused"},
                        {"project.item", {{"item", -1}}, "'item' must be an id"},
                        {"project.item", {{"item", 1e30}}, "'item' must be an id"},
                    });
  // A host that fails without giving a reason still mustn't leave the script with an empty error,
  // which would read as success. The command then makes its own text from the path.
  f.host.failure = "";
  EXPECT_EQ(f.error("project.import", {{"path", "/m/a.png"}}), "couldn't import /m/a.png");
}

TEST(ProjectCommands, BaseHostRefusesWithItsTexts) {
  Fixture f;
  Host base;
  // The plain Host takes the place of the recording one, so the texts below are those of its
  // default methods. The arguments must be valid, or a check ahead of the host would answer first.
  f.api.host = &base;
  f.api.filesAllowed = true;
  expectRefusals(f, {
                        {"project.save", json::object(), "Saving isn't available here"},
                        {"project.open", {{"path", "/p"}}, "Opening projects isn't available here"},
                        {"project.import", {{"path", "/p"}}, "Importing isn't available here"},
                        {"comp.renderFrame", {{"comp", kComp}, {"path", "/p.png"}}, "Rendering isn't available here"},
                        {"comp.export", {{"comp", kComp}}, "Exporting isn't available here"},
                        {"footage.replace", {{"item", kVideo}, {"path", "/p"}}, "Replacing footage isn't available here"},
                        {"footage.relink", {{"item", kVideo}, {"path", "/p"}}, "Relinking footage isn't available here"},
                        {"footage.createProxy", {{"item", kVideo}}, "Proxies are made in the app"},
                    });
  std::string error;
  // These three are called on the host itself, not through a command. A host that doesn't offer
  // them returns false and fills in the error text.
  EXPECT_FALSE(base.aiCaptions(1, 2, error));
  EXPECT_EQ(error, "AI Captions run in the app");
  EXPECT_FALSE(base.autoCut(1, 2, error));
  EXPECT_EQ(error, "Auto Cut runs in the app");
  EXPECT_FALSE(base.aiMaskTrack(1, 2, 3, false, error));
  EXPECT_EQ(error, "AI Mask runs in the app");
  EXPECT_EQ(base.runningJobs(), "nothing running");
  EXPECT_EQ(base.proxyState(kVideo), "none");
  EXPECT_EQ(f.run("project.item", {{"item", kVideo}})["proxyState"], "none");
}

TEST(CompCommands, OpenCompTimeAndSelections) {
  Fixture f;
  EXPECT_EQ(f.run("comp.active"), nullptr);
  f.run("comp.setActive", {{"comp", kComp}});
  EXPECT_EQ(f.run("comp.active"), kComp);
  // The stored id now belongs to a folder. comp.active looks the id up as a comp and answers null,
  // the same as when nothing is open, instead of handing out an id that other commands would
  // refuse.
  f.host.storedComp = kFolder;
  EXPECT_EQ(f.run("comp.active"), nullptr);
  f.host.storedComp = kComp;
  f.run("comp.setTime", {{"time", 1.5}});
  // Scripts speak in seconds, the host in whole ticks: 1.5 seconds is three halves of
  // kTicksPerSecond, and comp.time turns it back into exactly 1.5.
  EXPECT_EQ(f.host.storedTime, core::kTicksPerSecond * 3 / 2);
  EXPECT_EQ(f.run("comp.time"), 1.5);
  f.run("comp.setSelection", {{"layers", json::array({kNullLayer, kSolidLayer})}});
  EXPECT_EQ(f.run("comp.selection"), json::array({kNullLayer, kSolidLayer}));
  // A single id is taken as a list of one, so the host still receives a vector.
  f.run("comp.setSelection", {{"layers", kNullLayer}});
  EXPECT_EQ(f.host.storedSelection, (std::vector<core::ObjectId>{kNullLayer}));

  // Times are matched to keys with a small tolerance and stored as the key's own time. 0.01 is
  // close enough to the key at 0 and is stored as 0, while 1.02 in the table below is too far from
  // the key at 1 and is refused.
  f.run("comp.setSelectedKeys",
        {{"keys", json::array({{{"layer", kSolidLayer}, {"match", "transform.opacity"}, {"times", {0.01, 1}}}})}});
  ASSERT_EQ(f.host.storedKeys.size(), 1u);
  EXPECT_EQ(f.host.storedKeys[0].times, (std::vector<core::Time>{0, core::kTicksPerSecond}));
  // The keys come back in seconds, and an effect that wasn't given is written out as null, so the
  // entry has the same shape for layer and effect properties.
  EXPECT_EQ(f.run("comp.selectedKeys"),
            json::array({{{"layer", kSolidLayer}, {"effect", nullptr}, {"match", "transform.opacity"}, {"times", {0.0, 1.0}}}}));

  // The case with comp 9 also names a property "x" that the layer doesn't have. The answer about
  // the open comp shows that the comp is compared before the property is looked up.
  expectRefusals(f, {
                        {"comp.setActive", {{"comp", kFolder}}, "no comp 4"},
                        {"comp.setTime", {{"time", 1e12}}, "'time' is out of range"},
                        {"comp.setTime", json::object(), "'time' must be a number"},
                        {"comp.setSelection", {{"layers", {kNullLayer, 77}}}, "no layer 77 in comp 1"},
                        {"comp.setSelection", json::object(), "comp.setSelection: [json.exception.*"},
                        {"comp.setSelectedKeys",
                         {{"keys", json::array({{{"layer", kSolidLayer}, {"match", "transform.opacity"}, {"times", {1.02}}}})}},
                         "\"transform.opacity\" has no key at 1.02"},
                        {"comp.setSelectedKeys",
                         {{"keys", json::array({{{"comp", 9}, {"layer", kSolidLayer}, {"match", "x"}, {"times", {1}}}})}},
                         "keys can be selected in the open comp only"},
                        {"comp.setSelectedKeys",
                         {{"keys", json::array({{{"layer", kSolidLayer}, {"match", "nope"}, {"times", {1}}}})}},
                         "no property \"nope\" on layer \"Back\""},
                    });
  // expectRefusals watches the document only, and selections live in the host. These two lines
  // check that the refused calls left the earlier selection and keys as they were.
  EXPECT_EQ(f.host.storedSelection, (std::vector<core::ObjectId>{kNullLayer}));
  EXPECT_EQ(f.host.storedKeys.size(), 1u);
  // With no comp open, an empty selection is still accepted, since there is no layer to look up.
  // One layer id is enough to need a comp, and the text then names comp 0.
  f.host.storedComp = 0;
  EXPECT_EQ(f.error("comp.setSelection", {{"layers", json::array()}}), "");
  EXPECT_EQ(f.error("comp.setSelection", {{"layers", {kNullLayer}}}), "no comp 0");
}

TEST(CompCommands, ReadingAComp) {
  Fixture f;
  json layers = f.run("comp.layers", {{"comp", kComp}});
  // The index counts from 0 in the comp's own layer order, the same numbering layer.set and
  // comp.addLayer take.
  EXPECT_EQ(layers, json::array({{{"id", kSolidLayer}, {"index", 0}, {"kind", "solid"}, {"name", "Back"}},
                                 {{"id", kNullLayer}, {"index", 1}, {"kind", "null"}, {"name", "Ctrl"}}}));
  json renderer = f.run("comp.rendererProperties", {{"comp", kComp}});
  ASSERT_EQ(renderer.size(), 2u);
  EXPECT_EQ(renderer[0]["section"], "renderer");
  EXPECT_EQ(renderer[1], (json{{"match", "physics.gravity"}, {"name", "Gravity"}, {"section", "physics"},
                               {"type", "number"}, {"value", 9.8}}));
  // A comp without markers gives an empty array, not null, so a script can loop over the answer
  // without a check.
  EXPECT_EQ(f.run("comp.markers", {{"comp", kComp}}), json::array());
  expectRefusals(f, {{"comp.layers", {{"comp", 99}}, "no comp 99"},
                     {"comp.markers", {{"comp", kVideo}}, "no comp 5"},
                     {"comp.rendererProperties", json::object(), "'comp' must be an id"}});
}

TEST(CompCommands, RenderAndExport) {
  Fixture f;
  // 7 is a bare tick count that no round number of seconds would give. Without 'time' the frame
  // must be rendered at the host's current time, and this shows it is passed on exactly, not sent
  // through seconds and rounded.
  f.host.storedTime = 7;
  f.api.filesAllowed = true;
  f.run("comp.renderFrame", {{"comp", kComp}, {"path", "/out/a/../f.png"}});
  // The path is normalised before the host sees it: "/out/a/../f.png" becomes "/out/f.png".
  EXPECT_EQ(f.host.lastPath, "/out/f.png");
  EXPECT_EQ(f.host.lastTime, 7);
  f.run("comp.renderFrame", {{"comp", kComp}, {"path", "/out/f.png"}, {"time", 2}});
  EXPECT_EQ(f.host.lastTime, 2 * core::kTicksPerSecond);
  f.run("comp.export", {{"comp", kComp}, {"format", "png"}, {"name", "shot"}});
  EXPECT_EQ(json::parse(f.host.lastOptions)["format"], "png");
  // Export takes a name, not a path, so it works without the file permission. That holds only
  // while the name can't lead out of the folder, hence the refusals of "../x", ".." and a
  // backslash below.
  f.api.filesAllowed = false;
  EXPECT_EQ(f.error("comp.export", {{"comp", kComp}, {"name", "shot"}}), "");
  // The permission is still off here, yet renderFrame with comp 3 answers "no comp 3": the comp is
  // checked before the path.
  expectRefusals(f, {{"comp.export", {{"comp", kComp}, {"name", "../x"}}, "\"../x\" can't be used as a file name"},
                     {"comp.export", {{"comp", kComp}, {"name", ".."}}, "\"..\" can't be used as a file name"},
                     {"comp.export", {{"comp", kComp}, {"name", "a\\b"}}, "\"a\\b\" can't be used as a file name"},
                     {"comp.export", {{"comp", 3}}, "no comp 3"},
                     {"comp.renderFrame", {{"comp", 3}, {"path", "/x"}}, "no comp 3"}});
}

TEST(LayerCommands, InfoAndSet) {
  Fixture f;
  json info = f.run("layer.info", {{"comp", kComp}, {"layer", kSolidLayer}});
  EXPECT_EQ(info["kind"], "solid");
  EXPECT_EQ(info["source"], kSolidItem);
  EXPECT_EQ(info["parent"], nullptr);
  EXPECT_EQ(info["matteMode"], "Alpha");
  EXPECT_EQ(info["blendMode"], "Normal");
  EXPECT_EQ(info["outPoint"], 10.0);
  ASSERT_EQ(info["effects"].size(), 1u);
  EXPECT_EQ(info["effects"][0]["matchName"], "tarn.gaussianBlur");

  f.run("layer.set", {{"comp", kComp}, {"layer", kNullLayer}, {"name", "Boss"}});
  EXPECT_EQ(f.lastStepName().empty(), false);
  // Several fields in one call. The null layer sits at index 1 behind the solid, so index 0 is a
  // real move, and inPoint 1 is in seconds and must arrive as kTicksPerSecond.
  f.run("layer.set", {{"comp", kComp}, {"layer", kNullLayer}, {"visible", false}, {"blendMode", "Multiply"},
                      {"inPoint", 1}, {"index", 0}});
  const core::Layer* l = f.doc.project.findLayer(kComp, kNullLayer);
  EXPECT_EQ(l->name, "Boss");
  EXPECT_FALSE(l->visible);
  EXPECT_EQ(l->mode, core::BlendMode::Multiply);
  EXPECT_EQ(l->in, core::kTicksPerSecond);
  EXPECT_EQ(f.doc.project.layerIndex(kComp, kNullLayer), 0);

  // A matte needs a layer with a picture. The null layer has none, as the refusal below shows, so
  // a text layer is added for it. The comp has three layers from here on.
  core::ObjectId text = f.run("comp.addLayer", {{"comp", kComp}, {"kind", "text"}}).get<core::ObjectId>();
  f.run("layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"matte", text}, {"matteMode", "Luma"}});
  // Looked up again for the other layer. The earlier pointer shouldn't be used past comp.addLayer,
  // which changes the comp's layer list and may move its elements.
  l = f.doc.project.findLayer(kComp, kSolidLayer);
  EXPECT_EQ(l->matte, text);
  EXPECT_EQ(l->matteMode, core::MatteMode::Luma);
  f.run("layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"parent", kNullLayer}});
  EXPECT_EQ(f.doc.project.findLayer(kComp, kSolidLayer)->parent, kNullLayer);
  // A JSON null clears the parent, which the layer stores as id 0. layer.info goes the other way
  // and reports a missing parent as null.
  f.run("layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"parent", nullptr}});
  EXPECT_EQ(f.doc.project.findLayer(kComp, kSolidLayer)->parent, 0);

  // Unchanged 3D switch and unchanged matte: no step.
  std::size_t steps = f.doc.history().size();
  f.run("layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"threeD", false}, {"matteMode", "Luma"}});
  EXPECT_EQ(f.doc.history().size(), steps);

  // With the added text layer the comp has three layers, so index 2 is the last valid one and 3 is
  // just past the end. Blend mode names must match exactly, "normal" isn't "Normal", while
  // comp.addLayer takes its kinds in any case. Equal in and out points are refused because the
  // layer would have no length.
  expectRefusals(f, {
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"blendMode", "normal"}},
                         "unknown blend mode \"normal\""},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"matte", kNullLayer}},
                         "this layer can't have a track matte: a track matte and its layer both need a picture"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"matte", kSolidLayer}},
                         "a layer can't be its own track matte"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"matteMode", "Lumen"}},
                         "matteMode is Alpha, Alpha Inverted, Luma or Luma Inverted"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"inPoint", 5}, {"outPoint", 5}},
                         "the out point must come after the in point"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"index", 3}}, "index out of range"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"index", -1}}, "index out of range"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"index", 1e20}}, "index out of range"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"parent", 99}}, "no layer 99 in comp 1"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"parent", kSolidLayer}},
                         "couldn't parent the layer: a layer can't be its own ancestor"},
                        {"layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"outPoint", 1e12}},
                         "'outPoint' is out of range"},
                        {"layer.set", {{"comp", kComp}, {"layer", 99}}, "no layer 99 in comp 1"},
                        {"layer.info", {{"layer", 2}}, "'comp' must be an id"},
                    });
  // A later failure keeps the earlier steps.
  EXPECT_EQ(f.error("layer.set", {{"comp", kComp}, {"layer", kSolidLayer}, {"name", "Z"}, {"visible", 1}}),
            "'visible' must be true or false");
  // layer.set works through its fields one after another and isn't undone as a whole: the name was
  // already written when 'visible' turned out to be 1, not a boolean. Such a call can't go in
  // expectRefusals, as the document does change.
  EXPECT_EQ(f.doc.project.findLayer(kComp, kSolidLayer)->name, "Z");
}

TEST(CompCommands, InfoAndLayerProperties) {
  Fixture f;
  json info = f.run("comp.info", {{"comp", kComp}});
  EXPECT_EQ(info["name"], "Main");
  EXPECT_EQ(info["fps"], 30.0);
  EXPECT_EQ(info["duration"], 10.0);
  EXPECT_EQ(info["layerCount"], 2);
  EXPECT_EQ(info["workArea"], json::array({0.0, 10.0}));
  EXPECT_EQ(info["renderer"], "Tarn's Rasterizer");
  // Without a layer the command means the comp itself, so both calls must give the same list.
  EXPECT_EQ(f.run("layer.properties", {{"comp", kComp}}), f.run("comp.rendererProperties", {{"comp", kComp}}));
  json fx = f.run("layer.properties", {{"comp", kComp}, {"layer", kSolidLayer}, {"effect", kEffect}});
  // Naming an effect narrows the answer to that effect's properties; the layer's transform isn't
  // mixed in.
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(fx[0]["section"], "effect");
  EXPECT_EQ(fx[0]["match"], "blur.amount");
  json own = f.run("layer.properties", {{"comp", kComp}, {"layer", kSolidLayer}});
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own[0]["section"], "transform");
  EXPECT_EQ(own[1]["match"], "transform.opacity");
  EXPECT_EQ(own[1]["animated"], true);
  // 1 is the id of the comp, so it exists in the project but isn't an effect of this layer. The
  // effect is looked up on the layer, not by id alone.
  expectRefusals(f, {{"comp.info", {{"comp", kFolder}}, "no comp 4"},
                     {"layer.properties", {{"comp", kComp}, {"layer", kSolidLayer}, {"effect", 1}},
                      "no effect 1 on layer \"Back\""}});
}

TEST(CompCommands, AddLayerKinds) {
  Fixture f;
  // Takes args by value so that the comp can be filled in, and returns the new layer's id.
  auto add = [&](json args) {
    args["comp"] = kComp;
    return f.run("comp.addLayer", args).get<core::ObjectId>();
  };
  // Returns a copy of the layer, not a reference, so later calls that add layers don't disturb it.
  // The id must exist, because the result of findLayer is dereferenced unchecked.
  auto layer = [&](core::ObjectId id) { return *f.doc.project.findLayer(kComp, id); };
  // Without an index the new layer goes in at 0, ahead of the others. Kinds, light types and
  // shapes are matched in any case, and a text layer given a text takes its name from it.
  core::ObjectId t = add({{"kind", "Text"}});
  EXPECT_EQ(layer(t).name, "Text");
  EXPECT_EQ(f.doc.project.layerIndex(kComp, t), 0);
  EXPECT_EQ(layer(add({{"kind", "text"}, {"text", "Hello"}})).name, "Hello");
  core::ObjectId s = add({{"kind", "SOLID"}});
  EXPECT_EQ(layer(s).kind, core::LayerKind::Solid);
  EXPECT_EQ(layer(add({{"kind", "light"}, {"type", "spot"}})).name, "Light");
  EXPECT_EQ(layer(add({{"kind", "shape3d"}, {"shape", "TORUS"}})).name, "Torus");
  EXPECT_EQ(layer(add({{"kind", "null"}, {"index", 1.9}})).name, "Null");
  // Each vertex is x and y followed by four handle numbers. The points span 100..300 across and
  // 100..200 down.
  json drawn = {{"closed", true},
                {"v", {{100, 100, 0, 0, 0, 0}, {300, 100, 0, 0, 0, 0}, {300, 200, 0, 0, 0, 0}}}};
  core::ObjectId shape = add({{"kind", "shape"}, {"path", drawn}});
  const core::Property* pos = f.doc.project.findProperty({kComp, shape, 0, "transform.position"});
  ASSERT_NE(pos, nullptr);
  // The path is given in comp pixels but stored around the layer's position, which becomes the
  // middle of the bounds: (100+300)/2 = 200 and (100+200)/2 = 150. The first vertex then has x
  // 100-200 = -100 and the third y 200-150 = 50, so the shape stays where it was drawn.
  EXPECT_EQ(pos->value, core::Value(core::Vec2{200, 150}));
  const core::Property* path = f.doc.project.findProperty({kComp, shape, 0, "shape.path"});
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(std::get<core::Path>(path->value).vertices.size(), 3u);
  EXPECT_EQ(std::get<core::Path>(path->value).vertices[0].x, -100);
  EXPECT_EQ(std::get<core::Path>(path->value).vertices[2].y, 50);
  core::ObjectId item = add({{"kind", "item"}, {"item", kSolidItem}, {"name", "From Item"}});
  EXPECT_EQ(layer(item).source, kSolidItem);
  EXPECT_EQ(layer(item).name, "From Item");

  // Unknown names are answered with the list of valid ones, so a new kind, light type or shape
  // also changes these texts. The huge sizes and indices check that the range is tested on the
  // number as given, before it becomes an integer.
  expectRefusals(f, {
                        {"comp.addLayer", {{"comp", kComp}, {"kind", "sprite"}},
                         "unknown layer kind \"sprite\" (solid, null, text, rectangle, ellipse, shape, camera, light, "
                         "shape3d, adjustment, particles, item)"},
                        {"comp.addLayer", {{"comp", kComp}, {"kind", "light"}, {"type", "laser"}},
                         "unknown light type \"laser\" (Directional, Spot, Point, Environment)"},
                        {"comp.addLayer", {{"comp", kComp}, {"kind", "shape3d"}, {"shape", "Cubes"}},
                         "unknown 3D shape \"Cubes\" (Cube, Sphere, Cylinder, Cone, Torus, Capsule, Pyramid)"},
                        {"comp.addLayer", {{"comp", kComp}, {"kind", "shape"}}, "a shape layer needs its 'path' (comp pixels)"},
                        {"comp.addLayer", {{"comp", kComp}, {"kind", "item"}, {"item", kFolder}}, "a folder can't be a layer"},
                        {"comp.addLayer", {{"comp", kComp}, {"kind", "item"}, {"item", kComp}}, "a comp can't contain itself"},
                        {"comp.addLayer", {{"comp", kComp}, {"kind", "solid"}, {"width", 1e10}},
                         "width and height must be 1..16384"},
                        {"comp.addLayer", {{"comp", kComp}, {"kind", "null"}, {"index", 1e20}}, "index out of range"},
                        {"comp.addLayer", {{"comp", 99}, {"kind", "null"}}, "no comp 99"},
                        {"comp.addLayer", {{"comp", kComp}}, "'kind' must be text"},
                    });
}

TEST(LayerCommands, TimeCopiesAndRemoval) {
  Fixture f;
  // These read the layer before the comp.
  expectRefusals(f, {
                        {"layer.shift", json::object(), "'layer' must be an id"},
                        {"layer.remove", {{"layer", kSolidLayer}}, "'comp' must be an id"},
                        {"layer.split", {{"layer", kSolidLayer}, {"comp", kComp}, {"time", 0}},
                         "the time isn't inside the layer"},
                        {"layer.split", {{"layer", kSolidLayer}, {"comp", kComp}, {"time", 1e12}}, "'time' is out of range"},
                        {"layer.duplicate", {{"layer", 42}, {"comp", kComp}}, "no layer 42 in comp 1"},
                    });
  std::size_t steps = f.doc.history().size();
  // A shift by nothing succeeds with null and adds no undo step, so a script needn't test for zero
  // itself.
  EXPECT_EQ(f.run("layer.shift", {{"layer", kNullLayer}, {"comp", kComp}, {"delta", 0}}), nullptr);
  EXPECT_EQ(f.doc.history().size(), steps);
  f.run("layer.shift", {{"layer", kNullLayer}, {"comp", kComp}, {"delta", 1}});
  EXPECT_EQ(f.doc.project.findLayer(kComp, kNullLayer)->start, core::kTicksPerSecond);
  json copy = f.run("layer.duplicate", {{"layer", kNullLayer}, {"comp", kComp}});
  ASSERT_TRUE(copy.is_number());
  EXPECT_NE(f.doc.project.findLayer(kComp, copy.get<core::ObjectId>()), nullptr);
  // Splitting returns the id of the new part, and the old id stays with the layer, which is
  // removed by it two lines down. 5 lies inside the layer, now a second later than it was.
  json part = f.run("layer.split", {{"layer", kNullLayer}, {"comp", kComp}, {"time", 5}});
  EXPECT_NE(f.doc.project.findLayer(kComp, part.get<core::ObjectId>()), nullptr);
  f.run("layer.remove", {{"layer", kNullLayer}, {"comp", kComp}});
  EXPECT_EQ(f.doc.project.findLayer(kComp, kNullLayer), nullptr);
}

TEST(PropertyCommands, GetSetAndKeys) {
  Fixture f;
  json opacity{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.opacity"}};
  json got = f.run("prop.get", with(opacity, {{"time", 0.5}}));
  // The value is read at the time asked for: halfway between the keys at 0 and 1 second the
  // opacity is 50, though no key holds that value.
  EXPECT_EQ(got["value"], 50.0);
  EXPECT_EQ(got["animated"], true);
  EXPECT_EQ(got["max"], 100.0);
  EXPECT_FALSE(got.contains("options"));
  EXPECT_EQ(f.run("prop.keys", opacity).size(), 2u);

  json rotation{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.rotation"}};
  f.run("prop.set", with(rotation, {{"value", 45}}));
  EXPECT_EQ(f.lastStepName(), "Change Value");
  EXPECT_EQ(f.run("prop.get", rotation)["value"], 45.0);
  json blur{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", kEffect}, {"match", "blur.amount"}};
  f.run("prop.set", with(blur, {{"value", 9}}));
  EXPECT_EQ(f.run("prop.get", blur)["value"], 9.0);
  // A refused value tells the script why.
  f.doc.project.findComp(kComp)->renderer.push_back(
      core::makeProperty("renderer.engine", "Engine", std::int64_t{0}));
  // A light isn't a flat layer, so with it in the comp the engine asked for next can't be chosen.
  // Without this layer that refusal would have no cause.
  f.run("comp.addLayer", {{"comp", kComp}, {"kind", "light"}});
  // Only the start of the text and the reason after the colon are compared; what the message calls
  // the property in between is left open.
  const std::string refused = f.error("prop.set", {{"comp", kComp}, {"match", "renderer.engine"}, {"value", 2}});
  EXPECT_EQ(refused.rfind("couldn't set \"", 0), 0u) << refused;
  EXPECT_NE(refused.find(": Tarn's 2.5D draws flat layers only."), std::string::npos) << refused;
  json samples{{"comp", kComp}, {"match", "renderer.samples"}};
  EXPECT_EQ(f.run("prop.get", samples)["value"], 16.0);

  // The rotation had no keys, so this makes its first one. The interpolation is taken in any case
  // and reported in lower case.
  f.run("prop.setKey", with(rotation, {{"time", 2}, {"value", 90}, {"interpolation", "HOLD"}}));
  EXPECT_EQ(f.lastStepName(), "Set Key");
  json keys = f.run("prop.keys", rotation);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["interpolation"], "hold");
  EXPECT_EQ(keys[0]["time"], 2.0);

  // There is already a key at 1 second. With no 'value' it keeps its 100, and only the ease
  // changes; the count and times of the keys stay the same.
  f.run("prop.setKey", with(opacity, {{"time", 1}, {"easeIn", {0.5, 1}}}));
  keys = f.run("prop.keys", opacity);
  EXPECT_EQ(keys[1]["easeIn"], json::array({0.5, 1.0}));
  EXPECT_EQ(keys[0]["interpolation"], "bezier");
  EXPECT_EQ(keys[1]["value"], 100.0);

  // setKeys replaces the whole list: the keys at 0 and 1 are gone afterwards. The new ones may
  // come in any order, here 3 before 2, and are stored sorted by time.
  f.run("prop.setKeys", with(opacity, 
                            {{"keys", json::array({{{"time", 3}, {"value", 10}}, {{"time", 2}, {"value", 20}, {"interpolation", "bezier"}}})}}));
  EXPECT_EQ(f.lastStepName(), "Edit Keyframes");
  keys = f.run("prop.keys", opacity);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["time"], 2.0);
  EXPECT_EQ(keys[0]["interpolation"], "bezier");
  // Without an ease the handles sit a third of the way in from each end, 1/3 going out and 2/3
  // coming in, for time and value alike. On a bezier that makes a straight line.
  EXPECT_EQ(keys[1]["easeIn"], json::array({2.0 / 3.0, 2.0 / 3.0}));

  // No key at 9 seconds is an answer, false, and not an error.
  EXPECT_EQ(f.run("prop.removeKey", with(opacity, {{"time", 9}})), false);
  EXPECT_EQ(f.run("prop.removeKey", with(opacity, {{"time", 3}})), true);
  EXPECT_EQ(f.lastStepName(), "Delete Keyframe");
  // One key is still left at 2 seconds; switching animation off removes it, which leaves a plain
  // value that prop.set can change.
  f.run("prop.setAnimated", with(opacity, {{"animated", false}}));
  EXPECT_EQ(f.run("prop.keys", opacity).size(), 0u);

  f.run("prop.set", with(opacity, {{"value", 40}}));
  // Reset returns true because 40 differs from the default of 100. The second reset finds the
  // default in place and returns false.
  EXPECT_EQ(f.run("prop.reset", opacity), true);
  EXPECT_EQ(f.lastStepName(), "Reset");
  EXPECT_EQ(f.run("prop.get", opacity)["value"], 100.0);
  // Already at its default: nothing to reset, no step.
  const auto revision = f.doc.revision();
  EXPECT_EQ(f.run("prop.reset", opacity), false);
  EXPECT_EQ(f.doc.revision(), revision);
}

TEST(PropertyCommands, EaseNewKeys) {
  Fixture f;
  f.api.easeNewKeys = true;
  json rotation{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.rotation"}};
  f.run("prop.setKey", with(rotation, {{"time", 1}}));
  json key = f.run("prop.keys", rotation)[0];
  // An eased new key keeps the usual time handles, 2/3 and 1/3, but flattens the value: 1 coming
  // in and 0 going out. The curve arrives and leaves level, where the usual 2/3 and 1/3 would give
  // a straight line.
  EXPECT_EQ(key["easeIn"], json::array({2.0 / 3.0, 1.0}));
  EXPECT_EQ(key["easeOut"], json::array({1.0 / 3.0, 0.0}));
  EXPECT_EQ(key["interpolation"], "bezier");
  // An existing key keeps its handles.
  json opacity{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.opacity"}};
  f.run("prop.setKey", with(opacity, {{"time", 0}, {"value", 5}}));
  EXPECT_EQ(f.run("prop.keys", opacity)[0]["easeOut"], json::array({1.0 / 3.0, 1.0 / 3.0}));
}

TEST(PropertyCommands, Refusals) {
  Fixture f;
  json position{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.position"}};
  // A value of the wrong shape gets a text about the property, while a missing 'value' or 'keys'
  // comes through as the JSON library's own exception with the command's name in front. Missing
  // times are caught earlier with a plain text.
  expectRefusals(f, {
                        {"prop.get", {{"comp", kComp}, {"layer", kSolidLayer}, {"match", "nope"}},
                         "no property \"nope\" on layer \"Back\""},
                        {"prop.get", {{"comp", kComp}, {"match", "nope"}}, "the comp has no setting \"nope\""},
                        {"prop.get", {{"comp", kComp}, {"layer", kSolidLayer}, {"effect", 99}, {"match", "x"}},
                         "no effect 99 on layer \"Back\""},
                        {"prop.get", {{"comp", kComp}, {"layer", kSolidLayer}}, "'match' must be text"},
                        {"prop.set", with(position, {{"value", 5}}), "this property takes a point [x, y]"},
                        {"prop.set", position, "prop.set: [json.exception.*"},
                        {"prop.setKey", with(position, {{"value", {1, 2}}}), "'time' must be a number"},
                        {"prop.setKey", with(position, {{"time", 1e12}}), "'time' is out of range"},
                        {"prop.setKeys", with(position, {{"keys", {{{"time", 1}}}}}), "prop.setKeys: [json.exception.*"},
                        {"prop.setKeys", with(position, {{"keys", {{{"time", 1}, {"value", 3}}}}}),
                         "this property takes a point [x, y]"},
                        {"prop.setAnimated", position, "'animated' must be true or false"},
                        {"prop.removeKey", position, "'time' must be a number"},
                    });
  // A refused command must close any undo group it opened, or later edits would end up inside it.
  // expectRefusals doesn't look at the depth, so it is checked here after the whole table.
  EXPECT_EQ(f.doc.groupDepth(), 0);
}

// A restore brings whole item records in, so without the file permission its
// footage may name only files the project references already or the user
// picked, as importing, replacing or relinking would.
TEST(ItemCommands, RestoreNamesNoFileTheScriptMayNotUse) {
  // The refused file is added at the end. The proxy case shows that it is the file actually
  // refused, not simply the item's main path.
  const std::string refusal = "this extension may only use files the user picks (it needs the "
                              "\"files\" permission in its manifest): ";
  // picked puts path, but not proxy, among the files the user picked; files turns the permission
  // on. An empty error means the restore must go through.
  struct Case {
    const char* name;
    core::ObjectId id; // kVideo again, or a new item
    std::string path, proxy;
    bool picked, files;
    std::string error;
  };
  // Files are compared by path over the whole project, not per item: the second case gives a new
  // video item the path that the image uses, and that is allowed.
  const Case cases[] = {
      {"a rename keeps the file", kVideo, "/media/clip.mov", "", false, false, ""},
      {"a new item of a file the project has", 20, "/media/still.png", "", false, false, ""},
      {"another file", kVideo, "/secret/key.mov", "", false, false, refusal + "/secret/key.mov"},
      {"a new item of another file", 20, "/secret/key.mov", "", false, false,
       refusal + "/secret/key.mov"},
      {"another proxy", kVideo, "/media/clip.mov", "/secret/proxy.mov", false, false,
       refusal + "/secret/proxy.mov"},
      {"a picked file", kVideo, "/secret/key.mov", "", true, false, ""},
      {"with the file permission", 20, "/secret/key.mov", "/secret/proxy.mov", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, since a restore that goes through changes which files the
    // project references and would alter the cases after it.
    Fixture f;
    f.api.filesAllowed = c.files;
    if (c.picked) f.api.pickedFiles = {c.path};
    const core::Project before = f.doc.project;
    // A full copy of the video item, so that apart from the id, name and the two paths it is a
    // record the reader accepts.
    core::Item item = *f.doc.project.findItem(kVideo);
    item.id = c.id;
    item.name = "Restored";
    item.footage()->path = c.path;
    item.footage()->proxy = c.proxy;
    // The order is the complete list of items after the restore; an item left out would be
    // dropped. A new item must therefore be added to it as well as given in "items".
    json order = {kComp, kFolder, kVideo, kImage, kSolidItem};
    if (c.id != kVideo) order.push_back(c.id);
    const std::string e =
        f.error("project.restore",
                {{"items", {core::itemToJsonText(item)}}, {"order", order}, {"nextId", 30}});
    EXPECT_EQ(e, c.error);
    const core::Item* restored = f.doc.project.findItem(c.id);
    if (c.error.empty()) {
      ASSERT_NE(restored, nullptr);
      EXPECT_EQ(restored->footage()->path, c.path);
    } else {
      // Comparing the whole project shows that the refusal came before anything was applied, the
      // name "Restored" included.
      EXPECT_EQ(f.doc.project, before);
    }
  }
}

} // namespace
} // namespace tarn::script::testing

namespace tarn::script::testing {
namespace {

TEST(ItemCommands, CreateRenameMoveRemove) {
  Fixture f;
  // 29.97 is stored as the exact rate 30000/1001, while 12.5 below becomes thousandths,
  // 12500/1000. The width is cut, not rounded: 1920.9 gives 1920.
  json id = f.run("project.createComp", {{"fps", 29.97}, {"width", 1920.9}, {"name", "C"}});
  const core::CompData* c = f.doc.project.findComp(id.get<core::ObjectId>());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->frameRate, (core::Rational{30000, 1001}));
  EXPECT_EQ(c->width, 1920);
  EXPECT_EQ(f.doc.project.findComp(f.run("project.createComp", {{"fps", 12.5}}).get<core::ObjectId>())->frameRate,
            (core::Rational{12500, 1000}));
  core::ObjectId folder = f.run("project.createFolder", {{"parent", nullptr}}).get<core::ObjectId>();
  EXPECT_EQ(f.doc.project.findItem(folder)->name, "Folder");
  f.run("project.renameItem", {{"item", folder}, {"name", "Bin 2"}});
  EXPECT_EQ(f.doc.project.findItem(folder)->name, "Bin 2");
  // The answer is the number of items moved, and a single id is taken as well as a list.
  EXPECT_EQ(f.run("project.moveItems", {{"items", kImage}, {"folder", folder}}), 1);
  EXPECT_EQ(f.doc.project.findItem(kImage)->parent, folder);
  EXPECT_EQ(f.run("project.removeItem", {{"item", kSolidItem}}), 1);
  // The video has no proxy, so there is nothing to remove: false, not a refusal.
  EXPECT_EQ(f.run("footage.removeProxy", {{"item", kVideo}}), false);
  // Both ends of the frame rate range are tried: 0 and 240.5 are out, and 240 itself is accepted
  // after the table. A null duration counts as given and wrong, not as left out. For precompose
  // the empty layer list is reported before the unknown comp.
  expectRefusals(f, {
                        {"project.createComp", {{"fps", 0}}, "fps must be between 0 and 240"},
                        {"project.createComp", {{"fps", 240.5}}, "fps must be between 0 and 240"},
                        {"project.createComp", {{"width", 16385}}, "width and height must be 1..16384"},
                        {"project.createComp", {{"width", 1e10}}, "width and height must be 1..16384"},
                        {"project.createComp", {{"duration", 0}}, "duration must be above 0"},
                        {"project.renameItem", {{"item", 99}, {"name", "x"}}, "no project item 99"},
                        {"project.moveItems", json::object(), "project.moveItems: [json.exception.*"},
                        {"comp.settings", {{"comp", kComp}, {"fps", 1e12}}, "fps must be between 0 and 240"},
                        {"comp.settings", {{"comp", kComp}, {"width", 1e10}}, "width and height must be 1..16384"},
                        {"comp.settings", {{"comp", kComp}, {"duration", nullptr}}, "'duration' must be a number"},
                        {"comp.precompose", {{"comp", 99}, {"layers", json::array()}}, "precompose needs layers"},
                    });
  EXPECT_EQ(f.run("project.createComp", {{"fps", 240}}).is_number(), true);
}

TEST(ItemCommands, RestoreRefusesInconsistentListsAndRaisesNextId) {
  Fixture f;
  core::Project before = f.doc.project;
  // Ids in the order must be in the project or among the items given, and may appear once. nextId
  // has to be there and fit an id, so 1e300 is refused.
  expectRefusals(f, {
                        {"project.restore", {{"order", {kComp, 77}}, {"nextId", 9}},
                         "the journal names item 77, which this project doesn't have"},
                        {"project.restore", {{"order", {kComp, kComp}}, {"nextId", 9}}, "the journal names item 1 twice"},
                        {"project.restore", {{"order", {kComp}}, {"nextId", 1e300}}, "nextId is out of range"},
                        {"project.restore", {{"order", {kComp}}}, "project.restore: [json.exception.*"},
                    });
  // Compositions restored by their changed layers.
  const auto layers = [](core::ObjectId comp, json order, json given) {
    return json{{"order", {comp}},
                {"nextId", 9},
                {"compLayers", {{{"comp", comp}, {"order", order}, {"layers", given}}}}};
  };
  core::Layer back = *f.doc.project.findLayer(kComp, kSolidLayer);
  back.name = "Given";
  const std::string given = core::layerToJsonText(back);
  // This one gives the comp both as a whole item and by its layers, so it would be unclear which
  // should win.
  json twice = layers(kComp, {kSolidLayer}, json::array());
  twice["items"] = {core::itemToJsonText(*f.doc.project.findItem(kComp))};
  // A layer id that isn't given must already be in the comp, and a given layer must be in the
  // order: the order with the null layer alone doesn't match the record of the solid.
  expectRefusals(f, {
                        {"project.restore", layers(77, json::array(), json::array()),
                         "the journal names comp 77, which this project doesn't have"},
                        {"project.restore", twice, "the journal gives item 1 twice"},
                        {"project.restore", layers(kComp, {kSolidLayer, 999}, json::array()),
                         "the journal names layer 999 of comp 1, which this project doesn't have"},
                        {"project.restore", layers(kComp, {kSolidLayer, kSolidLayer}, json::array()),
                         "the journal names layer 2 twice"},
                        {"project.restore", layers(kComp, {kNullLayer}, {given}),
                         "the journal's layers don't match its order"},
                        {"project.restore", layers(kComp, {kSolidLayer}, {given, given}),
                         "the journal gives layer 2 twice"},
                    });
  EXPECT_EQ(f.doc.project, before);
  // The composition keeps its own settings and the layers not given.
  Fixture h;
  json kept = json::array();
  // The order has to name the layers that stay, too, although only one is given; those left out
  // would not be kept.
  for (const core::Layer& l : h.doc.project.findComp(kComp)->layers) kept.push_back(l.id);
  json restored = layers(kComp, kept, {given});
  restored["order"] = json::array();
  // Replaces the one-item order from the helper with the full list, so that the restore doesn't
  // drop the other items.
  for (const core::Item& item : h.doc.project.items) restored["order"].push_back(item.id);
  EXPECT_EQ(h.run("project.restore", restored), true);
  EXPECT_EQ(h.doc.project.findLayer(kComp, kSolidLayer)->name, "Given");
  EXPECT_EQ(h.doc.project.findComp(kComp)->layers.size(), kept.size());
  // A comp that contains itself.
  core::Item self = *f.doc.project.findItem(kComp);
  core::Layer loop;
  loop.id = 50;
  loop.kind = core::LayerKind::Comp;
  loop.source = kComp;
  // The new layer has the comp as its source, in a record that otherwise matches the project, so
  // the loop is the one thing wrong with it.
  self.comp()->layers.push_back(loop);
  std::string text = core::itemToJsonText(self);
  // The project reader repairs a comp that contains itself, or the command
  // refuses it; either way no such comp comes into the project.
  std::string e = f.error("project.restore", {{"items", {text}}, {"order", {kComp}}, {"nextId", 9}});
  if (e.empty()) {
    for (const core::Layer& l : f.doc.project.findComp(kComp)->layers) EXPECT_NE(l.source, kComp);
  } else {
    EXPECT_EQ(e, "the journal's items make comp 1 contain itself");
    EXPECT_EQ(f.doc.project, before);
  }

  Fixture g;
  // An order of two ids keeps these two items and drops the other three, and the name given
  // becomes the name of the undo step.
  json ok = g.run("project.restore", {{"order", {kComp, kVideo}}, {"nextId", 2}, {"name", "Replay It"}});
  EXPECT_EQ(ok, true);
  EXPECT_EQ(g.lastStepName(), "Replay It");
  EXPECT_EQ(g.doc.project.items.size(), 2u);
  // The nextId of 2 is lower than ids already in use. It is raised above them, or the next thing
  // created would share its id with an existing layer or effect.
  EXPECT_GT(g.doc.project.nextId, kEffect);
}

} // namespace
} // namespace tarn::script::testing
