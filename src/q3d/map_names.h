#pragma once
// What a texture library's file name says about its picture: which kind of
// map it is (base colour, roughness, a normal map of either convention …)
// and which set of maps it belongs to (the words before the map word), so a
// folder of pictures can be read as a material without an index file.
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::q3d {

enum class MapKind : std::uint8_t {
  None = 0,
  BaseColor = 1,
  Roughness = 2,
  Metallic = 3,
  Normal = 4,   // convention not stated
  NormalGL = 5, // green up
  NormalDX = 6, // green down
  Occlusion = 7,
  Displacement = 8,
  Arm = 9, // occlusion, roughness and metalness packed in one picture
  Gloss = 10
};

// The kind of the file's map; on a match `setName` becomes the set's name
// (lower case, possibly empty), otherwise it is left as it was.
MapKind classifyMapName(const std::string& fileName, std::string& setName);

// The text before the last '.', or the whole name without one.
std::string fileStem(const std::string& name);
// Lower-cased byte by byte and cut at ' ', '-', '.' and '_'; no empty pieces.
std::vector<std::string> splitNameTokens(const std::string& text);
// Words that never name a map nor a set: picture formats, bit depths,
// quality and colour-space words, numbers and sizes such as "2k".
bool isSkippableToken(const std::string& token);
bool isNormalWord(const std::vector<std::string>& tokens, std::int32_t index);
// Byte-wise, A–Z only.
std::string toLower(std::string s);

} // namespace tarn::q3d
