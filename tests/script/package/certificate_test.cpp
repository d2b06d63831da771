/*
 * Checks a certificate as JSON text: the publisher's details stand in it readable, while the
 * 64-byte signing key is sealed under a password. Most tests take the shared text from sample(),
 * edit a parsed copy and pass the result to openText(), which runs readCertificate() and gathers
 * its outputs. They pin which edits still open and which error the others give.
 */
#include "core/base/base64.h"
#include "script/package/certificate.h"

#include <gtest/gtest.h>

#include "script/package/crypto.h"
#include "script/package/format.h"
#include "script/package/format_json.h"

namespace tarn::pkg {
namespace {

struct Opened {
  bool ok;
  Publisher publisher;
  Secret secretKey;
  std::string error;
};

// The outputs start out dirty on purpose: a 3-byte secret and the error "stale". A reader that
// forgot to clear either one would fail the checks for an empty error on success and an empty
// secret on failure.
Opened openText(const std::string& text, const std::string& password) {
  Opened o{false, {}, Secret(3), "stale"};
  o.ok = readCertificate(text, password, o.publisher, o.secretKey, o.error);
  return o;
}

// One certificate for the tests that only edit it: each one costs an
// Argon2id run.
const std::string& sample() {
  static const std::string text =
      createCertificate({"Ann Lee", "Acme", "ann@example.org", "ignored"}, "pw");
  return text;
}

TEST(Certificate, OpensWithItsPasswordAndSignsForItsPublicKey) {
  const std::string& text = sample();
  json root = json::parse(text);
  // Two-space indentation, sorted members, no final line break.
  EXPECT_EQ(text, root.dump(2));
  EXPECT_EQ(root["format"], "tarncert");
  EXPECT_EQ(root["version"], 1);
  // Base64 turns 32 bytes into 11 groups of 4 characters, padding included, hence 44.
  EXPECT_EQ(root["publicKey"].get<std::string>().size(), 44u);
  EXPECT_EQ(core::base64Decode(root["secret"]["salt"].get<std::string>()).size(), 16u);
  EXPECT_EQ(core::base64Decode(root["secret"]["nonce"].get<std::string>()).size(), 24u);
  EXPECT_EQ(core::base64Decode(root["secret"]["mac"].get<std::string>()).size(), 16u);
  // As long as the secret key itself, because the cipher adds no bytes and its tag is kept apart
  // in "mac".
  EXPECT_EQ(core::base64Decode(root["secret"]["data"].get<std::string>()).size(), 64u);

  Opened o = openText(text, "pw");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.publisher.name, "Ann Lee");
  EXPECT_EQ(o.publisher.organization, "Acme");
  EXPECT_EQ(o.publisher.email, "ann@example.org");
  EXPECT_EQ(o.publisher.publicKey, root["publicKey"]);
  ASSERT_EQ(o.secretKey.size(), 64u);
  // A signature that verifies shows that the unsealed key and the readable public key are one
  // pair.
  std::string signature = ed25519Sign("message", o.secretKey);
  EXPECT_TRUE(ed25519Verify(signature, "message", core::base64Decode(o.publisher.publicKey)));

  // Only the case of one letter differs. The name is still filled in, so callers must go by the
  // result and not by a filled publisher.
  Opened wrong = openText(text, "pW");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error, "wrong password for the certificate");
  EXPECT_TRUE(wrong.secretKey.empty());
  EXPECT_EQ(wrong.publisher.name, "Ann Lee");
}

TEST(Certificate, EmptyPasswordAndEmptyFieldsAreAccepted) {
  std::string text = createCertificate({"Solo", "", "", ""}, "");
  Opened o = openText(text, "");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.publisher.organization, "");
  EXPECT_EQ(o.publisher.email, "");
  // A space is a password of its own and is not trimmed to the empty one.
  EXPECT_FALSE(openText(text, " ").ok);
}

TEST(Certificate, EditsThatKeepOrBreakIt) {
  using Edit = void (*)(json&);
  struct Case {
    const char* what;
    Edit edit;
    const char* error; // empty: still opens
  };
  // Sizes are told apart from contents: "AAAA" decodes to 3 bytes instead of 16 and 65 is one more
  // than 64, so both count as damage. The changed tag has its proper 16 bytes, gets as far as the
  // unsealing and fails there just as a wrong password does.
  const Case cases[] = {
      {"edited name", [](json& c) { c["name"] = "Ann B. Lee"; }, ""},
      {"edited email", [](json& c) { c["email"] = "new@example.org"; }, ""},
      {"version 2", [](json& c) { c["version"] = 2; }, ""},
      {"format of a package", [](json& c) { c["format"] = "tarnx"; },
       "not a Tarn Orrery certificate"},
      {"no format", [](json& c) { c.erase("format"); }, "not a Tarn Orrery certificate"},
      {"short salt", [](json& c) { c["secret"]["salt"] = "AAAA"; }, "the certificate is damaged"},
      {"long data", [](json& c) { c["secret"]["data"] = core::base64Encode(std::string(65, 'd')); },
       "the certificate is damaged"},
      {"changed tag",
       [](json& c) { c["secret"]["mac"] = core::base64Encode(std::string(16, 'm')); },
       "wrong password for the certificate"},
      // Signing with it would make packages that name another key.
      {"another public key",
       [](json& c) { c["publicKey"] = core::base64Encode(std::string(32, 'k')); },
       "the certificate is damaged"},
      {"no public key", [](json& c) { c.erase("publicKey"); }, "the certificate is damaged"},
  };
  json original = json::parse(sample());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits its own copy, so no edit carries over to the next.
    json edited = original;
    c.edit(edited);
    Opened o = openText(edited.dump(2), "pw");
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.ok, std::string(c.error).empty());
    EXPECT_EQ(o.secretKey.size(), o.ok ? 64u : 0u);
    if (o.ok) {
      EXPECT_EQ(o.publisher.name, edited["name"]);
    }
  }
}

TEST(Certificate, UnreadableTextNamesWhatIsWrong) {
  json noNonce = json::parse(sample());
  noNonce["secret"].erase("nonce");
  json numericSalt = json::parse(sample());
  numericSalt["secret"]["salt"] = 5;
  // The second member is only a part of the expected message, since the words around it come from
  // the JSON library.
  const std::pair<std::string, std::string> cases[] = {
      {noNonce.dump(), "key 'nonce' not found"},
      {numericSalt.dump(), "type must be string"},
      {"{\"format\":\"tarncert\"}", "key 'secret' not found"},
      {"{\"format\":", "[json.exception.parse_error"},
      {"[\"tarncert\"]", "[json.exception.type_error"},
      {std::string(100000, '{'), "nested too deeply"},
  };
  for (const auto& [text, detail] : cases) {
    SCOPED_TRACE(text);
    Opened o = openText(text, "pw");
    EXPECT_FALSE(o.ok);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(o.error.rfind("the certificate is damaged: ", 0), 0u) << o.error;
    EXPECT_NE(o.error.find(detail), std::string::npos) << o.error;
  }
}

TEST(Certificate, TextThatIsNotUtf8Throws) {
  // The byte 0xff occurs nowhere in UTF-8, so the JSON library refuses to write it. Callers get an
  // exception here, not an error string.
  EXPECT_THROW(createCertificate({"\xff", "", "", ""}, "pw"), json::type_error);
}

} // namespace
} // namespace tarn::pkg
