/*
 * Creates and opens password-sealed signing keys stored as JSON text. Creation makes a key pair
 * from a random seed, derives a sealing key from the password and a fresh salt, and writes the
 * sealed secret beside the readable identity. Opening goes the other way: parse, check the field
 * sizes, derive the same sealing key, decipher, then compare the key halves. The inner opening
 * step may throw; its public wrapper turns exceptions into an error text and false.
 */
#include "script/package/certificate.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "core/base/base64.h"
#include "script/package/crypto.h"
#include "script/package/format.h"
#include "script/package/format_json.h"

namespace tarn::pkg {
namespace {

// Neither cost is written into the certificate, so changing one gives another sealing key and
// existing certificates no longer open.
constexpr unsigned kPasses = 3;
constexpr std::size_t kMemoryBytes = 64u << 20;

std::string randomText(std::size_t n) {
  std::string out(n, '\0');
  randomBytes(out.data(), n);
  return out;
}

struct Fields {
  std::string salt, nonce, mac, data;
};

Fields sealedFields(const json& root) {
  // at() throws when a member is absent, and readCertificate reports that as damage.
  const json& secret = root.at("secret");
  return {core::base64Decode(secret.at("salt").get<std::string>()),
          core::base64Decode(secret.at("nonce").get<std::string>()),
          core::base64Decode(secret.at("mac").get<std::string>()),
          core::base64Decode(secret.at("data").get<std::string>())};
}

// The seed must give the sealed public half and the file's public key, or
// packages would be signed with a key that their header does not name.
bool keysAgree(const Secret& secretKey, const std::string& filePublicKey) {
  std::string derived = ed25519PublicKeyOfSeed(secretKey);
  return derived == secretKey.view().substr(kSeedBytes) &&
         derived == core::base64Decode(filePublicKey);
}

bool openCertificate(std::string_view text, std::string_view password, Publisher& publisher,
                     Secret& secretKey, std::string& error) {
  json root = parseBoundedOrThrow(text);
  if (textMember(root, "format") != "tarncert") {
    error = "not a Tarn Orrery certificate";
    return false;
  }
  // The identity is filled in before the password is tried, so a caller can still show whose
  // certificate it is after a wrong password.
  publisher.name = textMember(root, "name");
  publisher.organization = textMember(root, "organization");
  publisher.email = textMember(root, "email");
  publisher.publicKey = textMember(root, "publicKey");

  Fields f = sealedFields(root);
  // These checks come before the slow key derivation. The data size matters most: open() writes as
  // many bytes as the cipher has, and the buffer below holds exactly 64.
  if (f.salt.size() != kSaltBytes || f.nonce.size() != kNonceBytes || f.mac.size() != kMacBytes ||
      f.data.size() != kSecretKeyBytes) {
    error = "the certificate is damaged";
    return false;
  }
  // Deciphering goes into a local, so secretKey stays empty until the last check has passed.
  Secret opened(kSecretKeyBytes);
  {
    Secret sealingKey = passwordKey(password, f.salt);
    // A wrong password and altered sealed bytes both fail the tag and cannot be told apart, so
    // both give this message.
    if (!open(f.data, f.mac, {}, f.nonce, sealingKey, opened.data())) {
      error = "wrong password for the certificate";
      return false;
    }
  }
  if (!keysAgree(opened, publisher.publicKey)) {
    error = "the certificate is damaged";
    return false;
  }
  secretKey = std::move(opened);
  return true;
}

} // namespace

Secret passwordKey(std::string_view password, std::string_view salt) {
  return argon2id(password, salt, kPasses, kMemoryBytes);
}

std::string createCertificate(const Publisher& publisher, std::string_view password) {
  Secret seed(kSeedBytes);
  randomBytes(seed.data(), seed.size());
  Secret secretKey = ed25519SecretKey(seed);
  seed.clear();
  // Salt and nonce are new on each call, so the same password seals under a different key every
  // time.
  std::string salt = randomText(kSaltBytes);
  std::string nonce = randomText(kNonceBytes);
  Sealed sealed;
  {
    Secret sealingKey = passwordKey(password, salt);
    sealed = seal(secretKey.view(), {}, nonce, sealingKey);
  }
  // The public half must be copied out before the secret key is cleared.
  std::string publicKey(secretKey.view().substr(kSeedBytes));
  secretKey.clear();

  json root = json::object();
  root["format"] = "tarncert";
  root["version"] = 1;
  root["name"] = publisher.name;
  root["organization"] = publisher.organization;
  root["email"] = publisher.email;
  root["publicKey"] = core::base64Encode(publicKey);
  root["secret"] = {{"salt", core::base64Encode(salt)},
                    {"nonce", core::base64Encode(nonce)},
                    {"mac", core::base64Encode(sealed.mac)},
                    {"data", core::base64Encode(sealed.cipher)}};
  return root.dump(2, ' ', false, json::error_handler_t::strict);
}

bool readCertificate(std::string_view text, std::string_view password, Publisher& publisher,
                     Secret& secretKey, std::string& error) {
  secretKey.clear();
  error.clear();
  try {
    // The handlers below run from specific to general, since the JSON errors and bad_alloc both
    // derive from std::exception. The last one passes on the message of argon2id when it cannot
    // get its memory.
    return openCertificate(text, password, publisher, secretKey, error);
  } catch (const json::exception& e) {
    error = std::string("the certificate is damaged: ") + e.what();
  } catch (const std::bad_alloc&) {
    error = "not enough memory to open the certificate";
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

} // namespace tarn::pkg
