/*
 * Fetches a signed JSON reply over HTTP, verifies it and decides whether it offers a version newer
 * than the running one. The reply wraps a payload string and a signature; the payload is parsed as
 * JSON only after the signature over it has matched. Its edition and system must then equal the
 * ones asked for, before the offered version is read. Failures come back as a status and a text
 * for the caller to show, with the verification's reason embedded in the request's error.
 */
#include "app/updates/update_client.h"

#include "core/base/base64.h"
#include "platform/http.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <limits>

namespace tarn::updates {

using nlohmann::json;

namespace {

// A missing key and a value of another type both give an empty string; get would throw on a
// non-string.
std::string stringOr(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t integerOr(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? -1
                                                                           : std::int64_t(value);
  }
  return 0;
}

bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

} // namespace

std::string_view platformWord() {
  return "linux";
}

std::string_view updateBase() {
  return TARN_UPDATE_BASE;
}

std::string_view updateChannel() {
  return TARN_UPDATE_CHANNEL;
}

// A dot closes the current component and the end of the scan closes the last one. "1.0.6" gives
// {1, 0, 6}, "1.2-beta" gives {1, 2}, "1." gives {1, 0}, and text without a leading digit or dot
// gives an empty list.
std::vector<int> parseVersion(std::string_view text) {
  std::vector<int> parts;
  std::int64_t value = 0;
  bool digitSinceDot = false;
  constexpr std::int64_t kMax = std::numeric_limits<int>::max();
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // Capping at every digit keeps value within int range, so the next multiplication by 10
      // can't overflow 64 bits.
      value = std::min<std::int64_t>(value * 10 + (c - '0'), kMax);
      digitSinceDot = true;
    } else if (c == '.') {
      parts.push_back(int(value));
      value = 0;
      digitSinceDot = false;
    } else {
      break;
    }
  }
  if (digitSinceDot || !parts.empty()) parts.push_back(int(value));
  return parts;
}

// Compares number by number, so 1.0.10 is newer than 1.0.6. The shorter list is padded with zeros,
// which makes 1.0 equal to 1.0.0 and means unreadable text never counts as newer.
bool isNewerVersion(std::string_view a, std::string_view b) {
  std::vector<int> x = parseVersion(a), y = parseVersion(b);
  const std::size_t length = std::max(x.size(), y.size());
  x.resize(length, 0);
  y.resize(length, 0);
  for (std::size_t i = 0; i < length; ++i)
    if (x[i] != y[i]) return x[i] > y[i];
  return false;
}

std::string decodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int pending = 0;
  for (const char c : text) {
    if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      continue;
    const int value = core::base64Digit(c);
    if (value < 0) return {};
    bits = (bits << 6) | std::uint32_t(value);
    pending += 6;
    // Each digit adds 6 bits and a byte leaves as soon as 8 are waiting. "TWE=" goes 6, 12 (writes
    // "M", 4 left), 10 (writes "a", 2 left); the leftover bits are dropped. Older bits shifted out
    // of the 32 have already been written.
    if (pending >= 8) {
      pending -= 8;
      out.push_back(char((bits >> pending) & 0xFF));
    }
  }
  return out;
}

ReplyCheck verifyUpdateReply(std::string_view body, const std::string& publicKey,
                             const std::string& channel, const std::string& platform,
                             std::string* error) {
  ReplyCheck result;
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and fails
  // the next test. The contains tests must come before the lookups, because operator[] on a const
  // object requires the key to exist.
  const json reply = json::parse(body, nullptr, false);
  if (!reply.is_object() || !reply.contains("payload") || !reply.contains("sig") ||
      !reply["payload"].is_string() || !reply["sig"].is_string()) {
    fail(error, "not an update file");
    return result;
  }
  const std::string payload = reply["payload"].get<std::string>();
  const std::string signature = decodeBase64(reply["sig"].get<std::string>());
  const std::string key = decodeBase64(publicKey);
  // The signature covers the tag line followed by the payload's exact characters, so the payload
  // must not be parsed and written out again before this check.
  std::string message(kTagLine);
  message += payload;
  // The sizes are tested first because the verify call reads a fixed number of bytes from the
  // signature and the key, whatever the strings hold. This also rejects text that decodeBase64
  // turned into an empty result.
  if (signature.size() != crypto_sign_BYTES || key.size() != crypto_sign_PUBLICKEYBYTES ||
      sodium_init() < 0 ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(),
                                  reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    fail(error, "the update file's signature doesn't match");
    return result;
  }
  const json content = json::parse(payload, nullptr, false);
  if (!content.is_object() || integerOr(content, "v") != 1) {
    fail(error, "an unknown kind of update file");
    return result;
  }
  // A valid signature alone is not enough: a reply signed for another channel or platform is
  // refused here.
  if (stringOr(content, "edition") != channel || stringOr(content, "os") != platform) {
    fail(error, "an update file for another edition or system");
    return result;
  }
  const auto latest = content.find("latest");
  if (latest != content.end() && latest->is_object()) {
    Update update;
    update.version = stringOr(*latest, "version");
    update.date = stringOr(*latest, "date");
    update.download = stringOr(*latest, "download");
    const auto notes = latest->find("notes");
    if (notes != latest->end() && notes->is_array())
      for (const auto& note : *notes)
        if (note.is_string()) update.notes.push_back(note.get<std::string>());
    // An offer without a version is dropped, yet the reply still counts as ok; requestUpdate then
    // reports up to date.
    if (!update.version.empty()) result.latest = std::move(update);
  }
  result.ok = true;
  return result;
}

UpdateCheck requestUpdate(const std::string& base, const std::string& publicKey,
                          const std::string& channel, const std::string& platform,
                          const std::string& runningVersion, int timeoutMs) {
  // The status starts at 2, so the error branches below only have to fill in the text.
  UpdateCheck check;
  const platform::HttpResponse response = platform::httpRequest(
      "GET", base + "/api/updates/" + channel + "/" + platform, "", timeoutMs);
  if (response.status == 200) {
    std::string why;
    ReplyCheck reply = verifyUpdateReply(response.body, publicKey, channel, platform, &why);
    if (!reply.ok) {
      check.error = "The update information doesn't check out (" + why + ").";
    } else if (reply.latest && isNewerVersion(reply.latest->version, runningVersion)) {
      check.status = 1;
      check.update = std::move(reply.latest);
    } else {
      check.status = 0;
    }
  } else if (response.status != 0) {
    check.error = "The update server answered " + std::to_string(response.status) + ".";
  } else {
    check.error = "The update server couldn't be reached.";
  }
  return check;
}

UpdateCheck fetchUpdate() {
  return requestUpdate(TARN_UPDATE_BASE, TARN_UPDATE_PUBLIC_KEY, TARN_UPDATE_CHANNEL,
                       std::string(platformWord()), std::string(kRunningVersion),
                       kRequestTimeoutMs);
}

} // namespace tarn::updates
