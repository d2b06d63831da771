#pragma once
// Marker analysis: kicks, snares, hi-hats, bass notes, the tempo with a beat
// grid, and drops, found in music; and their selection into markers.
#include "core/base/value.h"

#include <array>
#include <utility>
#include <vector>

namespace tarn::audio {

enum MarkerKind : int { Kick = 1, Snare = 2, HiHat = 3, Bass = 4, Beat = 5, Drop = 6 };

struct MarkerHit {
  double time = 0; // seconds
  int kind = 0;
  double strength = 0;
};

struct MarkerAnalysis {
  std::vector<MarkerHit> hits; // ascending by time
  double bpm = 0;              // 0 when no tempo was found
};

// Interleaved stereo samples at `rate`; less than one second gives nothing.
MarkerAnalysis analyzeMarkers(const std::vector<float>& samples, int rate);
// `enabled[k - 1]` switches kind k; sensitivity 0 … 1; minGap in seconds.
std::vector<MarkerHit> selectMarkers(const MarkerAnalysis& analysis,
                                     const std::array<bool, 6>& enabled, double sensitivity,
                                     double minGap);
const char* markerKindName(int kind);
core::Color markerKindColor(int kind);
// TARN_DEBUG_MARKERS is set (read once).
bool debugMarkersEnabled();

// ---- building blocks ----

struct BandSection {
  bool highPass = false;
  double freq = 0;
};

// Level in dB of each whole 10 ms hop after the cascade of sections.
std::vector<double> bandEnvelope(const std::vector<double>& mono, int rate,
                                 const std::vector<BandSection>& sections);
// Nothing stays more than 50 dB below the loudest value.
void floorBelowPeak(std::vector<double>& envelope);
// How far each value rises above the largest of the n before it.
std::vector<double> rise(const std::vector<double>& envelope, int n);
double quantile(std::vector<double> values, double q);
// {hop, strength} of the onsets that stand out of their surroundings.
std::vector<std::pair<int, double>>
pickOnsets(const std::vector<double>& onset, const std::vector<double>& envelope, double threshold);
// Divides the strengths of one kind by that kind's 0.75 quantile.
void normalizeKind(std::vector<MarkerHit>& hits, int kind);
// Drop candidates {hop, r} in time order become drops at least 8 s apart,
// strongest first, each moved to the start of its rise and onto a close kick.
std::vector<MarkerHit> placeDrops(const std::vector<std::pair<int, double>>& candidates,
                                  const std::vector<MarkerHit>& kicks);

} // namespace tarn::audio
