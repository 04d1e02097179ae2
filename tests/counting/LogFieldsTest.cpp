/*
 * Checks how ReadLogFields picks the client, the status and the user agent out of one web server
 * log line. A table covers well-formed lines, escapes, odd statuses and lines cut short, and a
 * second test strains the handling of escapes with a very long request. The result holds views and
 * not copies, so the record must outlive the fields and stay unchanged while they are used.
 */
#include "counting/LogFields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Text.h"

namespace tv {
namespace {

// One record and its expected fields. A status that cannot be read is nullopt, while a missing
// client or user agent is simply empty.
struct FieldsCase {
  const char* what;
  std::string record;
  std::string client;
  std::optional<int> status;
  std::string userAgent;
};

// Starts and ends with a space, so a case can put the client right before it and the quoted
// request right after it.
const std::string kStamp = " - - [10/Oct/2000:13:55:36 -0700] ";
const std::string kLongAgent = "Mozilla/5.0 (" + std::string(200000, 'x') + ")";

// Every case also runs upper-cased: the fields are the same, upper-cased.
TEST(ReadLogFields, ReadsClientStatusAndUserAgent) {
  // The client ends at the first space; a tab does not end it. The status must follow the request
  // after one or more spaces, have at most nine digits, which always fit an int, and end at a
  // space or the end of the record. The user agent is the last quoted text after the request, even
  // if that is a referrer, and may lack its closing quote. Backslashes pair up from the left:
  // after two, a quote closes the request, but after three it is escaped, so the 500 in that case
  // is still part of the request.
  const FieldsCase cases[] = {
      {"common", "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326", "127.0.0.1",
       200, ""},
      {"combined",
       "10.0.0.2" + kStamp + "\"GET /a.zip HTTP/1.1\" 206 100 \"http://ref.example/\" \"Mozilla/5.0 (X11)\"",
       "10.0.0.2", 206, "Mozilla/5.0 (X11)"},
      {"escaped quotes in the request", "10.0.0.3" + kStamp + "\"GET /a\\\"b\\\" HTTP/1.1\" 404 0 \"-\" \"Agent/1\"",
       "10.0.0.3", 404, "Agent/1"},
      {"escaped backslash, then the closing quote", "10.0.0.4" + kStamp + "\"GET /a\\\\\" 301 0 \"-\" \"Agent/2\"",
       "10.0.0.4", 301, "Agent/2"},
      {"escaped backslash, then an escaped quote",
       "10.0.0.5" + kStamp + "\"GET /a\\\\\\\" 500 x\" 302 0 \"-\" \"Agent/3\"", "10.0.0.5", 302, "Agent/3"},
      {"escaped quotes in the user agent", "h" + kStamp + "\"GET /\" 200 1 \"-\" \"Say \\\"hi\\\" bot\"", "h", 200,
       "Say \\\"hi\\\" bot"},
      {"empty user agent", "h" + kStamp + "\"GET /\" 200 1 \"-\" \"\"", "h", 200, ""},
      {"referrer only", "h" + kStamp + "\"GET /\" 200 1 \"http://r/\"", "h", 200, "http://r/"},
      {"a field after the user agent", "h" + kStamp + "\"GET /\" 200 1 \"-\" \"Agent\" \"extra\"", "h", 200, "extra"},
      {"empty request", "h" + kStamp + "\"\" 400 0 \"-\" \"-\"", "h", 400, "-"},
      {"request with spaces", "h" + kStamp + "\"GET /my file (1).zip HTTP/1.1\" 200 9 \"-\" \"A B C\"", "h", 200,
       "A B C"},
      {"status -", "h" + kStamp + "\"GET /\" - 0 \"-\" \"Agent\"", "h", std::nullopt, "Agent"},
      {"status with a letter", "h" + kStamp + "\"GET /\" 200x 0", "h", std::nullopt, ""},
      {"status against a quote", "h" + kStamp + "\"GET /\" 200\"x\"", "h", std::nullopt, "x"},
      {"nine digits", "h" + kStamp + "\"GET /\" 123456789 0", "h", 123456789, ""},
      {"ten digits", "h" + kStamp + "\"GET /\" 1234567890 0", "h", std::nullopt, ""},
      {"spaces before the status", "h" + kStamp + "\"GET /\"    204 0", "h", 204, ""},
      {"status at the end", "h" + kStamp + "\"GET /\" 200", "h", 200, ""},
      {"tab before the status", "h" + kStamp + "\"GET /\"\t200 0", "h", std::nullopt, ""},
      {"tab after the status", "h" + kStamp + "\"GET /\" 200\t0", "h", std::nullopt, ""},
      {"nothing after the request", "h" + kStamp + "\"GET /\"", "h", std::nullopt, ""},
      {"cut in the request", "10.0.0.6" + kStamp + "\"GET /very/long/pa", "10.0.0.6", std::nullopt, ""},
      {"cut after an escaped quote", "h" + kStamp + "\"GET /a\\\" 200 1", "h", std::nullopt, ""},
      {"cut in the user agent", "h" + kStamp + "\"GET /\" 200 5 \"-\" \"Mozilla/5.0 (Win", "h", 200,
       "Mozilla/5.0 (Win"},
      {"cut in the referrer", "h" + kStamp + "\"GET /\" 200 5 \"http://re", "h", 200, "http://re"},
      {"IPv6 client", "2001:db8::1" + kStamp + "\"GET / HTTP/1.1\" 200 1 \"-\" \"Agent\"", "2001:db8::1", 200, "Agent"},
      {"IPv6 loopback", "::1" + kStamp + "\"GET /\" 200 1", "::1", 200, ""},
      {"tabs do not separate the client", "10.0.0.7\t-\t- [x] \"GET /\" 200 1", "10.0.0.7\t-\t-", 200, ""},
      {"very long user agent", "h" + kStamp + "\"GET /\" 200 1 \"-\" \"" + kLongAgent + "\"", "h", 200, kLongAgent},
      {"no quote at all", "h" + kStamp + "GET / 200 1", "h", std::nullopt, ""},
      {"no space at all", "justoneword", "justoneword", std::nullopt, ""},
      {"empty record", "", "", std::nullopt, ""},
  };
  for (const FieldsCase& c : cases) {
    for (const bool upper : {false, true}) {
      // Kept in a named string because the fields read from it are views, which would dangle if
      // they pointed into a temporary.
      const std::string record = upper ? AsciiUpperText(c.record) : c.record;
      SCOPED_TRACE(std::string(c.what) + (upper ? " (upper-cased)" : ""));
      const LogFields f = ReadLogFields(record);
      EXPECT_EQ(f.Client, upper ? AsciiUpperText(c.client) : c.client);
      EXPECT_EQ(f.Status, c.status);
      EXPECT_EQ(f.UserAgent, upper ? AsciiUpperText(c.userAgent) : c.userAgent);
      // The views point into the record itself.
      for (const std::string_view field : {f.Client, f.UserAgent}) {
        // An empty view need not point into the record and may even hold a null pointer, so only
        // views with text are checked for their place.
        if (field.empty()) continue;
        EXPECT_GE(field.data(), record.data());
        EXPECT_LE(field.data() + field.size(), record.data() + record.size());
      }
    }
  }
}

// Many escaped backslashes and quotes in a row: each quote here is escaped, so
// the request closes only at the quote after them all.
TEST(ReadLogFields, ReadsManyEscapesInARow) {
  std::string record = "h" + kStamp + "\"";
  // Each round adds three backslashes and a quote: the first two make a pair and the third escapes
  // the quote. That comes to 800000 bytes, so reading must not recurse for each escape or start
  // over at each quote.
  for (int i = 0; i < 200000; ++i) record += "\\\\\\\"";
  const LogFields cut = ReadLogFields(record);
  EXPECT_EQ(cut.Status, std::nullopt);
  EXPECT_EQ(cut.UserAgent, "");
  // Appending may move the string's buffer and leave the views in cut dangling, so they are
  // checked before this line. The quote added here follows a quote and not a backslash, so it does
  // close the request.
  record += "\" 200 1 \"-\" \"Agent\"";
  const LogFields closed = ReadLogFields(record);
  EXPECT_EQ(closed.Status, 200);
  EXPECT_EQ(closed.UserAgent, "Agent");
}

}  // namespace
}  // namespace tv
