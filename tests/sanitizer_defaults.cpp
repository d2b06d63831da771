// Linked into every test program of a sanitizer build.

// libx265 keeps one block from each encoder it opens until the process
// ends; the encoders themselves are closed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}

// FFmpeg's decoder threads hand frames to the caller through atomics in the
// library's own code, which ThreadSanitizer does not see (the library is not
// built with it), so a buffer they allocated and the caller frees reads as
// a race. Races with a frame inside the libraries are theirs to answer for.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libavutil.so\nrace:libavcodec.so\n";
}
