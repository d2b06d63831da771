#pragma once
// Where a glTF model's parts may come from. Buffer and image files are read
// from the model's own folder only, whatever the URIs in the file say, and
// pictures inside data URIs are taken from the JSON text before the reader
// sees it, so that one bad picture costs its texture and not the model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarn::q3d {

// The regular file that `path` names once every link is followed, when it
// lies inside `folder` (also after links); empty otherwise, with the reason
// in `why`. Only the file system's records are looked at: nothing is
// opened, so a FIFO or a device never blocks the caller.
std::string fileInModelFolder(const std::string& folder, const std::string& path,
                              std::string* why = nullptr);

// The data URIs of the images of a glTF JSON text, each with its image's
// index, found in one pass over the text.
struct JsonImageUris {
  bool ok = true; // false: nested deeper than `maxDepth`
  std::vector<std::pair<int, std::string>> dataUris;
};

// Reads the JSON text of a glTF file and blanks every image "uri" that is a
// data URI in place (to "" padded with spaces: the text stays valid JSON of
// the same length), handing the URIs back. Nesting deeper than `maxDepth`
// stops the scan with `ok` false: such a text is not for the reader.
JsonImageUris takeImageDataUris(std::uint8_t* text, std::size_t size, int maxDepth);

} // namespace tarn::q3d
