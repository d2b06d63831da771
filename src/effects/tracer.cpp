#include "effects/tracer.h"

#include "core/base/numeric.h"
#include "core/base/thread_pool.h"
#include "effects/cpu_bridge.h"
#include "effects/image_kernels.h"
#include "effects/kernel.h"
#include "effects/registry.h"
#include "effects/tracer_canvas.h"
#include "effects/tracer_detect.h"
#include "effects/tracer_draw_list.h"
#include "effects/tracer_engine.h"
#include "effects/tracer_params.h"
#include "effects/tracer_pool.h"
#include "effects/tracer_replay.h"
#include "effects/tracer_text_masks.h"
#include "effects/tracer_track.h"
#include "gpu/context.h"
#include "gpu/shader_math.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace tarn::effects {

namespace tracer {

bool envSet(const char* name) {
  return std::getenv(name) != nullptr;
}

TracerOptions optionsFromEnvironment() {
  TracerOptions options;
  options.onProcessor = envSet("TARN_TRACER_CPU");
  options.logTimes = envSet("TARN_TRACER_PERF");
  return options;
}

std::optional<std::string> PerfSums::add(int width, int height, const double stages[6]) {
  for (int i = 0; i < 6; ++i)
    sums_[i] += stages[i];
  if (++frames_ < 30) return std::nullopt;
  double avg[6], total = 0;
  for (int i = 0; i < 6; ++i) {
    avg[i] = sums_[i] / frames_;
    total += avg[i];
  }
  char line[256];
  std::snprintf(line, sizeof line,
                "%dx%d ms/frame: readback %.2f  split %.2f  detect %.2f  draw %.2f  other %.2f  "
                "upload %.2f  = %.2f\n",
                width, height, avg[0], avg[1], avg[2], avg[3], avg[4], avg[5], total);
  *this = {};
  return std::string(line);
}

bool appendPerfLine(const std::filesystem::path& file, const std::string& line) {
  // The shared temporary folder is writable by everyone: a link or someone
  // else's file planted under this name must not receive the line.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & 0777) != 0600) ok = ::fchmod(fd, 0600) == 0;
  if (ok) ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  ::close(fd);
  return ok;
}

namespace {

// The layer's box side in texture pixels: at least 1, at most the texture.
int boxSide(double scale, double layerSide, int textureSide) {
  const double side = std::ceil(scale * layerSide);
  const int pixels = std::isnan(side) ? 1 : core::saturateToInt32(side);
  return std::clamp(pixels, 1, std::max(1, textureSide));
}

} // namespace

LayerBox layerBox(int W, int H, double scale, double layerWidth, double layerHeight) {
  LayerBox box;
  box.cw = boxSide(scale, layerWidth, W);
  box.ch = boxSide(scale, layerHeight, H);
  box.ox = (W - box.cw) / 2;
  box.oy = (H - box.ch) / 2;
  return box;
}

int frameNumber(double seconds, double rate) {
  // NaN rates count as 1; saturation keeps huge times from overflowing.
  const double r = rate > 1.0 ? rate : 1.0;
  return core::saturateToInt32(std::floor(r * seconds + 0.5));
}

namespace {

class Tracer final : public Effect {
public:
  Tracer(gpu::Context& context, TracerOptions options)
      : context_(&context), options_(options), work_(context), convert_(context) {
    registerTracerKernels();
    sample_ = kernelPipeline(context, "// tracer-sample 1: the detection grid", "tracer-sample");
    draw_ = kernelPipeline(context, "// tracer-draw 1: the draw list per pixel", "tracer-draw");
    convertDraw_ = kernelPipeline(
        context, "// tracer-convert-draw 1: the draw list per pixel over the linear source",
        "tracer-convert-draw");
    convertDrawRows_ = kernelPipeline(
        context, "// tracer-convert-draw-rows 1: tracer-convert-draw over rows converted before",
        "tracer-convert-draw-rows");
    sampleLinear_ = kernelPipeline(
        context, "// tracer-sample-linear 1: the detection grid from the linear source",
        "tracer-sample-linear");
  }
  ~Tracer() override {
    instances_.clear();
    sample_ = {};
    draw_ = {};
    convertDraw_ = {};
    convertDrawRows_ = {};
    sampleLinear_ = {};
  }

  int padding(const core::SceneEffect&, double) override { return 0; }
  // The full-frame scratch of either path is let go once it lies idle.
  void releaseCache(double cutOff) override {
    work_.purge(cutOff);
    if (auxUsed_ < cutOff) aux_ = {};
    if (scratchUsed_ >= cutOff) return;
    planes_ = {};
    grid_ = {};
    canvas_ = Canvas{};
  }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect, double scale,
              const wgpu::Texture& src, const wgpu::Texture& dst, const LayerTextures&) override;

private:
  InstanceState& stateOf(std::int64_t id) {
    std::lock_guard guard(instanceLock_);
    auto& state = instances_[id];
    if (!state) state = std::make_unique<InstanceState>();
    return *state;
  }
  void logPerf(int width, int height, const double stages[6]) {
    if (!options_.logTimes) return;
    const std::optional<std::string> line = perf_.add(width, height, stages);
    if (!line) return;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (!ec) appendPerfLine(folder / "tarn_tracer_perf.txt", *line);
  }

  const float* sampleGrid(const wgpu::Texture& src, const LayerBox& box, const TRParams& params,
                          std::vector<float>& copy);
  std::vector<Binding> drawBindings(Recorder&& recorder, const wgpu::Texture& src,
                                    const wgpu::Texture& dst, const LayerBox& box);

  PerfSums perf_;
  // The processor path's full-frame scratch, kept between frames: fresh
  // memory of this size costs far more in page faults than the work on it.
  std::vector<float> planes_, grid_;
  Canvas canvas_;
  double scratchUsed_ = 0;
  TextMasks textMasks_;
  gpu::Context* context_;
  TracerOptions options_;
  WorkTextures work_;
  DisplayConvert convert_;
  RowOverlap overlap_;
  wgpu::Buffer aux_; // the draw pass's side data
  double auxUsed_ = 0;
  wgpu::ComputePipeline sample_, draw_, convertDraw_, convertDrawRows_, sampleLinear_;
  std::mutex instanceLock_;
  std::map<std::int64_t, std::unique_ptr<InstanceState>> instances_;
};

// The default path's detection grid, picked from the linear source.
const float* Tracer::sampleGrid(const wgpu::Texture& src, const LayerBox& box,
                                const TRParams& params, std::vector<float>& copy) {
  const GridSize g = gridSize(box.cw, box.ch, params);
  const wgpu::Texture grid = work_.get(2, g.lowW, g.lowH);
  SampleParams u{box.ox, box.oy, box.cw, box.ch, g.lowW, g.lowH, g.sx, g.sy};
  // The grid's texels alone are converted to display form: the draw pass
  // converts the footage itself, so no display-form frame is written only
  // to be read once.
  wgpu::CommandEncoder sample = context_->device().createCommandEncoder();
  dispatch(*context_, sample, sampleLinear_,
           {Binding(src), Binding(grid), uniformBinding(*context_, u)}, groupsFor(g.lowW),
           groupsFor(g.lowH));
  context_->queue().submit(sample.finish());
  // The grid texture lies in processor memory with its rows packed, so it
  // is read where it is rather than copied twice through a read-back
  // (which stays for a texture that is not so, and gives zeros for one
  // that could not be made).
  if (grid.valid() && grid.data() && grid.bytesPerRow() == std::size_t(g.lowW) * 16)
    return grid.row<const float>(0);
  copy = readTexture(*context_, grid);
  return copy.data();
}

// The default path's draw list binned and uploaded: the bindings of
// "tracer-convert-draw".
std::vector<Binding> Tracer::drawBindings(Recorder&& recorder, const wgpu::Texture& src,
                                          const wgpu::Texture& dst, const LayerBox& box) {
  const int W = src.width(), H = src.height();
  // The side data is written straight into its buffer, the label masks
  // (most of it) copied once, on the pool in the binning's own job.
  const std::size_t auxBytes = auxFloats(recorder) * sizeof(float);
  // Kept from frame to frame while large enough: a fresh buffer of this
  // size costs more in page faults than the binning.
  if (!aux_.data() || aux_.size() < auxBytes) aux_ = storageBuffer(*context_, nullptr, auxBytes);
  auxUsed_ = nowSeconds();
  const wgpu::Buffer& aux = aux_;
  DrawLists lists;
  if (aux.data())
    lists = binOps(std::move(recorder), W, H, box.ox, box.oy, box.cw, box.ch,
                   reinterpret_cast<float*>(aux.data()));
  else
    lists = binOps(std::move(recorder), W, H, box.ox, box.oy, box.cw, box.ch, Glyphs::Later);
  const auto bytes = [](const auto& v) { return v.size() * sizeof(v[0]); };
  return {Binding(src),
          Binding(storageBuffer(*context_, lists.ops.data(), bytes(lists.ops)), bytes(lists.ops)),
          Binding(storageBuffer(*context_, lists.rowStart.data(), bytes(lists.rowStart)),
                  bytes(lists.rowStart)),
          Binding(storageBuffer(*context_, lists.rowSpans.data(), bytes(lists.rowSpans)),
                  bytes(lists.rowSpans)),
          Binding(aux, auxBytes),
          Binding(dst),
          uniformBinding(*context_, lists.params)};
}

void Tracer::encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect, double scale,
                    const wgpu::Texture& src, const wgpu::Texture& dst, const LayerTextures&) {
  const int W = src.width(), H = src.height();
  const LayerBox box = layerBox(W, H, scale, effect.boundsWidth, effect.boundsHeight);
  const int cw = box.cw, ch = box.ch, ox = box.ox, oy = box.oy;

  const double start = nowMs();
  TRParams params = readParams(effect, scale);
  static const float kFix[8][2] = {{0, 1},        {1, 0},        {0.05f, 0.05f}, {0.95f, 0.05f},
                                   {0.5f, 0.95f}, {0.5f, 0.05f}, {0.05f, 0.5f},  {0.95f, 0.5f}};
  for (int i = 0; i < 8; ++i) {
    const std::string key = "tracer.fixPoint" + std::to_string(i + 1);
    const core::Vec2 fallback{effect.boundsX + kFix[i][0] * effect.boundsWidth,
                              effect.boundsY + kFix[i][1] * effect.boundsHeight};
    const core::Vec2 point = pointParam(effect, key.c_str(), fallback);
    params.fixX[i] = float((point.x - effect.boundsX) * scale);
    params.fixY[i] = float((point.y - effect.boundsY) * scale);
  }
  const int frame = frameNumber(effect.layerTime, effect.frameRate);
  InstanceState& state = stateOf(effect.id);
  const bool processor =
      options_.onProcessor || (params.rectangles && params.rectShape == kDepthMap);
  wgpu::Texture display;
  // A box as wide as the texture is drawn where its display-form rows lie,
  // which then are the canvas: its rows are converted straight from the
  // source there, and neither copied into a canvas of their own nor back
  // into a texture.
  bool inPlace = false;
  if (processor) {
    display = work_.get(0, W, H);
    const std::size_t packed = std::size_t(W) * 16;
    inPlace = cw == W && ox == 0 && src.valid() && src.data() && src.bytesPerRow() == packed &&
              display.data() && display.bytesPerRow() == packed;
    if (!inPlace) {
      wgpu::CommandEncoder convert = context_->device().createCommandEncoder();
      convert_.encode(convert, src, display, 0, false);
      context_->queue().submit(convert.finish());
    }
  }

  const float* lowGrid = nullptr;
  std::vector<float> gridCopy;
  Picture picture;
  picture.w = cw;
  picture.h = ch;
  double t1 = 0;
  // Drawn in place, the picture's planes serve only the Mask shape (which
  // copies the picture inside each box); detection takes its grid from the
  // rows as they are converted.
  const bool planesNeeded = !inPlace || (params.rectangles && params.rectShape == kMask);
  if (processor && !planesNeeded) {
    scratchUsed_ = nowSeconds();
    const GridSize g = gridSize(cw, ch, params);
    grid_.resize(std::size_t(g.lowW) * std::size_t(g.lowH) * 4);
    float* grid = grid_.data();
    // The rows and columns "tracer-sample" picks, which never decrease.
    std::vector<int> rowOf(std::size_t(g.lowH)), columnOf(std::size_t(g.lowW));
    for (int i = 0; i < g.lowH; ++i)
      rowOf[std::size_t(i)] = std::min(ch - 1, int(float(i) * g.sy));
    for (int x = 0; x < g.lowW; ++x)
      columnOf[std::size_t(x)] = ox + std::min(cw - 1, int(float(x) * g.sx));
    parallelRows(ch, [&](int y) {
      auto* row = display.row<gpu::cpu::float4>(oy + y);
      img::displayPremultipliedRow(src.row<const gpu::cpu::float4>(oy + y), row, cw);
      auto i = std::size_t(std::lower_bound(rowOf.begin(), rowOf.end(), y) - rowOf.begin());
      for (; i < rowOf.size() && rowOf[i] == y; ++i) {
        auto* texel = reinterpret_cast<gpu::cpu::float4*>(grid) + i * columnOf.size();
        for (std::size_t x = 0; x < columnOf.size(); ++x)
          texel[x] = row[columnOf[x]];
      }
    });
    lowGrid = grid;
    t1 = nowMs();
  } else if (processor) {
    // The converted texture is already in processor memory: its rows are
    // split into planes where they lie, without a copy of the whole frame
    // (converted first, while in the cache, when drawn in place).
    t1 = nowMs();
    scratchUsed_ = nowSeconds();
    const std::size_t plane = std::size_t(cw) * std::size_t(ch);
    planes_.resize(plane * 4);
    float* planes = planes_.data();
    parallelRows(ch, [&](int y) {
      if (inPlace)
        img::displayPremultipliedRow(src.row<const gpu::cpu::float4>(oy + y),
                                     display.row<gpu::cpu::float4>(oy + y), cw);
      const float* row = display.row<const float>(oy + y) + std::size_t(ox) * 4;
      float* to = planes + std::size_t(y) * std::size_t(cw);
      for (int x = 0; x < cw; ++x)
        for (std::size_t k = 0; k < 4; ++k)
          to[plane * k + std::size_t(x)] = row[4 * x + int(k)];
    });
    picture.red = planes;
    picture.green = picture.red + plane;
    picture.blue = picture.green + plane;
    picture.alpha = picture.blue + plane;
  } else {
    lowGrid = sampleGrid(src, box, params, gridCopy);
    t1 = nowMs();
  }

  Canvas recording;
  Canvas& canvas = processor && !inPlace ? canvas_ : recording;
  Recorder recorder;
  if (inPlace) {
    canvas.width = cw;
    canvas.height = ch;
    canvas.shared = display.row<float>(oy);
    canvas.holdsPicture = true;
  } else if (processor) {
    canvas.resize(cw, ch); // drawOverlay writes the base into every pixel
  } else {
    canvas.width = cw;
    canvas.height = ch;
    canvas.recorder = &recorder;
  }
  canvas.masks = &textMasks_;
  double t2 = 0, t3 = 0;
  StageTimes stages;
  std::vector<Binding> bindings; // the default path's draw pass
  // Detection, tracking and the overlay, and on the default path the draw
  // list binned and uploaded after them: work for one thread, whose
  // parallel parts gain little on more.
  const auto chain = [&] {
    t2 = nowMs();
    renderCore(picture, canvas, 0, 0, params, frame, state, lowGrid);
    textMasks_.endFrame();
    t3 = nowMs();
    stages = lastStageTimes();
    if (!processor) bindings = drawBindings(std::move(recorder), src, dst, box);
  };
  // Meanwhile the other threads would wait idle: on the default path they
  // convert the box's footage to display form, by the display-convert
  // pass's row function, from its first row on until the chain is done, so
  // the draw pass converts only the rows left. Reading the texture's memory
  // first clears a reused one on every thread, not inline in the overlap.
  wgpu::Texture footage;
  int converted = 0;
  if (!processor && core::parallelThreadCount() > 1 && src.valid() && src.data()) {
    footage = work_.get(0, W, H);
    if (!footage.data()) footage = {};
  }
  if (footage) {
    converted = overlap_.run(ch, chain, [&](int first, int last) {
      for (int y = oy + first; y < oy + last; ++y)
        img::displayPremultipliedRow(src.row<const gpu::cpu::float4>(y) + ox,
                                     footage.row<gpu::cpu::float4>(y) + ox, cw);
    });
  } else {
    chain();
  }

  if (inPlace) {
    convert_.encode(encoder, display, dst, 2, false, {ox, oy, cw, ch});
  } else if (processor) {
    const wgpu::Texture target = work_.get(1, W, H);
    // Only the box is written; the conversion below keeps the box and clears
    // the rest, so the target's earlier contents never show. The texture
    // lies in processor memory, so its rows are written where they are, on
    // the pool.
    const float* pixels = canvas.pixels.data();
    parallelRows(ch, [&](int y) {
      const float* from = pixels + std::size_t(y) * std::size_t(cw) * 4;
      std::copy(from, from + std::size_t(cw) * 4, target.row<float>(oy + y) + std::size_t(ox) * 4);
    });
    convert_.encode(encoder, target, dst, 2, false, {ox, oy, cw, ch});
  } else if (converted > 0) {
    const ConvertedRows rows{oy, oy + converted, 0, 0};
    bindings.push_back(Binding(footage));
    bindings.push_back(uniformBinding(*context_, rows));
    dispatch(*context_, encoder, convertDrawRows_, bindings, groupsFor(W), groupsFor(H));
  } else {
    // The conversion to display form, the draw pass and the conversion back
    // in one pass: the same pixels as converting into work slot 0, drawing
    // into slot 1 and converting that into dst.
    dispatch(*context_, encoder, convertDraw_, bindings, groupsFor(W), groupsFor(H));
  }
  const double t4 = nowMs();
  const double times[6] = {
      t1 - start, t2 - t1, stages.detect, stages.draw, (t3 - t2) - stages.detect - stages.draw,
      t4 - t3};
  logPerf(W, H, times);
}

} // namespace
} // namespace tracer

std::unique_ptr<Effect> makeTracer(gpu::Context& context, TracerOptions options) {
  return std::make_unique<tracer::Tracer>(context, options);
}

void installTracer() {
  setTracerFactory(
      [](gpu::Context& context) { return makeTracer(context, tracer::optionsFromEnvironment()); });
}

} // namespace tarn::effects
