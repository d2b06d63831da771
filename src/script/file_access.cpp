/*
 * Resolves paths given by scripts and decides whether a run may use them. requireFileAccess lets
 * fileAllowed compare the path's key with the keys of the picked files, then returns the canonical
 * path. Both steps go through canonicalFile, so different spellings of one file meet in the same
 * form.
 */
#include "script/file_access.h"

#include "script/readers.h"

#include <system_error>

namespace tarn::script {

namespace fs = std::filesystem;

fs::path canonicalFile(std::string_view path) {
  if (path.empty()) return {};
  fs::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  // Without an answer from the disk the path is tidied as text only: "/a/x/../b" becomes "/a/b",
  // with no links followed.
  if (ec) return absolute.lexically_normal();
  return canonical;
}

std::string fileKey(std::string_view path) {
  std::u8string text = canonicalFile(path).generic_u8string();
  std::string key(text.begin(), text.end());
#ifdef _WIN32
  key = toLower(key);
#endif
  return key;
}

namespace detail {

bool fileAllowed(const Api& api, std::string_view path) {
  if (api.filesAllowed) return true;
  if (path.empty()) return false;
  std::string key = fileKey(path);
  // The picked files' keys are worked out anew on each call.
  for (const std::string& picked : api.pickedFiles)
    if (!picked.empty() && fileKey(picked) == key) return true;
  return false;
}

} // namespace detail

fs::path requireFileAccess(const Api& api, std::string_view path) {
  if (!detail::fileAllowed(api, path))
    throw Error("this extension may only use files the user picks (it needs the \"files\" "
                "permission in its "
                "manifest): " +
                std::string(path));
  return canonicalFile(path);
}

} // namespace tarn::script
