// Ways to make the system refuse a write even to root, who ignores permission
// bits: a read-only mount, a full file system, an unprivileged user. Each
// says why it cannot be had on this machine, so the test can skip.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace tv::test {

// A mount over a test folder in this process's own mount namespace, so that
// nothing outside the test sees it; undone at the end of the scope.
class ScopedMount {
 public:
  // The folder itself, read-only.
  static ScopedMount ReadOnly(const std::string& folder);
  // An empty file system of that many bytes.
  static ScopedMount Tmpfs(const std::string& folder, size_t bytes);
  ScopedMount(ScopedMount&& o) noexcept : folder_(std::move(o.folder_)), why_(std::move(o.why_)) { o.folder_.clear(); }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount();
  // Empty when mounted; else why not.
  const std::string& Unavailable() const { return why_; }

 private:
  ScopedMount() = default;
  std::string folder_, why_;
};

// Takes every byte left on the file system that holds `folder`, with a file
// named "filler" in it; false when that file cannot be made.
bool FillFileSystem(const std::string& folder);

struct ChildOutcome {
  enum class Kind { Returned, Threw, Skipped, Crashed } kind;
  std::string text;  // the exception's message, or why it was skipped
};

// The user whose permission bits count: "nobody" for root, else this process's
// own; nullopt for root on a machine without nobody.
std::optional<std::pair<uid_t, gid_t>> Unprivileged();

// Runs body in a child process as Unprivileged(); skipped when there is no
// such user or it cannot reach folder.
ChildOutcome RunUnprivileged(const std::string& folder, const std::function<void()>& body);

// Runs saves, a loop that never ends by itself, in a child process, and kills
// it with SIGKILL after a wait of up to `most` microseconds drawn from rng:
// a save cut at any moment. False when the child ended before (it threw).
bool KilledWhileSaving(const std::function<void()>& saves, std::mt19937& rng, unsigned most = 20000);

}  // namespace tv::test
