/*
 * Hands Run the arguments without the program name; its result becomes the exit status.
 */
#include "tools/velomark/cli.h"

#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return velomark::Run(args, std::cout, std::cerr);
}
