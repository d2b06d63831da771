// Entry point of the extension packaging tool. Its commands arrive with the
// packaging code; until then it reports which build this is.
#include <cstdio>

int main() {
  std::printf("tarnx-sign %s\n", TARN_VERSION);
  return 0;
}
