#include "q3d/gltf_files.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace tarn::q3d {

namespace {

namespace fs = std::filesystem;

bool within(const fs::path& folder, const fs::path& file) {
  auto f = folder.begin();
  auto p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue; // the empty last element of a folder ending in '/'
    if (p == file.end() || *f != *p) return false;
  }
  return p != file.end();
}

// ---- JSON strings ----

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool hex4(std::string_view s, std::size_t at, std::uint32_t& value) {
  if (at + 4 > s.size()) return false;
  value = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    value = value << 4 | std::uint32_t(d);
  }
  return true;
}

// The text of a JSON string's body (between its quotes), escapes resolved.
std::string unescape(std::string_view body) {
  if (body.find('\\') == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char e = body[++i];
    switch (e) {
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'u': {
      std::uint32_t c = 0;
      if (!hex4(body, i + 1, c)) break;
      i += 4;
      std::uint32_t low = 0;
      if (c >= 0xD800 && c < 0xDC00 && i + 2 < body.size() && body[i + 1] == '\\' &&
          body[i + 2] == 'u' && hex4(body, i + 3, low) && low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      appendUtf8(out, c);
      break;
    }
    default: // '"', '\\', '/'
      out.push_back(e);
    }
  }
  return out;
}

// Where the scan stands inside one object or array.
struct Level {
  bool object = false;
  bool imageList = false; // the root object's "images" array
  int image = -1;         // an object in that array: its index
  int elements = 0;       // objects met so far in an image list
  std::string key;        // the last key read in an object
};

} // namespace

std::string fileInModelFolder(const std::string& folder, const std::string& path,
                              std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };
  // A NUL would cut the name short where the system reads it.
  if (path.find('\0') != std::string::npos) return refuse("its name holds a NUL character");
  std::error_code ec;
  const fs::path home = fs::canonical(folder.empty() ? std::string(".") : folder, ec);
  if (ec) return refuse("the model's folder cannot be found");
  const fs::path file = fs::canonical(path, ec);
  if (ec) return refuse("it does not exist");
  if (!within(home, file)) return refuse("it lies outside the model's folder");
  // canonical() followed every link, so this is the file's own kind.
  const fs::file_status status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status)) return refuse("it is not a regular file");
  return file.string();
}

JsonImageUris takeImageDataUris(std::uint8_t* text, std::size_t size, int maxDepth) {
  JsonImageUris result;
  std::vector<Level> levels;
  const std::string_view all(reinterpret_cast<const char*>(text), size);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = all[i];
    if (c == '"') {
      const std::size_t open = i;
      for (++i; i < size && all[i] != '"'; ++i)
        if (all[i] == '\\') ++i;
      if (i >= size) break; // unterminated: the reader refuses the file
      const std::string_view body = all.substr(open + 1, i - open - 1);
      std::size_t next = i + 1;
      while (next < size &&
             (all[next] == ' ' || all[next] == '\t' || all[next] == '\n' || all[next] == '\r'))
        ++next;
      if (levels.empty()) continue;
      Level& at = levels.back();
      if (at.object && next < size && all[next] == ':') {
        at.key = unescape(body);
      } else if (at.image >= 0 && at.key == "uri") {
        std::string uri = unescape(body);
        if (!uri.starts_with("data:")) continue;
        result.dataUris.emplace_back(at.image, std::move(uri));
        // "" and spaces where the URI was.
        text[open + 1] = '"';
        std::fill(text + open + 2, text + i + 1, std::uint8_t(' '));
      }
    } else if (c == '{' || c == '[') {
      if (static_cast<int>(levels.size()) >= maxDepth) {
        result.ok = false;
        return result;
      }
      Level next;
      next.object = c == '{';
      if (levels.size() == 1 && levels[0].object && !next.object && levels[0].key == "images")
        next.imageList = true;
      if (!levels.empty() && levels.back().imageList && next.object)
        next.image = levels.back().elements++;
      levels.push_back(std::move(next));
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
    }
  }
  return result;
}

} // namespace tarn::q3d
