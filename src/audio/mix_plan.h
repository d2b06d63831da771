#pragma once
// The mix plan: every sounding layer of a composition in ready-to-mix form,
// built once from the project and then mixed on any thread without it.
#include "audio/library.h"
#include "audio/sound_processor.h"
#include "core/base/time.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::core {
struct Layer;
struct Project;
} // namespace tarn::core

namespace tarn::audio {

// Spacing of the control tables, in seconds.
inline constexpr double kControlStep = 0.01;

struct MixEffect {
  std::string id;
  // One table per catalogue parameter, in catalogue order, one value per
  // control point.
  std::vector<std::vector<float>> params;
};

struct MixEntry {
  std::shared_ptr<const Clip> clip;
  std::string path; // the footage file the clip decodes, for messages
  double start = 0; // composition second of the source's second 0
  double from = 0;  // first audible second
  double to = 0;    // end of the audible span (exclusive)
  double step = kControlStep;
  std::vector<float> gains;
  std::vector<double> sourceTimes; // empty unless retimed
  std::shared_ptr<const Clip> voice;
  std::vector<float> amounts; // empty without voice isolation
  std::vector<MixEffect> effects;
  double tail = 0;
  std::uint64_t key = 0;
};

struct EffectChainState {
  std::string signature;
  std::vector<std::unique_ptr<SoundProcessor>> processors;
  double lastEnd = -1e9;
  // Parameter vectors handed to the processors, kept so mixing allocates
  // nothing once a chain exists.
  std::vector<std::vector<float>> params;
};

class MixPlan;

// Effect state of one stream of consecutive blocks; one caller at a time.
struct MixState {
  std::map<std::uint64_t, std::unique_ptr<EffectChainState>> chains;

  // Makes the chain states the plan's entries will need, so that mixing the
  // plan afterwards allocates nothing.
  void prepare(const MixPlan& plan);
};

class MixPlan {
public:
  std::vector<MixEntry> entries;

  MixPlan() = default;
  explicit MixPlan(std::vector<MixEntry> e) : entries(std::move(e)) {}

  // Overwrites n interleaved stereo frames with the sound from second t. A
  // null state serves this call only (effects start cold).
  void mix(double t, int n, float* out, MixState* state) const;
  // Whether some entry still waits for its voice-isolated segment.
  bool voicesPending() const;
};

std::vector<MixEntry> collectSources(const core::Project& project, core::ObjectId comp,
                                     Library& library);
// Smallest and largest source second the layer plays between two local times.
std::pair<double, double> valueRange(const core::Project& project, const core::Layer& layer,
                                     core::Time t0, core::Time t1);

} // namespace tarn::audio
