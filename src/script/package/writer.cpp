/*
 * Builds a package in memory from a map of files. The manifest is checked first, then the other
 * files are minified if wanted, compressed, sealed and appended to the data block, while an entry
 * for each goes into the header. The signature comes last because it covers the finished header
 * and data block. Refusals go through refuse, which sets error and gives empty bytes; the limits
 * and path rules match those of the reader.
 */
#include "script/package/writer.h"

#include <memory>

#include "core/base/base64.h"
#include "script/js/utf8.h"
#include "script/package/crypto.h"
#include "script/package/format.h"
#include "script/package/format_json.h"
#include "script/package/minify.h"

namespace tarn::pkg {
namespace {

using Files = std::map<std::string, std::string>;

// The manifest's demands on the folder; an empty text when they are met.
std::string checkManifest(const json& manifest, const Files& files) {
  // A missing type gives an empty text, so such a manifest is held to the rules for scripts and
  // needs its main file.
  std::string type = textMember(manifest, "type");
  if (type == "plugin") {
    auto libraries = manifest.find("libraries");
    if (libraries == manifest.end() || !libraries->is_object() || libraries->empty())
      return "manifest.json needs \"libraries\" (like {\"win64\": \"win64/MyFx.dll\", \"macos\": "
             "\"macos/MyFx.dylib\"})";
    for (const auto& [key, value] : libraries->items())
      if (!value.is_string() || !files.count(value.get<std::string>()))
        return "the " + key + " library is missing";
    return {};
  }
  // The default applies only when "main" is absent. A "main" that is present but empty is looked
  // up as it is.
  std::string main = manifest.contains("main") ? textMember(manifest, "main") : "main.js";
  if (!files.count(main)) return main + " is missing (the manifest's \"main\")";
  return {};
}

// The counterpart of the reader's readLength: 300 becomes 2C 01 00 00 on a machine of either byte
// order.
std::string littleEndian32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string refuse(std::string& error, std::string message) {
  error = std::move(message);
  return {};
}

} // namespace

std::string writePackage(const Files& files, const Publisher* publisher, const Secret* secretKey,
                         std::string& error, bool minify) {
  error.clear();
  auto manifestFile = files.find("manifest.json");
  if (manifestFile == files.end()) return refuse(error, "manifest.json is missing");
  json manifest;
  // Only syntax and depth errors become a message here; type errors from the member reads below
  // leave the function as exceptions.
  try {
    manifest = parseBoundedOrThrow(manifestFile->second);
  } catch (const json::parse_error& e) {
    return refuse(error, std::string("manifest.json: ") + e.what());
  }
  std::string id = textMember(manifest, "id");
  if (id.empty()) return refuse(error, "manifest.json needs an \"id\" (like com.yourname.tool)");
  // The application names the extension's folders after its id.
  if (!isValidExtensionId(id))
    return refuse(error, "manifest.json's \"id\" may hold only letters, digits, \".\", \"_\" and "
                         "\"-\", beginning with a letter or digit, with no empty part between "
                         "dots");
  if (std::string missing = checkManifest(manifest, files); !missing.empty())
    return refuse(error, missing);

  json entries = json::array();
  std::string dataBlock;
  std::uint64_t total = 0;
  {
    // The block ends the key's life as soon as the files are sealed, and its destructor wipes it.
    Secret key = contentKey(id);
    // Started once for all the package's scripts, and only when there are any.
    std::unique_ptr<Minifier> minifier;
    for (const auto& [path, bytes] : files) {
      // The manifest travels as readable text in the header, since the reader needs its id to
      // derive the key.
      if (path == "manifest.json") continue;
      // Paths travel as JSON text in the header.
      if (js::sanitizeUtf8(path) != path)
        return refuse(error, "the file name " + path + " is not UTF-8 text");
      // The reader refuses such paths; so must the writer.
      if (!isSafeEntryPath(path))
        return refuse(error, "the file name " + path + " does not name a file inside the folder");
      bool script = minify && isScriptPath(path);
      if (script && !minifier) minifier = std::make_unique<Minifier>();
      std::string content = script ? minifier->minify(bytes) : bytes;
      // The reader refuses more than this; so must the writer.
      total += content.size();
      if (content.size() > kMaxFileBytes)
        return refuse(error, "the file " + path + " is larger than 256 MiB");
      if (total > kMaxTotalBytes)
        return refuse(error, "the extension's files add up to more than 1 GiB");
      // Even an empty file gives a stream of some bytes, so an empty result can only mean failure.
      std::string compressed = deflate(content);
      if (compressed.empty()) return refuse(error, "the file " + path + " could not be compressed");
      // All files share one key, so each needs a fresh nonce; repeating one would break the
      // cipher's secrecy.
      std::string nonce(kNonceBytes, '\0');
      randomBytes(nonce.data(), nonce.size());
      Sealed sealed = seal(compressed, path, nonce, key);
      // The offset is the block's length before this file is appended. If the first cipher has 500
      // bytes, its entry says offset 0 and length 500, and the next one starts at 500. The size is
      // that of the content after minifying, which is what inflate must yield.
      entries.push_back({{"path", path},
                         {"size", content.size()},
                         {"offset", dataBlock.size()},
                         {"length", sealed.cipher.size()},
                         {"nonce", core::base64Encode(nonce)},
                         {"mac", core::base64Encode(sealed.mac)}});
      dataBlock += sealed.cipher;
    }
  }

  json header = json::object();
  header["format"] = "tarnx";
  header["version"] = 1;
  // The original text, not the parsed value, so spacing and member order survive.
  header["manifest"] = manifestFile->second;
  header["files"] = std::move(entries);
  if (publisher && secretKey && secretKey->size() == kSecretKeyBytes) {
    // Must be set before signing, because the signature covers the signer too.
    header["signer"] = {{"name", publisher->name},
                        {"organization", publisher->organization},
                        {"email", publisher->email},
                        {"publicKey", publisher->publicKey}};
    header["signature"] =
        core::base64Encode(ed25519Sign(signedMessage(header, dataBlock), *secretKey));
  }
  std::string headerText = canonical(header);
  // The frame stores this length in 32 bits, and the cast below would cut a larger one.
  if (headerText.size() > 0xFFFFFFFFu) return refuse(error, "the package's header is too large");

  std::string out;
  out.reserve(kFrameBytes + headerText.size() + dataBlock.size());
  out.append(kMagic);
  out += littleEndian32(static_cast<std::uint32_t>(headerText.size()));
  out += headerText;
  out += dataBlock;
  return out;
}

} // namespace tarn::pkg
