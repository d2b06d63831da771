#pragma once
// Whole files for the 3D code's decoders, with the size bounded first.
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::q3d {

// The whole file at a UTF-8 path, or empty when it cannot be opened, is no
// regular file (a FIFO, device or folder is never waited on), is empty, is
// larger than a 32-bit size or comes up short.
std::vector<std::uint8_t> readFileBytes(const std::string& utf8Path);

// From the last '.' to the end, dot included, lower-cased byte by byte; empty
// without a dot.
std::string lowerExtension(const std::string& path);

} // namespace tarn::q3d
