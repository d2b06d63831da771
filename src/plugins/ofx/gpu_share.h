#pragma once
// Sharing GPU memory with OpenFX plug-ins, as far as this platform allows:
// there is no CUDA, OpenCL or Direct3D 12 here, so the drivers load nothing,
// the zero-copy set-up refuses with its reason and every plug-in renders on
// the processor. The timing log of OpenFX renders lives here too.
#include <optional>
#include <string>

namespace tarn::ofx {

class OfxEffect;

// The process-wide driver tables; nothing is loaded, so they are never ready.
struct CudaDriver {
  bool ready = false;
};
struct OpenClDriver {
  bool ready = false;
};
CudaDriver& cudaDriver();
OpenClDriver& openClDriver();

// Whether zero-copy sharing can be used, decided once per process; a refusal
// is recorded as the reason.
bool setUpZeroCopy(OfxEffect& effect);
// Records why sharing stopped (the first reason stays) and turns it off.
void failZeroCopy(const std::string& reason);
// The set-up refusal, else the failure that turned sharing off, else empty.
std::string zeroCopyStatus();

// Running sums of the six stage times of rendered frames (seconds) that
// give one line of averages every 30 frames.
class PerfCounters {
public:
  enum Stage { kRead, kCrop, kGpuRender, kCpuPlugin, kBack, kUpload, kStages };
  // The line at the 30th frame, after which the sums restart.
  std::optional<std::string> add(const std::string& pluginId, int width, int height,
                                 const std::string& label, const double stages[kStages]);

private:
  double sums_[kStages] = {};
  int frames_ = 0;
};

// Whether TARN_OFX_PERF exists, read at the first call; tests set it here.
bool perfLogOn();
void setPerfLog(bool on);
// Appends the line to tarn_ofx_perf.txt in the temporary folder.
void appendPerfLog(const std::string& line);

} // namespace tarn::ofx
