/*
 * Prepares the process, then runs the count.
 */
#include <clocale>
#include <cstdio>

#include "cli/CountCommand.h"
#include "cli/Terminal.h"

int main(int argc, char** argv) {
  tv::HoldClosedStandardStreams();
  // Without this, the "C" locale stays.
  std::setlocale(LC_ALL, "");
  return tv::RunCountCommand(argc, argv, stdout, stderr);
}
