#pragma once
// The one form both plug-in hosts keep their messages in: the record of a
// message, the queue the main loop takes once per frame, and each effect
// instance's standing message, the one its controls show until it is
// cleared. Each host decides what its plug-ins' calls mean; the queue keeps
// what it is given, folds only where asked, and drops what exceeds its limit.
// Safe to call from any thread.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarn::platform {

struct PluginMessage {
  std::int64_t owner = 0; // the effect instance it concerns; 0 without
  std::string plugin;     // the plug-in's label
  std::string kind;       // "Message", "Warning", "Error", "Log", ...
  std::string text;
};

class PluginMessageQueue {
public:
  // `limit` bounds the messages waiting for the main loop.
  explicit PluginMessageQueue(std::size_t limit = std::numeric_limits<std::size_t>::max());

  // Queues the message unless the queue is full.
  void post(PluginMessage message);
  // Queues the message unless the last one posted this way for its owner had
  // the same text; false when it was folded so.
  bool postUnlessRepeated(PluginMessage message);
  // Makes the message its owner's standing one and queues it; false, and
  // nothing changes, when the standing message has the same kind and text.
  bool postStanding(PluginMessage message);
  // Makes the message its owner's standing one without queueing it.
  void setStanding(PluginMessage message);
  // A copy of the owner's standing message, or an empty record.
  PluginMessage standing(std::int64_t owner) const;
  void clearStanding(std::int64_t owner);
  // Moves the queue out, leaving it empty.
  std::vector<PluginMessage> take();

private:
  void queueLocked(PluginMessage message);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::vector<PluginMessage> pending_;
  std::map<std::int64_t, std::string> lastText_;
  std::map<std::int64_t, PluginMessage> standing_;
};

} // namespace tarn::platform
