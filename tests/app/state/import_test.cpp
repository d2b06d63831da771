/*
 * Covers how files become footage: probing, importing, dropping, finding what is missing,
 * relinking and replacing. The first fixtures run the footage commands over loose parts and write
 * real media files into a temporary folder, then read the document, the selection, the status line
 * and the caught log lines. Missing files are found by a check that is requested first and then
 * started and merged by polling, so those tests poll until it settles before they look at the
 * result. The last fixture goes through the full application state, for dialog answers and for
 * proxies made after an import.
 */
#include "app/loose_parts.h"
#include "app/recorded_dialogs.h"
#include "app/recording_window.h"
#include "app/state/host_adapters.h"
#include "hostile_files.h"
#include "media/image.h"
#include "media/video.h"
#include "media/writer.h"
#include "state_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

// What a file of no kind the import takes is refused with: the kinds it takes.
const std::string kUnsupported =
    "unsupported format; supported are videos (mp4, mov, m4v, mkv, webm, avi, mxf, mts, m2ts, mpg, "
    "mpeg, wmv, flv, 3gp), sound (wav, mp3, aac, m4a, flac, ogg, opus, aif, aiff, wma), pictures "
    "(png, jpg, jpeg, bmp, tga, gif, psd, svg) and 3D models (glb, gltf)";

// Small media files written with the program's own writers.
void writeWav(const std::string& path, double seconds) {
  std::string error;
  std::unique_ptr<media::AudioWriter> writer = media::createAudioWriter(path, false, &error);
  // A failed ASSERT leaves only this helper, not its caller, and it compiles only because the
  // helper returns void.
  ASSERT_TRUE(writer) << error;
  const int frames = static_cast<int>(seconds * 48000);
  // Two interleaved channels: 2.5 s make 120,000 frames and 240,000 samples.
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2, 0.1f);
  ASSERT_TRUE(writer->write(samples.data(), frames, &error)) << error;
  ASSERT_TRUE(writer->finish(&error)) << error;
}

void writePng(const std::string& path, int width = 8, int height = 6) {
  media::VideoFrame picture;
  picture.width = width;
  picture.height = height;
  // Fills the four channels alike, alpha included. The default 8 × 6 is the size the probe test
  // expects to read back.
  picture.pixels8.assign(static_cast<std::size_t>(width) * height * 4, 200);
  std::string error;
  ASSERT_TRUE(media::savePng(path, picture, &error)) << error;
}

void writeMp4(const std::string& path, int width, int height, int frames) {
  // The frame rate is left at the settings' default; the probe test counts on 30 frames lasting
  // one second.
  media::VideoWriterSettings settings;
  settings.width = width;
  settings.height = height;
  std::string error;
  std::unique_ptr<media::VideoWriter> writer = media::createVideoWriter(path, settings, &error);
  ASSERT_TRUE(writer) << error;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 128);
  for (int i = 0; i < frames; ++i)
    ASSERT_TRUE(writer->writeFrame(rgba.data(), &error)) << error;
  // The file is complete only after finish, so it has to succeed before anything probes the path.
  ASSERT_TRUE(writer->finish(&error)) << error;
}

// The log lines of the commands caught; the status line is the parts'.
class LoggedCommands : public QuietCommands {
public:
  using QuietCommands::QuietCommands;
  void log(std::string_view line) const override { logLines.emplace_back(line); }
  // Mutable because the log override is const.
  mutable std::vector<std::string> logLines;
};

// The footage commands over loose parts, with a sound, a picture and a
// video beside the active composition "Main".
class ImportTest : public LooseTest {
protected:
  ImportTest() {
    comp = addComp("Main");
    wav = dir.file("beat.wav");
    png = dir.file("still.png");
    mp4 = dir.file("clip.mp4");
  }
  // A fatal failure in here keeps the test body from running, so each test can count on three
  // finished files.
  void SetUp() override {
    writeWav(wav, 2.5);
    writePng(png);
    writeMp4(mp4, 320, 180, 30);
  }

  // Compositions are items too, so only those that carry footage are counted.
  std::size_t footageCount() const {
    return std::count_if(parts.doc.project.items.begin(), parts.doc.project.items.end(),
                         [](const core::Item& i) { return i.footage() != nullptr; });
  }
  // Reads the active composition without a null check, so one must be active when this is called.
  std::size_t layerCount() { return ctx.time().activeCompData()->layers.size(); }

  // The order of these members matters: the footage commands are built on the logging ones, and
  // the two references bind into objects declared above them.
  LoggedCommands logged{parts};
  LooseFootage loose{parts, logged};
  FootageFiles& footageFiles = loose.files;
  std::vector<std::string>& logLines = logged.logLines;
  core::ObjectId comp = 0;
  std::string wav, png, mp4;
};

TEST_F(ImportTest, ProbesGiveEachKindItsData) {
  std::string error;
  const std::optional<core::FootageData> sound = footageFiles.probeFootage(wav, &error);
  ASSERT_TRUE(sound) << error;
  // 2.5 s at 705,600,000 ticks a second.
  EXPECT_EQ(sound->duration, 1'764'000'000);
  EXPECT_TRUE(sound->audioOnly);
  EXPECT_TRUE(sound->audio);
  EXPECT_FALSE(sound->video);

  const std::optional<core::FootageData> video = footageFiles.probeFootage(mp4, &error);
  ASSERT_TRUE(video) << error;
  EXPECT_TRUE(video->video);
  EXPECT_FALSE(video->audioOnly);
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 180);
  EXPECT_EQ(video->duration, core::kTicksPerSecond); // 30 frames at 30/1
  EXPECT_NE(std::find_if(logLines.begin(), logLines.end(),
                         [](const std::string& l) { return l.starts_with("probe clip.mp4: "); }),
            logLines.end());

  const std::optional<core::FootageData> still = footageFiles.probeFootage(png, &error);
  ASSERT_TRUE(still) << error;
  EXPECT_EQ(still->width, 8);
  EXPECT_EQ(still->height, 6);
  // A still has no length of its own, and a duration of 0 says so.
  EXPECT_EQ(still->duration, 0);

  struct Bad {
    std::string path;
    std::string error; // empty: any reason
  };
  // The extension promises a sound, but the content is plain text, so the failure has to come from
  // opening the file.
  std::ofstream(dir.file("empty.wav")) << "not a sound";
  // A picture cut short keeps a whole header: only decoding it finds the fault.
  writePng(dir.file("whole.png"), 64, 64);
  std::ifstream in(dir.file("whole.png"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(dir.file("cut.png"), std::ios::binary) << whole.substr(0, whole.size() / 2);
  // Neither clip.xyz nor nothing.png is ever written. The first is still refused for its format
  // rather than for being absent.
  for (const Bad& b :
       {Bad{dir.file("clip.xyz"), kUnsupported}, Bad{dir.file("nothing.png"), ""},
        Bad{dir.file("empty.wav"), ""},
        Bad{dir.file("cut.png"), "the picture does not decode (unexpected end of file)"}}) {
    SCOPED_TRACE(b.path);
    // Cleared for each case, so a message found afterwards must come from this probe.
    error.clear();
    EXPECT_FALSE(footageFiles.probeFootage(b.path, &error));
    EXPECT_FALSE(error.empty());
    if (!b.error.empty()) {
      EXPECT_EQ(error, b.error);
    }
  }
}

TEST_F(ImportTest, SeveralFilesAreOneStepAndTheSameFileOneItem) {
  const std::size_t steps = parts.doc.history().size();
  // Three files give three items and three layers but a single undo step with a collective label;
  // a lone file is named in its label instead.
  footageFiles.importFiles({wav, png, mp4});
  EXPECT_EQ(parts.statusLine.text(), "Imported 3 files");
  EXPECT_EQ(footageCount(), 3u);
  EXPECT_EQ(layerCount(), 3u);
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(quiet.undoLabel(), "Import Files");
  // An import requests a check for missing files, but a quiet one that puts nothing on the status
  // line.
  EXPECT_TRUE(footageFiles.footageCheck().requested());
  EXPECT_FALSE(footageFiles.footageCheck().announcing());

  // The path is already in the project, so its item is reused: footage stays at 3 while the layers
  // grow to 4.
  footageFiles.importFiles({png});
  EXPECT_EQ(parts.statusLine.text(), "Imported still.png");
  EXPECT_EQ(quiet.undoLabel(), "Import still.png");
  EXPECT_EQ(footageCount(), 3u);
  EXPECT_EQ(layerCount(), 4u);
  // After an import the new layer and its item are both selected, and they belong together.
  EXPECT_EQ(parts.doc.project.findLayer(comp, parts.selection.selectedLayer())->source,
            parts.selection.selectedItem());

  // Paths differ by case: another file, which does not exist.
  const std::string upper = dir.file("STILL.png");
  footageFiles.importFiles({upper});
  EXPECT_EQ(footageCount(), 3u);
  EXPECT_EQ(parts.statusLine.text().rfind("Cannot import STILL.png: ", 0), 0u)
      << parts.statusLine.text();

  // Two undos are enough because the refused STILL.png left no step behind.
  parts.doc.undo(); // the single import
  parts.doc.undo(); // the three
  EXPECT_EQ(footageCount(), 0u);
  EXPECT_EQ(layerCount(), 0u);
}

TEST_F(ImportTest, FailuresShowOnlyWhenNothingWasImported) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string status;
  };
  std::ofstream(dir.file("broken.png")) << "no picture";
  // In the last case two of five files fail, so the count is 3. A message about a failure would
  // hide that the rest arrived.
  const Case cases[] = {
      {"one unsupported", {"clip.xyz"}, "Cannot import clip.xyz: " + kUnsupported},
      {"the last failure wins",
       {"clip.xyz", "other.abc"},
       "Cannot import other.abc: " + kUnsupported},
      {"failures beside imports are not shown",
       {"clip.xyz", "beat.wav", "broken.png", "still.png", "clip.mp4"},
       "Imported 3 files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parts live through all cases, so a line left by one case could pass for the result of
    // the next.
    parts.statusLine.clear();
    std::vector<std::string> paths;
    for (const std::string& name : c.names)
      paths.push_back(dir.file(name));
    footageFiles.importFiles(paths);
    EXPECT_EQ(parts.statusLine.text(), c.status);
  }
}

// Whatever its name says, a FIFO, a socket, a folder or a device is refused
// at once; none of them becomes footage.
TEST_F(ImportTest, OnlyRegularFilesAreImported) {
  for (const char* extension : {"mp4", "wav", "png", "svg", "xyz"}) {
    // One folder per extension keeps the files of the different rounds apart.
    fs::create_directories(dir.file(extension));
    const std::vector<tarn::testing::HostileFile> files =
        tarn::testing::makeHostileFiles(dir.file(extension), extension);
    for (const tarn::testing::HostileFile& file : files) {
      const std::string name = fileNameOf(file.path);
      SCOPED_TRACE(name);
      parts.statusLine.clear();
      std::string error;
      // Opening a FIFO for reading can wait forever for a writer, so the probe and the import run
      // under a time limit.
      EXPECT_TRUE(tarn::testing::endsWithin(std::chrono::seconds(10), files, [&] {
        EXPECT_FALSE(footageFiles.probeFootage(file.path, &error));
        footageFiles.importFiles({file.path});
      }));
      // The same answer comes for xyz, so an existing path is judged by what it is before its
      // extension counts.
      EXPECT_EQ(error, "not a regular file");
      EXPECT_EQ(parts.statusLine.text(), "Cannot import " + name + ": not a regular file");
      EXPECT_EQ(footageCount(), 0u);
      EXPECT_EQ(layerCount(), 0u);
    }
  }
}

TEST_F(ImportTest, DroppingItems) {
  footageFiles.importFiles({png});
  const core::ObjectId still = parts.selection.selectedItem();
  // The compositions nest as Outer, Main, Inner, with Main the active one. Dropping Outer into
  // Main would close a loop, while dropping Inner again is fine.
  const core::ObjectId inner = parts.doc.createComp("Inner", 320, 180, core::Rational{30, 1},
                                                    core::kTicksPerSecond, core::Color{}, 0, false);
  parts.doc.addLayer(comp, inner, 0); // Main holds Inner
  const core::ObjectId outer = parts.doc.createComp("Outer", 320, 180, core::Rational{30, 1},
                                                    core::kTicksPerSecond, core::Color{}, 0, false);
  parts.doc.addLayer(outer, comp, 0); // Outer holds Main

  // Stands in for the window while it is in scope. The cases set where a drop lands directly, so
  // the point passed to dropItem needs no real layout.
  testing::RecordingWindow window(logged.windowSlot());
  struct Case {
    const char* what;
    core::ObjectId item;
    int index;
    bool viewer;
    const char* status; // "" when a layer is made
  };
  // An index of -1 means the pointer is not over the Timeline; with the viewer flag off as well
  // there is no place to drop. The loop through Outer is refused in the Viewer just as in the
  // Timeline.
  const Case cases[] = {
      {"nowhere", still, -1, false, "Drop it in the Timeline or the Viewer"},
      {"itself", comp, 0, false, "A composition can't go inside itself"},
      {"a composition holding it", outer, -1, true, "A composition can't go inside itself"},
      {"the viewer puts it on top", still, -1, true, ""},
      {"the timeline's place", still, 1, false, ""},
      {"a nested composition it holds", inner, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.timelineIndex = c.index;
    window.overViewer = c.viewer;
    parts.statusLine.clear();
    const std::size_t before = layerCount();
    footageFiles.dropItem(c.item, gfx::Point{10, 10});
    EXPECT_EQ(parts.statusLine.text(), c.status);
    // A message means a refusal, and a refused drop must leave the layers as they were.
    if (*c.status) {
      EXPECT_EQ(layerCount(), before);
      continue;
    }
    ASSERT_EQ(layerCount(), before + 1);
    // A drop on the Viewer has index -1 and goes on top, which is position 0; a Timeline drop
    // keeps its own index.
    const int at = std::max(0, c.index);
    EXPECT_EQ(ctx.time().activeCompData()->layers[static_cast<std::size_t>(at)].id,
              parts.selection.selectedLayer());
    // The new layer replaces the earlier selection instead of joining it.
    EXPECT_EQ(parts.selection.layerSelection(),
              std::vector<core::ObjectId>{parts.selection.selectedLayer()});
  }
}

TEST_F(ImportTest, FilesDroppedOnAnHdriRow) {
  const core::ObjectId light = parts.doc.addLight(comp, "Sky", 3, 0);
  const core::PropertyRef ref{comp, light, 0, "light.hdri"};
  ASSERT_NE(parts.doc.project.findProperty(ref), nullptr);
  // A row of an earlier paint pass no longer counts; the row painted last does.
  footageFiles.pathDrops().add({0, 0, 100, 20}, ref);
  // Starts a new pass, which forgets the row registered before it. Without this, a row no longer
  // painted would go on catching files.
  footageFiles.pathDrops().beginPass();
  // The numbers are left, top, right and bottom, with the bottom edge outside: y = 25 hits the row
  // and y = 40 just misses it.
  footageFiles.pathDrops().add({0, 20, 100, 40}, ref);
  const std::size_t items = parts.doc.project.items.size();
  struct Case {
    const char* what;
    float x, y;
    const char* file;
    bool taken;
    const char* status;
  };
  // Taken means that the row claimed the file, not that it was accepted: the PNG is claimed and
  // refused with a message. The extension is compared without regard to case, so Sky.HDR passes.
  const Case cases[] = {
      {"an older pass's row", 10, 10, "sky.hdr", false, ""},
      {"beside the row", 10, 40, "sky.hdr", false, ""},
      {"a picture is refused but taken", 10, 25, "still.png", true,
       "An HDRI is an .exr or .hdr file"},
      {"an HDR file", 10, 25, "Sky.HDR", true, "HDRI: Sky.HDR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    parts.statusLine.clear();
    EXPECT_EQ(footageFiles.dropFileOnPathTarget(c.x, c.y, dir.file(c.file)), c.taken);
    EXPECT_EQ(parts.statusLine.text(), c.status);
  }
  // A file claimed by the row only sets the property and must not turn up in the project as an
  // item.
  EXPECT_EQ(parts.doc.project.items.size(), items);
  const auto* value = std::get_if<std::string>(&parts.doc.project.findProperty(ref)->value);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, dir.file("Sky.HDR"));
}

// ---- missing footage ----

class MissingTest : public ImportTest {
protected:
  // Polls until no check runs any more.
  void settle() {
    // A poll both starts a requested check and merges a finished one, so the loop goes on while
    // either is pending. It sleeps only while a check runs, and the limit of 2000 rounds keeps a
    // stuck check from hanging the test.
    for (int i = 0; i < 2000 && (footageFiles.footageCheck().running() ||
                                 footageFiles.footageCheck().requested());
         ++i) {
      footageFiles.pollMissingFootage();
      if (footageFiles.footageCheck().running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(footageFiles.footageCheck().running());
  }

  // Adds the item without touching the disk, so the path may point to nothing. The item is named
  // after its file, which the relink tests rely on when names have to follow.
  core::ObjectId footage(const std::string& path, bool sound = false) {
    core::FootageData f;
    f.path = path;
    f.video = !sound;
    f.audio = sound;
    f.audioOnly = sound;
    f.width = sound ? 0 : 8;
    f.height = sound ? 0 : 6;
    return parts.doc.importFootage(fileNameOf(path), f);
  }
};

TEST_F(MissingTest, ChecksAnnounceMissingFilesOnce) {
  fs::create_directories(dir.file("folder.png"));
  footage(png);
  footage(dir.file("gone.png"));
  footage(dir.file("folder.png")); // a folder is no file
  footage(dir.file("away.wav"), true);
  // True asks for the result to be announced on the status line. Of the four items only still.png
  // is a regular file, which leaves 3 missing.
  footageFiles.requestMissingCheck(true);
  settle();
  EXPECT_EQ(parts.statusLine.text(),
            "3 files are missing - right-click a red item in the Project panel to relink");
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "missing footage: 3"), 1);
  EXPECT_EQ(footageFiles.missingFootage().size(), 3u);
  // The first item is the composition made by the fixture; it has no file and so can't be missing.
  EXPECT_FALSE(
      footageFiles.isFootageMissing(parts.doc.project.items.front().id)); // the composition

  // An unannounced check says nothing.
  parts.statusLine.clear();
  footageFiles.requestMissingCheck(false);
  settle();
  EXPECT_EQ(parts.statusLine.text(), "");
  // The second check finds the same three files, and an unchanged result is not logged again.
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "missing footage: 3"), 1);
}

TEST_F(MissingTest, WhatIsNotARegularFileIsMissing) {
  const std::vector<tarn::testing::HostileFile> files =
      tarn::testing::makeHostileFiles(dir.path(), "mp4");
  std::vector<core::ObjectId> items;
  for (const tarn::testing::HostileFile& file : files)
    items.push_back(footage(file.path));
  // The control: an ordinary file beside the odd ones must not be reported.
  const core::ObjectId present = footage(mp4);
  // The check looks at each path on disk, and one that blocks there must not hold it up, hence the
  // time limit.
  EXPECT_TRUE(tarn::testing::endsWithin(std::chrono::seconds(10), files, [&] {
    footageFiles.requestMissingCheck(true);
    settle();
  }));
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(footageFiles.isFootageMissing(items[i])) << files[i].kind;
  EXPECT_FALSE(footageFiles.isFootageMissing(present));
}

TEST_F(MissingTest, RequestsDuringACheckStartOneMore) {
  footage(png);
  footageFiles.requestMissingCheck(false);
  footageFiles.pollMissingFootage();
  // Holding the pointer keeps the first check's object alive, so its address can't be reused and
  // comparing it with the second is reliable.
  const std::shared_ptr<const FootageCheck::Look> first = footageFiles.footageCheck().running();
  ASSERT_TRUE(first);
  footageFiles.requestMissingCheck(false);
  footageFiles.requestMissingCheck(true);
  footageFiles.pollMissingFootage();
  // The first check may already have finished and been merged by the poll above. Only while it is
  // still running must the new request be waiting.
  if (footageFiles.footageCheck().running() == first) {
    EXPECT_TRUE(footageFiles.footageCheck().requested());
  }
  // Wait for the first to merge: the next check starts in that same poll.
  for (int i = 0; i < 2000 && footageFiles.footageCheck().running() == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    footageFiles.pollMissingFootage();
  }
  // Two requests came in during the first check, yet they lead to a single further one, which
  // takes over both.
  const std::shared_ptr<const FootageCheck::Look> second = footageFiles.footageCheck().running();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_FALSE(footageFiles.footageCheck().requested());
  settle();
  EXPECT_FALSE(footageFiles.footageCheck().requested());
  // The wish to announce is used up with the check that served it, so a later quiet check stays
  // quiet.
  EXPECT_FALSE(footageFiles.footageCheck().announcing());
}

TEST_F(MissingTest, NoFootageStartsNoCheck) {
  footageFiles.requestMissingCheck(true);
  // With no footage to look at, the poll drops the request and its announcement instead of
  // starting a check. A request left standing would be taken up again on later polls.
  footageFiles.pollMissingFootage();
  EXPECT_FALSE(footageFiles.footageCheck().running());
  EXPECT_FALSE(footageFiles.footageCheck().requested());
  EXPECT_FALSE(footageFiles.footageCheck().announcing());
}

TEST_F(MissingTest, AFileThatComesBackIsLoggedAndNoLongerMissing) {
  const std::string later = dir.file("later.png");
  const core::ObjectId item = footage(later);
  std::vector<bool> cleared;
  loose.engines.dropPreview();
  footageFiles.requestMissingCheck(false);
  settle();
  ASSERT_TRUE(footageFiles.isFootageMissing(item));
  writePng(later);
  // The file now exists at the path the item kept, so this check takes it off the missing list
  // without any relinking.
  footageFiles.requestMissingCheck(false);
  settle();
  EXPECT_FALSE(footageFiles.isFootageMissing(item));
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "footage back: " + later), 1);
}

TEST_F(MissingTest, RelinkingOneFileOfAMovedTreeBringsTheOthers) {
  // Old places under Shoot (all gone); new places under Archive.
  const std::string oldRoot = dir.file("Shoot"), newRoot = dir.file("Archive");
  fs::create_directories(newRoot + "/Day1/clips");
  fs::create_directories(newRoot + "/Day1/stills");
  fs::create_directories(dir.file("elsewhere"));
  writePng(newRoot + "/Day1/clips/a.png");
  writePng(newRoot + "/Day1/stills/b.png"); // same place relative to the moved base
  writePng(newRoot + "/Day1/clips/c.png");  // found beside the chosen file by name
  // Choosing the new place of a.png shows that Shoot became Archive. That carries b.png along,
  // although it lies in another folder; c.png was never under Shoot and is found by name next to
  // the chosen file; d.png has no file in either place.
  const core::ObjectId a = footage(oldRoot + "/Day1/clips/a.png");
  const core::ObjectId b = footage(oldRoot + "/Day1/stills/b.png");
  const core::ObjectId c = footage(dir.file("elsewhere/c.png"));
  const core::ObjectId d = footage(oldRoot + "/Day1/clips/d.png"); // nowhere
  parts.doc.project.findItem(b)->name = "Hero still";              // the user's own name
  footageFiles.requestMissingCheck(false);
  settle();
  // Relinking brings along other items that are missing, so all four have to be known as missing
  // first.
  ASSERT_EQ(footageFiles.missingFootage().size(), 4u);

  const std::size_t steps = parts.doc.history().size();
  // The count includes the chosen file itself: a, b and c.
  EXPECT_EQ(footageFiles.relinkToFile(a, newRoot + "/Day1/clips/a.png"), 3);
  EXPECT_EQ(parts.statusLine.text(), "Relinked 3 files · 1 still missing");
  EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "relink: 3 files, 1 still missing"), 1);
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(quiet.undoLabel(), "Relink Footage");
  const auto pathOf = [&](core::ObjectId id) {
    return parts.doc.project.findItem(id)->footage()->path;
  };
  EXPECT_EQ(pathOf(a), newRoot + "/Day1/clips/a.png");
  EXPECT_EQ(pathOf(b), newRoot + "/Day1/stills/b.png");
  EXPECT_EQ(pathOf(c), newRoot + "/Day1/clips/c.png");
  EXPECT_EQ(pathOf(d), oldRoot + "/Day1/clips/d.png");
  EXPECT_EQ(footageFiles.missingFootage(), std::vector<core::ObjectId>{d});
  // This name was not the old file's name, so relinking leaves it alone.
  EXPECT_EQ(parts.doc.project.findItem(b)->name, "Hero still");

  // One undo takes back all three paths, since the relink was a single step.
  parts.doc.undo();
  EXPECT_EQ(pathOf(a), oldRoot + "/Day1/clips/a.png");
  EXPECT_EQ(pathOf(b), oldRoot + "/Day1/stills/b.png");
  EXPECT_EQ(pathOf(c), dir.file("elsewhere/c.png"));
}

TEST_F(MissingTest, RelinkAndReplaceKeepTheKindAndFollowTheName) {
  const core::ObjectId video = footage(dir.file("old.mp4"));
  footageFiles.requestMissingCheck(false);
  settle();
  std::string error;
  // A sound can't stand in for a video, so nothing is relinked: the count is 0, the item stays
  // missing, and the caller gets the same text as the status line.
  EXPECT_EQ(footageFiles.relinkToFile(video, wav, &error), 0);
  EXPECT_EQ(parts.statusLine.text(), "Cannot relink beat.wav: not the same kind of file");
  EXPECT_EQ(error, parts.statusLine.text());
  EXPECT_TRUE(footageFiles.isFootageMissing(video));

  EXPECT_FALSE(footageFiles.replaceFootage(video, wav, &error));
  EXPECT_EQ(error, "This item needs a video or an image, not a sound file");
  EXPECT_FALSE(footageFiles.replaceFootage(video, dir.file("clip.xyz"), &error));
  EXPECT_EQ(error, "Cannot use clip.xyz: " + kUnsupported);

  // Named like its old file: it takes the new file's name.
  EXPECT_EQ(footageFiles.relinkToFile(video, mp4), 1);
  EXPECT_EQ(parts.statusLine.text(), "Relinked 1 file");
  // The item was called old.mp4 like its file, so the name follows the file. Compare "Hero still"
  // above, which was kept.
  EXPECT_EQ(parts.doc.project.findItem(video)->name, "clip.mp4");
  EXPECT_FALSE(footageFiles.isFootageMissing(video));

  const core::ObjectId sound = footage(wav, true);
  EXPECT_FALSE(footageFiles.replaceFootage(sound, png, &error));
  EXPECT_EQ(error, "A sound item needs a sound file");
  // Pictures and videos may replace each other; only sound is kept apart. The name follows once
  // more, because it still matched the file.
  EXPECT_TRUE(footageFiles.replaceFootage(video, png));
  EXPECT_EQ(parts.statusLine.text(), "Replaced clip.mp4 with still.png");
  EXPECT_EQ(parts.doc.project.findItem(video)->name, "still.png");
  EXPECT_EQ(quiet.undoLabel(), "Replace Footage");
}

// ---- what the state adds: its dialog answers, proxies of imports ----

class StateImportTest : public StateTest {
protected:
  StateImportTest() {
    comp = addComp("Main");
    mp4 = dir.file("clip.mp4");
  }
  void SetUp() override { writeMp4(mp4, 320, 180, 30); }

  core::ObjectId footage(const std::string& path) {
    core::FootageData f;
    f.path = path;
    f.video = true;
    f.width = 8;
    f.height = 6;
    return state->doc().importFootage(fileNameOf(path), f);
  }

  core::ObjectId comp = 0;
  std::string mp4;
};

TEST_F(StateImportTest, ModelsNeedAComposition) {
  const std::string model = dir.file("robot.glb");
  // Four characters of text are no usable model, but the test only looks at the layer's kind and
  // name.
  std::ofstream(model) << "glTF";
  // With no active composition a model has nowhere to go. The import then does nothing at all: no
  // undo step, no item and no message.
  state->navigation().setActiveComp(0);
  const std::size_t steps = state->doc().history().size();
  const std::size_t items = state->doc().project.items.size();
  state->footage().importFiles({model});
  EXPECT_EQ(state->doc().history().size(), steps);
  EXPECT_EQ(state->doc().project.items.size(), items);
  EXPECT_EQ(state->statusLine().text(), "");

  state->navigation().setActiveComp(comp);
  // The dialog's answer arrives by its number and ends in the same kind of import, this time with
  // a composition to hold the layer.
  state->onDialogResult(6, model); // the 3D model dialog's answer
  const core::Layer* layer =
      state->doc().project.findLayer(comp, state->selection().selectedLayer());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->kind, core::LayerKind::Model);
  EXPECT_EQ(layer->name, "robot.glb");
  EXPECT_EQ(state->statusLine().text(), "Imported robot.glb");
}

TEST_F(StateImportTest, LargeVideoQueuesAProxyWhenAutomatic) {
  // The stub reports success at once, so no proxy is really encoded and the test only sees whether
  // one was asked for.
  makeProxies(*state, [](const std::string&, const std::string&, const media::ProxyProgress&,
                         std::string*) { return true; });
  ASSERT_TRUE(state->saveAs(dir.file("Film.tarn")));
  state->navigation().setActiveComp(comp);
  const std::string big = dir.file("big.mp4");
  writeMp4(big, 3840, 2160, 1);
  struct Case {
    bool automatic;
    std::string path;
    bool queued;
  };
  // The first two cases each lack one condition, the setting or the size; only the large video
  // with the setting on may queue a proxy.
  for (const Case& c : {Case{false, big, false}, Case{true, mp4, false}, Case{true, big, true}}) {
    SCOPED_TRACE(c.path + (c.automatic ? " automatic" : ""));
    state->preferences().setAutoProxies(c.automatic);
    // Each import makes a new item.
    std::vector<core::ObjectId> footage;
    for (const core::Item& item : state->doc().project.items)
      if (item.footage()) footage.push_back(item.id);
    // The ids are gathered first because deleting changes the list being walked. The old items
    // have to go, since importing a known path would reuse its item.
    state->layerEdits().deleteItems(footage);
    state->footage().importFiles({c.path});
    ASSERT_NE(state->doc().project.findItem(state->selection().selectedItem())->footage(), nullptr);
    // A queued proxy tells so after the import's own line.
    const bool queued = state->statusLine().text() == "Making a proxy of " + fileNameOf(c.path);
    EXPECT_EQ(queued, c.queued);
  }
}

TEST_F(StateImportTest, DialogsOfferTheMissingFilesKind) {
  RecordedFileDialogs dialogs;
  // While lent, this records each request for a dialog instead of opening one.
  const Lend<FileDialogs> lent = state->lend(dialogs);
  // Each file dialog as its kind and its filters' names with their patterns' start.
  const auto opened = [&dialogs] {
    std::vector<std::pair<int, std::vector<std::string>>> shown;
    for (const RecordedFileDialogs::Opened& o : dialogs.files) {
      std::vector<std::string> names;
      // Four characters are enough to tell the filters apart, and a pattern of just "MOV" is shown
      // whole.
      for (const platform::FileFilter& f : o.filters)
        names.push_back(f.name + "=" + f.pattern.substr(0, 4));
      shown.emplace_back(o.kind, names);
    }
    return shown;
  };
  const std::vector<int>& folders = dialogs.folders;

  // With nothing missing, neither command opens a dialog; the status line says why.
  state->footage().chooseMissingFile(0);
  state->footage().findMissingFootage();
  EXPECT_EQ(state->statusLine().text(), "No footage is missing");
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(folders.empty());

  // The three names test how the filter is made: an upper-case extension, none at all, and a name
  // that is only a dot and letters.
  const core::ObjectId clip = footage(dir.file("Clip.MOV"));
  const core::ObjectId bare = footage(dir.file("README"));
  const core::ObjectId hidden = footage(dir.file(".mov"));
  checkFootage();
  // An id of 0 asks for the first missing item, here Clip.MOV; the next two calls name their
  // items.
  state->footage().chooseMissingFile(0);
  state->footage().chooseMissingFile(bare);
  state->footage().chooseMissingFile(hidden);
  state->footage().chooseReplacementFile(clip);
  const std::string media = "Videos, sound and images=mp4;";
  using Opened = std::vector<std::pair<int, std::vector<std::string>>>;
  // Kind 10 finds a missing file and 11 replaces one. Only Clip.MOV has an extension to build its
  // own filter from; README and .mov get just the general one.
  EXPECT_EQ(
      opened(),
      (Opened{{10, {"Find Clip.MOV=MOV", media}}, {10, {media}}, {10, {media}}, {11, {media}}}));
  // The dialogs share one remembered item, so the latest one opened decides which item an answer
  // goes to.
  EXPECT_EQ(state->footage().footageDialogItem(), clip);
  state->footage().findMissingFootage();
  EXPECT_EQ(folders, std::vector<int>{15});

  // The answers come back through the dialog dispatcher, for the item the
  // last dialog was opened for.
  state->onDialogResult(10, mp4);
  EXPECT_EQ(state->doc().project.findItem(clip)->footage()->path, mp4);
  // README and .mov are still missing, and a folder without them leaves a message that names the
  // folder.
  state->onDialogResult(15, dir.file("nowhere"));
  EXPECT_EQ(state->statusLine().text(), "None of the missing files is in nowhere or its folders");
}

} // namespace
} // namespace tarn::app::testing
