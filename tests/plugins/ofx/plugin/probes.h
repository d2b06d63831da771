#pragma once
// What the tests' own OpenFX binary keeps for the tests to read and what they
// tell it, shared by the binary and the tests. Plain records: the binary is
// built against the host's C declarations alone.

namespace tarn::ofx::testing {

// What the overlay plug-in's (5) interact saw and what it is told.
struct OverlayProbe {
  int entries;        // read when described: 0 V1 only, 1 V2 and V1, 2 a null V2 and V1
  int createStatus;   // what creating the interact answers
  int draws;          // 0 nothing, 1 a white square, 2 the draw suite's checks
  char actions[1024]; // "entry:action;" each, entry 1 or 2
  double penPosition[2];
  int penViewport[2];
  double penPressure;
  int keySym;
  char keyString[16];
  double pixelScale[2];
  int viewport[2];
  double time;
  int statuses[10];  // the draw suite's answers in the last checks
  void* drawContext; // the last draw's context, kept past the draw
};

// What the tint plug-in (8) saw in its last render and what it is told.
struct TintProbe {
  float firstSource[4];   // the first pixel of the Source image
  int sourceBounds[4];    // its bounds
  int sourceRowBytes;     // its row bytes
  int outputBounds[4];    // the output image's bounds
  double framesNeeded[2]; // offsets asked for, when framesAsked
  int framesAsked;        //
  double fetchOffset;     // a Source image at this offset is fetched, when fetch
  int fetch;              //
  float fetchedPixel[4];  // the fetched image's first pixel
  int renderStatus;       // what the render answers
  int renders;            // render actions seen
  char actions[2048];     // instance-changed actions, "name:reason;" each
  int leavePixels;        // the render answers OK without writing, when set
};

} // namespace tarn::ofx::testing
