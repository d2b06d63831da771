#pragma once
// Helpers shared by this folder's FFmpeg sources. Only forward declarations
// here, so the header stays light.
#include <string>
#include <string_view>

struct AVFormatContext;
struct AVIOInterruptCB;

namespace tarn::media::detail {

// FFmpeg's description of an error code (at most 63 characters).
std::string ffErrorText(int code);
// "step: description".
std::string ffStepError(std::string_view step, int code);

// The URL under which FFmpeg opens a path as a plain local file, whatever the
// path looks like ("http://…" is then a file name, not a download).
std::string localFileUrl(const std::string& path);

// Opens a media file for reading as a local file only: the file protocol
// alone is allowed, and only demuxers of an allow-list that read their own
// file and nothing else (no playlists, subtitle indexes or references).
// A path that is not a regular file is refused before anything opens it.
// Returns 0 or an FFmpeg error code; a refused path or format fills
// `refusal` and returns a negative code. With `interrupt`, reads of the
// opening and of the context it gives end (AVERROR_EXIT) once it answers
// non-zero.
int openLocalInput(AVFormatContext** ctx, const std::string& path, std::string* refusal,
                   const AVIOInterruptCB* interrupt = nullptr);

// Writes `text` into `error` when the caller gave one and it is still empty,
// so the first failure of a call is the one reported.
void keepFirstError(std::string* error, const std::string& text);
// Writes `text` into `error` when the caller gave one.
void setError(std::string* error, const std::string& text);

} // namespace tarn::media::detail
