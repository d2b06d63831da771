// The update client against a loopback server, with a key pair made here.
#include "app/updates/update_client.h"

#include "platform/loopback_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace tarn::updates {
namespace {

using nlohmann::json;

// Exercises the update check from signed reply to parsed offer. Each fixture test makes its own
// key pair, signs a JSON payload behind a tag line and wraps text and signature in an outer JSON
// object. A loopback server hands that reply to requestUpdate, or verifyUpdateReply judges it
// directly, with the matching public key as base64 text. The remaining tests need no signed reply:
// they cover the answer when no server is configured, version parsing and comparison, and the
// lenient base64 decoder.
std::string base64(const std::string& bytes) {
  // The macro's length counts the NUL that sodium_bin2base64 writes, so three input bytes need 5
  // characters here and 4 remain after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1); // the terminating NUL
  return out;
}

class UpdateReplies : public ::testing::Test {
protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already set up, as it is for later tests in the
    // same process, so only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(publicKey_, secretKey_);
    key = base64(std::string(reinterpret_cast<char*>(publicKey_), sizeof publicKey_));
  }
  void TearDown() override { sodium_memzero(secretKey_, sizeof secretKey_); }

  // Returns the 64 raw signature bytes without the message. The length output can be null because
  // a detached signature has a fixed size.
  std::string sign(const std::string& message) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secretKey_);
    return std::string(reinterpret_cast<char*>(signature), sizeof signature);
  }
  // A reply whose payload is signed behind the tag line, as the server makes it.
  std::string reply(const json& payload) const {
    // The payload is serialised once, and the same text is both signed and embedded as a JSON
    // string. The signature therefore covers exact bytes, independent of how a parser would write
    // the object again.
    const std::string text = payload.dump();
    return json{{"payload", text}, {"sig", base64(sign("tarn-update-v1\n" + text))}}.dump();
  }
  // The number among the notes is deliberate: the accepted reply must still come through with that
  // entry dropped.
  static json payload(const std::string& version, const std::string& os = "linux") {
    return {{"v", 1},
            {"edition", "lite"},
            {"os", os},
            {"latest",
             {{"version", version},
              {"date", "2026-12-01"},
              {"download", "https://example.test/get"},
              {"notes", {"Faster", 3, "Fixed"}}}}};
  }
  std::string key;

private:
  unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey_[crypto_sign_SECRETKEYBYTES];
};

TEST_F(UpdateReplies, AnAcceptedReplyOffersTheNewerVersion) {
  platform::testing::LoopbackServer server(200, reply(payload("1.1.0")));
  const std::string base = server.url("");
  const UpdateCheck check =
      requestUpdate(base.substr(0, base.size()), key, "lite", "linux", "1.0.6", 5000);
  EXPECT_EQ(check.status, 1) << check.error;
  ASSERT_TRUE(check.update);
  EXPECT_EQ(check.update->version, "1.1.0");
  EXPECT_EQ(check.update->date, "2026-12-01");
  EXPECT_EQ(check.update->download, "https://example.test/get");
  // Only the two strings survive, in their order; the 3 between them neither appears as text nor
  // spoils the reply.
  EXPECT_EQ(check.update->notes, (std::vector<std::string>{"Faster", "Fixed"}));
  EXPECT_EQ(check.error, "");
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the request begins with this line. Edition and system travel as path segments.
  EXPECT_EQ(requests[0].rfind("GET /api/updates/lite/linux HTTP/1.1\r\n", 0), 0u);
}

// Status 0 means nothing newer is offered and 2 means the check failed, with the reason in the
// error text. Most failing rows offer 9.0, which is newer than the running 1.0.6, so a check that
// let one through would show up as status 1.
TEST_F(UpdateReplies, OutcomesOfTheCheck) {
  json noLatest = payload("");
  noLatest.erase("latest");
  json otherEdition = payload("9.0");
  otherEdition["edition"] = "studio";
  json version2 = payload("9.0");
  version2["v"] = 2;
  json wrongTypes = payload("9.0");
  wrongTypes["os"] = 7;
  json stringVersion = payload("9.0");
  stringVersion["v"] = "1";
  // This signature is genuine for the payload text but was made without the tag line, so it must
  // not count as an update signature.
  const std::string signedWithoutTag = [&] {
    const std::string text = payload("9.0").dump();
    return json{{"payload", text}, {"sig", base64(sign(text))}}.dump();
  }();
  // Takes a correct 64-byte signature and drops its last byte, so that length is the only thing
  // wrong with it.
  const std::string shortSignature = [&] {
    const std::string text = payload("9.0").dump();
    return json{{"payload", text}, {"sig", base64(sign("tarn-update-v1\n" + text).substr(0, 63))}}
        .dump();
  }();
  // Keeps the signature made for 1.0.7 and swaps in the payload for 9.0. The result is still
  // well-formed JSON, so only the signature check can reject it.
  const std::string tampered = [&] {
    json body = json::parse(reply(payload("1.0.7")));
    body["payload"] = payload("9.0").dump();
    return body.dump();
  }();
  const std::string doesnt = "The update information doesn't check out (";
  struct Row {
    const char* what;
    int httpStatus;
    std::string body;
    int status;
    std::string error;
  };
  const Row rows[] = {
      {"the running version offered", 200, reply(payload("1.0.6")), 0, ""},
      {"an older version offered", 200, reply(payload("1.0.5")), 0, ""},
      {"no latest record", 200, reply(noLatest), 0, ""},
      {"an empty version", 200, reply(payload("")), 0, ""},
      {"another system", 200, reply(payload("9.0", "windows")), 2,
       doesnt + "an update file for another edition or system)."},
      {"another edition", 200, reply(otherEdition), 2,
       doesnt + "an update file for another edition or system)."},
      {"a wrongly typed os", 200, reply(wrongTypes), 2,
       doesnt + "an update file for another edition or system)."},
      {"format version 2", 200, reply(version2), 2, doesnt + "an unknown kind of update file)."},
      {"format version as text", 200, reply(stringVersion), 2,
       doesnt + "an unknown kind of update file)."},
      {"signed without the tag line", 200, signedWithoutTag, 2,
       doesnt + "the update file's signature doesn't match)."},
      {"a 63-byte signature", 200, shortSignature, 2,
       doesnt + "the update file's signature doesn't match)."},
      {"a payload changed after signing", 200, tampered, 2,
       doesnt + "the update file's signature doesn't match)."},
      {"not JSON", 200, "<html>", 2, doesnt + "not an update file)."},
      {"sig not a string", 200, R"({"payload":"{}","sig":5})", 2, doesnt + "not an update file)."},
      {"service unavailable", 503, "busy", 2, "The update server answered 503."},
  };
  for (const Row& row : rows) {
    platform::testing::LoopbackServer server(row.httpStatus, row.body);
    const UpdateCheck check = requestUpdate(server.url(""), key, "lite", "linux", "1.0.6", 5000);
    EXPECT_EQ(check.status, row.status) << row.what;
    EXPECT_EQ(check.error, row.error) << row.what;
    // An update may be present only with status 1. No row expects that status, so each one also
    // requires that no update is handed out.
    EXPECT_EQ(check.update.has_value(), row.status == 1) << row.what;
  }
}

TEST_F(UpdateReplies, AKeyThatIsNotThirtyTwoBytesRefusesEverything) {
  const std::string body = reply(payload("9.0"));
  std::string why;
  // The good key comes first to prove the body itself is valid; the refusals below then depend on
  // the key alone.
  EXPECT_TRUE(verifyUpdateReply(body, key, "lite", "linux", &why).ok) << why;
  // The bad keys are an empty one, a cut one (40 base64 characters hold 30 bytes), one with extra
  // characters, and one using characters outside the standard alphabet.
  for (const std::string& badKey :
       {std::string(""), key.substr(0, 40), key + "AAAA", std::string("-_")}) {
    EXPECT_FALSE(verifyUpdateReply(body, badKey, "lite", "linux", &why).ok) << badKey;
    EXPECT_EQ(why, "the update file's signature doesn't match");
  }
}

TEST(UpdateClient, ThisBuildWithoutAServerAnswersUnreachable) {
  // The unreachable answer is expected only while no base address is configured, so a build that
  // has one skips the test.
  if (!updateBase().empty()) GTEST_SKIP() << "this build names an update server";
  EXPECT_EQ(updateChannel(), "lite");
  const UpdateCheck check = fetchUpdate();
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.error, "The update server couldn't be reached.");
}

TEST(UpdateVersions, Comparison) {
  struct Row {
    const char* a;
    const char* b;
    bool newer;
  };
  // Components compare as numbers, so 10 beats 6, and missing ones count as zero, which makes 1.0
  // equal to 1.0.0. Text that doesn't start with a digit, such as v2.0, yields no components and
  // is never newer here.
  const Row rows[] = {
      {"1.0.10", "1.0.6", true},
      {"1.1", "1.0.6", true},
      {"1.0.6", "1.0.6", false},
      {"1.0", "1.0.0", false},
      {"2", "1.9.9", true},
      {"v2.0", "1.0.6", false},
      {"1.0.6", "1.0.10", false},
      {"2.1-beta", "2.1", false},
      {"", "0.0.1", false},
      {"0.0.1", "", true},
      // Components past 32 bits saturate instead of wrapping to a small number.
      {"1.99999999999999999999", "1.2147483646", true},
      {"1.99999999999999999999", "1.2147483647", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(isNewerVersion(row.a, row.b), row.newer) << row.a << " vs " << row.b;

  EXPECT_EQ(parseVersion("1.0.6"), (std::vector<int>{1, 0, 6}));
  // A trailing dot opens one more component, which reads as 0.
  EXPECT_EQ(parseVersion("1."), (std::vector<int>{1, 0}));
  EXPECT_EQ(parseVersion("2.1-beta"), (std::vector<int>{2, 1}));
  EXPECT_EQ(parseVersion("beta"), (std::vector<int>{}));
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; it must stop at the largest int
  // instead.
  EXPECT_EQ(parseVersion("4294967297"), (std::vector<int>{2147483647}));
}

TEST(UpdateBase64, LenientRule) {
  struct Row {
    const char* text;
    std::string bytes;
  };
  // White space and '=' are skipped wherever they stand, while '-' or '_' empties the whole
  // result. TWE carries 18 bits, giving two bytes with two bits left over. In +/+/ the values 62,
  // 63, 62, 63 join into the bytes fb ff bf.
  const Row rows[] = {
      {"TWFu", "Man"},    {"TW\r\nFu\n", "Man"},
      {"T W=F u", "Man"}, {"TWE=", "Ma"},
      {"TWE", "Ma"}, // the fill is not checked
      {"TQ==", "M"},      {"+/+/", "\xfb\xff\xbf"},
      {"TW-u", ""},       {"TW_u", ""},
      {"", ""},           {"====", ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(decodeBase64(row.text), row.bytes) << row.text;
}

} // namespace
} // namespace tarn::updates
