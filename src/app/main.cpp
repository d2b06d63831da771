// Entry point of the application. Until the application shell arrives it only
// reports which build this is.
#include <cstdio>

int main() {
  std::printf("Tarn Orrery Lite %s\n", TARN_VERSION);
  return 0;
}
