/*
 * Runs a program as a child process, under the user nobody if asked, and returns its exit status
 * and what it printed. The parent makes a scratch folder and looks up the user before the fork;
 * the child redirects its streams, applies limits, user and folder, then becomes the program. The
 * parent polls until exit or deadline and reads the output files. The other helpers tell whether
 * switching users can work and prepare files for it.
 */
#include "tests/cli/RunProgram.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tv::test {

namespace {

// A file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The result lies in storage that a later lookup may overwrite.
const passwd* Nobody() { return getpwnam("nobody"); }

}  // namespace

std::string WhyNoUnprivilegedUser() {
  if (geteuid() != 0) return "not running as root, so cannot switch to the user nobody";
  if (!Nobody()) return "no user nobody on this machine";
  return "";
}

// The folder must end in a slash, as the file name is simply appended.
std::string NobodyCopy(const std::string& exe, const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string copy = folder + fs::path(exe).filename().string();
  fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy;
}

// Changes a symbolic link itself, not its target.
void GiveToNobody(const std::string& path) {
  const passwd* pw = Nobody();
  if (!pw || lchown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot give " + path + " to nobody");
}

ProgramResult RunProgram(const ProgramRun& run) {
  char tmpl[] = "/tmp/tallyvane-run-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  const std::string io = tmpl, out = io + "/out", err = io + "/err";
  const passwd* pw = run.asNobody ? Nobody() : nullptr;
  if (run.asNobody && !pw) throw std::runtime_error("no user nobody");
  const uid_t uid = pw ? pw->pw_uid : 0;
  const gid_t gid = pw ? pw->pw_gid : 0;

  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process group, so that a timeout ends everything it started.
    setpgid(0, 0);
    // Opened before the user changes, since mkdtemp's folder admits only its owner. Exit codes 95
    // to 99 each mark one failed step.
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr) ||
        !std::freopen("/dev/null", "r", stdin))
      _exit(97);
    if (run.addressSpace) {
      const rlimit lim{*run.addressSpace, *run.addressSpace};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(96);
    }
    // The user goes last: after setuid the process may no longer change its groups.
    if (pw && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(95);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(99);
    std::vector<char*> argv{const_cast<char*>(run.exe.c_str())};
    for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(98);
  }
  ProgramResult r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timedOut = true;
      // The negative number addresses the whole process group.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After a timeout or a fatal signal the status keeps its default.
  if (!r.timedOut && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = Slurp(out);
  r.err = Slurp(err);
  std::error_code ec;
  std::filesystem::remove_all(io, ec);
  return r;
}

}  // namespace tv::test
