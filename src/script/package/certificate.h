#pragma once
// Publisher certificates: a publisher's identity and Ed25519 public key in
// the clear, and the 64-byte secret key sealed under a password.
#include <string>
#include <string_view>

#include "script/package/secret.h"

namespace tarn::pkg {

struct Publisher {
  std::string name;
  std::string organization;
  std::string email;
  std::string publicKey; // Base64 of the 32-byte Ed25519 public key
};

// A new certificate's text with a fresh key pair. Only the publisher's name,
// organization and email are used. Throws the JSON library's error when one
// of them is not UTF-8, and std::runtime_error when the memory for the
// password key cannot be had.
std::string createCertificate(const Publisher& publisher, std::string_view password);

// Opens a certificate. publisher receives the file's identity (also on most
// failures); secretKey the 64 bytes on success, and is empty otherwise.
// Never throws.
bool readCertificate(std::string_view text, std::string_view password, Publisher& publisher,
                     Secret& secretKey, std::string& error);

// The 32-byte sealing key: Argon2id of the password with the 16-byte salt,
// 64 MiB, 3 passes, 1 lane.
Secret passwordKey(std::string_view password, std::string_view salt);

} // namespace tarn::pkg
