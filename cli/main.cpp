#include <clocale>
#include <cstdio>

#include "cli/CliHost.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  return tv::RunCountCommand(argc, argv, stdout, stderr);
}
