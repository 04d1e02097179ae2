// Runs a program as a user would, with its standard streams caught in files,
// optionally as the unprivileged user "nobody", under an address-space limit,
// and always under a time limit so that a hang fails the test instead of CI.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace tv::test {

struct ProgramResult {
  int status = -1;        // exit status; -1 when killed or not run
  bool timedOut = false;
  std::string out, err;
};

struct ProgramRun {
  std::string exe;
  std::vector<std::string> args;
  std::string cwd;
  bool asNobody = false;
  std::optional<rlim_t> addressSpace;  // bytes, RLIMIT_AS
  int timeoutSeconds = 60;
};

ProgramResult RunProgram(const ProgramRun& run);

// Why the program cannot be run as "nobody" here, or "" when it can. The
// program must then be copied where that user may run it: see NobodyCopy.
std::string WhyNoUnprivilegedUser();

// A copy of the program in a folder of its own that every user may enter.
// Returns the copy's path; the folder is left for the caller's TempDir.
std::string NobodyCopy(const std::string& exe, const std::string& folder);

// Gives the file or folder to "nobody", who is then its owner.
void GiveToNobody(const std::string& path);

}  // namespace tv::test
