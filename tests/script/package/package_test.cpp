// Packages written and read again, and every refusal of the reader made by
// a crafted input.
#include <gtest/gtest.h>

#include <functional>

#include "core/base/base64.h"
#include "package_test_util.h"
#include "script/package/crypto.h"
#include "script/package/format_json.h"
#include "script/package/reader.h"
#include "script/package/writer.h"

namespace tarn::pkg {
namespace {

using testing::frame;
using testing::split;
using Files = std::map<std::string, std::string>;

// pack hands both members to the writer. publisher.publicKey must be the public half of secretKey,
// or the signed packages would fail the reader's check.
struct Signer {
  Publisher publisher;
  Secret secretKey;
};

// A publisher with a key pair from a fixed seed; no password is involved.
Signer makeSigner(const std::string& name, const std::string& organization) {
  Secret seed(kSeedBytes);
  for (std::size_t i = 0; i < seed.size(); ++i)
    seed.data()[i] = static_cast<unsigned char>(i * 7);
  Signer s{{name, organization, "ann@example.org", ""}, ed25519SecretKey(seed)};
  // An Ed25519 secret key is stored as the seed followed by the public key, so what lies after
  // kSeedBytes is the public key.
  s.publisher.publicKey = core::base64Encode(s.secretKey.view().substr(kSeedBytes));
  return s;
}

// The manifest has a line break and spaces that a parse and dump would lose, so a test can tell
// whether its text is kept. It names no "main", so main.js must be there or the writer refuses the
// set.
Files sampleFiles() {
  std::string binary;
  // 131 is odd, so the products modulo 256 run through all 256 byte values before they repeat: 0,
  // 131, 6, 137 and so on. The file thus holds zero bytes and bytes above 0x7F.
  for (int i = 0; i < 3000; ++i)
    binary += static_cast<char>((i * 131) & 0xFF);
  return {{"manifest.json", "{\"id\": \"com.me.tool\",\n \"name\": \"Tool\"}\n"},
          {"main.js", "// entry\nconsole.log('hi');\n"},
          {"lib/util.js", "export const x = 1;"},
          {"images/logo.png", binary},
          {"empty.txt", ""},
          {"notes/caf\xc3\xa9.txt", "accents"}};
}

// A null signer gives an unsigned package. A writer error is reported here but does not end the
// test, so the caller goes on with what came back.
std::string pack(const Files& files, const Signer* signer = nullptr) {
  std::string error;
  std::string bytes = writePackage(files, signer ? &signer->publisher : nullptr,
                                   signer ? &signer->secretKey : nullptr, error, false);
  EXPECT_EQ(error, "");
  return bytes;
}

// The header written again with every object's members in reverse order and
// with white space, as another tool might.
std::string reversedText(const json& v) {
  if (v.is_object()) {
    std::string out = "{ ";
    bool first = true;
    std::vector<std::string> members;
    // Members are collected first and joined from the back, so {"a":1,"b":2} comes out with "b"
    // before "a". Arrays below keep their order, because there the order is part of the value and
    // not just another spelling of it.
    for (const auto& [key, value] : v.items())
      members.push_back(json(key).dump() + " : " + reversedText(value));
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (!first) out += ",\n ";
      out += *it;
      first = false;
    }
    return out + " }";
  }
  if (v.is_array()) {
    std::string out = "[ ";
    for (std::size_t i = 0; i < v.size(); ++i)
      out += (i ? ", " : "") + reversedText(v[i]);
    return out + " ]";
  }
  return v.dump();
}

// Edits the parsed header and frames it with the untouched data. frame computes the length field
// anew, so a refusal comes from the edit and not from a wrong length. A signature is not renewed.
std::string withHeader(const std::string& package, const std::function<void(json&)>& edit) {
  testing::Parts parts = split(package);
  json header = json::parse(parts.header);
  edit(header);
  return frame(header.dump(), parts.data);
}

TEST(Package, RoundTripGivesEveryFileBackByteForByte) {
  Files files = sampleFiles();
  Signer signer = makeSigner("Ann Lee", "Acme");
  for (bool signing : {false, true}) {
    SCOPED_TRACE(signing ? "signed" : "unsigned");
    Package p = readPackage(pack(files, signing ? &signer : nullptr));
    EXPECT_EQ(p.message, "");
    EXPECT_EQ(p.status, signing ? Package::Signed : Package::Unsigned);
    EXPECT_EQ(p.manifest, files["manifest.json"]);
    Files expected = files;
    // The reader returns the manifest in p.manifest and not among the files.
    expected.erase("manifest.json");
    EXPECT_EQ(p.files, expected);
    EXPECT_EQ(p.signerName, signing ? "Ann Lee" : "");
    EXPECT_EQ(p.signerOrganization, signing ? "Acme" : "");
    EXPECT_EQ(p.signerEmail, signing ? "ann@example.org" : "");
    EXPECT_EQ(p.signerPublicKey, signing ? signer.publisher.publicKey : "");
  }
}

TEST(Package, HeaderIsCanonicalAndPackingTwiceDiffers) {
  Files files = sampleFiles();
  std::string a = pack(files);
  std::string b = pack(files);
  EXPECT_NE(a, b); // fresh nonces
  EXPECT_EQ(readPackage(a).files, readPackage(b).files);
  // The length 8 must be given, or the text would end at its first zero byte, after six. The bytes
  // are the five letters, version 1 and two reserved zeros.
  EXPECT_EQ(a.substr(0, 8), std::string("TARNX\x01\x00\x00", 8));
  testing::Parts parts = split(a);
  json header = json::parse(parts.header);
  EXPECT_EQ(parts.header, canonical(header));
  // Entries in byte order of their paths, without the manifest, laid out
  // one after another.
  std::vector<std::string> paths;
  // Each entry must begin where the one before it ended, and the sum must reach the size of the
  // data. That rules out gaps, overlaps and spare bytes at the end.
  std::uint64_t offset = 0;
  for (const json& e : header["files"]) {
    paths.push_back(e["path"]);
    EXPECT_EQ(e["offset"].get<std::uint64_t>(), offset);
    offset += e["length"].get<std::uint64_t>();
  }
  EXPECT_EQ(offset, parts.data.size());
  EXPECT_EQ(paths, (std::vector<std::string>{"empty.txt", "images/logo.png", "lib/util.js",
                                             "main.js", "notes/caf\xc3\xa9.txt"}));
}

TEST(Package, SignatureSurvivesReorderingButNoChange) {
  Signer signer = makeSigner("Ann Lee", "");
  std::string package = pack(sampleFiles(), &signer);
  testing::Parts parts = split(package);
  json header = json::parse(parts.header);
  // The signature covers a form of the header that does not depend on member order or white space.
  // A signature over the raw header bytes would fail here.
  Package reordered = readPackage(frame(reversedText(header), parts.data));
  EXPECT_EQ(reordered.status, Package::Signed) << reordered.message;

  using Edit = std::function<void(json&, std::string&)>;
  // By position, files[0] is empty.txt, files[1] is images/logo.png and files[2] is lib/util.js.
  const std::pair<const char*, Edit> changes[] = {
      {"signer name", [](json& h, std::string&) { h["signer"]["name"] = "Mallory"; }},
      {"signer email", [](json& h, std::string&) { h["signer"]["email"] = ""; }},
      {"manifest", [](json& h, std::string&) { h["manifest"] = "{\"id\":\"com.me.tool\"}"; }},
      {"file size", [](json& h, std::string&) { h["files"][0]["size"] = 1; }},
      {"file path", [](json& h, std::string&) { h["files"][1]["path"] = "other.png"; }},
      {"tag",
       [](json& h, std::string&) {
         h["files"][2]["mac"] = core::base64Encode(std::string(16, 'x'));
       }},
      {"nonce",
       [](json& h, std::string&) {
         h["files"][2]["nonce"] = core::base64Encode(std::string(24, 'x'));
       }},
      {"dropped file", [](json& h, std::string&) { h["files"].erase(0); }},
      {"first data byte", [](json&, std::string& d) { d.front() ^= 1; }},
      {"last data byte", [](json&, std::string& d) { d.back() ^= 0x80; }},
      {"data appended", [](json&, std::string& d) { d += '\0'; }},
      {"public key",
       [](json& h, std::string&) {
         h["signer"]["publicKey"] = core::base64Encode(std::string(32, 'k'));
       }},
      {"short signature", [](json& h, std::string&) { h["signature"] = "AAAA"; }},
  };
  // Each edit works on its own copy, so changes do not add up. The single message shows that the
  // signature is judged before the files are opened: a changed tag or data byte would otherwise be
  // reported as a damaged file, as it is for an unsigned package.
  for (const auto& [what, edit] : changes) {
    SCOPED_TRACE(what);
    json h = header;
    std::string data = parts.data;
    edit(h, data);
    Package p = readPackage(frame(h.dump(), data));
    EXPECT_EQ(p.status, Package::Error);
    EXPECT_EQ(p.message, "the package was changed after it was signed");
    EXPECT_TRUE(p.files.empty());
  }
}

TEST(Package, UnsignedDamageIsFoundInTheFileItTouches) {
  std::string package = pack(sampleFiles());
  testing::Parts parts = split(package);
  json header = json::parse(parts.header);
  // "lib/util.js" is the third entry.
  const json& entry = header["files"][2];
  std::size_t inside = entry["offset"].get<std::size_t>() + 1;

  std::string data = parts.data;
  data[inside] ^= 1;
  Package p = readPackage(frame(parts.header, data));
  EXPECT_EQ(p.status, Package::Error);
  EXPECT_EQ(p.message, "the file lib/util.js in the package is damaged");
  // The two entries before lib/util.js are intact, yet they are not handed out: one damaged file
  // refuses the whole package.
  EXPECT_TRUE(p.files.empty());

  // Bytes outside every file's range are not read at all.
  EXPECT_EQ(readPackage(frame(parts.header, parts.data + "trailing")).status, Package::Unsigned);

  // The content key follows the id, so an edited id opens no file.
  json edited = header;
  // With another key the reader stops at the first entry, empty.txt. An empty file is sealed like
  // the others, so it is caught too.
  edited["manifest"] = "{\"id\":\"com.me.other\"}";
  p = readPackage(frame(edited.dump(), parts.data));
  EXPECT_EQ(p.message, "the file empty.txt in the package is damaged");
  EXPECT_EQ(p.manifest, "{\"id\":\"com.me.other\"}");
}

TEST(Package, ARepeatedPathKeepsTheLaterContent) {
  Files first = {{"manifest.json", "{\"id\":\"a.b\",\"main\":\"x.js\"}"}, {"x.js", "first"}};
  Files second = first;
  second["x.js"] = "second version";
  testing::Parts a = split(pack(first));
  testing::Parts b = split(pack(second));
  json header = json::parse(a.header);
  json later = json::parse(b.header)["files"][0];
  // Both packages share id and path, so the second entry still opens when moved into the first. In
  // its own package it began at 0; its data now follows a.data, so the offset moves by that size.
  later["offset"] = a.data.size();
  header["files"].push_back(later);
  Package p = readPackage(frame(header.dump(), a.data + b.data));
  EXPECT_EQ(p.status, Package::Unsigned) << p.message;
  EXPECT_EQ(p.files, (Files{{"x.js", "second version"}}));
}

TEST(Package, EmptyPackagesAreValid) {
  Signer signer = makeSigner("Ann Lee", "Acme");
  // Written by hand, since writePackage refuses files without a main script, while the reader
  // makes no such demand.
  std::string header = "{\"files\":[],\"format\":\"tarnx\",\"manifest\":\"{\\\"id\\\":\\\"a\\\"}\","
                       "\"version\":1}";
  Package p = readPackage(frame(header, ""));
  EXPECT_EQ(p.status, Package::Unsigned);
  EXPECT_TRUE(p.files.empty());

  json h = json::parse(header);
  h["signer"] = {{"name", "Ann Lee"},
                 {"organization", "Acme"},
                 {"email", ""},
                 {"publicKey", signer.publisher.publicKey}};
  // The signer must be in h before this line, because the signature covers it. The data passed
  // here must match the data framed below, empty in both.
  h["signature"] = core::base64Encode(ed25519Sign(signedMessage(h, ""), signer.secretKey));
  p = readPackage(frame(h.dump(), ""));
  EXPECT_EQ(p.status, Package::Signed) << p.message;
}

TEST(Package, EveryRefusalOfTheReader) {
  // The map is sorted, so b.txt is files[0] and main.js is files[1] in the edits below. The
  // package is unsigned, so an edited entry is judged by itself and not stopped by a signature
  // check.
  const std::string valid = pack(
      {{"manifest.json", "{\"id\":\"com.me.tool\"}"}, {"main.js", "var a = 1;"}, {"b.txt", "bee"}});
  const std::string validHeader = split(valid).header;
  auto header = [](const std::string& text) { return frame(text, ""); };
  auto edited = [&](std::function<void(json&)> edit) { return withHeader(valid, edit); };
  std::string frameOnly = frame("", "");
  // The length field says 4294967295. Adding the 12 frame bytes in 32 bits would wrap to 11, less
  // than the 14 bytes here, so the bounds check has to work without that wrap.
  std::string hugeLength = std::string(kMagic) + "\xff\xff\xff\xff" + "{}";
  std::string wrongVersionByte = valid;
  wrongVersionByte[5] = 2;
  std::string wrongZero = valid;
  wrongZero[7] = 1;

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Messages are compared in full, so a case cannot pass by being refused at another step. Broken
  // text, deep nesting or an unknown member makes the header damaged; missing files, or signer and
  // signature without each other, counts as a change after signing; a wrong type, such as a text
  // version, gives the general message.
  const Case cases[] = {
      {"empty file", "", "not a .tarnx package"},
      {"11 bytes", valid.substr(0, 11), "not a .tarnx package"},
      {"other magic", "TARNY" + valid.substr(5), "not a .tarnx package"},
      {"newer frame", wrongVersionByte, "not a .tarnx package"},
      {"reserved bytes", wrongZero, "not a .tarnx package"},
      {"header length 0", frameOnly, "the package's header is damaged"},
      {"header past the end", valid.substr(0, 12 + validHeader.size() - 1),
       "the package is cut short"},
      {"header length near 4 GiB", hugeLength, "the package is cut short"},
      {"broken JSON", header("{\"format\":"), "the package's header is damaged"},
      {"comment in JSON", header("{/*c*/\"format\":\"tarnx\"}"), "the package's header is damaged"},
      {"text after JSON", header("{} {}"), "the package's header is damaged"},
      {"not UTF-8", header("{\"format\":\"\xff\"}"), "the package's header is damaged"},
      {"newer version", edited([](json& h) { h["version"] = 2; }),
       "a package for a newer Tarn Orrery"},
      {"version past 64 signed bits",
       edited([](json& h) { h["version"] = 18446744073709551615ull; }),
       "a package for a newer Tarn Orrery"},
      {"header nested deeply", header(std::string(100000, '[') + std::string(100000, ']')),
       "the package's header is damaged"},
      {"manifest nested deeply",
       edited([](json& h) { h["manifest"] = std::string(100000, '[') + std::string(100000, ']'); }),
       "the package's manifest is damaged"},
      {"entry nested deeply",
       frame(std::string(validHeader)
                 .insert(validHeader.find("\"files\":[{") + 10,
                         "\"x\":" + std::string(300, '[') + std::string(300, ']') + ","),
             split(valid).data),
       "the package's header is damaged"},
      {"other format", edited([](json& h) { h["format"] = "tarnz"; }),
       "a package for a newer Tarn Orrery"},
      {"no format", edited([](json& h) { h.erase("format"); }),
       "a package for a newer Tarn Orrery"},
      {"manifest not JSON", edited([](json& h) { h["manifest"] = "{id}"; }),
       "the package's manifest is damaged"},
      {"manifest missing", edited([](json& h) { h.erase("manifest"); }),
       "the package's manifest is damaged"},
      {"manifest an array", edited([](json& h) { h["manifest"] = "[]"; }),
       "the package's manifest is damaged"},
      {"numeric id", edited([](json& h) { h["manifest"] = "{\"id\":5}"; }),
       "the package's manifest is damaged"},
      {"extra member", edited([](json& h) { h["comment"] = "hi"; }),
       "the package's header is damaged"},
      {"no files", edited([](json& h) { h.erase("files"); }),
       "the package was changed after it was signed"},
      {"files an object", edited([](json& h) { h["files"] = json::object(); }),
       "the package was changed after it was signed"},
      {"signer alone", edited([](json& h) { h["signer"] = json::object(); }),
       "the package was changed after it was signed"},
      {"signature alone", edited([](json& h) { h["signature"] = "AAAA"; }),
       "the package was changed after it was signed"},
      {"version a string", edited([](json& h) { h["version"] = "1"; }), "the package is damaged"},
      {"entry not an object", edited([](json& h) { h["files"][0] = 5; }), "the package is damaged"},
      {"header an array", header("[1,2]"), "the package is damaged"},
      {"signer not an object", edited([](json& h) {
         // Either member alone is refused earlier with another message, so both are set to lead
         // the reader on to the type of signer.
         h["signer"] = "Ann";
         h["signature"] = "AAAA";
       }),
       "the package is damaged"},
      {"negative offset", edited([](json& h) { h["files"][0]["offset"] = -1; }),
       "the package is damaged"},
      {"offset wraps around", edited([](json& h) {
         // The offset is 2^64 - 3, so adding the length 10 wraps around to 7. A check on the plain
         // sum would take that for the inside of the data.
         h["files"][1]["offset"] = 18446744073709551615ull - 2;
         h["files"][1]["length"] = 10;
       }),
       "the file main.js in the package is damaged"},
      {"length past the end", edited([](json& h) { h["files"][0]["length"] = 1000; }),
       "the file b.txt in the package is damaged"},
      {"short nonce", edited([](json& h) { h["files"][0]["nonce"] = "AAAA"; }),
       "the file b.txt in the package is damaged"},
      {"no tag", edited([](json& h) { h["files"][0].erase("mac"); }),
       "the file b.txt in the package is damaged"},
      {"moved to another path", edited([](json& h) { h["files"][0]["path"] = "c.txt"; }),
       "the file c.txt in the package is damaged"},
      {"wrong size", edited([](json& h) { h["files"][1]["size"] = 9; }),
       "the file main.js in the package is damaged"},
      {"size over the limit", edited([](json& h) { h["files"][1]["size"] = (256ull << 20) + 1; }),
       "the file main.js in the package is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package p = readPackage(c.bytes);
    EXPECT_EQ(p.status, Package::Error);
    EXPECT_EQ(p.message, c.message);
    // This counts for the cases that fail at main.js: b.txt before it is intact and still must not
    // be handed out.
    EXPECT_TRUE(p.files.empty());
  }
  // A header without a version is read as version 0, which is accepted.
  EXPECT_EQ(readPackage(edited([](json& h) { h.erase("version"); })).status, Package::Unsigned);
  EXPECT_EQ(readPackage(edited([](json& h) { h["version"] = 0; })).status, Package::Unsigned);
  // Whatever the reader filled in before a throw is dropped.
  Package thrown = readPackage(edited([](json& h) {
    // The name has the wrong type, so reading the signer throws. The manifest itself is valid,
    // which makes its empty text below proof of the reset.
    h["signer"] = {{"name", 5}};
    h["signature"] = "AAAA";
  }));
  EXPECT_EQ(thrown.message, "the package is damaged");
  EXPECT_EQ(thrown.manifest, "");
}

// An unsigned package of one file stored under the given path, sealed as a
// writer would seal it, whatever the path is.
std::string packageWithEntry(const std::string& id, const std::string& path) {
  // Sealed by hand, since writePackage would refuse many of the names under test. The content is
  // deflated first, so "size" is the plain length, 13 for this text, and "length" is that of the
  // sealed bytes.
  std::string content = "var evil = 1;";
  std::string nonce(kNonceBytes, '\x07');
  // The path goes into the seal and the key comes from the id, so the tag is right for whatever
  // the caller gives. A refusal is then due to the name itself and not to a failed tag.
  Sealed sealed = seal(deflate(content), path, nonce, contentKey(id));
  json header = {{"format", "tarnx"},
                 {"version", 1},
                 {"manifest", json({{"id", id}}).dump()},
                 {"files", json::array({{{"path", path},
                                         {"size", content.size()},
                                         {"offset", 0},
                                         {"length", sealed.cipher.size()},
                                         {"nonce", core::base64Encode(nonce)},
                                         {"mac", core::base64Encode(sealed.mac)}}})}};
  return frame(header.dump(), sealed.cipher);
}

TEST(Package, EntriesNamingAPlaceOutsideTheFolderAreRefused) {
  // Callers join these paths to the folder they unpack into; none of them
  // may lead out of it or replace the folder's own name.
  const std::string hostile[] = {"../evil.js",
                                 "lib/../../evil.js",
                                 "/etc/evil.js",
                                 "\\evil.js",
                                 "..\\evil.js",
                                 "C:/evil.js",
                                 "",
                                 "lib//evil.js",
                                 "./evil.js",
                                 "lib/..",
                                 std::string("a.js\0/../b", 10)};
  // The last name holds a zero byte, hence its explicit length of 10; read as a C string it would
  // be plain a.js.
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    Package p = readPackage(packageWithEntry("com.me.tool", path));
    EXPECT_EQ(p.status, Package::Error);
    EXPECT_EQ(p.message, "the file " + path + " in the package is damaged");
    EXPECT_TRUE(p.files.empty());

    // The writer must refuse the same names. main.js is in the set so that a missing main script
    // is not what gets reported.
    std::string error;
    EXPECT_EQ(writePackage({{"manifest.json", "{\"id\":\"a.b\"}"}, {"main.js", ""}, {path, "x"}},
                           nullptr, nullptr, error, false),
              "");
    EXPECT_EQ(error, "the file name " + path + " does not name a file inside the folder");
  }
  // Names that only look unusual stay readable.
  for (const std::string path :
       {"main.js", "lib/a.b.js", "..hidden/x", "a..b/c", "dots.../d", "1:notes.txt", "lib/x:y"}) {
    // Two dots are refused as a whole part of a path but not within a longer one. A colon is
    // refused after a single leading letter, as in C:/evil.js, but not after a digit or further
    // in.
    SCOPED_TRACE(path);
    Package p = readPackage(packageWithEntry("com.me.tool", path));
    EXPECT_EQ(p.status, Package::Unsigned) << p.message;
    EXPECT_EQ(p.files.count(path), 1u);
  }
}

TEST(Package, IdsThatAreNoSafeFileNameAreRefused) {
  // The application names an installed package after its id; a crafted
  // package must not name a place outside the extension folder that way.
  const std::string unusable[] = {"../../evil", "/tmp/evil",           "a/b", "..", ".",
                                  "a\\b",       std::string("a\0b", 3)};
  for (const std::string& id : unusable) {
    SCOPED_TRACE(id);
    Package p = readPackage(packageWithEntry(id, "main.js"));
    EXPECT_EQ(p.status, Package::Error);
    EXPECT_EQ(p.message, "the package's manifest is damaged");
    EXPECT_TRUE(p.files.empty());
  }
  // Ids other writers may give, unusual but each one file name, are read.
  for (const std::string id : {"com.me-tool_2", "My Tool", "-tool", "tool.", "a..b", ".hidden"}) {
    // The reader allows more here than the writer, whose own message asks for letters, digits and
    // a few signs: the space in "My Tool" or the leading dash of "-tool" would not fit that rule.
    SCOPED_TRACE(id);
    EXPECT_EQ(readPackage(packageWithEntry(id, "main.js")).status, Package::Unsigned);
  }
}

TEST(Package, WriterRefusesWhatTheApplicationCannotRun) {
  const std::string m = "manifest.json";
  struct Case {
    const char* what;
    Files files;
    std::string message;
  };
  const Case cases[] = {
      {"no manifest", {{"main.js", ""}}, "manifest.json is missing"},
      {"no id",
       {{m, "{\"name\":\"x\"}"}, {"main.js", ""}},
       "manifest.json needs an \"id\" (like com.yourname.tool)"},
      {"empty id",
       {{m, "{\"id\":\"\"}"}, {"main.js", ""}},
       "manifest.json needs an \"id\" (like com.yourname.tool)"},
      {"only the manifest",
       {{m, "{\"id\":\"a.b\"}"}},
       "main.js is missing (the manifest's \"main\")"},
      {"named main missing",
       {{m, "{\"id\":\"a.b\",\"main\":\"src/app.js\"}"}, {"main.js", ""}},
       "src/app.js is missing (the manifest's \"main\")"},
      {"plug-in without libraries",
       {{m, "{\"id\":\"a.b\",\"type\":\"plugin\"}"}},
       "manifest.json needs \"libraries\" (like {\"win64\": \"win64/MyFx.dll\", \"macos\": "
       "\"macos/MyFx.dylib\"})"},
      {"plug-in with empty libraries",
       {{m, "{\"id\":\"a.b\",\"type\":\"plugin\",\"libraries\":{}}"}},
       "manifest.json needs \"libraries\" (like {\"win64\": \"win64/MyFx.dll\", \"macos\": "
       "\"macos/MyFx.dylib\"})"},
      {"plug-in library missing",
       {{m, R"({"id":"a.b","type":"plugin","libraries":{"macos":"m.dylib","win64":"w.dll"}})"},
        {"m.dylib", "x"}},
       "the win64 library is missing"},
      {"file name not UTF-8",
       {{m, "{\"id\":\"a.b\"}"}, {"main.js", ""}, {"caf\xe9.txt", ""}},
       "the file name caf\xe9.txt is not UTF-8 text"},
      {"id that is no file name",
       {{m, "{\"id\":\"../../evil\"}"}, {"main.js", ""}},
       "manifest.json's \"id\" may hold only letters, digits, \".\", \"_\" and \"-\", beginning "
       "with a letter or digit, with no empty part between dots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(writePackage(c.files, nullptr, nullptr, error, false), "");
    EXPECT_EQ(error, c.message);
  }

  std::string error;
  EXPECT_EQ(writePackage({{m, "{\"id\": }"}}, nullptr, nullptr, error, false), "");
  // rfind from position 0 tests just the beginning. The rest is the JSON library's own wording,
  // which may differ between its versions.
  EXPECT_EQ(error.rfind("manifest.json: [json.exception.parse_error", 0), 0u) << error;
  EXPECT_EQ(writePackage({{m, "{\"id\":\"a\"} // c"}}, nullptr, nullptr, error, false), "");
  EXPECT_EQ(error.rfind("manifest.json: [json.exception.", 0), 0u) << error;
  // The arrays are well-formed JSON, so a depth limit and not a syntax error must stop them.
  std::string deep = "{\"id\":\"a\",\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_EQ(writePackage({{m, deep}, {"main.js", ""}}, nullptr, nullptr, error, false), "");
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  // An id of the wrong type is not reported through error: the JSON library's exception leaves
  // writePackage, so callers must be ready for it.
  EXPECT_THROW(writePackage({{m, "{\"id\":5}"}}, nullptr, nullptr, error, false), json::type_error);

  // A plug-in package needs its libraries, not a main script.
  Files plugin = {{m, R"({"id":"a.b","type":"plugin","libraries":{"win64":"w.dll"}})"},
                  {"w.dll", "MZ"}};
  // error was not reset after the refusals above, so the empty text below also shows that an old
  // message does not linger.
  EXPECT_NE(writePackage(plugin, nullptr, nullptr, error, false), "");
  EXPECT_EQ(error, "");
}

TEST(Package, AKeyOfAnotherLengthWritesUnsigned) {
  Signer signer = makeSigner("Ann Lee", "Acme");
  // An Ed25519 secret key has 64 bytes, so this copy is one short. The writer then leaves out
  // signature and publisher alike and reports no error; the caller learns of it from the package's
  // status.
  Secret shortKey(signer.secretKey.data(), 63);
  std::string error;
  std::string bytes = writePackage(sampleFiles(), &signer.publisher, &shortKey, error, false);
  EXPECT_EQ(error, "");
  Package p = readPackage(bytes);
  EXPECT_EQ(p.status, Package::Unsigned);
  EXPECT_EQ(p.signerName, "");
}

} // namespace
} // namespace tarn::pkg
