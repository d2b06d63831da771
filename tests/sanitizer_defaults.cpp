// Linked into every test program of a sanitizer build.

// libx265 keeps one block from each encoder it opens until the process
// ends; the encoders themselves are closed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}
