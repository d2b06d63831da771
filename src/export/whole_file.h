#pragma once
// Output files written whole: each writer works on a temporary file of its
// own in the target folder and moves it over the target only once the file
// is finished, so a reader (or an older file of that name) never sees a half
// written one.
#include "media/writer.h"

#include <memory>
#include <string>

namespace tarn::render {

// A new, empty file beside `target` with a name no one else has; empty on
// failure, with the reason in `error`.
std::string makeTemporaryBeside(const std::string& target, std::string* error);
// Moves a finished temporary file over the target once it is on the disk;
// false with the reason (and the temporary file removed) when it cannot.
bool moveIntoPlace(const std::string& temporary, const std::string& target, std::string* error);

class WholeFileVideo {
public:
  // Null with the writer's reason when the file cannot be made.
  static std::unique_ptr<WholeFileVideo>
  create(const std::string& path, const media::VideoWriterSettings& settings, std::string* error);
  // Finishes the file and moves it into place when nobody did.
  ~WholeFileVideo();

  media::VideoWriter& writer() { return *writer_; }
  // Finishes the file and moves it over the target; a file that cannot be
  // finished is removed and the target stays as it was.
  bool finish(std::string* error);
  // Closes and removes the unfinished file; the target stays as it was.
  void discard();

private:
  WholeFileVideo() = default;
  std::unique_ptr<media::VideoWriter> writer_;
  std::string temporary_, target_;
  bool done_ = false;
};

class WholeFileSound {
public:
  static std::unique_ptr<WholeFileSound> create(const std::string& path, bool mp3,
                                                std::string* error);
  ~WholeFileSound();

  media::AudioWriter& writer() { return *writer_; }
  bool finish(std::string* error);
  void discard();

private:
  WholeFileSound() = default;
  std::unique_ptr<media::AudioWriter> writer_;
  std::string temporary_, target_;
  bool done_ = false;
};

} // namespace tarn::render
