// The long life of a log folder, counted again and again with --new-only
// --save: lines appended whole and in halves, rotations by rename, by copy and
// truncate and by compression in every format, backups and older snapshots
// restored under other names, recompression, deletion of what was counted, and
// runs killed at random moments. After every run that ends, the saved count is
// the number of complete hit lines ever written: each once, whatever files it
// was copied, renamed or compressed into, and none lost to a killed run.
//
// The life is drawn from a seed, printed at the start; TALLYVANE_LIFE_SEED=N
// replays another one (the moments the kills land vary from run to run).
// `ctest -L life` runs these tests alone.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "counting/Decoders.h"
#include "state/IniFile.h"
#include "tests/Compress.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kDefaultSeed = 20090701;
// A hit is a download of x.zip that succeeded.
constexpr const char* kMatch1 = "/download/x.zip HTTP";
constexpr const char* kMatch2 = "\" 200";

std::optional<unsigned> LifeSeed() {
  const char* text = std::getenv("TALLYVANE_LIFE_SEED");
  if (!text || !*text) return kDefaultSeed;
  char* end = nullptr;
  errno = 0;
  const unsigned long seed = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || seed > 0xffffffffUL) return std::nullopt;
  return unsigned(seed);
}

const char* Extension(Compression format) {
  switch (format) {
    case Compression::Gzip: return ".gz";
    case Compression::Zstd: return ".zst";
    case Compression::Xz: return ".xz";
    case Compression::Bzip2: return ".bz2";
    default: return "";
  }
}
constexpr Compression kFormats[] = {Compression::Gzip, Compression::Bzip2, Compression::Xz, Compression::Zstd};

// The bytes up to and with the last line feed: the complete lines.
size_t CompleteLength(const std::string& text) {
  const size_t at = text.rfind('\n');
  return at == std::string::npos ? 0 : at + 1;
}

// The 70 lines a load balancer's health checks leave at the top of every new
// log of every site, the same bytes each day; not hits.
std::string HealthCheckLines() {
  std::string s;
  for (int i = 1; i <= 70; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "10.0.0.%d - - [01/Jul/2009:00:00:00 +0000] \"GET /healthz HTTP/1.1\" 200 2\n", i);
    s += line;
  }
  return s;
}

// A file of the folder as the test knows it.
struct LogFile {
  std::string base;  // its name without the compression's extension
  Compression format = Compression::None;
  int site = 0;
  int stream = 0;    // the log whose bytes it holds (a prefix of them)
  std::string text;  // what it holds, decoded
  std::string Name() const { return base + Extension(format); }
};

struct Site {
  std::string prefix;
  // File ids, [0] the log being written (-1 until it is created), [i] the
  // generation `.i`.
  std::vector<int> gens{-1};
  // A last line written in part: the file holding it (wherever it was renamed
  // to; -1: none), the rest of it, and whether it is a hit of date `date`.
  int pendingFile = -1;
  std::string pendingRest, pendingDate;
  bool pendingHit = false;
};

struct Snapshot {
  std::string bytes;  // as on disk
  LogFile file;
};

struct Ran {
  bool killed = false;
  bool hung = false;
  int status = -1;
  std::string out, err;
  double ms = 0;
};

class Life {
 public:
  Life(unsigned seed, std::vector<std::string> prefixes, std::string mask, bool sharedHead)
      : seed_(seed), rng_(seed), mask_(std::move(mask)), sharedHead_(sharedHead) {
    for (std::string& p : prefixes) {
      sites_.emplace_back();
      sites_.back().prefix = std::move(p);
    }
  }

  // `runs` runs with 0 to 3 events of the folder's life before each.
  void Live(int runs) {
    for (run_ = 1; run_ <= runs; ++run_) {
      for (unsigned n = Below(4); n > 0; --n) Event();
      if (!Count(Below(4) == 0)) return;
    }
    // A last run that is not killed sees everything.
    if (!Count(false)) return;
    std::printf("life of seed %u: %d runs, %d killed, %lld hits in %d logs, %zu files at the end\n", seed_, runs,
                killed_, written_, int(counted_.size()), files_.size());
  }

 private:
  unsigned Below(unsigned n) { return unsigned(rng_() % n); }
  std::string Path(const LogFile& f) const { return logs_ + f.Name(); }
  std::string GenBase(const Site& s, size_t gen) const {
    return s.prefix + "access.log" + (gen == 0 ? "" : "." + std::to_string(gen));
  }
  int NewStream() {
    counted_.push_back(0);
    return int(counted_.size()) - 1;
  }
  void Note(const std::string& what) {
    history_.push_back("run " + std::to_string(run_) + ": " + what);
    if (history_.size() > 60) history_.pop_front();
  }

  // --- the server writing -------------------------------------------------

  // A Common Log Format line a few seconds after the one before; a hit adds
  // to what the saved count must reach once the line is complete.
  std::string LogLine(bool hit, std::string* date) {
    clock_ += std::time_t(1 + Below(40));
    std::tm t{};
    gmtime_r(&clock_, &t);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Requests that hold one of the match texts or neither, never both.
    static const char* const kMisses[] = {
        "GET /index.html HTTP/1.1\" 200",      "GET /download/x.zip HTTP/1.1\" 404",
        "GET /download/x.zip HTTP/1.1\" 206",  "GET /download/x.zip.sha256 HTTP/1.1\" 200",
        "GET /download/ HTTP/1.1\" 200",       "POST /download/x.zip HTTP/1.1\" 405",
        "GET /images/logo.png HTTP/1.1\" 304", "GET /download/x.zip?mirror=2 HTTP/1.1\" 200",
    };
    const char* request = hit ? "GET /download/x.zip HTTP/1.1\" 200" : kMisses[Below(8)];
    ++lines_;
    char line[256];
    std::snprintf(line, sizeof line,
                  "198.51.100.%d - - [%02d/%s/%04d:%02d:%02d:%02d +0000] \"%s %u \"-\" \"fetch/2.%lld\"\n",
                  int(lines_ % 254 + 1), t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                  request, 100 + Below(90000), lines_);
    char day[40];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    *date = day;
    return line;
  }
  void Completed(bool hit, const std::string& date) {
    if (!hit) return;
    ++written_;
    if (date > latest_) latest_ = date;
  }
  // The next day starts a few minutes after midnight.
  void NextDay() { clock_ = (clock_ / 86400 + 1) * 86400 + std::time_t(Below(600)); }

  void AppendToDisk(LogFile& f, const std::string& bytes) {
    const int fd = ::open(Path(f).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + Path(f));
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) throw std::runtime_error("cannot write " + Path(f));
      at += size_t(n);
    }
    ::close(fd);
    f.text += bytes;
  }

  // The server ends a line it began, in the file it began it in, whatever
  // that is called now.
  void FinishPending(Site& s) {
    if (s.pendingFile < 0) return;
    LogFile& f = files_.at(s.pendingFile);
    AppendToDisk(f, s.pendingRest);
    Completed(s.pendingHit, s.pendingDate);
    Note("finish the last line of " + f.Name());
    s.pendingFile = -1;
  }
  int CreateLive(Site& s, int site) {
    LogFile f;
    f.base = GenBase(s, 0);
    f.site = site;
    f.stream = NewStream();
    test::WriteFile(logs_ + f.base, "");
    const int id = nextId_++;
    files_.emplace(id, std::move(f));
    s.gens[0] = id;
    return id;
  }
  // `lines` complete lines, about one in five a hit, and then, with `half`,
  // the first part of one more.
  void Append(int site, unsigned lines, bool half) {
    Site& s = sites_[size_t(site)];
    FinishPending(s);
    LogFile& f = files_.at(s.gens[0] >= 0 ? s.gens[0] : CreateLive(s, site));
    std::string bytes = sharedHead_ && f.text.empty() ? HealthCheckLines() : std::string();
    std::string date;
    for (unsigned i = 0; i < lines; ++i) {
      const bool hit = Below(5) == 0;
      bytes += LogLine(hit, &date);
      Completed(hit, date);
    }
    if (half) {
      s.pendingHit = Below(3) == 0;
      const std::string line = LogLine(s.pendingHit, &s.pendingDate);
      const size_t cut = 1 + Below(unsigned(line.size() - 1));
      bytes += line.substr(0, cut);
      s.pendingRest = line.substr(cut);
      s.pendingFile = s.gens[0];
    }
    AppendToDisk(f, bytes);
    Note("append " + std::to_string(lines) + " lines" + (half ? " and half a line" : "") + " to " + f.Name());
  }

  // --- rotations ------------------------------------------------------------

  // Generations from `from` on move one up, the oldest first.
  void ShiftUp(Site& s, size_t from) {
    for (size_t g = s.gens.size(); g-- > from;) {
      LogFile& f = files_.at(s.gens[g]);
      const std::string old = Path(f);
      f.base = GenBase(s, g + 1);
      fs::rename(old, Path(f));
    }
  }
  bool Deletable(int id) const {
    const LogFile& f = files_.at(id);
    const bool pending = std::any_of(sites_.begin(), sites_.end(), [id](const Site& s) { return s.pendingFile == id; });
    return !pending && CompleteLength(f.text) <= counted_[size_t(f.stream)];
  }
  void Remove(int id) {
    Note("delete " + files_.at(id).Name());
    fs::remove(Path(files_.at(id)));
    files_.erase(id);
  }
  // Up to two oldest generations go once a run that ended counted them.
  void DeleteOldest(Site& s, size_t keep) {
    for (int n = 0; n < 2 && s.gens.size() > keep && Deletable(s.gens.back()); ++n) {
      Remove(s.gens.back());
      s.gens.pop_back();
    }
  }
  // The log is renamed to `.1`, the server goes on with a new one (created at
  // once or by its first line).
  bool RotateByRename(int site) {
    Site& s = sites_[size_t(site)];
    if (s.gens[0] < 0) return false;
    DeleteOldest(s, 8);
    Note("rotate " + GenBase(s, 0) + " by rename");
    ShiftUp(s, 0);
    s.gens.insert(s.gens.begin(), -1);
    if (Below(2) == 0) CreateLive(s, site);
    NextDay();
    return true;
  }
  // The log is copied to `.1` and truncated in place.
  bool RotateByCopyTruncate(int site) {
    Site& s = sites_[size_t(site)];
    if (s.gens[0] < 0) return false;
    if (s.pendingFile == s.gens[0]) FinishPending(s);
    DeleteOldest(s, 8);
    Note("rotate " + GenBase(s, 0) + " by copytruncate");
    ShiftUp(s, 1);
    LogFile& live = files_.at(s.gens[0]);
    LogFile copy = live;
    copy.base = GenBase(s, 1);
    fs::copy_file(Path(live), Path(copy));
    if (::truncate(Path(live).c_str(), 0) != 0) throw std::runtime_error("cannot truncate " + Path(live));
    live.text.clear();
    live.stream = NewStream();
    const int id = nextId_++;
    files_.emplace(id, std::move(copy));
    s.gens.insert(s.gens.begin() + 1, id);
    NextDay();
    return true;
  }
  void Store(LogFile& f, Compression format) {
    const std::string old = Path(f);
    f.format = format;
    test::WriteFile(Path(f), test::Compress(format, f.text));
    fs::remove(old);
  }
  // A generation with no line in part, compressed (a plain one) or
  // compressed again in another format.
  bool Compress(int site, bool again) {
    Site& s = sites_[size_t(site)];
    std::vector<int> can;
    for (size_t g = 1; g < s.gens.size(); ++g) {
      const LogFile& f = files_.at(s.gens[g]);
      if ((f.format != Compression::None) == again && s.pendingFile != s.gens[g] &&
          CompleteLength(f.text) == f.text.size())
        can.push_back(s.gens[g]);
    }
    if (can.empty()) return false;
    LogFile& f = files_.at(can[Below(unsigned(can.size()))]);
    size_t pick = Below(4);
    if (kFormats[pick] == f.format) pick = (pick + 1 + Below(3)) % 4;
    const Compression format = kFormats[pick];
    const std::string was = f.Name();
    Store(f, format);
    Note((again ? "recompress " : "compress ") + was + " to " + f.Name());
    return true;
  }

  // --- backups and snapshots --------------------------------------------------

  int AnyFile() {
    auto it = files_.begin();
    std::advance(it, long(Below(unsigned(files_.size()))));
    return it->first;
  }
  // A copy under a name of its own that matches the mask.
  void Keep(const LogFile& from, const std::string& bytes, const char* how) {
    LogFile copy = from;
    copy.base = sites_[size_t(from.site)].prefix + "access.log.bak" + std::to_string(++backupNames_);
    test::WriteFile(Path(copy), bytes);
    Note(std::string(how) + " " + copy.Name() + " (" + std::to_string(copy.text.size()) + " bytes of log " +
         std::to_string(copy.stream) + ")");
    const int id = nextId_++;
    backups_.push_back(id);
    files_.emplace(id, std::move(copy));
  }
  bool BackUp() {
    if (files_.empty()) return false;
    const LogFile& f = files_.at(AnyFile());
    Keep(f, test::ReadFile(Path(f)), ("back up " + f.Name() + " as").c_str());
    return true;
  }
  bool TakeSnapshot() {
    if (files_.empty()) return false;
    const LogFile& f = files_.at(AnyFile());
    Snapshot snap{test::ReadFile(Path(f)), f};
    Note("snapshot " + f.Name() + " (" + std::to_string(f.text.size()) + " bytes)");
    if (snapshots_.size() < 6)
      snapshots_.push_back(std::move(snap));
    else
      snapshots_[Below(6)] = std::move(snap);
    return true;
  }
  bool Restore() {
    if (snapshots_.empty()) return false;
    const Snapshot& snap = snapshots_[Below(unsigned(snapshots_.size()))];
    Keep(snap.file, snap.bytes, "restore a snapshot of");
    return true;
  }
  bool DeleteBackup() {
    if (backups_.empty()) return false;
    const size_t at = Below(unsigned(backups_.size()));
    if (!Deletable(backups_[at])) return false;
    Remove(backups_[at]);
    backups_.erase(backups_.begin() + long(at));
    return true;
  }

  void Event() {
    const int site = int(Below(unsigned(sites_.size())));
    Site& s = sites_[size_t(site)];
    for (;;) {
      const unsigned roll = Below(100);
      if (roll < 40) return Append(site, 1 + Below(40), false);
      if (roll < 52) return Append(site, Below(4), true);
      if (roll < 60 && RotateByRename(site)) return;
      if (roll < 64 && RotateByCopyTruncate(site)) return;
      if (roll < 72 && Compress(site, false)) return;
      if (roll < 75 && Compress(site, true)) return;
      if (roll < 79 && BackUp()) return;
      if (roll < 83 && TakeSnapshot()) return;
      if (roll < 87 && Restore()) return;
      if (roll < 90 && DeleteBackup()) return;
      if (roll >= 90 && s.gens.size() > 2 && Deletable(s.gens.back())) return DeleteOldest(s, 2);
    }
  }

  // --- the runs -------------------------------------------------------------

  // The program with these arguments, output to files; killed with SIGKILL
  // after `killAfter` when given.
  Ran Exec(const std::vector<std::string>& args, std::optional<std::chrono::microseconds> killAfter) {
    const std::string out = dir_.Path() + "out", err = dir_.Path() + "err";
    std::vector<std::string> all{TALLYVANE_COUNT_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(99);
      ::execv(argv[0], argv.data());
      ::_exit(98);
    }
    if (killAfter) {
      std::this_thread::sleep_for(*killAfter);
      ::kill(pid, SIGKILL);  // a run that already ended is not yet reaped: no other process has the id
    }
    Ran r;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() - start > std::chrono::seconds(60)) {
        r.hung = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.killed = !r.hung && WIFSIGNALED(status);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test::ReadFile(out);
    r.err = test::ReadFile(err);
    return r;
  }

  long long IniCount() const {
    const IniText ini(test::ReadFile(ini_));
    const auto text = ini.ReadString("General", "SaveCount") ? ini.ReadString("General", "SaveCount")
                                                             : ini.ReadString("General", "Savecount");
    return text ? std::stoll(*text) : -1;
  }

  // One new-only run saved, killed at a random moment with `kill`; false
  // once the life has failed.
  bool Count(bool kill) {
    const std::string jobs = std::to_string(1 + Below(15));
    std::optional<std::chrono::microseconds> after;
    if (kill) after = std::chrono::microseconds(long(Below(unsigned(meanMs_ * 1500 + 1))));
    const Ran r = Exec({"--folder", logs_, "--mask", mask_, "--match1", kMatch1, "--match2", kMatch2, "--ini", ini_,
                        "--new-only", "--save", "--json", "--jobs", jobs},
                       after);
    if (r.killed) {
      ++killed_;
      Note("run with --jobs " + jobs + " killed after " + std::to_string(after->count()) + " us");
      return true;
    }
    Note("run with --jobs " + jobs + (kill ? " (ended before the kill)" : ""));
    meanMs_ += (r.ms - meanMs_) / 8;
    long long saved = -1;
    std::string date;
    std::string why;
    try {
      const nlohmann::json doc = nlohmann::json::parse(r.out);
      saved = doc.at("saved_after").at("count").get<long long>();
      const auto& d = doc.at("saved_after").at("date");
      date = d.is_null() ? "" : d.get<std::string>();
    } catch (const std::exception& e) {
      why = std::string("no JSON document: ") + e.what();
    }
    const long long ini = IniCount();
    if (r.hung) why = "the run did not end in 60 s";
    if (why.empty() && r.status != 0) why = "exit status " + std::to_string(r.status);
    if (why.empty() && saved != written_) why = "the saved count is not the number of hit lines written";
    if (why.empty() && ini != written_) why = "the settings file's count is not the number of hit lines written";
    if (why.empty() && date != latest_) why = "the saved date is not the latest hit's";
    if (why.empty()) {
      for (const auto& [id, f] : files_)
        counted_[size_t(f.stream)] = std::max(counted_[size_t(f.stream)], CompleteLength(f.text));
      return true;
    }
    ADD_FAILURE() << why << "\nseed " << seed_ << " (replay: TALLYVANE_LIFE_SEED=" << seed_ << "), run " << run_
                  << " with --jobs " << jobs << "\nexpected count " << written_ << ", saved count " << saved
                  << " (JSON), " << ini << " (settings file); expected date '" << latest_ << "', saved '" << date
                  << "'\nfolder:\n"
                  << Listing() << "ledger:\n"
                  << Exec({"--ini", ini_, "--ledger-list"}, std::nullopt).out << "standard output:\n"
                  << r.out << "\nstandard error:\n"
                  << r.err << "\nlast events:\n"
                  << History();
    return false;
  }

  std::string Listing() const {
    std::string s;
    for (const std::string& name : test::ListFolder(logs_)) {
      std::string known = "  (not the test's)";
      for (const auto& [id, f] : files_) {
        if (f.Name() != name) continue;
        known = "  log " + std::to_string(f.stream) + ", " + std::to_string(f.text.size()) + " bytes decoded, " +
                std::to_string(CompleteLength(f.text)) + " complete, " + std::to_string(counted_[size_t(f.stream)]) +
                " counted by the last run that ended";
      }
      s += "  " + name + "  " + std::to_string(fs::file_size(logs_ + name)) + " bytes" + known + "\n";
    }
    return s;
  }
  std::string History() const {
    std::string s;
    for (const std::string& h : history_) s += "  " + h + "\n";
    return s;
  }

  const unsigned seed_;
  std::mt19937 rng_;
  const std::string mask_;
  const bool sharedHead_;
  test::TempDir dir_;
  const std::string logs_ = dir_.MakeDir("logs");
  const std::string ini_ = dir_.Path() + "Tallyvane.ini";
  std::vector<Site> sites_;
  std::map<int, LogFile> files_;
  std::vector<int> backups_;
  std::vector<Snapshot> snapshots_;
  // Per log: the complete bytes that a run that ended has seen of it.
  std::vector<size_t> counted_;
  std::deque<std::string> history_;
  std::time_t clock_ = 1246406400;  // 1 July 2009, 00:00 UTC
  long long lines_ = 0, written_ = 0;
  std::string latest_;  // the latest complete hit's date, YYYY-MM-DD
  int nextId_ = 0, backupNames_ = 0, run_ = 0, killed_ = 0;
  double meanMs_ = 10;
};

TEST(LongLife, PlainLife) {
  const std::optional<unsigned> seed = LifeSeed();
  ASSERT_TRUE(seed) << "TALLYVANE_LIFE_SEED is not a number from 0 to 4294967295";
  std::printf("seed %u\n", *seed);
  Life(*seed, {""}, "access.log*", false).Live(300);
}

// Two sites in one folder whose every new log starts with the same 70 lines.
TEST(LongLife, SharedFirstLines) {
  const std::optional<unsigned> seed = LifeSeed();
  ASSERT_TRUE(seed) << "TALLYVANE_LIFE_SEED is not a number from 0 to 4294967295";
  std::printf("seed %u\n", *seed);
  Life(*seed, {"alpha-", "beta-"}, "*access.log*", true).Live(300);
}

}  // namespace
}  // namespace tv
