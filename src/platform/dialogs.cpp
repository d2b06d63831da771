#include "platform/dialogs.h"

#include "core/base/log.h"

#include <algorithm>
#include <utility>

namespace tarn::platform {

namespace {

// zenity's filter: "Name | *.mp4 *.mov"; a "|" in the name would split it.
std::string filterArg(const FileFilter& filter) {
  std::string name = filter.name;
  std::replace(name.begin(), name.end(), '|', '/');
  std::string patterns;
  std::size_t start = 0;
  while (start <= filter.pattern.size()) {
    std::size_t end = filter.pattern.find(';', start);
    if (end == std::string::npos) end = filter.pattern.size();
    const std::string extension = filter.pattern.substr(start, end - start);
    if (!extension.empty()) {
      if (!patterns.empty()) patterns += ' ';
      patterns += extension == "*" ? extension : "*." + extension;
    }
    start = end + 1;
  }
  return "--file-filter=" + name + " | " + patterns;
}

void addFilters(std::vector<std::string>& argv, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters)
    argv.push_back(filterArg(filter));
}

} // namespace

std::vector<std::string> openDialogArgs(bool allowMany, const std::vector<FileFilter>& filters) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=Open"};
  if (allowMany) {
    argv.push_back("--multiple");
    // One path per line: "|", zenity's own separator, may be part of a name.
    argv.push_back("--separator=\n");
  }
  addFilters(argv, filters);
  return argv;
}

std::vector<std::string> saveDialogArgs(const std::string& defaultName,
                                        const std::vector<FileFilter>& filters) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                   "--title=Save"};
  if (!defaultName.empty()) argv.push_back("--filename=" + defaultName);
  addFilters(argv, filters);
  return argv;
}

std::vector<std::string> folderDialogArgs() {
  return {"zenity", "--file-selection", "--directory", "--title=Choose a Folder"};
}

FileDialogs::FileDialogs(ChildRunner runner) : runner_(std::move(runner)) {}

void FileDialogs::noteFailure(const std::string& why) {
  // A missing or failing zenity would otherwise be reported at every request.
  if (!failureNoted_.exchange(true)) core::logLine("dialog", why);
}

FileDialogs::~FileDialogs() {
  stop_ = true;
  waitAll();
}

int FileDialogs::open(int kind, bool allowMany, const std::vector<FileFilter>& filters) {
  return start(kind, openDialogArgs(allowMany, filters));
}

int FileDialogs::save(int kind, const std::string& defaultName,
                      const std::vector<FileFilter>& filters) {
  return start(kind, saveDialogArgs(defaultName, filters));
}

int FileDialogs::folder(int kind) {
  return start(kind, folderDialogArgs());
}

void FileDialogs::waitAll() {
  std::vector<Running> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(running_);
  }
  for (auto& entry : all)
    entry.thread.join();
}

int FileDialogs::start(int kind, std::vector<std::string> argv) {
  std::lock_guard lock(mutex_);
  // Threads of dialogs that have answered are joined here, so they never pile up.
  std::erase_if(running_, [](Running& entry) {
    if (!entry.done->load()) return false;
    entry.thread.join();
    return true;
  });
  // The dialogs do not hold the window, so a shortcut still reaches it while
  // one shows: a second would stack over the first and answer for the wrong
  // question.
  if (!running_.empty()) return 0;
  const int request = ++lastRequest_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, kind, request, argv = std::move(argv), done] {
    try {
      const ChildResult result = runner_(argv, stop_);
      // Closed: the next dialog may show, even before this one's answer is
      // read, since an answer may itself ask for another dialog.
      done->store(true);
      if (!result.started) {
        noteFailure("zenity could not be started");
      } else if (result.exitCode == 0) {
        // One path per line; a cancelled dialog prints nothing.
        std::size_t start = 0;
        const std::string& text = result.output;
        while (start < text.size()) {
          std::size_t end = text.find('\n', start);
          if (end == std::string::npos) end = text.size();
          if (end > start) pushDialogResult({kind, text.substr(start, end - start), request});
          start = end + 1;
        }
        // The loop may sleep until an event: the answer is one.
        wakeEventWait();
      } else if (result.exitCode != 1) {
        noteFailure("zenity ended with code " + std::to_string(result.exitCode));
      }
    } catch (const std::exception& error) {
      noteFailure(error.what());
    }
    done->store(true);
  });
  running_.push_back({std::move(thread), std::move(done)});
  return request;
}

} // namespace tarn::platform
