// The request side of the CDDB service: command words, HTTP form fields and whole HTTP
// requests, fed whole and byte by byte.
#include <gtest/gtest.h>

#include "cddb_request.h"
#include "serve_http.h"

namespace vexodb_cli {
namespace {

// Runs one quoted line with the quote flag on and off. With it on, blanks inside quotes become
// underscores, so "j doe" arrives as the single word j_doe; with it off, the quote marks are
// ordinary characters and the blank still splits.
TEST(CddbRequestTest, SplitsCommandsWithAndWithoutQuotes) {
  struct Case {
    const char* line;
    bool quotes;
    bool ok;
    std::vector<std::string> words;
  } cases[] = {
      {"cddb  read\trock 12345678", false, true, {"cddb", "read", "rock", "12345678"}},
      {"  ", false, true, {}},
      {"cddb hello \"j doe\" host", true, true, {"cddb", "hello", "j_doe", "host"}},
      {"cddb hello \"j doe\" host", false, true, {"cddb", "hello", "\"j", "doe\"", "host"}},
      {"say \"a \\\" b \\\\ c\"", true, true, {"say", "a_\"_b_\\_c"}},
      {"say \"open", true, false, {}},
      {"say \"\"", true, true, {"say", ""}},
  };
  // The words are compared only where the split should succeed, so what a refused line such as an
  // unclosed quote leaves in the vector is not pinned down.
  for (const Case& c : cases) {
    std::vector<std::string> words;
    EXPECT_EQ(c.ok, SplitCommand(c.line, c.quotes, &words)) << c.line;
    if (c.ok) {
      EXPECT_EQ(c.words, words) << c.line;
    }
  }
}

TEST(CddbRequestTest, DecodesFormFieldsAndRefusesBrokenEscapes) {
  std::map<std::string, std::string> f;
  ASSERT_TRUE(ParseForm("cmd=cddb+read+rock+0a0b0c0d&hello=joe+my.host+xmcd+2.1&proto=6", &f));
  EXPECT_EQ("cddb read rock 0a0b0c0d", f["cmd"]);
  EXPECT_EQ("joe my.host xmcd 2.1", f["hello"]);
  EXPECT_EQ("6", f["proto"]);
  // Reuses the filled map, so cmd must take its new value. A literal plus has to come from %2B,
  // because a bare + decodes to a space; the empty pair between && is no error.
  ASSERT_TRUE(ParseForm("cmd=a%20b%2Bc%c3%a9&&empty=&flag", &f));
  EXPECT_EQ("a b+c\xc3\xa9", f["cmd"]);
  EXPECT_EQ("", f["empty"]);
  // Uses count because operator[] would insert the missing key; a name without = must still be
  // stored.
  EXPECT_EQ(1u, f.count("flag"));
  for (const char* bad : {"cmd=%", "cmd=%4", "cmd=%zz", "cmd=ok&x=%g1"}) EXPECT_FALSE(ParseForm(bad, &f)) << bad;
}

// Ids are one to eight hex digits in either case, with no sign or blank: ffffffff fills all 32
// bits and a ninth digit is refused. ParseDecimal's bounds are inclusive, so with 1 to 99 the
// value 99 passes while 0 and 100 fail.
TEST(CddbRequestTest, ParsesDiscIdsAndNumbersStrictly) {
  unsigned int id = 0;
  EXPECT_TRUE(ParseDiscId("ffffffff", &id));
  EXPECT_EQ(0xFFFFFFFFu, id);
  EXPECT_TRUE(ParseDiscId("A", &id));
  EXPECT_EQ(10u, id);
  for (const char* bad : {"", "123456789", "12x4", "-1", " 12"}) EXPECT_FALSE(ParseDiscId(bad, &id)) << bad;
  long long v = 0;
  EXPECT_TRUE(ParseDecimal("99", 1, 99, &v));
  for (const char* bad : {"", "100", "0", "1e2", "+5", "9999999999999"}) EXPECT_FALSE(ParseDecimal(bad, 1, 99, &v)) << bad;
}

// The status is checked only for failed requests and cmd only for complete ones; in other rows
// those values are placeholders.
struct HttpCase {
  std::string request;
  HttpRequestParser::State state;
  int status;
  std::string cmd;
};

TEST(HttpRequestTest, AcceptsTheCgiFormAndRefusesEverythingElse) {
  const std::string path = "/~cddb/cddb.cgi";
  // Body lengths matter here: cmd=cddb+ver is 12 bytes, and the 14-byte row counts a trailing CRLF
  // that must not end up in cmd. Declaring 40 but sending 9 leaves the parser waiting.
  const HttpCase cases[] = {
      {"GET " + path + "?cmd=cddb+lscat&hello=a+b+c+d&proto=6 HTTP/1.0\r\nHost: x\r\n\r\n", HttpRequestParser::kComplete, 200, "cddb lscat"},
      {"GET " + path + "?cmd=ver HTTP/1.1\n\n", HttpRequestParser::kComplete, 200, "ver"},
      {"POST " + path + " HTTP/1.0\r\nContent-Length: 12\r\n\r\ncmd=cddb+ver", HttpRequestParser::kComplete, 200, "cddb ver"},
      {"POST " + path + " HTTP/1.0\r\ncontent-length: 14\r\n\r\ncmd=cddb+ver\r\n", HttpRequestParser::kComplete, 200, "cddb ver"},
      {"POST " + path + " HTTP/1.0\r\nContent-Length: 40\r\n\r\ncmd=short", HttpRequestParser::kIncomplete, 200, ""},
      {"POST " + path + " HTTP/1.0\r\n\r\ncmd=ver", HttpRequestParser::kFailed, 411, ""},
      {"GET /index.html HTTP/1.0\r\n\r\n", HttpRequestParser::kFailed, 404, ""},
      {"PUT " + path + " HTTP/1.0\r\n\r\n", HttpRequestParser::kFailed, 405, ""},
      {"GET " + path + "\r\n\r\n", HttpRequestParser::kFailed, 400, ""},
      {"GET " + path + " FTP/1.0\r\n\r\n", HttpRequestParser::kFailed, 400, ""},
      {"GET " + path + "?cmd=%zz HTTP/1.0\r\n\r\n", HttpRequestParser::kFailed, 400, ""},
      {"GET " + path + " HTTP/1.0\r\nno colon here\r\n\r\n", HttpRequestParser::kFailed, 400, ""},
      {"POST " + path + " HTTP/1.0\r\nContent-Length: 999999\r\n\r\n", HttpRequestParser::kFailed, 413, ""},
      {"POST " + path + " HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", HttpRequestParser::kFailed, 501, ""},
      {"GET " + path + "?cmd=" + std::string(3000, 'a') + " HTTP/1.0\r\n\r\n", HttpRequestParser::kFailed, 431, ""},
      {"GET " + path + " HTTP/1.0\r\nX: " + std::string(3000, 'a'), HttpRequestParser::kFailed, 431, ""},
  };
  for (const HttpCase& c : cases) {
    for (bool byteByByte : {false, true}) {
      // A new parser for each run, since it gathers input across Feed calls. The 3000-character
      // rows exceed this 2048 limit, and the last one must fail even though its headers never end.
      HttpRequestParser p(2048);
      HttpRequestParser::State s = HttpRequestParser::kIncomplete;
      if (byteByByte) {
        // Stops at the first final state, so a finished parser gets no more bytes.
        for (size_t i = 0; i < c.request.size() && s == HttpRequestParser::kIncomplete; ++i) s = p.Feed(&c.request[i], 1);
      } else {
        s = p.Feed(c.request.data(), c.request.size());
      }
      EXPECT_EQ(c.state, s) << c.request.substr(0, 80);
      if (s == HttpRequestParser::kFailed) {
        EXPECT_EQ(c.status, p.status()) << c.request.substr(0, 80);
      }
      if (s == HttpRequestParser::kComplete) {
        auto it = p.fields().find("cmd");
        // Must be fatal, as the next line dereferences the iterator.
        ASSERT_NE(p.fields().end(), it);
        EXPECT_EQ(c.cmd, it->second);
      }
    }
  }
}

}  // namespace
}  // namespace vexodb_cli
