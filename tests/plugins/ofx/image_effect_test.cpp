// Effects, clips and images through the image effect suite, and instance
// set-up from a described test plug-in.
#include "plugins/ofx/image_effect.h"
#include "plugins/ofx/small_suites.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarn::ofx {
namespace {

// Shortens the calls below, which go through the same function table that a plug-in gets.
const OfxImageEffectSuiteV1& fx() {
  return *imageEffectSuite();
}

TEST(ImageEffectSuite, ClipsAreDefinedOnceAndFoundByExactName) {
  ImageEffect effect;
  OfxPropertySetHandle first = nullptr, second = nullptr;
  EXPECT_EQ(fx().clipDefine(handleOf(effect), "Source", &first), kOfxStatOK);
  // Defining a name again succeeds and hands back the first property set, so the effect still has
  // one clip.
  EXPECT_EQ(fx().clipDefine(handleOf(effect), "Source", &second), kOfxStatOK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(effect.clips.size(), 1u);
  EXPECT_EQ(getText(*fromHandle(first), "OfxImageClipPropFieldExtraction", 0), "OfxFieldDoubled");
  OfxImageClipHandle clip = nullptr;
  // Names are compared with case, so "source" does not find "Source".
  EXPECT_EQ(fx().clipGetHandle(handleOf(effect), "source", &clip, nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(fx().clipGetHandle(handleOf(effect), "Source", &clip, nullptr), kOfxStatOK);
  // Starts as a valid handle so that the null below proves the failed call cleared it.
  OfxPropertySetHandle image = handleOf(effect.properties);
  // There is no render frame yet, so there are no pixels to hand out.
  EXPECT_EQ(fx().clipGetImage(clip, 0, nullptr, &image), kOfxStatFailed);
  EXPECT_EQ(image, nullptr);
  OfxRectD rod{-1, -1, -1, -1};
  EXPECT_EQ(fx().clipGetRegionOfDefinition(clip, 0, &rod), kOfxStatOK);
  // Without a render frame the region falls back to 1920 x 1080.
  EXPECT_EQ(rod.x2, 1920);
  EXPECT_EQ(rod.y2, 1080);
  // The sevens show that a bad handle leaves the caller's rectangle alone.
  OfxRectD untouched{7, 7, 7, 7};
  EXPECT_EQ(fx().clipGetRegionOfDefinition(nullptr, 0, &untouched), kOfxStatErrBadHandle);
  EXPECT_EQ(untouched.x1, 7);
}

TEST(ImageEffectSuite, ImagesDescribeTheRenderFramesPixels) {
  ImageEffect effect;
  fx().clipDefine(handleOf(effect), "Source", nullptr);
  fx().clipDefine(handleOf(effect), "Output", nullptr);
  fx().clipDefine(handleOf(effect), "Matte", nullptr);
  markLayerClip(effect);
  // Far too small for a 1920 x 1080 frame, which works because the test compares addresses and
  // reads no pixels.
  std::vector<float> source(16), output(16), later(16), matte(16);
  RenderFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  frame.renderScale = 0.5;
  frame.source = source.data();
  frame.output = output.data();
  frame.time = 10;
  // Stands for the source at some other time; its buffer differs from frame.source so the two can
  // be told apart.
  frame.fetchAtTime = [&](double) { return later.data(); };
  effect.renderFrame = &frame;
  OfxImageClipHandle out = nullptr, src = nullptr, other = nullptr;
  fx().clipGetHandle(handleOf(effect), "Output", &out, nullptr);
  fx().clipGetHandle(handleOf(effect), "Source", &src, nullptr);
  fx().clipGetHandle(handleOf(effect), "Matte", &other, nullptr);

  OfxRectD rod{};
  fx().clipGetRegionOfDefinition(out, 10, &rod);
  // The region is in unscaled units: 1920 / 0.5 = 3840 and 1080 / 0.5 = 2160. The image bounds
  // below stay in pixels.
  EXPECT_EQ((std::vector<double>{rod.x1, rod.y1, rod.x2, rod.y2}),
            (std::vector<double>{0, 0, 3840, 2160}));
  OfxPropertySetHandle image = nullptr;
  ASSERT_EQ(fx().clipGetImage(out, 10, nullptr, &image), kOfxStatOK);
  const PropertySet& props = *fromHandle(image);
  EXPECT_EQ(getDoubles(props, "OfxImagePropBounds"), (std::vector<double>{0, 0, 1920, 1080}));
  // 1920 pixels x 4 channels x 4 bytes = 30720.
  EXPECT_EQ(getDouble(props, "OfxImagePropRowBytes", 0, 0), 30720);
  EXPECT_EQ(getDoubles(props, "OfxImageEffectPropRenderScale"), (std::vector<double>{0.5, 0.5}));
  // The identifier joins the clip's name and the time with six decimals, so it differs between
  // clips and between frames.
  EXPECT_EQ(getText(props, "OfxImagePropUniqueIdentifier", 0), "Output@10.000000");
  EXPECT_EQ(fx().clipReleaseImage(image), kOfxStatOK);

  // The source at the render time is the current one; at another the fetched one.
  void* data = nullptr;
  // A time 1e-7 away from the frame's 10 still counts as the render time, while 11 goes through
  // fetchAtTime.
  for (const auto& [time, expected] :
       {std::pair{10.0 + 1e-7, source.data()}, std::pair{11.0, later.data()}}) {
    ASSERT_EQ(fx().clipGetImage(src, time, nullptr, &image), kOfxStatOK);
    propertySuite()->propGetPointer(image, "OfxImagePropData", 0, &data);
    EXPECT_EQ(data, expected) << time;
    fx().clipReleaseImage(image);
  }
  // Other clips come from the clip fetcher, and fail without one.
  EXPECT_EQ(fx().clipGetImage(other, 10, nullptr, &image), kOfxStatFailed);
  frame.fetchClip = [&](const std::string& name) {
    return name == "Matte" ? matte.data() : nullptr;
  };
  // They are handed over as the whole work texture, whatever the output's
  // rectangle, so the bounds say so.
  frame.outputRegion = {4, 2, 100, 50};
  ASSERT_EQ(fx().clipGetImage(other, 10, nullptr, &image), kOfxStatOK);
  EXPECT_EQ(getDoubles(*fromHandle(image), "OfxImagePropBounds"),
            (std::vector<double>{0, 0, double(frame.width), double(frame.height)}));
  fx().clipReleaseImage(image);

  OfxImageMemoryHandle a = nullptr, b = nullptr;
  // Even zero bytes, with or without an effect, must give distinct handles, since each is freed on
  // its own.
  EXPECT_EQ(fx().imageMemoryAlloc(handleOf(effect), 0, &a), kOfxStatOK);
  EXPECT_EQ(fx().imageMemoryAlloc(nullptr, 0, &b), kOfxStatOK);
  EXPECT_NE(a, b);
  void* locked = nullptr;
  fx().imageMemoryLock(a, &locked);
  // In this host the handle is itself the address of the memory.
  EXPECT_EQ(locked, static_cast<void*>(a));
  fx().imageMemoryFree(a);
  fx().imageMemoryFree(b);
}

// The clip the layer goes to: Source where it is defined, else the first
// input the plug-in needs, for contexts that name their inputs freely.
TEST(ImageEffectSuite, TheLayerGoesToSourceOrTheFirstNeededInput) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, int>> clips; // name, optional
    // Output is no candidate even when it is defined first, as in "A and B". Needed inputs come
    // before optional ones, so "1" beats the earlier "0"; if every input is optional the first one
    // is taken.
    const char* layer;                              // empty: none
  } cases[] = {
      {"Source and Output", {{"Source", 0}, {"Output", 0}}, "Source"},
      {"an optional Source still wins", {{"Matte", 0}, {"Source", 1}, {"Output", 0}}, "Source"},
      {"A and B", {{"Output", 0}, {"A", 0}, {"B", 0}}, "A"},
      {"optional first input", {{"0", 1}, {"1", 0}, {"Output", 0}}, "1"},
      {"every input optional", {{"Fg", 1}, {"Bg", 1}, {"Output", 0}}, "Fg"},
      {"a generator", {{"Output", 0}}, ""},
  };
  for (const auto& c : cases) {
    ImageEffect effect;
    for (const auto& [name, optional] : c.clips) {
      OfxPropertySetHandle props = nullptr;
      ASSERT_EQ(fx().clipDefine(handleOf(effect), name, &props), kOfxStatOK) << c.name;
      setValues(*fromHandle(props), "OfxImageClipPropOptional", {optional});
    }
    // Runs after every clip is defined and its optional flag set, because the choice depends on
    // both.
    markLayerClip(effect);
    const Clip* layer = effect.layerClip();
    EXPECT_EQ(layer ? layer->name : "", c.layer) << c.name;
    // Counts the marks, since layerClip alone would not show a second clip marked by mistake.
    int marked = 0;
    for (const auto& clip : effect.clips)
      marked += clip->layer ? 1 : 0;
    EXPECT_EQ(marked, layer ? 1 : 0) << c.name;
    // An instance keeps the choice.
    ImageEffect instance;
    instance.copyFrom(effect);
    const Clip* kept = instance.layerClip();
    EXPECT_EQ(kept ? kept->name : "", c.layer) << c.name;
  }
}

TEST(TimeLineSuite, AnswersFromTheInstance) {
  ImageEffect effect;
  effect.currentTime = 12;
  const OfxTimeLineSuiteV1& t = *timeLineSuite();
  double now = 0, first = -1, last = -1;
  EXPECT_EQ(t.getTime(&effect, &now), kOfxStatOK);
  EXPECT_EQ(now, 12);
  EXPECT_EQ(t.getTimeBounds(&effect, &first, &last), kOfxStatOK);
  // With no duration set the end falls back to 1,000,000 frames; once it is set to 240, the bounds
  // become 0 to 240.
  EXPECT_EQ(last, 1000000.0);
  setValues(effect.properties, "OfxImageEffectInstancePropEffectDuration", {240.0});
  t.getTimeBounds(&effect, &first, &last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 240);
  // The plug-in may read the time but not move it.
  EXPECT_EQ(t.gotoTime(&effect, 3), kOfxStatFailed);
  EXPECT_EQ(t.getTime(nullptr, &now), kOfxStatErrBadHandle);
}

TEST(InteractSuite, TwoRedrawsLeaveOnePendingRequest) {
  // Clears a request that an earlier test may have left pending.
  takeOverlayRedraw();
  interactSuite()->interactRedraw(nullptr);
  interactSuite()->interactRedraw(nullptr);
  // Requests are a flag and not a count: two redraws are answered by one take, and the next take
  // finds nothing.
  EXPECT_TRUE(takeOverlayRedraw());
  EXPECT_FALSE(takeOverlayRedraw());
  EXPECT_EQ(openGLRenderSuite()->clipLoadTexture(nullptr, 0, nullptr, nullptr, nullptr),
            kOfxStatFailed);
}

TEST(InstanceSetUp, CopiesTheDescriptorWithDefaultsAndTheHostsPromises) {
  testing::FreshBinary fresh;
  Plugin& plugin = fresh.plugin(testing::kEveryParam);
  ASSERT_EQ(fresh.describe(testing::kEveryParam), "");
  ImageEffect instance;
  // The copy brings the descriptor's parameters and clips; setUpInstance then fills in the values
  // of this instance, so the order matters.
  instance.copyFrom(*plugin.contextDescriptor);
  instance.setUpInstance(plugin, 960, 540, 0.5, 0.5);
  // The project size is unscaled: 960 / 0.5 = 1920 and 540 / 0.5 = 1080.
  EXPECT_EQ(getDoubles(instance.properties, "OfxImageEffectPropProjectSize"),
            (std::vector<double>{1920, 1080}));
  EXPECT_EQ(getDoubles(instance.properties, "OfxImageEffectPropProjectExtent"),
            (std::vector<double>{1920, 1080}));
  EXPECT_EQ(getText(instance.properties, "OfxImageEffectPropContext", 0),
            kOfxImageEffectContextFilter);
  // Rates below 1, zero and negative ones included, are raised to 1, on the instance and on its
  // clips alike.
  for (const double rate : {0.5, 0.0, -3.0}) {
    instance.setUpInstance(plugin, 960, 540, 0.5, rate);
    EXPECT_EQ(getDouble(instance.properties, "OfxImageEffectPropFrameRate", 0, 0), 1.0) << rate;
    for (const auto& clip : instance.clips)
      EXPECT_EQ(getDouble(clip->properties, "OfxImageEffectPropFrameRate", 0, 0), 1.0) << rate;
  }

  const Param* choice = instance.findParam("choice");
  ASSERT_NE(choice, nullptr);
  // A parameter keeps its value in the one store that fits its type: ints for a choice, text for a
  // string choice, doubles for positions and colours. The other stores stay empty.
  EXPECT_EQ(choice->ints, (std::vector<int>{2}));
  EXPECT_TRUE(choice->doubles.empty());
  EXPECT_EQ(instance.findParam("offset")->doubles, (std::vector<double>{0.25, 0.75}));
  const Param* strChoice = instance.findParam("strchoice");
  EXPECT_EQ(strChoice->text, "second");
  EXPECT_TRUE(strChoice->doubles.empty() && strChoice->ints.empty());
  EXPECT_EQ(instance.findParam("rgba")->doubles.size(), 4u);
  EXPECT_EQ(instance.findParam("integer3d")->ints.size(), 3u);

  // Curve points from describing reach every instance; an instance's own stay its own.
  ImageEffect second;
  second.copyFrom(*plugin.contextDescriptor);
  Param* curve = instance.findParam("curve");
  ASSERT_EQ(curve->curves.size(), 1u);
  EXPECT_EQ(curve->curves[0].size(), 2u);
  // Adds a point to the first instance's curve. The two counts below would become 3 if the curve
  // were shared with the other instance or the descriptor.
  parametricSuite()->parametricParamAddControlPoint(reinterpret_cast<OfxParamHandle>(curve), 0, 0,
                                                    0.5, 0.2, 0);
  EXPECT_EQ(second.findParam("curve")->curves[0].size(), 2u);
  EXPECT_EQ(plugin.contextDescriptor->findParam("curve")->curves[0].size(), 2u);

  // Built by hand so that it has an extra clip: Output and the layer's clip count as connected,
  // Matte does not.
  ImageEffect descriptor;
  fx().clipDefine(handleOf(descriptor), "Output", nullptr);
  fx().clipDefine(handleOf(descriptor), "Source", nullptr);
  fx().clipDefine(handleOf(descriptor), "Matte", nullptr);
  markLayerClip(descriptor);
  ImageEffect clipped;
  clipped.copyFrom(descriptor);
  clipped.setUpInstance(plugin, 8, 8, 1, 24);
  for (const auto& [name, connected] : {std::pair{"Output", 1}, {"Source", 1}, {"Matte", 0}})
    EXPECT_EQ(getDouble(clipped.findClip(name)->properties, "OfxImageClipPropConnected", 0, -1),
              connected)
        << name;
  // Instance data the plug-in stored survives a second set-up.
  int data = 0;
  setValues(clipped.properties, "OfxPropInstanceData", {static_cast<void*>(&data)});
  clipped.setUpInstance(plugin, 16, 16, 1, 24);
  // Setting up again with another size must not reset this pointer, or the plug-in would lose the
  // data it keeps for the instance.
  EXPECT_EQ(std::get<void*>(clipped.properties.properties.at("OfxPropInstanceData")[0]), &data);
}

} // namespace
} // namespace tarn::ofx
