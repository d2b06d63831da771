// The state's parts on their own, without a state around them: the tabs and
// the way back, the playhead's clamps, the volume a hand leaves, the layer
// selection's clicks, what leaving a viewer edit target ends, the drags between
// panels and how owners lend the state their services.
#include "app/state/lent.h"
#include "app/state/state_parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

using Ids = std::vector<core::ObjectId>;

// One Navigation runs through the whole test, so each block starts from the tabs and steps the
// last one left. The second argument of open decides whether the composition being left becomes a
// step back: opening 2 records 1 and opening 3 records 2, which gives the stack 1, 2 while 3 is
// active.
TEST(NavigationPart, OpeningClosingAndGoingBack) {
  Navigation nav;
  nav.open(1, false);
  nav.open(2, true); // into a nest of 1
  nav.open(3, true); // and one deeper
  EXPECT_EQ(nav.openedComps(), (Ids{1, 2, 3}));
  EXPECT_EQ(nav.backStack(), (Ids{1, 2}));
  nav.open(3, true);
  EXPECT_EQ(nav.backStack(), (Ids{1, 2})) << "opening the active one again is no step";

  // close answers with the composition to show next, and only when the active tab was the one
  // closed. nullopt means the active composition stays what it was, here 3.
  EXPECT_EQ(nav.close(7), std::nullopt) << "a composition without a tab";
  EXPECT_EQ(nav.close(1), std::nullopt) << "an inactive tab leaves the active one";
  EXPECT_EQ(nav.backStack(), (Ids{2})) << "and takes its steps back with it";
  // Closing 1 left 2 as the only step. The first back uses it up, so the second has nowhere to go:
  // it returns false and must leave 2 active rather than fall to 0.
  EXPECT_TRUE(nav.back());
  EXPECT_EQ(nav.activeComp(), 2);
  EXPECT_FALSE(nav.back());
  EXPECT_EQ(nav.activeComp(), 2);

  // Opened without recording a step, so 3 is active and 2 is the other tab. Closing 3 hands over
  // to 2. Closing 2 then answers 0 in a filled optional, which a caller must tell apart from
  // nullopt: 0 means nothing is left to show, nullopt means nothing changed.
  nav.open(3, false);
  EXPECT_EQ(nav.close(3), std::optional<core::ObjectId>(2)) << "the new last tab";
  EXPECT_EQ(nav.activeComp(), 2);
  EXPECT_EQ(nav.close(2), std::optional<core::ObjectId>(0)) << "no tab left";
  EXPECT_EQ(nav.activeComp(), 0);
}

TEST(NavigationPart, TidyingDropsWhatTheProjectLost) {
  core::Project project;
  core::Document doc(project);
  const core::ObjectId kept = doc.createComp("Kept", 64, 64, {30, 1}, 30, {0, 0, 0, 1}, 2, false);
  // An id the fresh project never handed out, standing for a composition that has been deleted.
  const core::ObjectId lost = 9999;
  Navigation nav;
  // Makes the lost composition active without asking the project, so that opening the kept one
  // records a step to something that is gone. Tidying is what checks ids against the project.
  nav.setActiveComp(lost);
  nav.open(kept, true);
  EXPECT_EQ(nav.backStack(), (Ids{lost}));
  nav.tidyBackStack(doc.project);
  EXPECT_TRUE(nav.backStack().empty());
  // The tabs now name only the lost composition while the kept one is still active. Tidying has to
  // do two things to pass: drop the lost tab and add one for the active composition.
  nav.setOpenedComps({lost});
  nav.tidyTabs(doc.project);
  EXPECT_EQ(nav.openedComps(), (Ids{kept})) << "the active composition keeps a tab";
}

// Primary and list can be set so that they contradict each other. A list that holds the primary is
// taken as it is, any other list is ignored and the primary alone is selected. Layers and items
// follow the same rule, so one table serves both.
TEST(SelectionPart, TheListCountsOnlyWhileItHoldsThePrimary) {
  struct Case {
    core::ObjectId primary;
    Ids list;
    core::ObjectId asked;
    bool selected;
  };
  // With primary 5 and list 6, 7 the list does not count: 5 is selected and 6 is not. Id 0 means
  // no primary, so asking for 0 is false even when the list itself contains 0.
  const Case cases[] = {
      {5, {}, 5, true},     {5, {}, 6, false}, {5, {5, 6}, 6, true},  {5, {6, 7}, 6, false},
      {5, {6, 7}, 5, true}, {0, {}, 0, false}, {0, {0, 6}, 0, false}, {5, {5, 6}, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.primary << " asked " << c.asked);
    Selection selection;
    selection.setLayerSelection(c.primary, c.list);
    selection.setItemSelection(c.primary, c.list);
    EXPECT_EQ(selection.isLayerSelected(c.asked), c.selected);
    EXPECT_EQ(selection.isItemSelected(c.asked), c.selected);
  }
}

TEST(PlaybackPart, ThePlayheadStaysInsideTheComposition) {
  struct Case {
    std::int64_t frame, count, held;
  };
  // The last frame is count - 1, so 10 of 10 is held at 9. A count of 0 would put that limit at
  // -1, yet the playhead must still come out as 0, so the lower limit has to win.
  const Case cases[] = {{5, 10, 5}, {10, 10, 9}, {-3, 10, 0}, {4, 0, 0}, {4, 1, 0}};
  for (const Case& c : cases) {
    Playback playback;
    EXPECT_EQ(playback.setFrame(c.frame, c.count), c.held) << c.frame << " of " << c.count;
    EXPECT_EQ(playback.frame(), c.held);
  }
}

TEST(PlaybackPart, PlayingStartsInsideTheRangeAndTakesNewRanges) {
  Playback playback;
  // showFrame takes no frame count, so it can leave the playhead at 50, outside the range 0 to 30
  // that playing is about to use.
  playback.showFrame(50);
  playback.start(10.0, 0, 30);
  EXPECT_TRUE(playback.playing());
  EXPECT_EQ(playback.frame(), 0) << "a playhead outside the range starts at its first frame";
  EXPECT_EQ(playback.takeRange(0, 30, 100), std::nullopt) << "the same range is no change";
  // Frame 20 lies in the old range but before the new one's first frame, so taking the new range
  // has to move the playhead to 25. The asked end of 40 is cut to the composition's 35 frames.
  playback.showFrame(20);
  const std::optional<ClampedRange> r = playback.takeRange(25, 40, 35);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 25);
  EXPECT_EQ(r->end, 35) << "held inside the composition";
  EXPECT_EQ(playback.frame(), 25);
  // Clock-led: a second at 10 fps from frame 25 of [25, 35) wraps to 25.
  playback.followClock(10.0, 10.0, 25, 35, 35);
  playback.followClock(11.0, 10.0, 25, 35, 35);
  EXPECT_EQ(playback.frame(), 25);
  // 1.35 seconds at 10 fps are 13.5 frames, so the playhead would be at 38.5. Taking off the
  // range's length of 10 gives 28.5, and the fraction is dropped. The reading falls in the middle
  // of a frame, so small rounding in the clock cannot change the expected 28.
  playback.followClock(11.35, 10.0, 25, 35, 35);
  EXPECT_EQ(playback.frame(), 28);
}

TEST(PreferencesPart, AHandOnTheVolumeHoldsItAndUnmutes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float given, held;
  };
  // NaN compares false with both limits, so an ordinary clamp could pass it on. It has to be
  // caught and held as 0.
  const Case cases[] = {{0.5f, 0.5f}, {-1.0f, 0.0f}, {2.0f, 1.0f}, {nan, 0.0f}};
  for (const Case& c : cases) {
    Preferences prefs;
    prefs.setMuted(true);
    prefs.setVolumeByHand(c.given);
    EXPECT_EQ(prefs.volume(), c.held) << c.given;
    EXPECT_FALSE(prefs.muted());
  }
  // setVolume, unlike setVolumeByHand, stores the value unchecked. The order of the checks
  // matters: heldVolume not only returns the value brought into range but writes it back, which is
  // why volume gives 0 after it and NaN before. isnan is needed because NaN is not equal to
  // itself.
  Preferences prefs;
  prefs.setVolume(nan);
  EXPECT_TRUE(std::isnan(prefs.volume())) << "as given, until the sound plays it";
  EXPECT_EQ(prefs.heldVolume(), 0.0f);
  EXPECT_EQ(prefs.volume(), 0.0f);
}

TEST(RenderSettingsPart, APresetIsHeldInsideTheListAndChoosesTheFirstFormat) {
  struct Case {
    std::int32_t index, count, held, format;
  };
  // Entry 0 of the list is "none" and is included in the count, so index 9 of 5 is held at 4. An
  // index of -1 is held at 0 and therefore behaves like "none": the format stays 3, where a real
  // preset sets it to 0.
  const Case cases[] = {{0, 5, 0, 3}, {2, 5, 2, 0}, {9, 5, 4, 0}, {-1, 5, 0, 3}};
  for (const Case& c : cases) {
    RenderSettings settings;
    // Starts from a format other than 0, otherwise a preset that resets the format would look the
    // same as one that keeps it.
    settings.setRenderFormat(3);
    EXPECT_EQ(settings.choosePreset(c.index, c.count), c.held) << c.index;
    EXPECT_EQ(settings.renderPreset(), c.held);
    EXPECT_EQ(settings.renderFormat(), c.format) << "none keeps the format";
  }
}

TEST(SettingsParts, ValuesAreHeldInsideWhatTheyCanBe) {
  // Each setter with what it was given and what it holds: inside, and just
  // past either end.
  struct Case {
    const char* name;
    // A plain function pointer, so one table can hold setters of different classes. The lambdas
    // below convert to it only as long as they capture nothing; each builds its own object, so no
    // row sees a value another row left.
    std::int32_t (*set)(std::int32_t);
    std::int32_t given, held;
  };
  const auto format = [](std::int32_t v) {
    RenderSettings s;
    s.setRenderFormat(v);
    return s.renderFormat();
  };
  const auto proRes = [](std::int32_t v) {
    RenderSettings s;
    s.setProResProfile(v);
    return s.proResProfile();
  };
  const auto dnxhr = [](std::int32_t v) {
    RenderSettings s;
    s.setDnxhrProfile(v);
    return s.dnxhrProfile();
  };
  const auto samples = [](std::int32_t v) {
    RenderSettings s;
    s.setMotionBlurSamples(v);
    return s.motionBlurSamples();
  };
  const auto resolution = [](std::int32_t v) {
    ViewOptions o;
    o.setResolution(v);
    return o.resolution();
  };
  const auto minutes = [](std::int32_t v) {
    Preferences p;
    p.setAutosaveMinutes(v);
    return p.autosaveMinutes();
  };
  const auto proxyGB = [](std::int32_t v) {
    Preferences p;
    p.setProxyLimitGB(v);
    return p.proxyLimitGB();
  };
  // The ranges these rows pin down are 0 to 7 for the format, 0 to 4 for DNxHR, 2 to 128 samples,
  // 0 to 3 for the resolution, 1 to 120 minutes and 5 to 2000 GB. ProRes is checked at its upper
  // end of 5. A changed limit needs its rows changed too.
  const Case cases[] = {
      {"format", format, 7, 7},          {"format", format, 8, 7},
      {"format", format, -1, 0},         {"ProRes", proRes, 5, 5},
      {"ProRes", proRes, 6, 5},          {"DNxHR", dnxhr, 4, 4},
      {"DNxHR", dnxhr, 5, 4},            {"DNxHR", dnxhr, -3, 0},
      {"samples", samples, 2, 2},        {"samples", samples, 1, 2},
      {"samples", samples, 129, 128},    {"resolution", resolution, 3, 3},
      {"resolution", resolution, 4, 3},  {"resolution", resolution, -1, 0},
      {"autosave", minutes, 1, 1},       {"autosave", minutes, 0, 1},
      {"autosave", minutes, 121, 120},   {"proxy GB", proxyGB, 5, 5},
      {"proxy GB", proxyGB, 4, 5},       {"proxy GB", proxyGB, 2001, 2000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.set(c.given), c.held) << c.name << " given " << c.given;
}

// Layers 1 to 4 in this order; 1 and 3 are linked.
core::CompData fourLayers() {
  core::CompData comp;
  for (core::ObjectId id = 1; id <= 4; ++id) {
    core::Layer layer;
    layer.id = id;
    comp.layers.push_back(layer);
  }
  // Ids run one ahead of positions: layers[0] has id 1 and layers[2] has id 3. Each names the
  // other, so the partner can be found from either side, and the clicks below come from both.
  comp.layers[0].link = 3;
  comp.layers[2].link = 1;
  return comp;
}

TEST(SelectionPart, ClicksToggleAndRangesInTheCompositionsOrder) {
  const core::CompData comp = fourLayers();
  // The flags describe the click; primary and selected are what it has to leave behind. The
  // selected ids come in the composition's order, not the order of clicking: a linked click on 3
  // gives 1, 3.
  struct Click {
    const char* what;
    core::ObjectId layer;
    bool toggle, range, linked;
    core::ObjectId primary;
    Ids selected;
  };
  // One selection through all the clicks, each from where the last left it.
  const Click clicks[] = {
      {"a layer alone", 2, false, false, false, 2, {2}},
      {"a range up from the primary", 4, false, true, false, 4, {2, 3, 4}},
      {"toggled out: the primary is the lowest left", 4, true, false, false, 3, {2, 3}},
      {"toggled in with its linked partner", 1, true, false, true, 1, {1, 2, 3}},
      {"toggled out alone, its partner stays", 1, true, false, true, 3, {2, 3}},
      {"alone with linking brings the partner", 3, false, false, true, 3, {1, 3}},
      {"a click on no layer of the composition", 9, false, false, false, 9, {}},
  };
  // The range click reaches from the primary 2 to 4 and so takes in 3. Toggling 4 out removes the
  // primary, and of 2 and 3 the one further down, 3, takes over. Linking adds the partner when a
  // layer is toggled in or clicked alone, but toggling 1 out leaves 3 selected.
  Selection selection;
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.what);
    selection.click(comp, c.layer, c.toggle, c.range, c.linked);
    EXPECT_EQ(selection.selectedLayer(), c.primary);
    // The primary is stored as clicked, while layersIn answers only with layers the composition
    // has. After the click on 9 the two differ: the primary is 9 and the list is empty.
    EXPECT_EQ(selection.layersIn(&comp), c.selected);
  }
  EXPECT_TRUE(selection.layersIn(nullptr).empty()) << "no composition, no layers";

  // The primary is still 9 from the last click. Since no layer has that id, selecting all has to
  // choose a new one.
  selection.selectAll(comp);
  EXPECT_EQ(selection.selectedLayer(), 1) << "a primary outside the list becomes the first";
  EXPECT_EQ(selection.layersIn(&comp), (Ids{1, 2, 3, 4}));
  selection.setLayerSelection(2, {1, 3});
  EXPECT_EQ(selection.layersIn(&comp), (Ids{2})) << "a list without its primary counts not";
}

// A target key is a kind with an id. leaveTarget takes the layer, the target left, the target
// entered, whether the new one edits points, and the id of the rig's effect. What ends depends on
// that pair of targets, so the same tools are led through several changes.
TEST(ViewerToolsPart, LeavingATargetEndsWhatWasBoundToIt) {
  const EditTargetKey effect5{kEffectTarget, 5}, effect6{kEffectTarget, 6}, path{1, 0};
  ViewerTools tools;
  tools.startMaskDrawing(10, 5);
  tools.startAiMaskPick(10, 5);
  tools.setPathEditLayer(10);
  tools.setRigAnimate(true);
  tools.setRigBones(true);
  EXPECT_EQ(tools.tool(), 7) << "the pen draws the mask";

  // To the path, which still edits points: the effect's pick and drawing end.
  tools.rememberTarget(10, path);
  tools.leaveTarget(10, effect5, path, true, 6);
  EXPECT_EQ(tools.rememberedTarget(10), std::optional<EditTargetKey>(path));
  EXPECT_EQ(tools.maskDrawEffect(), 0);
  EXPECT_EQ(tools.aiMaskPickEffect(), 0);
  EXPECT_EQ(tools.pathEditLayer(), 10);
  EXPECT_TRUE(tools.rigAnimate());

  // To the rig's effect, which edits no path: points stop, the rig starts in setup.
  tools.leaveTarget(10, path, effect6, false, 6);
  // Both rig modes were still on after the change to the path. They are switched off by arriving
  // at effect 6, whose id matches the rig effect passed as the last argument.
  EXPECT_EQ(tools.pathEditLayer(), 0);
  EXPECT_FALSE(tools.rigAnimate());
  EXPECT_FALSE(tools.rigBones());

  // The drawing ends when its effect is left, and only then.
  tools.startMaskDrawing(10, 5);
  // The layer given is 11 although the drawing began on layer 10. The drawing still ends, because
  // it is the effect being left, 5, that is compared.
  tools.leaveTarget(11, effect5, path, false, 0);
  EXPECT_EQ(tools.maskDrawEffect(), 0);
  // The drawing has to be started again, since the call before ended it. This time effect 6 is
  // left and the drawing bound to 5 goes on.
  tools.startMaskDrawing(10, 5);
  tools.leaveTarget(11, effect6, path, false, 0);
  EXPECT_EQ(tools.maskDrawEffect(), 5);
  EXPECT_EQ(tools.rememberedTarget(12), std::nullopt);
}

TEST(StatusLinePart, AMessageStaysThenFadesInItsLastFourTenths) {
  struct Row {
    std::string text;
    double age;
    float fade;
  };
  // The message is full until 3.6 seconds and then falls evenly to nothing at 4.0: at 3.8 half of
  // the 0.4 seconds is left, at 3.9 a quarter. A negative age must be held at 1 and not run above
  // it, and an empty text shows nothing at any age tried.
  for (const Row& row : {
           Row{"Saved", 0, 1}, Row{"Saved", 3.6, 1}, Row{"Saved", 3.8, 0.5f},
           Row{"Saved", 3.9, 0.25f}, Row{"Saved", 4.0, 0}, Row{"Saved", 60, 0}, Row{"", 1, 0},
           Row{"Saved", -1, 1}, // shown after the frame's clock reading
       }) {
    StatusLine line;
    line.show(row.text, 100);
    // Compared with a tolerance, as adding 3.8 to 100 and taking 100 off again does not give
    // exactly 3.8.
    EXPECT_NEAR(line.fade(100 + row.age), row.fade, 1e-4) << row.text << " at " << row.age;
  }
  StatusLine dismissed;
  dismissed.show("Saved", 100);
  dismissed.clear();
  // Asked at the very moment it was shown, when the fade would otherwise be 1, so only clear can
  // account for the 0.
  EXPECT_EQ(dismissed.fade(100), 0) << "a dismissed message is gone at once";
}

TEST(ProjectFilePart, TheAutosaveIntervalStartsWithTheFirstChangeNotAutosaved) {
  ProjectFile file;
  file.keep("/p/Film.tarn", 4);
  file.startAutosave(10);
  file.startAutosave(20);
  EXPECT_EQ(file.autosaveClock(), 10) << "only the first tick starts it";
  // Nothing changed: the interval keeps starting now, so a change at 400
  // waits its full interval from there.
  EXPECT_FALSE(file.autosaveDue(400, 4, 300));
  // autosaveDue is not a mere question: the call at 400 with the kept revision 4 moved the start
  // of the interval to 400. Without it 699 would be 689 seconds after the start at 10 and already
  // due. As it is, 299 have passed here and the full 300 at 700.
  EXPECT_FALSE(file.autosaveDue(699, 5, 300));
  EXPECT_TRUE(file.autosaveDue(700, 5, 300));
  file.autosaved(5);
  // Revision 5 is now autosaved, so no amount of time makes it due again.
  EXPECT_FALSE(file.autosaveDue(2000, 5, 300));
  EXPECT_EQ(file.savedRevision(), 4) << "an autosave is no save";

  file.openedAsCopy();
  // No revision used here is -1, so a project opened as a copy matches none of them as saved.
  EXPECT_EQ(file.savedRevision(), -1);
  const std::int64_t stamp = file.stamp();
  file.replaced();
  // Only that the stamp differs is checked. Code that remembers a stamp can compare it for
  // equality but should not count on its size or direction.
  EXPECT_NE(file.stamp(), stamp);
}

TEST(PanelDragPart, StartsPastItsDistanceWithWhatIsStillThereAndDropsIt) {
  const gfx::Point press{100, 100};
  struct Case {
    const char* name;
    std::vector<gfx::Point> moves;
    bool gone; // the pressed thing is gone when the drag would start
    bool carries;
  };
  // The distance is measured in a straight line from the press, not from move to move. (103, 104)
  // and (97, 96) are both exactly 5 away and start nothing, though they lie 10 apart; (104, 104)
  // is about 5.66 away and does. Once started, a drag goes on even when the pointer returns to the
  // press.
  const Case cases[] = {
      {"a wobble of 5 points", {{103, 104}, {97, 96}}, false, false},
      {"just past 5 points", {{103, 104}, {104, 104}}, false, true},
      {"out and back", {{140, 100}, {100, 100}}, false, true},
      {"the pressed thing is gone", {{140, 100}, {160, 100}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemDrag drag;
    // Counts how often the drag asks for its item. The function is called lazily, when the
    // distance has been passed, and may answer nullopt, in which case no drag begins.
    int asked = 0;
    for (const gfx::Point at : c.moves)
      drag.move(press, at, [&]() -> std::optional<DraggedItem> {
        ++asked;
        if (c.gone) return std::nullopt;
        return DraggedItem{7, "Clip"};
      });
    EXPECT_EQ(drag.active(), c.carries);
    EXPECT_EQ(drag.position(), c.moves.back()) << "it follows the pointer either way";
    if (c.carries) {
      EXPECT_EQ(asked, 1) << "what is dragged is taken once, as the drag starts";
      EXPECT_EQ(drag.carried().name, "Clip");
    }
    const std::optional<DraggedItem> dropped = drag.drop();
    // Stops this test if the two disagree, before the drop's contents are looked at.
    ASSERT_EQ(dropped.has_value(), c.carries);
    if (dropped) {
      EXPECT_EQ(dropped->item, 7u);
    }
    EXPECT_FALSE(drag.active());
    EXPECT_FALSE(drag.drop()) << "a drop ends it";
  }
}

TEST(PropertyRowsPart, APickWhipDropCountsOnlyATargetOfTheLatestPaint) {
  const core::PropertyRef source{1, 2, 0, "transform.rotation"};
  const core::PropertyRef target{1, 3, 0, "transform.opacity"};
  struct Case {
    const char* name;
    bool aimed;
    std::uint64_t aimStamp;
    bool counts;
  };
  // The drop below is made with stamp 7 as the latest paint. An aim stamped 6 belongs to rows that
  // have been painted over since, so its target must not be used.
  const Case cases[] = {
      {"aimed in the latest paint", true, 7, true},
      {"aimed in an earlier paint", true, 6, false},
      {"never aimed", false, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyRows rows;
    // The last value is a caret position. It is kept through the drag and comes back with the drop
    // as 4.
    rows.startPickWhip(source, {10, 10}, std::size_t{4});
    rows.movePickWhip({80, 40});
    if (c.aimed) rows.aimPickWhip(target, 1, "link", "", c.aimStamp);
    EXPECT_TRUE(rows.pickWhipDrag().active);
    EXPECT_EQ(rows.pickWhipDrag().start, (gfx::Point{10, 10}));
    EXPECT_EQ(rows.pickWhipDrag().current, (gfx::Point{80, 40}));
    const std::optional<PickWhip> dropped = rows.dropPickWhip(7);
    EXPECT_FALSE(rows.pickWhipDrag().active) << "a drop ends it either way";
    ASSERT_EQ(dropped.has_value(), c.counts);
    if (dropped) {
      EXPECT_EQ(dropped->label, "link");
      EXPECT_EQ(dropped->index, 1);
      EXPECT_TRUE(dropped->flag);
      EXPECT_EQ(dropped->caret, 4u);
    }
  }
  // Aiming without a drag going on starts nothing.
  PropertyRows rows;
  // The stamp equals the one the drop passes, so the drop stays empty only because no drag was
  // started.
  rows.aimPickWhip(target, -1, "link", "", 7);
  EXPECT_FALSE(rows.pickWhipDrag().active);
  EXPECT_FALSE(rows.dropPickWhip(7));
}

// One kind of lent service and its owners.
struct Service {
  // Instances of this base serve as the slot's do-nothing service, so it has to stay constructible
  // without arguments. Its id of 0 differs from the 1 and 2 of the owners below, and the id alone
  // shows who is being asked.
  virtual ~Service() = default;
  virtual int id() const { return 0; }
};
struct Owned final : Service {
  explicit Owned(int n) : n_(n) {}
  int id() const override { return n_; }
  int n_;
};

TEST(LentServices, TheLatestLendHoldingIsAskedAndEndingOneNeverLeavesItBehind) {
  LinkSlot<Service> slot;
  // Declared before the lends, so the lends are destroyed first and the slot never refers to an
  // owner that is gone.
  Owned a(1), b(2);
  EXPECT_EQ(slot.get().id(), 0) << "the do-nothing one while none is lent";
  Lend<Service> first = slot.lend(a);
  {
    // Ended by its destructor at the closing brace, without a call to end.
    const Lend<Service> second = slot.lend(b);
    EXPECT_EQ(slot.get().id(), 2);
  }
  EXPECT_EQ(slot.get().id(), 1) << "the earlier lend again";
  Lend<Service> second = slot.lend(b);
  // Lends need not end in the reverse order of their start. The earlier one is taken out from
  // beneath the later, and when the later ends too, the slot must not fall back to the one already
  // gone.
  first.end();
  EXPECT_EQ(slot.get().id(), 2) << "an earlier lend ending leaves the later";
  second.end();
  EXPECT_FALSE(slot.lent());
  EXPECT_EQ(slot.get().id(), 0);

  // A moved lend goes on lending; the one it came from holds nothing.
  Lend<Service> moved;
  {
    Lend<Service> original = slot.lend(a);
    moved = std::move(original);
    // Looked at after the move on purpose: the original has to hold nothing, or its destructor at
    // the brace below would end the lend that now belongs to moved.
    EXPECT_FALSE(original.holds());
  }
  EXPECT_TRUE(moved.holds());
  EXPECT_EQ(slot.get().id(), 1);
  Lend<Service> again = std::move(moved);
  EXPECT_EQ(slot.get().id(), 1);
  again = slot.lend(b);
  EXPECT_EQ(slot.get().id(), 2) << "assigning a new lend ends the old one";
  // If the assignment had not ended the lend of a, the slot would fall back to a here and still
  // count as lent.
  again.end();
  EXPECT_FALSE(slot.lent());
}

TEST(LentServices, ASlotThatEndsFirstLeavesItsLendsHoldingNothing) {
  Owned a(1);
  // Declared outside the inner block so that it outlives the slot.
  Lend<Service> lend;
  {
    LinkSlot<Service> slot;
    lend = slot.lend(a);
    EXPECT_TRUE(lend.holds());
  }
  // The ending slot has to reach its lends and release them. Otherwise this lend would keep
  // pointing at a destroyed slot, and both end and its own destructor would use it.
  EXPECT_FALSE(lend.holds());
  lend.end(); // nothing to take back from
}

} // namespace
} // namespace tarn::app
