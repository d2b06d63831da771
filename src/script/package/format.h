#pragma once
// Building blocks of the extension package format, shared by the package
// reader, the package writer and the certificates.
//
// A package: "TARNX", 0x01, 0x00, 0x00, the header's length (32-bit little
// endian), the header (compact JSON, keys in byte order), then the data block
// of the enciphered files. Each file is zlib-compressed and sealed with
// XChaCha20-Poly1305 under the extension's content key, its path being the
// associated data; a signed header carries the publisher and an Ed25519
// signature over the header without its signature plus the data block's
// SHA-512.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/package/secret.h"

namespace tarn::pkg {

inline constexpr std::string_view kMagic{"TARNX\x01\x00\x00", 8};
inline constexpr std::size_t kFrameBytes = 12;

// Limits of what a package may hold once unpacked: more is refused as a
// damaged package before anything is allocated for it.
inline constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxTotalBytes = 1ull << 30;

// The 32-byte key that enciphers every file of the extension with this id.
Secret contentKey(std::string_view extensionId);

// Whether JSON text nests arrays and objects no deeper than `limit`, read
// without parsing (strings skipped), so text too deep for a recursive parser
// is refused before it reaches one.
bool nestingWithin(std::string_view text, int limit);

// A zlib stream at level 9; empty when compression fails.
std::string deflate(std::string_view bytes);
// Exactly `size` bytes into out; false when the stream is broken or holds
// another number of bytes.
bool inflate(std::string_view compressed, std::size_t size, std::string& out);

// A file's path inside a package that callers may join to the folder they
// unpack into: relative, not empty, with no empty, "." or ".." part between
// its separators ("/" or a backslash), no drive letter and no zero byte.
bool isSafeEntryPath(std::string_view path);

// A name that stays one file name inside a folder: not empty, not "." or
// "..", with no separator ("/" or a backslash) and no zero byte.
bool isOneFileName(std::string_view name);

// Letters, digits, ".", "_" and "-", beginning with a letter or digit, with
// no empty part between dots: an id that is safe as a file name.
bool isValidExtensionId(std::string_view id);

} // namespace tarn::pkg
