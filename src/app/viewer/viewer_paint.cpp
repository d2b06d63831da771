// Painting: the picture from the preview (1:1, magnified or scaled), the
// transparency grid, the guides, the selected layer's box, and the floating
// controls over a frosted copy of the picture.
#include "app/viewer/viewer_panel.h"

#include "app/viewer/viewer_magnify.h"
#include "app/viewer/viewer_resample.h"
#include "app/widgets/renderer_popover.h"
#include "app/widgets/viewer_text.h"
#include "core/base/thread_pool.h"
#include "core/scene/scene_hash.h"
#include "gfx/canvas.h"
#include "gfx/parallel.h"
#include "gfx/surface.h"
#include "render/frame/renderer.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/kept_shapes.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarn::app {

namespace {

// Replaces the top byte and leaves the colour bytes alone: 0x80ffffff with 0xd0 becomes
// 0xd0ffffff. The new alpha has to lie in 0 to 255, since higher bits are shifted out.
std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t a) {
  return (argb & 0x00ffffffu) | (a << 24);
}

// The dashes start at the first point, so two strokes between the same ends keep their dashes in
// step. paintGuides needs this for the dark edge it lays under each dashed line.
void strokeLine(gfx::Canvas& canvas, gfx::Point a, gfx::Point b, std::uint32_t argb, float width,
                bool dashed) {
  gfx::Paint p;
  p.antiAlias = true;
  p.color = ui::toColor4f(argb);
  p.setStroke(width);
  if (dashed) p.dashIntervals = {5, 4};
  canvas.drawLine(a, b, p);
}

// A frosted ground is blurred at this fraction of the device's pixels and
// drawn back enlarged: a blur this wide keeps no detail the small picture
// cannot hold, and each new picture of a scrub is frosted again, at a
// sixteenth of the pixels and a quarter of the blur's reach.
constexpr int kFrostReduce = 4;
static_assert(kFrostReduce == 4, "the grounds are enlarged by enlargeFourfold");

// The 8-bit rows of `from` into the BGRA rows of `to`, of the same size.
void copyInWindowOrder(const gfx::Pixels& from, gfx::Pixels& to) {
  const int width = from.info.width;
  // The target is taken to be BGRA8, so RGBA8 is the case that needs red and blue exchanged. Both
  // formats have four bytes to a pixel.
  const bool swap = from.info.format == gfx::PixelFormat::RGBA8;
  gfx::forRows(from.info.height, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(from.row(y));
      auto* out = reinterpret_cast<std::uint8_t*>(to.row(y));
      if (!swap) {
        // Copies the pixels of the row and no more, so rows that are padded differently in the two
        // buffers still line up.
        std::memcpy(out, in, std::size_t(width) * 4);
        continue;
      }
      // Red and blue change places while green and alpha stay: the bytes 10, 20, 30, 255 become
      // 30, 20, 10, 255.
      for (int x = 0; x < width * 4; x += 4) {
        out[x] = in[x + 2];
        out[x + 1] = in[x + 1];
        out[x + 2] = in[x];
        out[x + 3] = in[x + 3];
      }
    }
  });
}

// A picture drawn on the interface's thread waits for its video frames, all
// together, no longer than the decode-ahead's own wait for a frame; a later
// paint shows a frame that missed it.
constexpr std::chrono::milliseconds kPaintDecodeWait{200};
// How soon the viewer paints again while a frame it drew without is decoding.
constexpr double kLateFramePoll = 0.1;

// The mapping is done in double precision and narrowed to float at the end, so large composition
// coordinates lose nothing on the way.
gfx::Point mapTo(const core::Mat3& m, double x, double y) {
  const core::Vec2 v = m.map({x, y});
  return {static_cast<float>(v.x), static_cast<float>(v.y)};
}

} // namespace

// The variable is read once per process, so setting it later has no effect. Its first character
// alone decides: "1" and "10" turn synchronous drawing on, "true" does not. Where a panel has
// syncRender_ set, that value wins over this one.
bool syncViewerFromEnvironment() {
  static std::once_flag once;
  static bool sync = false;
  std::call_once(once, [] {
    const char* value = std::getenv("TARN_SYNC_VIEWER");
    sync = value && value[0] == '1';
  });
  return sync;
}

// Gives the picture in the form the window blends, and remembers the last result by the identity
// of its source. Asking again with the same picture costs a comparison. Returns null for a null
// picture or when no pixels could be allocated.
gfx::ImageRef ViewerPanel::displayImage(const gfx::ImageRef& picture) {
  if (!picture) return nullptr;
  if (picture == displaySource_ && display_) return display_;
  const gfx::ImageInfo& in = picture->info();
  if (in.transfer == gfx::Transfer::AsStored && in.alpha == gfx::AlphaType::Premul &&
      (in.format == gfx::PixelFormat::BGRA8 || in.format == gfx::PixelFormat::RGBA8)) {
    // This picture is in the window's form already, so it serves as its own display copy and no
    // pixels are duplicated.
    displaySource_ = picture;
    display_ = picture;
    return display_;
  }
  // The window's surface blends encoded values: the picture is encoded once
  // per new picture, not at every paint.
  gfx::ImageInfo out{in.width, in.height, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul,
                     gfx::Transfer::Srgb};
  // If this fails, displaySource_ and display_ are left as they were. They still belong together,
  // and the next call with this picture tries the conversion again.
  std::shared_ptr<gfx::Pixels> pixels = gfx::Pixels::makeForOverwrite(out);
  if (!pixels) return nullptr;
  const gfx::Pixels& source = picture->pixels();
  if (in.transfer == gfx::Transfer::Srgb && in.alpha == gfx::AlphaType::Premul &&
      (in.format == gfx::PixelFormat::BGRA8 || in.format == gfx::PixelFormat::RGBA8)) {
    // Premultiplied encoded bytes (the frame cache's) are the window's own
    // values already: taken as they are, not decoded and encoded again.
    copyInWindowOrder(source, *pixels);
  } else {
    // Each band of rows has its own float buffer, so bands that run on different threads share
    // nothing they write. Each row is loaded as floats in the source's format and stored in the
    // format of `out`.
    gfx::forRows(in.height, [&](int begin, int end) {
      std::vector<float> row(static_cast<std::size_t>(in.width) * 4);
      for (int y = begin; y < end; ++y) {
        source.loadRow(y, 0, in.width, row.data());
        pixels->storeRow(y, 0, in.width, row.data());
      }
    });
  }
  // The label changes only after the rows are written as Srgb. From here on the bytes count as
  // stored values, like those of the pictures returned unchanged above, so drawing does not treat
  // them as something still to be converted.
  pixels->info.transfer = gfx::Transfer::AsStored;
  displaySource_ = picture;
  display_ = gfx::Image::wrap(std::move(pixels));
  return display_;
}

// Paints from the bottom up: backdrop, 3D ground, picture, marks, then bars and chips. One
// evaluated scene serves the picture and the marks, and is kept at the end for a later paint.
// Drawing is batched until setBatching(false), which each path has to reach before the marks or
// the text go down.
void ViewerPanel::paint(ui::Painter& painter) {
  const ui::Theme& th = ui::theme();
  gfx::Canvas& canvas = painter.canvas();
  const core::CompData* comp = ctx_.time().activeCompData();
  if (comp)
    if (const core::Item* item = ctx_.doc().project.findItem(ctx_.activeComp()))
      title = "Composition · " + item->name;
  // The backdrop and the picture over it wait and go down together, each
  // band of rows taking both, in one pass over the window's pixels instead
  // of one pass each.
  canvas.setBatching(true);
  painter.fillRect(viewRect_, th.viewer);
  // The fit changes zoom and pan, so it has to come before the picture is requested and placed.
  if (fitPending_) fitComp();
  tidyPathTools();
  if (playButton_) playButton_->icon = ctx_.playback().playing() ? ui::Icon::Pause : ui::Icon::Play;

  // Cleared before each attempt. If paintPicture finds no image, the marks are skipped and frost()
  // falls back to its plain fill instead of using the previous picture.
  pictureDrawn_ = false;
  picture_ = nullptr;
  pictureCamera_.reset();
  if (comp) {
    // A kept scene counts only when its stamp is this paint's and the project revision, time and
    // composition are unchanged. A scene kept without a stamp never matches here; beforePaint has
    // to stamp it first.
    const bool kept = keptScene_ && keptStamp_ == ctx_.paintCounters().frameStamp() &&
                      keptRevision_ == ctx_.doc().revision() &&
                      keptTime_ == ctx_.time().currentTime() && keptComp_ == ctx_.activeComp();
    core::EvaluatedScene evaluated =
        kept && keptHash_ ? core::EvaluatedScene{keptScene_, *keptHash_} : evaluatedViewScene();
    const core::SceneFrame& scene = *evaluated.scene;
    // `evaluated` holds the scene by now, so clearing the members does not free it. Whatever
    // happens below, a later paint cannot pick up a scene that was not kept anew.
    keptScene_.reset();
    keptHash_.reset();
    if (ctx_.viewOptions().threeDWorkspace()) {
      // The ground grid lies under the picture, whose 3D ground is clear.
      const int saved = canvas.save();
      canvas.clipRect(viewRect_, true);
      paint3DGuides(painter, scene, true);
      canvas.restoreToCount(saved);
    }
    // Copies go down on this thread: one pass over the window's rows costs
    // less than waking the pool and waiting on its slowest worker, the more
    // so on a busy machine. A picture scaled as it is drawn keeps the pool.
    if (paintPicture(painter, evaluated)) {
      // While the copy of a new picture goes down in one piece, a second
      // thread frosts it under the bars, so their grounds are ready when
      // the bars paint instead of adding to the paint after the copy.
      std::vector<gfx::Rect> frosted;
      // There is something to frost only if a picture was placed and it, or its rectangle, differs
      // from the one the present grounds were made of. A still view therefore skips the second
      // thread.
      const bool ahead = frostWhileCopying_ && picture_ &&
                         (picture_ != frostSource_ || !(pictureDst_ == frostDst_));
      if (ahead) {
        std::string text;
        std::uint32_t dot = 0;
        float width = 0;
        // These are the boxes that the transport bar and the status chip frost later in this same
        // paint. The grounds are looked up by their device rectangle, so a different box here
        // would be wasted work, though the bar would still get its ground.
        for (const gfx::Rect& r : {transportRect_, statusChipBox(text, dot, width)})
          if (!r.isEmpty()) frosted.push_back(r);
      }
      if (frosted.empty()) {
        core::runOnThisThreadAlone([&] { canvas.setBatching(false); });
      } else {
        // Read before the threads part, because the canvas belongs to part 0 while the batch goes
        // down.
        const gfx::Matrix3 total = canvas.getTotalMatrix();
        // Part 0 puts the batched rows down on the canvas. Part 1 draws on surfaces of its own and
        // writes only the frosted grounds and the picture and rectangle they were made of, which
        // part 0 does not need.
        core::parallelFor(2, 1, [&](std::int64_t part, std::int64_t) {
          if (part == 0)
            canvas.setBatching(false);
          else
            frostGroundsAhead(frosted, total);
        });
      }
    } else
      canvas.setBatching(false);
    // The marks over the picture, like the bars and chips below, are many
    // small draws of a few rows each: drawn on this thread, each costs its
    // own pixels, where handing its rows to the pool would cost more in
    // waking and waiting than the drawing, and far more on a busy machine,
    // where one late worker holds up the whole paint.
    if (pictureDrawn_)
      core::runOnThisThreadAlone([&] {
        const int saved = canvas.save();
        canvas.clipRect(viewRect_, true);
        if (ctx_.viewOptions().showGuides() && !ctx_.viewOptions().threeDWorkspace())
          paintGuides(painter);
        {
          // The gizmo and the 3D guides use the scene that pictureScene returns, if there is one,
          // because the picture on screen may lag behind the playhead. The marks after them use
          // the current scene.
          const std::optional<core::SceneFrame> pictured = pictureScene(scene);
          const core::SceneFrame& under = pictured ? *pictured : scene;
          paintGizmo(painter, under);
          paint3DGuides(painter, under, false);
        }
        paintLights(painter, scene);
        paintTrackerBox(painter, scene);
        paintAiMask(painter, scene);
        paintOverlays(painter);
        paintMaskShapes(painter, scene);
        paintRig(painter, scene);
        paintPhysics(painter);
        paintPointHandles(painter, scene);
        paintEditedPath(painter, scene);
        paintPen(painter);
        paintMarkedRanges(painter, scene);
        canvas.restoreToCount(saved);
      });
    // Kept without a stamp: the next paint evaluates again unless beforePaint(false) vouches for
    // this scene by stamping it.
    keepScene(std::move(evaluated), std::nullopt);
  } else {
    // With no composition the batch holds just the backdrop. It has to go down before the text,
    // which would otherwise not lie on top of it.
    core::runOnThisThreadAlone([&] { canvas.setBatching(false); });
    painter.drawText("No composition", viewRect_, ui::font_role::Regular, th.text3,
                     ui::Align::Center);
  }
  // These come after the marks and outside their clip, so the bars cover any mark that runs
  // beneath them. The widget's own painting is last and lies over the bars.
  core::runOnThisThreadAlone([&] {
    paintTransportBar(painter);
    paintBackChip(painter);
    paintTargetBar(painter);
    paintStatusChip(painter);
    ui::Widget::paint(painter);
  });
}

// In automatic mode the resolution follows the device pixels that one composition pixel covers:
// density 2 at zoom 0.25 gives 0.5. A resolution chosen by hand is left alone. Has to run before
// liveRequest, which reads the result.
void ViewerPanel::settleResolution() {
  if (ctx_.viewOptions().resolutionAuto())
    ctx_.viewOptions().setResolution(autoResolutionNow(double(density()) * zoom_));
}

// Works out what to render for the present zoom, pan and resolution. The pan and scale are
// returned with the view because they can differ from panX_, panY_ and the density; paintPicture
// needs those exact values to place the image.
ViewerPanel::LiveRequest ViewerPanel::liveRequest() const {
  const float d = density();
  const double q = resolutionScale[static_cast<std::size_t>(ctx_.viewOptions().resolution())];
  const Preview* preview = pictures_.viewerPreview();
  // The preview chooses the level from the number of pixels the panel would take. A panel of 800
  // by 600 at density 2 and a resolution scale of 0.5 counts 800 * 600 * 4 * 0.25 = 480000.
  // Without a preview the chosen resolution stands.
  const int level =
      preview
          ? preview->displayLevel(ctx_.viewOptions().resolution(),
                                  double(viewRect_.width()) * viewRect_.height() * d * d * q * q)
          : ctx_.viewOptions().resolution();
  const double u = resolutionScale[static_cast<std::size_t>(std::clamp(level, 0, 3))];
  // t is output pixels per view unit, so density 2 at a scale of 0.5 renders one pixel per unit.
  // The pan stays in view units.
  double t = d * u, o = panX_, m = panY_;
  int extra = 0;
  if (ctx_.viewOptions().compPixels() && !ctx_.viewOptions().threeDWorkspace() &&
      double(zoom_) * d > 1.000000001) {
    // Once a composition pixel covers more than one device pixel, rendering at screen size adds
    // nothing, so t * zoom_ is brought down to u. At zoom 4 with u 1, t is 0.25 and a view 800
    // wide needs 200 pixels.
    t = u / double(zoom_);
    // The pan is rounded to whole output pixels, which keeps composition pixels on the output's
    // grid. With t 0.25 a pan of 10 becomes round(2.5) / 0.25 = 12, and paintPicture shifts the
    // image back by 2. The extra column and row cover the strip this shift would leave bare at the
    // far edge.
    o = std::round(t * o) / t;
    m = std::round(t * m) / t;
    extra = 1;
  }
  render::View view;
  view.width = std::max(1, static_cast<int>(std::ceil(viewRect_.width() * t)) + extra);
  view.height = std::max(1, static_cast<int>(std::ceil(viewRect_.height() * t)) + extra);
  view.scale = u;
  // The background is left out when the transparency grid is to show through from below. In the 3D
  // workspace no such grid is painted, so there it stays on.
  view.background =
      !(ctx_.viewOptions().transparencyGrid() && !ctx_.viewOptions().threeDWorkspace());
  view.useProxies = ctx_.preferences().useProxies();
  // s is output pixels per composition pixel. The transform scales by it and then moves by the pan
  // in output pixels: with zoom 4, t 0.25 and a pan of 12, composition x 5 lands on 5 + 3 = 8.
  const double s = t * zoom_;
  view.transform = {s, 0, 0, s, t * o, t * m};
  if (ctx_.viewOptions().threeDWorkspace()) {
    // The offset is scaled by s like a composition coordinate, so the 3D view moves by the same
    // amount of scene at any zoom.
    const auto offset = view3DOffset();
    view.transform.e += s * offset[0];
    view.transform.f += s * offset[1];
  }
  // Output sizes are bounded by the panel; a huge zoom-out cannot ask more.
  view.width = std::min(view.width, gfx::kMaxImageSide);
  view.height = std::min(view.height, gfx::kMaxImageSide);
  return {view, o, m, t};
}

// Records the scene with the state it was evaluated for, which paint() compares before using it
// again. Call it while the revision, time and composition are still those of the evaluation, or
// the record would vouch for the wrong scene.
void ViewerPanel::keepScene(core::EvaluatedScene scene, std::optional<std::uint64_t> stamp) {
  keptScene_ = std::move(scene.scene);
  keptHash_ = scene.hash;
  keptStamp_ = stamp;
  keptRevision_ = ctx_.doc().revision();
  keptTime_ = ctx_.time().currentTime();
  keptComp_ = ctx_.activeComp();
}

// Runs ahead of paint() within the same frame stamp. With ask it evaluates the scene and starts
// the picture; without, it renews the stamp on the scene of the last paint.
void ViewerPanel::beforePaint(bool ask) {
  if (ask) {
    askPicture();
    return;
  }
  // Only the picture is new: the scene the last paint evaluated serves
  // this one while the project, the time and the composition are the same
  // (the paint checks them). The 3D view evaluates its own.
  if (keptScene_ && !ctx_.viewOptions().threeDWorkspace())
    keptStamp_ = ctx_.paintCounters().frameStamp();
}

// The panel's own flag is not enough: one hidden ancestor hides it too, so the whole chain of
// parents is walked.
bool ViewerPanel::shown() const {
  for (const ui::Widget* w = this; w; w = w->parent)
    if (!w->visible) return false;
  return true;
}

// Starts the picture's work before the window paints. The images returned by the preview are
// ignored here, since paintPicture asks again with the same scene and request. The kept scene is
// dropped first, so each early return leaves paint() to evaluate for itself.
void ViewerPanel::askPicture() {
  keptScene_.reset();
  Preview* preview = pictures_.viewerPreview();
  // Only the asks the paint would make the same way: not before the first
  // layout, while the panel is not shown, in the 3D view or for a picture
  // drawn on this thread.
  if (!preview || !shown() || viewRect_.isEmpty() || !ctx_.time().activeCompData() ||
      ctx_.viewOptions().threeDWorkspace() || syncRender_.value_or(syncViewerFromEnvironment()))
    return;
  // The window was laid out for this paint (the loop lays it out before
  // asking), so a pending fit is the one the paint would make: fitted here,
  // a newly opened composition's first picture starts before the rest of
  // the window paints.
  if (fitPending_) fitComp();
  // After the fit, because the automatic resolution depends on the zoom, and before liveRequest,
  // which reads the resolution.
  settleResolution();
  // Evaluated and hashed once (ahead, while playing); the paint that
  // follows reads both, and the render thread's job shares the frame.
  const core::EvaluatedScene scene = evaluatedViewScene();
  // Stamped with the current frame, so the paint that follows takes this scene instead of
  // evaluating the same moment twice.
  keepScene(scene, ctx_.paintCounters().frameStamp());
  if (preview->cacheMode) {
    preview->viewerFrame(scene);
    return;
  }
  const LiveRequest request = liveRequest();
  preview->liveFrame(scene, request.view, zoom_, request.panX, request.panY, request.scale);
}

// Finds an image, works out where it belongs and draws it over the backdrop. Returns true when the
// batched drawing is a plain copy, or when no picture was drawn, and false when the picture is
// scaled as it is drawn; paint() picks its threads by this. Without an image, pictureDrawn_ stays
// false.
bool ViewerPanel::paintPicture(ui::Painter& painter, const core::EvaluatedScene& evaluated) {
  const core::SceneFrame& scene = *evaluated.scene;
  gfx::Canvas& canvas = painter.canvas();
  settleResolution();

  gfx::ImageRef image;
  bool cached = false;
  double cachedScale = 1;
  // The zoom, pan and scale the image was rendered for, which may be older than the panel's own.
  // The placement below needs both sets.
  double liveZoom = zoom_, liveX = panX_, liveY = panY_, liveT = 1;
  Preview* preview = pictures_.viewerPreview();
  const bool sync = syncRender_.value_or(syncViewerFromEnvironment());
  std::int64_t shownFrame = -1; // the frame the picture shows, which may lag the playhead
  if (preview && preview->cacheMode && !ctx_.viewOptions().threeDWorkspace() && !sync) {
    image = preview->viewerFrame(evaluated);
    cached = image != nullptr;
    cachedScale = preview->displayedScale();
    if (cached) shownFrame = preview->displayedKey().frame;
    // The cache has no picture yet, so the last live one stands in, with the parameters and camera
    // it was rendered with. That keeps it aligned with the composition even if the view has moved
    // since.
    if (!image && preview->liveRecord().image) {
      const Preview::LiveFrame& live = preview->liveRecord();
      image = live.image;
      shownFrame = live.frame;
      liveZoom = live.viewerParams[0];
      liveX = live.viewerParams[1];
      liveY = live.viewerParams[2];
      liveT = live.viewerParams[3];
      pictureCamera_ = live.camera;
    }
  } else {
    const LiveRequest request = liveRequest();
    const render::View& view = request.view;
    const double o = request.panX, m = request.panY, t = request.scale;
    std::int64_t frame = -1;
    // The shell's main renderer when it has one; else one of the panel's own
    // on the same device, made on first use.
    if (sync && !pictures_.mainRenderer() && ctx_.startUp().gpu && !ownRenderer_)
      ownRenderer_ = std::make_unique<render::Renderer>(*ctx_.startUp().gpu);
    render::Renderer* renderer =
        pictures_.mainRenderer() ? pictures_.mainRenderer() : ownRenderer_.get();
    if (sync && renderer) {
      // The limit on decoding lasts as long as this object, so it has to exist before the render
      // and is asked about late frames afterwards.
      const render::BoundedDecodes bounded(renderer->footage(), kPaintDecodeWait);
      image = renderer->render(scene, view).image;
      if (bounded.late())
        if (ui::Host* h = host()) h->requestPaintAt(clockNow() + kLateFramePoll);
      pictureCamera_ = scene.camera;
      liveZoom = zoom_;
      liveX = o;
      liveY = m;
      liveT = t;
      frame = ctx_.playback().frame();
    } else if (preview) {
      // The frame that comes back may have been rendered for an earlier zoom or pan. Its own
      // parameters are taken over rather than those just asked for.
      const Preview::LiveFrame live = preview->liveFrame(evaluated, view, zoom_, o, m, t);
      image = live.image;
      liveZoom = live.viewerParams[0];
      liveX = live.viewerParams[1];
      liveY = live.viewerParams[2];
      liveT = live.viewerParams[3];
      frame = live.frame;
      if (image) pictureCamera_ = live.camera;
      // With no live image, the last picture of the cache is shown. It is placed as a cached one,
      // and pictureCamera_ stays empty for it.
      if (!image && preview->displayedImage()) {
        image = preview->displayedImage();
        cached = true;
        cachedScale = preview->displayedScale();
      }
    }
    // Counted once per new live frame during playback. Repainting the same frame, say for a hover,
    // must not raise the measured rate.
    if (image && !cached && frame >= 0 && frame != lastLiveFrame_ && ctx_.playback().playing() &&
        preview)
      preview->notePaint(clockNow());
    if (frame >= 0) lastLiveFrame_ = frame;
    shownFrame = cached && preview ? preview->displayedKey().frame : frame;
  }
  // True although nothing was drawn: the backdrop alone remains in the batch, and that is a plain
  // fill.
  if (!image) return true;
  // Distinct frames put on screen: the shell's statistics rate playback by
  // them, and a repainted frame is no new one.
  if (shownFrame >= 0 && shownFrame != ctx_.paintCounters().lastShownFrame()) {
    ctx_.paintCounters().countShownFrame(shownFrame);
  }

  const float z = zoom_;
  gfx::Rect dst;
  double b = 1;
  const float dev = density();
  // A cached picture covers the whole composition from its corner, at cachedScale pixels per
  // composition pixel. An image 960 wide at scale 0.5 and zoom 1 spans 960 / 0.5 = 1920 units. At
  // density 1 that makes b, the device pixels per image pixel, 2. A scale of zero is read as 1.
  if (cached) {
    const core::Affine2D c = compToView();
    const double qc = cachedScale > 0 ? cachedScale : 1;
    dst = {static_cast<float>(c.e), static_cast<float>(c.f),
           static_cast<float>(c.e + z * image->width() / qc),
           static_cast<float>(c.f + z * image->height() / qc)};
    b = z * dev / qc;
  } else {
    // k is how far the zoom has moved since the image was rendered. With liveZoom 1, liveX 20,
    // zoom 2 and pan 10, the left edge goes to 10 - 2 * 20 = -30 from the panel's edge, so an old
    // image follows the view until a new one arrives. The lower bound avoids dividing by zero.
    const double k = z / std::max(liveZoom, 1e-9);
    const double t = liveT > 0 ? liveT : 1;
    const double left = viewRect_.left + panX_ - k * liveX, top = viewRect_.top + panY_ - k * liveY;
    dst = {static_cast<float>(left), static_cast<float>(top),
           static_cast<float>(left + k * image->width() / t),
           static_cast<float>(top + k * image->height() / t)};
    b = dev * k / t;
  }
  picture_ = displayImage(image);
  if (!picture_) return true;
  pictureDst_ = dst;

  const int saved = canvas.save();
  canvas.clipRect(viewRect_, true);
  // Painted first, so it shows through wherever the picture is clear. The composition is not null
  // here, because paint() comes this way only with an active one.
  if (ctx_.viewOptions().transparencyGrid() && !ctx_.viewOptions().threeDWorkspace()) {
    const core::Affine2D c = compToView();
    const core::CompData* comp = ctx_.time().activeCompData();
    const gfx::Rect compRect{static_cast<float>(c.e), static_cast<float>(c.f),
                             static_cast<float>(c.e + c.a * comp->width),
                             static_cast<float>(c.f + c.d * comp->height)};
    paintCheckerboard(painter, compRect, viewRect_);
  }
  const gfx::Matrix3 total = canvas.getTotalMatrix();
  // Plain means no rotation or skew and the same scale both ways. Only then can pixels be copied
  // straight to the device.
  const bool plain = total.isScaleTranslate() && std::abs(total[0] - total[4]) < 0.0001f;
  bool copied = true;
  // One image pixel per device pixel: the corner is rounded to a whole pixel and the matrix set
  // aside, so nothing is filtered. At scale 2 with no shift, a left edge of 10.3 becomes 20.6 and
  // is drawn at 21.
  if (std::abs(b - 1) < 0.0001 && plain) {
    const float x = std::round(total[0] * dst.left + total[2]);
    const float y = std::round(total[4] * dst.top + total[5]);
    const int inner = canvas.save();
    canvas.resetMatrix();
    canvas.drawImage(picture_, x, y);
    canvas.restoreToCount(inner);
  } else if (plain) {
    // Resampled once per placement, then blitted: a still view costs a copy.
    const bool magnify = b > 1.0001;
    // The full rectangle sets the scale, while `visible` limits the work to the device pixels
    // inside the clip. At high zoom the first can be many times larger than the panel.
    const gfx::Rect device{total[0] * dst.left + total[2], total[4] * dst.top + total[5],
                           total[0] * dst.right + total[2], total[4] * dst.bottom + total[5]};
    const gfx::IRect visible = gfx::roundOut(device).intersect(canvas.getDeviceClipBounds());
    // The resampled copy depends on the picture, its device rectangle, the visible part and the
    // direction of scaling. A change in one of them makes a new copy.
    if (picture_ != resampleSource_ || !(device == resampleDst_) ||
        !(visible == resampleVisible_) || magnify != resampleMagnify_) {
      // The last resampled picture's pixels go back to the pool first, for
      // this one to take instead of fresh pages.
      resampled_.reset();
      resampled_ = resamplePicture(picture_, device, visible, magnify);
      resampleSource_ = picture_;
      resampleDst_ = device;
      resampleVisible_ = visible;
      resampleMagnify_ = magnify;
    }
    if (resampled_) {
      const int inner = canvas.save();
      canvas.resetMatrix();
      // The copy begins at the corner of the visible part, not at the picture's own corner, and is
      // drawn in device pixels.
      canvas.drawImage(resampled_, float(visible.left), float(visible.top));
      canvas.restoreToCount(inner);
    }
  } else if (b > 1.0001) {
    // Reached under a rotated, skewed or unevenly scaled canvas, where no device copy can be kept.
    // The scaling happens while drawing, so the result is reported as not copied.
    drawMagnified(canvas, picture_, dst, static_cast<float>(b));
    copied = false;
  } else {
    const gfx::Rect src = gfx::Rect::makeWH(float(picture_->width()), float(picture_->height()));
    // Here b is at most 1.0001, so the picture shrinks or keeps about its size. A cached one goes
    // through mip levels; a live one is filtered linearly at resolution 0 and with the default
    // sampling at the others.
    const gfx::SamplingOptions sampling =
        cached ? gfx::SamplingOptions::mipmapped()
               : (ctx_.viewOptions().resolution() == 0 ? gfx::SamplingOptions::linear()
                                                       : gfx::SamplingOptions{});
    canvas.drawImageRect(picture_, src, dst, sampling, nullptr, false);
    copied = false;
  }
  canvas.restoreToCount(saved);
  pictureDrawn_ = true;
  return copied;
}

namespace {

// The grid's squares over `visible`, anchored at the composition's corner.
void drawCheckerboard(gfx::Canvas& canvas, const gfx::Rect& comp, const gfx::Rect& visible) {
  gfx::Paint light;
  light.antiAlias = true;
  light.color = ui::toColor4f(0xffededed);
  // The whole area is filled light first, so only the dark half of the squares has to be built.
  canvas.drawRect(visible, light);
  constexpr float kSquare = 16;
  // Indices count from the composition's corner, so the pattern moves with it on a pan. With
  // comp.left 20 and an area from 100 to 300, the columns run from 80 / 16 = 5 up to, but not
  // including, 18, since 280 / 16 = 17.5 is rounded up.
  const int firstColumn = static_cast<int>(std::floor((visible.left - comp.left) / kSquare));
  const int lastColumn = static_cast<int>(std::ceil((visible.right - comp.left) / kSquare));
  const int firstRow = static_cast<int>(std::floor((visible.top - comp.top) / kSquare));
  const int lastRow = static_cast<int>(std::ceil((visible.bottom - comp.top) / kSquare));
  // Bounded by the visible area: at most a panel's worth of squares, filled
  // as one shape.
  gfx::Path dark;
  for (int row = std::max(firstRow, 0); row < lastRow; ++row) {
    for (int column = std::max(firstColumn, 0); column < lastColumn; ++column) {
      // Squares whose column and row add up to an even number stay light, the one at the
      // composition's corner among them.
      if (((column + row) & 1) == 0) continue;
      // Each square is cut to the visible area, because the path is filled without a clip of its
      // own here.
      const gfx::Rect square = gfx::Rect::makeXYWH(comp.left + column * kSquare,
                                                   comp.top + row * kSquare, kSquare, kSquare)
                                   .intersect(visible);
      if (!square.isEmpty()) dark.addRect(square);
    }
  }
  gfx::Paint paint;
  paint.antiAlias = true;
  paint.color = ui::toColor4f(0xffd2d2d2);
  canvas.drawPath(dark, paint);
}

} // namespace

// Draws the grid into an image once and copies that image on later paints. If the canvas is
// rotated or skewed, or no surface can be made, it draws the squares directly with the same result
// in view.
void ViewerPanel::paintCheckerboard(ui::Painter& painter, const gfx::Rect& comp,
                                    const gfx::Rect& clip) {
  const gfx::Rect visible = comp.intersect(clip);
  if (visible.isEmpty()) return;
  gfx::Canvas& canvas = painter.canvas();
  const gfx::Matrix3 total = canvas.getTotalMatrix();
  if (!total.isScaleTranslate()) {
    drawCheckerboard(canvas, comp, visible);
    return;
  }
  // Kept while the composition's place and the panel stay: a still view
  // blits it.
  const gfx::IRect device = gfx::roundOut(total.mapRect(visible));
  if (!grid_ || !(gridComp_ == comp) || !(gridClip_ == clip) || !(gridDevice_ == device)) {
    // Dropped before the new one is made, so a failed surface cannot leave a grid for another
    // place behind.
    grid_ = nullptr;
    auto surface = gfx::Surface::make(device.width(), device.height(), gfx::PixelFormat::BGRA8,
                                      gfx::Transfer::AsStored);
    if (!surface) {
      drawCheckerboard(canvas, comp, visible);
      return;
    }
    // The canvas's own matrix, moved so that the corner of the device rectangle falls on the
    // surface's 0,0. The squares thus land on the same pixels as if drawn directly.
    surface->canvas().setMatrix(
        gfx::Matrix3::makeTranslate(float(-device.left), float(-device.top)) * total);
    drawCheckerboard(surface->canvas(), comp, visible);
    surface->canvas().flush();
    grid_ = surface->snapshot();
    gridComp_ = comp;
    gridClip_ = clip;
    gridDevice_ = device;
  }
  // The image is already in device pixels, so it is drawn with the matrix set aside; scaling it
  // again would enlarge it twice.
  const int saved = canvas.save();
  canvas.resetMatrix();
  canvas.drawImage(grid_, float(device.left), float(device.top));
  canvas.restoreToCount(saved);
}

// Draws through the magnifying shader, whose matrix takes picture pixels to dst. If no shader can
// be made, the image is stretched with the default sampling, so the picture appears either way.
void ViewerPanel::drawMagnified(gfx::Canvas& canvas, const gfx::ImageRef& picture,
                                const gfx::Rect& dst, float magnify) {
  if (!picture) return;
  const gfx::Rect src = gfx::Rect::makeWH(float(picture->width()), float(picture->height()));
  const gfx::Matrix3 local = gfx::Matrix3::makeRectToRect(src, dst);
  if (gfx::ShaderRef shader = makeMagnifyShader(picture, magnify, local)) {
    gfx::Paint p;
    p.shader = std::move(shader);
    canvas.drawRect(dst, p);
    return;
  }
  canvas.drawImageRect(picture, src, dst, gfx::SamplingOptions{}, nullptr, false);
}

// Lays out the guides as fractions of the composition's rectangle in the view, so they follow zoom
// and pan while their lines keep the same width.
void ViewerPanel::paintGuides(ui::Painter& painter) {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  gfx::Canvas& canvas = painter.canvas();
  const core::Affine2D c = compToView();
  const double x = c.e, y = c.f, w = c.a * comp->width, h = c.d * comp->height;
  auto line = [&](gfx::Point a, gfx::Point b, std::uint32_t colour, bool dashed) {
    // The wide, faint dark stroke goes first and shows on both sides of the thin one, which keeps
    // the line visible on bright pictures.
    strokeLine(canvas, a, b, 0x38000000, 3, dashed);
    strokeLine(canvas, a, b, colour, 1, dashed);
  };
  // Moves a line to the middle of a unit, so a stroke one unit wide fills that unit instead of
  // half of two. With x 10 and w 100, a third lies at 43.33 and is drawn at 43.5.
  auto vx = [&](double f) { return static_cast<float>(std::floor(x + w * f) + 0.5); };
  auto hy = [&](double f) { return static_cast<float>(std::floor(y + h * f) + 0.5); };
  const float top = static_cast<float>(y), bottom = static_cast<float>(y + h);
  const float left = static_cast<float>(x), right = static_cast<float>(x + w);
  for (double f : {1.0 / 3, 2.0 / 3}) {
    line({vx(f), top}, {vx(f), bottom}, 0x80ffffff, true);
    line({left, hy(f)}, {right, hy(f)}, 0x80ffffff, true);
  }
  // Two frames, inset from each edge by 5 per cent, solid, and by 10 per cent, dashed. In a
  // composition 1000 units wide in the view, the first runs from about 50 to 950.
  for (auto [inset, dashed] : {std::pair{0.05, false}, std::pair{0.10, true}}) {
    const float l = vx(inset), r = vx(1 - inset), t = hy(inset), b = hy(1 - inset);
    line({l, t}, {r, t}, 0xa0ffffff, dashed);
    line({r, t}, {r, b}, 0xa0ffffff, dashed);
    line({r, b}, {l, b}, 0xa0ffffff, dashed);
    line({l, b}, {l, t}, 0xa0ffffff, dashed);
  }
  const std::uint32_t accent = ui::theme().accent;
  line({vx(0.5), top}, {vx(0.5), bottom}, withAlpha(accent, 0xd0), false);
  line({left, hy(0.5)}, {right, hy(0.5)}, withAlpha(accent, 0xd0), false);
  gfx::Paint circle;
  circle.antiAlias = true;
  circle.setStroke(1);
  circle.color = ui::toColor4f(accent);
  gfx::Path ring;
  ring.addCircle({vx(0.5), hy(0.5)}, 6);
  canvas.drawPath(ring, circle);
}

// Outlines the other selected layers of the Null kind, then gives the main selected layer its box,
// corner handles and anchor ring. A layer for which layerToView finds nothing in this scene is
// passed over.
void ViewerPanel::paintGizmo(ui::Painter& painter, const core::SceneFrame& scene) {
  const ui::Theme& th = ui::theme();
  gfx::Canvas& canvas = painter.canvas();
  for (core::ObjectId id : ctx_.selecting().selectedLayers()) {
    // The main selected layer gets the full box below, so it is left out here.
    if (id == ctx_.selection().selectedLayer()) continue;
    const std::optional<LayerView> view = layerToView(scene, id);
    if (!view || view->layer->kind != static_cast<int>(core::SceneKind::Null)) continue;
    const core::Vec2 o = view->layer->origin, s = view->layer->size;
    // Each corner is mapped by itself and the four are joined in order, so the outline follows a
    // rotated or distorted layer.
    const gfx::Point c[4] = {
        mapTo(view->layerToView, o.x, o.y), mapTo(view->layerToView, o.x + s.x, o.y),
        mapTo(view->layerToView, o.x + s.x, o.y + s.y), mapTo(view->layerToView, o.x, o.y + s.y)};
    for (int i = 0; i < 4; ++i)
      strokeLine(canvas, c[i], c[(i + 1) % 4], 0xcce0707a, 1, false);
  }
  if (ctx_.selection().selectedLayer() == 0) return;
  const std::optional<LayerView> view = layerToView(scene, ctx_.selection().selectedLayer());
  if (!view) return;
  // While this layer's path is being edited, the box and handles are left out altogether.
  if (view->layer->kind == 8 &&
      ctx_.viewerTools().pathEditLayer() == ctx_.selection().selectedLayer())
    return;
  const core::Vec2 o = view->layer->origin, s = view->layer->size;
  const core::Mat3& m = view->layerToView;
  gfx::Path box;
  box.moveTo(mapTo(m, o.x, o.y));
  box.lineTo(mapTo(m, o.x + s.x, o.y));
  box.lineTo(mapTo(m, o.x + s.x, o.y + s.y));
  box.lineTo(mapTo(m, o.x, o.y + s.y));
  box.close();
  gfx::Paint outline;
  outline.antiAlias = true;
  outline.setStroke(1.5f);
  outline.color = ui::toColor4f(th.accent);
  // The box, its handles and the anchor stay where they are from paint to
  // paint while the layer does: their coverage is kept, not converted again.
  ui::drawKeptPath(canvas, box, outline);
  for (const core::Vec2 corner :
       {core::Vec2{o.x, o.y}, {o.x + s.x, o.y}, {o.x + s.x, o.y + s.y}, {o.x, o.y + s.y}}) {
    // Only the centre goes through the layer's matrix. The handle stays upright and 8 units wide,
    // however the layer is turned or scaled.
    const gfx::Point c = mapTo(m, corner.x, corner.y);
    const gfx::Rect square{c.x - 4, c.y - 4, c.x + 4, c.y + 4};
    painter.fillRect(square, 0xffffffff);
    gfx::Path edge;
    edge.addRect(square);
    ui::drawKeptPath(canvas, edge, outline);
  }
  const core::Property* anchor = ctx_.doc().project.findProperty(
      {ctx_.activeComp(), ctx_.selection().selectedLayer(), 0, "transform.anchorPoint"});
  if (anchor) {
    const core::Value v = anchor->keyframeValueAt(ctx_.time().currentTime());
    // The ring needs a value of two components; an anchor that holds another type is not drawn.
    if (const auto* a = std::get_if<core::Vec2>(&v)) {
      gfx::Path ring;
      ring.addCircle(mapTo(m, a->x, a->y), 6);
      ui::drawKeptPath(canvas, ring, outline);
    }
  }
}

// Returns the blurred ground under r, made on first request and then found again by its device
// rectangle. `device` is set even when null is returned. The caller must pass a matrix of scale
// and shift, have a picture_ in place, and empty frosted_ when the picture or its rectangle
// changes, since the lookup checks neither.
gfx::ImageRef ViewerPanel::frostedBackground(const gfx::Rect& r, const gfx::Matrix3& toDevice,
                                             gfx::IRect& device) {
  constexpr float kSigma = 16;
  device = gfx::roundOut(toDevice.mapRect(r));
  for (const Frosted& f : frosted_)
    if (f.device == device) return f.image;
  // One spare pixel on the far sides keeps the enlargement's filter inside
  // the image.
  const int w = (device.width() + kFrostReduce - 1) / kFrostReduce + 1;
  // A ground 34 pixels high takes (34 + 3) / 4 = 9 rows, rounded up to cover it, plus the spare
  // one: 10.
  const int h = (device.height() + kFrostReduce - 1) / kFrostReduce + 1;
  auto surface = gfx::Surface::make(w, h, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  if (!surface) return nullptr;
  gfx::Canvas& canvas = surface->canvas();
  // The backdrop's colour fills the surface first, so beyond the picture's edge the ground fades
  // into what the panel shows there.
  canvas.clear(ui::toColor4f(ui::theme().viewer));
  // Read from the right: to device pixels, then to the ground's corner, then down to a quarter. A
  // point 40 device pixels from the corner lands on 10.
  canvas.setMatrix(gfx::Matrix3::makeScale(1.0f / kFrostReduce, 1.0f / kFrostReduce) *
                   gfx::Matrix3::makeTranslate(float(-device.left), float(-device.top)) * toDevice);
  // Only the picture within reach of the blur under the shape is blurred:
  // three sigmas take in everything that reaches it visibly.
  const gfx::Rect region = r.outset(3 * kSigma).intersect(pictureDst_);
  if (!region.isEmpty()) {
    // The filter belongs to the layer: the picture is drawn into it sharp, and the blur is applied
    // when the layer is restored.
    gfx::Paint layer;
    layer.imageFilter = gfx::makeBlurFilter(kSigma, kSigma);
    canvas.saveLayer(&region, &layer);
    canvas.clipRect(region);
    const gfx::Rect src = gfx::Rect::makeWH(float(picture_->width()), float(picture_->height()));
    canvas.drawImageRect(picture_, src, pictureDst_, gfx::SamplingOptions::linear(), nullptr,
                         false);
    canvas.restore();
  }
  // Drawing has to be finished before the surface's pixels are read for the enlargement.
  canvas.flush();
  // Enlarged once here, so every paint of this picture blits the ground.
  std::shared_ptr<gfx::Pixels> ground =
      gfx::Pixels::makeForOverwrite({device.width(), device.height(), gfx::PixelFormat::BGRA8,
                                     gfx::AlphaType::Premul, gfx::Transfer::AsStored});
  if (!ground) return nullptr;
  enlargeFourfold(surface->pixels(), *ground);
  // Only a finished ground is kept, so after a failed allocation the next request tries again.
  frosted_.push_back({device, gfx::Image::wrap(std::move(ground))});
  return frosted_.back().image;
}

// Fills the store that frost() reads, and records the picture and rectangle just as frost() would.
// When the bars paint, frost() then sees a current store and finds its ground. Under a rotated or
// skewed matrix it leaves everything as it is.
void ViewerPanel::frostGroundsAhead(const std::vector<gfx::Rect>& boxes,
                                    const gfx::Matrix3& toDevice) {
  if (!picture_ || !toDevice.isScaleTranslate()) return;
  frosted_.clear();
  frostSource_ = picture_;
  frostDst_ = pictureDst_;
  gfx::IRect device;
  for (const gfx::Rect& r : boxes)
    frostedBackground(r, toDevice, device);
}

// Lays the blurred ground inside the rounded shape and then the translucent fill of the theme over
// it. Without a picture, under a rotated canvas or when the ground could not be made, the fill
// stands alone.
void ViewerPanel::frost(ui::Painter& painter, const gfx::Rect& r, float radius) {
  gfx::Canvas& canvas = painter.canvas();
  if (pictureDrawn_ && picture_) {
    const int saved = canvas.save();
    canvas.clipRect(viewRect_, true);
    painter.clipRoundRect(r, radius);
    const gfx::Matrix3 total = canvas.getTotalMatrix();
    // The frosted ground is kept while the picture and its place stay, so a
    // still view does not blur again at every paint.
    if (picture_ != frostSource_ || !(pictureDst_ == frostDst_)) {
      // All the grounds come from one picture at one place, so they are discarded together. The
      // first bar painted after a change does this, and those that follow add to the new set.
      frosted_.clear();
      frostSource_ = picture_;
      frostDst_ = pictureDst_;
    }
    gfx::IRect device;
    if (total.isScaleTranslate()) {
      if (const gfx::ImageRef ground = frostedBackground(r, total, device)) {
        // The ground is in device pixels. The clips set above stay in force after the matrix is
        // reset, and the restore below brings the matrix back.
        canvas.resetMatrix();
        canvas.drawImage(ground, float(device.left), float(device.top));
      }
    }
    canvas.restoreToCount(saved);
  }
  painter.fillBackdrop(r, radius);
}

// Draws from rectangles that were laid out beforehand; an empty bar draws nothing. The hover
// shading comes from hoverPos_ at the time of the paint.
void ViewerPanel::paintTransportBar(ui::Painter& painter) {
  const ui::Theme& th = ui::theme();
  if (transportRect_.isEmpty()) return;
  frost(painter, transportRect_, 14);
  const auto hovered = [&](const gfx::Rect& r) { return !r.isEmpty() && r.contains(hoverPos_); };
  if (!zoomLabelRect_.isEmpty()) {
    if (hovered(zoomLabelRect_)) painter.fillRoundRect(zoomLabelRect_, 9, th.overlayHover);
    char text[32];
    // Rounded to whole per cent: a zoom of 0.333 reads 33%.
    std::snprintf(text, sizeof text, "%.0f%%", double(zoom_) * 100);
    painter.drawText(text, zoomLabelRect_, ui::font_role::Mono, th.text, ui::Align::Center);
  }
  const gfx::Rect& res = resolutionButtonRect_;
  if (hovered(res)) painter.fillRoundRect(res, 9, th.overlayHover);
  painter.drawText(ctx_.viewOptions().resolutionAuto()
                       ? "Auto"
                       : resolutionNames[static_cast<std::size_t>(
                             std::clamp(ctx_.viewOptions().resolution(), 0, 3))],
                   {res.left + 10, res.top, res.right - 18, res.bottom}, ui::font_role::Regular,
                   th.text, ui::Align::Center);
  ui::drawIcon(painter, ui::Icon::ChevronDown, {res.right - 18, res.top, res.right - 8, res.bottom},
               th.text2, 9);

  // A toggle that is on keeps its accent ground while the pointer is over it; the hover shade is
  // for those that are off.
  const auto toggleBack = [&](const gfx::Rect& r, bool on) {
    if (on)
      painter.fillRoundRect(r, 9, withAlpha(th.accent, 0x50));
    else if (hovered(r))
      painter.fillRoundRect(r, 9, th.overlayHover);
  };
  {
    const gfx::Rect& g = gridToggleRect_;
    const bool on = ctx_.viewOptions().transparencyGrid();
    toggleBack(g, on);
    const std::uint32_t colour = on ? th.text : th.text2;
    const float cx = (g.left + g.right) / 2, cy = (g.top + g.bottom) / 2;
    // The icon is a small chequerboard: two opposite quarters in the full colour, the other two at
    // alpha 0x40.
    painter.fillRect({cx - 6, cy - 6, cx, cy}, colour);
    painter.fillRect({cx, cy, cx + 6, cy + 6}, colour);
    painter.fillRect({cx, cy - 6, cx + 6, cy}, withAlpha(colour, 0x40));
    painter.fillRect({cx - 6, cy, cx, cy + 6}, withAlpha(colour, 0x40));
  }
  {
    const gfx::Rect& g = guidesToggleRect_;
    const bool on = ctx_.viewOptions().showGuides();
    toggleBack(g, on);
    const std::uint32_t colour = on ? th.text : th.text2;
    const float cx = (g.left + g.right) / 2, cy = (g.top + g.bottom) / 2;
    const gfx::Rect frame{cx - 7, cy - 5.5f, cx + 7, cy + 5.5f};
    painter.strokeRoundRect(frame, 1.5f, colour, 1.2f);
    gfx::Canvas& canvas = painter.canvas();
    strokeLine(canvas, {cx, frame.top + 2.5f}, {cx, frame.bottom - 2.5f}, colour, 1.2f, false);
    strokeLine(canvas, {frame.left + 2.5f, cy}, {frame.right - 2.5f, cy}, colour, 1.2f, false);
  }
  // The two popover chips, each with a divider after it.
  const auto popoverChip = [&](const gfx::Rect& r, ui::Icon icon, const std::string& label) {
    painter.fillRoundRect(r, 9, th.overlayHover);
    ui::drawIcon(painter, icon, {r.left + 8, r.top, r.left + 22, r.bottom}, th.text, 13);
    painter.drawText(label, {r.left + 28, r.top, r.right - 20, r.bottom}, ui::font_role::Regular,
                     th.text);
    ui::drawIcon(painter, ui::Icon::ChevronDown, {r.right - 18, r.top, r.right - 8, r.bottom},
                 th.text2, 9);
    // The divider is centred on the bar rather than the chip. It stands 6 units to the right of
    // the chip and is 18 units high.
    const float cy = (transportRect_.top + transportRect_.bottom) / 2;
    painter.fillRect({r.right + 6, cy - 9, r.right + 7, cy + 9}, th.overlayHairline);
  };
  popoverChip(rendererChipRect_, ui::Icon::Cube, rendererButtonLabel(ctx_));
  popoverChip(physicsChipRect_, ui::Icon::Magnet, "Physics");
  // Without room for the timecode its divider goes too, so no stray line is left at the end of the
  // bar.
  if (!timecodeRect_.isEmpty()) {
    const float cy = (transportRect_.top + transportRect_.bottom) / 2;
    painter.fillRect({timecodeRect_.left - 7, cy - 9, timecodeRect_.left - 6, cy + 9},
                     th.overlayHairline);
    const auto rate = ctx_.time().frameRate();
    painter.drawText(timecodeText(ctx_.playback().frame(), rate.first, rate.second), timecodeRect_,
                     ui::font_role::Mono, th.text2, ui::Align::Center);
  }
}

// The rectangle is cleared first and set again only if the chip is drawn, so a chip that has gone
// leaves no place to click. The stack is tidied before its last entry is read.
void ViewerPanel::paintBackChip(ui::Painter& painter) {
  backChipRect_ = {};
  ctx_.navigation().tidyBackStack(ctx_.doc().project);
  if (ctx_.navigation().backStack().empty()) return;
  const ui::Theme& th = ui::theme();
  const core::Item* item = ctx_.doc().project.findItem(ctx_.navigation().backStack().back());
  const std::string label = item ? item->name : "Back";
  // The label starts 26 units in and stops 10 short of the right edge, so 40 leaves it 4 units to
  // spare.
  const float width = ui::textWidth(label, ui::font_role::Medium) + 40;
  const gfx::Rect chip = gfx::Rect::makeXYWH(viewRect_.left + 12, viewRect_.top + 44, width, 30);
  frost(painter, chip, 10);
  ui::drawIcon(painter, ui::Icon::StepBack, {chip.left + 6, chip.top, chip.left + 22, chip.bottom},
               th.text, 11);
  painter.drawText(label, {chip.left + 26, chip.top, chip.right - 10, chip.bottom},
                   ui::font_role::Medium, th.text);
  backChipRect_ = chip;
}

// First chooses the label and the segments from the tool, the selected layer and its edit target,
// then measures and draws them. All chip rectangles are cleared at the start, so those not drawn
// this time are empty.
void ViewerPanel::paintTargetBar(ui::Painter& painter) {
  drawChipRect_ = editChipRect_ = targetChipRect_ = pickChipRect_ = styleChipRect_ = {};
  setupChipRect_ = bonesChipRect_ = animateChipRect_ = {};
  if (!ctx_.time().activeCompData()) return;
  // `rect` points at the panel's member for that chip, and the drawing loop below stores the
  // chip's place through it.
  struct Segment {
    const char* label;
    ui::Icon icon;
    bool on;
    gfx::Rect* rect;
  };
  std::string label;
  std::vector<Segment> segments;
  // With tool 7 the bar shows two segments and no target label, whatever is selected.
  if (ctx_.viewerTools().tool() == 7) {
    segments = {
        {"Draw", ui::Icon::Pen, true, &drawChipRect_},
        {"Edit", ui::Icon::Pointer, ctx_.viewerToolCommands().isDrawingMask(), &editChipRect_}};
  } else if (ctx_.selection().selectedLayer() != 0) {
    const std::vector<EditTarget> targets =
        ctx_.viewerToolCommands().editTargets(ctx_.selection().selectedLayer());
    // With a single target there is nothing to choose, so neither the label nor the segments
    // appear.
    if (targets.size() >= 2) {
      const EditTargetKey current =
          ctx_.viewerToolCommands().editTarget(ctx_.selection().selectedLayer());
      for (const EditTarget& t : targets)
        if (t.kind == current.kind && t.effect == current.effect) label = t.label;
      std::string effect;
      // The effect's name stays empty for the other kinds, so the comparisons by name below cannot
      // match for them.
      if (current.kind == 3)
        if (const core::Layer* layer =
                ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer()))
          for (const core::EffectInstance& e : layer->effects)
            if (e.id == current.effect) effect = e.effect;
      if (current.kind == 1 || effect == "tarn.polyMask") {
        segments = {{"Draw", ui::Icon::Pen, false, &drawChipRect_},
                    {"Edit", ui::Icon::Pointer,
                     ctx_.viewerTools().pathEditLayer() == ctx_.selection().selectedLayer() &&
                         ctx_.viewerTools().tool() == 0,
                     &editChipRect_}};
      } else if (current.kind == 2 && !ctx_.viewOptions().threeDWorkspace()) {
        segments = {
            {"Style", ui::Icon::Typography, ctx_.textMarking().markingText(), &styleChipRect_}};
      } else if (effect == "tarn.rigging") {
        segments = {
            {"Setup", ui::Icon::Pointer,
             !ctx_.viewerTools().rigBones() && !ctx_.viewerTools().rigAnimate(), &setupChipRect_},
            {"Bones", ui::Icon::Pen, ctx_.viewerTools().rigBones(), &bonesChipRect_},
            {"Animate", ui::Icon::Play, ctx_.viewerTools().rigAnimate(), &animateChipRect_}};
      } else if (effect == "tarn.aiMask" && !ctx_.viewOptions().threeDWorkspace()) {
        segments = {{"Pick", ui::Icon::Pointer,
                     ctx_.viewerTools().aiMaskPickEffect() == current.effect, &pickChipRect_}};
      }
    }
  }
  if (label.empty() && segments.empty()) return;
  const ui::Theme& th = ui::theme();
  // The label takes 36 units beyond its text and at most 220 in all. A text 300 wide gets a chip
  // of 220 and is shortened to 188 when drawn.
  const float labelPart =
      label.empty() ? 0 : std::min(ui::textWidth(label, ui::font_role::Medium) + 36, 220.0f);
  std::vector<float> widths;
  float total = 0;
  for (const Segment& s : segments) {
    // Short labels still get a chip of 72 units: a text 20 wide would need 62.
    widths.push_back(std::max(ui::textWidth(s.label, ui::font_role::Regular) + 42, 72.0f));
    total += widths.back();
  }
  // The gap exists only between a label and segments, and holds the divider. The 8 added to the
  // width is 4 units of margin at either end.
  const float gap = labelPart > 0 && !segments.empty() ? 9 : 0;
  const float width = labelPart + gap + total + 8;
  // Centred in the panel and rounded to a whole unit, so the bar's edges do not blur as its width
  // changes.
  const float left = std::round((viewRect_.left + viewRect_.right) / 2 - width / 2);
  const gfx::Rect bar{left, viewRect_.top + 46, left + width, viewRect_.top + 46 + 34};
  frost(painter, bar, 10);
  float x = bar.left + 4;
  if (labelPart > 0) {
    const gfx::Rect chip{x, bar.top + 4, x + labelPart, bar.top + 30};
    if (chip.contains(hoverPos_)) painter.fillRoundRect(chip, 8, th.overlayHover);
    painter.drawText(ui::elideText(label, ui::font_role::Medium, chip.width() - 32),
                     {chip.left + 10, chip.top, chip.right - 22, chip.bottom},
                     ui::font_role::Medium, th.text);
    ui::drawIcon(painter, ui::Icon::ChevronDown,
                 {chip.right - 20, chip.top, chip.right - 6, chip.bottom}, th.text2, 10);
    targetChipRect_ = chip;
    if (!segments.empty())
      painter.fillRect({chip.right + 4, bar.top + 10, chip.right + 5, bar.bottom - 10},
                       th.overlayHairline);
    x = chip.right + gap;
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const gfx::Rect chip{x, bar.top + 4, x + widths[i], bar.top + 30};
    if (s.on) painter.fillRoundRect(chip, 8, th.overlayHover);
    const std::uint32_t colour = s.on ? th.text : th.text2;
    ui::drawIcon(painter, s.icon, {chip.left + 8, chip.top, chip.left + 24, chip.bottom}, colour,
                 13);
    painter.drawText(s.label, {chip.left + 28, chip.top, chip.right - 4, chip.bottom},
                     ui::font_role::Regular, colour);
    *s.rect = chip;
    x = chip.right;
  }
}

// Computes the chip's text, dot and box without drawing. paint() uses it to frost ahead and
// paintStatusChip to draw, so both arrive at the same box while the status is unchanged. An empty
// rectangle means no chip, and the outputs are then untouched.
gfx::Rect ViewerPanel::statusChipBox(std::string& text, std::uint32_t& dot, float& width) {
  if (!ctx_.time().activeCompData() || !ctx_.viewOptions().showFrameRate()) return {};
  const ui::Theme& th = ui::theme();
  const auto rate = ctx_.time().frameRate();
  const Preview::PlaybackStatus s = status();
  StatusChip chipText = statusChip(s.kind, s.fps, s.progress,
                                   frameRateText(rate.first, rate.second) + " fps", th.text3);
  // 36 is the 26 units before the text and the 10 after it. The right edge is fixed, so a longer
  // text grows the chip to the left.
  width = ui::textWidth(chipText.text, ui::font_role::Regular) + 36;
  text = std::move(chipText.text);
  dot = chipText.dot;
  return {viewRect_.right - 12 - width, viewRect_.top + 10, viewRect_.right - 12,
          viewRect_.top + 40};
}

// statusChipWidth_ is 0 whenever the chip is not drawn; otherwise it is the chip's width plus 6
// units.
void ViewerPanel::paintStatusChip(ui::Painter& painter) {
  statusChipWidth_ = 0;
  std::string text;
  std::uint32_t dot = 0;
  float width = 0;
  const gfx::Rect chip = statusChipBox(text, dot, width);
  if (chip.isEmpty()) return;
  const ui::Theme& th = ui::theme();
  frost(painter, chip, 10);
  const float cy = (chip.top + chip.bottom) / 2;
  painter.fillRoundRect({chip.left + 12, cy - 4, chip.left + 20, cy + 4}, 4, dot);
  painter.drawText(text, {chip.left + 26, chip.top, chip.right - 10, chip.bottom},
                   ui::font_role::Regular, th.text);
  statusChipWidth_ = width + 6;
}

} // namespace tarn::app
