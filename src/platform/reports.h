#pragma once
// Between the run log and the crash and hang reports; the platform's own.
#include <string>

namespace tarn::platform::detail {

// Records the calling thread as the UI thread and a heartbeat of it,
// installs the crash handler and starts the watchdog. `folder` ends in a separator.
void armReports(const std::string& folder);
// Stops and joins the watchdog; the crash handler stays.
void disarmReports();
// The descriptor the crash handler writes its log lines to; -1 for none.
void setCrashLogFd(int fd);

} // namespace tarn::platform::detail
