/*
 * Runs the counting program as a child process with chosen streams, input, environment, user and
 * limits, and collects its exit status and output. RunCount prepares files, a pipe or a
 * pseudo-terminal in the parent, then forks, and the child wires up its streams before execv. The
 * parent either talks to the program through Converse or polls until a deadline, while a thread
 * may feed the input pipe. Output comes back from files in a temporary folder or from the
 * terminal's screen text. RunCountAtOnce takes a plainer path: it starts several runs first and
 * collects them afterwards.
 */
#include "tests/cli/CliRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv::test {

// The name is right-aligned in `width` columns and the count in four, so Line("a.log", 62, 1) is
// 57 spaces, "a.log", four spaces and "1".
std::string Line(const char* name, int width, long long n) { return FormatText("%*s %4lld\n", width, name, n); }

namespace {

// Talks to the terminal until the program ends: types the answer once the
// question shows, and gives up after 20 seconds.
std::string Converse(int master, pid_t pid, const std::string& typed, bool atOnce, int& status) {
  std::string screen;
  bool answered = false;
  if (atOnce) {
    (void)!write(master, typed.data(), typed.size());
    answered = true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 50 ms limit lets the loop go on to check for exit and for the deadline while the program
    // prints nothing.
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) screen.append(buf, size_t(n));
    }
    // The whole screen is searched, not just the last read, because the question may arrive split
    // over two reads.
    if (!answered && screen.find("Save new values? [y/N] ") != std::string::npos) {
      (void)!write(master, typed.data(), typed.size());
      answered = true;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The blocking waitpid after the kill reaps the child and fills in `status`, which RunCount
      // then turns into -1.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  for (;;) {  // what is left on the screen
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    ssize_t n = 0;
    // With a zero timeout this takes only what is already waiting. The program may have written
    // between the last read and its exit.
    if (poll(&p, 1, 0) <= 0 || (n = read(master, buf, sizeof buf)) <= 0) break;
    screen.append(buf, size_t(n));
  }
  return screen;
}

}  // namespace

bool PseudoTerminalAvailable() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  const bool ok = grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr &&
                  access(ptsname(master), R_OK | W_OK) == 0;
  close(master);
  return ok;
}

CmdResult RunCount(const CountRun& run) {
  TempDir io;
  const std::string out = io.Path() + "out", err = io.Path() + "err";
  std::vector<std::string> args = run.args;
  // Testing for the prefix finds both "--ini file" and "--ini=file".
  if (run.ownIni &&
      std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--ini", 0) == 0; })) {
    args.push_back("--ini");
    args.push_back(io.Path() + "Tallyvane.ini");
  }
  int master = -1;
  std::string slave;
  if (run.typed) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no terminal");
    slave = ptsname(master);
  }
  const std::string in = io.Path() + "in";
  int inPipe[2] = {-1, -1};
  if (run.input && !run.inputPipe) {
    FILE* f = std::fopen(in.c_str(), "wb");
    // fclose is checked as well, since buffered bytes may fail to reach the disk only at that
    // point.
    if (!f || std::fwrite(run.input->data(), 1, run.input->size(), f) != run.input->size() || std::fclose(f) != 0)
      throw std::runtime_error("cannot write " + in);
  }
  if (run.input && run.inputPipe && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  std::fflush(nullptr);  // else the child writes out this process's pending output once more
  const pid_t pid = fork();
  if (pid == 0) {
    // Only for runs without a terminal: setsid below makes a new group itself and would fail in a
    // process that already leads one.
    if (!run.typed) setpgid(0, 0);  // a timeout ends everything the program started
    // Codes 95 to 99 mark a setup step that failed before the program ran: 95 user, 96 address
    // space, 97 streams, 98 execv, 99 working folder. _exit leaves out the exit handlers and
    // buffers inherited from the test process.
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(99);
    auto place = [](int fd, int from) {
      // A descriptor already in its place must not reach the close below, which would shut the
      // stream just set up.
      if (from == fd) return;
      if (from < 0 || dup2(from, fd) != fd) _exit(97);
      close(from);
    };
    const bool terminal = run.typed.has_value();
    if (terminal) {
      // The new session has no controlling terminal yet, so the open that follows can give it this
      // one.
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
      if (tty < 0) _exit(97);
      termios mode{};
      if (tcgetattr(tty, &mode) == 0) {
        mode.c_oflag &= ~tcflag_t(OPOST);
        tcsetattr(tty, TCSANOW, &mode);
      }
      // Each stream gets its own duplicate, because `place` closes the descriptor it was given.
      if (run.terminal.in) place(0, dup(tty));
      if (run.terminal.out) place(1, dup(tty));
      if (run.terminal.err) place(2, dup(tty));
      close(tty);
      close(master);
    }
    if (!terminal || !run.terminal.in) {
      if (inPipe[0] >= 0) {
        close(inPipe[1]);
        place(0, inPipe[0]);
      } else {
        place(0, open(run.input ? in.c_str() : "/dev/null", O_RDONLY));
      }
    }
    if (!terminal || !run.terminal.err) place(2, open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!terminal || !run.terminal.out) {
      switch (run.output) {
        case Output::Captured: place(1, open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)); break;
        case Output::DevFull: place(1, open("/dev/full", O_WRONLY)); break;
        case Output::Closed: close(1); break;
      }
    }
    for (const auto& [name, value] : run.env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::vector<char*> argv{const_cast<char*>(run.exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Last, once the streams are open: the user may not reach the test's files.
    if (run.addressSpace) {
      // Soft and hard limits are set alike, and both carry over execv.
      const rlimit limit{*run.addressSpace, *run.addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(96);
    }
    // Groups go first and the user last: after setuid the process no longer has the right to
    // change its groups. When not started as root, the run keeps the current user.
    if (run.user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(run.user->second) != 0 || setuid(run.user->first) != 0))
      _exit(95);
    execv(argv[0], argv.data());
    _exit(98);
  }
  std::thread feeder;
  if (inPipe[0] >= 0) {
    // With the parent's copy gone, a write fails once the program's side has closed, instead of
    // waiting for a reader that never comes.
    close(inPipe[0]);
    // A pipe holds only a limited amount, so writing a large input from this thread could block
    // before the deadline loop starts.
    feeder = std::thread([fd = inPipe[1], &bytes = *run.input] {
      // A program that stops reading makes the write fail with EPIPE; the
      // signal stays with this thread, blocked, and is taken back.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += size_t(n);
      }
      // Closing the write end is what gives the program end of file.
      close(fd);
      const timespec now{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &now);
    });
  }
  int status = 0;
  std::string screen;
  bool timedOut = false;
  if (run.typed) {
    screen = Converse(master, pid, *run.typed, run.typeAtOnce, status);
    close(master);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        // The negative pid reaches the whole process group. The second kill covers a child that
        // has not yet made its group.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The thread borrows run.input, so it must finish before this function returns.
  if (feeder.joinable()) feeder.join();
  const bool terminal = run.typed.has_value();
  return {WIFEXITED(status) && !timedOut ? WEXITSTATUS(status) : -1,
          terminal && run.terminal.out ? screen : ReadFile(out), terminal && run.terminal.err ? screen : ReadFile(err),
          timedOut, screen};
}

std::vector<int> RunCountAtOnce(const std::vector<std::string>& args, int runs) {
  std::vector<char*> argv{const_cast<char*>("tallyvane-count")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  // Every run is started before the first wait, so that they can overlap.
  for (int i = 0; i < runs; ++i) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv(TALLYVANE_COUNT_EXE, argv.data());
      _exit(127);
    }
    pids.push_back(pid);
  }
  std::vector<int> statuses;
  // A run that ends early stays unreaped until its turn, which keeps the statuses in starting
  // order. There is no deadline here.
  for (const pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return statuses;
}

std::string CopyForEveryone(const std::string& folder) {
  namespace fs = std::filesystem;
  // The folder is joined as it stands, so it must end with a slash.
  const std::string copy = folder + "tallyvane-count";
  fs::copy_file(TALLYVANE_COUNT_EXE, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return copy;
}

}  // namespace tv::test
