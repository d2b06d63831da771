#pragma once
// Proxy files: half-size, intra-frame DNxHR copies of heavy videos that the
// viewer decodes faster than their sources. Which videos get one, the
// proxy's size, name and picture, the source stamp that tells whether a
// proxy still matches, and the transcoding itself (run on the proxy worker).
#include "media/video.h"

#include <functional>
#include <string>
#include <utility>

namespace tarn::media {

// Whether a video qualifies; the reason of a refusal goes into `reason` when given.
bool canProxy(const VideoInfo& info, std::string* reason = nullptr);

// Half the source size rounded up to even numbers, at least 256 × 120.
std::pair<int, int> proxySize(int width, int height);

// The 64-bit name hash's upper 32 bits as 8 lower-case hexadecimal digits.
std::string shortPathHash(const std::string& text);

// "<stem> <8 hex digits> Proxy.mov"; the digits hash the source's absolute,
// lexically normal path.
std::string proxyFileName(const std::string& sourcePath);

// Whether a file name has the proxy form, with or without its ".part".
bool isProxyFileName(const std::string& fileName);

// Whether a path names a proxy file (or its ".part") inside a folder named
// "Proxies": the only files the proxy code ever deletes.
bool isProxyPath(const std::string& path);

// "<bytes>:<last write time in 100 ns units since 1601>"; empty when either
// cannot be read.
std::string sourceStamp(const std::string& path);

// Each proxy pixel the rounded mean of a 2 × 2 source block (edges repeat),
// at the proxy size; 8-bit in, 8-bit out, 16-bit in, 16-bit out.
VideoFrame halveFrame(const VideoFrame& source);

// Progress gets the fraction written (0, 1] and answers false to stop.
using ProxyProgress = std::function<bool(double)>;

// Makes the proxy of `sourcePath` at `proxyPath`, written first as
// proxyPath + ".part". False with the reason in `error` on failure; no file
// is then left at the proxy path or the part path.
bool makeProxyFile(const std::string& sourcePath, const std::string& proxyPath,
                   const ProxyProgress& progress = {}, std::string* error = nullptr);

} // namespace tarn::media
