// Runs the real tallyvane-count as a user would, with its output captured.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::test {

struct CmdResult {
  int status;  // the exit status, -1 when killed
  // What went to the files; for a stream on the terminal, the screen instead.
  std::string out, err;
  bool timedOut = false;
  std::string screen;  // every byte the program wrote to the terminal
};

// Where standard output goes when it is not on the terminal.
enum class Output { Captured, DevFull, Closed };

struct CountRun {
  std::vector<std::string> args;
  std::string cwd;  // empty: this process's
  std::string exe = TALLYVANE_COUNT_EXE;
  // Unless args name --ini, each run gets a settings file of its own, so that
  // no test reads or writes the one beside the built program.
  bool ownIni = true;
  // With it, the streams that `terminal` names share one pseudo-terminal, and
  // this is typed there once the question has appeared ("" types nothing).
  // Without it, or for a stream not named, standard input is /dev/null and the
  // others go to files. The terminal passes bytes through as written, with no
  // CR added before LF.
  std::optional<std::string> typed;
  struct {
    bool in = true, out = false, err = true;
  } terminal;
  Output output = Output::Captured;
  // Standard input holds these bytes (unless it is on the terminal), from a
  // file or, with inputPipe, a pipe that a thread of the test fills.
  std::optional<std::string> input;
  bool inputPipe = false;
  // Types `typed` at once instead of after the question.
  bool typeAtOnce = false;
  // Run as this user and group (see Unprivileged() in tests/support/Isolation.h).
  std::optional<std::pair<uid_t, gid_t>> user;
  // RLIMIT_AS in bytes: the program's whole address space.
  std::optional<rlim_t> addressSpace;
  // Environment changes for the program: a value sets, nullopt unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Then the program and all it started are killed, and the result says so.
  int timeoutSeconds = 60;
};

CmdResult RunCount(const CountRun& run);
// Whether this machine can open a pseudo-terminal (a bare chroot without
// /dev/pts cannot), which runs with typed input need.
bool PseudoTerminalAvailable();
inline CmdResult RunCount(const std::vector<std::string>& args, const std::string& cwd = "") {
  CountRun run;
  run.args = args;
  run.cwd = cwd;
  return RunCount(run);
}

// Starts `runs` copies of tallyvane-count with these arguments at once, every
// stream on /dev/null, and gives each one's exit status (-1 when it did not
// exit), in the order started.
std::vector<int> RunCountAtOnce(const std::vector<std::string>& args, int runs);

// A file or total line with its line end.
std::string Line(const char* name, int width, long long n);

// The program copied where the unprivileged user may run it, wherever the
// build is; its path.
std::string CopyForEveryone(const std::string& folder);

}  // namespace tv::test
