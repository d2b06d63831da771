// Shaping and layout of a 2,000-character paragraph, cold and from the cache;
// a 1,000-glyph label mask; and shaping on two threads at once, which must
// not queue on the library's lock (compare items per second at 1 and 2
// threads).
#include "text/font_library.h"
#include "text/text_services.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

namespace {

using tarn::render::FontLibrary;

std::string paragraph(std::size_t length) {
  static const char* const words[] = {"motion", "graphics",  "layer",  "keyframe",
                                      "orbit",  "composite", "render", "timeline",
                                      "easing", "typeface",  "glyph",  "shadow"};
  std::string text;
  for (std::size_t i = 0; text.size() < length; ++i) {
    text += words[(i * 7 + i / 3) % 12];
    text += (i % 11 == 10) ? ". " : " ";
  }
  text.resize(length);
  return text;
}

tarn::core::TextStyle paragraphStyle(const std::string& text) {
  tarn::core::TextStyle s;
  s.text = text;
  s.font = "Open Sans";
  s.size = 24;
  return s;
}

std::atomic<unsigned> serial{0};

// Every iteration shapes a text the cache has not seen.
void BM_ParagraphCold(benchmark::State& state) {
  FontLibrary& lib = tarn::render::fontsOf(tarn::services::currentServices());
  const std::string base = paragraph(2000);
  const unsigned thread = static_cast<unsigned>(state.thread_index());
  for (auto _ : state) {
    std::string text = base;
    const std::string tag = std::to_string(thread) + ":" + std::to_string(serial++);
    text.replace(0, tag.size(), tag);
    benchmark::DoNotOptimize(lib.shaped(paragraphStyle(text)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParagraphCold)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(2);

void BM_ParagraphCached(benchmark::State& state) {
  FontLibrary& lib = tarn::render::fontsOf(tarn::services::currentServices());
  const tarn::core::TextStyle style = paragraphStyle(paragraph(2000));
  lib.shaped(style);
  for (auto _ : state)
    benchmark::DoNotOptimize(lib.shaped(style));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParagraphCached)->Unit(benchmark::kMicrosecond);

// The label mask of 1,000 glyphs at 20 px (layout cached after the first run;
// the time is the fill and the copy into coverage).
void BM_Mask1000Glyphs(benchmark::State& state) {
  std::string text = paragraph(1000);
  for (char& c : text)
    if (c == ' ' || c == '.') c = 'x';
  tarn::services::TextMask mask;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarn::render::textMaskOf({"Open Sans", "Regular"}, 20, text, mask));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mask1000Glyphs)->Unit(benchmark::kMicrosecond);

} // namespace
