/*
 * Tests the life of a plug-in package on disk: checking, installing, scanning at start,
 * uninstalling, and copying development libraries before they load. Packages are made by
 * packageBytes from a manifest, a script and the good test library, signed with certificates that
 * signer creates and keeps. Each test works in its own TempDir, while the certificates, the
 * library bytes and the list behind rebuiltLibraries last for the process. An installed package
 * sits in a folder named after its id, in a .qlx file of the same name, and the scan unpacks its
 * library beside it; the expected paths follow that layout.
 */
#include "plugins/qlx/packages.h"
#include "plugins/qlx/settings.h"
#include "script/package/certificate.h"
#include "script/package/reader.h"
#include "script/package/writer.h"
#include "temp_folder.h"
#include "test_plugins.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarn::qlx {
namespace {

namespace fs = std::filesystem;
using tarn::testing::TempDir;

struct Signer {
  pkg::Publisher publisher;
  pkg::Secret secret;
};

// A certificate made here, opened once per process.
const Signer& signer(const std::string& name) {
  // Making a certificate once per name also keeps its key the same, so packages signed under one
  // name share a signer. References into a std::map survive later insertions, so an earlier result
  // stays valid when another name is added.
  static std::map<std::string, Signer> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  Signer s;
  std::string error;
  const std::string certificate = pkg::createCertificate({name, name + " Works", "", ""}, "pw");
  if (!pkg::readCertificate(certificate, "pw", s.publisher, s.secret, error))
    throw std::runtime_error("the test certificate does not open: " + error);
  return made.emplace(name, std::move(s)).first->second;
}

const std::string& libraryBytes() {
  static const std::string bytes = fileBytes(testing::pluginPath("good"));
  return bytes;
}

// A plug-in package of the tests' library; signed by `by` unless empty. It
// carries a script too, so that the writer takes it under any "type".
std::string packageBytes(const std::string& manifest, const std::string& by = "Acme Ltd") {
  // The library sits under linux64 whatever the manifest says, so a test can pass a manifest whose
  // platform or id does not fit the contents.
  const std::map<std::string, std::string> files = {{"manifest.json", manifest},
                                                    {"main.js", "void 0;"},
                                                    {"linux64/libacme.so", libraryBytes()}};
  const Signer* s = by.empty() ? nullptr : &signer(by);
  std::string error;
  std::string bytes =
      pkg::writePackage(files, s ? &s->publisher : nullptr, s ? &s->secret : nullptr, error, false);
  if (bytes.empty()) throw std::runtime_error("the test package is not written: " + error);
  return bytes;
}

// The extra text is spliced in as raw JSON and brings its own trailing comma. A test that passes
// none leaves the name out, and the id then has to stand in for it.
std::string manifest(const std::string& id, const std::string& extra = R"("name":"Acme Glow",)",
                     const std::string& type = "plugin") {
  return R"({"id":")" + id + R"(",)" + extra + R"("version":"1.2","type":")" + type +
         R"(","libraries":{"linux64":"linux64/libacme.so"}})";
}

std::string write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of the statement, so the bytes are written out
  // before the path is returned. An existing file is overwritten.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(QlxPackages, ReadingChecksThePackage) {
  TempDir dir;
  std::string flipped = packageBytes(manifest("com.acme.glow"));
  // One changed bit near the end is enough for the reader to refuse the package. checkPackage has
  // to pass on the reader's own message, so the expected text is taken from readPackage instead of
  // being written out.
  flipped[flipped.size() - 10] ^= 0x20;
  const std::string readerText = pkg::readPackage(flipped).message;
  ASSERT_FALSE(readerText.empty());
  // The path is that of the real Linux library, but under the key win64: the platform key decides,
  // not the folder name.
  const std::string windowsOnly =
      R"({"id":"com.acme.glow","type":"plugin","libraries":{"win64":"linux64/libacme.so"}})";
  const struct {
    const char* what;
    std::string bytes;
    bool allowUnsigned;
    std::string error, name, signer;
  } cases[] = {
      {"signed", packageBytes(manifest("com.acme.glow")), false, "", "Acme Glow", "Acme Ltd"},
      {"no name", packageBytes(manifest("com.acme.glow", "")), false, "", "com.acme.glow",
       "Acme Ltd"},
      {"unsigned", packageBytes(manifest("com.acme.glow"), ""), false,
       "isn't signed - unsigned plug-ins only load in Developer Mode", "Acme Glow", ""},
      {"unsigned in Developer Mode", packageBytes(manifest("com.acme.glow"), ""), true, "",
       "Acme Glow", ""},
      {"other case", packageBytes(manifest("com.acme.glow", "", "Plugin")), false,
       "isn't a plug-in (an extension? those are .tarnx)", "com.acme.glow", "Acme Ltd"},
      {"windows only", packageBytes(windowsOnly), false, "has no library for Linux",
       "com.acme.glow", "Acme Ltd"},
      {"flipped byte", flipped, false, readerText, "", ""},
      {"nothing", "", false, "can't be read", "", ""},
  };
  // A package refused for its signature, type or platform still reports its name, and its signer
  // if it has one; one that can't be read leaves both empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write(dir.path() / "in.qlx", c.bytes);
    const PackageInfo info = checkPackage(path, c.allowUnsigned);
    EXPECT_EQ(info.error, c.error);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.signerName, c.signer);
    EXPECT_EQ(info.signerKey.empty(), c.signer.empty());
    if (c.error.empty()) {
      EXPECT_EQ(info.id, "com.acme.glow");
      EXPECT_EQ(info.version, "1.2");
      EXPECT_EQ(info.library, "linux64/libacme.so");
    }
  }
}

// Once a signed package is installed, its signer holds the id: Developer Mode lets an unsigned
// package in, but not over a signed one. The steps build on each other: nothing installed, then
// unsigned, then Acme Ltd, then the refusals.
TEST(QlxPackages, InstallingKeepsToTheInstalledSigner) {
  TempDir dir;
  const std::string plugins = (dir.path() / "Plug-ins").string();
  const fs::path installed = dir.path() / "Plug-ins" / "com.acme.glow" / "com.acme.glow.qlx";
  const std::string acme = write(dir.path() / "acme.qlx", packageBytes(manifest("com.acme.glow")));
  const std::string other =
      write(dir.path() / "other.qlx", packageBytes(manifest("com.acme.glow"), "Someone Else"));
  const std::string unsignedOne =
      write(dir.path() / "unsigned.qlx", packageBytes(manifest("com.acme.glow"), ""));

  EXPECT_EQ(installedPackage(plugins, "com.acme.glow").error, "isn't installed");
  // Unsigned only in Developer Mode; an unsigned installed one is replaced.
  EXPECT_EQ(installPackage(unsignedOne, plugins, false),
            "Acme Glow isn't signed - unsigned plug-ins only load in Developer Mode");
  EXPECT_EQ(installPackage(unsignedOne, plugins, true), "");
  EXPECT_EQ(installedPackage(plugins, "com.acme.glow").signerName, "");
  EXPECT_EQ(installPackage(acme, plugins, false), "");
  EXPECT_EQ(fileBytes(installed.string()), fileBytes(acme));
  EXPECT_EQ(installedPackage(plugins, "com.acme.glow").signerName, "Acme Ltd");
  // Now signed: another signer, or none, is refused and changes nothing.
  for (const std::string& refused : {other, unsignedOne})
    EXPECT_EQ(installPackage(refused, plugins, true),
              "Acme Glow is signed by someone else than the version installed (Acme Ltd)");
  EXPECT_EQ(fileBytes(installed.string()), fileBytes(acme));
  // The installed file itself installs without a copy.
  const auto before = fs::last_write_time(installed);
  // Set back an hour so that a rewrite would show: a fresh file would carry the present time.
  fs::last_write_time(installed, before - std::chrono::hours(1));
  EXPECT_EQ(installPackage(installed.string(), plugins, false), "");
  EXPECT_EQ(fs::last_write_time(installed), before - std::chrono::hours(1));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), {}), 1);

  // Nothing could be read to give a name, so the message speaks of "The package".
  EXPECT_EQ(installPackage((dir.path() / "missing.qlx").string(), plugins, false),
            "The package can't be read");
}

TEST(QlxPackages, UninstallRemovesOnlyAPluginsOwnFolder) {
  TempDir dir;
  // Plug-ins lies one level down so that ".." leads to a real folder with a file to lose.
  const fs::path plugins = dir.path() / "data" / "Plug-ins";
  ASSERT_EQ(installPackage(write(dir.path() / "acme.qlx", packageBytes(manifest("com.acme.glow"))),
                           plugins.string(), false),
            "");
  write(plugins / "com.acme.glow" / "libacme.so", "library");
  write(plugins / "com.acme.glow" / "cache" / "notes.txt", "notes");
  write(dir.path() / "data" / "precious.txt", "keep");
  // This folder must exist for linked/../.. to resolve, which it does to the data folder.
  fs::create_directories(plugins / "linked");
  fs::create_directory_symlink(dir.path() / "data", plugins / "com.acme.link");

  // An id that is a path, or whose folder is a link, is no such plug-in at all. A plain folder
  // without a package gets past that and fails as not installed; it is kept.
  const struct {
    const char* id;
    std::string result;
  } refused[] = {{"..", "no such plug-in"},
                 {".", "no such plug-in"},
                 {"", "no such plug-in"},
                 {"linked/../..", "no such plug-in"},
                 {"com.acme.link", "no such plug-in"},
                 {"linked", "linked isn't installed"}};
  for (const auto& c : refused)
    EXPECT_EQ(uninstallPackage(plugins.string(), c.id), c.result) << c.id;
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "precious.txt"));
  EXPECT_TRUE(fs::exists(plugins / "linked"));

  EXPECT_EQ(uninstallPackage(plugins.string(), "com.acme.glow"), "");
  EXPECT_FALSE(fs::exists(plugins / "com.acme.glow"));
  EXPECT_EQ(uninstallPackage(plugins.string(), "com.acme.glow"), "com.acme.glow isn't installed");
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "precious.txt"));
}

TEST(QlxPackages, TheScanUnpacksUsablePackagesAndSaysWhyOthersAreLeftOut) {
  TempDir dir;
  const fs::path plugins = dir.path() / "Plug-ins";
  write(plugins / "com.acme.glow" / "com.acme.glow.qlx", packageBytes(manifest("com.acme.glow")));
  write(plugins / "com.acme.renamed" / "com.acme.renamed.qlx",
        packageBytes(manifest("com.acme.other")));
  write(plugins / "com.acme.loose" / "com.acme.loose.qlx",
        packageBytes(manifest("com.acme.loose", ""), ""));
  // Neither an empty folder nor a loose file beside the folders is a candidate, and neither gets a
  // message: leftOut names just the two unusable packages.
  fs::create_directories(plugins / "empty");
  write(plugins / "stray.qlx", "not in a folder");

  std::vector<std::string> leftOut;
  std::vector<Candidate> found = scanInstalled(plugins.string(), false, leftOut);
  // Folders are listed in no fixed order, so the messages are sorted before the comparison.
  std::sort(leftOut.begin(), leftOut.end());
  EXPECT_EQ(leftOut,
            (std::vector<std::string>{
                "com.acme.loose isn't signed - unsigned plug-ins only load in Developer Mode",
                "com.acme.renamed holds the package of com.acme.other"}));
  ASSERT_EQ(found.size(), 1u);
  const fs::path library = plugins / "com.acme.glow" / "libacme.so";
  EXPECT_EQ(found[0].library, library.string());
  EXPECT_EQ(found[0].packageId, "com.acme.glow");
  EXPECT_EQ(found[0].name, "Acme Glow");
  EXPECT_EQ(found[0].version, "1.2");
  EXPECT_EQ(found[0].signer, "Acme Ltd");
  EXPECT_FALSE(found[0].inDevelopment);
  EXPECT_EQ(fileBytes(library.string()), libraryBytes());

  // A second start leaves an identical library alone and mends a changed one.
  const auto old = fs::last_write_time(library) - std::chrono::hours(1);
  // The older time tells two cases apart: if it is still there after the scan, the library was
  // left alone; a newer one means it was written again.
  fs::last_write_time(library, old);
  leftOut.clear();
  found = scanInstalled(plugins.string(), true, leftOut);
  EXPECT_EQ(found.size(), 2u); // the unsigned one too, in Developer Mode
  EXPECT_EQ(fs::last_write_time(library), old);
  write(library, "damaged");
  scanInstalled(plugins.string(), false, leftOut);
  EXPECT_EQ(fileBytes(library.string()), libraryBytes());

  EXPECT_TRUE(scanInstalled((dir.path() / "missing").string(), false, leftOut).empty());
}

// The scan unpacks only into the plug-ins' own folders: a plug-in folder
// that is a link is left out (nothing is written where it leads), and an
// unpacked library that is a link is replaced by the library itself.
TEST(QlxPackages, TheScanFollowsNoLinks) {
  TempDir dir;
  const fs::path plugins = dir.path() / "Plug-ins";
  // The folder's name matches the id and the package is signed, so the link alone is the reason
  // for leaving it out.
  const fs::path elsewhere = dir.path() / "elsewhere" / "com.acme.far";
  write(elsewhere / "com.acme.far.qlx", packageBytes(manifest("com.acme.far")));
  fs::create_directories(plugins);
  fs::create_directory_symlink(elsewhere, plugins / "com.acme.far");
  write(plugins / "com.acme.glow" / "com.acme.glow.qlx", packageBytes(manifest("com.acme.glow")));
  // These are the same bytes as in the package: a comparison through the link would find nothing
  // to mend, so the scan has to look at the link itself.
  const fs::path outsideLibrary = write(dir.path() / "outside" / "libacme.so", libraryBytes());
  fs::create_symlink(outsideLibrary, plugins / "com.acme.glow" / "libacme.so");

  std::vector<std::string> leftOut;
  const std::vector<Candidate> found = scanInstalled(plugins.string(), false, leftOut);
  EXPECT_EQ(leftOut,
            std::vector<std::string>{"com.acme.far is a link, not a plug-in's own folder"});
  EXPECT_FALSE(fs::exists(elsewhere / "libacme.so"));
  ASSERT_EQ(found.size(), 1u);
  const fs::path library = plugins / "com.acme.glow" / "libacme.so";
  EXPECT_EQ(found[0].library, library.string());
  EXPECT_FALSE(fs::is_symlink(library));
  EXPECT_EQ(fileBytes(library.string()), libraryBytes());
  EXPECT_EQ(fileBytes(outsideLibrary.string()), libraryBytes());
}

TEST(QlxPackages, DevelopmentCopiesTakeTheFirstFreeNumberInAPrivateFolder) {
  TempDir dir;
  const fs::path library = write(dir.path() / "dev" / "libglow.so", "first build");
  const fs::path steady = write(dir.path() / "dev" / "libsteady.so", "steady");
  const fs::path copies = dir.path() / "data" / "Plug-in copies";
  const std::vector<std::string> first =
      loadableCopies({library.string(), steady.string()}, copies.string());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(fs::path(first[0]).filename(), "0-libglow.so");
  EXPECT_EQ(fs::path(first[0]).parent_path().parent_path(), copies);
  EXPECT_EQ(fileBytes(first[0]), "first build");
  struct stat info {};
  ASSERT_EQ(::stat(copies.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A copy 0 that can't be removed (a folder holding a file in its place)
  // makes the next start take copy 1.
  fs::remove(first[0]);
  write(fs::path(first[0]) / "held", "x");
  const std::vector<std::string> second = loadableCopies({library.string()}, copies.string());
  EXPECT_EQ(fs::path(second.at(0)).filename(), "1-libglow.so");

  // Built again after it was copied: reported; the steady one is not.
  fs::last_write_time(library, fs::last_write_time(library) + std::chrono::seconds(10));
  // rebuiltLibraries takes no folder and answers for copies made earlier in the process, so the
  // test looks for its two libraries rather than comparing the whole list.
  const std::vector<std::string> rebuilt = rebuiltLibraries();
  EXPECT_NE(std::find(rebuilt.begin(), rebuilt.end(), library.string()), rebuilt.end());
  EXPECT_EQ(std::find(rebuilt.begin(), rebuilt.end(), steady.string()), rebuilt.end());

  // A copies folder of another user's is not used: the libraries load where they are.
  if (::geteuid() == 0) {
    const fs::path foreign = dir.path() / "foreign";
    fs::create_directories(foreign);
    // Giving a folder to another user needs root, so this part is skipped in an ordinary run.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(loadableCopies({library.string()}, foreign.string()),
              std::vector<std::string>{library.string()});
  }
}

} // namespace
} // namespace tarn::qlx
