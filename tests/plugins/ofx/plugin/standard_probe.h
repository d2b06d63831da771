#pragma once
// What the tests' second OpenFX binary (plug-ins written the way published
// plug-ins are) keeps for the tests to read and what they tell it. Plain
// records: the binary is built against the host's C declarations alone.

namespace tarn::ofx::testing {

// Plug-in indices of the second binary.
enum StandardPlugin {
  kByteOnly = 0,
  kShortOnly = 1,
  kFloatAndByte = 2,
  kIdentity = 3,
  kChecker = 4,
  kFilePath = 5,
  kVersioned19 = 6,
  kVersioned23 = 7,
  kVersioned20 = 8,
  kGeneralFilter = 9,
  kGeneralWithoutSource = 10,
  kLetteredInputs = 11,
  kNumberedInputs = 12,
  kHoldFirst = 13,
  kStandardCount = 14
};

struct StandardProbe {
  // Identity plug-in: it answers "Source at time + holdFrames" unless
  // `renderInstead`; its render fills red and is counted.
  double holdFrames;
  int renderInstead;
  int identityCalls;
  int renders;
  // Checker plug-in: the values its last render saw, in canonical units,
  // and the render scale.
  double size[2];
  double border[2];
  double spread[2];
  double centre[2];
  double radius;
  double renderScale;
  // File path plug-in: what "OfxPluginPropFilePath" and the older name
  // held while it was described, with the property suite's answers.
  char filePath[512];
  int filePathStatus;
  char oldFilePath[512];
  int oldFilePathStatus;
  // Contexts: the context of the last description in context and of the
  // last instance made.
  char describedContext[64];
  char instanceContext[64];
  // Plug-ins with inputs of their own names: renders that found their
  // first input, and what asking for the optional second one answered
  // (with its connected flag) at the last render.
  int inputRenders;
  int secondInputStatus;
  int secondInputConnected;
};

} // namespace tarn::ofx::testing
