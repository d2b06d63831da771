/*
 * Finds new places for missing files in one walk of the folder, however many paths are missing.
 * relinkSearch first groups the missing paths by file name, then collects the regular files whose
 * names fall in a group, and last lets relinkScore pick among the candidates of each path.
 * Backslashes count as slashes and ASCII case is ignored throughout, so a path saved on Windows
 * can match a file on another system.
 */
#include "core/io/relink.h"

#include <filesystem>
#include <string_view>

namespace tarn::core {

namespace fs = std::filesystem;

namespace {

std::string slashes(std::string_view path) {
  std::string s(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// ASCII letters folded; bytes of multi-byte characters stay as they are.
std::string foldAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Empty pieces are dropped, so leading, doubled and trailing slashes add nothing:
// "C:\Clips\\a.mov" gives "Clips" and "a.mov".
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  const std::string s = slashes(path);
  std::size_t i = 0;
  while (i <= s.size()) {
    const std::size_t j = s.find('/', i);
    const std::size_t end = j == std::string::npos ? s.size() : j;
    if (end > i) parts.emplace_back(s.substr(i, end - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  // Paths saved on Windows begin with a drive ("C:"), which is their root.
  if (!parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':') parts.erase(parts.begin());
  return parts;
}

std::string nameKey(std::string_view path) {
  const std::string s = slashes(path);
  const std::size_t slash = s.rfind('/');
  return foldAscii(slash == std::string::npos ? s : s.substr(slash + 1));
}

} // namespace

// The file names are dropped uncompared, since the search has already matched them.
// "D:/Shoot/Day1/a.mov" against "/mnt/shoot/day1/a.mov" scores 2: Day1 and Shoot agree, then the
// first path has no folders left.
int relinkScore(const std::string& missing, const std::string& candidate) {
  std::vector<std::string> a = components(missing);
  std::vector<std::string> b = components(candidate);
  if (!a.empty()) a.pop_back();
  if (!b.empty()) b.pop_back();
  int n = 0;
  while (!a.empty() && !b.empty() && foldAscii(a.back()) == foldAscii(b.back())) {
    a.pop_back();
    b.pop_back();
    ++n;
  }
  return n;
}

std::map<std::string, std::string> relinkSearch(const std::vector<std::string>& missing, const std::string& folder,
                                                std::size_t entryLimit) {
  // Holds pointers into the caller's vector, which must stay unchanged during the call.
  std::map<std::string, std::vector<const std::string*>> wanted;
  for (const std::string& m : missing) wanted[nameKey(m)].push_back(&m);
  std::map<std::string, std::string> result;
  if (wanted.empty()) return result;

  std::map<std::string, std::vector<std::string>> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
  std::size_t visited = 0;
  // An error ends the walk without throwing, and the files found up to then are still matched.
  // Folders count towards the limit too.
  for (; !ec && it != fs::recursive_directory_iterator() && visited < entryLimit; it.increment(ec)) {
    ++visited;
    std::error_code statusError;
    const fs::file_status status = it->symlink_status(statusError);
    if (statusError || !fs::is_regular_file(status)) continue;
    const std::string path = it->path().generic_string();
    auto w = wanted.find(nameKey(path));
    if (w != wanted.end()) found[w->first].push_back(path);
  }

  for (const auto& [key, paths] : wanted) {
    auto f = found.find(key);
    if (f == found.end()) continue;
    for (const std::string* m : paths) {
      const std::string* best = nullptr;
      // Starting at -1 lets a candidate with no shared folder win, so best is set whenever there
      // is a candidate. On a tie the first one met in the walk stays.
      int bestScore = -1;
      for (const std::string& candidate : f->second) {
        const int score = relinkScore(*m, candidate);
        if (score > bestScore) {
          best = &candidate;
          bestScore = score;
        }
      }
      result[*m] = fs::path(*best).lexically_normal().generic_string();
    }
  }
  return result;
}

} // namespace tarn::core
