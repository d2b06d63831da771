#include "plugins/ofx/messages.h"

#include "plugins/ofx/image_effect.h"
#include "plugins/ofx/suite_support.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace tarn::ofx {

namespace {

using detail::answer;

struct MessageState {
  std::mutex mutex;
  std::vector<HostMessage> queue;
  std::map<core::ObjectId, std::string> lastText;
  std::map<core::ObjectId, HostMessage> persistent;
};

MessageState& state() {
  static MessageState s;
  return s;
}

// The plug-in's own format with its own arguments, as printf would.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string formatText(const char* format, va_list args) {
  char buffer[2048];
  const int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  if (n < 0) return {};
  return std::string(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}
#pragma GCC diagnostic pop

OfxStatus message(void* handle, const char* type, const char*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const OfxStatus status = answer([&]() -> OfxStatus {
    HostMessage record = composeMessage(handle, type, format, args);
    if (record.kind != "Log" && !record.text.empty()) {
      MessageState& s = state();
      std::lock_guard lock(s.mutex);
      auto [last, inserted] = s.lastText.try_emplace(record.owner, record.text);
      if (inserted || last->second != record.text) {
        last->second = record.text;
        s.queue.push_back(record);
      }
    }
    return record.kind == "Question" ? kOfxStatReplyNo : kOfxStatOK;
  });
  va_end(args);
  return status;
}

OfxStatus setPersistentMessage(void* handle, const char* type, const char*, const char* format,
                               ...) {
  va_list args;
  va_start(args, format);
  const OfxStatus status = answer([&]() -> OfxStatus {
    HostMessage record = composeMessage(handle, type, format, args);
    MessageState& s = state();
    std::lock_guard lock(s.mutex);
    HostMessage& entry = s.persistent[record.owner];
    if (entry.text == record.text && entry.kind == record.kind) return kOfxStatOK;
    entry = record;
    s.queue.push_back(std::move(record));
    return kOfxStatOK;
  });
  va_end(args);
  return status;
}

OfxStatus clearPersistentMessage(void* handle) {
  if (!handle) return kOfxStatOK;
  const core::ObjectId owner = effectFromHandle(handle)->owner;
  MessageState& s = state();
  std::lock_guard lock(s.mutex);
  s.persistent.erase(owner);
  return kOfxStatOK;
}

const OfxMessageSuiteV2 kMessageSuite = {message, setPersistentMessage, clearPersistentMessage};

} // namespace

std::string messageKind(const char* type) {
  if (!type) return {};
  if (std::strlen(type) >= 10 && std::strncmp(type, "OfxMessage", 10) == 0) return type + 10;
  return type;
}

HostMessage composeMessage(void* handle, const char* type, const char* format, va_list args) {
  HostMessage record;
  record.text = formatText(format, args);
  record.kind = messageKind(type);
  while (!record.text.empty() && (record.text.back() == '\n' || record.text.back() == ' '))
    record.text.pop_back();
  if (handle) {
    const ImageEffect& effect = *effectFromHandle(handle);
    record.owner = effect.owner;
    record.plugin = getText(effect.properties, "OfxPropLabel", 0);
  }
  std::fprintf(stderr, "[OFX %s] %s\n", record.kind.c_str(), record.text.c_str());
  return record;
}

std::vector<HostMessage> takeMessages() {
  MessageState& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<HostMessage> out;
  out.swap(s.queue);
  return out;
}

HostMessage persistentMessage(core::ObjectId owner) {
  MessageState& s = state();
  std::lock_guard lock(s.mutex);
  const auto found = s.persistent.find(owner);
  return found == s.persistent.end() ? HostMessage{} : found->second;
}

void postHostMessage(const HostMessage& message) {
  MessageState& s = state();
  std::lock_guard lock(s.mutex);
  s.queue.push_back(message);
  if (message.owner != 0) s.persistent[message.owner] = message;
}

const OfxMessageSuiteV2* messageSuite() {
  return &kMessageSuite;
}

} // namespace tarn::ofx
