#pragma once
// Reading an extension package: its verdict (signed, unsigned or refused),
// the reason for a refusal, the manifest, the signer and every file.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarn::pkg {

struct Package {
  enum Status : std::int32_t { Signed = 0, Unsigned = 1, Error = 2 };
  Status status = Error;
  std::string message; // why the package was refused; empty otherwise
  std::string manifest;
  std::string signerName;
  std::string signerOrganization;
  std::string signerEmail;
  std::string signerPublicKey; // Base64, as in the header
  std::map<std::string, std::string> files;
};

// Never throws: anything unexpected inside gives a fresh refused record with
// "the package is damaged".
Package readPackage(std::string_view bytes);
// The checks themselves; returns at the first failure with what it filled.
// May throw the JSON library's errors for values of the wrong type.
Package decodePackage(std::string_view bytes);

} // namespace tarn::pkg
