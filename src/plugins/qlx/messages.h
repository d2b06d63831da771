#pragma once
// What the plug-ins and the host say while the program runs: the console's
// records, the queue the main loop drains each frame, each effect instance's
// last warning or error, and the render and modify timings.
#include "platform/plugin_messages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::qlx {

struct Entry;

// The hosts' shared record: `owner` is the effect instance's id.
using HostMessage = platform::PluginMessage;

struct ConsoleMessage {
  std::uint64_t serial = 0;
  double time = 0; // seconds since 1970-01-01 UTC
  std::string plugin;
  std::string entry;
  std::int64_t instanceId = 0;
  std::string kind;
  std::string text;
  std::int32_t count = 1;
};

struct TimingRow {
  std::string plugin;
  std::string entry;
  std::int64_t instanceId = 0;
  bool gpu = false;
  std::uint64_t count = 0;
  double avgMs = 0;
  double maxMs = 0;
  double lastMs = 0;
  std::uint64_t gpuCount = 0;
  double gpuAvgMs = 0;
  double gpuMaxMs = 0;
};

inline constexpr std::size_t kConsoleRecords = 2000;
inline constexpr std::size_t kPendingMessages = 256;
// A message equal to one of this many newest records counts as a repeat.
inline constexpr std::size_t kRepeatWindow = 20;

double wallSeconds();

void postMessage(const std::string& plugin, const std::string& entry, std::int64_t instanceId,
                 int level, const std::string& text, bool isLog);
std::vector<HostMessage> takeMessages();
std::vector<ConsoleMessage> messages();
std::uint64_t messageSerial();
void clearMessages();
HostMessage issueFor(std::int64_t instanceId);
void clearIssues(std::int64_t instanceId);

void recordTiming(const Entry& entry, std::int64_t instanceId, double ms, double gpuMs);
std::vector<TimingRow> timings();
void resetTimings();
bool timingEnabled();
void setTimingEnabled(bool on);

} // namespace tarn::qlx
