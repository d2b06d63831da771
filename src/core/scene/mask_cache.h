#pragma once
// The cache of AI mask frames: each tracked object's frames in one ".qmask"
// file, frames not yet written held in memory, the last decoded frames kept
// ready, and the two small texts the AI Mask effect stores its tracks and
// picked points in.
#include "core/base/time.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::core::aimask {

inline constexpr std::size_t kMaskSide = 256;
inline constexpr std::size_t kMaskBytes = kMaskSide * kMaskSide;
inline constexpr std::size_t kFeatureCount = 256;
// The uncompressed form of a frame: score, features, mask.
inline constexpr std::size_t kEncodedFrameBytes = 4 + kFeatureCount * 4 + kMaskBytes;

struct MaskFrame {
  std::vector<std::int8_t> mask; // 256 rows of 256 logits × 8
  std::int32_t score = 0;        // 0 or less shows no mask
  std::array<float, kFeatureCount> features{};
};

struct Op {
  std::string key;
  std::int64_t first = 0;
  std::int64_t last = 0;
};

struct Prompt {
  double x = 0;
  double y = 0;
  std::int32_t label = 0; // 0 … 3
};

// Where the files live; empty (the default) means no file is read or written.
void setFolder(const std::string& folder);
std::string folder();

void putFrame(const std::string& key, std::int64_t frame, MaskFrame mask);
// Writes the key's pending frames into its file, carrying the others over.
// False keeps the pending frames and the old file.
bool flush(const std::string& key);
std::shared_ptr<const MaskFrame> frame(const std::string& key, std::int64_t frame);
bool hasFrame(const std::string& key, std::int64_t frame);
// Deletes the files of keys not kept (and partial files) from the folder.
void trim(const std::vector<std::string>& keep);

// Every distinct "am" + 16 hexadecimal digits in the text, sorted.
std::vector<std::string> keysIn(const std::string& text);
std::string newKey();
// Keys name files, so only keys of the generated form reach the disk.
bool isFileKey(const std::string& key);

// The layer whose AI mask is shown as an overlay for picking (0 for none);
// scene evaluation marks that layer's AI Mask effect.
void setOverlay(ObjectId layer);
ObjectId overlayLayer();

std::vector<Op> parseOps(const std::string& text);
std::string formatOps(const std::vector<Op>& ops);
std::map<std::int64_t, std::vector<Prompt>> parsePrompts(const std::string& text);
std::string formatPrompts(const std::map<std::int64_t, std::vector<Prompt>>& prompts);
// The latest op in the list that covers the frame and has it.
std::optional<Op> findOp(const std::vector<Op>& ops, std::int64_t frame);

} // namespace tarn::core::aimask
