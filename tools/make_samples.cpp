// Writes the sample access logs of the fictitious site Brackenfold into a folder.
// Deterministic: the same program always writes the same bytes.
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A linear congruential generator whose state wraps modulo 2^64, which is well defined for
// unsigned arithmetic. The seed fixes the whole sequence, so adding, dropping or reordering a
// single draw anywhere changes everything written after it.
struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so only the top 31 bits are
    // handed out.
    return uint32_t(s >> 33);
  }
  // Gives 0 to n - 1; n must not be zero.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The draws below carry this table's length, like those of the other request tables, as a plain
// number: a new entry is never picked until its Below argument grows too.
const char* kPages[] = {"/",
                        "/index.html",
                        "/about.html",
                        "/trails/",
                        "/trails/ridge-walk.html",
                        "/gallery/heath.jpg",
                        "/css/site.css",
                        "/news/2009/fair.html",
                        "/contact.php",
                        "/downloads/",
                        "/robots.txt",
                        "/favicon.ico"};
const char* kDownloads[] = {"/downloads/vadevid.exe/ HTTP/1.1", "/downloads/vadevid.exe/ HTTP/1.0",
                            "/Downloads/VadeVid.exe/ http/1.1"};
const char* kAgents[] = {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-GB; rv:1.9.0.11) Gecko/2009060215 Firefox/3.0.11",
                         "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)",
                         "Opera/9.64 (X11; Linux i686; U; en) Presto/2.1.1", "Wget/1.11.4"};
const char* kReferrers[] = {"-", "http://www.brackenfold.example/", "http://www.brackenfold.example/downloads/",
                            "http://search.example/?q=brackenfold+walks"};

void WriteLines(std::FILE* f, uint64_t seed, int year, int month, int lines, bool combined, int downloadEvery) {
  Rng rng{seed};
  int day = 1, hour = 0, minute = 0, second = 0;
  for (int i = 0; i < lines; ++i) {
    // Each line comes 60 to 7059 seconds after the last, and the carries run upwards from seconds.
    // From 00:00:59 a step of 7059 gives 7118 seconds: 118 minutes and 38 seconds, so 01:58:38.
    second += 60 + int(rng.Below(7000));
    minute += second / 60, second %= 60;
    hour += minute / 60, minute %= 60;
    day += hour / 24, hour %= 24;
    // Day 28 exists in every month, so the date stays valid without a table of month lengths.
    if (day > 28) day = 28;
    // With downloadEvery at 0 the left side is false, so Below is never called with zero and no
    // draw is spent. At 40, about one line in forty is a download.
    const bool download = downloadEvery > 0 && rng.Below(uint32_t(downloadEvery)) == 0;
    std::string request;
    if (download) {
      request = std::string("GET ") + kDownloads[rng.Below(3)];
    } else {
      // One draw per statement: the order of operands is the compiler's choice,
      // and the committed samples were made with the page drawn first.
      const char* page = kPages[rng.Below(12)];
      const bool head = rng.Below(9) == 0;
      request = std::string(head ? "HEAD " : "GET ") + page + " HTTP/1.1";
    }
    // Downloads always succeed and skip this draw; about one other request in fifteen gets a 404.
    const int status = download ? 200 : (rng.Below(15) == 0 ? 404 : 200);
    const unsigned size = status == 404 ? 512 : 300 + rng.Below(40000);
    // The address is the only draw among these arguments, so their evaluation order cannot alter
    // the output.
    std::fprintf(f, "192.0.2.%u - - [%02d/%s/%04d:%02d:%02d:%02d +0100] \"%s\" %d %u", 1 + rng.Below(250), day,
                 kMonths[month - 1], year, hour, minute, second, request.c_str(), status, size);
    if (combined) {
      // The agent is drawn first although it is printed last; swapping the two draws would change
      // the bytes.
      const char* agent = kAgents[rng.Below(4)];
      const char* referrer = kReferrers[rng.Below(4)];
      std::fprintf(f, " \"%s\" \"%s\"", referrer, agent);
    }
    std::fputc('\n', f);
  }
}

bool WriteLog(const std::string& path, uint64_t seed, int year, int month, int lines, bool combined,
              int downloadEvery) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  WriteLines(f, seed, year, month, lines, combined, downloadEvery);
  // Buffered text may reach the disk only here, so a full disk can first show up in the result of
  // fclose.
  return std::fclose(f) == 0;
}

// The same log as a rotated file: one gzip member at ISA-L's level 1, with a
// zero time stamp and no name in its header, so the bytes are always the same.
bool WriteGzipLog(const std::string& path, uint64_t seed, int year, int month, int lines, bool combined,
                  int downloadEvery) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* mem = open_memstream(&text, &size);
  if (!mem) return false;
  WriteLines(mem, seed, year, month, lines, combined, downloadEvery);
  // text and size are only up to date after a flush or close, so the stream is closed before they
  // are read. The buffer then belongs to this function, which must free it.
  if (std::fclose(mem) != 0) return false;
  std::vector<uint8_t> level(ISAL_DEF_LVL1_DEFAULT), out(size + 1024);
  isal_zstream s;
  isal_deflate_init(&s);
  s.level = 1;
  s.level_buf = level.data();
  s.level_buf_size = uint32_t(level.size());
  s.gzip_flag = IGZIP_GZIP;
  // Marks the input as complete, so that the single deflate call also finishes the stream and
  // writes the gzip trailer.
  s.end_of_stream = 1;
  s.next_in = reinterpret_cast<uint8_t*>(text);
  s.avail_in = uint32_t(size);
  s.next_out = out.data();
  s.avail_out = uint32_t(out.size());
  // COMP_OK alone does not prove completion, since it is also returned when the output buffer
  // fills up; the end state does.
  const bool packed = isal_deflate(&s) == COMP_OK && s.internal_state.state == ZSTATE_END;
  std::free(text);
  if (!packed) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const size_t n = out.size() - s.avail_out;
  const bool written = std::fwrite(out.data(), 1, n, f) == n;
  // fclose stands first so that the file is closed even after a short write.
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-samples FOLDER\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // The chain stops at the first log that fails, and those after it are not written.
  bool ok = WriteLog(dir + "brackenfold-2009-06.log", 6, 2009, 6, 400, true, 40) &&
            WriteLog(dir + "brackenfold-2009-07.log", 7, 2009, 7, 400, true, 25) &&
            WriteLog(dir + "brackenfold-2008-common.log", 8, 2008, 11, 250, false, 0) &&
            // Ends in .log so that the default mask lists it beside the others.
            WriteGzipLog(dir + "brackenfold-2009-05.gz.log", 5, 2009, 5, 400, true, 30);
  if (!ok) std::perror("make-samples");
  return ok ? 0 : 1;
}
