// A library the second test binary needs, installed beside it in its
// bundle's binary folder and found nowhere else.
extern "C" __attribute__((visibility("default"))) const char* tarn_test_beside_text(void) {
  return "found beside the binary";
}
