#include "media/media_log.h"

#include "core/base/log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

namespace tarn::media {

namespace {

// FFmpeg hands a line over in pieces now and then; each thread gathers its
// own until the line ends.
thread_local std::string pending;

void onLibraryMessage(void* object, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char text[1024];
  int printPrefix = 0;
  av_log_format_line2(nullptr, level, format, args, text, sizeof text, &printPrefix);
  if (pending.empty() && object) {
    const AVClass* cls = *static_cast<AVClass* const*>(object);
    if (cls && cls->item_name) {
      pending = cls->item_name(object);
      pending += ": ";
    }
  }
  pending += text;
  if (pending.empty() || pending.back() != '\n') return;
  while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r'))
    pending.pop_back();
  if (!pending.empty()) core::logLine("media", pending);
  pending.clear();
}

} // namespace

void routeLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(onLibraryMessage); });
}

} // namespace tarn::media
