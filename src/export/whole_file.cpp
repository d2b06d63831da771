/*
 * Video and sound output share one life cycle here and differ only in the writer they hold.
 * `create` makes the temporary file, opens a writer on it and hands both over in one object; the
 * caller feeds `writer()` and then ends with `finish` or `discard`. Destroying an object whose
 * writer is still open finishes the file, so unwanted output must be discarded first.
 */
#include "export/whole_file.h"

#include "core/base/atomic_file.h"

#include <filesystem>
#include <system_error>

namespace tarn::render {
namespace {

namespace fs = std::filesystem;

// Takes the error code overload so that a failed removal does not throw; the result is dropped
// because callers report the writer's reason instead.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

} // namespace

std::string makeTemporaryBeside(const std::string& target, std::string* error) {
  std::error_code ec;
  const fs::path temporary = core::createTemporaryBeside(target, ec);
  if (temporary.empty()) {
    if (error) *error = "cannot create " + target + ": " + ec.message();
    return {};
  }
  return temporary.string();
}

bool moveIntoPlace(const std::string& temporary, const std::string& target, std::string* error) {
  std::error_code ec;
  if (core::moveIntoPlace(temporary, target, ec)) return true;
  if (error) *error = "cannot move the finished file to " + target + ": " + ec.message();
  return false;
}

std::unique_ptr<WholeFileVideo> WholeFileVideo::create(const std::string& path,
                                                       const media::VideoWriterSettings& settings,
                                                       std::string* error) {
  std::unique_ptr<WholeFileVideo> file(new WholeFileVideo);
  file->target_ = path;
  file->temporary_ = makeTemporaryBeside(path, error);
  if (file->temporary_.empty()) return nullptr;
  file->writer_ = media::createVideoWriter(file->temporary_, settings, error);
  if (!file->writer_) {
    // The destructor does nothing without a writer, so the temporary file has to be removed here.
    removeQuietly(file->temporary_);
    return nullptr;
  }
  return file;
}

WholeFileVideo::~WholeFileVideo() {
  // `writer_` is null after `finish`, `discard` or a failed `create`, so this runs only for a file
  // nobody ended.
  if (writer_) finish(nullptr);
}

bool WholeFileVideo::finish(std::string* error) {
  // A repeated call, or one after `discard`, does no work and returns true; only the first call
  // reports how the file ended.
  if (done_) return true;
  done_ = true;
  std::string why;
  const bool finished = writer_->finish(&why);
  writer_.reset(); // the file is closed before it moves
  if (!finished) {
    removeQuietly(temporary_);
    if (error) *error = why;
    return false;
  }
  return moveIntoPlace(temporary_, target_, error);
}

void WholeFileVideo::discard() {
  if (done_) return;
  done_ = true;
  // Closed before the removal, since some systems refuse to delete an open file.
  writer_.reset();
  removeQuietly(temporary_);
}

std::unique_ptr<WholeFileSound> WholeFileSound::create(const std::string& path, bool mp3,
                                                       std::string* error) {
  std::unique_ptr<WholeFileSound> file(new WholeFileSound);
  file->target_ = path;
  file->temporary_ = makeTemporaryBeside(path, error);
  if (file->temporary_.empty()) return nullptr;
  file->writer_ = media::createAudioWriter(file->temporary_, mp3, error);
  if (!file->writer_) {
    removeQuietly(file->temporary_);
    return nullptr;
  }
  return file;
}

WholeFileSound::~WholeFileSound() {
  if (writer_) finish(nullptr);
}

bool WholeFileSound::finish(std::string* error) {
  if (done_) return true;
  done_ = true;
  std::string why;
  const bool finished = writer_->finish(&why);
  writer_.reset();
  if (!finished) {
    removeQuietly(temporary_);
    if (error) *error = why;
    return false;
  }
  return moveIntoPlace(temporary_, target_, error);
}

void WholeFileSound::discard() {
  if (done_) return;
  done_ = true;
  writer_.reset();
  removeQuietly(temporary_);
}

} // namespace tarn::render
