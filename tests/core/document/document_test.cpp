/*
 * Exercises the document's undo history by recording changes inside undo groups and comparing the
 * history, the redo stack and the project before and after undo and redo. Most history tests use a
 * bare setter on one project field, while the layer and property tests go through the mutate
 * calls, which build their own changes and merge keys. The duration tests edit a layer's out point
 * and rely on the closing of the outermost group to bring composition lengths and dependent layers
 * into line within the same step. The last test covers how a reader catches up from a revision it
 * read earlier.
 */
#include "core/document/document.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tarn::core {
namespace {

Time sec(double s) { return secondsToTime(s); }

// A setter change on a plain counter kept in the project's nextId field.
Document::Change setNextId(ObjectId from, ObjectId to, std::string key) {
  // Both functions store fixed values instead of adding or subtracting. That is what lets a merged
  // run keep the first change's undo and the last change's apply.
  return {std::move(key), [to](Project& p) { p.nextId = to; }, [from](Project& p) { p.nextId = from; }};
}

Layer solidLayer(ObjectId id, double inSec, double outSec) {
  Layer l;
  l.id = id;
  l.kind = LayerKind::Solid;
  l.in = sec(inSec);
  l.out = sec(outSec);
  return l;
}

// Composition 1 (automatic) holds layer 10 from 0 to 5 s.
Document autoComp() {
  Project p;
  CompData c;
  c.autoDuration = true;
  c.layers.push_back(solidLayer(10, 0, 5));
  p.items.push_back(Item{1, "Main", 0, c});
  // Keeps ids handed out later clear of the 1 and 10 used here.
  p.nextId = 100;
  return Document(std::move(p));
}

bool setOut(Document& doc, ObjectId comp, ObjectId layer, double outSec) {
  Document::UndoGroup g(doc, "Trim Layer");
  // The result is computed before the guard closes the group, so by the time the caller looks at
  // the document the durations have already been synchronised.
  return doc.mutateLayer(comp, layer, [outSec](Layer& l) {
    l.out = secondsToTime(outSec);
    return true;
  });
}

TEST(Document, GroupsNestAndTakeTheOutermostName) {
  Document doc;
  // Ending or cancelling with no group open is ignored; the depth must not drop below zero.
  doc.endUndoGroup();
  doc.cancelUndoGroup();
  EXPECT_EQ(doc.groupDepth(), 0);
  doc.beginUndoGroup("A");
  doc.beginUndoGroup("B");
  doc.record(setNextId(1, 2, ""));
  doc.endUndoGroup();
  // The inner end only lowers the depth. The step reaches the history when the outermost group
  // closes, and the name "B" is dropped.
  EXPECT_TRUE(doc.history().empty());
  doc.endUndoGroup();
  ASSERT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.history()[0].name, "A");
  EXPECT_EQ(doc.doneCount(), 1u);
}

TEST(Document, MergingKeepsOnlyTheLastTarget) {
  // A change merges only into the one directly before it, and only when both carry the same
  // non-empty key. X, Y, X stays at three because folding the last X into the first would move it
  // across Y.
  struct Case {
    std::vector<std::string> keys;
    std::size_t changes;
  } cases[] = {
      {{"X", "X", "X"}, 1},
      {{"X", "Y", "X"}, 3},
      {{"", ""}, 2},
      {{"X", "X", "Y", "Y"}, 2},
  };
  for (const auto& c : cases) {
    Document doc;
    {
      Document::UndoGroup g(doc, "Change Value");
      ObjectId value = 1;
      for (const auto& k : c.keys) {
        // Each change starts where the previous one ended, 1 to 2 to 3 and so on. With three keys,
        // undo must therefore reach 1 and redo 4, however many changes are left after merging.
        doc.record(setNextId(value, value + 1, k));
        ++value;
      }
    }
    ASSERT_EQ(doc.history().size(), 1u);
    EXPECT_EQ(doc.history()[0].changes.size(), c.changes) << c.keys.size();
    const ObjectId end = doc.project.nextId;
    EXPECT_TRUE(doc.undo());
    EXPECT_EQ(doc.project.nextId, 1); // before the first change
    EXPECT_TRUE(doc.redo());
    EXPECT_EQ(doc.project.nextId, end); // after the last
  }
}

TEST(Document, MergedLayerDragUndoesToTheStart) {
  Document doc = autoComp();
  {
    Document::UndoGroup g(doc, "Move Layer");
    // The three edits share the layer's key and fold into one change, whose undo holds the layer
    // as it was before the first edit.
    for (double x : {1.0, 2.0, 3.0})
      doc.mutateLayer(1, 10, [x](Layer& l) {
        l.name = std::to_string(x);
        return true;
      });
  }
  ASSERT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.history()[0].changes.size(), 1u);
  EXPECT_EQ(doc.project.findLayer(1, 10)->name, "3.000000");
  doc.undo();
  EXPECT_EQ(doc.project.findLayer(1, 10)->name, "");
  doc.redo();
  EXPECT_EQ(doc.project.findLayer(1, 10)->name, "3.000000");
}

TEST(Document, HistoryKeepsTheNewest32Steps) {
  Document doc;
  // One step more than the history holds, so "Step 0", which took the field from 1 to 2, is pushed
  // out.
  for (int i = 0; i < 33; ++i) {
    Document::UndoGroup g(doc, "Step " + std::to_string(i));
    doc.record(setNextId(i + 1, i + 2, ""));
  }
  ASSERT_EQ(doc.history().size(), 32u);
  EXPECT_EQ(doc.history().front().name, "Step 1");
  // The done count covers steps that have been dropped from the history as well.
  EXPECT_EQ(doc.doneCount(), 33u);
  int undone = 0;
  while (doc.undo()) ++undone;
  EXPECT_EQ(undone, 32);
  EXPECT_EQ(doc.project.nextId, 2); // the oldest step can no longer be undone
}

TEST(Document, EmptyGroupLeavesNoStepAndKeepsRedo) {
  Document doc;
  {
    Document::UndoGroup g(doc, "A");
    doc.record(setNextId(1, 2, ""));
  }
  doc.undo();
  { Document::UndoGroup g(doc, "Nothing"); }
  // Closing a group without changes neither adds a step nor clears the redo stack; only a recorded
  // change, as in "B" below, gives up the redo.
  EXPECT_EQ(doc.redoStack().size(), 1u);
  {
    Document::UndoGroup g(doc, "B");
    doc.record(setNextId(1, 5, ""));
  }
  EXPECT_TRUE(doc.redoStack().empty());
}

TEST(Document, RefusalsWhileAGroupIsOpen) {
  Document doc;
  {
    Document::UndoGroup g(doc, "A");
    doc.record(setNextId(1, 2, ""));
  }
  doc.beginUndoGroup("Open");
  // A refused call must have no side effects, so the revision is compared as well as the project.
  const auto revision = doc.revision();
  EXPECT_FALSE(doc.undo());
  EXPECT_FALSE(doc.redo());
  EXPECT_FALSE(doc.continueUndoGroup());
  EXPECT_EQ(doc.revision(), revision);
  EXPECT_EQ(doc.project.nextId, 2);
  doc.endUndoGroup();
  // The group that was open held no changes, so this undoes "A" and leaves nothing further to
  // undo.
  EXPECT_TRUE(doc.undo());
  EXPECT_FALSE(doc.undo());
}

TEST(Document, ContinueThenEndKeepsDoneCount) {
  Document doc;
  EXPECT_FALSE(doc.continueUndoGroup());
  {
    Document::UndoGroup g(doc, "New Composition");
    doc.record(setNextId(1, 2, ""));
  }
  // Reopens the newest step as the current group with its name and changes, so the next change is
  // appended to it and does not start a step of its own.
  ASSERT_TRUE(doc.continueUndoGroup());
  doc.record(setNextId(2, 3, ""));
  doc.endUndoGroup();
  ASSERT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.history()[0].name, "New Composition");
  EXPECT_EQ(doc.history()[0].changes.size(), 2u);
  // Continuing a step and ending it again counts as the same step, not as a second one.
  EXPECT_EQ(doc.doneCount(), 1u);
  doc.undo();
  EXPECT_EQ(doc.project.nextId, 1);
}

TEST(Document, ContinueThenCancelRemovesTheStep) {
  Document doc;
  for (int i = 0; i < 2; ++i) {
    Document::UndoGroup g(doc, "S");
    doc.record(setNextId(i + 1, i + 2, ""));
  }
  ASSERT_TRUE(doc.continueUndoGroup());
  doc.record(setNextId(3, 9, ""));
  // Cancelling rolls back the added change (3 to 9) and also the reopened step's own change (2 to
  // 3), which leaves the field at 2 and one step in the history. The done count keeps its value.
  doc.cancelUndoGroup();
  EXPECT_EQ(doc.groupDepth(), 0);
  EXPECT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.project.nextId, 2);
  EXPECT_EQ(doc.doneCount(), 2u);
}

TEST(Document, MutateLayerRefusalsAndNoOps) {
  Document doc = autoComp();
  Document::UndoGroup g(doc, "Edit");
  const auto revision = doc.revision();
  // An edit that accepts but alters nothing succeeds without recording a change, so the revision
  // stays put.
  EXPECT_TRUE(doc.mutateLayer(1, 10, [](Layer&) { return true; }));
  EXPECT_EQ(doc.revision(), revision);
  // Returning false throws away whatever the edit has already written to the layer.
  EXPECT_FALSE(doc.mutateLayer(1, 10, [](Layer& l) {
    l.name = "changed";
    return false;
  }));
  EXPECT_EQ(doc.project.findLayer(1, 10)->name, "");
  EXPECT_FALSE(doc.mutateLayer(1, 11, [](Layer&) { return true; }));
  EXPECT_TRUE(doc.openGroup().changes.empty());
}

TEST(Document, MutatePropertyMergesAndReachesModifierSettings) {
  Document doc = autoComp();
  Layer& l = doc.project.findComp(1)->layers[0];
  // Written straight into the project so that the setup leaves no step in the history.
  l.transform = {makeProperty("transform.opacity", "Opacity", 100.0, 0.0, 100.0)};
  l.transform[0].modifiers.push_back(Modifier{"shake", true, {makeProperty("shake.amplitude", "Amplitude", 50.0)}});
  const PropertyRef opacity{1, 10, 0, "transform.opacity"};
  // The part after # is the index of a modifier on the opacity property, and the part after the
  // slash is the id of a setting within that modifier.
  const PropertyRef amplitude{1, 10, 0, "transform.opacity#0/shake.amplitude"};
  {
    Document::UndoGroup g(doc, "Change Value");
    for (double v : {10.0, 20.0, 30.0})
      EXPECT_TRUE(doc.mutateProperty(opacity, [v](Property& p) {
        p.value = v;
        return true;
      }));
    EXPECT_TRUE(doc.mutateProperty(amplitude, [](Property& p) {
      p.value = 7.0;
      return true;
    }));
    EXPECT_FALSE(doc.mutateProperty({1, 10, 0, "transform.missing"}, [](Property&) { return true; }));
  }
  ASSERT_EQ(doc.history().size(), 1u);
  // The three opacity edits merge into one. The amplitude has its own path and hence its own key,
  // and the refused edit adds nothing.
  EXPECT_EQ(doc.history()[0].changes.size(), 2u);
  EXPECT_EQ(doc.history()[0].changes[0].key, "prop:1:10:0:transform.opacity");
  EXPECT_EQ(doc.project.findProperty(amplitude)->value, Value(7.0));
  doc.undo();
  EXPECT_EQ(doc.project.findProperty(opacity)->value, Value(100.0));
  EXPECT_EQ(doc.project.findProperty(amplitude)->value, Value(50.0));
  // Redo reaches the last merged value, not the first.
  doc.redo();
  EXPECT_EQ(doc.project.findProperty(opacity)->value, Value(30.0));
  EXPECT_EQ(doc.project.findProperty(amplitude)->value, Value(7.0));
}

TEST(Document, HistoryKey) {
  // Kind, ids and path are joined with colons; without a path there is no trailing colon.
  EXPECT_EQ(Document::historyKey("layer", {12, 40}), "layer:12:40");
  EXPECT_EQ(Document::historyKey("prop", {1, 2, 0}, "a.b#0/c"), "prop:1:2:0:a.b#0/c");
  EXPECT_EQ(Document::historyKey("markers", {-3}), "markers:-3");
}

TEST(Document, NewIdsSurviveUndo) {
  Document doc;
  ObjectId first = 0;
  {
    Document::UndoGroup g(doc, "New Folder");
    // The counter is raised directly and not through a recorded change, so undo does not give the
    // id back. No later item can then take it, and redo can restore the folder under the same id.
    first = doc.project.nextId++;
    doc.addItem(Item{first, "Folder", 0, FolderData{}});
  }
  doc.undo();
  EXPECT_TRUE(doc.project.items.empty());
  EXPECT_EQ(doc.project.nextId, first + 1);
  doc.redo();
  ASSERT_EQ(doc.project.items.size(), 1u);
  EXPECT_EQ(doc.project.items[0].id, first);
}

// Listeners hear of each completed step once, after it is whole: never in
// the middle of a group, nested groups only at the outermost close.
TEST(Document, ListenersHearEachCompletedStepOnce) {
  Document doc;
  int calls = 0;
  std::vector<std::int32_t> depths;
  doc.addListener([&] {
    ++calls;
    // Noting the depth at each call shows that the group is already closed when listeners run; the
    // final check expects five zeros.
    depths.push_back(doc.groupDepth());
  });
  {
    Document::UndoGroup g(doc, "A");
    doc.record(setNextId(1, 2, "k"));
    {
      Document::UndoGroup inner(doc, "inner");
      doc.record(setNextId(2, 3, ""));
    }
    EXPECT_EQ(calls, 0);
    doc.record(setNextId(3, 4, ""));
  }
  EXPECT_EQ(doc.revision(), 3); // one per applied change, for evaluation's caches
  EXPECT_EQ(doc.project.revision, 3);
  EXPECT_EQ(calls, 1);
  { Document::UndoGroup empty(doc, "nothing"); }
  EXPECT_EQ(calls, 1);
  doc.undo();
  doc.redo();
  // Undo and redo each notify once, on top of the one call for the completed group.
  EXPECT_EQ(calls, 3);
  doc.beginUndoGroup("B");
  doc.record(setNextId(4, 5, ""));
  doc.cancelUndoGroup();
  // The cancelled group had already applied a change, so rolling it back is also news to
  // listeners.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(doc.project.nextId, 4);
  doc.record(setNextId(4, 6, "")); // outside any group: heard at once
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(depths, std::vector<std::int32_t>(5, 0));
}

TEST(Document, FailedApplyIsNotRecordedButTheGroupCloses) {
  Document doc;
  try {
    Document::UndoGroup g(doc, "Edit");
    doc.record(setNextId(1, 2, ""));
    // The apply function throws, so this change is not kept. The exception then unwinds through
    // the guard, which closes the group with the first change in it.
    doc.record({"", [](Project&) { throw std::runtime_error("boom"); }, [](Project&) {}});
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(doc.groupDepth(), 0);
  ASSERT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.history()[0].changes.size(), 1u);
}

TEST(Document, UndoGroupCloseSwallowsFailuresOfListeners) {
  Document doc = autoComp();
  // A listener that fails makes the close of the outermost group throw
  // inside the guard's destructor.
  bool failing = true;
  doc.addListener([&failing] {
    if (failing) throw std::runtime_error("listener failed");
  });
  // Destructors are noexcept by default, so an exception leaving the guard would end the program;
  // the guard has to swallow it.
  EXPECT_NO_THROW(setOut(doc, 1, 10, 8));
  EXPECT_EQ(doc.groupDepth(), 0);
  EXPECT_FALSE(doc.syncingDurations());
  // The failure of a listener does not take back the step, which is already in the history.
  ASSERT_EQ(doc.history().size(), 1u);
  // Direct callers of endUndoGroup see the failure, and the group is closed.
  doc.beginUndoGroup("Trim");
  doc.mutateLayer(1, 10, [](Layer& l) {
    // Has to differ from the 8 s set above: an unchanged layer would leave the group empty, and an
    // empty group does not call listeners.
    l.out = secondsToTime(9);
    return true;
  });
  EXPECT_THROW(doc.endUndoGroup(), std::runtime_error);
  EXPECT_EQ(doc.groupDepth(), 0);
  EXPECT_EQ(doc.history().size(), 2u);
  // Undo notifies listeners too, so this one has to stop throwing first.
  failing = false;
  EXPECT_TRUE(doc.undo());
}

TEST(Document, AttachProxy) {
  Project p;
  FootageData video;
  video.video = true;
  p.items.push_back(Item{1, "Clip", 0, video});
  p.items.push_back(Item{2, "Still", 0, FootageData{}});
  Document doc(std::move(p));
  // Attaching a proxy takes effect at once but is not an undoable step.
  EXPECT_TRUE(doc.attachProxy(1, "proxy.mov", "stamp"));
  EXPECT_EQ(doc.project.findItem(1)->footage()->proxyStamp, "stamp");
  EXPECT_TRUE(doc.history().empty());
  // Item 2 is footage without video and item 3 does not exist; both are refused.
  EXPECT_FALSE(doc.attachProxy(2, "proxy.mov", "stamp"));
  EXPECT_FALSE(doc.attachProxy(3, "proxy.mov", "stamp"));
  doc.beginUndoGroup("Open");
  EXPECT_FALSE(doc.attachProxy(1, "", "x"));
  doc.endUndoGroup();
  // An empty path removes the proxy and clears the stamp as well, whatever stamp is passed in.
  EXPECT_TRUE(doc.attachProxy(1, "", "x"));
  EXPECT_EQ(doc.project.findItem(1)->footage()->proxy, "");
  EXPECT_EQ(doc.project.findItem(1)->footage()->proxyStamp, "");
}

// ---- automatic durations ----

TEST(AutoDurations, ExtendingTheLastLayerLengthensTheCompInTheSameStep) {
  Document doc = autoComp();
  doc.project.findComp(1)->duration = sec(5);
  // 8.01 s is 240.3 frames at 30 frames per second, and the length is rounded up to whole frames
  // so the layer's end is not cut off.
  setOut(doc, 1, 10, 8.01);
  ASSERT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.project.findComp(1)->duration, frameTime(241, {30, 1}));
  doc.undo();
  EXPECT_EQ(doc.project.findComp(1)->duration, sec(5));
  EXPECT_EQ(doc.project.findLayer(1, 10)->out, sec(5));
}

TEST(AutoDurations, ShortLayersKeepFiveSeconds) {
  Document doc = autoComp();
  // The layer now ends at 3 s, but an automatic composition does not become shorter than five
  // seconds.
  setOut(doc, 1, 10, 3);
  EXPECT_EQ(doc.project.findComp(1)->duration, sec(5));
  EXPECT_EQ(doc.history().size(), 1u);
}

TEST(AutoDurations, CamerasThatRanToTheEndFollow) {
  Document doc = autoComp();
  CompData& c = *doc.project.findComp(1);
  Layer cam = solidLayer(11, 0, 5);
  cam.kind = LayerKind::Camera;
  Layer earlyCam = solidLayer(12, 0, 4);
  earlyCam.kind = LayerKind::Camera;
  // Starts late but ends at 5 s like the composition; the end decides whether it follows, not the
  // in point.
  Layer lateLight = solidLayer(13, 4, 5);
  lateLight.kind = LayerKind::Light;
  c.layers.push_back(cam);
  c.layers.push_back(earlyCam);
  c.layers.push_back(lateLight);
  setOut(doc, 1, 10, 8);
  EXPECT_EQ(doc.project.findLayer(1, 11)->out, sec(8));
  EXPECT_EQ(doc.project.findLayer(1, 12)->out, sec(4));
  EXPECT_EQ(doc.project.findLayer(1, 13)->out, sec(8));

  // Shortening below a light's in point leaves that light alone.
  doc.project.findLayer(1, 13)->in = sec(7);
  // Following to 6 s would put the light's out point before its in point at 7 s. Its end at 8 s
  // does not hold the composition open either: the duration still drops to 6 s.
  setOut(doc, 1, 10, 6);
  EXPECT_EQ(doc.project.findComp(1)->duration, sec(6));
  EXPECT_EQ(doc.project.findLayer(1, 11)->out, sec(6));
  EXPECT_EQ(doc.project.findLayer(1, 13)->out, sec(8));
}

// Compositions 1 ← 2 ← 3 ← 4: each holds the previous one as a layer that
// runs to its end (and a trimmed copy); 1, 2 and 3 are automatic, 4 is not.
Document nestedComps() {
  // The layer in each outer composition starts at 1 s, so its end is one second later than the
  // inner length: 5 s inside gives 6 s, then 7 s and 8 s.
  Project p;
  CompData inner;
  inner.autoDuration = true;
  inner.layers.push_back(solidLayer(10, 0, 5));
  p.items.push_back(Item{1, "Inner", 0, inner});
  for (ObjectId id = 2; id <= 4; ++id) {
    CompData outer;
    outer.autoDuration = id != 4;
    // Starts at 1 s and runs to the end of the composition it shows.
    Layer use = solidLayer(10 * id, 1, static_cast<double>(id + 4));
    use.kind = LayerKind::Comp;
    use.source = id - 1;
    use.start = sec(1);
    outer.layers.push_back(use);
    Layer trimmed = use;
    trimmed.id = 10 * id + 1;
    trimmed.out = sec(4);
    outer.layers.push_back(trimmed);
    // Composition 4 is shorter than its own layer, which ends at 8 s, so a wrongly synchronised
    // length would show.
    outer.duration = id == 4 ? sec(5) : sec(static_cast<double>(id + 4));
    p.items.push_back(Item{id, "Outer", 0, outer});
  }
  // Must agree with layer 10's end, since following depends on the outer layers ending exactly
  // where the inner composition does.
  p.items[0].comp()->duration = sec(5);
  return Document(std::move(p));
}

TEST(AutoDurations, NestedCompositionsFollowWithinOneStep) {
  Document doc = nestedComps();
  // The change travels outwards: composition 1 becomes 8 s, layer 20 ends at 1 + 8 = 9 s and sets
  // composition 2, composition 3 follows at 10 s, and layer 40 ends at 11 s.
  setOut(doc, 1, 10, 8);
  EXPECT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.project.findComp(1)->duration, sec(8));
  EXPECT_EQ(doc.project.findLayer(2, 20)->out, sec(9));
  EXPECT_EQ(doc.project.findLayer(2, 21)->out, sec(4)); // trimmed shorter: stays
  EXPECT_EQ(doc.project.findComp(2)->duration, sec(9));
  EXPECT_EQ(doc.project.findComp(3)->duration, sec(10));
  EXPECT_EQ(doc.project.findLayer(4, 40)->out, sec(11)); // non-automatic comp's layer follows
  EXPECT_EQ(doc.project.findComp(4)->duration, sec(5));  // but the comp itself does not
  doc.undo();
  EXPECT_EQ(doc.project.findComp(3)->duration, sec(7));
  EXPECT_EQ(doc.project.findLayer(4, 40)->out, sec(8));
}

TEST(AutoDurations, EmptyGroupDoesNotSynchronise) {
  Document doc = autoComp();
  // The only layer ends at 5 s, so a synchronisation would pull this back to 5 s.
  doc.project.findComp(1)->duration = sec(9); // out of line on purpose
  { Document::UndoGroup g(doc, "Nothing"); }
  EXPECT_EQ(doc.project.findComp(1)->duration, sec(9));
  EXPECT_TRUE(doc.history().empty());
}

TEST(AutoDurations, SelfContainingCompositionsEndWithinThePassLimit) {
  Project p;
  CompData c;
  c.autoDuration = true;
  Layer self = solidLayer(10, 0, 5);
  self.kind = LayerKind::Comp;
  // The composition shows itself, so its length and its layer's end depend on each other and may
  // never settle. Only termination and a lower bound are checked, not an exact length.
  self.source = 1;
  c.layers.push_back(self);
  p.items.push_back(Item{1, "Loop", 0, c});
  Document doc(std::move(p));
  setOut(doc, 1, 10, 6);
  EXPECT_EQ(doc.groupDepth(), 0);
  EXPECT_GE(doc.project.findComp(1)->duration, sec(6));
}

// A reader of its own asks what changed since the revision it last read,
// apart from the journal's list: each change's touches, in order, and
// everything where the record cannot tell.
TEST(Document, TouchedSinceListsTheChangesAfterARevisionOrEverything) {
  Document doc = autoComp();
  const auto touch = [&](ObjectId layer) {
    // Sets the field to 0 again and again, so only the touches matter; each record still raises
    // the revision.
    Document::Change c = setNextId(0, 0, "");
    c.touches = {{1, layer}};
    Document::UndoGroup g(doc, "Touch");
    doc.record(c);
  };
  const auto layersOf = [](const Document::Touched& t) {
    std::vector<ObjectId> out;
    for (const Document::Touch& x : t.touches)
      out.push_back(x.layer);
    return out;
  };
  const std::int64_t start = doc.revision();
  touch(10);
  const std::int64_t afterFirst = doc.revision();
  touch(11);
  touch(11);
  EXPECT_FALSE(doc.touchedSince(start).all);
  // Layer 11 was touched twice but is listed once, in the order of first touch.
  EXPECT_EQ(layersOf(doc.touchedSince(start)), (std::vector<ObjectId>{10, 11}));
  EXPECT_EQ(layersOf(doc.touchedSince(afterFirst)), (std::vector<ObjectId>{11}));
  EXPECT_TRUE(doc.touchedSince(doc.revision()).touches.empty());
  // An empty list with all unset means nothing changed, which a reader must be able to tell from a
  // record that cannot answer.
  EXPECT_FALSE(doc.touchedSince(doc.revision()).all);
  // Undo touches again.
  const std::int64_t beforeUndo = doc.revision();
  ASSERT_TRUE(doc.undo());
  // Undo moves the revision forward, not back, and repeats the touches of the undone step, so a
  // reader that was up to date learns of it.
  EXPECT_EQ(layersOf(doc.touchedSince(beforeUndo)), (std::vector<ObjectId>{11}));
  EXPECT_EQ(layersOf(doc.touchedSince(start)), (std::vector<ObjectId>{10, 11}));
  // A revision the document has not had yet.
  EXPECT_TRUE(doc.touchedSince(doc.revision() + 1).all);

  // A change that does not say what it touches, and a project put back whole.
  const std::int64_t beforeWhole = doc.revision();
  doc.record(setNextId(0, 0, ""));
  EXPECT_TRUE(doc.touchedSince(beforeWhole).all);
  touch(12);
  const std::int64_t afterWhole = doc.revision();
  // Restoring raises the revision too, so a reader from before it is told to reread everything,
  // while one that starts from the new revision is not.
  doc.restoreSnapshot(doc.snapshotBeforeGroup());
  EXPECT_TRUE(doc.touchedSince(afterWhole).all);
  EXPECT_FALSE(doc.touchedSince(doc.revision()).all);

  // The record is bounded: a reader left far behind sees everything, a
  // recent one still its list.
  const std::int64_t farBehind = doc.revision();
  // Enough changes to push the earlier revisions out of the bounded record.
  for (int i = 0; i < 5000; ++i)
    touch(20 + i % 2);
  const std::int64_t recent = doc.revision();
  touch(30);
  EXPECT_TRUE(doc.touchedSince(farBehind).all);
  EXPECT_EQ(layersOf(doc.touchedSince(recent)), (std::vector<ObjectId>{30}));

  // A copy is another history.
  const Document copy = doc;
  // Revision numbers mean something only within one history. The separate id lets a reader notice
  // that its remembered revision belongs to another document.
  EXPECT_NE(copy.historyId(), doc.historyId());
  EXPECT_NE(Document().historyId(), doc.historyId());
}

} // namespace
} // namespace tarn::core
