// herald: checks a signed message feed exactly as the application does,
// with the publisher key built into the program.
#include <iostream>
#include <string>
#include <vector>

#include "blocks/herald_cli.h"
#include "blocks/models/catalog.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = talvane::herald::run(args, talvane::MODELS_PUBKEY_HEX, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
