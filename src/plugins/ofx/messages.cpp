/*
 * Turns a plug-in's printf-style messages into records and passes them to one process-wide queue.
 * `message` and `setPersistentMessage` both build their record with `composeMessage`, which also
 * echoes it to standard error. Standing messages are kept by the owner's id, read from the effect
 * behind the handle.
 */
#include "plugins/ofx/messages.h"

#include "plugins/ofx/image_effect.h"
#include "plugins/ofx/suite_support.h"

#include <cstdio>
#include <cstring>

namespace tarn::ofx {

namespace {

using detail::answer;

platform::PluginMessageQueue& queue() {
  static platform::PluginMessageQueue q;
  return q;
}

// The plug-in's own format with its own arguments, as printf would.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string formatText(const char* format, va_list args) {
  // Longer text is cut: vsnprintf returns the length it wanted, so 3000 is brought down to the
  // 2047 bytes that were written. A formatting error gives empty text.
  char buffer[2048];
  const int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  if (n < 0) return {};
  return std::string(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}
#pragma GCC diagnostic pop

OfxStatus message(void* handle, const char* type, const char*, const char* format, ...) {
  va_list args;
  // va_start has to be in the variadic function itself, so the list is opened here and the lambda
  // borrows it.
  va_start(args, format);
  const OfxStatus status = answer([&]() -> OfxStatus {
    HostMessage record = composeMessage(handle, type, format, args);
    // Read before the record is moved into the queue below.
    const bool question = record.kind == "Question";
    // Log messages and empty texts go no further than standard error.
    if (record.kind != "Log" && !record.text.empty()) queue().postUnlessRepeated(std::move(record));
    return question ? kOfxStatReplyNo : kOfxStatOK;
  });
  va_end(args);
  return status;
}

OfxStatus setPersistentMessage(void* handle, const char* type, const char*, const char* format,
                               ...) {
  va_list args;
  va_start(args, format);
  const OfxStatus status = answer([&]() -> OfxStatus {
    // Unlike `message`, this passes on every kind, and empty text too.
    queue().postStanding(composeMessage(handle, type, format, args));
    return kOfxStatOK;
  });
  va_end(args);
  return status;
}

OfxStatus clearPersistentMessage(void* handle) {
  // Without a handle there is no owner to clear, which is not an error.
  if (!handle) return kOfxStatOK;
  queue().clearStanding(effectFromHandle(handle)->owner);
  return kOfxStatOK;
}

const OfxMessageSuiteV2 kMessageSuite = {message, setPersistentMessage, clearPersistentMessage};

} // namespace

// "OfxMessageError" gives "Error", "OfxMessage" alone gives an empty kind, and a type without the
// prefix is returned whole.
std::string messageKind(const char* type) {
  if (!type) return {};
  if (std::strlen(type) >= 10 && std::strncmp(type, "OfxMessage", 10) == 0) return type + 10;
  return type;
}

// Uses up `args`, so the caller must not read from it again. A handle that is not null must be an
// effect's.
HostMessage composeMessage(void* handle, const char* type, const char* format, va_list args) {
  HostMessage record;
  record.text = formatText(format, args);
  record.kind = messageKind(type);
  while (!record.text.empty() && (record.text.back() == '\n' || record.text.back() == ' '))
    record.text.pop_back();
  // Without a handle the record keeps its default owner and plug-in name.
  if (handle) {
    const ImageEffect& effect = *effectFromHandle(handle);
    record.owner = effect.owner;
    record.plugin = getText(effect.properties, "OfxPropLabel", 0);
  }
  std::fprintf(stderr, "[OFX %s] %s\n", record.kind.c_str(), record.text.c_str());
  return record;
}

std::vector<HostMessage> takeMessages() {
  return queue().take();
}

HostMessage persistentMessage(core::ObjectId owner) {
  return queue().standing(owner);
}

// Always queues, even when the same text was posted before.
void postHostMessage(const HostMessage& message) {
  if (message.owner != 0) queue().setStanding(message);
  queue().post(message);
}

const OfxMessageSuiteV2* messageSuite() {
  return &kMessageSuite;
}

} // namespace tarn::ofx
