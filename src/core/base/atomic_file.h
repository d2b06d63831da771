#pragma once
// Files are written whole or not at all: the bytes go to an exclusive
// temporary file beside the target ("<target>.tmp-XXXXXXXX"), are flushed to
// disk, the file is renamed over the target and the rename is flushed with
// its folder. On any failure the temporary file is removed and the target
// keeps its old content. A file that replaces another keeps its permissions.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarn::core {

// True once the target holds exactly `bytes`. Otherwise false, with the reason
// in *error (when given). The folder must exist.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         std::string* error = nullptr);

// The same, with the bytes made piece by piece: `produce` hands each piece to
// the sink it is given, and no piece need outlive that call, so a large text
// never has to exist whole. An exception from `produce` leaves the target as
// it was and is passed on to the caller.
using ByteSink = std::function<void(std::string_view)>;
bool writeFileAtomically(const std::filesystem::path& target,
                         const std::function<void(const ByteSink&)>& produce,
                         std::string* error = nullptr);

// How a write treats its target.
struct WriteOptions {
  // Off: an existing target (a link included) is left exactly as it is and
  // the write is refused with WriteOutcome::Exists; no moment sees it replaced.
  bool replace = true;
  // Readable and writable by its owner alone, also when it replaces a file
  // that others could read: for keys and certificates.
  bool ownerOnly = false;
};
enum class WriteOutcome { Written, Exists, Failed };
// The same as writeFileAtomically above, under the options; the reason of a
// failure in *error (when given).
WriteOutcome writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                 const WriteOptions& options, std::string* error = nullptr);
// And with the bytes made piece by piece, as above.
WriteOutcome writeFileAtomically(const std::filesystem::path& target,
                                 const std::function<void(const ByteSink&)>& produce,
                                 const WriteOptions& options, std::string* error = nullptr);

// For writers that open the file by name themselves (encoders, image
// writers): a new empty file beside `target` ("<target>.tmp-XXXXXXXX"),
// created exclusively with the permissions the target will have. Empty, with
// the system's reason in `error`, on failure; the caller words the message.
std::filesystem::path createTemporaryBeside(const std::filesystem::path& target,
                                            std::error_code& error);

// Makes a finished file the target: flushes it to disk, renames it over the
// target and flushes the folder. On failure the finished file is removed, the
// target keeps its old content and `error` holds the system's reason.
bool moveIntoPlace(const std::filesystem::path& finished, const std::filesystem::path& target,
                   std::error_code& error);

// Whether a file name is one of the temporary names above ("….tmp-" and eight
// hex digits), for caches that sweep what an interrupted write left.
bool isTemporaryName(std::string_view name);

// Writes all of `bytes` to an open file descriptor, going on after
// interruptions and short writes; false on the first error.
bool writeAllTo(int fd, std::string_view bytes);

} // namespace tarn::core
