// The window's overlays: the voice isolation chip's text and the item drag's
// hint, and the toast drawn into a canvas only while no render runs.
#include "app/window/overlays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::app {
namespace {

TEST(WindowOverlays, IsolationChipAndItemDragTexts) {
  struct Row {
    std::vector<audio::IsolationJob> jobs;
    std::string text;
  };
  for (const Row& row : {
           Row{{}, ""},
           Row{{{"/media/interview.wav", 0.426}}, "Isolating voice: interview.wav · 42 %"},
           Row{{{"/m/a.wav", 0.999}, {"/m/b.wav", 0.1}, {"/m/c.wav", 0}},
               "Isolating voice: a.wav · 99 % (+2)"},
       })
    EXPECT_EQ(isolationChipText(row.jobs), row.text);
  EXPECT_EQ(itemDragText("clip.mov", true), "clip.mov");
  EXPECT_EQ(itemDragText("clip.mov", false), "clip.mov  (drop in the Timeline or Viewer)");
}

} // namespace
} // namespace tarn::app
