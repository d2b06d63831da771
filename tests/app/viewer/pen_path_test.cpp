// The pen and the editing of path points on the picture: closing, corners
// and curves, finishing by keys and the right button, masks drawn on a
// layer, dragging points and tangents, the marquee, smoothing and deleting.
#include "app/viewer/edit_space.h"
#include "core/model/layer_transform.h"
#include "viewer_fixture.h"

#include <cmath>
#include <set>
#include <utility>

namespace tarn::app {
namespace {

class PenPaths : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    // One window point per composition pixel.
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
  }

  void click(float x, float y, int mods = 0, int button = 1) {
    panel->onMouseDown(event(x, y, button, mods));
    panel->onMouseUp(event(x, y, button, mods));
  }
  bool key(int k, int mods = 0) {
    ui::KeyEvent e;
    e.key = k;
    e.mods = mods;
    return panel->onKeyDown(e);
  }
  core::Path pathAt(const core::PropertyRef& ref) const {
    return std::get<core::Path>(parts.doc.project.findProperty(ref)->keyframeValueAt(0));
  }
  // The path's vertices in window points.
  std::vector<core::Vec2> onScreen(const core::PropertyRef& ref) const {
    const core::SceneFrame scene = panel->viewScene();
    const auto view = panel->layerToView(scene, ref.layer);
    EXPECT_TRUE(view);
    std::vector<core::Vec2> out;
    if (!view) return out;
    for (const core::PathVertex& v : pathAt(ref).vertices)
      out.push_back(view->layerToView.map({v.x, v.y}));
    return out;
  }
  // Draws a polyline through the points with the pen; its path is edited.
  core::PropertyRef drawPolyline(std::vector<gfx::Point> points, bool close) {
    parts.viewerTools.setTool(7);
    for (const gfx::Point& p : points)
      click(p.x, p.y);
    if (close)
      click(points[0].x + 3, points[0].y - 2);
    else
      key(ui::kKeyEnter);
    return {comp, parts.selection.selectedLayer(), 0, "shape.path"};
  }
  // A solid of 100 × 100 at (500, 400) with a path mask, its edit target.
  void maskedSolid() {
    solid = addLayer("Solid");
    ASSERT_TRUE(
        parts.doc.setValue({comp, solid, 0, "transform.position"}, core::Vec2{500, 400}, 0));
    parts.selection.setSelectedLayer(solid);
    mask = parts.doc.addEffect(comp, solid, "tarn.polyMask");
    ASSERT_NE(mask, 0);
    targeting.setEditTarget(solid, {3, mask});
  }

  core::ObjectId comp = 0, solid = 0, mask = 0;
};

TEST_F(PenPaths, AClickOnTheFirstPointClosesThePath) {
  struct Case {
    std::vector<gfx::Point> points;
    bool closeClick;
    bool closed;
  };
  const Case cases[] = {
      {{{100, 100}, {300, 100}, {300, 300}}, true, true},
      {{{100, 100}, {300, 100}}, true, true}, // two points are enough to close
      {{{100, 100}, {300, 100}, {300, 300}}, false, false},
  };
  for (const Case& c : cases) {
    const core::PropertyRef ref = drawPolyline(c.points, c.closeClick);
    ASSERT_NE(ref.layer, 0);
    EXPECT_EQ(parts.viewerTools.tool(), 0);
    EXPECT_EQ(parts.viewerTools.pathEditLayer(), ref.layer);
    const core::Path path = pathAt(ref);
    EXPECT_EQ(path.closed, c.closed);
    const std::vector<core::Vec2> shown = onScreen(ref);
    ASSERT_EQ(shown.size(), c.points.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_NEAR(shown[i].x, c.points[i].x, 1e-6);
      EXPECT_NEAR(shown[i].y, c.points[i].y, 1e-6);
    }
    EXPECT_TRUE(panel->penPoints().empty());
  }
  // One point and a click beside it: nothing made, the pen stays.
  const std::size_t layers = quiet.activeCompData()->layers.size();
  parts.viewerTools.setTool(7);
  click(600, 600);
  click(602, 601);
  EXPECT_EQ(panel->penPoints().size(), 2u); // a second point, not a close
  panel->dropLastPenPoint();
  key(ui::kKeyEscape);
  EXPECT_EQ(quiet.activeCompData()->layers.size(), layers);
  EXPECT_EQ(parts.viewerTools.tool(), 7);
}

TEST_F(PenPaths, ADragBeyondTwoPointsPullsSymmetricTangents) {
  parts.viewerTools.setTool(7);
  panel->setZoom(2); // 2 window points per composition pixel
  ASSERT_TRUE(panel->onMouseDown(event(200, 200)));
  panel->onMouseMove(event(201, 201.5f, 0)); // 1.8 window points: still a corner
  EXPECT_EQ(panel->penPoints().back().outX, 0);
  EXPECT_EQ(panel->penPoints().back().outY, 0);
  panel->onMouseMove(event(220, 210, 0));
  panel->onMouseMove(event(240, 230, 0));
  panel->onMouseMove(event(241, 230, 0)); // a small move does not undo the tangents
  panel->onMouseUp(event(241, 230));
  const core::PathVertex& v = panel->penPoints().back();
  EXPECT_DOUBLE_EQ(v.outX, 20.5);
  EXPECT_DOUBLE_EQ(v.outY, 15);
  EXPECT_DOUBLE_EQ(v.inX, -20.5);
  EXPECT_DOUBLE_EQ(v.inY, -15);
}

TEST_F(PenPaths, EscapeAndTheRightButtonKeepTheDrawing) {
  parts.viewerTools.setTool(7);
  click(100, 100);
  click(200, 150);
  EXPECT_TRUE(key(ui::kKeyEscape));
  EXPECT_NE(parts.selection.selectedLayer(), 0);
  EXPECT_FALSE(pathAt({comp, parts.selection.selectedLayer(), 0, "shape.path"}).closed);
  const std::size_t layers = quiet.activeCompData()->layers.size();

  parts.viewerTools.setTool(7);
  click(300, 300);
  click(400, 300);
  click(400, 400, 0, 3);
  EXPECT_EQ(quiet.activeCompData()->layers.size(), layers + 1);
  EXPECT_EQ(parts.viewerTools.tool(), 0);

  // Without points the right button only ends the pen.
  parts.viewerTools.setTool(7);
  click(400, 400, 0, 3);
  EXPECT_EQ(parts.viewerTools.tool(), 0);
  EXPECT_EQ(quiet.activeCompData()->layers.size(), layers + 1);
}

TEST_F(PenPaths, AMaskIsDrawnClosedInTheLayersPixels) {
  maskedSolid();
  targeting.startMaskDrawing(solid, mask);
  ASSERT_EQ(parts.viewerTools.tool(), 7);
  const std::size_t steps = parts.doc.history().size();
  click(480, 380);
  click(520, 380);
  ASSERT_TRUE(panel->onMouseDown(event(520, 420)));
  panel->onMouseMove(event(530, 420, 0));
  panel->onMouseUp(event(530, 420));
  EXPECT_TRUE(key(ui::kKeyEnter)); // not a close click, still a closed mask
  const core::Path path = pathAt({comp, solid, mask, "polyMask.path"});
  ASSERT_EQ(path.vertices.size(), 3u);
  EXPECT_TRUE(path.closed);
  EXPECT_EQ(path.vertices[0].x, -20);
  EXPECT_EQ(path.vertices[0].y, -20);
  EXPECT_EQ(path.vertices[2].outX, 10);
  EXPECT_EQ(path.vertices[2].inX, -10);
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Draw Mask");
  EXPECT_EQ(parts.viewerTools.tool(), 0);
  EXPECT_EQ(parts.viewerTools.pathEditLayer(), solid);
  EXPECT_EQ(parts.viewerTools.maskDrawEffect(), 0);
  EXPECT_EQ(parts.statusLine.text(), "Mask drawn - drag its points to change it (Esc: done)");
}

TEST_F(PenPaths, AMaskOfTooFewPointsOrOnAFlattenedLayerIsNotWritten) {
  maskedSolid();
  const core::Path before = pathAt({comp, solid, mask, "polyMask.path"});
  struct Case {
    int points;
    bool flatten;
    const char* status;
  };
  const Case cases[] = {{1, false, "A mask needs three points or more"},
                        {2, false, "A mask needs three points or more"},
                        {3, true, kScaledToNothing}};
  for (const Case& c : cases) {
    if (c.flatten) {
      ASSERT_TRUE(parts.doc.setValue({comp, solid, 0, "transform.scale"}, core::Vec2{0, 0}, 0));
    }
    targeting.startMaskDrawing(solid, mask);
    const std::size_t steps = parts.doc.history().size();
    for (int i = 0; i < c.points; ++i)
      click(470 + 30 * float(i), 380 + 15 * float(i % 2));
    key(ui::kKeyEscape);
    EXPECT_EQ(parts.statusLine.text(), c.status);
    EXPECT_EQ(parts.doc.history().size(), steps);
    EXPECT_EQ(pathAt({comp, solid, mask, "polyMask.path"}), before);
    EXPECT_EQ(parts.viewerTools.tool(), 0);
    EXPECT_EQ(parts.viewerTools.maskDrawEffect(), 0);
  }
}

class PathEditing : public PenPaths {
protected:
  void SetUp() override {
    PenPaths::SetUp();
    ref = drawPolyline({{100, 100}, {300, 100}, {300, 300}, {100, 300}, {50, 200}}, false);
    ASSERT_NE(ref.layer, 0);
  }
  void setPath(const core::Path& p) { ASSERT_TRUE(parts.doc.setValue(ref, p, 0)); }
  core::PropertyRef ref;
};

TEST_F(PathEditing, DraggingVerticesAndTangents) {
  // Vertex 1 with a joined pair of tangents: in (-30, 0), out (60, 0).
  core::Path p = pathAt(ref);
  p.vertices[1].inX = -30;
  p.vertices[1].outX = 60;
  setPath(p);
  const std::size_t steps = parts.doc.history().size();

  // The out end at (360, 100) turns the in end to stay opposite, 30 long.
  drag({360, 100}, {300, 160});
  core::Path q = pathAt(ref);
  EXPECT_NEAR(q.vertices[1].outX, 0, 1e-9);
  EXPECT_NEAR(q.vertices[1].outY, 60, 1e-9);
  EXPECT_NEAR(q.vertices[1].inX, 0, 1e-9);
  EXPECT_NEAR(q.vertices[1].inY, -30, 1e-9);
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Edit Path");

  // After an Alt press the ends move apart.
  drag({300, 160}, {340, 160}, ui::kModAlt);
  q = pathAt(ref);
  EXPECT_NEAR(q.vertices[1].outX, 40, 1e-9);
  EXPECT_NEAR(q.vertices[1].outY, 60, 1e-9);
  EXPECT_NEAR(q.vertices[1].inY, -30, 1e-9);

  // Alt-dragging a vertex pulls symmetric tangents and leaves it in place.
  const core::PathVertex v3 = q.vertices[3];
  drag({100, 300}, {120, 330}, ui::kModAlt);
  q = pathAt(ref);
  EXPECT_EQ(q.vertices[3].x, v3.x);
  EXPECT_EQ(q.vertices[3].outX, 20);
  EXPECT_EQ(q.vertices[3].outY, 30);
  EXPECT_EQ(q.vertices[3].inX, -20);
  EXPECT_EQ(q.vertices[3].inY, -30);

  // An Alt click makes it a corner again.
  click(100, 300, ui::kModAlt);
  q = pathAt(ref);
  EXPECT_EQ(q.vertices[3].outX, 0);
  EXPECT_EQ(q.vertices[3].inY, 0);

  // A plain drag moves the vertex by the pointer's way.
  drag({50, 200}, {70, 190});
  const std::vector<core::Vec2> shown = onScreen(ref);
  EXPECT_NEAR(shown[4].x, 70, 1e-9);
  EXPECT_NEAR(shown[4].y, 190, 1e-9);
}

TEST_F(PathEditing, OnASmoothPathAltDoesNothingAndTangentEndsAreNotHit) {
  core::Path p = pathAt(ref);
  p.vertices[1].outX = 60;
  setPath(p);
  ASSERT_TRUE(parts.doc.setValue({comp, ref.layer, 0, "shape.smooth"}, true, 0));
  EXPECT_EQ(panel->hitPathPoint({360, 100}).index, -1);
  EXPECT_EQ(panel->hitPathPoint({300, 101}).index, 1);
  click(300, 100, ui::kModAlt);
  EXPECT_EQ(pathAt(ref), p);
  drag({100, 300}, {100, 330}, ui::kModAlt);
  const core::Path q = pathAt(ref);
  EXPECT_EQ(q.vertices[3].outX, 0); // it moved instead
  EXPECT_EQ(q.vertices[3].outY, 0);
}

TEST_F(PathEditing, ShiftClickTogglesAndTheMarqueeSelects) {
  const core::Path before = pathAt(ref);
  click(100, 100, ui::kModShift);
  click(300, 300, ui::kModShift);
  EXPECT_EQ(panel->selectedPathPoints(), (std::set<int>{0, 2}));
  click(100, 100, ui::kModShift);
  EXPECT_EQ(panel->selectedPathPoints(), (std::set<int>{2}));
  EXPECT_EQ(pathAt(ref), before);

  // A marquee over the top edge selects its two points.
  drag({80, 80}, {320, 150});
  EXPECT_EQ(panel->selectedPathPoints(), (std::set<int>{0, 1}));
  EXPECT_EQ(panel->selectedPathPoint(), 0);
  // A small click with a selection only empties it.
  click(700, 600);
  EXPECT_TRUE(panel->selectedPathPoints().empty());
  EXPECT_EQ(parts.selection.selectedLayer(), ref.layer);
  // Another one without a selection lets go of the layer.
  drag({700, 600}, {702, 601});
  EXPECT_EQ(parts.selection.selectedLayer(), 0);
}

TEST_F(PathEditing, SmoothingAndDeletingPoints) {
  click(100, 100);
  click(300, 100, ui::kModShift);
  click(300, 300, ui::kModShift);
  ASSERT_EQ(panel->selectedPathPoints(), (std::set<int>{0, 1, 2}));
  EXPECT_TRUE(key(ui::letterKey('S')));
  EXPECT_EQ(parts.doc.history().back().name, "Smooth Points");
  const core::Path smooth = pathAt(ref);
  // Point 1 between (100, 100) and (300, 300): out = (200, 200) / 6.
  EXPECT_NEAR(smooth.vertices[1].outX, 200.0 / 6, 1e-9);
  EXPECT_NEAR(smooth.vertices[1].inY, -200.0 / 6, 1e-9);
  // The open path's first point leans towards the next one.
  EXPECT_NEAR(smooth.vertices[0].outX, 200.0 / 3, 1e-9);
  EXPECT_EQ(smooth.vertices[0].inX, 0);

  // One clicked point goes as "Delete Vertex".
  click(50, 200);
  EXPECT_TRUE(key(ui::kKeyDelete));
  EXPECT_EQ(parts.doc.history().back().name, "Delete Vertex");
  EXPECT_EQ(pathAt(ref).vertices.size(), 4u);
  EXPECT_EQ(panel->selectedPathPoint(), -1);

  // All of the rest selected: the two lowest stay.
  drag({0, 0}, {900, 900});
  ASSERT_EQ(panel->selectedPathPoints().size(), 4u);
  EXPECT_TRUE(key(ui::kKeyDelete));
  const std::vector<core::Vec2> left = onScreen(ref);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NEAR(left[0].x, 100, 1e-9);
  EXPECT_NEAR(left[1].x, 300, 1e-9);
  EXPECT_NEAR(left[1].y, 100, 1e-9);
  EXPECT_NE(quiet.activeCompData(), nullptr);
  EXPECT_NE(parts.doc.project.findLayer(comp, ref.layer), nullptr); // the layer stays

  // A single point of a two-point path is not deleted.
  click(100, 100);
  EXPECT_TRUE(key(ui::kKeyDelete));
  EXPECT_EQ(pathAt(ref).vertices.size(), 2u);
  EXPECT_EQ(panel->selectedPathPoint(), -1);
}

TEST_F(PathEditing, EscapeEmptiesTheSelectionThenEndsEditing) {
  click(100, 100);
  EXPECT_EQ(panel->selectedPathPoint(), 0);
  EXPECT_TRUE(key(ui::kKeyEscape));
  EXPECT_EQ(panel->selectedPathPoint(), -1);
  EXPECT_EQ(parts.viewerTools.pathEditLayer(), ref.layer);
  EXPECT_TRUE(key(ui::kKeyEscape));
  EXPECT_EQ(parts.viewerTools.pathEditLayer(), 0);
  EXPECT_EQ(panel->hitPathPoint({100, 100}).index, -1);
}

class Polyline3DEditing : public PenPaths {
protected:
  void SetUp() override {
    PenPaths::SetUp();
    parts.viewerTools.setPolyline3D(true);
    ref = drawPolyline({{100, 100}, {300, 100}, {300, 300}}, false);
    ASSERT_NE(ref.layer, 0);
  }
  void setDepth(int vertex, double depth) {
    core::Path p = pathAt(ref);
    p.vertices[std::size_t(vertex)].z = depth;
    ASSERT_TRUE(parts.doc.setValue(ref, p, 0));
  }
  // A vertex through the layer's world and the view's camera: its window
  // point and its distance along the camera's view.
  std::pair<gfx::Point, double> seen(const core::PathVertex& v) const {
    const core::SceneFrame scene = panel->viewScene();
    const core::SceneLayer* layer = nullptr;
    for (const core::SceneLayer& l : scene.layers)
      if (l.id == ref.layer) layer = &l;
    EXPECT_NE(layer, nullptr);
    if (!layer) return {};
    const auto& w = layer->world.m;
    const double p[3] = {w[0] * v.x + w[1] * v.y + w[2] * v.z + w[3],
                         w[4] * v.x + w[5] * v.y + w[6] * v.z + w[7],
                         w[8] * v.x + w[9] * v.y + w[10] * v.z + w[11]};
    const auto& c = scene.camera.view.m;
    double q[3];
    for (int r = 0; r < 3; ++r)
      q[r] = c[4 * r] * p[0] + c[4 * r + 1] * p[1] + c[4 * r + 2] * p[2] + c[4 * r + 3];
    const double x = scene.camera.zoom * q[0] / q[2] + scene.camera.centerX;
    const double y = scene.camera.zoom * q[1] / q[2] + scene.camera.centerY;
    const core::Affine2D m = panel->sceneToView();
    return {{float(m.a * x + m.c * y + m.e), float(m.b * x + m.d * y + m.f)}, q[2]};
  }
  core::PropertyRef ref;
};

TEST_F(Polyline3DEditing, ThePensLineFlagMakesAPolyline3DLayer) {
  const core::Layer* layer = parts.doc.project.findLayer(comp, ref.layer);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->kind, core::LayerKind::Polyline3D);
  EXPECT_EQ(layer->name, "Polyline 3D 1");
  EXPECT_FALSE(parts.viewerTools.polyline3D());
  EXPECT_EQ(parts.viewerTools.pathEditLayer(), ref.layer);
}

TEST_F(Polyline3DEditing, AVertexWithDepthIsHitAndDraggedWhereTheCameraShowsIt) {
  // Twice the camera's distance away, (300, 100) shows halfway to the
  // composition's centre (960, 540).
  setDepth(1, core::defaultCameraZoom(*quiet.activeCompData()));
  EXPECT_EQ(panel->hitPathPoint({630, 320}).index, 1);
  EXPECT_EQ(panel->hitPathPoint({300, 100}).index, -1);
  const core::PathVertex before = pathAt(ref).vertices[1];
  // There one window point is two of the layer's pixels; the depth stays.
  drag({630, 320}, {640, 340});
  const core::PathVertex after = pathAt(ref).vertices[1];
  EXPECT_NEAR(after.x, before.x + 20, 1e-6);
  EXPECT_NEAR(after.y, before.y + 40, 1e-6);
  EXPECT_EQ(after.z, before.z);
  EXPECT_EQ(parts.doc.history().back().name, "Edit Path");
}

TEST_F(Polyline3DEditing, InThe3DViewADragPullsVerticesIntoDepth) {
  parts.viewOptions.setThreeDWorkspace(true);
  panel->ensureOrbit();
  const core::Path start = pathAt(ref);
  const auto [at1, depth1] = seen(start.vertices[1]);
  // Vertices 0 and 1 selected; dragging 1 moves both the same way.
  panel->onMouseDown(event(seen(start.vertices[0]).first.x, seen(start.vertices[0]).first.y));
  panel->onMouseUp(event(seen(start.vertices[0]).first.x, seen(start.vertices[0]).first.y));
  panel->onMouseDown(event(at1.x, at1.y, 1, ui::kModShift));
  panel->onMouseUp(event(at1.x, at1.y, 1, ui::kModShift));
  ASSERT_EQ(panel->selectedPathPoints(), (std::set<int>{0, 1}));
  const std::size_t steps = parts.doc.history().size();
  drag(at1, {at1.x + 40, at1.y + 25});
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
  const core::Path moved = pathAt(ref);
  const auto [now1, nowDepth1] = seen(moved.vertices[1]);
  // Under the pointer, as far from the camera as before, and off its plane.
  EXPECT_NEAR(now1.x, at1.x + 40, 1e-3);
  EXPECT_NEAR(now1.y, at1.y + 25, 1e-3);
  EXPECT_NEAR(nowDepth1, depth1, 1e-6 * depth1);
  EXPECT_GT(std::abs(moved.vertices[1].z), 1);
  const core::PathVertex& v0 = moved.vertices[0];
  EXPECT_NEAR(v0.x - start.vertices[0].x, moved.vertices[1].x - start.vertices[1].x, 1e-9);
  EXPECT_NEAR(v0.y - start.vertices[0].y, moved.vertices[1].y - start.vertices[1].y, 1e-9);
  EXPECT_NEAR(v0.z, moved.vertices[1].z, 1e-9);
  EXPECT_EQ(moved.vertices[2], start.vertices[2]);

  // Alt pulls tangents instead, in the plane of the vertex, which stays.
  const core::PathVertex pulled = moved.vertices[1];
  drag(now1, {now1.x - 30, now1.y + 20}, ui::kModAlt);
  core::PathVertex v1 = pathAt(ref).vertices[1];
  EXPECT_EQ(v1.x, pulled.x);
  EXPECT_EQ(v1.z, pulled.z);
  v1.x += v1.outX;
  v1.y += v1.outY;
  const gfx::Point end = seen(v1).first;
  EXPECT_NEAR(end.x, now1.x - 30, 1e-3);
  EXPECT_NEAR(end.y, now1.y + 20, 1e-3);
}

} // namespace
} // namespace tarn::app
