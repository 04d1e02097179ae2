// Ctrl-C during a run: the program stops at once with status 130, keeps the
// lines of the files already done, and saves nothing even with --save.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

struct Finished {
  int status = -1;
  std::string out;
};

// Runs the program with its standard output in a file, sends SIGINT after
// `delay`, and waits up to 20 seconds for it to end (then kills it: status -1).
Finished InterruptAfter(const std::vector<std::string>& args, const std::string& outPath,
                        std::chrono::milliseconds delay) {
  std::vector<char*> argv;
  std::string exe = TALLYVANE_COUNT_EXE;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) ::_exit(99);
    ::dup2(out, 1);
    ::dup2(in, 0);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  Finished f;
  if (pid < 0) return f;
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGINT);
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(20)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return f;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  f.out = test::ReadFile(outPath);
  return f;
}

TEST(Interrupt, CtrlCStopsTheRunAndSavesNothing) {
  test::TempDir dir;
  const std::string logs = dir.MakeDir("logs");
  // A sparse file of 64 GiB: one line of zero bytes that takes many seconds
  // to read, so the run is still reading when it is interrupted.
  const std::string ini = dir.Path() + "Tallyvane.ini";
  dir.Write("Tallyvane.ini", "[General]\nSavecount=5\n");
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    dir.Write("logs/z.log", "");
    ASSERT_EQ(::truncate((logs + "z.log").c_str(), off_t(64) << 30), 0);
    const Finished f = InterruptAfter({"--folder", logs, "--save", "--ini", ini, "--jobs", jobs},
                                      dir.Path() + "out.txt", std::chrono::milliseconds(300));
    EXPECT_EQ(f.status, 130);
    EXPECT_EQ(f.out, "Count stopped\n");
    EXPECT_EQ(test::ReadFile(ini), "[General]\nSavecount=5\n");
    std::filesystem::remove(logs + "z.log");
  }
}

// Ctrl-C that comes while the save waits for the settings file's lock: the
// save is made, and the status says so (130 always means nothing was saved).
TEST(Interrupt, CtrlCDuringTheSaveDoesNotDenyIt) {
  test::TempDir dir;
  const std::string logs = dir.MakeDir("logs");
  dir.Write("logs/a.log", "GET /vadevid.exe/ HTTP/1.1\n");
  const std::string ini = dir.Write("Tallyvane.ini", "[General]\nSavecount=5\n");
  const int held = ::open(ini.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::close(held);
  });
  const Finished f = InterruptAfter({"--folder", logs, "--save", "--ini", ini}, dir.Path() + "out.txt",
                                    std::chrono::milliseconds(500));
  release.join();
  const std::string after = test::ReadFile(ini);
  EXPECT_NE(f.out.find("Current hit count is 6, saved hit count is 5"), std::string::npos) << f.out;
  EXPECT_EQ(f.status, 0) << after;
  EXPECT_NE(after.find("Savecount=6"), std::string::npos) << after;
}

}  // namespace
}  // namespace tv
