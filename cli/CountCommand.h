// tallyvane-count: reads the arguments, runs the count or the ledger command
// they ask for, asks "Save new values?" where it may and hands the answer to
// the tally.
#pragma once

#include <cstdio>

namespace tv {

// The whole program; returns the exit status.
int RunCountCommand(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace tv
