/*
 * Holds two process-wide records, messages and effect timings, each with its own mutex. A posted
 * message becomes a console record or counts up a recent equal one; only new ones go on to the
 * main loop's queue, while warnings and errors also become their instance's standing issue. Effect
 * timings are added here by instance id, whereas modifier timings live as atomic counters on the
 * registry's entries, so timings() joins both sources and resetTimings() clears both.
 */
#include "plugins/qlx/messages.h"

#include "plugins/qlx/registry_state.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>

namespace tarn::qlx {

namespace {

struct MessageState {
  std::mutex mutex;
  std::deque<ConsoleMessage> records;
  // Grows on every post, repeat and clear, so a reader can compare it with the value it last saw
  // to learn whether the records changed.
  std::uint64_t serial = 0;
  // The main loop's queue and each instance's last warning or error.
  platform::PluginMessageQueue queue{kPendingMessages};
};

MessageState& messageState() {
  // Allocated and never deleted, so code that still posts while static objects are destroyed finds
  // it alive.
  static auto* state = new MessageState;
  return *state;
}

struct EffectTiming {
  std::string plugin, entry;
  bool gpu = false;
  std::uint64_t count = 0;
  double total = 0, max = 0, last = 0;
  // Counted apart from count because a render may come without a GPU time; the GPU average divides
  // by this.
  std::uint64_t gpuCount = 0;
  double gpuTotal = 0, gpuMax = 0;
};

struct TimingState {
  std::mutex mutex;
  std::map<std::int64_t, EffectTiming> effects;
  std::atomic<bool> gpuTiming{false};
};

TimingState& timingState() {
  static auto* state = new TimingState;
  return *state;
}

const char* kindOf(int level, bool isLog) {
  if (isLog) return "Log";
  if (level == 2) return "Error";
  if (level == 1) return "Warning";
  return "Message";
}

} // namespace

double wallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void postMessage(const std::string& plugin, const std::string& entry, std::int64_t instanceId,
                 int level, const std::string& text, bool isLog) {
  const std::string kind = kindOf(level, isLog);
  HostMessage message{instanceId, plugin, kind, text};
  const double now = wallSeconds();
  MessageState& state = messageState();
  std::lock_guard lock(state.mutex);
  bool repeat = false;
  // Looks back from the newest record only, so an equal message further back than the window
  // starts a new record.
  const std::size_t newest = std::min(state.records.size(), kRepeatWindow);
  for (std::size_t i = 0; i < newest; ++i) {
    ConsoleMessage& record = state.records[state.records.size() - 1 - i];
    if (record.plugin == plugin && record.entry == entry && record.instanceId == instanceId &&
        record.kind == kind && record.text == text) {
      // The record keeps its place in the list but takes a new time and serial. The same text
      // posted three times in a row leaves one record with count 3.
      ++record.count;
      record.time = now;
      record.serial = ++state.serial;
      repeat = true;
      break;
    }
  }
  if (!repeat) {
    state.records.push_back({++state.serial, now, plugin, entry, instanceId, kind, text, 1});
    if (state.records.size() > kConsoleRecords) state.records.pop_front();
  }
  if (isLog || level == 0) {
    // A log line keeps the kind "Log" in the console only; the queue sees it as a plain message.
    message.kind = "Message";
    if (!repeat) state.queue.post(std::move(message));
    return;
  }
  // Set for repeats too, so an issue removed by clearIssues() returns when the plug-in raises it
  // again. Id 0 means no instance, as in crashes reported from runModify().
  if (instanceId != 0) state.queue.setStanding(message);
  if (!repeat) state.queue.post(std::move(message));
}

std::vector<HostMessage> takeMessages() {
  return messageState().queue.take();
}

std::vector<ConsoleMessage> messages() {
  MessageState& state = messageState();
  std::lock_guard lock(state.mutex);
  return {state.records.begin(), state.records.end()};
}

std::uint64_t messageSerial() {
  MessageState& state = messageState();
  std::lock_guard lock(state.mutex);
  return state.serial;
}

void clearMessages() {
  MessageState& state = messageState();
  std::lock_guard lock(state.mutex);
  state.records.clear();
  ++state.serial;
}

HostMessage issueFor(std::int64_t instanceId) {
  return messageState().queue.standing(instanceId);
}

void clearIssues(std::int64_t instanceId) {
  messageState().queue.clearStanding(instanceId);
}

void Bundle::reportCrash(const char* place, unsigned long code, std::int64_t instanceId,
                         const std::string& entryName) {
  // The exchange lets exactly one caller through, so threads crashing together in one bundle give
  // one message.
  if (crashed.exchange(true)) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "crashed (%s, code 0x%08lX) and is turned off until the next start",
                place ? place : "", code);
  postMessage(info.name.empty() ? info.library : info.name, entryName, instanceId, 2, text, false);
}

void recordTiming(const Entry& entry, std::int64_t instanceId, double ms, double gpuMs) {
  TimingState& state = timingState();
  std::lock_guard lock(state.mutex);
  EffectTiming& timing = state.effects[instanceId];
  if (timing.count == 0) {
    timing.plugin = entry.bundle ? entry.bundle->info.name : std::string();
    timing.entry = entry.displayName();
    timing.gpu = (entry.effect.flags & TARN_EFFECT_GPU) != 0;
  }
  ++timing.count;
  timing.total += ms;
  timing.max = std::max(timing.max, ms);
  timing.last = ms;
  // A negative gpuMs means that no GPU time was measured for this render.
  if (gpuMs >= 0) {
    ++timing.gpuCount;
    timing.gpuTotal += gpuMs;
    timing.gpuMax = std::max(timing.gpuMax, gpuMs);
  }
}

std::vector<TimingRow> timings() {
  std::vector<TimingRow> rows;
  {
    // The block releases the timing lock before the registry's is taken, so the two are never held
    // together here.
    TimingState& state = timingState();
    std::lock_guard lock(state.mutex);
    for (const auto& [id, t] : state.effects)
      rows.push_back({t.plugin, t.entry, id, t.gpu, t.count,
                      t.count ? t.total / double(t.count) : 0, t.max, t.last, t.gpuCount,
                      t.gpuCount ? t.gpuTotal / double(t.gpuCount) : 0, t.gpuMax});
  }
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& [type, entry] : reg.modifierEntries) {
    const std::uint64_t calls = entry->calls.load();
    if (calls == 0) continue;
    TimingRow row;
    row.plugin = entry->bundle->info.name;
    row.entry = entry->displayName();
    row.count = calls;
    // Nanoseconds to milliseconds: 3,000,000 ns over 2 calls gives 1.5 ms.
    row.avgMs = double(entry->totalNs.load()) / double(calls) / 1e6;
    row.maxMs = double(entry->maxNs.load()) / 1e6;
    rows.push_back(std::move(row));
  }
  return rows;
}

void resetTimings() {
  {
    TimingState& state = timingState();
    std::lock_guard lock(state.mutex);
    state.effects.clear();
  }
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& [type, entry] : reg.modifierEntries) {
    entry->calls = 0;
    entry->totalNs = 0;
    entry->maxNs = 0;
  }
}

bool timingEnabled() {
  return timingState().gpuTiming.load();
}
void setTimingEnabled(bool on) {
  timingState().gpuTiming.store(on);
}

} // namespace tarn::qlx
