/*
 * Hands paths and addresses to xdg-open, and moves items into the trash with its own file
 * operations. The openers go through launch, which prefers the launcher set in the hook and
 * ignores whether the start succeeded. moveToRecycleBin chooses a trash folder on the item's own
 * device, prepares its two subfolders, writes the info record and moves the item last.
 */
#include "platform/shell.h"

#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::platform {

namespace fs = std::filesystem;

namespace {

void launch(std::vector<std::string> argv) {
  const Launcher* launcher = shellLauncher().get();
  if (launcher && *launcher)
    (*launcher)(argv);
  else
    launchChild(argv);
}

// A path that begins with "-" would read as an option of xdg-open.
std::string asArgument(const std::string& path) {
  // "-a.txt" becomes "./-a.txt", which names the same file; an absolute path is left as it is.
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// Escapes byte by byte for the Path line of the trash record and keeps the slashes: a space
// becomes %20, and a UTF-8 "é" becomes %C3%A9. The bytes must be unsigned, or those above 127
// would give a negative index into the digits.
std::string percentEncoded(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

dev_t deviceOf(const fs::path& path) {
  struct stat info {};
  // The nearest existing ancestor tells the drive of a folder not made yet.
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &info) == 0) return info.st_dev;
    // The parent of "/" is "/" itself, so without this test the loop would not end.
    if (p == p.parent_path()) break;
  }
  return dev_t(-1);
}

// The top of the mounted drive that holds `path`.
fs::path topOf(const fs::path& path, dev_t device) {
  // Climbs while the parent is still on the same device: with a drive mounted at /media/usb, the
  // file /media/usb/a/b.txt gives /media/usb.
  fs::path top = path;
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0 || info.st_dev != device) break;
    top = p;
    if (p == p.parent_path()) break;
  }
  return top;
}

bool makePrivateFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // create_directories also returns false for a folder that already exists, so the error and the
  // result on disk are examined instead.
  if (error || !fs::is_directory(folder, error)) return false;
  ::chmod(folder.c_str(), 0700);
  return true;
}

} // namespace

core::Hook<Launcher>& shellLauncher() {
  static core::Hook<Launcher> hook;
  return hook;
}

void openPath(const std::string& path) {
  launch({"xdg-open", asArgument(path)});
}

void openInShell(const std::string& path) {
  launch({"xdg-open", asArgument(path)});
}

void shellOpen(const std::string& text) {
  // Addresses only: an option-like text is not handed over.
  if (text.empty() || text[0] == '-') return;
  launch({"xdg-open", text});
}

void revealInExplorer(const std::string& path) {
  // The path is normalized as text, without resolving links: "/a/b/../c.txt" opens "/a". A bare
  // file name has no parent and opens the current folder.
  fs::path folder = fs::path(path).lexically_normal().parent_path();
  if (folder.empty()) folder = ".";
  launch({"xdg-open", asArgument(folder.string())});
}

bool moveToRecycleBin(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  fs::path target = fs::absolute(fs::path(path), error).lexically_normal();
  if (error) return false;
  // "/a/b/" has an empty last part and becomes "/a/b". The trash entry needs that name, and with
  // the slash left on, lstat would follow a link.
  if (!target.has_filename()) target = target.parent_path();
  struct stat info {};
  // A symbolic link is examined as itself, because rename moves the link and not what it points
  // to.
  if (::lstat(target.c_str(), &info) != 0) return false;

  // The home trash when the item lives on the home's drive, else the
  // drive's own "$top/.Trash-$uid".
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    data = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    data = std::string(home) + "/.local/share";
  fs::path trash;
  std::string recorded;
  // rename cannot cross file systems, so the home trash serves only items on its own device. It
  // records the absolute path.
  if (!data.empty() && deviceOf(fs::path(data) / "Trash") == info.st_dev) {
    trash = fs::path(data) / "Trash";
    recorded = target.string();
  } else {
    const fs::path top = topOf(target, info.st_dev);
    trash = top / (".Trash-" + std::to_string(::getuid()));
    // Relative to the top of the drive, "a/b.txt" for /media/usb/a/b.txt, so the record still
    // holds when the drive is mounted elsewhere.
    recorded = target.lexically_relative(top).string();
  }
  if (!makePrivateFolder(trash / "files") || !makePrivateFolder(trash / "info")) return false;

  const std::string name = target.filename().string();
  const std::string record =
      "[Trash Info]\nPath=" + percentEncoded(recorded) + "\nDeletionDate=" + deletionDate() + "\n";
  // Tries "b.txt", then "b.txt.1" up to "b.txt.999". O_EXCL makes creation fail on a name already
  // taken, even when another program claims it at the same moment; an error other than EEXIST ends
  // the attempt.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string entry = attempt == 0 ? name : name + "." + std::to_string(attempt);
    const fs::path infoPath = trash / "info" / (entry + ".trashinfo");
    // The info file claims the name before the item moves.
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = ::write(fd, record.data(), record.size()) == ssize_t(record.size());
    ::close(fd);
    // After a short write or a failed move the info file is deleted again, so no record stays
    // behind for an item that was not moved.
    if (written && ::rename(target.c_str(), (trash / "files" / entry).c_str()) == 0) return true;
    ::unlink(infoPath.c_str());
    return false;
  }
  return false;
}

} // namespace tarn::platform
