// Plug-ins written the way published ones are (the second test binary):
// pixel depths, the file path, versions, contexts, a library beside the
// binary, the search path, folders others could write, the identity action
// and spatial parameters.
#include "core/base/log.h"
#include "core/document/document.h"
#include "core/model/effect_def.h"
#include "core/scene/scene_frame.h"
#include "effects/effect_fixture.h"
#include "export/sequence_exporter.h"
#include "media/image.h"
#include "plugins/ofx/catalogue.h"
#include "plugins/ofx/discovery.h"
#include "plugins/ofx/effect.h"
#include "plugins/ofx/plugin/standard_probe.h"
#include "plugins/ofx/registry.h"
#include "render/frame/renderer.h"
#include "scoped_env.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// The unity build shares one unit among the test files: a namespace of
// their own keeps these helpers apart.
namespace tarn::ofx::standard_plugins {
namespace {

namespace fs = std::filesystem;
using effects::test::context;
using effects::test::picture;
using effects::test::texel;
using gpu::cpu::float4;
using tarn::testing::ScopedEnv;
using tarn::testing::TempDir;
using testing::StandardProbe;

// The probe of the copy loaded from `binary`.
StandardProbe* probeOf(const std::string& binary) {
  void* module = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) return nullptr;
  auto fn = reinterpret_cast<StandardProbe* (*)()>(::dlsym(module, "TestStandardProbe"));
  ::dlclose(module); // drops only the reference taken here
  return fn ? fn() : nullptr;
}

// Log lines written while `run` runs.
template <class Fn> std::vector<std::string> logged(Fn run) {
  std::vector<std::string> lines;
  const core::LogOutput before = core::setLogOutput(
      [&](std::string_view, std::string_view text) { lines.emplace_back(text); });
  run();
  core::setLogOutput(before);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// One copy of the binary, described in this process.
struct Described {
  TempDir dir;
  std::string binary = testing::makeStandardBundle(dir.path());
  std::string error;
  std::vector<PluginInfo> records = describeBinary(binary, &error);
  StandardProbe* probe = probeOf(binary);
};

TEST(StandardPlugins, DescribedAsTheirAuthorsWroteThem) {
  Described d;
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.records.size(), std::size_t(testing::kStandardCount));
  ASSERT_NE(d.probe, nullptr);
  const struct {
    int index;
    const char* error;   // why it cannot be used; empty when usable
    const char* context; // the context it is described in, when usable
  } cases[] = {
      {testing::kByteOnly, "needs 8-bit pictures", ""},
      {testing::kShortOnly, "needs 16-bit pictures", ""},
      {testing::kFloatAndByte, "", "Filter"},
      {testing::kIdentity, "", "Filter"},
      // Both offered: General, where its extra clip is defined.
      {testing::kGeneralFilter, "", "General"},
      // Both offered, no Source clip in General: General still, where the
      // layer goes to its one input.
      {testing::kGeneralWithoutSource, "", "General"},
      // Inputs of their own names: General, never the Filter form.
      {testing::kLetteredInputs, "", "General"},
      {testing::kNumberedInputs, "", "General"},
  };
  for (const auto& c : cases) {
    const PluginInfo& r = d.records[std::size_t(c.index)];
    EXPECT_EQ(r.error, c.error) << r.id;
    EXPECT_EQ(r.usable(), std::string(c.error).empty()) << r.id;
    if (r.usable()) {
      EXPECT_EQ(r.context, c.context) << r.id;
    }
  }
  // The extra clip of the General description reaches the record, and the
  // probe instance was made in General.
  const PluginInfo& general = d.records[testing::kGeneralFilter];
  ASSERT_EQ(general.clips.size(), 1u);
  EXPECT_EQ(general.clips[0].name, "Matte");
  // The input that takes the layer is no extra clip; the optional one is.
  for (const auto& [index, extra] :
       {std::pair{testing::kLetteredInputs, "B"}, std::pair{testing::kNumberedInputs, "1"},
        std::pair{testing::kGeneralWithoutSource, ""}}) {
    std::vector<std::string> names;
    for (const ClipInfo& clip : d.records[std::size_t(index)].clips)
      names.push_back(clip.name);
    EXPECT_EQ(names, std::string(extra).empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{extra})
        << d.records[std::size_t(index)].id;
  }
  // The depths survive the describe file.
  EXPECT_EQ(d.records[testing::kFloatAndByte].pixelDepths,
            (std::vector<std::string>{"OfxBitDepthByte", "OfxBitDepthFloat"}));

  // The bundle's path under the standard's name and the older one.
  const std::string bundle = fs::path(d.binary).parent_path().parent_path().parent_path().string();
  EXPECT_EQ(d.probe->filePathStatus, kOfxStatOK);
  EXPECT_EQ(std::string(d.probe->filePath), bundle);
  EXPECT_EQ(d.probe->oldFilePathStatus, kOfxStatOK);
  EXPECT_EQ(std::string(d.probe->oldFilePath), bundle);
  // The library beside the binary was found: its text is in the records.
  EXPECT_EQ(d.records[testing::kFloatAndByte].description, "found beside the binary");
}

TEST(StandardPlugins, InstalledAsEffects) {
  Described d;
  std::vector<std::string> lines = logged([&] { install(d.records); });
  // Refused for their depth: listed with the reason, never an effect.
  EXPECT_EQ(core::findEffectDef("ofx.com.tarn.std.byteOnly"), nullptr);
  EXPECT_EQ(core::findEffectDef("ofx.com.tarn.std.shortOnly"), nullptr);
  int listed = 0;
  for (const PluginInfo& p : installedPlugins())
    if (p.id == "com.tarn.std.byteOnly" && p.binary == d.binary) {
      ++listed;
      EXPECT_EQ(p.error, "needs 8-bit pictures");
    }
  EXPECT_EQ(listed, 1);
  EXPECT_NE(core::findEffectDef("ofx.com.tarn.std.floatAndByte"), nullptr);
  // Three versions of one id: 2.3 is installed, the other two are logged.
  const std::optional<PluginInfo> versioned = pluginForEffect("ofx.com.tarn.std.versioned");
  ASSERT_TRUE(versioned);
  EXPECT_EQ(versioned->index, testing::kVersioned23);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "OFX: older version of com.tarn.std.versioned not installed"),
            2);
}

// Described in a child of its own, where nothing has loaded the library
// yet, so only the binary's own folder can provide it.
TEST(StandardPlugins, LibrariesBesideTheBinaryAreFound) {
  TempDir tmp;
  const ScopedEnv tmpdir("TMPDIR", tmp.str());
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const std::string library = fs::path(testing::besideLibrary()).filename().string();
  const struct {
    const char* name;
    bool withLibrary;
    bool loads;
  } cases[] = {{"library beside", true, true}, {"library missing", false, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string binary = testing::makeStandardBundle(dir.path(), c.withLibrary);
    Describer describe = childProcessDescriber(program, 30.0);
    std::string error;
    const std::vector<PluginInfo> records = describe(binary, &error);
    ASSERT_EQ(records.size(), c.loads ? std::size_t(testing::kStandardCount) : 1u) << c.name;
    if (c.loads) {
      EXPECT_EQ(records[testing::kFloatAndByte].description, "found beside the binary");
    } else {
      EXPECT_EQ(records[0].error.rfind("cannot load (", 0), 0u) << records[0].error;
      EXPECT_NE(records[0].error.find(library), std::string::npos) << records[0].error;
    }
  }
}

TEST(SearchPath, SplitAtColonsAndSemicolons) {
  const struct {
    const char* text;
    std::vector<std::string> folders;
  } cases[] = {
      {"/a:/b", {"/a", "/b"}},
      {"/a;/b", {"/a", "/b"}},
      {"/a;/b:/c", {"/a", "/b", "/c"}},
      {"::/a;;", {"/a"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(searchPathFolders(c.text), c.folders) << c.text;
}

TEST(SearchPath, FoldersOfBothSeparatorsAreSearchedAndAMissingOneLoggedOnce) {
  TempDir one, two;
  const std::string a = testing::makeStandardBundle(one.path());
  const std::string b = testing::makeBundle(two.path());
  const std::string missing = (one.path() / "not-there").string();
  const ScopedEnv path("OFX_PLUGIN_PATH", one.str() + ":" + two.str() + ";" + missing);
  std::vector<std::string> found;
  const std::vector<std::string> lines = logged([&] {
    found = installedBinaries();
    installedBinaries();
  });
  EXPECT_NE(std::find(found.begin(), found.end(), a), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), b), found.end());
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "OFX: plug-in folder " + missing + " does not exist"),
      1);
}

// Bundles another account could replace are not loaded, not even by the
// describe child: the search skips them and says why.
TEST(SearchPath, BinariesOthersCanReplaceAreSkipped) {
  const struct {
    const char* name;
    mode_t folderMode; // of the bundle's folder inside the search folder
    bool otherOwner;   // the binary belongs to another account
    const char* why;   // empty: found
  } cases[] = {
      {"private", 0700, false, ""},
      {"shared readable", 0755, false, ""},
      {"writable by the group", 0775, false, "is writable by other accounts"},
      {"writable by everyone", 0777, false, "is writable by other accounts"},
      {"sticky and writable by everyone", 01777, false, ""},
      {"owned by another account", 0755, true, "is owned by another account"},
  };
  for (const auto& c : cases) {
    TempDir search;
    const fs::path folder = search.path() / "vendor";
    const std::string binary = testing::makeBundle(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0) << c.name;
    // Only the system's account can give a file away.
    if (c.otherOwner && ::geteuid() != 0) continue;
    if (c.otherOwner) {
      ASSERT_EQ(::lchown(binary.c_str(), 12345, 12345), 0) << c.name;
    }
    std::vector<std::string> found;
    const std::vector<std::string> lines = logged([&] { found = searchBinaries({search.str()}); });
    const bool expectFound = std::string(c.why).empty();
    EXPECT_EQ(found.size(), expectFound ? 1u : 0u) << c.name;
    if (!expectFound) {
      EXPECT_TRUE(contains(lines, "OFX: skipped " + binary + ": ")) << c.name;
      EXPECT_TRUE(contains(lines, c.why)) << c.name;
    }
  }
  // The machine's own folder, owned by the system, stays trusted, and a
  // path given relative to the working folder is checked all the way up.
  EXPECT_EQ(unsafeReason("/usr/lib"), "");
  TempDir own;
  const std::string binary = testing::makeBundle(own.path());
  EXPECT_EQ(unsafeReason(fs::relative(binary).string()), "");
}

// ---- rendering ----

core::SceneEffect sceneEffect(const PluginInfo& info, double w, double h, double seconds = 2.0) {
  core::SceneEffect fx;
  fx.id = 21;
  fx.match = effectId(info.id);
  fx.boundsWidth = w;
  fx.boundsHeight = h;
  fx.frameRate = 25;
  fx.layerTime = seconds;
  return fx;
}

// The project values a new effect instance of the plug-in holds on a
// w × h layer at the origin, as the catalogue row makes them.
void addDefaults(core::SceneEffect& fx, const PluginInfo& info) {
  std::vector<core::SliderHint> hints;
  const core::Vec2 size{fx.boundsWidth, fx.boundsHeight};
  for (const ParamInfo& p : info.params) {
    const std::optional<core::ParamDef> def = makeParamDef(info, p, hints);
    if (!def) continue;
    core::Value value = def->defaultValue;
    if (def->layerPoint) {
      const core::Vec2 f = std::get<core::Vec2>(value);
      value = core::Vec2{f.x * size.x, f.y * size.y};
    }
    if (def->pointMode != 0) value = core::defaultPointValue(&*def, size);
    fx.params.emplace_back(def->match, value);
  }
}

struct Drawn {
  wgpu::Texture out;
  bool uncacheable = false;
};

Drawn draw(OfxEffect& effect, const core::SceneEffect& fx, const wgpu::Texture& source,
           const effects::LayerTextures& inputs = {}) {
  effects::takeUncacheable();
  Drawn drawn;
  drawn.out = picture(source.width(), source.height(), [](int, int) { return float4{9, 9, 9, 9}; });
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, fx, 1.0, source, drawn.out, inputs);
  context().queue().submit(encoder.finish());
  drawn.uncacheable = effects::takeUncacheable();
  return drawn;
}

bool sameTexel(const wgpu::Texture& a, const wgpu::Texture& b, int x, int y) {
  const float4 p = texel(a, x, y), q = texel(b, x, y);
  return std::fabs(p.x - q.x) < 1e-4f && std::fabs(p.y - q.y) < 1e-4f &&
         std::fabs(p.z - q.z) < 1e-4f && std::fabs(p.w - q.w) < 1e-4f;
}

// A picture with something to keep: a gradient over the layer.
wgpu::Texture gradient(int W, int H, float blue = 0.25f) {
  return picture(W, H, [=](int x, int y) {
    return float4{float(x) / float(W), float(y) / float(H), blue, 1};
  });
}

TEST(StandardRender, AnIdentityAnswerShowsThatPictureAndSkipsTheRender) {
  Described d;
  const PluginInfo& info = d.records[testing::kIdentity];
  ASSERT_TRUE(info.usable()) << info.error;
  const wgpu::Texture source = gradient(40, 30);
  const wgpu::Texture later = gradient(40, 30, 0.75f); // the layer two frames on
  const effects::LayerTextures drawnLater = {{"@time:+0.080000", later}};
  const struct {
    const char* name;
    double holdFrames;
    int renderInstead;
    effects::LayerTextures inputs;
    const wgpu::Texture* expected; // null: the plug-in's red
    bool uncacheable;
  } cases[] = {
      {"the frame itself", 0, 0, {}, &source, false},
      {"two frames on, not drawn yet", 2, 0, {}, &source, true},
      {"two frames on, drawn", 2, 0, drawnLater, &later, false},
      {"no identity: it renders", 0, 1, {}, nullptr, false},
  };
  for (const auto& c : cases) {
    OfxEffect effect(context(), info);
    d.probe->holdFrames = c.holdFrames;
    d.probe->renderInstead = c.renderInstead;
    d.probe->renders = 0;
    d.probe->identityCalls = 0;
    const Drawn drawn = draw(effect, sceneEffect(info, 40, 30), source, c.inputs);
    EXPECT_GE(d.probe->identityCalls, 1) << c.name;
    EXPECT_EQ(d.probe->renders, c.expected ? 0 : 1) << c.name;
    EXPECT_EQ(drawn.uncacheable, c.uncacheable) << c.name;
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{20, 15}, std::pair{39, 29}}) {
      if (c.expected)
        EXPECT_TRUE(sameTexel(drawn.out, *c.expected, x, y)) << c.name << " " << x << "," << y;
      else
        EXPECT_NEAR(texel(drawn.out, x, y).x, 1.0f, 1e-4f) << c.name;
    }
  }
  // The time asked for is drawn for the next evaluation.
  EXPECT_EQ(neededFrames(21), (std::set<double>{2.0}));
}

// A red bar moving right across a black 32 × 18 composition at 25 frames a
// second, under an adjustment layer for the plug-in.
struct BarComp {
  core::Document doc;
  core::ObjectId comp =
      doc.createComp("Bar", 32, 18, {25, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  core::ObjectId bar = doc.addSolid(comp, "Bar", {1, 0, 0, 1}, {8, 18}, 0);
  core::ObjectId over = doc.addAdjustmentLayer(comp, "Over", 0);

  // The bar's centre is at x = 4 at frame 0, x = 12 at 10, x = 28 at 30.
  bool animate() {
    const core::PropertyRef position{comp, bar, 0, "transform.position"};
    return doc.setKeyframe(position, 0, core::Value(core::Vec2{4, 9})) &&
           doc.setKeyframe(position, core::kTicksPerSecond * 6 / 5, core::Value(core::Vec2{28, 9}));
  }
};

// A script's frame: the composition's size, every sample at once.
render::View scriptView() {
  render::View view;
  view.width = 32;
  view.height = 18;
  view.interactive = false;
  view.useProxies = false;
  return view;
}

core::Time frameTime(int frame) {
  return core::kTicksPerSecond * frame / 25;
}

// Red where frame 0 has the bar (x 0 to 7) and black where the later frames
// have it: the picture is frame 0's.
void expectFrameZero(const std::function<std::array<float, 3>(int x, int y)>& rgb,
                     const std::string& name) {
  for (const int x : {2, 6}) {
    const std::array<float, 3> p = rgb(x, 9);
    EXPECT_GT(p[0], 0.9f) << name << " x " << x;
    EXPECT_LT(p[1], 0.1f) << name << " x " << x;
  }
  for (const int x : {12, 28}) {
    const std::array<float, 3> p = rgb(x, 9);
    EXPECT_LT(p[0], 0.1f) << name << " x " << x;
  }
}

// Frames drawn only once, as a script's frame or an export draws them,
// through a plug-in whose identity answer holds frame 0: frames 10 and 30
// show frame 0 the first time, not the live picture.
TEST(StandardRender, AHeldFrameIsRightTheFirstTimeAFrameIsDrawn) {
  Described d;
  PluginInfo info = d.records[testing::kHoldFirst];
  ASSERT_TRUE(info.usable()) << info.error;
  info.id = "com.tarn.std.holdFirst.once"; // apart from other tests' installs
  install({info});
  BarComp f;
  ASSERT_TRUE(f.animate());
  ASSERT_NE(f.doc.addEffect(f.comp, f.over, effectId(info.id)), 0u);
  d.probe->renders = 0;

  // A script's frame: evaluated and drawn on a renderer of its own.
  render::Renderer renderer(context());
  for (const int frame : {0, 10, 30}) {
    const render::FrameResult drawn = render::drawSettled([&] {
      return renderer.render(core::sceneFrame(f.doc.project, f.comp, frameTime(frame)),
                             scriptView());
    });
    ASSERT_TRUE(drawn.image);
    EXPECT_FALSE(drawn.missingTimes) << frame;
    expectFrameZero(
        [&](int x, int y) {
          const gfx::Color4f p = drawn.image->readPixel(x, y);
          return std::array<float, 3>{p.r, p.g, p.b};
        },
        "script frame " + std::to_string(frame));
  }

  // An export of frames 0 to 30 as pictures.
  TempDir out;
  render::ExportSettings settings;
  settings.format = render::PngSequence;
  settings.folder = out.str();
  settings.stem = "hold";
  settings.rangeEnd = 31;
  settings.sound = false;
  render::Renderer exporter(context());
  std::string error;
  ASSERT_TRUE(render::exportSequence(exporter, f.doc.project, f.comp, settings, {}, &error))
      << error;
  for (const int frame : {0, 10, 30}) {
    media::VideoFrame read;
    const std::string file = render::frameFileName(settings.folder, settings.stem, frame);
    ASSERT_TRUE(media::loadImage(file, read, &error)) << error;
    ASSERT_EQ(read.width, 32);
    expectFrameZero(
        [&](int x, int y) {
          const std::size_t at = (std::size_t(y) * 32 + std::size_t(x)) * 4;
          if (!read.pixels8.empty())
            return std::array<float, 3>{read.pixels8[at] / 255.f, read.pixels8[at + 1] / 255.f,
                                        read.pixels8[at + 2] / 255.f};
          return std::array<float, 3>{read.pixels16[at] / 65535.f, read.pixels16[at + 1] / 65535.f,
                                      read.pixels16[at + 2] / 65535.f};
        },
        "exported frame " + std::to_string(frame));
  }
  // Every frame was the held picture: the plug-in never had to render.
  EXPECT_EQ(d.probe->renders, 0);
}

// The same for a temporal plug-in's own request: at frame 10 it fetches
// frame 0, and a frame drawn once hands it frame 0, not frame 10 in its place.
TEST(StandardRender, AFetchedFrameIsRightTheFirstTimeAFrameIsDrawn) {
  const ScopedEnv quick("TARN_TEST_OFX_SLOW_MS", "0"); // the binary's slow plug-in
  testing::FreshBinary fresh;
  std::vector<PluginInfo> records = describeBinary(fresh.path());
  ASSERT_GT(records.size(), std::size_t(testing::kTint));
  PluginInfo tint = records[testing::kTint];
  ASSERT_TRUE(tint.usable()) << tint.error;
  ASSERT_TRUE(tint.temporal);
  tint.id = "com.tarn.test.tint.once"; // apart from other tests' installs
  install({tint});
  testing::TintProbe* probe = fresh.exported<testing::TintProbe* (*)()>("TestPluginTint")();
  ASSERT_NE(probe, nullptr);
  probe->fetch = 1;
  probe->fetchOffset = -10;
  BarComp f;
  ASSERT_TRUE(f.animate());
  ASSERT_NE(f.doc.addEffect(f.comp, f.over, effectId(tint.id)), 0u);

  render::Renderer renderer(context());
  const render::FrameResult drawn = render::drawSettled([&] {
    return renderer.render(core::sceneFrame(f.doc.project, f.comp, frameTime(10)), scriptView());
  });
  ASSERT_TRUE(drawn.image);
  EXPECT_FALSE(drawn.missingTimes);
  // The fetched picture's first pixel, bottom left: the bar is there at
  // frame 0 and has left at frame 10.
  EXPECT_NEAR(probe->fetchedPixel[0], 1.0f, 1e-3f);
  EXPECT_NEAR(probe->fetchedPixel[1], 0.0f, 1e-3f);
  EXPECT_NEAR(probe->fetchedPixel[3], 1.0f, 1e-3f);
  probe->fetch = 0;
}

// General plug-ins whose inputs have names of their own render the layer
// through the first input they need; the optional one, with no layer
// chosen, stays empty.
TEST(StandardRender, GeneralInputsOfTheirOwnNamesTakeTheLayer) {
  Described d;
  const float4 left{1, 0, 1, 1}, right{0, 1, 0, 1};
  const wgpu::Texture source = picture(40, 30, [&](int x, int) { return x < 20 ? left : right; });
  for (const int index : {testing::kLetteredInputs, testing::kNumberedInputs}) {
    const PluginInfo& info = d.records[std::size_t(index)];
    ASSERT_TRUE(info.usable()) << info.error;
    EXPECT_EQ(info.context, "General") << info.id;
    OfxEffect effect(context(), info);
    d.probe->inputRenders = 0;
    d.probe->secondInputStatus = -1;
    d.probe->secondInputConnected = -1;
    const Drawn drawn = draw(effect, sceneEffect(info, 40, 30), source);
    EXPECT_EQ(d.probe->inputRenders, 1) << info.id;
    EXPECT_EQ(d.probe->secondInputStatus, kOfxStatFailed) << info.id;
    EXPECT_EQ(d.probe->secondInputConnected, 0) << info.id;
    // The inverse of the layer: each half takes the other's colour.
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{19, 29}, std::pair{20, 0}, std::pair{39, 29}}) {
      const float4 want = x < 20 ? right : left;
      const float4 got = texel(drawn.out, x, y);
      EXPECT_NEAR(got.x, want.x, 1e-4f) << info.id << " " << x << "," << y;
      EXPECT_NEAR(got.y, want.y, 1e-4f) << info.id << " " << x << "," << y;
      EXPECT_NEAR(got.z, want.z, 1e-4f) << info.id << " " << x << "," << y;
      EXPECT_NEAR(got.w, 1.0f, 1e-4f) << info.id << " " << x << "," << y;
    }
  }
}

// The checker's boxes are its "size" (64, 64) canonical pixels: 64 pixels
// wide on any layer, padded or not, and its other spatial values arrive in
// canonical units.
TEST(StandardRender, SpatialParametersArriveInCanonicalPixels) {
  Described d;
  const PluginInfo& info = d.records[testing::kChecker];
  ASSERT_TRUE(info.usable()) << info.error;
  const struct {
    int W, H; // the work texture
    int w, h; // the layer inside it, centred
  } cases[] = {
      {640, 360, 640, 360}, {1920, 1080, 1920, 1080}, {680, 400, 640, 360}, {256, 144, 256, 144}};
  for (const auto& c : cases) {
    OfxEffect effect(context(), info);
    core::SceneEffect fx = sceneEffect(info, c.w, c.h);
    addDefaults(fx, info);
    const Drawn drawn = draw(effect, fx, gradient(c.W, c.H));
    const std::string name = std::to_string(c.W) + "x" + std::to_string(c.H) + " layer " +
                             std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_DOUBLE_EQ(d.probe->size[0], 64) << name;
    EXPECT_DOUBLE_EQ(d.probe->size[1], 64) << name;
    EXPECT_DOUBLE_EQ(d.probe->border[0], 0) << name;
    EXPECT_DOUBLE_EQ(d.probe->border[1], 0) << name;
    // Normalised defaults: fractions of the layer made canonical.
    EXPECT_NEAR(d.probe->spread[0], 0.25 * c.w, 1e-9) << name;
    EXPECT_NEAR(d.probe->spread[1], 0.5 * c.h, 1e-9) << name;
    EXPECT_NEAR(d.probe->radius, 0.02 * c.w, 1e-9) << name; // 5.12 on 256 wide
    // A position is flipped and shifted: the layer's centre.
    EXPECT_NEAR(d.probe->centre[0], c.W / 2.0, 1e-9) << name;
    EXPECT_NEAR(d.probe->centre[1], c.H / 2.0, 1e-9) << name;
    // The boxes, counted from the layer's bottom-left pixel: 64 wide and 64
    // high.
    const int left = (c.W - c.w) / 2, bottom = (c.H - c.h) / 2 + c.h - 1;
    const auto lit = [&](int x, int y) { return texel(drawn.out, x, y).x > 0.5f; };
    EXPECT_TRUE(lit(left, bottom)) << name;
    EXPECT_TRUE(lit(left + 63, bottom)) << name;
    EXPECT_FALSE(lit(left + 64, bottom)) << name;
    EXPECT_FALSE(lit(left + 127, bottom)) << name;
    EXPECT_TRUE(lit(left + 128, bottom)) << name;
    EXPECT_TRUE(lit(left, bottom - 63)) << name;
    EXPECT_FALSE(lit(left, bottom - 64)) << name;
  }
}

} // namespace
} // namespace tarn::ofx::standard_plugins
