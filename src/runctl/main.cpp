/*
 * Hands the arguments after the program name to RunProgram, whose result becomes the exit status.
 */
#include <string>
#include <vector>

#include "runctl/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return ossmek::RunProgram(arguments);
}
