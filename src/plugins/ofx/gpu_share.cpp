/*
 * Keeps the process-wide decision on zero-copy sharing and the timing log of OpenFX renders. The
 * decision is made once, under a mutex, and its outcome is kept as text that zeroCopyStatus hands
 * out. Timings are summed frame by frame in PerfCounters, which returns a finished line for the
 * caller to pass to appendPerfLog.
 */
#include "plugins/ofx/gpu_share.h"

#include "effects/tracer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace tarn::ofx {

namespace {

// The mutex guards all the fields. A non-empty refusal means set-up said no; failure is filled
// only by failZeroCopy.
struct ZeroCopyState {
  std::mutex mutex;
  bool decided = false, ready = false;
  std::string refusal; // why the set-up refused
  std::string failure; // why sharing was turned off later
  bool off = false;
};

ZeroCopyState& zeroCopy() {
  static ZeroCopyState state;
  return state;
}

std::atomic<int>& perfSwitch() {
  static std::atomic<int> on{-1}; // -1 until read
  return on;
}

} // namespace

CudaDriver& cudaDriver() {
  static CudaDriver driver;
  return driver;
}

OpenClDriver& openClDriver() {
  static OpenClDriver driver;
  return driver;
}

bool setUpZeroCopy(OfxEffect&) {
  ZeroCopyState& z = zeroCopy();
  std::lock_guard lock(z.mutex);
  if (z.decided) return z.ready;
  // Marked before the checks, so later calls return the first answer even if the environment has
  // changed since.
  z.decided = true;
  const char* setting = std::getenv("TARN_OFX_ZERO_COPY");
  // Only the first character counts, and the setting is tested before the driver, so its reason is
  // the one reported when both apply.
  if (setting && setting[0] == '0')
    z.refusal = "TARN_OFX_ZERO_COPY=0";
  else if (!cudaDriver().ready)
    z.refusal = "no CUDA";
  if (!z.refusal.empty()) {
    z.off = true;
    return false;
  }
  z.ready = true;
  return true;
}

void failZeroCopy(const std::string& reason) {
  ZeroCopyState& z = zeroCopy();
  std::lock_guard lock(z.mutex);
  if (z.failure.empty()) z.failure = reason;
  z.off = true;
}

std::string zeroCopyStatus() {
  ZeroCopyState& z = zeroCopy();
  std::lock_guard lock(z.mutex);
  if (!z.refusal.empty()) return z.refusal;
  return z.off ? z.failure : std::string();
}

// The id, size and label printed are those of the 30th frame, while the averages cover all 30,
// whatever their sizes were.
std::optional<std::string> PerfCounters::add(const std::string& pluginId, int width, int height,
                                             const std::string& label,
                                             const double stages[kStages]) {
  for (int i = 0; i < kStages; ++i)
    sums_[i] += stages[i];
  if (++frames_ < 30) return std::nullopt;
  double ms[kStages];
  for (int i = 0; i < kStages; ++i)
    ms[i] = sums_[i] * 1000 / 30;
  // No GPU route runs here, so its three parts of the GPU render are 0.
  char line[512];
  std::snprintf(line, sizeof line,
                "%s %dx%d %s ms: gpu wait + read %.2f, crop %.2f, set + GPU render %.2f (to the "
                "GPU %.2f, plug-in %.2f, back %.2f), CPU plug-in %.2f, back %.2f, upload %.2f\n",
                pluginId.c_str(), width, height, label.c_str(), ms[kRead], ms[kCrop],
                ms[kGpuRender], 0.0, 0.0, 0.0, ms[kCpuPlugin], ms[kBack], ms[kUpload]);
  *this = PerfCounters();
  return std::string(line);
}

bool perfLogOn() {
  std::atomic<int>& on = perfSwitch();
  // Presence alone switches the log on, even with an empty value. An earlier setPerfLog leaves no
  // -1 behind, so the environment is then not consulted.
  if (on.load() < 0) on.store(std::getenv("TARN_OFX_PERF") ? 1 : 0);
  return on.load() == 1;
}

void setPerfLog(bool on) {
  perfSwitch().store(on ? 1 : 0);
}

void appendPerfLog(const std::string& line) {
  std::error_code ec;
  // The error_code form does not throw: without a temporary folder the line is dropped.
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (!ec) effects::tracer::appendPerfLine(folder / "tarn_ofx_perf.txt", line);
}

} // namespace tarn::ofx
