#pragma once
// Files are written whole or not at all: the bytes go to an exclusive
// temporary file beside the target ("<target>.tmp-XXXXXXXX"), are flushed to
// disk, and the file is renamed over the target. On any failure the temporary
// file is removed and the target keeps its old content.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

} // namespace tarn::core
