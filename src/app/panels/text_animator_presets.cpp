/*
 * Keeps a library of presets as a text file, one record a line. Saving turns the library into text
 * with formatPresetLibrary and hands it to an atomic file write; loading checks the file's size,
 * reads its bytes and lets parsePresetLibrary feed them line by line to readLine. percentEncode
 * and percentDecode are the two halves of the escaping, and the line prefixes serve both writing
 * and reading, so a change in one direction must be matched in the other.
 */
#include "app/panels/text_animator_presets.h"

#include "core/base/atomic_file.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarn::app {
namespace {

constexpr std::string_view kVersionLine = "QTA_USER_PRESETS_V1";
constexpr std::string_view kNameIn = "libNameIn=";
constexpr std::string_view kNameOut = "libNameOut=";
constexpr std::string_view kDefaultName = "My Presets";
// A preset line is a few hundred bytes; a file past this is not a library.
constexpr std::uintmax_t kMaxFileBytes = 32u << 20;

// The ranges are written out so that the answer doesn't hang on the locale, as isalnum's would.
// '%' and ',' aren't kept, which is what lets readLine split a line at its commas.
bool keptAsIs(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void readLine(std::string_view line, TextAnimatorLibrary& library) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.starts_with(kNameIn)) {
    library.names[0] = percentDecode(line.substr(kNameIn.size()));
    return;
  }
  if (line.starts_with(kNameOut)) {
    library.names[1] = percentDecode(line.substr(kNameOut.size()));
    return;
  }
  const std::size_t first = line.find(',');
  if (first == std::string_view::npos || first + 1 >= line.size()) return;
  // Only the first two commas split the line: "in,A%2Cb,x,y" gives the name "A,b" and the data
  // "x,y". An empty name or empty data is accepted.
  const std::size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos) return;
  const std::string_view sideText = line.substr(0, first);
  if (sideText != "in" && sideText != "out") return;
  library.presets.push_back({sideText == "out",
                             percentDecode(line.substr(first + 1, second - first - 1)),
                             std::string(line.substr(second + 1))});
}

} // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, or a byte from 0x80 up could be negative and index kHex out of range. ',' is 0x2C,
    // so it becomes '%', kHex[2], kHex[12]: "%2C".
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Moves to the second digit; the loop's own ++i then passes it.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::filesystem::path textAnimatorPresetsDir(const std::string& productDir) {
  return std::filesystem::path(productDir) / "Text Animator";
}

std::filesystem::path textAnimatorPresetsFile(const std::string& productDir) {
  return textAnimatorPresetsDir(productDir) / "user_presets.txt";
}

std::string formatPresetLibrary(const TextAnimatorLibrary& library) {
  std::string out;
  out += kVersionLine;
  out += '\n';
  out += kNameIn;
  out += percentEncode(library.names[0]);
  out += '\n';
  out += kNameOut;
  out += percentEncode(library.names[1]);
  out += '\n';
  for (const TextAnimatorUserPreset& preset : library.presets) {
    out += preset.out ? "out," : "in,";
    out += percentEncode(preset.name);
    out += ',';
    // Written raw, so the data must hold no line feed: one would end the record early.
    out += preset.data;
    out += '\n';
  }
  return out;
}

TextAnimatorLibrary parsePresetLibrary(std::string_view bytes) {
  TextAnimatorLibrary library;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
    readLine(bytes.substr(start, stop - start), library);
    start = stop + 1;
  }
  // Catches a name line with nothing after the '='; a missing line leaves the default from the
  // struct.
  for (std::string& name : library.names)
    if (name.empty()) name = kDefaultName;
  return library;
}

TextAnimatorLibrary loadPresetLibrary(const std::string& productDir) {
  const std::filesystem::path file = textAnimatorPresetsFile(productDir);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  // ec is tested first, as size means nothing after an error. {} is a library with no presets and
  // both default names.
  if (ec || size > kMaxFileBytes) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parsePresetLibrary(bytes);
}

bool savePresetLibrary(const std::string& productDir, const TextAnimatorLibrary& library,
                       std::string* error) {
  std::error_code ec;
  // ec is there to keep this call from throwing; the result returned comes from the write alone.
  std::filesystem::create_directories(textAnimatorPresetsDir(productDir), ec);
  return core::writeFileAtomically(textAnimatorPresetsFile(productDir),
                                   formatPresetLibrary(library), error);
}

} // namespace tarn::app
