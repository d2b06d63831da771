#pragma once
// The open, save and folder dialogs, shown by zenity on a thread of their
// own; each chosen path comes back as one FileDialog event of the window.
#include "platform/events.h"
#include "platform/process.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::platform {

std::vector<std::string> openDialogArgs(bool allowMany, const std::vector<FileFilter>& filters);
std::vector<std::string> saveDialogArgs(const std::string& defaultName,
                                        const std::vector<FileFilter>& filters);
std::vector<std::string> folderDialogArgs();

class FileDialogs {
public:
  // A dialog that cannot be shown is logged once for the life of this object.
  explicit FileDialogs(ChildRunner runner = runChild);
  // Closes dialogs still showing and joins their threads.
  ~FileDialogs();
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;

  // One dialog shows at a time: each returns 0, showing nothing, while an
  // earlier one has not answered. Otherwise the request's number (from 1),
  // which its answers carry, so an answer reaches only whoever asked.
  int open(int kind, bool allowMany, const std::vector<FileFilter>& filters);
  int save(int kind, const std::string& defaultName, const std::vector<FileFilter>& filters);
  int folder(int kind);
  // Blocks until every dialog asked so far has answered.
  void waitAll();

private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  int start(int kind, std::vector<std::string> argv);
  void noteFailure(const std::string& why);

  ChildRunner runner_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failureNoted_{false}; // the window's dialogs live as long as the run
  std::mutex mutex_;
  std::vector<Running> running_;
  int lastRequest_ = 0;
};

} // namespace tarn::platform
