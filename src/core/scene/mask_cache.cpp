/*
 * Keeps masks by key and frame number in three stages: compressed frames waiting to be written, an
 * index into one file per key, and a short list of decoded frames. putFrame adds to the first,
 * flush merges waiting frames with those on disk into a new file, and frame searches the decoded
 * list, the waiting frames and then the file. All of this sits in one Cache behind one mutex. The
 * op and prompt texts are parsed and formatted here too, and findOp links them to the cache by
 * asking which frames exist.
 */
#include "core/scene/mask_cache.h"

#include "core/base/atomic_file.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>

namespace tarn::core::aimask {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kDecodedLimit = 48;
// Frame number (8 bytes), offset (8) and blob size (4).
constexpr std::size_t kRecordBytes = 20;
// Position of the index (8 bytes) and the closing "QMSK" (4).
constexpr std::uint64_t kTrailerBytes = 12;

// Where a compressed frame lies, in bytes from the start of the file.
struct Location {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// The state of one key. A frame can be in both maps; the pending one is newer and wins.
struct Entry {
  std::map<std::int64_t, std::vector<std::uint8_t>> pending;
  std::map<std::int64_t, Location> index;
  // Means the file has been tried, not that it was good.
  bool indexLoaded = false;
};

// The mutex is not recursive. The public functions take it, and helpers that receive a Cache&
// expect it to be held already, so a helper must not call a public function that locks.
struct Cache {
  std::mutex mutex;
  std::string folder;
  std::unordered_map<std::string, Entry> entries;
  // Most recently used first.
  std::list<std::pair<std::string, std::shared_ptr<const MaskFrame>>> decoded;
  ObjectId overlayLayer = 0;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

fs::path filePath(const Cache& c, const std::string& key, const char* suffix = ".qmask") {
  return fs::path(c.folder) / fs::path(key + suffix);
}

// Writes the lowest byte first whatever the machine's own order, so files can move between
// machines. The buffer must already reach at + sizeof(T).
template <typename T> void putLittle(std::vector<std::uint8_t>& out, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <typename T> T getLittle(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

// Packs a frame as score, features and mask, then compresses it. A mask of the wrong size is
// stored as zeros. If zlib fails the result is empty, which decode later turns into null.
std::vector<std::uint8_t> encode(const MaskFrame& frame) {
  std::vector<std::uint8_t> raw(kEncodedFrameBytes, 0);
  putLittle<std::uint32_t>(raw, 0, static_cast<std::uint32_t>(frame.score));
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    std::uint32_t bits;
    // Stores the exact bits of the number, with no rounding through text.
    std::memcpy(&bits, &frame.features[i], 4);
    putLittle<std::uint32_t>(raw, 4 + 4 * i, bits);
  }
  if (frame.mask.size() == kMaskBytes)
    std::memcpy(raw.data() + 4 + 4 * kFeatureCount, frame.mask.data(), kMaskBytes);
  // zlib needs the worst-case size up front and then sets `length` to the bytes really used.
  uLongf length = compressBound(kEncodedFrameBytes);
  std::vector<std::uint8_t> blob(length);
  if (compress2(blob.data(), &length, raw.data(), kEncodedFrameBytes, 6) != Z_OK) return {};
  blob.resize(length);
  return blob;
}

// The reverse of encode. Returns null unless the blob unpacks to exactly one frame's size, so the
// fixed offsets below stay inside the buffer.
std::shared_ptr<const MaskFrame> decode(const std::vector<std::uint8_t>& blob) {
  std::vector<std::uint8_t> raw(kEncodedFrameBytes);
  uLongf length = kEncodedFrameBytes;
  if (blob.empty() || uncompress(raw.data(), &length, blob.data(), blob.size()) != Z_OK ||
      length != kEncodedFrameBytes)
    return nullptr;
  auto frame = std::make_shared<MaskFrame>();
  frame->score = static_cast<std::int32_t>(getLittle<std::uint32_t>(raw.data()));
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    const auto bits = getLittle<std::uint32_t>(raw.data() + 4 + 4 * i);
    std::memcpy(&frame->features[i], &bits, 4);
  }
  frame->mask.resize(kMaskBytes);
  std::memcpy(frame->mask.data(), raw.data() + 4 + 4 * kFeatureCount, kMaskBytes);
  return frame;
}

// Reads the file's index once, checking every size and range against the
// file before trusting it.
void loadIndex(Cache& c, const std::string& key, Entry& entry) {
  // Without a folder the flag stays false, so the file is tried once a folder is set.
  if (entry.indexLoaded || c.folder.empty()) return;
  entry.indexLoaded = true; // also when what follows fails, so a bad file is not read again
  if (!isFileKey(key)) return;
  std::ifstream in(filePath(c, key), std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // The smallest complete file is 24 bytes: 8 of header, 4 of record count, 12 of trailer. This
  // also keeps the subtractions below from wrapping.
  if (end < static_cast<std::streamoff>(8 + 4 + kTrailerBytes)) return;
  const auto size = static_cast<std::uint64_t>(end);
  std::uint8_t trailer[kTrailerBytes];
  in.seekg(static_cast<std::streamoff>(size - kTrailerBytes));
  if (!in.read(reinterpret_cast<char*>(trailer), kTrailerBytes) ||
      std::memcmp(trailer + 8, "QMSK", 4) != 0)
    return;
  const auto indexAt = getLittle<std::uint64_t>(trailer);
  // The index begins after the header and leaves room for its count. In a 100-byte file it can
  // start from 8 to 84.
  if (indexAt < 8 || indexAt > size - kTrailerBytes - 4) return;
  std::uint8_t countBytes[4];
  in.seekg(static_cast<std::streamoff>(indexAt));
  if (!in.read(reinterpret_cast<char*>(countBytes), 4)) return;
  const auto declared = getLittle<std::uint32_t>(countBytes);
  // Records past the space before the trailer are not there: keep those that are.
  const std::uint64_t room = (size - kTrailerBytes - indexAt - 4) / kRecordBytes;
  // With 100 bytes and the index at 40, there is room for (100 - 12 - 40 - 4) / 20 = 2 records, so
  // a declared 5 is read as 2.
  const std::uint64_t count = std::min<std::uint64_t>(declared, room);
  const uLong largestBlob = compressBound(kEncodedFrameBytes);
  std::uint8_t record[kRecordBytes];
  for (std::uint64_t i = 0; i < count && in.read(reinterpret_cast<char*>(record), kRecordBytes);
       ++i) {
    const auto frameNumber = getLittle<std::int64_t>(record);
    const auto offset = getLittle<std::uint64_t>(record + 8);
    const auto blobSize = getLittle<std::uint32_t>(record + 16);
    // A blob lies between the header and the index and is no larger than zlib makes one.
    if (offset < 8 || blobSize > largestBlob || offset > indexAt || blobSize > indexAt - offset)
      continue;
    entry.index[frameNumber] = {offset, blobSize};
  }
}

// False when the file ends early. That leaves the stream in a failed state, which must be cleared
// before the next read.
bool readBlob(std::ifstream& in, const Location& at, std::vector<std::uint8_t>& blob) {
  blob.resize(at.size);
  in.seekg(static_cast<std::streamoff>(at.offset));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(blob.data()), at.size));
}

std::string decodedName(const std::string& key, std::int64_t frame) {
  return key + "#" + std::to_string(frame);
}

void dropDecoded(Cache& c, const std::string& name) {
  c.decoded.remove_if([&](const auto& item) { return item.first == name; });
}

} // namespace

// Accepts "am" followed by 16 lowercase hex digits, the form newKey makes. Dots and path
// separators are thus excluded, and files are opened only for keys that passed this test.
bool isFileKey(const std::string& key) {
  if (key.size() != 18 || key[0] != 'a' || key[1] != 'm') return false;
  return std::all_of(key.begin() + 2, key.end(),
                     [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// Changing the folder forgets what was read from the old one. Frames not yet written are kept and
// go to the new folder at the next flush; their old index is dropped because its offsets belong to
// another file.
void setFolder(const std::string& folder) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (folder == c.folder) return;
  c.folder = folder;
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    if (it->second.pending.empty()) {
      it = c.entries.erase(it);
    } else {
      it->second.index.clear();
      it->second.indexLoaded = false;
      ++it;
    }
  }
  c.decoded.clear();
}

std::string folder() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.folder;
}

// Holds the frame in memory until flush is called. Compression happens before the lock is taken,
// so other threads do not wait for it.
void putFrame(const std::string& key, std::int64_t frame, MaskFrame mask) {
  std::vector<std::uint8_t> blob = encode(mask);
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries[key].pending[frame] = std::move(blob);
  // A decoded copy of the earlier mask would otherwise still be returned by frame.
  dropDecoded(c, decodedName(key, frame));
}

// Writes the key's waiting frames. Having nothing to write counts as success, and so does having
// no folder, in which case the frames keep waiting. After a failure they also stay, so a later
// call can try again.
bool flush(const std::string& key) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = c.entries.find(key);
  if (found == c.entries.end() || found->second.pending.empty() || c.folder.empty()) return true;
  if (!isFileKey(key)) return false; // not a name the cache writes files under
  Entry& entry = found->second;
  // Frames may have been added before anything read the file: its frames
  // must be known to be carried over, or the new file would drop them.
  loadIndex(c, key, entry);
  std::error_code ec;
  fs::create_directories(fs::path(c.folder), ec);
  const fs::path target = filePath(c, key);
  std::map<std::int64_t, Location> index;
  // The callback reads the old file while the new one is being written, so the target may be
  // replaced only after it returns.
  const bool written = writeFileAtomically(target, [&](const ByteSink& sink) {
    // Counts every byte written and supplies the offsets in the index, so all output has to go
    // through `put`.
    std::uint64_t offset = 0;
    auto put = [&](const void* data, std::size_t size) {
      sink(std::string_view(static_cast<const char*>(data), size));
      offset += size;
    };
    auto putLittleValue = [&]<typename T>(T value) {
      char bytes[sizeof(T)];
      for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
      put(bytes, sizeof(T));
    };
    auto append = [&](std::int64_t frameNumber, const std::vector<std::uint8_t>& blob) {
      index[frameNumber] = {offset, static_cast<std::uint32_t>(blob.size())};
      put(blob.data(), blob.size());
    };
    // The mark and version fill 8 bytes, which makes 8 the lowest blob offset loadIndex accepts.
    put("QMSK", 4);
    putLittleValue(std::uint32_t{kVersion});
    // Carry the frames already in the file over. Those that can no longer be
    // read (the file gone or cut short) are dropped: holding the new frames
    // back for them would lose those too at exit.
    if (!entry.index.empty()) {
      std::ifstream in(target, std::ios::binary);
      std::vector<std::uint8_t> blob;
      for (const auto& [frameNumber, at] : entry.index) {
        if (!in.is_open()) break;
        // A waiting frame replaces the one in the file.
        if (entry.pending.count(frameNumber)) continue;
        if (readBlob(in, at, blob)) append(frameNumber, blob);
        // One failed read would make all later reads on this stream fail as well.
        in.clear();
      }
    }
    for (const auto& [frameNumber, blob] : entry.pending)
      append(frameNumber, blob);
    // The index follows the blobs because their offsets are known only now; the trailer tells
    // where it starts.
    const std::uint64_t indexAt = offset;
    putLittleValue(static_cast<std::uint32_t>(index.size()));
    for (const auto& [frameNumber, at] : index) {
      putLittleValue(std::int64_t{frameNumber});
      putLittleValue(std::uint64_t{at.offset});
      putLittleValue(std::uint32_t{at.size});
    }
    putLittleValue(indexAt);
    put("QMSK", 4);
  });
  if (!written) return false;
  // Memory changes only after the write succeeded, so the index always matches the file in place.
  entry.index = std::move(index);
  entry.indexLoaded = true;
  entry.pending.clear();
  return true;
}

// Null when the frame is absent or cannot be decoded. The returned frame is shared, so it outlives
// its removal from the decoded list.
std::shared_ptr<const MaskFrame> frame(const std::string& key, std::int64_t frameNumber) {
  if (key.empty()) return nullptr;
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  const std::string name = decodedName(key, frameNumber);
  for (auto it = c.decoded.begin(); it != c.decoded.end(); ++it) {
    if (it->first == name) {
      // Moves the hit to the front without copying, which keeps the last element the least
      // recently used.
      c.decoded.splice(c.decoded.begin(), c.decoded, it);
      return c.decoded.front().second;
    }
  }
  // Creates an entry for an unknown key too. It remembers that the file was tried, so repeated
  // misses do not open it again.
  Entry& entry = c.entries[key];
  loadIndex(c, key, entry);
  std::shared_ptr<const MaskFrame> result;
  if (auto p = entry.pending.find(frameNumber); p != entry.pending.end()) {
    result = decode(p->second);
  } else if (auto at = entry.index.find(frameNumber); at != entry.index.end()) {
    std::ifstream in(filePath(c, key), std::ios::binary);
    std::vector<std::uint8_t> blob;
    if (in && readBlob(in, at->second, blob)) result = decode(blob);
  }
  if (!result) return nullptr;
  c.decoded.emplace_front(name, result);
  // The 49th frame pushes out the one unused for longest.
  if (c.decoded.size() > kDecodedLimit) c.decoded.pop_back();
  return result;
}

// Consults the index and the waiting frames without decoding, so a frame listed here can still
// come back null from frame.
bool hasFrame(const std::string& key, std::int64_t frameNumber) {
  if (key.empty()) return false;
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  Entry& entry = c.entries[key];
  loadIndex(c, key, entry);
  return entry.pending.count(frameNumber) > 0 || entry.index.count(frameNumber) > 0;
}

// Deletes mask files whose key is not in `keep`, along with leftover temporary files. Keys with
// frames still waiting are passed over.
void trim(const std::vector<std::string>& keep) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.folder.empty()) return;
  const std::set<std::string> kept(keep.begin(), keep.end());
  std::error_code ec;
  fs::directory_iterator it(fs::path(c.folder), ec);
  if (ec) return;
  // Collected first and deleted afterwards, so the folder does not change while it is being
  // walked.
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // What an interrupted flush left (".part" from earlier versions).
    const bool part = (name.size() >= 5 && name.ends_with(".part")) || isTemporaryName(name);
    const bool mask = name.size() >= 6 && name.ends_with(".qmask");
    const std::string stem = name.substr(0, name.find('.'));
    if (!part && !(mask && !kept.count(stem))) continue;
    if (auto e = c.entries.find(stem); e != c.entries.end() && !e->second.pending.empty()) continue;
    doomed.push_back(it->path());
  }
  for (const auto& path : doomed) {
    fs::remove(path, ec);
    const std::string name = path.filename().string();
    // Drops the index of the deleted file. A later lookup starts anew.
    c.entries.erase(name.substr(0, name.find('.')));
  }
}

// Finds keys anywhere in a text by sliding an 18-character window; after a match it jumps past the
// whole key. The result is sorted and free of repeats.
std::vector<std::string> keysIn(const std::string& text) {
  std::set<std::string> keys;
  for (std::size_t i = 0; i + 18 <= text.size();) {
    const std::string candidate = text.substr(i, 18);
    if (isFileKey(candidate)) {
      keys.insert(candidate);
      i += 18;
    } else {
      ++i;
    }
  }
  return {keys.begin(), keys.end()};
}

// Uses its own mutex, since the generator is shared but has nothing to do with the cache's state.
std::string newKey() {
  static std::mutex mutex;
  static std::mt19937_64 generator;
  static bool seeded = false;
  std::lock_guard lock(mutex);
  if (!seeded) {
    std::random_device device;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    // Mixes the clock into the device's number, which may have fewer than 64 bits.
    generator.seed(static_cast<std::uint64_t>(device()) ^ now);
    seeded = true;
  }
  // Two letters, 16 digits and the closing zero take 19 bytes.
  char text[20];
  std::snprintf(text, sizeof text, "am%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

void setOverlay(ObjectId layer) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.overlayLayer = layer;
}

ObjectId overlayLayer() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.overlayLayer;
}

namespace {

// A decimal integer at the front of the text, as strtoll reads it (leading
// spaces, a sign); 0 when there is none.
std::int64_t leadingInt(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Empty pieces are kept: "a;;b" gives three, and an empty text gives one empty piece. The callers
// skip those.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

// The entire token must be a number, so "12px" fails. Unlike strtod, from_chars ignores the
// locale.
template <typename T> bool wholeNumber(std::string_view token, T& value) {
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  return ec == std::errc() && ptr == token.data() + token.size();
}

// Six significant digits, with a point in every locale. 0.12345678 is written as 0.123457, so a
// parsed value may differ slightly from the one formatted.
void appendGeneral(std::string& out, double v) {
  char buffer[32];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
  if (ec == std::errc()) out.append(buffer, ptr);
}

} // namespace

// Reads "key,first,last" pieces and skips those with a missing comma or an empty key.
// "k,9,3;bad;k,12,20" gives k 3 to 9 and k 12 to 20, since a reversed range is swapped.
std::vector<Op> parseOps(const std::string& text) {
  std::vector<Op> ops;
  for (const std::string& piece : split(text, ';')) {
    const std::size_t first = piece.find(',');
    if (first == std::string::npos || first + 1 >= piece.size()) continue;
    const std::size_t second = piece.find(',', first + 1);
    if (second == std::string::npos || first == 0) continue;
    Op op;
    op.key = piece.substr(0, first);
    // The substring still contains the second comma; the number ends there by itself.
    op.first = leadingInt(piece.substr(first + 1));
    op.last = leadingInt(piece.substr(second + 1));
    if (op.last < op.first) std::swap(op.first, op.last);
    ops.push_back(std::move(op));
  }
  return ops;
}

std::string formatOps(const std::vector<Op>& ops) {
  std::string out;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) out += ';';
    out += ops[i].key + "," + std::to_string(ops[i].first) + "," + std::to_string(ops[i].last);
  }
  return out;
}

// Reads "frame:x y label x y label" groups separated by "|". "12:0.5 0.25 1 0.3" gives one point
// at frame 12, as the leftover token does not make a triple.
std::map<std::int64_t, std::vector<Prompt>> parsePrompts(const std::string& text) {
  std::map<std::int64_t, std::vector<Prompt>> prompts;
  for (const std::string& piece : split(text, '|')) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string::npos) continue;
    const std::int64_t frameNumber = leadingInt(piece);
    std::vector<std::string_view> tokens;
    std::string_view rest(piece);
    rest.remove_prefix(colon + 1);
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(" \t\r\n");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
      tokens.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    std::vector<Prompt> points;
    for (std::size_t i = 0; i + 3 <= tokens.size(); i += 3) {
      Prompt p;
      // A malformed number ends this frame's list but keeps the points before it. A label outside
      // 0 to 3 drops just its own point.
      if (!wholeNumber(tokens[i], p.x) || !wholeNumber(tokens[i + 1], p.y) ||
          !wholeNumber(tokens[i + 2], p.label))
        break;
      if (p.label >= 0 && p.label <= 3) points.push_back(p);
    }
    // If a frame number appears twice, the later group with points replaces the earlier one.
    if (!points.empty()) prompts[frameNumber] = std::move(points);
  }
  return prompts;
}

std::string formatPrompts(const std::map<std::int64_t, std::vector<Prompt>>& prompts) {
  std::string out;
  for (const auto& [frameNumber, points] : prompts) {
    if (points.empty()) continue;
    // Tests the output, not the position, because frames without points are skipped and must not
    // leave a separator.
    if (!out.empty()) out += '|';
    out += std::to_string(frameNumber) + ":";
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i) out += ' ';
      appendGeneral(out, points[i].x);
      out += ' ';
      appendGeneral(out, points[i].y);
      out += ' ' + std::to_string(points[i].label);
    }
  }
  return out;
}

// Searches from the back, so later ops win where ranges overlap, but only if their mask exists.
// With A on 0 to 100 and then B on 50 to 60, frame 55 uses B, or A while B has no mask for it.
std::optional<Op> findOp(const std::vector<Op>& ops, std::int64_t frameNumber) {
  for (auto it = ops.rbegin(); it != ops.rend(); ++it)
    if (it->first <= frameNumber && frameNumber <= it->last && hasFrame(it->key, frameNumber))
      return *it;
  return std::nullopt;
}

} // namespace tarn::core::aimask
