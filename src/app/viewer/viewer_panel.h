#pragma once
// The Composition panel: the active composition's current frame at any zoom
// and resolution, a free 3D view that orbits the scene, the transport bar,
// and the select tool's picking, moving and scaling of layers on the picture.
// Immediate-mode: paint rebuilds the chip rectangles the pointer handlers
// test until the next paint.
#include "app/state/panel_context.h"
#include "app/state/plugin_overlay.h"
#include "app/state/viewer_commands.h"
#include "core/base/matrix.h"
#include "core/scene/scene_types.h"
#include "gfx/image.h"
#include "preview/preview.h"
#include "ui/button.h"
#include "ui/panel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tarn::gfx {
class Canvas;
}
namespace tarn::render {
class Renderer;
}
namespace tarn::ui {
class Painter;
struct MenuItem;
} // namespace tarn::ui

namespace tarn::app {

// Drag modes of the viewer; the tools of other parts of the viewer add theirs.
enum ViewerDrag : int {
  kDragNone = 0,
  kDragPan = 1,
  kDragMove = 2,
  kDragPen = 4,
  kDragPath = 5,
  kDragMarquee = 6,
  kDragText = 7,
  kDragPointHandle = 9,
  kDragTrackMove = 10,
  kDragTrackResize = 11,
  kDragOrbit = 12,
  kDragPan3D = 13,
  kDragOverlayPen = 14,
  kDragAiPick = 15,
  kDragMaskHandle = 16,
  kDragSketch = 17,
  kDragPin = 18,
  kDragBone = 19,
  kDragScale = 20,
};

// The key symbol a plug-in overlay gets for a key code (0: none is sent),
// and the character typed, empty where there is none.
int ofxKeySymbol(int key, bool shift, std::string& text);

// Whether TARN_SYNC_VIEWER asks for pictures rendered on the interface's
// thread; read once per process.
bool syncViewerFromEnvironment();

class ViewerPanel final : public ui::Panel {
public:
  struct ScaleHandleHit {
    bool found = false;
    core::Mat3 layerToView;
    std::array<double, 2> corner{0, 0};
    std::array<double, 2> anchor{0, 0};
    gfx::Point cornerInView, anchorInView, centreInView;
  };
  struct ClickSelect {
    core::ObjectId layer = 0;
    float x = 0, y = 0;
  };
  // A crosshair over the picture for one point parameter of an effect of
  // the selected layer; only the edit target's handles can be grabbed.
  struct PointHandle {
    core::PropertyRef ref;
    double x = 0, y = 0; // window points
    bool active = false;
  };
  // A rectangle or ellipse mask of the selected layer, read at the playhead;
  // its size may be negative and counts by magnitude.
  struct MaskShape {
    core::ObjectId effect = 0;
    bool isCircle = false;
    core::Vec2 centre, size;
    double roundness = 0;
    core::PropertyRef centreRef, sizeRef;
    bool isEditTarget = false;
    bool sizeLinked = false;
  };
  // A path vertex (part 0) or one of its tangent ends (1 in, 2 out) under
  // the pointer; index -1 for none.
  struct PathHit {
    int index = -1;
    int part = 0;
  };
  // The point tracker's box on the selected layer at the current frame.
  struct TrackerBox {
    core::ObjectId layer = 0, effect = 0;
    core::Vec2 centre, size;
    double angle = 0, scale = 1, search = 0;
    std::int64_t frame = -1;
    bool tracked = false, stabilised = false;
    std::array<double, 6> stabilisation{1, 0, 0, 1, 0, 0}; // a, b, c, d, e, f
    std::string data;
    bool editTarget = false, valid = false;
  };
  // A plug-in effect whose overlay is drawn over the picture and gets the
  // pointer and keys.
  struct OverlayEntry {
    core::SceneEffect effect;
    ofx::OverlayView view;
  };
  // One stroke of the physics and light markers in window points: a line
  // through the points (closed or not), a circle stroked around the first
  // point, or a dot filled there.
  struct Mark {
    enum Kind { Line, Circle, Dot } kind = Line;
    std::vector<gfx::Point> points;
    bool closed = false;
    float width = 0, radius = 0;
    std::uint32_t argb = 0;
  };
  // The AI mask pick of the selected layer at the footage frame shown.
  struct AiMaskPick {
    bool valid = false;
    core::ObjectId layer = 0, effect = 0;
    std::int64_t frame = -1;
    double width = 0, height = 0;
    std::vector<AiPrompt> prompts;
  };
  // A pin of the selected layer's rig on screen.
  struct RigPin {
    core::PropertyRef ref; // its "position"
    core::ObjectId effect = 0;
    int pin = 0, type = 0, parent = -1;
    gfx::Point at;
    bool followsBones = false;
  };
  struct PinDrag {
    core::PropertyRef position, rest;
    bool alsoRest = false;
    core::Vec2 grab, atPress;
    std::vector<core::Keyframe> keysAtPress;
  };
  struct Sketch {
    core::PropertyRef position;
    core::ObjectId effect = 0;
    int pin = -1;
    core::Vec2 grab, current, offsetAtPress;
    std::map<std::int64_t, core::Vec2> samples;
    std::int64_t lastFrame = 0;
    bool startedPlayback = false;
  };
  // A scene layer with its layer-to-window map.
  struct LayerView {
    core::Mat3 layerToView;
    const core::SceneLayer* layer = nullptr;
  };
  // How one layer's own points reach the window: through its plane's map,
  // or, for the points of a Polyline 3D layer that have depth, through its
  // world matrix and the scene's camera.
  struct LayerSpace {
    core::Mat3 layerToView;
    bool hasDepth = false;
    core::Mat4 world;
    core::SceneCamera camera;
    core::Affine2D compToView; // the camera's picture into the window
    // A point at a depth; one behind the camera shows on the layer's plane.
    gfx::Point toView(double x, double y, double depth) const;
    // The map of the layer's plane at that depth.
    core::Mat3 planeAt(double depth) const;
  };

  explicit ViewerPanel(PanelContext context);
  // With the picture taken from `pictures` instead of the context's (tests
  // stand in for the preview's playback status).
  ViewerPanel(PanelContext context, PictureSources& pictures);
  ~ViewerPanel() override;

  // ---- widget and panel slots ----
  void layout() override;
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  float minimumWidth() const override;
  int cursorAt(gfx::Point p) const override;
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  void onFocus(bool gained) override;
  bool onWheel(const ui::MouseEvent& e) override;
  bool onWheelX(const ui::MouseEvent&) override { return false; }
  bool onPinch(const ui::MouseEvent& e) override;
  bool onKeyDown(const ui::KeyEvent& e) override;
  bool onKeyUp(const ui::KeyEvent& e) override;
  std::uint32_t background() const override;
  bool wantsOutline() const override;
  // The picture runs under the header band: the chips sit in it.
  bool fillsNode() const override { return true; }
  // The status chip's share of the top-right corner.
  float headerReserve() const override { return topRightInset(); }
  float topRightInset() const { return statusChipWidth_; }

  // ---- navigation ----
  core::Affine2D compToView() const;
  core::Affine2D sceneToView() const;
  void fitComp();
  void zoomAbout(gfx::Point p, float factor);
  void ensureOrbit();
  void resetView3D();
  core::SceneCamera viewCamera() const;
  std::array<double, 2> view3DSize() const;
  std::array<double, 2> view3DOffset() const;
  core::SceneFrame viewScene() const;
  // The viewer's scene with its content hash: the preview's playhead frame
  // (evaluated ahead while playing) outside the 3D view; else viewScene.
  core::EvaluatedScene evaluatedViewScene() const;
  // Asks the preview for the picture the next paint shows, before the
  // paint: the render then starts while the rest of the window paints. The
  // scene it evaluated serves that paint.
  void askPicture();
  // Before each paint of the window: a whole paint, and one for a moved
  // playhead, ask for the picture (above); a paint that only brings a new
  // picture keeps the scene the last paint evaluated instead of evaluating
  // it again.
  void beforePaint(bool ask);
  // The 3D view's scene seen through `camera`.
  core::SceneFrame viewScene3D(const core::SceneCamera& camera) const;
  // The scene the box and the camera frustums are drawn over: in the 3D
  // view, while the picture on screen was rendered with another camera than
  // `scene`'s (a newer one is still pending), the scene seen through the
  // picture's camera, so that they line up with the picture; else none.
  std::optional<core::SceneFrame> pictureScene(const core::SceneFrame& scene) const;
  std::optional<LayerView> layerToView(const core::SceneFrame& scene, core::ObjectId layer) const;
  std::optional<LayerSpace> layerSpace(const core::SceneFrame& scene, core::ObjectId layer) const;
  // The view points into the scene, so a temporary scene would leave it dangling.
  std::optional<LayerView> layerToView(core::SceneFrame&& scene,
                                       core::ObjectId layer) const = delete;
  int autoResolutionNow(double pixelScale);
  void openResolutionMenu();
  std::vector<ui::MenuItem> resolutionMenuItems();
  std::vector<ui::MenuItem> focusMenuItems();

  // ---- picking and the transform gizmo ----
  // The colour pick mode's press: true when a colour was taken.
  bool pickColorAt(gfx::Point p);
  core::ObjectId hitLight(gfx::Point p) const;
  core::ObjectId hitCamera(gfx::Point p) const;
  core::ObjectId hitLayerBounds(gfx::Point p) const;
  core::ObjectId pickLayerAt(gfx::Point p) const;
  // The layer under a window point of the panel (an effect dropped there
  // goes to it); 0 outside the panel or over no layer.
  core::ObjectId layerAt(gfx::Point p) const;
  ScaleHandleHit hitScaleHandle(gfx::Point p) const;
  // The picture drawn by the last paint, for tests and the pick of colours.
  const gfx::ImageRef& lastPicture() const { return picture_; }
  const gfx::Rect& lastPictureRect() const { return pictureDst_; }

  // ---- effect point handles ----
  std::vector<PointHandle> pointHandles() const;
  bool pressPointHandle(const ui::MouseEvent& e);
  void dragPointHandle(const ui::MouseEvent& e);
  void paintPointHandles(ui::Painter& painter, const core::SceneFrame& scene);

  // ---- paths ----
  // The path property the viewer edits on a layer (its own path or a path
  // mask's), by the layer's edit target; an empty match when none.
  core::PropertyRef editedPathRef(core::ObjectId layer) const;
  // The selected layer's edited path while path editing is on, else empty.
  core::PropertyRef pathBeingEdited() const;
  const core::Property* editedPathProperty() const;
  // The edited path is a layer's own path drawn smoothed ("shape.smooth").
  bool isSmoothShapePath() const;
  PathHit hitPathPoint(gfx::Point p) const;
  void finishPen(bool closed);
  void commitMaskDrawing();
  void paintEditedPath(ui::Painter& painter, const core::SceneFrame& scene);
  void paintPen(ui::Painter& painter);

  // ---- marking characters of a text layer ----
  void setMarkingText(bool on);
  bool hitText(core::ObjectId layer, gfx::Point p) const;
  CharRange glyphRangeAt(core::ObjectId layer, gfx::Point p) const;
  // Sorted, empty ranges dropped, overlapping and touching ranges merged.
  static void normaliseRanges(std::vector<CharRange>& ranges);
  void paintMarkedRanges(ui::Painter& painter, const core::SceneFrame& scene);

  // ---- tracker box, 3D guides and plug-in overlays ----
  TrackerBox trackerBox() const;
  bool pressTrackerBox(const ui::MouseEvent& e);
  void dragTrackerBox(const ui::MouseEvent& e);
  void paintTrackerBox(ui::Painter& painter, const core::SceneFrame& scene);
  // The ground grid's step for a composition of that size.
  static double gridStep(int width, int height);
  void paint3DGuides(ui::Painter& painter, const core::SceneFrame& scene, bool grid);
  std::vector<OverlayEntry> overlays() const;
  gfx::Point overlayPoint(gfx::Point p) const;
  void applyOverlayChanges(const std::vector<ofx::OverlayChange>& changes);
  bool pressOverlays(const ui::MouseEvent& e);
  void moveOverlays(const ui::MouseEvent& e);
  void releaseOverlay(const ui::MouseEvent& e);
  bool overlayKey(const ui::KeyEvent& e, bool up);
  void paintOverlays(ui::Painter& painter);

  // ---- rig tool ----
  std::vector<RigPin> rigPins() const;
  bool pressRig(const ui::MouseEvent& e);
  bool rightPressRig(gfx::Point p);
  bool connectBone(core::ObjectId layer, core::ObjectId effect, int parent, int child);
  void finishPuppetSketch();
  void paintRig(ui::Painter& painter, const core::SceneFrame& scene);
  // The triangles of the rigs whose "Show Mesh" is on, posed in Animate mode.
  void paintRigMesh(ui::Painter& painter, const LayerView& view);
  // The label a pin shows: its number counted from 1.
  static std::string pinLabel(int pin) { return std::to_string(pin + 1); }

  // ---- AI mask prompts ----
  AiMaskPick aiMaskPick() const;
  bool pressAiMask(const ui::MouseEvent& e);
  void releaseAiMask(const ui::MouseEvent& e);
  void paintAiMask(ui::Painter& painter, const core::SceneFrame& scene);

  // ---- physics and light markers (drawn only) ----
  // Forces and joints, each stroke as its shadow then its main colour;
  // none while "Show Physics Joints" is off or in the 3D view.
  std::vector<Mark> physicsMarks() const;
  std::vector<Mark> lightMarks(const core::SceneFrame& scene) const;
  void paintPhysics(ui::Painter& painter);
  void paintLights(ui::Painter& painter, const core::SceneFrame& scene);

  // ---- shape mask handles ----
  std::vector<MaskShape> maskShapes() const;
  // Handles 0..3 are the corners clockwise from the top left, 4..7 the
  // edge midpoints top, right, bottom, left.
  static core::Vec2 maskHandlePoint(const MaskShape& shape, int handle);
  static int hitMaskHandle(const MaskShape& shape, const core::Mat3& layerToView, gfx::Point p);
  bool pressMaskHandle(const ui::MouseEvent& e);
  void dragMaskHandle(const ui::MouseEvent& e);
  void paintMaskShapes(ui::Painter& painter, const core::SceneFrame& scene);

  // ---- painting helpers ----
  void paintCheckerboard(ui::Painter& painter, const gfx::Rect& comp, const gfx::Rect& clip);
  // Each picture pixel a flat square with a one-pixel blend at its edges.
  static void drawMagnified(gfx::Canvas& canvas, const gfx::ImageRef& picture, const gfx::Rect& dst,
                            float magnify);
  void paintGuides(ui::Painter& painter);

  // Renders the live picture on this thread with the state's renderer;
  // unset, TARN_SYNC_VIEWER decides. Its video frames are decoded by the
  // renderer's decode-ahead and waited for a bounded time: a frame that
  // misses it shows in a later paint.
  void setSyncRender(std::optional<bool> sync) { syncRender_ = sync; }
  // Frosts a new picture under the bars on a worker while this thread
  // copies the picture (the default); off, each bar frosts its ground as it
  // paints. The pixels are the same either way.
  void setFrostWhileCopying(bool ahead) { frostWhileCopying_ = ahead; }

  // ---- what tests and the window read ----
  const PanelContext& context() const { return ctx_; }
  const gfx::Rect& viewRect() const { return viewRect_; }
  const gfx::Rect& transportRect() const { return transportRect_; }
  const gfx::Rect& targetChipRect() const { return targetChipRect_; }
  const std::vector<ui::Button*>& transportButtons() const { return transportButtons_; }
  ui::Button* playButton() const { return playButton_; }
  float statusChipWidth() const { return statusChipWidth_; }
  float zoom() const { return zoom_; }
  float panX() const { return panX_; }
  float panY() const { return panY_; }
  int dragMode() const { return dragMode_; }
  // Whether the next layout fits the composition into the view.
  bool fitPending() const { return fitPending_; }
  const core::PropertyRef& paramDragRef() const { return paramDragRef_; }
  int rigBone() const { return rigBone_; }
  const gfx::Rect& timecodeRect() const { return timecodeRect_; }
  const gfx::Rect& zoomLabelRect() const { return zoomLabelRect_; }
  const gfx::Rect& resolutionButtonRect() const { return resolutionButtonRect_; }
  const gfx::Rect& rendererChipRect() const { return rendererChipRect_; }
  const gfx::Rect& physicsChipRect() const { return physicsChipRect_; }
  const gfx::Rect& gridToggleRect() const { return gridToggleRect_; }
  const gfx::Rect& guidesToggleRect() const { return guidesToggleRect_; }
  // Where the last press on the picture landed.
  gfx::Point pressPos() const { return pressPos_; }
  int adaptiveFloor() const { return adaptiveFloor_; }
  double adaptiveChangedAt() const { return adaptiveChangedAt_; }
  const core::Vec3& orbitTarget() const { return orbitTarget_; }
  double orbitYaw() const { return orbitYaw_; }
  double orbitPitch() const { return orbitPitch_; }
  double orbitDistance() const { return orbitDistance_; }
  const std::vector<core::PathVertex>& penPoints() const { return penPoints_; }
  const std::set<int>& selectedPathPoints() const { return selectedPathPoints_; }
  int selectedPathPoint() const { return selectedPathPoint_; }
  // Sets the view's scale and where the composition's corner stands.
  void setZoom(float zoom) { zoom_ = zoom; }
  void setPan(float x, float y) {
    panX_ = x;
    panY_ = y;
  }
  void setPanX(float x) { panX_ = x; }
  // Asks the next layout to fit the composition, or keeps the view as set.
  void setFitPending(bool pending) { fitPending_ = pending; }
  // Marks where a press landed, to tell whether the next one reaches the picture.
  void setPressPos(gfx::Point p) { pressPos_ = p; }
  // Turns the 3D view's orbit by the angles, in degrees.
  void turnOrbit(double yaw, double pitch) {
    orbitYaw_ += yaw;
    orbitPitch_ += pitch;
  }
  // Takes back the pen's last point.
  void dropLastPenPoint() { penPoints_.pop_back(); }
  // Selects these points of the layer's edited path.
  void selectPathPoints(core::ObjectId layer, std::set<int> points) {
    pathLayer_ = layer;
    selectedPathPoints_ = std::move(points);
  }
  // Selects a pin of the rig effect.
  void selectRigPin(core::ObjectId effect, int pin) {
    rigEffect_ = effect;
    rigPin_ = pin;
  }

private:
  // Whether the panel and every widget holding it are visible: the dock
  // stays laid out, hidden, while the start page shows.
  bool shown() const;
  float density() const;
  double clockNow() const;
  Preview::PlaybackStatus status() const;
  void openFocusMenu();
  bool pressSelect2D(const ui::MouseEvent& e);
  bool press3D(const ui::MouseEvent& e);
  bool startMove(core::ObjectId layer, bool inView3D);
  void dragMove(const ui::MouseEvent& e);
  void dragScale(const ui::MouseEvent& e);
  void release(const ui::MouseEvent& e);
  bool pressPen(const ui::MouseEvent& e);
  void dragPen();
  bool pressPathPoint(const ui::MouseEvent& e);
  void dragPathPoint(const ui::MouseEvent& e);
  void releasePathPoint(const ui::MouseEvent& e);
  // The pointer on the plane facing the camera at the dragged vertex's
  // depth, in the edited layer's own 3D space.
  std::optional<core::Vec3> pointerInDepth(const ui::MouseEvent& e) const;
  bool startMarquee(const ui::MouseEvent& e);
  void releaseMarquee();
  void pressDrawChip();
  void pressEditChip();
  // S and the delete chords on the selected points of the edited path.
  bool pathKey(const ui::KeyEvent& e);
  bool rigKey(const ui::KeyEvent& e);
  void pressRigChip(int mode);
  void startPinDrag(const core::PropertyRef& position, bool alsoRest, core::Vec2 p);
  void dragPin(const ui::MouseEvent& e);
  bool pressRigBones(gfx::Point w, core::ObjectId layer, core::ObjectId effect);
  void releaseBone(gfx::Point w);
  void dragSketch(const ui::MouseEvent& e);
  bool pressMarking(const ui::MouseEvent& e);
  void dragMarking(const ui::MouseEvent& e);
  bool markingKey(const ui::KeyEvent& e);
  // Ends pen drawings, mask drawings and path editing that no longer apply.
  void tidyPathTools();
  std::vector<PointHandle> pointHandlesIn(const core::SceneFrame& scene) const;
  // The map from window points into the parameter's own space (the layer's
  // pixels or the composition's); none when the layer is gone or flattened.
  std::optional<core::Mat3> paramSpaceFromView(const core::SceneFrame& scene,
                                               const core::PropertyRef& ref, bool& flattened) const;
  bool setValue(const std::string& key, core::Value value);
  // False when the picture is scaled as it is drawn, true when it goes
  // down as a copy of pixels made before (or not at all).
  // `evaluated`: the scene with its content hash, shared with the render job.
  bool paintPicture(ui::Painter& painter, const core::EvaluatedScene& evaluated);
  // The resolution the picture is asked at, chosen for the zoom when automatic.
  void settleResolution();
  // The live picture's request for the view as it is, and the pan and scale
  // it was made for.
  struct LiveRequest {
    render::View view;
    double panX = 0, panY = 0, scale = 1;
  };
  LiveRequest liveRequest() const;
  // The picture as the window's surface takes it, kept while the picture stays.
  gfx::ImageRef displayImage(const gfx::ImageRef& picture);
  void paintGizmo(ui::Painter& painter, const core::SceneFrame& scene);
  void paintTransportBar(ui::Painter& painter);
  void paintBackChip(ui::Painter& painter);
  void paintTargetBar(ui::Painter& painter);
  void paintStatusChip(ui::Painter& painter);
  void frost(ui::Painter& painter, const gfx::Rect& r, float radius);
  // Frosts a new picture under the given boxes ahead of their paint, into
  // the grounds frost() then finds kept.
  void frostGroundsAhead(const std::vector<gfx::Rect>& boxes, const gfx::Matrix3& toDevice);
  // Where the frame-rate chip goes (empty when it is not shown), with its text.
  gfx::Rect statusChipBox(std::string& text, std::uint32_t& dot, float& width);
  gfx::ImageRef frostedBackground(const gfx::Rect& r, const gfx::Matrix3& toDevice,
                                  gfx::IRect& device);

  PanelContext ctx_;
  PictureSources& pictures_;
  std::optional<bool> syncRender_;
  bool frostWhileCopying_ = true;
  gfx::Rect viewRect_;
  gfx::Point hoverPos_{-1e9f, -1e9f};
  gfx::Rect transportRect_, timecodeRect_, backChipRect_, drawChipRect_, editChipRect_,
      targetChipRect_, pickChipRect_, styleChipRect_, zoomLabelRect_, resolutionButtonRect_,
      rendererChipRect_, physicsChipRect_, gridToggleRect_, guidesToggleRect_;
  std::vector<ui::Button*> transportButtons_;
  ui::Button* playButton_ = nullptr;
  float zoom_ = 0.4f;
  float panX_ = 0, panY_ = 0;
  int adaptiveLevel_ = 0, adaptiveFloor_ = 0;
  double adaptiveChangedAt_ = -1.0, adaptiveRaisedAt_ = -1e9;
  bool fitPending_ = true;
  float statusChipWidth_ = 0;
  int dragMode_ = kDragNone;
  core::Vec3 orbitTarget_;
  double orbitYaw_ = 35, orbitPitch_ = 25, orbitDistance_ = -1.0;
  core::Vec3 orbitTargetAtPress_;
  std::array<double, 2> orbitAnglesAtPress_{0, 0};
  core::Mat4 moveParentInverse_;
  bool moveHasPoi_ = false;
  core::Vec3 movePoiAtPress_;
  ScaleHandleHit scaleHit_;
  std::array<double, 2> scaleAtPress_{0, 0};
  gfx::Point pressPos_;
  ClickSelect clickSelect_;
  std::array<float, 2> panAtPress_{0, 0};
  std::array<double, 2> positionAtPress_{0, 0};
  bool move3D_ = false;
  double positionZAtPress_ = 0;
  double move3DScale_ = 1.0;
  core::Vec3 moveRight_, moveUp_;
  core::PropertyRef paramDragRef_;
  std::array<double, 2> paramGrabOffset_{0, 0};
  TrackerBox trackDrag_;
  std::array<double, 2> trackGrabOffset_{0, 0};
  core::ObjectId ofxDragEffect_ = 0;
  bool aiPickExclude_ = false;
  core::ObjectId rigEffect_ = 0;
  int rigPin_ = -1, rigBone_ = -1, boneStartPin_ = -1;
  gfx::Point bonePoint_;
  bool boneDragMoved_ = false, rigPinTouched_ = false;
  gfx::Rect setupChipRect_, bonesChipRect_, animateChipRect_;
  PinDrag pinDrag_;
  Sketch sketch_;
  MaskShape maskDrag_;
  int maskDragHandle_ = -1;
  // The pen's points in composition pixels, and the pointer there.
  std::vector<core::PathVertex> penPoints_;
  core::Vec2 penHover_;
  // The point selection of the edited path and its drag.
  core::ObjectId pathLayer_ = 0;
  std::set<int> selectedPathPoints_;
  int selectedPathPoint_ = -1;
  int pathDragPoint_ = -1, pathDragPart_ = 0;
  core::Path pathAtPress_;
  core::Vec2 pathPressPoint_;
  std::set<int> pathSelectionAtPress_;
  bool pathBreakTangents_ = false, pathMoved_ = false;
  LayerSpace pathSpace_;
  // The dragged vertex's plane at its depth, and the drag into depth: the
  // vertex at the press (x, y, depth) and its distance from the camera.
  core::Mat3 pointMap_;
  bool pointDrag3D_ = false;
  core::Vec3 pointAtPress_;
  double pointDepth_ = 1;
  std::array<float, 4> marquee_{0, 0, 0, 0};
  std::int64_t textAnchorStart_ = 0, textAnchorEnd_ = 0;
  bool textAddRange_ = false;
  bool marqueeAdds_ = false, pathHadSelection_ = false;

  gfx::ImageRef picture_;
  std::unique_ptr<render::Renderer> ownRenderer_;
  gfx::ImageRef displaySource_, display_;
  // The last resampled picture and what it was made for.
  gfx::ImageRef resampleSource_, resampled_;
  gfx::Rect resampleDst_;
  gfx::IRect resampleVisible_;
  bool resampleMagnify_ = false;
  // The frosted grounds of the bars and chips for the current picture.
  struct Frosted {
    gfx::IRect device;
    gfx::ImageRef image;
  };
  std::vector<Frosted> frosted_;
  // The transparency grid as last drawn, and where.
  gfx::ImageRef grid_;
  gfx::Rect gridComp_, gridClip_;
  gfx::IRect gridDevice_;
  gfx::ImageRef frostSource_;
  gfx::Rect frostDst_;
  gfx::Rect pictureDst_;
  // The camera the picture of the last paint was rendered with, when known.
  std::optional<core::SceneCamera> pictureCamera_;
  bool pictureDrawn_ = false;
  std::int64_t lastLiveFrame_ = -1;
  // The scene last evaluated, for a paint of the frame stamp it is kept for
  // (none: no paint) while the project, the time and the composition are
  // still as they were.
  void keepScene(core::EvaluatedScene scene, std::optional<std::uint64_t> stamp);
  std::shared_ptr<const core::SceneFrame> keptScene_;
  std::optional<std::uint64_t> keptStamp_;
  // The kept scene's content hash.
  std::optional<std::uint64_t> keptHash_;
  std::int64_t keptRevision_ = 0;
  core::Time keptTime_ = 0;
  core::ObjectId keptComp_ = 0;
  // Where layerToView last found its layer in a frame's list.
  mutable std::size_t layerAt_ = 0;
};

} // namespace tarn::app
