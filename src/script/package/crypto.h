#pragma once
// The cryptographic primitives of packages and certificates, over the crypto
// library: SHA-512, BLAKE2b, Ed25519, XChaCha20-Poly1305 and Argon2id. Byte
// strings are std::string; keys are Secrets.
#include <cstddef>
#include <string>
#include <string_view>

#include "script/package/secret.h"

namespace tarn::pkg {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64; // seed, then public key
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kSymmetricKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kMacBytes = 16;
inline constexpr std::size_t kSaltBytes = 16;

// Fills the buffer from the system's secure random source.
void randomBytes(void* buffer, std::size_t count);

// The 64-byte SHA-512 digest.
std::string sha512(std::string_view data);
// Unkeyed BLAKE2b with a digest of 1 to 64 bytes.
std::string blake2b(std::string_view data, std::size_t digestBytes);

// The Ed25519 key pair of a 32-byte seed: the 64-byte secret key (seed, then
// public key). The public half is its last 32 bytes.
Secret ed25519SecretKey(const Secret& seed);
// The public key that a secret key's seed gives (not its stored second half).
std::string ed25519PublicKeyOfSeed(const Secret& secretKey);
std::string ed25519Sign(std::string_view message, const Secret& secretKey);
bool ed25519Verify(std::string_view signature, std::string_view message,
                   std::string_view publicKey);

// XChaCha20-Poly1305 with a detached tag: the ciphertext has the plain
// text's length. Keys are 32 bytes, nonces 24.
struct Sealed {
  std::string cipher;
  std::string mac;
};
Sealed seal(std::string_view plain, std::string_view associated, std::string_view nonce,
            const Secret& key);
// Deciphers into out (cipher.size() bytes); false when authentication fails.
bool open(std::string_view cipher, std::string_view mac, std::string_view associated,
          std::string_view nonce, const Secret& key, unsigned char* out);

// Argon2id, version 0x13, one lane: 32 bytes from the password and salt.
// Throws std::runtime_error when the memory cannot be had.
Secret argon2id(std::string_view password, std::string_view salt, unsigned passes,
                std::size_t memoryBytes);

} // namespace tarn::pkg
