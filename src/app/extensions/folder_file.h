#pragma once
// Reading an extension's files from disk without ever waiting and without
// being led elsewhere: a file is opened without blocking (a pipe opens at
// once and is then refused) and only a regular file is read. Inside an
// extension folder every step of the path is opened from the one before it
// and no link is followed, so what was checked is what is read, whatever is
// renamed or swapped meanwhile.
#include <cstddef>
#include <functional>
#include <string>

namespace tarn::app {

struct FileRead {
  enum Status {
    Read,        // `bytes` holds the whole file
    Missing,     // nothing at the path, or a step of it is no folder
    ThroughLink, // a step of the path is a link
    Folder,      // the path names a folder
    Special,     // a pipe, device or socket; `kind` says which
    Unreadable,  // there, but it cannot be opened or read
  };
  Status status = Missing;
  std::string bytes;
  std::string kind;
};

// The file at `path`, links followed.
FileRead readRegularFile(const std::string& path);

// The file at `relative` ("/"-separated, lexically normal, no ".." and no
// root) inside `folder`; the folder itself may be reached through a link,
// nothing below it. `afterStep`, when given, is called once the folder
// (step 0) and each folder of the path below it (steps 1, 2, ...) is open.
FileRead readFolderFile(const std::string& folder, const std::string& relative,
                        const std::function<void(std::size_t step)>& afterStep = {});

} // namespace tarn::app
