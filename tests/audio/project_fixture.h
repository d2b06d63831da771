/*
 * Turns short calls into a project that can be mixed and returns the mix as interleaved stereo
 * floats at 48,000 frames a second. Items and layers go straight into the project and take their
 * ids from one shared counter. A source has to be added before the layer that uses it, since the
 * layer's kind is read from the item. Mixing then collects the sources through the library, waits
 * for their clips and renders the requested span.
 */
#pragma once
// Small projects for the mix tests: footage items, compositions and layers
// built directly, with a library whose decoder makes sound from the path.
#include "audio/library.h"
#include "audio/mix_plan.h"
#include "core/model/project.h"
#include "effects/catalog/catalogue.h"

#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::audio::test {

inline core::Time secs(double s) {
  return static_cast<core::Time>(std::llround(s * core::kTicksPerSecond));
}

// Sound by path: "dc:<level>:<seconds>" is a constant, "ramp:<seconds>" is
// frame / 1e6 on the left and −frame / 1e6 on the right, "sine:<hz>:<seconds>"
// a tone at 0.5.
inline bool makeSound(const std::string& path, std::vector<float>& out, std::string*) {
  // Returns the n-th colon-separated field, counted from 0, as a number. For "dc:0.5:2", field(1)
  // starts at index 3 and reads 0.5. field(2) starts at 7, finds no further colon, and substr cuts
  // the huge count at the end of the string.
  auto field = [&path](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i)
      at = path.find(':', at) + 1;
    return std::stod(path.substr(at, path.find(':', at) - at));
  };
  if (path.rfind("dc:", 0) == 0) {
    out.assign(static_cast<std::size_t>(2 * 48000 * field(2)), static_cast<float>(field(1)));
    return true;
  }
  if (path.rfind("ramp:", 0) == 0) {
    const auto frames = static_cast<std::size_t>(48000 * field(1));
    out.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      // The sample value encodes its frame, so a test can tell which source frame it hears: frame
      // 48000 is 0.048 on the left.
      out[2 * i] = static_cast<float>(i / 1e6);
      out[2 * i + 1] = -static_cast<float>(i / 1e6);
    }
    return true;
  }
  if (path.rfind("sine:", 0) == 0) {
    const double hz = field(1);
    const auto frames = static_cast<std::size_t>(48000 * field(2));
    out.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
      out[2 * i] = out[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / 48000));
    return true;
  }
  return false;
}

struct ProjectFixture {
  core::Project project;
  Library library;

  explicit ProjectFixture(Decoder decoder = makeSound) : library(std::move(decoder)) {
    effects::installCatalogue();
  }

  ~ProjectFixture() = default;

  core::ObjectId footage(const std::string& path, bool video = false) {
    core::Item item;
    item.id = project.nextId++;
    item.name = path;
    core::FootageData f;
    f.path = path;
    f.audio = true;
    f.video = video;
    f.audioOnly = !video;
    // Fixed whatever the path says: "dc:0.5:2" decodes to 2 seconds of sound, yet the item claims
    // 60.
    f.duration = secs(60);
    item.data = f;
    project.items.push_back(item);
    return item.id;
  }

  core::ObjectId comp(double duration) {
    core::Item item;
    item.id = project.nextId++;
    item.name = "Comp";
    core::CompData c;
    c.duration = secs(duration);
    item.data = c;
    project.items.push_back(item);
    return item.id;
  }

  // Both ids must already be in the project, as the lookups are dereferenced unchecked. The
  // returned reference points into the composition's layer vector, so adding another layer there
  // can invalidate it; finish editing one layer before adding the next.
  core::Layer& layer(core::ObjectId comp, core::ObjectId source, double in, double out,
                     double start = 0) {
    core::Layer l;
    l.id = project.nextId++;
    l.kind = std::holds_alternative<core::CompData>(project.findItem(source)->data)
                 ? core::LayerKind::Comp
                 : core::LayerKind::Footage;
    l.source = source;
    l.in = secs(in);
    l.out = secs(out);
    l.start = secs(start);
    l.sourceIn = 0;
    // The source range starts at 0 and is as long as the layer: in 2 and out 5 give 0 to 3
    // seconds.
    l.sourceOut = secs(out - in);
    l.contents.push_back(core::makeProperty("audio.levels", "Audio Levels", 0.0, -96.0, 24.0));
    auto& layers = project.findComp(comp)->layers;
    layers.push_back(l);
    return layers.back();
  }

  // The composition's plan once every clip has decoded.
  MixPlan plan(core::ObjectId comp) {
    MixPlan p(collectSources(project, comp, library));
    // Waits without a time limit, so a decoder passed to the fixture has to let each clip become
    // ready.
    for (const MixEntry& e : p.entries)
      while (!e.clip->ready.load())
        std::this_thread::yield();
    return p;
  }

  // [t, t + seconds) in one call.
  std::vector<float> mix(core::ObjectId comp, double t, double seconds, MixState* state = nullptr) {
    // Rounds, so a product just under a whole number does not lose a frame.
    const int n = static_cast<int>(std::llround(seconds * 48000));
    std::vector<float> out(2 * static_cast<std::size_t>(n));
    // The plan is rebuilt on each call, so edits made to the project between calls are picked up.
    plan(comp).mix(t, n, out.data(), state);
    return out;
  }
};

} // namespace tarn::audio::test
