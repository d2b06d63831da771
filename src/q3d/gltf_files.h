#pragma once
// Where a glTF model's parts may come from: buffer and image files are read
// from the model's own folder only, whatever the URIs in the file say.
#include <string>

namespace tarn::q3d {

// The regular file that `path` names once every link is followed, when it
// lies inside `folder` (also after links); empty otherwise, with the reason
// in `why`. Only the file system's records are looked at: nothing is
// opened, so a FIFO or a device never blocks the caller.
std::string fileInModelFolder(const std::string& folder, const std::string& path,
                              std::string* why = nullptr);

} // namespace tarn::q3d
