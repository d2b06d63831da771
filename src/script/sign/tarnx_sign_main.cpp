// Entry point of the extension packaging tool.
#include "script/sign/command_line.h"

int main(int argc, char** argv) {
  return tarn::sign::main(argc, argv);
}
