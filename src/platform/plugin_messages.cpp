/*
 * Collects plug-in messages from any thread until the main loop takes them. One mutex guards the
 * waiting list, the last text per owner and the standing message per owner. The latter two outlive
 * take(), so a repeat is still recognised after the queue has been emptied.
 */
#include "platform/plugin_messages.h"

#include <utility>

namespace tarn::platform {

PluginMessageQueue::PluginMessageQueue(std::size_t limit) : limit_(limit) {}

// The caller holds mutex_, which can't be locked twice. When full, the new message is lost and the
// older ones stay.
void PluginMessageQueue::queueLocked(PluginMessage message) {
  if (pending_.size() < limit_) pending_.push_back(std::move(message));
}

void PluginMessageQueue::post(PluginMessage message) {
  std::lock_guard lock(mutex_);
  queueLocked(std::move(message));
}

bool PluginMessageQueue::postUnlessRepeated(PluginMessage message) {
  std::lock_guard lock(mutex_);
  // The first message of an owner inserts its own text, so only "inserted" tells it from a repeat.
  // Texts A, A, B, A queue A, B, A.
  auto [last, inserted] = lastText_.try_emplace(message.owner, message.text);
  if (!inserted && last->second == message.text) return false;
  last->second = message.text;
  queueLocked(std::move(message));
  return true;
}

bool PluginMessageQueue::postStanding(PluginMessage message) {
  std::lock_guard lock(mutex_);
  PluginMessage& entry = standing_[message.owner];
  if (entry.text == message.text && entry.kind == message.kind) return false;
  entry = message;
  queueLocked(std::move(message));
  return true;
}

void PluginMessageQueue::setStanding(PluginMessage message) {
  std::lock_guard lock(mutex_);
  const std::int64_t owner = message.owner;
  standing_[owner] = std::move(message);
}

PluginMessage PluginMessageQueue::standing(std::int64_t owner) const {
  std::lock_guard lock(mutex_);
  const auto found = standing_.find(owner);
  return found == standing_.end() ? PluginMessage{} : found->second;
}

void PluginMessageQueue::clearStanding(std::int64_t owner) {
  std::lock_guard lock(mutex_);
  // After this, postStanding() accepts the same message again.
  standing_.erase(owner);
}

std::vector<PluginMessage> PluginMessageQueue::take() {
  std::lock_guard lock(mutex_);
  std::vector<PluginMessage> out;
  out.swap(pending_);
  return out;
}

} // namespace tarn::platform
