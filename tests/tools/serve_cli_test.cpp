// vexodb serve spoken to over real sockets on loopback: the CDDBP conversation, the HTTP
// form, every error path, the caps, and a clean stop on SIGTERM. The service picks free
// ports itself (port 0) and names them on its first line. Every wait is bounded, and no test
// measures time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <regex>

#include "archive_import.h"
#include "tool_runner.h"
#include "utf.h"
#include "xmcd.h"
#include "xmcd_fixture.h"

namespace vexodb_test {
namespace {

// Long enough for a loaded machine; only a hung service ever waits this long.
const int kWaitMs = 60000;

// A running 'vexodb serve', stopped with SIGTERM at the end.
class Service {
 public:
  // Starts the tool in a child whose standard output is a pipe, then waits for its first line to
  // learn the ports. The parent must close its own copy of the write end, or reading would never
  // see the end of the output after the child exits.
  Service(const std::string& db, const std::vector<std::string>& extra) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // The extra options come after the fixed ones.
      std::vector<std::string> args = {"serve", db, "--cddbp-port", "0", "--http-port", "0"};
      args.insert(args.end(), extra.begin(), extra.end());
      ExecTool(args);
    }
    ::close(out[1]);
    out_ = out[0];
    std::string line = ReadOutputLine();
    std::smatch m;
    // A port that the line does not name stays 0, and the checks below then fail with the line as
    // the message.
    if (std::regex_search(line, m, std::regex("CDDBP on [0-9.]+:([0-9]+)"))) cddbp_ = std::stoi(m[1]);
    if (std::regex_search(line, m, std::regex("HTTP on [0-9.]+:([0-9]+)"))) http_ = std::stoi(m[1]);
    EXPECT_GT(cddbp_, 0) << line;
    EXPECT_GT(http_, 0) << line;
  }

  // Does nothing more if the test has already called Stop.
  ~Service() { Stop(); }

  // SIGTERM, then the exit status and what was printed after the first line.
  int Stop(std::string* rest = nullptr) {
    // Guards the kill as well as a second call: a pid of -1 would send the signal to every process
    // the user may signal.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    std::string more;
    // An empty string means the end of the output or a wait that ran out; a blank line still
    // carries its newline and does not end the loop. Reading before waitpid keeps the service from
    // blocking on a full pipe while it shuts down.
    for (std::string line; !(line = ReadOutputLine()).empty();) more += line;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(out_);
    if (rest != nullptr) *rest = more;
    // Death by a signal is told apart from an exit as shells do it: SIGTERM left unhandled would
    // give 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int cddbp() const { return cddbp_; }
  int http() const { return http_; }

 private:
  // Reads one byte at a time, so nothing beyond the newline is taken from the pipe and lost to the
  // next call. The newline stays in the result; a line cut off by the end of output or by the time
  // limit comes back without it.
  std::string ReadOutputLine() {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, kWaitMs) <= 0 || ::read(out_, &c, 1) != 1) return line;
      line.push_back(c);
      if (c == '\n') return line;
    }
  }

  // -1 before the fork and again once Stop has reaped the child.
  pid_t pid_ = -1;
  int out_ = -1;
  int cddbp_ = 0;
  int http_ = 0;
};

// One client socket to the service.
class Wire {
 public:
  // A successful connect only shows that the kernel queued the connection. To know that the
  // service has taken it up, a test must read the greeting.
  explicit Wire(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
  }
  ~Wire() { Close(); }
  // Resetting the descriptor keeps the destructor from closing it a second time.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would end the test program. Such an error
  // is left unreported here, since the service may refuse a request before all of it is sent; the
  // reply read next shows the outcome.
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // One line without its line end; "<closed>" when the service closed the connection.
  std::string Line() {
    std::string line;
    for (;;) {
      // One recv may bring several lines or part of one, so bytes beyond the current line stay in
      // buffer_ for the next call.
      if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
        pollfd p = {fd_, POLLIN, 0};
        char chunk[4096];
        ssize_t n = ::poll(&p, 1, kWaitMs) > 0 ? ::recv(fd_, chunk, sizeof chunk, 0) : -1;
        // A close, an error and a wait past kWaitMs all end here. A line already begun is handed
        // over first, and the next call then gives "<closed>".
        if (n <= 0) return line.empty() ? "<closed>" : line;
        buffer_.assign(chunk, static_cast<size_t>(n));
      }
      char c = buffer_[pos_++];
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // A whole reply: the status line, and for the x1x codes every line up to ".", joined by "\n".
  std::string Reply() {
    std::string status = Line();
    // The second digit decides: 210 and 211 announce a list, 200 and 201 do not. "<closed>" has a
    // 'c' there and is returned as it is.
    if (status.size() < 3 || status[1] != '1') return status;
    // Stopping at "<closed>" too keeps a list that was cut short from looping forever.
    for (std::string l; (l = Line()) != "." && l != "<closed>";) status += "\n" + l;
    return status;
  }

  // Fits only when no earlier reply is still unread, the greeting included; otherwise the answer
  // returned belongs to something else.
  std::string Ask(const std::string& command) {
    Send(command + "\r\n");
    return Reply();
  }

  // Everything until the service closes the connection.
  std::string Rest() {
    // Line ends come out as a bare "\n" whatever was sent, which is why the HTTP tests look for
    // "\n210 " and the like. A blank line is an empty string, not "<closed>", so the gap between
    // headers and body does not stop it.
    std::string all;
    for (std::string l; (l = Line()) != "<closed>";) all += l + "\n";
    return all;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
  // Index of the next unread byte in buffer_; equal to its size when more must be received.
  size_t pos_ = 0;
};

// A closed connection gives "<cl", which matches no code, so the comparison fails instead of
// throwing.
std::string Code(const std::string& reply) { return reply.substr(0, 3); }

// Gives each test its own folder and a database of three discs, made the way a user would: xmcd
// files in one folder per category, packed with tar and imported by the tool. The texts and ids
// are kept so that tests can build queries and compare what is served with what went in.
class ServeTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.Sub("db");
    // A fatal failure in SetUp keeps the test body from running on a database that is not there.
    ASSERT_EQ(0, RunTool({"create", db_}).status);
    const std::string dump = dir_.path() + "/dump";
    // Two discs with one id in two categories, one with characters beyond Latin-1.
    cafe_ = Xmcd("Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac", 3, {150, 20000, 41000}, 700, &sharedId_);
    WriteAll(dir_.Sub("dump/rock") + "/" + Hex8(sharedId_), cafe_);
    WriteAll(dir_.Sub("dump/jazz") + "/" + Hex8(sharedId_), Xmcd("Second Pressing", 1, {150, 20000, 41000}, 700));
    folk_ = Xmcd("Lonely", 2, {150, 30000, 52000, 70000}, 1100, &folkId_, "Folk Singer");
    WriteAll(dir_.Sub("dump/folk") + "/" + Hex8(folkId_), folk_);
    ASSERT_EQ(0, std::system(("tar -czf '" + dir_.path() + "/dump.tar.gz' -C '" + dump + "' .").c_str()));
    ToolResult r = RunTool({"import", db_, dir_.path() + "/dump.tar.gz"});
    ASSERT_EQ(0, r.status) << r.err;
  }

  // Handshake done, at the protocol level given.
  void Greet(Wire& w, int level) {
    // The greeting has to be read first, or every later Ask would return the reply to the command
    // before it.
    EXPECT_EQ("201", Code(w.Reply()));
    EXPECT_EQ("200", Code(w.Ask("cddb hello tester localhost servetest 1.0")));
    // A conversation starts at level 1, and asking for the level already set is answered with an
    // error, so proto is sent only for higher ones.
    if (level > 1) {
      EXPECT_EQ("201", Code(w.Ask("proto " + std::to_string(level))));
    }
  }

  // The xmcd body of a 210 read reply, parsed as the import parses files.
  vexodb_cli::XmcdDisc ParseRead(const std::string& reply, int code) {
    vexodb_cli::XmcdDisc disc;
    vexodb_cli::XmcdProblem problem;
    // Drops the status line and puts back the last newline, which Reply leaves off.
    const std::string body = reply.substr(reply.find('\n') + 1) + "\n";
    EXPECT_TRUE(vexodb_cli::ParseXmcd(body, code, &disc, &problem)) << problem.reason << "\n" << body;
    return disc;
  }

  TempDir dir_;
  std::string db_, cafe_, folk_;
  uint32_t sharedId_ = 0, folkId_ = 0;
};

TEST_F(ServeTest, ACddbpConversationQueriesAndReadsTheImportedDiscs) {
  Service service(db_, {});
  Wire w(service.cddbp());
  EXPECT_EQ("201", Code(w.Reply()));
  // A query gives the disc id, the number of tracks, each track's start in frames and the disc's
  // length in seconds.
  const std::string query = "cddb query " + Hex8(folkId_) + " 4 150 30000 52000 70000 1100";
  // Before the hello both query and read are refused with 409; a second hello is refused with 402.
  EXPECT_EQ("409", Code(w.Ask(query)));
  EXPECT_EQ("409", Code(w.Ask("cddb read folk " + Hex8(folkId_))));
  EXPECT_EQ("200", Code(w.Ask("cddb hello tester localhost servetest 1.0")));
  EXPECT_EQ("402", Code(w.Ask("cddb hello tester localhost servetest 1.0")));

  EXPECT_EQ("200 folk " + Hex8(folkId_) + " Folk Singer / Lonely", w.Ask(query));
  // One id in two categories: 211 below level 4, 210 from there on.
  const std::string shared = "cddb query " + Hex8(sharedId_) + " 3 150 20000 41000 700";
  // At this level the text is Latin-1: é is the single byte E9, and each of the two characters
  // beyond it becomes a '?'.
  EXPECT_EQ("211 Found inexact matches, list follows (until terminating `.')\njazz " + Hex8(sharedId_) +
                " Test Artist / Second Pressing\nrock " + Hex8(sharedId_) + " Test Artist / Caf\xe9 ??",
            w.Ask(shared));
  EXPECT_EQ("200 CDDB protocol level: current 1, supported 6", w.Ask("proto"));
  EXPECT_EQ("201", Code(w.Ask("proto 4")));
  EXPECT_EQ("502", Code(w.Ask("proto 4")));
  // Supported levels run from 1 to 6, so 0 and 7 lie just outside.
  for (const char* bad : {"proto 0", "proto 7", "proto x"}) EXPECT_EQ("501", Code(w.Ask(bad))) << bad;
  EXPECT_EQ("210", Code(w.Ask(shared)));

  // An unknown id with offsets a little off finds the disc inexactly; far off, nothing.
  EXPECT_EQ("211 Found inexact matches, list follows (until terminating `.')\nfolk " + Hex8(folkId_) + " Folk Singer / Lonely",
            w.Ask("cddb query 01020304 4 180 30100 51950 70010 1101"));
  // The last track starts 20000 frames late, about 267 seconds at 75 frames a second, where the
  // match above was off by at most 100 frames.
  EXPECT_EQ("202", Code(w.Ask("cddb query 01020304 4 150 30000 52000 90000 1100")));
  // The offsets given all agree with the folk disc, but three tracks cannot match its four.
  EXPECT_EQ("202", Code(w.Ask("cddb query 01020304 3 150 30000 52000 1100")));

  // Read at level 4 (Latin-1, no year or genre) and level 6 (UTF-8, all of it).
  std::string reply = w.Ask("cddb read rock " + Hex8(sharedId_));
  ASSERT_EQ(0u, reply.find("210 rock " + Hex8(sharedId_))) << reply;
  EXPECT_EQ(std::string::npos, reply.find("DYEAR=")) << reply;
  EXPECT_NE(std::string::npos, reply.find("DTITLE=Test Artist / Caf\xe9 ??\n")) << reply;
  EXPECT_EQ("201", Code(w.Ask("proto 6")));
  reply = w.Ask("cddb read rock " + Hex8(sharedId_));
  // Both texts go through the same parser and are compared as discs, so the served file may be
  // laid out differently from the imported one as long as it means the same.
  vexodb_cli::XmcdDisc served = ParseRead(reply, 9), original;
  vexodb_cli::XmcdProblem problem;
  ASSERT_TRUE(vexodb_cli::ParseXmcd(cafe_, 9, &original, &problem));
  EXPECT_EQ(original.disc.artist, served.disc.artist);
  EXPECT_EQ(original.disc.title, served.disc.title);
  EXPECT_EQ(original.disc.value1, served.disc.value1);
  EXPECT_EQ(original.disc.text1, served.disc.text1);
  EXPECT_EQ(original.offsets, served.offsets);
  EXPECT_EQ(original.discSeconds, served.discSeconds);
  EXPECT_EQ(original.discIds, served.discIds);
  ASSERT_EQ(original.disc.tracks.size(), served.disc.tracks.size());
  for (size_t i = 0; i < original.disc.tracks.size(); ++i) EXPECT_EQ(original.disc.tracks[i].title, served.disc.tracks[i].title);
  // The revision given to the fixture's file must survive the import and come back in the reply.
  EXPECT_EQ(3, vexodb_cli::RevisionOfXmcd(reply.substr(reply.find('\n') + 1)));
  reply = w.Ask(shared);
  EXPECT_NE(std::string::npos, reply.find("\nrock " + Hex8(sharedId_) + " Test Artist / Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac"))
      << reply;

  EXPECT_EQ("401", Code(w.Ask("cddb read blues " + Hex8(sharedId_))));
  EXPECT_EQ("401", Code(w.Ask("cddb read nonsense " + Hex8(sharedId_))));
  EXPECT_EQ("401", Code(w.Ask("cddb write rock " + Hex8(sharedId_))));
  reply = w.Ask("cddb lscat");
  EXPECT_EQ("210", Code(reply));
  // No disc was imported under soundtrack, so the list is not drawn from the database's contents.
  EXPECT_NE(std::string::npos, reply.find("\nsoundtrack")) << reply;
  reply = w.Ask("stat");
  // The two discs that share an id count separately.
  EXPECT_NE(std::string::npos, reply.find("Database entries: 3")) << reply;
  EXPECT_NE(std::string::npos, reply.find("current users: 1")) << reply;
  reply = w.Ask("sites");
  EXPECT_NE(std::string::npos, reply.find("127.0.0.1 cddbp " + std::to_string(service.cddbp()) + " -")) << reply;
  // The id follows from the numbers alone. The starts fall at 2, 400, 693 and 933 seconds, whose
  // digits add up to 39 (0x27); the length is 1100 - 2 = 1098 (0x044A) and there are 4 tracks,
  // which together make 27044a04.
  EXPECT_EQ("200 Disc ID is " + Hex8(folkId_), w.Ask("discid 4 150 30000 52000 70000 1100"));
  EXPECT_EQ("200", Code(w.Ask("ver")));
  EXPECT_EQ("210", Code(w.Ask("help")));
  // Command words are matched without regard to case.
  EXPECT_EQ("210", Code(w.Ask("HELP cddb")));
  EXPECT_EQ("401", Code(w.Ask("help nosuch")));
  EXPECT_EQ("230", Code(w.Ask("quit")));
  EXPECT_EQ("<closed>", w.Line());
}

TEST_F(ServeTest, EveryMalformedCommandGetsAnErrorAndTheConnectionGoesOn) {
  // The small limit makes the 300-character command in the table too long.
  Service service(db_, {"--max-line", "256"});
  Wire w(service.cddbp());
  Greet(w, 2);
  const std::string id = Hex8(folkId_);
  struct Case {
    std::string command, code;
  } cases[] = {
      {"frobnicate", "500"},
      {"cddb", "500"},
      {"cddb frobnicate", "500"},
      {"cddb query", "500"},
      {"cddb query " + id, "500"},
      {"cddb query zz" + id + " 1 150 100", "500"},
      {"cddb query 123456789 1 150 100", "500"},
      {"cddb query " + id + " 0 100", "500"},
      {"cddb query " + id + " 100 150 100", "500"},
      {"cddb query " + id + " 4 150 30000 52000 1100", "500"},          // one offset short
      {"cddb query " + id + " 4 150 30000 52000 70000 80000 1100", "500"},  // one too many
      {"cddb query " + id + " 4 150 30000 x 70000 1100", "500"},
      {"cddb query " + id + " 4 150 52000 30000 70000 1100", "500"},    // not ascending
      {"cddb query " + id + " 4 150 30000 52000 70000 -5", "500"},
      {"cddb read folk", "500"},
      {"cddb read folk " + id + " extra", "500"},
      {"cddb read folk nothex", "500"},
      {"cddb hello \"unterminated", "500"},
      {"proto 6 7", "500"},
      {"stat now", "500"},
      {"discid 2 150", "500"},
      {std::string("cddb read \x01\xff\x80 ") + id, "401"},
      {std::string(300, 'x'), "500"},
      {"cddb query " + id + " 4 150 30000 52000 70000 1100", "200"},    // still answering
  };
  // All commands share one connection, so the valid query in the last row also shows that none of
  // the errors before it ended or upset the conversation.
  for (const Case& c : cases) EXPECT_EQ(c.code, Code(w.Ask(c.command))) << c.command.substr(0, 60);

  // A line that never ends is dropped as it grows; its end gets one 500, then the next
  // command is answered as usual.
  w.Send(std::string(100000, 'y'));
  // Exactly one 500 must come back for the 100000 bytes. An answer for each piece would put a
  // second 500 where the reply to ver is expected.
  w.Send("\r\nver\r\n");
  EXPECT_EQ("500", Code(w.Reply()));
  EXPECT_EQ("200", Code(w.Reply()));
  // Blank lines are passed over; several commands in one packet are answered in order.
  w.Send("\r\n   \r\nver\r\nproto\r\n");
  // Had a blank line been answered, these two replies would be out of step.
  EXPECT_EQ("200", Code(w.Reply()));
  EXPECT_EQ("200 CDDB protocol level: current 2, supported 6", w.Reply());
}

TEST_F(ServeTest, ClientsBeyondTheCapAreRefused) {
  Service service(db_, {"--max-connections", "3"});
  Wire a(service.cddbp()), b(service.cddbp()), c(service.cddbp());
  // Reading the three greetings first makes sure those clients hold their places before the fourth
  // connects.
  for (Wire* w : {&a, &b, &c}) EXPECT_EQ("201", Code(w->Reply()));
  Wire refused(service.cddbp());
  // The refusal comes in place of the greeting, and the connection is then closed.
  EXPECT_EQ("433", Code(refused.Reply()));
  EXPECT_EQ("<closed>", refused.Line());
  Wire refusedHttp(service.http());
  // Both ports draw on the same cap: three CDDBP clients are enough to turn an HTTP client away.
  EXPECT_NE(std::string::npos, refusedHttp.Rest().find("HTTP/1.0 503"));
  // Once one leaves, the next is let in.
  EXPECT_EQ("230", Code(a.Ask("quit")));
  // Waiting for the close before connecting again keeps the new client from arriving while the old
  // one still counts.
  EXPECT_EQ("<closed>", a.Line());
  Wire next(service.cddbp());
  EXPECT_EQ("201", Code(next.Reply()));
}

TEST_F(ServeTest, SilentClientsAreDroppedAfterTheIdleTime) {
  Service service(db_, {"--idle-timeout", "1"});
  Wire a(service.cddbp()), b(service.cddbp());
  for (Wire* w : {&a, &b}) EXPECT_EQ("201", Code(w->Reply()));
  // A command keeps a connection, silence ends it with a 530 on CDDBP.
  EXPECT_EQ("200", Code(b.Ask("ver")));
  for (Wire* w : {&a, &b}) {
    // The client is told why before the close.
    EXPECT_EQ("530", Code(w->Reply()));
    EXPECT_EQ("<closed>", w->Line());
  }
  // On HTTP the connection just closes, with no response first. The second client has sent a
  // request line but not the blank line that ends the headers, and is treated the same.
  Wire silentHttp(service.http());
  EXPECT_EQ("<closed>", silentHttp.Line());
  Wire slowHttp(service.http());
  slowHttp.Send("GET /~cddb/cddb.cgi?cmd=ver HTTP/1.0\r\n");
  EXPECT_EQ("<closed>", slowHttp.Line());
}

TEST_F(ServeTest, ClientsThatLeaveMidRequestDoNotHurtTheOthers) {
  Service service(db_, {});
  {
    // The closing brace disconnects all three: one in the middle of a command, one that never read
    // its greeting, and one with a row of replies left unread.
    Wire half(service.cddbp());
    half.Send("cddb hello a b c d\r\ncddb que");
    Wire mute(service.cddbp());
    Wire unread(service.cddbp());
    unread.Send("cddb hello a b c d\r\n" + std::string(200, 'x') + "\r\ncddb lscat\r\nstat\r\nhelp\r\n");
  }
  Wire w(service.cddbp());
  Greet(w, 1);
  EXPECT_EQ("200", Code(w.Ask("cddb query " + Hex8(folkId_) + " 4 150 30000 52000 70000 1100")));
  // A failed handshake ends the conversation.
  Wire rude(service.cddbp());
  EXPECT_EQ("201", Code(rude.Reply()));
  // Unlike the errors of a conversation under way, a malformed hello is not given another try.
  EXPECT_EQ("431", Code(rude.Ask("cddb hello only-one-word")));
  EXPECT_EQ("<closed>", rude.Line());
}

// One HTTP exchange over a raw socket; the whole response.
std::string Http(int port, const std::string& request) {
  // Relies on the service closing the connection after its response, since that close is what ends
  // Rest.
  Wire w(port);
  w.Send(request);
  return w.Rest();
}

TEST_F(ServeTest, TheHttpFormAnswersGetAndPostAndRefusesTheRest) {
  Service service(db_, {"--max-request", "2048"});
  const std::string cgi = "/~cddb/cddb.cgi";
  // A plus sign stands for a space in form data, so hello carries the same four words as the CDDBP
  // command.
  const std::string read = "cmd=cddb+read+folk+" + Hex8(folkId_) + "&hello=joe+my.host+test+1.0&proto=6";
  std::string r = Http(service.http(), "GET " + cgi + "?" + read + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(0u, r.find("HTTP/1.0 200 OK")) << r;
  // The charset follows the proto field: UTF-8 for 6 here, ISO-8859-1 for 1 in the POST below.
  EXPECT_NE(std::string::npos, r.find("charset=UTF-8")) << r;
  EXPECT_NE(std::string::npos, r.find("\n210 folk " + Hex8(folkId_))) << r;
  EXPECT_NE(std::string::npos, r.find("\nDTITLE=Folk Singer / Lonely\n")) << r;
  const std::string post = "cmd=cddb+query+" + Hex8(folkId_) + "+4+150+30000+52000+70000+1100&hello=joe+my.host+test+1.0&proto=1";
  r = Http(service.http(), "POST " + cgi + " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                               std::to_string(post.size()) + "\r\n\r\n" + post);
  EXPECT_NE(std::string::npos, r.find("charset=ISO-8859-1")) << r;
  EXPECT_NE(std::string::npos, r.find("\n200 folk " + Hex8(folkId_) + " Folk Singer / Lonely")) << r;

  // Two kinds of error are told apart by the expected text. "\n409 " is a CDDBP code at the start
  // of a line in the response, while "HTTP/1.0 404" is the HTTP status itself, for requests
  // refused before any command is run. With the 2048-byte limit set above, the 4000-letter query
  // gets 431 and the announced 100000-byte body 413.
  struct Case {
    std::string request, expect;
  } cases[] = {
      {"GET " + cgi + "?cmd=cddb+read+folk+" + Hex8(folkId_) + " HTTP/1.0\r\n\r\n", "\n409 "},   // no hello
      {"GET " + cgi + "?cmd=ver&hello=too+few HTTP/1.0\r\n\r\n", "\n431 "},
      {"GET " + cgi + "?cmd=ver&hello=a+b+c+d&proto=9 HTTP/1.0\r\n\r\n", "\n501 "},
      {"GET " + cgi + "?hello=a+b+c+d HTTP/1.0\r\n\r\n", "\n500 "},
      {"GET " + cgi + "?cmd=cddb+write+rock+00000000&hello=a+b+c+d HTTP/1.0\r\n\r\n", "\n401 "},
      {"GET " + cgi + "?cmd=nonsense&hello=a+b+c+d HTTP/1.0\r\n\r\n", "\n500 "},
      {"GET /other HTTP/1.0\r\n\r\n", "HTTP/1.0 404"},
      {"DELETE " + cgi + " HTTP/1.0\r\n\r\n", "HTTP/1.0 405"},
      {"POST " + cgi + " HTTP/1.0\r\n\r\ncmd=ver", "HTTP/1.0 411"},
      {"GET " + cgi + "?cmd=%zz HTTP/1.0\r\n\r\n", "HTTP/1.0 400"},
      {"garbage\r\n\r\n", "HTTP/1.0 400"},
      {"GET " + cgi + "?cmd=" + std::string(4000, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 431"},
      {"POST " + cgi + " HTTP/1.0\r\nContent-Length: 100000\r\n\r\n", "HTTP/1.0 413"},
  };
  for (const Case& c : cases) {
    r = Http(service.http(), c.request);
    EXPECT_NE(std::string::npos, r.find(c.expect)) << c.request.substr(0, 70) << "\n" << r;
  }
  // Cut off before the body is whole: closed without an answer, and the service goes on.
  {
    // 50 bytes are announced and 4 sent before the scope closes the socket.
    Wire cut(service.http());
    cut.Send("POST " + cgi + " HTTP/1.0\r\nContent-Length: 50\r\n\r\ncmd=");
  }
  r = Http(service.http(), "GET " + cgi + "?cmd=ver&hello=a+b+c+d HTTP/1.0\r\n\r\n");
  EXPECT_NE(std::string::npos, r.find("\n200 ")) << r;
}

TEST_F(ServeTest, SigtermClosesTheConnectionsAndTheDatabase) {
  Service service(db_, {});
  Wire w(service.cddbp());
  Greet(w, 6);
  std::string rest;
  // 0 means that the service handled the signal and exited by itself.
  EXPECT_EQ(0, service.Stop(&rest));
  EXPECT_NE(std::string::npos, rest.find("the database is closed")) << rest;
  // The first thing read is the close, so no farewell line is sent on a shutdown.
  EXPECT_EQ("<closed>", w.Line());
  // Run only after Stop has waited for the exit, so the check sees the database as the service
  // left it.
  ToolResult r = RunTool({"check", db_});
  EXPECT_EQ("ok\n", r.out);
}

TEST_F(ServeTest, RefusesToServeWhatItCannot) {
  ToolResult r = RunTool({"serve", db_, "--bind", "not-an-address", "--cddbp-port", "0", "--http-port", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("not an IP address")) << r.err;
  // Status 2 marks options that cannot be used, such as both ports off or a port above 65535;
  // status 1 marks a start that failed, as with a folder that holds no database.
  EXPECT_EQ(2, RunTool({"serve", db_, "--cddbp-port", "off", "--http-port", "off"}).status);
  EXPECT_EQ(2, RunTool({"serve", db_, "--cddbp-port", "70000"}).status);
  EXPECT_EQ(1, RunTool({"serve", dir_.Sub("empty"), "--cddbp-port", "0", "--http-port", "0"}).status);
  // A port in use is reported, not taken over.
  const std::string other = dir_.Sub("other");
  ASSERT_EQ(0, RunTool({"create", other}).status);
  Service first(db_, {});
  // A second database is used so that the port is the only thing the two services compete for.
  r = RunTool({"serve", other, "--cddbp-port", std::to_string(first.cddbp()), "--http-port", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("cannot listen for CDDBP")) << r.err;
}

}  // namespace
}  // namespace vexodb_test
