/*
 * Turns the bytes of a package into a Package record by checking the frame, the header, the
 * manifest's id and the signature, then opening the files one by one. readPackage is the entry
 * that does not throw; it wraps decodePackage, which leaves at the first failure through refuse.
 * The signature is checked before the files are opened, and the content key comes from the
 * manifest's id, so that id must be read first.
 */
#include "script/package/reader.h"

#include <exception>
#include <set>

#include "core/base/base64.h"
#include "script/package/crypto.h"
#include "script/package/format.h"
#include "script/package/format_json.h"

namespace tarn::pkg {
namespace {

// Fields filled so far stay in the record. The move is needed because p is a reference, and
// returning it plainly would copy.
Package refuse(Package& p, std::string message) {
  p.status = Package::Error;
  p.message = std::move(message);
  return std::move(p);
}

// Reads bytes 8 to 11 from the highest down, so 2C 01 00 00 gives 300. The caller must have
// checked that kFrameBytes bytes are there.
std::uint32_t readLength(std::string_view bytes) {
  std::uint32_t h = 0;
  for (int i = 3; i >= 0; --i)
    h = (h << 8) | static_cast<unsigned char>(bytes[8 + i]);
  return h;
}

// The manifest's id, or false when the manifest is no JSON object with a
// text id, or its id could not be one file name: the application names an
// installed package after it.
bool manifestId(const std::string& manifest, std::string& id) {
  json parsed = parseBounded(manifest);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  auto it = parsed.find("id");
  // A manifest without an id passes, and id stays empty.
  if (it == parsed.end()) return true;
  if (!it->is_string()) return false;
  id = it->get<std::string>();
  return id.empty() || isOneFileName(id);
}

// The signer fields are filled before the verdict, so a package refused here still carries them.
// The key comes from the header itself: a pass shows that header and data block match that key.
bool checkSignature(const json& header, std::string_view dataBlock, Package& p) {
  const json& signer = header.at("signer");
  p.signerName = textMember(signer, "name");
  p.signerOrganization = textMember(signer, "organization");
  p.signerEmail = textMember(signer, "email");
  p.signerPublicKey = textMember(signer, "publicKey");
  std::string publicKey = core::base64Decode(p.signerPublicKey);
  std::string signature = core::base64Decode(header.at("signature").get<std::string>());
  if (publicKey.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) return false;
  return ed25519Verify(signature, signedMessage(header, dataBlock), publicKey);
}

// One entry's plain content, or false when the file is damaged.
bool openEntry(const json& entry, std::string_view dataBlock, const Secret& key,
               const std::string& path, std::uint64_t size, std::string& content) {
  std::uint64_t offset = unsignedMember(entry, "offset");
  std::uint64_t length = unsignedMember(entry, "length");
  std::string nonce = core::base64Decode(textMember(entry, "nonce"));
  std::string mac = core::base64Decode(textMember(entry, "mac"));
  // Compared without adding, so no offset can wrap around.
  if (offset > dataBlock.size() || length > dataBlock.size() - offset) return false;
  if (nonce.size() != kNonceBytes || mac.size() != kMacBytes) return false;
  if (size > kMaxFileBytes) return false;
  // A view into the package, not a copy. The MAC is kept apart in the header, so the plain bytes
  // are as long as the cipher.
  std::string_view cipher = dataBlock.substr(offset, length);
  std::string compressed(cipher.size(), '\0');
  if (!open(cipher, mac, path, nonce, key, reinterpret_cast<unsigned char*>(compressed.data())))
    return false;
  return inflate(compressed, static_cast<std::size_t>(size), content);
}

} // namespace

Package decodePackage(std::string_view bytes) {
  Package p;
  if (bytes.size() < kFrameBytes || bytes.substr(0, kMagic.size()) != kMagic)
    return refuse(p, "not a .tarnx package");
  // Added in 64 bits: a length near 4 GiB plus 12 would wrap in 32.
  std::uint64_t headerEnd = kFrameBytes + std::uint64_t{readLength(bytes)};
  if (bytes.size() < headerEnd) return refuse(p, "the package is cut short");
  std::string_view headerText = bytes.substr(kFrameBytes, headerEnd - kFrameBytes);
  json header = parseBounded(headerText);
  if (header.is_discarded()) return refuse(p, "the package's header is damaged");

  // Comes before the check for unknown members, so a later version with new members is reported as
  // newer, not as damaged.
  if (textMember(header, "format") != "tarnx" || integerMember(header, "version") > 1)
    return refuse(p, "a package for a newer Tarn Orrery");
  std::string_view dataBlock = bytes.substr(headerEnd);

  p.manifest = textMember(header, "manifest");
  std::string id;
  if (!manifestId(p.manifest, id)) return refuse(p, "the package's manifest is damaged");

  static const std::set<std::string> kKnown = {"format", "version", "manifest",
                                               "files",  "signer",  "signature"};
  for (const auto& [key, value] : header.items())
    if (!kKnown.count(key)) return refuse(p, "the package's header is damaged");

  bool hasSignature = header.contains("signature");
  // Signer and signature must come together or not at all. The contains test also keeps operator[]
  // from adding a null "files" member.
  if (hasSignature != header.contains("signer") || !header.contains("files") ||
      !header["files"].is_array())
    return refuse(p, "the package was changed after it was signed");

  if (hasSignature) {
    if (!checkSignature(header, dataBlock, p))
      return refuse(p, "the package was changed after it was signed");
    p.status = Package::Signed;
  } else {
    p.status = Package::Unsigned;
  }

  Secret key = contentKey(id);
  std::uint64_t total = 0;
  for (const json& entry : header["files"]) {
    std::string path = textMember(entry, "path");
    // A size above kMaxFileBytes skips the total check and is refused in openEntry, so the message
    // names the file. Four files of 256 MiB just fit; one more byte does not.
    std::uint64_t size = unsignedMember(entry, "size");
    // Bounded before anything is allocated for the file.
    if (size <= kMaxFileBytes && total + size > kMaxTotalBytes) {
      p.files.clear();
      return refuse(p, "the package is damaged");
    }
    std::string content;
    // A path that leads out of the extension's folder is no file of it.
    if (!isSafeEntryPath(path) || !openEntry(entry, dataBlock, key, path, size, content)) {
      p.files.clear();
      return refuse(p, "the file " + path + " in the package is damaged");
    }
    total += size;
    // Of two entries with one path the later stays, though both count towards total.
    p.files[path] = std::move(content);
  }
  return p;
}

Package readPackage(std::string_view bytes) {
  try {
    return decodePackage(bytes);
  } catch (const std::exception&) {
    // The status needs no setting, since a new Package starts as Error.
    Package p;
    p.message = "the package is damaged";
    return p;
  }
}

} // namespace tarn::pkg
