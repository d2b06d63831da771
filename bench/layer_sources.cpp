// Layer sources: path fills of text and dashed strokes through the renderer,
// next to Cairo's raw fill of the same device polygons ("x_cairo"), and
// gradient strokes with wide soft edges next to the plain stroke, and
// image draws of a 1080p frame (scaled 0.4 with mipmaps, rotated, and in
// perspective with anisotropic taps) on one and on all threads, next to
// FFmpeg's scale (area) and perspective filters on the same frame in the
// same run ("x_ffmpeg").
#include "effects/catalog/catalogue.h"
#include "gfx/dash.h"
#include "gfx/flatten.h"
#include "gfx/stroke.h"
#include "gfx/surface.h"
#include "gfx_pool.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"
#include "text/font_library.h"

#include <benchmark/benchmark.h>

#include <cairo.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

// Other numbers here are worked out from this size and must change with it: the 768 × 432 target
// and the perspective corners in FfmpegFilter, and the offset in drawSeconds().
constexpr int kW = 1920, kH = 1080;

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

// One renderer serves all the draws. Its initialiser calls context(), so the context is complete
// first and, as statics are destroyed in reverse order, outlives the renderer that was given it.
render::Renderer& renderer() {
  static render::Renderer r(context());
  return r;
}

// Seconds per run of the outside libraries, filled by main() before any benchmark runs. The keys
// are "glyphs", "dashes", and "scale/" or "perspective/" followed by the real thread count. Zero
// or a missing entry means there is no measurement, and the ratio is then left off the row.
std::map<std::string, double>& anchors() {
  static std::map<std::string, double> m;
  return m;
}

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// 1,000 glyphs at 48 px: 20 lines of 50 characters.
core::SceneLayer textLayer() {
  core::SceneLayer l;
  l.kind = int(core::SceneKind::Text);
  std::string text;
  // Exactly 50 characters, 8 of them spaces, so substr() keeps the whole line. A shorter text
  // would break the count of 1,000.
  const std::string line = "Tarn Orrery draws every glyph from its outline now";
  for (int i = 0; i < 20; ++i)
    text += line.substr(0, 50) + (i < 19 ? "\n" : "");
  l.text.text = text;
  l.text.font = "Open Sans";
  l.text.size = 48;
  l.text.color = {1, 1, 1, 1};
  // Shaping reads the text, font and size, so this comes after they are set. polygonsOf() moves
  // its outlines down by the same ascent.
  l.text.ascent = render::fontsOf(services::currentServices()).shaped(l.text)->ascent;
  return l;
}

// A zigzag 10,000 units long, dashed 20 on and 10 off, 6 wide.
core::SceneLayer strokeLayer() {
  core::SceneLayer l;
  l.kind = int(core::SceneKind::Path);
  double length = 0, x = 40, y = 40;
  bool down = true;
  l.path.vertices.push_back({x, y, 0, 0, 0, 0, 0});
  // Each leg is 40 across and 1,000 up or down, about 1,000.8 long. Nine legs give 9,007, still
  // under the limit, and the tenth ends the loop at about 10,008, with 11 vertices and x running
  // from 40 to 440.
  while (length < 10000) {
    const double nx = x + 40, ny = down ? 1040 : 40;
    length += std::hypot(nx - x, ny - y);
    x = nx;
    y = ny;
    down = !down;
    l.path.vertices.push_back({x, y, 0, 0, 0, 0, 0});
  }
  l.paint.fill = false;
  l.paint.stroke = true;
  l.paint.strokeWidth = 6;
  l.paint.strokeColor = {0.9, 0.4, 0.2, 1};
  l.paint.lineStyle = 1;
  l.paint.dashLength = 20;
  l.paint.gapLength = 10;
  return l;
}

// The polygons our renderer fills for the layer, as device polylines.
gfx::Polylines polygonsOf(const core::SceneLayer& layer, bool text) {
  // The shaped outline is shifted by the layer's ascent, so the layer must come from textLayer()
  // or have its ascent set in the same way.
  if (text) {
    const auto shaped = render::fontsOf(services::currentServices()).shaped(layer.text);
    return gfx::flattenForFill(shaped->path,
                               gfx::Matrix3::makeTranslate(0, float(layer.text.ascent)));
  }
  gfx::Path path;
  path.moveTo(float(layer.path.vertices[0].x), float(layer.path.vertices[0].y));
  for (std::size_t i = 1; i < layer.path.vertices.size(); ++i)
    path.lineTo(float(layer.path.vertices[i].x), float(layer.path.vertices[i].y));
  gfx::Path dashed;
  // These intervals and the width of 6 below repeat what strokeLayer() puts in its paint. Change
  // them together, or Cairo fills a different shape from the one the renderer draws.
  const float intervals[] = {20, 10};
  gfx::dashPath(path, intervals, 0, &dashed);
  gfx::StrokeStyle style;
  style.width = 6;
  // The dashes become outlines here, so Cairo is timed on a plain fill and does no dashing or
  // stroking of its own.
  return gfx::flattenForFill(gfx::strokeToPath(dashed, style), gfx::Matrix3());
}

// Returns the mean seconds of one fill, path building included. It needs runs above zero and at
// least one point in every polyline, since points[0] is read unchecked.
double cairoFill(const gfx::Polylines& polygons, int runs) {
  // The same size as the surface in BM_PathFill, so both sides have the same area to draw in.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH + 400);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  auto once = [&] {
    for (const auto& p : polygons) {
      cairo_move_to(cr, p.points[0].x, p.points[0].y);
      for (std::size_t i = 1; i < p.points.size(); ++i)
        cairo_line_to(cr, p.points[i].x, p.points[i].y);
      cairo_close_path(cr);
    }
    // All polygons go into one path and one fill, so the winding rule applies across them as a
    // whole. cairo_fill() also clears the path, which is why each run builds it again.
    cairo_fill(cr);
    cairo_surface_flush(surface);
  };
  // One untimed run first, so that first-use costs stay out of the mean.
  once();
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i)
    once();
  const double s = secondsSince(t0) / runs;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return s;
}

// Argument 1 draws the text and 0 the dashed stroke. Only the drawContent() calls are summed for
// the ratio; making the layer and the surface stays outside.
void BM_PathFill(benchmark::State& state) {
  const bool text = state.range(0) == 1;
  const core::SceneLayer layer = text ? textLayer() : strokeLayer();
  gfx::SurfaceRef surface = gfx::Surface::make(kW, kH + 400);
  tarn::bench::ScopedRows rows(1);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    renderer().drawContent(surface->canvas(), layer, gfx::Paint{}, 1);
    seconds += secondsSince(t0);
  }
  // A missing key is inserted as 0 by the lookup, and the test below then skips the division. The
  // ratio is our time over Cairo's: 3 ms against 2 ms gives 1.5, so below 1 means we are quicker.
  const double anchor = anchors()[text ? "glyphs" : "dashes"];
  if (anchor > 0 && state.iterations() > 0)
    state.counters["x_cairo"] = seconds / double(state.iterations()) / anchor;
}

// An 800 × 500 ellipse stroked 20 wide with a soft edge of state.range(0)
// units, its colour following a gradient (state.range(1) = 1) or plain:
// "vs_plain" is the gradient stroke's time over the plain one's.
core::SceneLayer softStroke(double softEdge, bool gradient) {
  core::SceneLayer l;
  l.kind = int(core::SceneKind::Ellipse);
  l.size = {800, 500};
  l.paint.fill = false;
  l.paint.stroke = true;
  l.paint.strokeWidth = 20;
  l.paint.softEdge = softEdge;
  l.paint.strokeColor = {0.9, 0.4, 0.2, 1};
  if (gradient) l.paint.strokeGradient = {{0, {0.9, 0.4, 0.2, 1}}, {1, {0.2, 0.5, 0.9, 1}}};
  return l;
}

double drawSeconds(const core::SceneLayer& layer, gfx::Surface& surface) {
  gfx::Canvas& c = surface.canvas();
  // The canvas is used again from call to call, so without the reset the offsets would add up and
  // push the ellipse off the surface. The offset is the margin around a centred 800 × 500 box:
  // (1920 - 800) / 2 = 560 and (1080 - 500) / 2 = 290.
  c.resetMatrix();
  c.translate(560, 290);
  const auto t0 = Clock::now();
  renderer().drawContent(c, layer, gfx::Paint{}, 1);
  surface.readPixel(0, 0); // the draws that wait go down
  return secondsSince(t0);
}

void BM_GradientStroke(benchmark::State& state) {
  const double softEdge = double(state.range(0));
  gfx::SurfaceRef surface = gfx::Surface::make(kW, kH);
  // The plain stroke has the same soft edge and goes through the same drawSeconds(), so the ratio
  // shows what the gradient adds. It is drawn once, before the loop, and so is not part of the
  // row's own time.
  const double plain = drawSeconds(softStroke(softEdge, false), *surface);
  const core::SceneLayer layer = softStroke(softEdge, true);
  double seconds = 0;
  for (auto _ : state)
    seconds += drawSeconds(layer, *surface);
  if (state.iterations() > 0 && plain > 0)
    state.counters["vs_plain"] = seconds / double(state.iterations()) / plain;
}

// A 1080p frame as video gives it: straight 8-bit sRGB.
gfx::ImageRef frameImage() {
  // Built on the first call and shared from then on; FfmpegFilter::fill() copies its input from
  // these same bytes.
  static const gfx::ImageRef image = [] {
    std::vector<std::byte> bytes(std::size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        std::byte* p = bytes.data() + (std::size_t(y) * kW + std::size_t(x)) * 4;
        // Red grows with x and green with y, each reaching 254 at the far edge (1919 * 255 /
        // 1920). The XOR in blue adds fine detail, and alpha is opaque throughout.
        p[0] = std::byte(x * 255 / kW);
        p[1] = std::byte(y * 255 / kH);
        p[2] = std::byte((x ^ y) & 255);
        p[3] = std::byte(255);
      }
    return gfx::Image::make({kW, kH, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul},
                            std::move(bytes));
  }();
  return image;
}

// The keystone both sides draw: the top edge narrowed to 1/1.2 about the
// centre, the bottom edge kept.
gfx::Matrix3 keystone() {
  // With y measured from the bottom edge, the divisor is 1 - k * y. At the top y is -1080, which
  // gives 1.2: the half width of 960 becomes 800, so x runs from 160 to 1760, and the height of
  // 1080 becomes 900, so the edge lands at 180. Those are the corners FfmpegFilter passes. At the
  // bottom the divisor is 1 and nothing moves.
  const float k = 0.2f / kH;
  return gfx::Matrix3::makeTranslate(kW / 2.0f, kH) *
         gfx::Matrix3::makeAll(1, 0, 0, 0, 1, 0, 0, -k, 1) *
         gfx::Matrix3::makeTranslate(-kW / 2.0f, -kH);
}

gfx::Matrix3 placement(int kind) {
  switch (kind) {
  case 0:
    // 0.4 of 1920 × 1080 is 768 × 432, the size FFmpeg's scale is asked for.
    return gfx::Matrix3::makeScale(0.4f, 0.4f);
  case 1:
    return gfx::Matrix3::makeTranslate(kW / 2.0f, kH / 2.0f) * gfx::Matrix3::makeRotate(20) *
           gfx::Matrix3::makeTranslate(-kW / 2.0f, -kH / 2.0f);
  default:
    return keystone();
  }
}

// Indexed by the same kind as placement(), so the two must keep one order.
const char* kImageNames[] = {"scale_0.4_mipmapped", "rotated_20", "perspective_anisotropic"};

// FFmpeg's scale (area) to 768 × 432 on RGBA, or its perspective on GBRAP.
class FfmpegFilter {
public:
  FfmpegFilter(bool perspective, int threads) {
    graph_ = avfilter_graph_alloc();
    // FFmpeg wants the thread limit set before any filter is added to the graph.
    graph_->nb_threads = threads;
    const char* format = perspective ? "gbrap" : "rgba";
    const std::string args = "video_size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                             ":pix_fmt=" + format + ":time_base=1/25:pixel_aspect=1/1";
    const std::string filterArgs =
        perspective ? "x0=160:y0=180:x1=1760:y1=180:x2=0:y2=1080:x3=1920:y3=1080:"
                      "sense=destination:interpolation=linear"
                    : "w=768:h=432:flags=area";
    AVFilterContext* filter = nullptr;
    // The chain stops at the first failure and leaves ok_ false. Callers must check ok() before
    // step(), because src_ and sink_ may still be null.
    ok_ = avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                       nullptr, graph_) >= 0 &&
          avfilter_graph_create_filter(&filter,
                                       avfilter_get_by_name(perspective ? "perspective" : "scale"),
                                       "f", filterArgs.c_str(), nullptr, graph_) >= 0 &&
          avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                       nullptr, graph_) >= 0 &&
          avfilter_link(src_, 0, filter, 0) >= 0 && avfilter_link(filter, 0, sink_, 0) >= 0 &&
          avfilter_graph_config(graph_, nullptr) >= 0;
    in_ = av_frame_alloc();
    // av_frame_get_buffer() works out the planes from the format and size, so these are set before
    // it is called.
    in_->format = perspective ? AV_PIX_FMT_GBRAP : AV_PIX_FMT_RGBA;
    in_->width = kW;
    in_->height = kH;
    ok_ = ok_ && av_frame_get_buffer(in_, 64) >= 0;
    if (ok_) fill(perspective);
    out_ = av_frame_alloc();
  }
  // src_ and sink_ belong to the graph and go with it. The frames are our own and are freed here;
  // the free calls accept null, so a half-built object is cleaned up as well.
  ~FfmpegFilter() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }
  bool ok() const { return ok_; }
  bool step() {
    // Each frame gets a later timestamp, so the graph sees a running video although the pixels are
    // the same every time.
    in_->pts = pts_++;
    // KEEP_REF leaves in_ with us. Without it the source would take over the frame's reference and
    // reset in_, and the next step would have nothing to send.
    if (av_buffersrc_add_frame_flags(src_, in_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
    if (av_buffersink_get_frame(sink_, out_) < 0) return false;
    // Gives up the output buffer, so out_ is empty for the next frame.
    av_frame_unref(out_);
    return true;
  }

private:
  // The same pixels as frameImage().
  void fill(bool planar) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(frameImage()->pixels().bytes.data());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::uint8_t* p = src + (std::size_t(y) * kW + std::size_t(x)) * 4;
        if (!planar) {
          // Rows are placed by linesize, which may be wider than the pixels because of alignment,
          // so the image cannot be copied in one block.
          std::memcpy(in_->data[0] + std::ptrdiff_t(y) * in_->linesize[0] + x * 4, p, 4);
          continue;
        }
        // Indexed by the RGBA channel: red goes to plane 2, green to 0, blue to 1 and alpha to 3.
        const int planeOf[4] = {2, 0, 1, 3}; // G, B, R, A planes
        for (int c = 0; c < 4; ++c)
          in_->data[planeOf[c]][std::ptrdiff_t(y) * in_->linesize[planeOf[c]] + x] = p[c];
      }
  }

  AVFilterGraph* graph_ = nullptr;
  AVFilterContext *src_ = nullptr, *sink_ = nullptr;
  AVFrame *in_ = nullptr, *out_ = nullptr;
  std::int64_t pts_ = 0;
  bool ok_ = false;
};

// Turns the argument 0 into the real count. Anchor keys use that real count, so they have to be
// built from this result and not from the raw argument.
int threadsOf(std::int64_t arg) {
  return arg == 0 ? tarn::bench::allThreads() : int(arg);
}

double timeFfmpeg(bool perspective, int threads, int runs) {
  FfmpegFilter f(perspective, threads);
  // The first step is an untimed warm-up. A failure here or in the loop returns 0, which
  // BM_ImageDraw takes as no anchor.
  if (!f.ok() || !f.step()) return 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i)
    if (!f.step()) return 0;
  return secondsSince(t0) / runs;
}

void BM_ImageDraw(benchmark::State& state) {
  const int kind = int(state.range(0));
  const int threads = threadsOf(state.range(1));
  tarn::bench::ScopedRows rows(threads);
  gfx::SurfaceRef surface = gfx::Surface::make(kW, kH);
  const gfx::ImageRef image = frameImage();
  gfx::Canvas& canvas = surface->canvas();
  // Set once, as each iteration draws at the same place over the last result.
  canvas.setMatrix(placement(kind));
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    renderer().drawImage(canvas, image, gfx::Paint{}, true);
    seconds += secondsSince(t0);
  }
  const double n = double(state.iterations());
  state.counters["threads"] = threads;
  // Counts the pixels of the source frame, not those drawn: the 0.4 scale also counts 1920 × 1080
  // per draw. BM_Ffmpeg counts the same way, so the rows compare directly.
  state.counters["Mpx/s"] = n > 0 && seconds > 0 ? n * kW * kH / seconds / 1e6 : 0;
  if (kind == 1) return; // no filter of FFmpeg rotates this way
  // Uses find() with the resolved count, for example "scale/1", the form main() stores.
  const auto it = anchors().find(std::string(kind == 0 ? "scale" : "perspective") + "/" +
                                 std::to_string(threads));
  if (it != anchors().end() && it->second > 0 && n > 0)
    state.counters["x_ffmpeg"] = seconds / n / it->second;
}

void BM_Ffmpeg(benchmark::State& state) {
  const bool perspective = state.range(0) == 2;
  const int threads = threadsOf(state.range(1));
  FfmpegFilter f(perspective, threads);
  if (!f.ok()) {
    state.SkipWithError("FFmpeg filter unavailable");
    return;
  }
  for (auto _ : state)
    if (!f.step()) {
      // SkipWithError() only marks the run as failed and does not leave the function, hence the
      // return.
      state.SkipWithError("FFmpeg filter failed");
      return;
    }
  state.counters["threads"] = threads;
  // This counter kind multiplies by the iterations and divides by the elapsed time, so the value
  // given is the megapixels of a single frame, 2.0736.
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  effects::installCatalogue();
  // Builds the context and the renderer now, so that their start-up falls in no timed run.
  renderer();
  // The anchors are measured before the benchmarks run, because the rows only look them up. This
  // happens whatever benchmark filter is given on the command line.
  anchors()["glyphs"] = cairoFill(polygonsOf(textLayer(), true), 10);
  anchors()["dashes"] = cairoFill(polygonsOf(strokeLayer(), false), 10);
  // On a machine with one thread both passes write the same keys, and the second result stands.
  for (int threads : {1, tarn::bench::allThreads()}) {
    anchors()["scale/" + std::to_string(threads)] = timeFfmpeg(false, threads, 10);
    anchors()["perspective/" + std::to_string(threads)] = timeFfmpeg(true, threads, 10);
  }
  benchmark::RegisterBenchmark("path_fill/1000_glyphs_48px", BM_PathFill)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("path_fill/dashed_stroke_10000", BM_PathFill)
      ->Arg(0)
      ->Unit(benchmark::kMillisecond);
  for (int softEdge : {100, 1000})
    benchmark::RegisterBenchmark(("gradient_stroke/soft_edge_" + std::to_string(softEdge)).c_str(),
                                 BM_GradientStroke)
        ->Arg(softEdge)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  // The 0 stays in the arguments and is resolved by threadsOf() when the row runs. Kind 1 gets no
  // FFmpeg row, just as BM_ImageDraw gives it no ratio.
  for (int kind = 0; kind < 3; ++kind)
    for (int threads : {1, 0}) {
      const std::string suffix = threads ? "/1_thread" : "/all_threads";
      benchmark::RegisterBenchmark(
          ("image_draw/" + std::string(kImageNames[kind]) + suffix).c_str(), BM_ImageDraw)
          ->Args({kind, threads})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      if (kind != 1)
        benchmark::RegisterBenchmark(
            (std::string(kind == 0 ? "ffmpeg/scale_area" : "ffmpeg/perspective") + suffix).c_str(),
            BM_Ffmpeg)
            ->Args({kind, threads})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
