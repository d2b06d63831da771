/*
 * Holds the rules that package writers and readers must share to the byte: the content key of an
 * id, compression, name checks, and the exact bytes that get signed. JSON text passes a nesting
 * check before the parser sees it, and the member readers then take single values out of the
 * parsed object. Those readers give an empty or zero value for an absent member but throw a JSON
 * type error for a wrong type, so a caller can handle bad syntax and bad types with one handler.
 * The signed message depends on canonical() giving the same text for equal headers.
 */
#include "script/package/format.h"

#include <zlib.h>

#include <array>
#include <limits>

#include "core/base/json_depth.h"
#include "script/package/crypto.h"
#include "script/package/format_json.h"

namespace tarn::pkg {
namespace {

// Fixed values of the format: every program that reads or writes packages
// uses these same bytes. They make the key depend on the id alone; they are
// no secret, and what proves a publisher is the signature.
constexpr std::string_view kKeyDomain{"Tarn Orrery package key1", 24};
constexpr std::array<unsigned char, 32> kKeyConstant = {
    0x8a, 0xdc, 0xec, 0x96, 0xca, 0x40, 0x0b, 0x01, 0xa7, 0x64, 0xc0, 0x0c, 0x97, 0x49, 0x1b, 0xe1,
    0x13, 0x91, 0x38, 0x4b, 0x7a, 0xfb, 0xbb, 0x7e, 0xe1, 0x11, 0x2a, 0xe8, 0xdc, 0xd1, 0x44, 0xdb};

// Without this test, find() on an array or a number would just find nothing, and the readers would
// report a missing member instead of a malformed document.
const json& objectOf(const json& object) {
  if (!object.is_object())
    throw json::type_error::create(306, "cannot read a member of a non-object", &object);
  return object;
}

// The pointer leads into the given object and holds only while that object lives unchanged.
const json* member(const json& object, const char* key) {
  const json& o = objectOf(object);
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

} // namespace

bool nestingWithin(std::string_view text, int limit) {
  return core::jsonNestingWithin(text, limit);
}

json parseBounded(std::string_view text) {
  // Too deep a text and a syntax error give the same discarded value, so callers test
  // is_discarded() once. The depth is checked first, before the parser does any work on the text.
  if (!nestingWithin(text, kMaxJsonDepth)) return json(json::value_t::discarded);
  return json::parse(text.begin(), text.end(), nullptr, false);
}

json parseBoundedOrThrow(std::string_view text) {
  if (!nestingWithin(text, kMaxJsonDepth))
    throw json::parse_error::create(113, 0, "the JSON text is nested too deeply", nullptr);
  return json::parse(text.begin(), text.end());
}

// Hashes domain, constant, '|' and id, in that order, to 32 bytes: the id "a.b" makes an input of
// 24 + 32 + 1 + 3 = 60 bytes. The id goes in as given; its form is not checked here.
Secret contentKey(std::string_view extensionId) {
  std::string input;
  input.reserve(kKeyDomain.size() + kKeyConstant.size() + 1 + extensionId.size());
  input.append(kKeyDomain);
  input.append(reinterpret_cast<const char*>(kKeyConstant.data()), kKeyConstant.size());
  input += '|';
  input.append(extensionId);
  std::string digest = blake2b(input, kSymmetricKeyBytes);
  Secret key(digest.data(), digest.size());
  wipe(digest);
  return key;
}

std::string deflate(std::string_view bytes) {
  // capacity goes in as the room available, which compressBound makes enough for the worst case,
  // and comes back as the bytes written.
  uLongf capacity = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(capacity, '\0');
  int rc =
      compress2(reinterpret_cast<Bytef*>(out.data()), &capacity,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  // An empty result can only mean failure, because even empty input compresses to a few bytes of
  // header and checksum.
  if (rc != Z_OK) return {};
  out.resize(capacity);
  return out;
}

bool inflate(std::string_view compressed, std::size_t size, std::string& out) {
  // The whole stated size is allocated before any data is read, so the caller's size decides the
  // memory used.
  out.assign(size, '\0');
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  // zlib counts in 32 bits: feed both sides in slices.
  constexpr std::size_t kSlice = std::numeric_limits<uInt>::max();
  // Both counters hold what has not yet been handed to zlib. With 5 GiB of input, 5368709120
  // bytes, the first slice is 4294967295 and the second 1073741825.
  std::size_t inLeft = compressed.size();
  std::size_t outLeft = size;
  int rc = Z_OK;
  // The loop cannot spin: once input or room runs out, a call without progress returns
  // Z_BUF_ERROR. With a stated size of 100, data that expands to 150 ends that way, while data
  // that expands to 80 ends the stream with 20 bytes of room left. Both are refused.
  while (rc == Z_OK) {
    if (stream.avail_in == 0 && inLeft) {
      stream.avail_in = static_cast<uInt>(std::min(inLeft, kSlice));
      inLeft -= stream.avail_in;
    }
    if (stream.avail_out == 0 && outLeft) {
      stream.avail_out = static_cast<uInt>(std::min(outLeft, kSlice));
      outLeft -= stream.avail_out;
    }
    // The leading :: picks zlib's function; without it the name would mean the one being defined.
    rc = ::inflate(&stream, Z_NO_FLUSH);
  }
  // The stream must end exactly where the stated size does.
  bool ok = rc == Z_STREAM_END && stream.avail_out == 0 && outLeft == 0;
  inflateEnd(&stream);
  // Partly filled output is dropped, so a caller that misses the false finds nothing to use.
  if (!ok) out.clear();
  return ok;
}

bool isSafeEntryPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  // "C:x" and "C:/x" name a drive, whatever follows.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && letter(path[0]) && path[1] == ':') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find_first_of("/\\", start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    // Both slashes separate parts on every platform. "a/b.js" passes; "/a", "a//b" and "a/" fail
    // on an empty part, and "a\..\b" on its middle one.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool isOneFileName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Accepts ASCII only, starting with a letter or digit, without a dot at the end or two in a row.
// "a.b-c" passes; ".a", "a." and "a..b" do not. No slash can get through, nor the '|' that
// contentKey puts before the id.
bool isValidExtensionId(std::string_view id) {
  if (id.empty()) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(id.front()) || id.back() == '.') return false;
  char previous = '\0';
  for (char c : id) {
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    if (c == '.' && previous == '.') return false;
    previous = c;
  }
  return true;
}

std::string canonical(const json& value) {
  // Sorted members come from the object type; strict UTF-8 from the handler.
  return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

// The header is taken by value, so removing the signature leaves the caller's copy whole; a
// signature cannot cover itself. {"signature":"x","id":"a"} becomes the 10 bytes {"id":"a"}
// followed by the 64 raw digest bytes, 74 in all. Signer and verifier must both build the message
// here.
std::string signedMessage(json header, std::string_view dataBlock) {
  objectOf(header);
  header.erase("signature");
  std::string message = canonical(header);
  message += sha512(dataBlock);
  return message;
}

std::string textMember(const json& object, const char* key) {
  const json* m = member(object, key);
  // Only an absent member gives the empty string; null or a number throws.
  return m ? m->get<std::string>() : std::string();
}

std::uint64_t unsignedMember(const json& object, const char* key) {
  const json* m = member(object, key);
  if (!m) return 0;
  // The parser stores 5 as unsigned, but -5 and 5.0 as other kinds, which throw here instead of
  // being converted. A value assigned from a plain C++ int is stored as signed and is refused too.
  if (!m->is_number_unsigned())
    throw json::type_error::create(302, std::string("\"") + key + "\" is not an unsigned integer",
                                   m);
  return m->get<std::uint64_t>();
}

std::int64_t integerMember(const json& object, const char* key) {
  const json* m = member(object, key);
  if (!m) return 0;
  // This test accepts signed and unsigned storage alike, so the unsigned case still needs its
  // range checked: 9223372036854775808 comes back as 9223372036854775807.
  if (!m->is_number_integer())
    throw json::type_error::create(302, std::string("\"") + key + "\" is not an integer", m);
  // Unsigned values past the signed range saturate rather than wrap negative.
  if (m->is_number_unsigned() &&
      m->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return m->get<std::int64_t>();
}

} // namespace tarn::pkg
