#include "state/Ledger.h"

#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/DateText.h"
#include "platform/Text.h"

namespace tv {

namespace {

// Marks the file as ours, so that another program's database is refused
// rather than written into.
constexpr int kApplicationId = 0x54564c47;  // "TVLG"
constexpr int kSchemaVersion = 4;
// The releases before the visitor keys, and before the saved history; both
// are opened and upgraded in place.
constexpr int kSchemaWithoutVisitors = 3;
constexpr int kSchemaWithoutHistory = 2;
// A window and a scheduled job share the ledger; the settings lock keeps them
// apart, so a busy database only means a reader outside that lock.
constexpr int kBusyTimeoutMs = 5000;

// Both tables are ordered by what a run looks them up by, and have no other
// index: a save of many files writes each in order.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS content(
  key BLOB NOT NULL, whole BLOB NOT NULL, counted INTEGER NOT NULL, marks BLOB NOT NULL,
  hits INTEGER NOT NULL, high_date REAL NOT NULL,
  holder TEXT NOT NULL, holder_device INTEGER NOT NULL, holder_inode INTEGER NOT NULL, holder_size INTEGER NOT NULL,
  PRIMARY KEY(key, whole)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS place(
  path TEXT PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, key BLOB NOT NULL, content BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS totals(
  id INTEGER PRIMARY KEY CHECK(id = 1),
  generation INTEGER NOT NULL, saved_count INTEGER NOT NULL, saved_date REAL NOT NULL,
  undated INTEGER NOT NULL DEFAULT 0, history_sum INTEGER NOT NULL DEFAULT 0);
)";

// The saved history: the hits per day of the saved runs, and the changes of
// the count no run made. The totals row keeps the undated hits and the sum of
// all of it (history_sum), so that a save never sums the tables.
constexpr const char* kHistorySchema = R"(
CREATE TABLE IF NOT EXISTS day_hits(day INTEGER PRIMARY KEY, hits INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS adjustment(seq INTEGER PRIMARY KEY, at TEXT NOT NULL, hits INTEGER NOT NULL);
)";

// A ledger of the release before gains an empty history.
constexpr const char* kHistoryUpgrade = R"(
ALTER TABLE totals ADD COLUMN undated INTEGER NOT NULL DEFAULT 0;
ALTER TABLE totals ADD COLUMN history_sum INTEGER NOT NULL DEFAULT 0;
)";

// The visitors that saved once-a-day runs counted, per day: the 64-bit key
// stored as the signed integer of the same bits. Ordered by day, so that a
// run reads one day's keys in one range and a save appends each day's.
constexpr const char* kVisitorSchema = R"(
CREATE TABLE IF NOT EXISTS visitor(day INTEGER NOT NULL, key INTEGER NOT NULL, PRIMARY KEY(day, key)) WITHOUT ROWID;
)";

// Which settings file the ledger belongs to. Created by the first commit that
// needs it, so a ledger made before it existed gains it then.
constexpr const char* kOwnerSchema = R"(
CREATE TABLE IF NOT EXISTS owner(
  id INTEGER PRIMARY KEY CHECK(id = 1), tally TEXT NOT NULL, settings TEXT NOT NULL);
)";

constexpr const char* kNoSpace = "No space left on the device";

// Whether the last failure on db was a full file system: a write refused, or
// the shared-memory file that every opening needs not growing.
bool OutOfSpace(sqlite3* db) {
  if (!db) return false;
  const int code = sqlite3_extended_errcode(db);
  if ((code & 0xff) == SQLITE_FULL || code == SQLITE_IOERR_SHMSIZE) return true;
  const int sys = sqlite3_system_errno(db);
  return ((code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_CANTOPEN) && (sys == ENOSPC || sys == EDQUOT);
}

// The folder part of path, "." for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether we may write the file at path (and the -wal and -shm beside it).
// A file or folder with no write bit at all counts as read-only for root too,
// as the settings file does.
bool Writable(const std::string& path, const struct stat& st) {
  struct stat dir {};
  const std::string folder = FolderOf(path);
  return (st.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0 && stat(folder.c_str(), &dir) == 0 &&
         (dir.st_mode & 0222) != 0 && access(folder.c_str(), W_OK) == 0;
}

// A -wal or -shm file that an older read-only opening left without write
// permission would make a writable ledger fail; when it is ours, it gets the
// ledger's own permissions back.
void RepairCompanions(const std::string& path, const struct stat& ledger) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    struct stat st {};
    if (lstat(companion.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (access(companion.c_str(), W_OK) != 0) chmod(companion.c_str(), ledger.st_mode & 0666);
  }
}

// The URI that opens path for reading only, as a file nothing changes while
// it is open: a ledger we cannot write has no writer among us, and so needs
// none of the -wal and -shm files that an ordinary opening would leave behind
// with its read-only permissions.
std::string ImmutableUri(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::strchr("/._-~", ch)) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

// A prepared statement, finalised on every path out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt_ != nullptr; }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void Bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, const Fingerprint& f) {
    sqlite3_bind_blob(stmt_, i, f.data(), static_cast<int>(f.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int i, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(stmt_); }
  // Ready to run again with new values.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsInt(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_INTEGER; }
  double Real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string Text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  Fingerprint Blob(int col) const {
    Fingerprint f{};
    const void* p = sqlite3_column_blob(stmt_, col);
    if (p && sqlite3_column_bytes(stmt_, col) == static_cast<int>(f.size())) std::memcpy(f.data(), p, f.size());
    return f;
  }
  std::string Bytes(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* kContentColumns =
    "key, whole, counted, marks, hits, high_date, holder, holder_device, holder_inode, holder_size";
constexpr const char* kPlaceColumns = "path, device, inode, size, mtime_ns, ctime_ns, key, content";
constexpr size_t kMarkBytes = 8 + sizeof(Fingerprint);

// Marks as stored: each one's offset, 8 bytes with the lowest first, then its
// fingerprint.
std::string MarkBytes(const std::vector<Mark>& marks) {
  std::string out;
  out.reserve(marks.size() * kMarkBytes);
  for (const Mark& m : marks) {
    auto v = static_cast<uint64_t>(m.Offset);
    for (int i = 0; i < 8; ++i, v >>= 8) out += static_cast<char>(v & 0xff);
    out.append(reinterpret_cast<const char*>(m.Prefix.data()), m.Prefix.size());
  }
  return out;
}

std::vector<Mark> MarksOf(const std::string& bytes) {
  std::vector<Mark> out;
  for (size_t at = 0; at + kMarkBytes <= bytes.size(); at += kMarkBytes) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    Mark m;
    m.Offset = static_cast<int64_t>(v);
    std::memcpy(m.Prefix.data(), bytes.data() + at + 8, m.Prefix.size());
    out.push_back(m);
  }
  return out;
}

CountedContent ContentOf(const Statement& s) {
  CountedContent c;
  c.Key = s.Blob(0);
  c.Whole = s.Blob(1);
  c.Offset = s.Int(2);
  c.Marks = MarksOf(s.Bytes(3));
  c.Hits = s.Int(4);
  c.HighDate = s.Real(5);
  c.HolderPath = s.Text(6);
  c.HolderDevice = static_cast<uint64_t>(s.Int(7));
  c.HolderInode = static_cast<uint64_t>(s.Int(8));
  c.HolderSize = s.Int(9);
  return c;
}

FilePlace PlaceOf(const Statement& s) {
  FilePlace p;
  p.Path = s.Text(0);
  p.Device = static_cast<uint64_t>(s.Int(1));
  p.Inode = static_cast<uint64_t>(s.Int(2));
  p.Size = s.Int(3);
  p.MtimeNs = s.Int(4);
  p.CtimeNs = s.Int(5);
  p.ContentKey = s.Blob(6);
  p.Content = s.Blob(7);
  return p;
}

std::string Select(const char* columns, const char* rest) { return std::string("SELECT ") + columns + " " + rest; }

// Every failure to use the ledger says which file and why, in these words.
LedgerError Unusable(const std::string& path, const std::string& why) {
  return LedgerError(FormatText("The ledger %s cannot be used: %s", path.c_str(), why.c_str()));
}

// The file a settings file name leads to: symbolic links in its last place are
// followed as opening it follows them, also to a file not there yet; a loop
// leaves the name as given.
std::string SettingsFileBehind(const std::string& name) {
  constexpr int kMostLinks = 40;  // as the kernel's own limit
  std::string path = name;
  for (int hops = 0; hops < kMostLinks; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return name;
    target.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
  }
  return name;
}

}  // namespace

std::string LedgerFileNameFor(const std::string& settingsName) {
  const std::string iniFileName = SettingsFileBehind(settingsName);
  const std::string suffix = ".ini";
  const size_t slash = iniFileName.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (iniFileName.size() >= nameStart + suffix.size() + 1 &&
      iniFileName.compare(iniFileName.size() - suffix.size(), suffix.size(), suffix) == 0)
    return iniFileName.substr(0, iniFileName.size() - suffix.size()) + ".ledger";
  return iniFileName + "-ledger";
}

// The questions a run asks for every file, prepared once.
struct Ledger::Statements {
  explicit Statements(sqlite3* db)
      : WithKey(db, Select(kContentColumns, "FROM content WHERE key = ?1").c_str()),
        DayKeys(db, "SELECT key FROM visitor WHERE day = ?1") {}
  Statement WithKey;
  Statement DayKeys;
};

Ledger::Statements& Ledger::Prepared() {
  if (!st_) st_ = std::make_unique<Statements>(db_);
  return *st_;
}

Ledger::Ledger(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}

Ledger::~Ledger() {
  st_.reset();  // statements end before the database closes
  sqlite3_close_v2(db_);
}

void Ledger::Fail(const std::string& what) const {
  if (OutOfSpace(db_)) throw Unusable(path_, kNoSpace);
  throw Unusable(path_, what + " (" + (db_ ? sqlite3_errmsg(db_) : "no database") + ")");
}

void Ledger::Exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw Unusable(path_, OutOfSpace(db_) ? kNoSpace : text);
  }
}

std::unique_ptr<Ledger> Ledger::OpenExisting(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
    throw Unusable(path, std::strerror(errno));
  }
  return OpenOrCreate(path);
}

std::unique_ptr<Ledger> Ledger::OpenOrCreate(const std::string& path) {
  struct stat st {};
  const bool existed = stat(path.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) throw Unusable(path, "not a regular file");
  const bool readOnly = existed && !Writable(path, st);
  if (existed && !readOnly) RepairCompanions(path, st);
  // A -wal file may hold commits not yet in the ledger itself (a writer that
  // stopped short): it is read too, through the -shm file beside it.
  struct stat wal {
  }, shm{};
  const bool walHolds =
      stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0 && stat((path + "-shm").c_str(), &shm) == 0;
  const bool immutable = readOnly && !walHolds;
  sqlite3* db = nullptr;
  const int rc =
      readOnly
          ? sqlite3_open_v2((immutable ? ImmutableUri(path) : path).c_str(), &db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | (immutable ? SQLITE_OPEN_URI : 0), nullptr)
          : sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                            nullptr);
  std::unique_ptr<Ledger> ledger(new Ledger(path, db));
  ledger->readOnly_ = readOnly;
  if (rc != SQLITE_OK) ledger->Fail("cannot open it");
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // A damaged file shows here: the first read of its header fails. The
  // statements end before the journal mode may change.
  int64_t appId = 0, schema = 0;
  bool empty = false;
  {
    Statement id(db, "PRAGMA application_id");
    if (!id.Ok() || id.Step() != SQLITE_ROW) ledger->Fail("it is damaged or not a ledger");
    appId = id.Int(0);
    Statement version(db, "PRAGMA user_version");
    if (!version.Ok() || version.Step() != SQLITE_ROW) ledger->Fail("it is damaged or not a ledger");
    schema = version.Int(0);
    Statement tables(db, "SELECT count(*) FROM sqlite_master");
    if (!tables.Ok() || tables.Step() != SQLITE_ROW) ledger->Fail("it is damaged or not a ledger");
    empty = tables.Int(0) == 0;
  }
  if (!empty && appId != kApplicationId) ledger->Fail("it is not a ledger of this program");
  // The first version knew a content by its first 4 KiB alone: what it holds
  // cannot be carried over without the files it counted.
  if (!empty && schema == 1)
    throw Unusable(path,
                   "it was written by an earlier version, which took logs that share their first 4 KiB for one; "
                   "move it away and start a new ledger with --new-ledger");
  if (!empty && schema != kSchemaVersion && schema != kSchemaWithoutVisitors && schema != kSchemaWithoutHistory)
    ledger->Fail(FormatText("unknown ledger version %lld", static_cast<long long>(schema)));
  if (readOnly && empty) throw Unusable(path, "it is read-only and holds no ledger yet");
  if (!readOnly) {
    ledger->Exec("PRAGMA journal_mode=WAL");
    ledger->Exec("PRAGMA synchronous=FULL");
  }
  ledger->schema_ = static_cast<int>(empty ? kSchemaVersion : schema);
  if (empty) {
    ledger->Exec("BEGIN IMMEDIATE");
    ledger->Exec(kSchema);
    ledger->Exec(kOwnerSchema);
    ledger->Exec(kHistorySchema);
    ledger->Exec(kVisitorSchema);
    ledger->Exec(FormatText("PRAGMA application_id=%d", kApplicationId).c_str());
    ledger->Exec(FormatText("PRAGMA user_version=%d", kSchemaVersion).c_str());
    ledger->Exec("COMMIT");
  } else if (schema != kSchemaVersion && !readOnly) {
    ledger->Upgrade();
  }
  // Damage further in shows where a run reads it, as "cannot read it"; a
  // check of every page here would cost each run the whole ledger's size.
  {
    Statement check(db, "SELECT count(*) FROM totals");
    if (!check.Ok() || check.Step() != SQLITE_ROW) ledger->Fail("it is damaged");
  }
  return ledger;
}

void Ledger::InWriteTransaction(const std::function<void()>& body) {
  Exec("BEGIN IMMEDIATE");
  try {
    body();
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw Unusable(path_, OutOfSpace(db_) ? kNoSpace : "cannot write it (" + why + ")");
  }
}

void Ledger::Upgrade() {
  InWriteTransaction([&] {
    // Another opening may have upgraded it since its version was read.
    Statement version(db_, "PRAGMA user_version");
    if (!version.Ok() || version.Step() != SQLITE_ROW) Fail("cannot read it");
    const int64_t now = version.Int(0);
    if (now != kSchemaVersion && now != kSchemaWithoutVisitors && now != kSchemaWithoutHistory)
      Fail(FormatText("unknown ledger version %lld", static_cast<long long>(now)));
    if (now == kSchemaWithoutHistory) {
      Exec(kHistorySchema);
      Exec(kHistoryUpgrade);
    }
    if (now != kSchemaVersion) {
      Exec(kVisitorSchema);
      Exec(FormatText("PRAGMA user_version=%d", kSchemaVersion).c_str());
    }
  });
  schema_ = kSchemaVersion;
}

std::optional<LedgerOwner> Ledger::Owner() const {
  {
    Statement table(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'owner'");
    if (!table.Ok() || table.Step() != SQLITE_ROW) Fail("cannot read it");
    if (table.Int(0) == 0) return std::nullopt;
  }
  Statement s(db_, "SELECT tally, settings FROM owner WHERE id = 1");
  if (!s.Ok()) Fail("cannot read it");
  const int rc = s.Step();
  if (rc == SQLITE_ROW) return LedgerOwner{s.Text(0), s.Text(1)};
  if (rc != SQLITE_DONE) Fail("cannot read it");
  return std::nullopt;
}

void Ledger::SetOwner(const LedgerOwner& owner) {
  Exec(kOwnerSchema);
  Statement s(db_, "INSERT OR REPLACE INTO owner(id, tally, settings) VALUES (1, ?1, ?2)");
  if (!s.Ok()) Fail("cannot write it");
  s.Bind(1, owner.Id);
  s.Bind(2, owner.SettingsFile);
  if (s.Step() != SQLITE_DONE) Fail("cannot write it");
}

void Ledger::WriteOut() {
  // The flush tells its failure only by what it returns.
  const int rc = sqlite3_db_cacheflush(db_);
  if (rc == SQLITE_OK) return;
  if ((rc & 0xff) == SQLITE_FULL || OutOfSpace(db_)) throw Unusable(path_, kNoSpace);
  throw Unusable(path_, std::string("cannot write it (") + sqlite3_errstr(rc) + ")");
}

std::string Ledger::NewId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw LedgerError(FormatText("No random ledger id could be made: %s", std::strerror(errno)));
    got += static_cast<size_t>(n);
  }
  std::string id;
  for (const unsigned char b : bytes) id += FormatText("%02x", b);
  return id;
}

std::vector<CountedContent> Ledger::WithKey(const Fingerprint& key) {
  Statement& s = Prepared().WithKey;
  if (!s.Ok()) Fail("cannot read it");
  s.Reset();
  s.Bind(1, key);
  std::vector<CountedContent> out;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.push_back(ContentOf(s));
  if (rc != SQLITE_DONE) Fail("cannot read it");
  s.Reset();
  return out;
}

std::vector<FilePlace> Ledger::PlacesUnder(const std::string& folder) {
  // Paths compare byte by byte: those beginning with folder sort from folder
  // up to folder with its last byte one higher.
  std::string past = folder;
  while (!past.empty() && static_cast<unsigned char>(past.back()) == 0xff) past.pop_back();
  const bool bounded = !past.empty();
  if (bounded) past.back() = static_cast<char>(static_cast<unsigned char>(past.back()) + 1);
  Statement s(
      db_, Select(kPlaceColumns, bounded ? "FROM place WHERE path >= ?1 AND path < ?2" : "FROM place WHERE path >= ?1")
               .c_str());
  if (!s.Ok()) Fail("cannot read it");
  s.Bind(1, folder);
  if (bounded) s.Bind(2, past);
  std::vector<FilePlace> out;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.push_back(PlaceOf(s));
  if (rc != SQLITE_DONE) Fail("cannot read it");
  return out;
}

std::vector<CountedContent> Ledger::All() const {
  Statement s(db_, Select(kContentColumns, "FROM content ORDER BY holder, key, whole").c_str());
  if (!s.Ok()) Fail("cannot read it");
  std::vector<CountedContent> out;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.push_back(ContentOf(s));
  if (rc != SQLITE_DONE) Fail("cannot read it");
  return out;
}

LedgerTotals Ledger::Totals() const {
  Statement s(db_, "SELECT generation, saved_count, saved_date FROM totals WHERE id = 1");
  if (!s.Ok()) Fail("cannot read it");
  LedgerTotals t;
  const int rc = s.Step();
  if (rc == SQLITE_ROW) {
    t.Generation = s.Int(0);
    t.SavedCount = s.Int(1);
    t.SavedDate = s.Real(2);
  } else if (rc != SQLITE_DONE) {
    Fail("cannot read it");
  }
  return t;
}

LedgerHistory Ledger::History() const {
  LedgerHistory h;
  if (schema_ <= kSchemaWithoutHistory) {
    h.Totals = Totals();
    return h;
  }
  // One read transaction: a commit in between cannot leave days of one
  // generation beside the sum of another.
  Exec("BEGIN");
  try {
    {
      Statement t(db_, "SELECT generation, saved_count, saved_date, undated, history_sum FROM totals WHERE id = 1");
      if (!t.Ok()) Fail("cannot read it");
      const int rc = t.Step();
      if (rc == SQLITE_ROW) {
        if (!t.IsInt(3) || !t.IsInt(4) || t.Int(3) < 0) throw Unusable(path_, "its history is damaged");
        h.Totals = {t.Int(0), t.Int(1), t.Real(2)};
        h.Days.AddUndated(t.Int(3));
        h.Sum = t.Int(4);
      } else if (rc != SQLITE_DONE) {
        Fail("cannot read it");
      }
    }
    // Commits only ever add hits to days a date can have, and keep in
    // history_sum what the days, the undated hits and the adjustments add up
    // to: a history that is otherwise was changed outside the program, and is
    // told rather than shown with days or sums that are not so.
    __int128 sum = h.Days.Undated();
    {
      static const auto kFirst = static_cast<int64_t>(*MakeDate(1, 1, 1)),
                        kLast = static_cast<int64_t>(*MakeDate(9999, 12, 31));
      Statement d(db_, "SELECT day, hits FROM day_hits ORDER BY day");
      if (!d.Ok()) Fail("cannot read it");
      int rc;
      while ((rc = d.Step()) == SQLITE_ROW) {
        const int64_t day = d.Int(0), hits = d.Int(1);
        if (!d.IsInt(0) || !d.IsInt(1) || day < kFirst || day > kLast || day == 0 || hits <= 0)
          throw Unusable(path_, "its history is damaged");
        h.Days.AddDay(static_cast<DayNumber>(day), hits);
        sum += hits;
      }
      if (rc != SQLITE_DONE) Fail("cannot read it");
    }
    {
      Statement a(db_, "SELECT at, hits FROM adjustment ORDER BY seq");
      if (!a.Ok()) Fail("cannot read it");
      int rc;
      while ((rc = a.Step()) == SQLITE_ROW) {
        if (!a.IsInt(1)) throw Unusable(path_, "its history is damaged");
        h.Adjustments.push_back({a.Text(0), a.Int(1)});
        sum += a.Int(1);
      }
      if (rc != SQLITE_DONE) Fail("cannot read it");
    }
    if (sum != h.Sum)
      throw Unusable(path_, "its history is damaged: it does not add up to the count it was saved with");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return h;
}

int64_t Ledger::Commit(const CountedFiles& updates, const DayHits& days, const std::vector<VisitorKey>& visitors,
                       int64_t savedCount, DateValue savedDate,
                       const std::function<void(int64_t generation)>& alsoWrite) {
  // What stays once every file has taken the place of what it went on from,
  // and each path's last place: written in the tables' own order, so that a
  // save of many files writes each page once.
  using Name = std::pair<Fingerprint, Fingerprint>;
  struct Kept {
    const CountedContent* Content;  // nullptr: dropped
    const FilePlace* Holder;
  };
  std::vector<std::pair<Name, Kept>> contents;
  std::vector<const FilePlace*> places;
  places.reserve(updates.size());
  for (const CountedFile& f : updates) {
    if (f.Content) {
      const CountedContent& c = *f.Content;
      for (const Fingerprint& old : f.Replaces)
        if (old != c.Whole) contents.push_back({{c.Key, old}, {nullptr, nullptr}});
      contents.push_back({{c.Key, c.Whole}, {&c, &f.Place}});
    }
    places.push_back(&f.Place);
  }
  // The last word on each name and each path holds.
  std::stable_sort(contents.begin(), contents.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(places.begin(), places.end(),
                   [](const FilePlace* a, const FilePlace* b) { return a->Path < b->Path; });
  auto lastOfEach = [](auto& v, auto same) {
    size_t out = 0;
    for (size_t i = 0; i < v.size(); ++i)
      if (i + 1 == v.size() || !same(v[i], v[i + 1])) v[out++] = v[i];
    v.resize(out);
  };
  lastOfEach(contents, [](const auto& a, const auto& b) { return a.first == b.first; });
  lastOfEach(places, [](const FilePlace* a, const FilePlace* b) { return a->Path == b->Path; });
  st_.reset();  // no statement of a reader stays open across a write
  int64_t generation = 0;
  InWriteTransaction([&] {
    Statement put(db_, (std::string("INSERT OR REPLACE INTO content(") + kContentColumns +
                        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
                           .c_str());
    Statement drop(db_, "DELETE FROM content WHERE key = ?1 AND whole = ?2");
    Statement at(db_, (std::string("INSERT OR REPLACE INTO place(") + kPlaceColumns +
                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
                          .c_str());
    if (!put.Ok() || !drop.Ok() || !at.Ok()) Fail("cannot write it");
    for (const auto& [name, kept] : contents) {
      const CountedContent* c = kept.Content;
      const FilePlace* holder = kept.Holder;
      if (!c) {
        drop.Reset();
        drop.Bind(1, name.first);
        drop.Bind(2, name.second);
        if (drop.Step() != SQLITE_DONE) Fail("cannot write it");
        continue;
      }
      put.Reset();
      put.Bind(1, c->Key);
      put.Bind(2, c->Whole);
      put.Bind(3, c->Offset);
      put.BindBlob(4, MarkBytes(c->Marks));
      put.Bind(5, c->Hits);
      put.Bind(6, c->HighDate);
      put.Bind(7, holder->Path);
      put.Bind(8, static_cast<int64_t>(holder->Device));
      put.Bind(9, static_cast<int64_t>(holder->Inode));
      put.Bind(10, holder->Size);
      if (put.Step() != SQLITE_DONE) Fail("cannot write it");
    }
    for (const FilePlace* p : places) {
      at.Reset();
      at.Bind(1, p->Path);
      at.Bind(2, static_cast<int64_t>(p->Device));
      at.Bind(3, static_cast<int64_t>(p->Inode));
      at.Bind(4, p->Size);
      at.Bind(5, p->MtimeNs);
      at.Bind(6, p->CtimeNs);
      at.Bind(7, p->ContentKey);
      at.Bind(8, p->Content);
      if (at.Step() != SQLITE_DONE) Fail("cannot write it");
    }
    AddVisitors(visitors);
    generation = Totals().Generation + 1;
    const int64_t undated = AddToHistory(days, savedCount);
    Statement totals(db_,
                     "INSERT OR REPLACE INTO totals(id, generation, saved_count, saved_date, undated, history_sum) "
                     "VALUES (1, ?1, ?2, ?3, ?4, ?2)");
    if (!totals.Ok()) Fail("cannot write it");
    totals.Bind(1, generation);
    totals.Bind(2, savedCount);
    totals.Bind(3, savedDate);
    totals.Bind(4, undated);
    if (totals.Step() != SQLITE_DONE) Fail("cannot write it");
    if (alsoWrite) alsoWrite(generation);
  });
  return generation;
}

void Ledger::AddVisitors(const std::vector<VisitorKey>& visitors) {
  if (visitors.empty()) return;
  // In order, each once: a run that handed one visitor twice
  // still counted it once.
  std::vector<VisitorKey> sorted;
  const std::vector<VisitorKey>* keys = &visitors;
  if (std::adjacent_find(visitors.begin(), visitors.end(), std::greater_equal<>()) != visitors.end()) {
    sorted = visitors;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    keys = &sorted;
  }
  Statement add(db_, "INSERT INTO visitor(day, key) VALUES (?1, ?2)");
  if (!add.Ok()) Fail("cannot write it");
  for (const VisitorKey& v : *keys) {
    add.Reset();
    add.Bind(1, static_cast<int64_t>(v.Day));
    add.Bind(2, static_cast<int64_t>(v.Hash));
    const int rc = add.Step();
    if (rc == SQLITE_DONE) continue;
    // Saved since this run read the day's keys: the run counted a visitor
    // that another run counted too, and its hits would count it twice.
    if (rc == SQLITE_CONSTRAINT_PRIMARYKEY)
      throw LedgerError(
          FormatText("Some of the visitors this run counted once a day were saved by another run meanwhile (in the "
                     "ledger %s), so nothing was saved; count again",
                     path_.c_str()));
    Fail("cannot write it");
  }
}

std::vector<uint64_t> Ledger::DayKeys(DayNumber day) {
  std::vector<uint64_t> out;
  if (schema_ < kSchemaVersion) return out;  // a read-only ledger of a release before the visitors
  Statement& s = Prepared().DayKeys;
  if (!s.Ok()) Fail("cannot read it");
  s.Reset();
  s.Bind(1, static_cast<int64_t>(day));
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.push_back(static_cast<uint64_t>(s.Int(0)));
  if (rc != SQLITE_DONE) Fail("cannot read it");
  s.Reset();
  return out;
}

int64_t Ledger::AddToHistory(const DayHits& days, int64_t savedCount) {
  int64_t undated = 0, sum = 0;
  {
    Statement t(db_, "SELECT undated, history_sum FROM totals WHERE id = 1");
    if (!t.Ok()) Fail("cannot read it");
    const int rc = t.Step();
    if (rc == SQLITE_ROW) {
      undated = t.Int(0);
      sum = t.Int(1);
    } else if (rc != SQLITE_DONE) {
      Fail("cannot read it");
    }
  }
  // What the history holds once the run is in; wider than a count, as days
  // counted and counts typed down since may together pass the largest one.
  __int128 held = sum;
  Statement add(db_,
                "INSERT INTO day_hits(day, hits) VALUES (?1, ?2) ON CONFLICT(day) DO UPDATE "
                "SET hits = hits + excluded.hits WHERE hits <= 9223372036854775807 - excluded.hits");
  if (!add.Ok()) Fail("cannot write it");
  for (const DayCount& d : days.Days()) {
    if (d.Hits <= 0) continue;
    add.Reset();
    add.Bind(1, static_cast<int64_t>(d.Day));
    add.Bind(2, d.Hits);
    if (add.Step() != SQLITE_DONE) Fail("cannot write it");
    // A day that cannot take them is refused rather than turned into a
    // rounded figure.
    if (sqlite3_changes(db_) != 1)
      throw Unusable(path_, "the history cannot hold " + FormatText("%lld", static_cast<long long>(d.Hits)) +
                                " more hits on " + IsoDayText(d.Day));
    held += d.Hits;
  }
  if (days.Undated() > 0) {
    if (__builtin_add_overflow(undated, days.Undated(), &undated))
      throw Unusable(path_, "the history cannot hold more undated hits");
    held += days.Undated();
  }
  // The rest of the saved count, as one adjustment, or a few where it is
  // wider than one count.
  __int128 gap = static_cast<__int128>(savedCount) - held;
  if (gap != 0) {
    Statement adjust(db_, "INSERT INTO adjustment(at, hits) VALUES (?1, ?2)");
    if (!adjust.Ok()) Fail("cannot write it");
    const std::string at = UtcNowText();
    while (gap != 0) {
      const int64_t piece = gap > INT64_MAX ? INT64_MAX : gap < INT64_MIN ? INT64_MIN : static_cast<int64_t>(gap);
      adjust.Reset();
      adjust.Bind(1, at);
      adjust.Bind(2, piece);
      if (adjust.Step() != SQLITE_DONE) Fail("cannot write it");
      gap -= piece;
    }
  }
  return undated;
}

int Ledger::Forget(const std::string& path, const ForgetList& what,
                   const std::function<void(int64_t generation)>& alsoWrite) {
  st_.reset();
  int removed = 0;
  InWriteTransaction([&] {
    ContentNames gone = what.Contents;
    {
      Statement noted(db_, "SELECT key, content FROM place WHERE path = ?1");
      if (!noted.Ok()) Fail("cannot read it");
      noted.Bind(1, path);
      const int rc = noted.Step();
      // The content noted there, unless the file is only an older snapshot of it.
      if (rc == SQLITE_ROW && !what.CountWholeNext)
        gone.emplace_back(noted.Blob(0), noted.Blob(1));
      else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        Fail("cannot read it");
    }
    Statement here(db_, "DELETE FROM place WHERE path = ?1");
    Statement content(db_, "DELETE FROM content WHERE key = ?1 AND whole = ?2");
    if (!here.Ok() || !content.Ok()) Fail("cannot write it");
    here.Bind(1, path);
    if (here.Step() != SQLITE_DONE) Fail("cannot write it");
    removed += sqlite3_changes(db_);
    for (const auto& [key, whole] : gone) {
      content.Reset();
      content.Bind(1, key);
      content.Bind(2, whole);
      if (content.Step() != SQLITE_DONE) Fail("cannot write it");
      removed += sqlite3_changes(db_);
    }
    if (what.CountWholeNext) {
      // A place no file matches, noting that the next run counts it whole.
      Statement mark(
          db_, (std::string("INSERT OR REPLACE INTO place(") + kPlaceColumns + ") VALUES (?1, 0, 0, -1, 0, 0, ?2, ?2)")
                   .c_str());
      if (!mark.Ok()) Fail("cannot write it");
      mark.Bind(1, path);
      mark.Bind(2, kCountWhole);
      if (mark.Step() != SQLITE_DONE) Fail("cannot write it");
      removed = std::max(removed, 1);
    }
    if (removed > 0) {
      // A content is only ever there through a commit, so the totals are too.
      const int64_t generation = Totals().Generation + 1;
      Statement totals(db_, "UPDATE totals SET generation = ?1 WHERE id = 1");
      if (!totals.Ok()) Fail("cannot write it");
      totals.Bind(1, generation);
      if (totals.Step() != SQLITE_DONE) Fail("cannot write it");
      if (alsoWrite) alsoWrite(generation);
    }
  });
  return removed;
}

}  // namespace tv
