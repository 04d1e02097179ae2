/*
 * Sets up conditions under which writes fail or a process dies midway, without harming the test
 * process. The mounts share one private mount namespace, entered at the first request, and record
 * a failure in the returned object instead of throwing. The process helpers fork: one child gives
 * up root and reports over a pipe, the other is killed after a random wait.
 */
#include "tests/support/Isolation.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tv::test {

namespace {

std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Once per process: from here on, mounts stay inside it.
std::string PrivateNamespace() {
  // The static runs the set-up at the first call; later calls get the same answer, a failure
  // included.
  static const std::string why = [] {
    if (unshare(CLONE_NEWNS) != 0) return Why("cannot make a private mount namespace (needs root)");
    // A new namespace inherits shared propagation from its parent, so without this step mounts
    // could still spread outside.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Why("cannot make mounts private");
    return std::string();
  }();
  return why;
}

}  // namespace

ScopedMount ScopedMount::ReadOnly(const std::string& folder) {
  ScopedMount m;
  m.why_ = PrivateNamespace();
  if (!m.why_.empty()) return m;
  // Binding the folder onto itself makes it a mount of its own, which can turn read-only while the
  // rest of its file system stays writable.
  if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    m.why_ = Why("cannot bind-mount a folder");
    return m;
  }
  // Set before the remount, so that the destructor also undoes the bind mount when the remount
  // fails.
  m.folder_ = folder;
  if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    m.why_ = Why("cannot make a bind mount read-only");
  return m;
}

bool FillFileSystem(const std::string& folder) {
  const int fd = open((folder + "filler").c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  // Smaller and smaller writes, to the last byte.
  const std::string block(4096, 'f');
  // A failed or short write halves the size: 4096, 2048 and so on down to 1, then 0 ends the loop.
  for (size_t size = block.size(); size > 0; size /= 2)
    while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  close(fd);
  return true;
}

ScopedMount ScopedMount::Tmpfs(const std::string& folder, size_t bytes) {
  ScopedMount m;
  m.why_ = PrivateNamespace();
  if (!m.why_.empty()) return m;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    m.why_ = Why("cannot mount a tmpfs");
    return m;
  }
  m.folder_ = folder;
  return m;
}

ScopedMount::~ScopedMount() {
  // The folder is empty after a failed mount or a move, so a mount is undone once. Detaching works
  // even while files in it are still open.
  if (!folder_.empty()) umount2(folder_.c_str(), MNT_DETACH);
}

std::optional<std::pair<uid_t, gid_t>> Unprivileged() {
  if (geteuid() != 0) return std::pair{geteuid(), getegid()};
  const passwd* pw = getpwnam("nobody");
  if (!pw || pw->pw_uid == 0) return std::nullopt;
  return std::pair{pw->pw_uid, pw->pw_gid};
}

ChildOutcome RunUnprivileged(const std::string& folder, const std::function<void()>& body) {
  using K = ChildOutcome::Kind;
  const auto ids = Unprivileged();
  if (!ids) return {K::Skipped, "no user nobody to run as"};
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto report = [&](char kind, const std::string& text) {
      // The first byte carries the kind and the rest the text. _exit then ends the child without
      // running the exit handlers or flushing the stdio buffers copied from the parent.
      const std::string msg = kind + text;
      (void)!write(fds[1], msg.data(), msg.size());
      _exit(0);
    };
    // The order matters: once setuid has given up root, the groups can no longer be changed.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(ids->second) != 0 || setuid(ids->first) != 0))
      report('S', Why("cannot become nobody"));
    if (access(folder.c_str(), X_OK) != 0) report('S', Why(("the unprivileged user cannot reach " + folder).c_str()));
    try {
      body();
    } catch (const std::exception& e) {
      report('T', e.what());
    } catch (...) {
      report('T', "an exception that is not a std::exception");
    }
    report('R', "");
  }
  // While the parent held its own write end open, the read loop below would never see the end of
  // the pipe.
  close(fds[1]);
  std::string msg;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    msg.append(buf, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  // Reaped after the pipe is drained, since a child with a message larger than the pipe's buffer
  // would otherwise block in write and never exit.
  waitpid(pid, &status, 0);
  // The number is the raw wait status, so a child killed by signal 11 shows 11, or 139 with a core
  // dump.
  if (msg.empty()) return {K::Crashed, "child ended with status " + std::to_string(status)};
  const K kind = msg[0] == 'R' ? K::Returned : msg[0] == 'T' ? K::Threw : K::Skipped;
  return {kind, msg.substr(1)};
}

bool KilledWhileSaving(const std::function<void()>& saves, std::mt19937& rng, unsigned most) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    try {
      saves();
    } catch (...) {
    }
    // Reached when saves throws or returns; a normal exit makes the result false.
    _exit(1);
  }
  // The wait is 0 to most - 1 microseconds; most must not be 0, as it is the divisor.
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % most));
  // A child that has already ended keeps its pid until waitpid, so the signal cannot hit another
  // process, and its exit status stays as it was.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

}  // namespace tv::test
