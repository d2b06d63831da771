// Auto Marker: composition markers on the hits of a layer's sound. The
// sound is decoded and analysed on a thread of its own; the tick applies the
// result as one undo step. Analyses are kept per file for the whole run, so
// pressing "Set Markers" again with other settings only picks the hits anew.
#include "app/state/analysis_jobs.h"

#include "audio/library.h"
#include "audio/markers.h"
#include "core/model/evaluate.h"
#include "core/model/retime.h"
#include "media/audio.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace tarn::app {

namespace {

// Guards analysisCache, which worker threads read and fill. Being a local static, it is made at
// first use, and the language makes that safe between threads.
std::mutex& analysisMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold analysisMutex while using the returned map. Its key is the path alone, as the effect's
// settings play no part in the analysis. The entries are shared and constant, so a job can go on
// using one after the lock is released.
std::map<std::string, std::shared_ptr<const audio::MarkerAnalysis>>& analysisCache() {
  static std::map<std::string, std::shared_ptr<const audio::MarkerAnalysis>> cache;
  return cache;
}

// A number or a switch of the effect at t; the default for anything else.
double markerParam(const core::Project& project, core::ObjectId comp, core::ObjectId layer,
                   const core::EffectInstance* effect, std::string_view key, double fallback,
                   core::Time t) {
  if (!effect) return fallback;
  const core::Property* p = effect->param(key);
  if (!p) return fallback;
  // Evaluated at t instead of read as a stored value, so an expression on the parameter counts.
  const core::Value v = core::evaluateExpression(
      project, core::PropertyRef{comp, layer, effect->id, std::string(key)}, *p, t);
  if (const double* d = std::get_if<double>(&v)) return *d;
  // Switches become 1 or 0, which pollAutoMarker compares with 0.5.
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return fallback;
}

} // namespace

AnalysisJobs::~AnalysisJobs() {
  // Destroying a joinable std::thread ends the program. The worker has no way to be cancelled, so
  // this can wait for a whole decode and analysis.
  if (markerThread_.joinable()) markerThread_.join();
}

void AnalysisJobs::startAutoMarker(core::ObjectId layerId, core::ObjectId effect) {
  // One job at a time: markerJob_ marks the object as busy until pollAutoMarker collects the
  // result, even when the thread has already finished.
  if (markerJob_) {
    status_.setStatus("Auto Marker is already listening");
    return;
  }
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), layerId);
  const core::Item* source = layer ? doc_.project.findItem(layer->source) : nullptr;
  const core::FootageData* footage = source ? source->footage() : nullptr;
  if (!footage) {
    status_.setStatus("Auto Marker works on a layer with its own sound");
    return;
  }
  // Keeps ids and the project's generation instead of pointers, because the document may be edited
  // or replaced while the worker runs.
  auto job = std::make_shared<MarkerJob>();
  job->composition = nav_.activeComp();
  job->layer = layerId;
  job->effect = effect;
  job->projectStamp = comps_.projectGeneration();
  // Assigning over a joinable std::thread would end the program.
  if (markerThread_.joinable()) markerThread_.join();
  // The thread gets its own copy of the path and a share of the job, so it touches neither the
  // document nor this object.
  markerThread_ = std::thread([job, path = footage->path] { runMarkerJob(job, path); });
  // Set once the thread exists: if starting it throws, no job is left behind that would block
  // later ones.
  markerJob_ = std::move(job);
  status_.setStatus("Listening to " + layer->name + "…");
}

bool AnalysisJobs::isAutoMarkerRunningFor(core::ObjectId layer) const {
  return markerJob_ && markerJob_->layer == layer;
}

void AnalysisJobs::runMarkerJob(const std::shared_ptr<MarkerJob>& job, const std::string& path) {
  // Nothing escapes a thread's top function.
  try {
    {
      // The lock covers only the lookup, and later only the insertion; decoding and analysing run
      // without it.
      std::lock_guard lock(analysisMutex());
      const auto found = analysisCache().find(path);
      if (found != analysisCache().end()) job->analysis = found->second;
    }
    if (!job->analysis) {
      std::vector<float> samples;
      if (media::decodeAudio(path, samples)) {
        auto analysis =
            std::make_shared<const audio::MarkerAnalysis>(audio::analyzeMarkers(samples, 48000));
        {
          std::lock_guard lock(analysisMutex());
          analysisCache()[path] = analysis;
        }
        job->analysis = std::move(analysis);
      } else {
        job->error = "the sound couldn't be read";
      }
    }
  } catch (...) {
    // A missing analysis is what pollAutoMarker takes as failure, so it is cleared together with
    // setting the error.
    job->analysis = nullptr;
    job->error = "the sound couldn't be read";
  }
  // Must stay last. The polling thread reads analysis and error only after it sees this flag, and
  // the atomic store makes the earlier writes visible to it.
  job->done.store(true);
}

void AnalysisJobs::pollAutoMarker() {
  if (!markerJob_ || !markerJob_->done.load()) return;
  // Taken out before the checks below, so every way out of this method leaves the object free for
  // a new job.
  const std::shared_ptr<MarkerJob> job = std::move(markerJob_);
  markerJob_ = nullptr;
  // The worker has set its flag and is about to return, so this wait is short.
  if (markerThread_.joinable()) markerThread_.join();
  if (!job->analysis) {
    status_.setStatus("Auto Marker: " + job->error);
    return;
  }
  // The ids of another project name other things.
  if (job->projectStamp != comps_.projectGeneration()) return;
  // Looked up anew, as the layer may have been deleted during the analysis; the result is then
  // dropped without a message.
  const core::Layer* layer = doc_.project.findLayer(job->composition, job->layer);
  if (!layer) return;
  const core::CompData* comp = doc_.project.findComp(job->composition);
  // Stays null when the effect is gone or is of another kind, and markerParam then gives the
  // defaults: kicks, snares and drops wanted, spacing 4, sensitivity 50.
  const core::EffectInstance* effect = nullptr;
  for (const core::EffectInstance& e : layer->effects)
    if (e.id == job->effect && e.effect == "tarn.autoMarker") effect = &e;

  const core::Time t = time_.currentTime();
  const auto param = [&](std::string_view key, double fallback) {
    return markerParam(doc_.project, job->composition, job->layer, effect, key, fallback, t);
  };
  const std::array<bool, 6> wanted{
      param("markers.kick", 1) > 0.5,  param("markers.snare", 1) > 0.5,
      param("markers.hihat", 0) > 0.5, param("markers.bass", 0) > 0.5,
      param("markers.beats", 0) > 0.5, param("markers.drops", 1) > 0.5};
  // A rate of 30000/1001 gives about 29.97; 30 stands in when there is no composition or the
  // denominator is zero.
  const double fps = comp && comp->frameRate.den != 0
                         ? static_cast<double>(comp->frameRate.num) / comp->frameRate.den
                         : 30.0;
  // Turns a spacing in frames into seconds: 4 frames at 25 fps are 0.16 s. Rates below 1 count as
  // 1, which also keeps the division from zero.
  const double spacing = param("markers.spacing", 4) / std::max(1.0, fps);
  const double sensitivity = param("markers.sensitivity", 50) / 100.0;
  const std::vector<audio::MarkerHit> hits =
      audio::selectMarkers(*job->analysis, wanted, sensitivity, spacing);

  std::vector<core::Marker> markers;
  std::array<int, 6> counts{};
  for (const audio::MarkerHit& hit : hits) {
    // The range check keeps the index into counts, kind - 1, between 0 and 5.
    if (!comp || hit.kind < 1 || hit.kind > 6) continue;
    const std::optional<core::Time> at = core::compTimeOfSource(doc_.project, *layer, hit.time);
    // Hits with no matching composition time are left out, as are those past the end; one exactly
    // at the duration stays.
    if (!at || *at > comp->duration) continue;
    const std::int64_t f = core::timeToFrame(*at, comp->frameRate);
    core::Marker m;
    // Going to a frame number and back puts the marker on a frame's own time instead of between
    // two frames.
    m.t = core::frameTime(f, comp->frameRate);
    m.color = audio::markerKindColor(hit.kind);
    m.kind = hit.kind;
    m.source = job->layer;
    markers.push_back(m);
    ++counts[static_cast<std::size_t>(hit.kind - 1)];
  }
  // Also called with an empty list, ahead of the check for nothing found, so the layer's markers
  // follow the latest settings either way.
  doc_.replaceAutoMarkers(job->composition, job->layer, markers);

  if (markers.empty()) {
    status_.setStatus("Auto Marker: nothing found with these settings");
    return;
  }
  std::string text;
  // Kinds without hits are skipped: counts of 3, 0, 2, 0, 0, 0 give two parts joined by a comma. A
  // tempo of 119.6 is then added as 120.
  for (int kind = 1; kind <= 6; ++kind) {
    const int n = counts[static_cast<std::size_t>(kind - 1)];
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + audio::markerKindName(kind);
  }
  if (job->analysis->bpm > 0)
    text += " (" + std::to_string(std::llround(job->analysis->bpm)) + " BPM)";
  status_.setStatus("Auto Marker: " + text);
}

// ---- voices ----

bool AnalysisJobs::hasSoundLibrary() const {
  return sound_.soundClips() != nullptr;
}

std::shared_ptr<const audio::Clip> AnalysisJobs::isolatedVoice(const std::string& path, int model,
                                                               double from, double to) {
  audio::Library* library = sound_.soundClips();
  // Without a sound library the result is null, so callers have to check it.
  if (!library) return nullptr;
  return library->isolated(path, model, from, to, true);
}

} // namespace tarn::app
