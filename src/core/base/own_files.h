#pragma once
// The program's own small files in its data folder: settings, the project
// library's lists, journals, extension storage, plug-in settings and the
// packages and libraries it unpacks. They hold the user's work and choices,
// so they are the user's alone (files 0600, folders 0700); and anything may
// have changed them since they were written, so they are read as outside
// input: bounded in size, regular files only.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarn::core {

// Makes `folder` with its missing parents; each folder made here is its
// owner's alone. Folders that exist already are left as they are.
bool createPrivateFolders(const std::filesystem::path& folder, std::error_code& error);

// Narrows an existing folder to its owner alone: only a real folder (no
// link) of this user's is changed. True when it is private afterwards.
bool narrowToOwner(const std::filesystem::path& folder);

// Writes the file whole or not at all (see atomic_file.h), its owner's
// alone also when it replaces a file others could read; the folders it
// needs are made private when missing. False with the reason otherwise.
bool writePrivateFile(const std::filesystem::path& file, std::string_view bytes,
                      std::string* error = nullptr);

// Appends to a file of its owner's alone, made when missing (emptied first
// with `restart`). A link at the path is not followed. False when the file
// cannot be opened or written.
bool appendPrivateFile(const std::filesystem::path& file, std::string_view bytes,
                       bool restart = false);

// What reading one of these files found.
struct OwnFile {
  enum State { Missing, Read, Damaged };
  State state = Missing;
  std::string text;    // Read: the whole file
  std::string problem; // Damaged: why it was not taken, for the log
};

// The whole file when it is a regular file of at most `maxBytes`; a folder,
// a device, a pipe (never waited on) or a longer file is Damaged.
OwnFile readOwnFile(const std::filesystem::path& file, std::size_t maxBytes);

// readOwnFile, then JSON text nested deeper than kMaxOwnJsonDepth is
// Damaged too, before any parser or recursive copy sees it.
OwnFile readOwnJsonFile(const std::filesystem::path& file, std::size_t maxBytes);

} // namespace tarn::core
