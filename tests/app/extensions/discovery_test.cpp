// The start-up scan over installed packages and extension folders written by
// the test: which candidates run, in which order, and what each skipped one
// is reported as.
#include "app/extensions/discovery.h"
#include "hostile_files.h"
#include "scoped_env.h"
#include "script/package/certificate.h"
#include "script/package/reader.h"
#include "script/package/writer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One publisher key, sealed in a certificate and opened again as a
// publisher would; the rows sign with it under several display names.
struct Key {
  // Both members are filled by readCertificate in testKey(). Packages are signed with the same
  // secret whatever name they carry.
  pkg::Publisher publisher;
  pkg::Secret secret;
};

const Key& testKey() {
  // Built on the first call and shared by all later ones, so every signed package in the test
  // program has the same signer. If the certificate does not open, the exception leaves the static
  // unset and fails the test that asked for it.
  static const Key key = [] {
    pkg::Publisher who{"Ann", "Works", "ann@example.org", ""};
    const std::string certificate = pkg::createCertificate(who, "pw");
    Key k;
    std::string error;
    if (!pkg::readCertificate(certificate, "pw", k.publisher, k.secret, error))
      throw std::runtime_error("the test certificate does not open: " + error);
    return k;
  }();
  return key;
}

// Picks the name and organization put into the signature. Expected signer texts are "Ann (Works)"
// for AnnWorks and plain "Ann" for both AnnAnn, where the two are equal, and AnnAlone, where the
// organization is empty.
enum class Signed { No, AnnWorks, AnnAnn, AnnAlone, Nameless };

// Builds a package in memory with the given manifest and a one-line main.js. It throws on failure
// because gtest's ASSERT macros only work in functions that return void.
std::string packageBytes(const std::string& manifest, Signed how) {
  const std::map<std::string, std::string> files = {{"manifest.json", manifest},
                                                    {"main.js", "panel.title('x');"}};
  // A copy, so changing the names below does not alter the shared key for later packages.
  pkg::Publisher publisher = testKey().publisher;
  switch (how) {
  case Signed::No:
    break;
  case Signed::AnnWorks:
    publisher.name = "Ann", publisher.organization = "Works";
    break;
  case Signed::AnnAnn:
    publisher.name = "Ann", publisher.organization = "Ann";
    break;
  case Signed::AnnAlone:
    publisher.name = "Ann", publisher.organization = "";
    break;
  // Signed with the real secret but with no name to show. The scan is expected to report such a
  // package with the same text as an unsigned one.
  case Signed::Nameless:
    publisher.name = "", publisher.organization = "";
    break;
  }
  std::string error;
  const bool sign = how != Signed::No;
  // Publisher and secret are either both given or both null; null for both writes an unsigned
  // package.
  std::string bytes = pkg::writePackage(files, sign ? &publisher : nullptr,
                                        sign ? &testKey().secret : nullptr, error, false);
  if (bytes.empty()) throw std::runtime_error("the test package is not written: " + error);
  return bytes;
}

// The texts are pasted in without JSON escaping, so neither may hold a quote or a backslash. The
// fixed version is why the expected lines say 2.1, while manifests written out by hand without a
// version are expected as 1.0.0.
std::string manifestOf(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","version":"2.1"})";
}

// An entry of the folder of installed packages.
struct Installed {
  // The name also decides the scan order: of packages sharing an id, the one whose file name comes
  // first in byte order is kept.
  std::string file;
  std::string manifest; // empty: a folder of that name
  Signed how = Signed::AnnWorks;
};

// An entry of the folder of extensions in development.
struct InDevelopment {
  std::string name;
  // For a PlainFile this is the content of the file itself, and for ManifestIsAFolder it is not
  // used.
  std::string manifest; // empty: no manifest.json
  enum Kind { Folder, ManifestIsAFolder, PlainFile } kind = Folder;
};

// One case of the scan: what lies in the two folders, and what must come out. The last members
// have defaults, so a row can stop after the last one it needs; a row without `skipped` demands
// that nothing is reported.
struct Row {
  const char* what;
  bool developerMode;
  std::vector<Installed> installed;
  std::vector<InDevelopment> inDevelopment;
  // Each accepted extension as describe() gives it, in result order.
  std::vector<std::string> found = {};
  // Each message as a regular expression over its whole text, in order.
  std::vector<std::string> skipped = {};
  // When false, neither folder is created, which is how a scan on a fresh account is tried.
  bool makeFolders = true;
};

// gtest finds this by argument-dependent lookup and shows the row's title in its output instead of
// dumping the bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.what;
}

// The record as one line: name, id, version, where it comes from and who
// signed it, then whatever differs from a new record's defaults.
std::string describe(const ExtensionManifest& m) {
  // Gives, for example, "Tool = com.ann.tool 2.1 package a.b.tarnx by Ann (Works)". One comparison
  // of such lines covers every field named here, so a field added to the manifest needs a part
  // here before the rows can check it.
  std::string out = m.name + " = " + m.id + " " + m.version;
  const std::string installed = extensionsFolder();
  const std::string developed = developerExtensionsFolder();
  // A record comes from a package or from a folder, not from both. No row expects this word, so a
  // record with both paths set fails.
  if (!m.packagePath.empty() && !m.folder.empty()) out += " BOTH";
  // rfind with position 0 asks whether the path starts with the folder. The prefix is cut off
  // because it holds the temporary folder's changing name; a package lying elsewhere keeps its
  // full path after "package at".
  if (!m.packagePath.empty())
    out += m.packagePath.rfind(installed, 0) == 0
               ? " package " + m.packagePath.substr(installed.size())
               : " package at " + m.packagePath;
  if (!m.folder.empty())
    out += m.folder.rfind(developed, 0) == 0 ? " folder " + m.folder.substr(developed.size())
                                             : " folder at " + m.folder;
  if (!m.signer.empty()) out += " by " + m.signer;
  // Shown only when it differs from main.js, as is the width when it differs from 320. The g-width
  // row therefore ends in " main src/run.js width 200", while most rows show neither.
  if (m.main != "main.js") out += " main " + m.main;
  if (m.panelWidth != 320) out += " width " + std::to_string(static_cast<int>(m.panelWidth));
  for (const std::string& p : m.permissions)
    out += " +" + p;
  return out;
}

// gtest builds a new fixture for each row, so each one starts with its own empty home folder and
// sees nothing from the rows before it.
class Discovery : public ::testing::TestWithParam<Row> {
protected:
  void SetUp() override {
    // All of these variables point at the same place, so the extension folders land in the
    // temporary home whichever of them the platform uses. They must be set before the test body
    // asks for the folders.
    for (const char* name : {"HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
      setenv(name, home.str().c_str(), 1);
  }

  TempDir home;
};

// Binary mode keeps the package bytes as they are. The temporary stream is closed at the end of
// the statement, so the file is complete when the function returns.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_P(Discovery, FindsChecksAndSorts) {
  const Row& row = GetParam();
  const fs::path installed = fs::u8path(extensionsFolder());
  const fs::path developed = fs::u8path(developerExtensionsFolder());
  // Stops the row before anything is created if either folder would lie outside the temporary
  // home, so a real user's extensions are not touched.
  ASSERT_EQ(installed.string().rfind(home.str(), 0), 0u) << installed;
  ASSERT_EQ(developed.string().rfind(home.str(), 0), 0u) << developed;
  if (row.makeFolders) {
    fs::create_directories(installed);
    fs::create_directories(developed);
  }
  for (const Installed& entry : row.installed) {
    // An empty manifest stands for a folder with a package's name, such as "x.tarnx", which the
    // scan must report without taking it for a package.
    if (entry.manifest.empty())
      fs::create_directories(installed / entry.file);
    else
      write(installed / entry.file, packageBytes(entry.manifest, entry.how));
  }
  for (const InDevelopment& entry : row.inDevelopment) {
    // Written straight into the development folder with no folder of its own, to check that the
    // scan passes over loose files.
    if (entry.kind == InDevelopment::PlainFile) {
      write(developed / entry.name, entry.manifest);
      continue;
    }
    // An entry with an empty manifest stays an empty folder. The scan passes over it without a
    // message, unlike one whose manifest.json exists but cannot be read.
    fs::create_directories(developed / entry.name);
    if (entry.kind == InDevelopment::ManifestIsAFolder)
      fs::create_directories(developed / entry.name / "manifest.json");
    else if (!entry.manifest.empty())
      write(developed / entry.name / "manifest.json", entry.manifest);
  }

  std::vector<std::string> skipped;
  std::vector<std::string> found;
  for (const ExtensionManifest& m : scanExtensions(row.developerMode, &skipped))
    found.push_back(describe(m));
  EXPECT_EQ(found, row.found);
  // An ASSERT rather than an EXPECT, because the loop below uses the index of one list in the
  // other.
  ASSERT_EQ(skipped.size(), row.skipped.size()) << ::testing::PrintToString(skipped);
  // regex_match must cover the whole message, not just find a part of it. Rows use ".*" where the
  // wording belongs to the JSON library and escape dots and brackets where the text is meant
  // literally.
  for (std::size_t i = 0; i < skipped.size(); ++i)
    EXPECT_TRUE(std::regex_match(skipped[i], std::regex(row.skipped[i])))
        << skipped[i] << "\n  is not\n"
        << row.skipped[i];
  // Without a list the same scan finds the same and reports nothing.
  EXPECT_EQ(scanExtensions(row.developerMode).size(), row.found.size());
}

const std::string kTool = manifestOf("com.ann.tool", "Tool");
// A folder opened as a file may be reported either as cut short or as not a package, and both are
// accepted. The parentheses keep the alternatives together when a file name is put in front.
const std::string kFolderDenied = "(the package is cut short|not a .tarnx package)";

// Together the rows fix who wins an id. A development folder replaces a package, and a later
// folder replaces an earlier one, both without a message; a later package is refused with one.
// Byte order puts capitals before small letters and UTF-8 accented letters last, so "B.tarnx"
// comes before "a.tarnx", and the names sort as Alpha, Zed, alpha, beta, Été.
INSTANTIATE_TEST_SUITE_P(
    Scan, Discovery,
    ::testing::Values(
        Row{"no folders", true, {}, {}, {}, {}, false},
        Row{"only names ending exactly in .tarnx after a first character",
            false,
            {{"Tool.TARNX", kTool},
             {".tarnx", kTool},
             {"a.b.tarnx", kTool},
             {"notes.txt", kTool},
             {"x.tarnx", ""}},
            {},
            {"Tool = com.ann.tool 2.1 package a.b.tarnx by Ann (Works)"},
            {"x.tarnx: " + kFolderDenied}},
        Row{"unsigned outside Developer Mode",
            false,
            {{"u.tarnx", kTool, Signed::No}},
            {},
            {},
            {"u\\.tarnx: unsigned \\(only in Developer Mode\\)"}},
        Row{"unsigned in Developer Mode",
            true,
            {{"u.tarnx", kTool, Signed::No}},
            {},
            {"Tool = com.ann.tool 2.1 package u.tarnx"}},
        Row{"signer texts",
            false,
            {{"a.tarnx", manifestOf("a.same", "A"), Signed::AnnAnn},
             {"b.tarnx", manifestOf("b.org", "B"), Signed::AnnWorks},
             {"c.tarnx", manifestOf("c.alone", "C"), Signed::AnnAlone},
             {"d.tarnx", manifestOf("d.nameless", "D"), Signed::Nameless}},
            {},
            {"A = a.same 2.1 package a.tarnx by Ann",
             "B = b.org 2.1 package b.tarnx by Ann (Works)",
             "C = c.alone 2.1 package c.tarnx by Ann"},
            {"d\\.tarnx: unsigned \\(only in Developer Mode\\)"}},
        Row{"a package's manifest of the wrong shape",
            false,
            {{"n.tarnx", R"({"id":"n.n","name":7})"}},
            {},
            {},
            {"n\\.tarnx: its manifest: .*type must be string, but is number"}},
        Row{"manifests of extension folders",
            true,
            {},
            {{"a-noid", R"({"name":"X"})"},
             {"b-emptyid", R"({"id":""})"},
             {"c-numberid", R"({"id":7})"},
             {"d-noname", R"({"id":"d.d","permissions":"files"})"},
             {"e-panelobject", R"({"id":"e.e","panel":{},"permissions":["files",3,{"a":1}]})"},
             {"f-panelnumber", R"({"id":"f.f","panel":3})"},
             {"g-width", R"({"id":"g.g","panel":{"width":200},"main":"src/run.js"})"},
             {"h-widthtext", R"({"id":"h.h","panel":{"width":"wide"}})"},
             {"i-badid", R"({"id":"../store"})"},
             {"j-comment", "{\"id\":\"j.j\"} // more"},
             {"k-array", "[1]"},
             {"l-nameNull", R"({"id":"l.l","name":null})"}},
            {"d.d = d.d 1.0.0 folder d-noname/ +files",
             "e.e = e.e 1.0.0 folder e-panelobject/ +files",
             "g.g = g.g 1.0.0 folder g-width/ main src/run.js width 200"},
            {"a-noid: manifest\\.json - .*key 'id' not found",
             "b-emptyid: manifest\\.json - an empty id",
             "c-numberid: manifest\\.json - .*type must be string, but is number",
             "f-panelnumber: manifest\\.json - .*type_error.*number",
             "h-widthtext: manifest\\.json - .*type must be number, but is string",
             "i-badid: manifest\\.json - the id \"\\.\\./store\" may hold only letters, digits, .*",
             "j-comment: manifest\\.json - .*parse_error.*",
             "k-array: manifest\\.json - .*type_error.*array",
             "l-nameNull: manifest\\.json - .*type must be string, but is null"}},
        Row{"what in the folder of extensions in development is passed over",
            true,
            {},
            {{"loose.json", R"({"id":"loose.one"})", InDevelopment::PlainFile},
             {"empty", ""},
             {"odd", "", InDevelopment::ManifestIsAFolder}},
            {},
            {"odd: manifest\\.json - .*parse_error.*"}},
        Row{"a folder in development replaces the installed package",
            true,
            {{"com.ann.tool.tarnx", kTool}},
            {{"tool", manifestOf("com.ann.tool", "Tool (dev)")}},
            {"Tool (dev) = com.ann.tool 2.1 folder tool/"}},
        Row{"folders are not scanned outside Developer Mode",
            false,
            {{"com.ann.tool.tarnx", kTool}},
            {{"tool", manifestOf("com.ann.tool", "Tool (dev)")}},
            {"Tool = com.ann.tool 2.1 package com.ann.tool.tarnx by Ann (Works)"}},
        Row{"of two folders with one id the later one in byte order stays",
            true,
            {},
            {{"b", manifestOf("same.id", "From b")}, {"a", manifestOf("same.id", "From a")}},
            {"From b = same.id 2.1 folder b/"}},
        Row{"of two packages with one id the first in byte order stays",
            false,
            {{"z.tarnx", manifestOf("same.id", "From z")},
             {"B.tarnx", manifestOf("same.id", "From B")},
             {"a.tarnx", manifestOf("same.id", "From a")}},
            {},
            {"From B = same.id 2.1 package B.tarnx by Ann (Works)"},
            {"a\\.tarnx: the extension same\\.id is already installed as B\\.tarnx",
             "z\\.tarnx: the extension same\\.id is already installed as B\\.tarnx"}},
        Row{"a skipped package does not hold its id",
            false,
            {{"a.tarnx", manifestOf("same.id", "Unsigned"), Signed::No},
             {"b.tarnx", manifestOf("same.id", "Signed")}},
            {},
            {"Signed = same.id 2.1 package b.tarnx by Ann (Works)"},
            {"a\\.tarnx: unsigned \\(only in Developer Mode\\)"}},
        Row{"sorted by name in byte order, whatever the listing",
            true,
            {{"1.tarnx", manifestOf("one", "beta")},
             {"2.tarnx", manifestOf("two", "alpha")},
             {"3.tarnx", manifestOf("three", "\xc3\x89t\xc3\xa9")}},
            {{"x", manifestOf("four", "Zed")}, {"y", manifestOf("five", "Alpha")}},
            {"Alpha = five 2.1 folder y/", "Zed = four 2.1 folder x/",
             "alpha = two 2.1 package 2.tarnx by Ann (Works)",
             "beta = one 2.1 package 1.tarnx by Ann (Works)",
             "\xc3\x89t\xc3\xa9 = three 2.1 package 3.tarnx by Ann (Works)"}}),
    [](const ::testing::TestParamInfo<Row>& info) {
      // gtest allows only letters, digits and underscores in a test name, so "no folders" becomes
      // "no_folders". Names must also be unique, so two titles may not differ in punctuation
      // alone.
      std::string name = info.param.what;
      // The cast matters for bytes above 127: passing a negative char to isalnum is undefined.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// The install prompt reads one package on its own: a refusal leaves the
// caller's record as it was.
TEST(LoadExtensionPackage, FillsTheRecordOnlyWhenItReadsThePackage) {
  TempDir dir;
  const std::string good = dir.file("good.tarnx");
  const std::string bad = dir.file("bad.tarnx");
  std::string bytes = packageBytes(kTool, Signed::AnnWorks);
  write(good, bytes);
  // XOR with a value other than zero is sure to change the byte, while the length stays the same.
  // From here on `bytes` holds the damaged package; the good one is already on disk.
  bytes[bytes.size() - 1] ^= 0x5A;
  write(bad, bytes);

  ExtensionManifest record;
  // A marker that the failed load below must leave in place.
  record.name = "kept";
  std::string message;
  EXPECT_FALSE(loadExtensionPackage(bad, record, message));
  // The reader's own message for the same damaged bytes must come through unchanged.
  EXPECT_EQ(message, pkg::readPackage(bytes).message);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(record.name, "kept");

  message.clear();
  ASSERT_TRUE(loadExtensionPackage(good, record, message)) << message;
  // The package lies outside the installed folder, so describe() gives its full path.
  EXPECT_EQ(describe(record), "Tool = com.ann.tool 2.1 package at " + good + " by Ann (Works)");
  // The key, not the name, is who signed it: updates are held to it.
  const pkg::Package read = pkg::readPackage(readFile(good));
  ASSERT_EQ(read.status, pkg::Package::Signed);
  // Checked by itself because two empty keys would also compare equal on the next line.
  EXPECT_FALSE(record.signerKey.empty());
  EXPECT_EQ(record.signerKey, read.signerPublicKey);

  // The record still holds the good package here, so a path that cannot be read must not clear a
  // record that was filled earlier.
  EXPECT_FALSE(loadExtensionPackage(dir.file("missing.tarnx"), record, message));
  EXPECT_EQ(record.packagePath, good);
}

TEST(ReadFile, KeepsEveryByteAndReadsWhatCannotBeOpenedAsEmpty) {
  TempDir dir;
  // The length is given because the text holds a zero byte; without it the string would end after
  // three bytes. The rest are bytes that a text-mode read could change or stop at: a CR LF pair,
  // 0x1A and 0xFF.
  const std::string bytes("a\r\n\0b\x1a\xff", 7);
  write(dir.path() / "f", bytes);
  EXPECT_EQ(readFile(dir.file("f")), bytes);
  EXPECT_EQ(readFile(dir.file("missing")), "");
  // The path is the folder itself, which must read as empty just like a missing file.
  EXPECT_EQ(readFile(dir.str()), "");
}

// Nothing named like a package or a manifest holds the start: a pipe (its
// open would wait for a writer), a socket, a folder or a link to an endless
// device is read as empty at once and skipped with the reader's reason.
TEST(ScanExtensions, NeverWaitsOnWhatIsNoFile) {
  TempDir home;
  const tarn::testing::ScopedEnv vars[] = {{"HOME", home.str()},
                                           {"LOCALAPPDATA", home.str()},
                                           {"XDG_DATA_HOME", home.str()},
                                           {"XDG_CONFIG_HOME", home.str()}};
  const fs::path installed = fs::u8path(extensionsFolder());
  const fs::path piped = fs::u8path(developerExtensionsFolder()) / "piped";
  ASSERT_EQ(installed.string().rfind(home.str(), 0), 0u) << installed;
  fs::create_directories(installed);
  fs::create_directories(piped);
  std::vector<tarn::testing::HostileFile> hostile =
      tarn::testing::makeHostileFiles(installed, "tarnx");
  // An ASSERT because a folder without a manifest.json is passed over silently, so without the
  // pipe this case would try nothing.
  ASSERT_EQ(::mkfifo((piped / "manifest.json").c_str(), 0600), 0);
  hostile.push_back({"fifo", (piped / "manifest.json").string()});

  std::vector<std::string> skipped;
  std::vector<ExtensionManifest> found;
  // The scan gets a minute to end. Its results are kept in variables outside the lambda so that
  // they can be checked afterwards.
  EXPECT_TRUE(tarn::testing::endsWithin(std::chrono::seconds(60), hostile,
                                        [&] { found = scanExtensions(true, &skipped); }));
  EXPECT_TRUE(found.empty());
  // Packages are reported first, in byte order of their file names, and the development folder
  // after them. The pipe reads as empty text, which the JSON parser then rejects with a parse
  // error.
  const std::vector<std::string> expected = {
      "fifo.tarnx: " + kFolderDenied, "folder.tarnx: " + kFolderDenied,
      "socket.tarnx: " + kFolderDenied, "zero.tarnx: " + kFolderDenied,
      "piped: manifest.json - \\[json.exception.parse_error.*"};
  ASSERT_EQ(skipped.size(), expected.size()) << ::testing::PrintToString(skipped);
  for (std::size_t i = 0; i < skipped.size(); ++i)
    EXPECT_TRUE(std::regex_match(skipped[i], std::regex(expected[i]))) << skipped[i];
}

TEST(ParseManifest, RefusesTextNestedTooDeeplyWithoutParsingIt) {
  // An object around 100000 opened arrays, deep enough to exhaust the stack of a reader that calls
  // itself once per level.
  const std::string deep = R"({"id":"a.b","x":)" + std::string(100000, '[') + "]";
  // The exception type matters: nlohmann's own exceptions derive from std::exception and not from
  // std::runtime_error, so a plain parse error from the library would not pass here.
  EXPECT_THROW(parseManifest(deep), std::runtime_error);
}

} // namespace
} // namespace tarn::app
