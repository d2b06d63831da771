// Entry point of the application. Until the application shell arrives it only
// reports which build this is.
#include "effects/descriptions/descriptions.h"

#include <cstdio>

int main() {
  // The script commands' effect list carries each effect's help text.
  tarn::effects::installEffectDescriber();
  std::printf("Tarn Orrery Lite %s\n", TARN_VERSION);
  return 0;
}
