// The tools on the picture painted offscreen over a rendered composition:
// an edited mask path, a rectangle mask's handles, a tracker box, effect
// point handles (the edit target's bright, the others faded), marked text,
// and a force, a joint and a light. The paints are also put side by side in
// one PNG for a person to look at (under TARN_TEST_TMP when it is set).
#include "viewer_fixture.h"

#include "core/model/effect_def.h"
#include "core/model/layer_transform.h"

#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/renderer.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tarn::app {
namespace {

struct Rgb {
  int r, g, b;
};

class ToolsPicture : public testing::ViewerTest {
protected:
  ToolsPicture() : ViewerTest(1440, 900) {}

  void SetUp() override {
    static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
    ASSERT_TRUE(context);
    renderer = std::make_unique<render::Renderer>(*context);
    startUp.gpu = context.get();
    lentStartUp = parts.startUp.lend(startUp);
    engines.lendMainRenderer(renderer.get());
    panel->setSyncRender(true);
    comp = parts.doc.createComp("Tools", 640, 360, core::Rational{30, 1}, 5 * core::kTicksPerSecond,
                                core::Color{0.08, 0.08, 0.1, 1}, 0, false);
    parts.navigation.setActiveComp(comp);
    parts.viewOptions.setResolutionAuto(false);
    parts.viewOptions.setResolution(0);
    panel->setFitPending(false);
    // Composition pixel (x, y) at window (80 + 2x, 90 + 2y).
    panel->setZoom(2);
    panel->setPan(80, 90);
    montage.assign(std::size_t(kTileW) * kColumns * kTileH * 2 * 4, 0);
    for (std::size_t i = 3; i < montage.size(); i += 4)
      montage[i] = 255;
  }
  void TearDown() override { engines.lendMainRenderer(nullptr); }

  core::ObjectId solid(const char* name, core::Color colour, core::Vec2 at) {
    const core::ObjectId item = parts.doc.createSolid(name, colour, 200, 120);
    const core::ObjectId id = parts.doc.addLayer(comp, item, 0);
    set({comp, id, 0, "transform.position"}, at);
    return id;
  }
  void set(const core::PropertyRef& r, core::Value v) {
    ASSERT_TRUE(parts.doc.setValue(r, std::move(v), 0));
  }
  // Paints the panel and copies the 640 × 360 window points around the
  // composition point `focus` into the tile.
  void paint(int tile, core::Vec2 focus) {
    surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
    surface->canvas().flush();
    const int ox = (tile % kColumns) * kTileW, oy = (tile / kColumns) * kTileH;
    const gfx::Point c = win(focus.x, focus.y);
    const int left = std::clamp(int(c.x) - kTileW / 2, 0, 1440 - kTileW);
    const int top = std::clamp(int(c.y) - kTileH / 2, 0, 900 - kTileH);
    for (int y = 0; y < kTileH; ++y)
      for (int x = 0; x < kTileW; ++x) {
        const auto* p =
            reinterpret_cast<const std::uint8_t*>(surface->pixels().row(top + y)) + (left + x) * 4;
        std::uint8_t* q =
            &montage[(std::size_t(oy + y) * kTileW * kColumns + std::size_t(ox + x)) * 4];
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = 255;
      }
  }
  Rgb at(float x, float y) const {
    const auto* p =
        reinterpret_cast<const std::uint8_t*>(surface->pixels().row(int(y))) + int(x) * 4;
    return {p[2], p[1], p[0]};
  }
  // The brightest blue within a point of a window point: a thin line's
  // coverage spreads over the pixels it crosses.
  int blueNear(gfx::Point p) const {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        best = std::max(best, at(p.x + float(dx), p.y + float(dy)).b);
    return best;
  }
  // Window point of a composition pixel.
  static gfx::Point win(double x, double y) { return {float(80 + 2 * x), float(90 + 2 * y)}; }
  void save(const char* name = "viewer-tools.png", int rows = 2) {
    media::VideoFrame picture;
    picture.width = kTileW * kColumns;
    picture.height = kTileH * rows;
    picture.pixels8.assign(montage.begin(),
                           montage.begin() + std::ptrdiff_t(picture.width) * picture.height * 4);
    const char* root = std::getenv("TARN_TEST_TMP");
    const std::filesystem::path folder =
        root && *root ? std::filesystem::path(root) / "viewer" : std::filesystem::path(dir.str());
    std::filesystem::create_directories(folder);
    std::string error;
    EXPECT_TRUE(media::savePng((folder / name).string(), picture, &error)) << error;
  }

  static constexpr int kTileW = 640, kTileH = 360, kColumns = 3;
  std::unique_ptr<render::Renderer> renderer;
  StartUp startUp;
  Lend<StartUp> lentStartUp;
  gfx::SurfaceRef surface;
  std::vector<std::uint8_t> montage;
  core::ObjectId comp = 0;
};

TEST_F(ToolsPicture, MasksTrackerHandlesAndMarkedText) {
  // 1: a path mask being edited, a point selected.
  const core::ObjectId blue = solid("Blue", {0.2, 0.45, 0.85, 1}, {320, 180});
  const core::ObjectId poly = parts.doc.addEffect(comp, blue, "tarn.polyMask");
  ASSERT_NE(poly, 0);
  core::Path path;
  path.closed = true;
  for (const auto& [x, y, ox] :
       {std::array<double, 3>{-80, -40, 30}, {70, -50, 0}, {60, 45, -20}, {-70, 40, 0}}) {
    core::PathVertex v;
    v.x = x;
    v.y = y;
    v.outX = ox;
    v.inX = -ox;
    path.vertices.push_back(v);
  }
  set({comp, blue, poly, "polyMask.path"}, path);
  parts.selection.setSelectedLayer(blue);
  targeting.setEditTarget(blue, {3, poly});
  parts.viewerTools.setPathEditLayer(blue);
  panel->selectPathPoints(blue, {1});
  paint(0, {320, 180});
  // The selected vertex (70, -50) of the layer is a filled accent square.
  const gfx::Point selected = win(320 + 70, 180 - 50);
  const Rgb accent{int((ui::theme().accent >> 16) & 0xff), int((ui::theme().accent >> 8) & 0xff),
                   int(ui::theme().accent & 0xff)};
  const Rgb s = at(selected.x, selected.y);
  EXPECT_NEAR(s.r, accent.r, 40);
  EXPECT_NEAR(s.g, accent.g, 40);
  EXPECT_NEAR(s.b, accent.b, 40);
  // Another vertex is white inside.
  const gfx::Point plain = win(320 - 70, 180 + 40);
  const Rgb w = at(plain.x, plain.y);
  EXPECT_GT(w.r, 230);
  EXPECT_GT(w.g, 230);

  // 2: a rectangle mask with its handles and a faded ellipse mask.
  const core::ObjectId rect = parts.doc.addEffect(comp, blue, "tarn.rectMask");
  const core::ObjectId oval = parts.doc.addEffect(comp, blue, "tarn.circleMask");
  set({comp, blue, rect, "rectMask.center"}, core::Vec2{0, 0});
  set({comp, blue, rect, "rectMask.size"}, core::Vec2{150, 90});
  set({comp, blue, rect, "rectMask.roundness"}, 140.0); // draws as 100
  set({comp, blue, oval, "circleMask.center"}, core::Vec2{40, 10});
  set({comp, blue, oval, "circleMask.size"}, core::Vec2{60, 60});
  targeting.setEditTarget(blue, {3, rect});
  paint(1, {320, 180});
  // The right edge handle of the rectangle: white inside.
  const gfx::Point edge = win(320 + 75, 180);
  EXPECT_GT(at(edge.x, edge.y).r, 230);
  // The ellipse is not the target: no handle where its right edge handle would be.
  const gfx::Point ovalEdge = win(320 + 70, 180 + 10);
  EXPECT_LT(at(ovalEdge.x, ovalEdge.y).r, 200);

  // 3: a tracker box with its search area and corner squares, and a point
  // handle of an effect that is not the target (faded).
  const core::ObjectId red = solid("Red", {0.8, 0.25, 0.2, 1}, {180, 110});
  parts.selection.setSelectedLayer(red);
  const core::ObjectId spin = parts.doc.addEffect(comp, red, "tarn.spinBlur");
  set({comp, red, spin, "spin.center"}, core::Vec2{-60, 20});
  set({comp, red, spin, "spin.angle"}, 0.0);
  const core::ObjectId tracker = parts.doc.addEffect(comp, red, "tarn.tracker");
  set({comp, red, tracker, "tracker.center"}, core::Vec2{20, -10});
  set({comp, red, tracker, "tracker.size"}, core::Vec2{50, 40});
  set({comp, red, tracker, "tracker.search"}, 12.0);
  set({comp, red, tracker, "tracker.stabilize"}, false);
  const gfx::Point arm = win(180 - 60, 110 + 20);
  targeting.setEditTarget(red, {3, spin});
  paint(2, {180, 110});
  EXPECT_GT(at(arm.x + 8, arm.y).g, 230); // the target's handle is bright
  targeting.setEditTarget(red, {3, tracker});
  paint(2, {180, 110});
  // A corner square of the box: white.
  const gfx::Point corner = win(180 + 20 + 25, 110 - 10 + 20);
  EXPECT_GT(at(corner.x, corner.y).g, 230);
  // The faded handle's arm is far from white over the red solid.
  EXPECT_LT(at(arm.x + 8, arm.y).g, 200);

  // 4: marked characters of a text layer.
  const core::ObjectId text = parts.doc.addTextLayer(comp, "Title", "Orrery tools", 48, 0);
  set({comp, text, 0, "transform.position"}, core::Vec2{400, 280});
  parts.selection.setSelectedLayer(text);
  panel->setMarkingText(true);
  parts.textMarking.setMarkedText(parts.textMarking.markedTextLayer(), {{0, 6}});
  paint(3, {400, 280});
  panel->setMarkingText(false);

  // 5: a force with its reach, a spring to a point of the composition and a
  // spot light, none of them selected.
  groups.creation.addNull();
  const core::ObjectId null = parts.selection.selectedLayer();
  set({comp, null, 0, "transform.position"}, core::Vec2{470, 90});
  const core::ObjectId pull = parts.doc.addEffect(comp, null, "tarn.physicsAttractor");
  ASSERT_NE(pull, 0);
  set({comp, null, pull, "force.attractor.radius"}, 60.0);
  const core::ObjectId body =
      parts.doc.addShape(comp, core::LayerKind::Rectangle, "Body", {60, 60}, 0);
  set({comp, body, 0, "transform.position"}, core::Vec2{560, 200});
  ASSERT_TRUE(parts.doc.setLayerPhysics(comp, body, true));
  const core::ObjectId spring = parts.doc.addEffect(comp, body, "tarn.physicsSpring");
  ASSERT_NE(spring, 0);
  set({comp, body, spring, "joint.spring.target"}, core::Vec2{600, 90});
  groups.creation.addLight();
  const core::ObjectId light = parts.selection.selectedLayer();
  set({comp, light, 0, "light.type"}, std::int64_t{1});
  set({comp, light, 0, "transform.position"}, core::Vec2{420, 220});
  set({comp, light, 0, "transform.positionZ"}, -300.0);
  parts.selection.setSelectedLayer(0);
  paint(4, {500, 160});
  // The spring's fixed end: a small square, its right side 3 points out
  // and drawn in translucent white (the spring is not selected).
  const gfx::Point end = win(600, 90);
  int brightest = 0;
  for (int dx = 2; dx <= 4; ++dx)
    brightest = std::max(brightest, at(end.x + float(dx), end.y - 1).r);
  EXPECT_GT(brightest, 90);                  // the ground is about 20
  EXPECT_LT(at(end.x + 8, end.y - 1).r, 60); // nothing beyond it

  // 6: a rig of three pins joined by two bones, the middle pin selected.
  const core::ObjectId puppet = solid("Puppet", {0.3, 0.7, 0.4, 1}, {320, 250});
  const core::ObjectId rig = parts.doc.addEffect(comp, puppet, "tarn.rigging");
  ASSERT_NE(rig, 0);
  parts.selection.setSelectedLayer(puppet);
  targeting.setEditTarget(puppet, {3, rig});
  parts.viewerTools.setRigBones(true);
  for (const double x : {-70.0, 0.0, 70.0})
    ASSERT_GE(parts.doc.addRigPin(comp, puppet, rig, {x, 10}, {x, 10}, 0, 0), 0);
  set({comp, puppet, rig, core::rigPinMatch(1, "parent")}, std::int64_t{0});
  set({comp, puppet, rig, core::rigPinMatch(2, "parent")}, std::int64_t{1});
  panel->selectRigPin(rig, 1);
  paint(5, {320, 250});
  // The middle of the first bone is tinted with the accent; beside it the
  // green solid is plain (its blue about 100).
  const gfx::Point bone = win(320 - 35, 260);
  EXPECT_GT(at(bone.x, bone.y).b, 130);
  EXPECT_LT(at(bone.x, bone.y + 20).b, 115);
  save();
}

TEST_F(ToolsPicture, RigMeshAndPolylineDepth) {
  // 1: a rig of three pins in Animate mode, the right one pulled down by 40,
  // its mesh shown bent.
  const core::ObjectId puppet = solid("Puppet", {0.3, 0.7, 0.4, 1}, {320, 180});
  const core::ObjectId rig = parts.doc.addEffect(comp, puppet, "tarn.rigging");
  ASSERT_NE(rig, 0);
  for (const double x : {-80.0, 0.0, 80.0})
    ASSERT_GE(parts.doc.addRigPin(comp, puppet, rig, {x, 0}, {x, 0}, 0, 0), 0);
  set({comp, puppet, rig, core::rigPinMatch(2, "position")}, core::Vec2{80, 40});
  set({comp, puppet, rig, "rig.showMesh"}, true);
  parts.selection.setSelectedLayer(puppet);
  targeting.setEditTarget(puppet, {3, rig});
  parts.viewerTools.setRigAnimate(true);
  paint(0, {320, 190});
  // The mesh reaches 3 beyond the solid (its bottom right at 103, 63 of the
  // layer); near the pulled pin that corner hangs about 28 lower, over the
  // dark ground where nothing else is drawn.
  const int ground = at(win(300, 330).x, win(300, 330).y).b;
  EXPECT_GT(blueNear(win(320 + 103, 180 + 91)), ground + 30);
  EXPECT_LT(blueNear(win(320 + 103, 180 + 100)), ground + 10);
  parts.viewerTools.setRigAnimate(false);
  paint(1, {320, 190});
  // At rest the same corner is where the box ends.
  EXPECT_GT(blueNear(win(320 + 103, 180 + 63)), ground + 30);
  EXPECT_LT(blueNear(win(320 + 103, 180 + 91)), ground + 10);

  // 2: a Polyline 3D line being edited, its middle vertex pushed away to
  // twice the camera's distance, so it shows halfway to the centre.
  core::Path line;
  for (const auto& [x, y] : {std::array<double, 2>{160, 120}, {320, 300}, {480, 120}}) {
    core::PathVertex v;
    v.x = x;
    v.y = y;
    line.vertices.push_back(v);
  }
  const core::ObjectId polyline = parts.doc.addPolyline3D(comp, "Line", line, 0);
  ASSERT_NE(polyline, 0);
  const core::PropertyRef path{comp, polyline, 0, "shape.path"};
  core::Path deep = std::get<core::Path>(parts.doc.project.findProperty(path)->value);
  deep.vertices[1].z = core::defaultCameraZoom(*quiet.activeCompData());
  set(path, deep);
  parts.selection.setSelectedLayer(polyline);
  targeting.setEditTarget(polyline, {1, 0});
  parts.viewerTools.setPathEditLayer(polyline);
  panel->selectPathPoints(polyline, {1});
  paint(2, {320, 200});
  const std::uint32_t accent = ui::theme().accent;
  const Rgb shown = at(win(320, 240).x, win(320, 240).y);
  EXPECT_NEAR(shown.r, int((accent >> 16) & 0xff), 40);
  EXPECT_NEAR(shown.g, int((accent >> 8) & 0xff), 40);
  EXPECT_NEAR(shown.b, int(accent & 0xff), 40);
  // No handle where the vertex would sit without its depth (the layer's box
  // edge runs just below that point).
  const gfx::Point flat = win(320, 300);
  EXPECT_LT(at(flat.x, flat.y - 3).b, ground + 10);
  save("viewer-rig-polyline.png", 1);
}

} // namespace
} // namespace tarn::app
