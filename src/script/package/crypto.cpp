/*
 * Wraps libsodium in functions that take and return C++ strings and Secrets. The public functions
 * start the library first, and those with fixed-size inputs check the lengths, because the library
 * gets bare pointers and would read past a short buffer. A wrong size throws std::invalid_argument
 * when hashing, deriving, signing or sealing. Verifying and opening return false instead, so a
 * malformed signature or tag looks the same as one that does not match.
 */
#include "script/package/crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace tarn::pkg {
namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A non-const string picks this overload and gives a writable pointer; views and const strings
// take the one above.
unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// Every entry point starts the library once; it only fails when the system
// has no random source, which nothing here could work without.
void ensureStarted() {
  // sodium_init gives 0 on the first start, 1 when already started and -1 on failure. The static
  // makes this run once even with several threads, and a failure is remembered, so later calls
  // throw as well.
  static const bool started = sodium_init() >= 0;
  if (!started) throw std::runtime_error("the cryptography library could not start");
}

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

} // namespace

void randomBytes(void* buffer, std::size_t count) {
  ensureStarted();
  randombytes_buf(buffer, count);
}

std::string sha512(std::string_view data) {
  ensureStarted();
  std::string out(crypto_hash_sha512_BYTES, '\0');
  crypto_hash_sha512(bytes(out), bytes(data), data.size());
  return out;
}

std::string blake2b(std::string_view data, std::size_t digestBytes) {
  ensureStarted();
  require(digestBytes >= crypto_generichash_BYTES_MIN &&
              digestBytes <= crypto_generichash_BYTES_MAX,
          "BLAKE2b digest length out of range");
  std::string out(digestBytes, '\0');
  // The null key of length 0 selects plain, unkeyed hashing. The digest length is itself an input
  // to BLAKE2b, so a 32-byte digest is not the first half of the 64-byte one.
  crypto_generichash(bytes(out), out.size(), bytes(data), data.size(), nullptr, 0);
  return out;
}

Secret ed25519SecretKey(const Secret& seed) {
  ensureStarted();
  require(seed.size() == kSeedBytes, "an Ed25519 seed has 32 bytes");
  Secret secretKey(kSecretKeyBytes);
  // The library insists on writing the public key separately; it is dropped because the secret
  // key's last 32 bytes hold the same value.
  unsigned char publicKey[kPublicKeyBytes];
  crypto_sign_seed_keypair(publicKey, secretKey.data(), seed.data());
  return secretKey;
}

std::string ed25519PublicKeyOfSeed(const Secret& secretKey) {
  ensureStarted();
  require(secretKey.size() == kSecretKeyBytes, "an Ed25519 secret key has 64 bytes");
  // Only bytes 0 to 31 go in, and a complete key is built from them again. Returning the stored
  // bytes 32 to 63 would make the comparison in keysAgree pass for mismatched halves.
  Secret seed(secretKey.data(), kSeedBytes);
  Secret derived = ed25519SecretKey(seed);
  return std::string(derived.view().substr(kSeedBytes));
}

std::string ed25519Sign(std::string_view message, const Secret& secretKey) {
  ensureStarted();
  require(secretKey.size() == kSecretKeyBytes, "an Ed25519 secret key has 64 bytes");
  std::string signature(kSignatureBytes, '\0');
  // The null pointer skips the length output, as a signature always has 64 bytes.
  crypto_sign_detached(bytes(signature), nullptr, bytes(message), message.size(), secretKey.data());
  return signature;
}

bool ed25519Verify(std::string_view signature, std::string_view message,
                   std::string_view publicKey) {
  ensureStarted();
  if (signature.size() != kSignatureBytes || publicKey.size() != kPublicKeyBytes) return false;
  return crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(),
                                     bytes(publicKey)) == 0;
}

Sealed seal(std::string_view plain, std::string_view associated, std::string_view nonce,
            const Secret& key) {
  ensureStarted();
  // The nonce's size is checked but not its freshness: the caller must not use one nonce twice
  // with the same key.
  require(key.size() == kSymmetricKeyBytes && nonce.size() == kNonceBytes,
          "XChaCha20-Poly1305 takes a 32-byte key and a 24-byte nonce");
  Sealed out{std::string(plain.size(), '\0'), std::string(kMacBytes, '\0')};
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      bytes(out.cipher), bytes(out.mac), nullptr, bytes(plain), plain.size(), bytes(associated),
      associated.size(), nullptr, bytes(nonce), key.data());
  return out;
}

bool open(std::string_view cipher, std::string_view mac, std::string_view associated,
          std::string_view nonce, const Secret& key, unsigned char* out) {
  ensureStarted();
  // The cipher may have any length, including 0, and out must have room for that many bytes. Its
  // content means something only after true.
  if (key.size() != kSymmetricKeyBytes || nonce.size() != kNonceBytes || mac.size() != kMacBytes)
    return false;
  return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
             out, nullptr, bytes(cipher), cipher.size(), bytes(mac), bytes(associated),
             associated.size(), bytes(nonce), key.data()) == 0;
}

Secret argon2id(std::string_view password, std::string_view salt, unsigned passes,
                std::size_t memoryBytes) {
  ensureStarted();
  // The salt must have the same bytes at sealing and opening, or the derived key differs.
  require(salt.size() == crypto_pwhash_SALTBYTES, "an Argon2id salt has 16 bytes");
  Secret key(kSymmetricKeyBytes);
  // The library's Argon2id always runs one lane.
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), bytes(salt), passes,
                    memoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("not enough memory to derive the key from the password");
  return key;
}

} // namespace tarn::pkg
