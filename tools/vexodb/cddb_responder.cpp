/*
 * Carries on one client's CDDB dialogue: a command line goes into Handle, Dispatch splits it and
 * picks the command, and the reply comes back as complete text with its line ends. The protocol
 * level and the handshake are kept between lines; the level decides quoting, reply codes, the
 * lines of an entry and the character encoding. Query and Read need a successful Hello first.
 * Lists and entries end with a line holding a single dot. The catalog and the server info are held
 * by pointer, so they must outlive the responder.
 */
#include "cddb_responder.h"

#include <cstdio>
#include <ctime>

#include "cddb_request.h"
#include "disc_id.h"
#include "format.h"
#include "session.h"
#include "utf.h"
#include "xmcd.h"

namespace vexodb_cli {
namespace {

const char* const kEnd = "\r\n";
const size_t kMaxInexact = 20;

std::string Line(const std::string& text) { return text + kEnd; }

// Client-supplied words echoed back: printable ASCII only.
std::string Printable(const std::string& text) {
  // The test goes byte by byte, so a character of two bytes in UTF-8 becomes two question marks.
  std::string out;
  for (char c : text) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return out;
}

// Changes ASCII letters alone, whatever the locale, so command words and categories compare the
// same everywhere.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The first column is compared with the lowercased argument of help, so it must be in lower case;
// the second is the line sent. A bare help prints the rows in this order.
const char* const kHelp[][2] = {
    {"cddb", "cddb hello USER HOST CLIENT VERSION | query DISCID NTRKS OFF1 ... OFFN NSECS | read CATEGORY DISCID | lscat"},
    {"discid", "discid NTRKS OFF1 ... OFFN NSECS: the disc id of a table of contents"},
    {"help", "help [COMMAND [SUBCOMMAND]]: this text"},
    {"proto", "proto [LEVEL]: show or set the protocol level (1 to 6; 6 speaks UTF-8)"},
    {"quit", "quit: close the connection"},
    {"sites", "sites: where this service is reached"},
    {"stat", "stat: the state of the service"},
    {"ver", "ver: the version of the service"},
};

}  // namespace

CddbResponder::CddbResponder(CddbCatalog* catalog, const CddbServerInfo* info, bool http)
    : catalog_(catalog), info_(info), http_(http) {}

std::string CddbResponder::Encode(const std::u16string& text) const {
  if (level_ >= 6) return Utf16ToUtf8(text);
  std::string out;
  out.reserve(text.size());
  // Below level 6 a unit up to 0xFF goes out as one byte, which is Latin-1. Other units become
  // '?', so a character stored as a surrogate pair gives two.
  for (char16_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

std::string CddbResponder::Banner() const {
  std::time_t now = std::time(nullptr);
  char date[64] = "";
  // The time is given in UTC.
  std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", std::gmtime(&now));
  return Line("201 " + info_->host + " CDDBP server vexodb v1.0 ready at " + date);
}

// Unlike Proto, this accepts the level already in force, and it gives back a reply line only on
// failure, through error.
bool CddbResponder::SetLevel(const std::string& text, std::string* error) {
  long long level = 0;
  if (!ParseDecimal(text, 1, kMaxCddbLevel, &level)) {
    *error = Line("501 Illegal protocol level.");
    return false;
  }
  level_ = static_cast<int>(level);
  return true;
}

std::string CddbResponder::Handle(const std::string& line) {
  // Reset for each line, so the flag tells whether the line just handled asks for the connection
  // to be closed.
  closing_ = false;
  try {
    return Dispatch(line);
  } catch (const std::exception&) {
    // A failed read of the database (or no memory): the client hears of it, the service goes on.
    return Line("402 Server error.");
  }
}

std::string CddbResponder::Dispatch(const std::string& line) {
  std::vector<std::string> w;
  // Quotes mean something from level 2 on; below it they are ordinary characters and a quoted
  // title falls apart at its blanks.
  if (!SplitCommand(line, level_ >= 2, &w)) return Line("500 Command syntax error: unterminated quote.");
  if (w.empty()) return Line("500 Command syntax error: empty command.");
  const std::string command = Lower(w[0]);
  if (command == "cddb") {
    if (w.size() < 2) return Line("500 Command syntax error.");
    const std::string sub = Lower(w[1]);
    if (sub == "hello") return Hello(w);
    if (sub == "query") return Query(w);
    if (sub == "read") return Read(w);
    if (sub == "lscat") {
      if (w.size() != 2) return Line("500 Command syntax error.");
      std::string out = Line("210 OK, category list follows (until terminating `.')");
      for (const std::string& c : CddbCategories()) out += Line(c);
      return out + Line(".");
    }
    if (sub == "write") return Line("401 Permission denied.");
    return Line("500 Unrecognized command.");
  }
  if (command == "proto") return Proto(w);
  if (command == "sites") return w.size() == 1 ? Sites() : Line("500 Command syntax error.");
  if (command == "stat") return w.size() == 1 ? Stat() : Line("500 Command syntax error.");
  if (command == "ver") return w.size() == 1 ? Line("200 vexodb v1.0, a read-only CDDB service over a VexoDb database")
                                             : Line("500 Command syntax error.");
  if (command == "help") return Help(w);
  if (command == "discid") {
    long long tracks = 0, seconds = 0;
    // The size test comes first because w[1] is read next. The words are the command, the count,
    // the offsets and the length, so 2 tracks make 5 words.
    if (w.size() < 3 || !ParseDecimal(w[1], 1, 99, &tracks) || w.size() != static_cast<size_t>(tracks) + 3 ||
        !ParseDecimal(w.back(), 0, 1000000, &seconds)) {
      return Line("500 Command syntax error: discid NTRKS OFF1 ... OFFN NSECS.");
    }
    std::vector<int> starts;
    for (size_t i = 2; i + 1 < w.size(); ++i) {
      long long v = 0;
      // The upper bound keeps the offset within an int for the cast below.
      if (!ParseDecimal(w[i], 0, 100000000, &v)) return Line("500 Command syntax error: bad track offset.");
      starts.push_back(static_cast<int>(v));
    }
    uint32_t id = 0;
    std::string why;
    // Numbers that are well formed may still be refused here, and why then completes the reply.
    if (!DiscIdFromLength(starts, static_cast<int>(seconds), &id, &why)) return Line("500 Command syntax error: " + why + ".");
    return Line("200 Disc ID is " + HexKey(id));
  }
  if (command == "quit") {
    closing_ = true;
    return Line("230 " + info_->host + " Closing connection.  Goodbye.");
  }
  return Line("500 Unrecognized command.");
}

std::string CddbResponder::Hello(const std::vector<std::string>& w) {
  if (shookHands_) return Line("402 Already shook hands.");
  // The six words are cddb, hello, user, host, client and version.
  if (w.size() != 6) {
    // Over HTTP the reply still speaks of closing, but closing_ stays false.
    closing_ = !http_;
    return Line("431 Handshake not successful, closing connection.");
  }
  // Set on success alone, so a malformed hello does not open Query and Read.
  shookHands_ = true;
  return Line("200 Hello and welcome " + Printable(w[2]) + "@" + Printable(w[3]) + " running " + Printable(w[4]) + " " +
              Printable(w[5]) + ".");
}

std::string CddbResponder::Query(const std::vector<std::string>& w) {
  if (!shookHands_) return Line("409 No handshake.");
  unsigned int id = 0;
  long long tracks = 0, seconds = 0;
  if (w.size() < 6 || !ParseDiscId(w[2], &id) || !ParseDecimal(w[3], 1, 99, &tracks)) {
    return Line("500 Command syntax error: cddb query DISCID NTRKS OFF1 ... OFFN NSECS.");
  }
  // Four words come before the offsets and one after them: 3 tracks make 4 + 3 + 1 = 8 words. Past
  // this check w.back() is the length and not an offset.
  if (w.size() != static_cast<size_t>(tracks) + 5) {
    return Line("500 Command syntax error: " + std::to_string(tracks) + " tracks need as many offsets and the length.");
  }
  std::vector<int> offsets;
  for (size_t i = 4; i + 1 < w.size(); ++i) {
    long long v = 0;
    // Equal offsets are refused as well as falling ones. The first has nothing to compare with, so
    // it may be 0.
    if (!ParseDecimal(w[i], 0, 100000000, &v) || (!offsets.empty() && v <= offsets.back())) {
      return Line("500 Command syntax error: track offsets must be ascending frame numbers.");
    }
    offsets.push_back(static_cast<int>(v));
  }
  if (!ParseDecimal(w.back(), 0, 1000000, &seconds)) return Line("500 Command syntax error: bad disc length.");

  // Titles go through Encode, so the same match may read differently at another level.
  auto entry = [this](const CddbMatch& m) { return m.category + " " + HexKey(m.discId) + " " + Encode(m.dtitle); };
  std::vector<CddbMatch> exact = catalog_->Exact(id);
  // A single exact match is answered in one line, with no list and no closing dot.
  if (exact.size() == 1) return Line("200 " + entry(exact.front()));
  std::vector<CddbMatch> list = exact;
  std::string head;
  if (!exact.empty()) {
    // Code 210 for several exact matches is used from level 4 on; clients below it get the list
    // under 211.
    head = level_ >= 4 ? "210 Found exact matches, list follows (until terminating `.')"
                       : "211 Found inexact matches, list follows (until terminating `.')";
  } else {
    // The offsets and the length matter only when the id itself is unknown. Even a single disc
    // found this way is sent as a list, since it is a guess for the client to confirm.
    list = catalog_->Inexact(offsets, static_cast<int>(seconds), kMaxInexact);
    if (list.empty()) return Line("202 No match for disc ID " + HexKey(id) + ".");
    head = "211 Found inexact matches, list follows (until terminating `.')";
  }
  std::string out = Line(head);
  for (const CddbMatch& m : list) out += Line(entry(m));
  return out + Line(".");
}

std::string CddbResponder::Read(const std::vector<std::string>& w) {
  if (!shookHands_) return Line("409 No handshake.");
  unsigned int id = 0;
  if (w.size() != 4 || !ParseDiscId(w[3], &id)) return Line("500 Command syntax error: cddb read CATEGORY DISCID.");
  // Lowercased because the catalog compares names exactly, so ROCK finds rock.
  const std::string category = Lower(w[2]);
  DiscData disc;
  if (!catalog_->Read(category, id, &disc)) {
    // Here the category may be any word the client sent, hence Printable. In the success reply
    // below it has matched a served name and needs no filtering.
    return Line("401 " + Printable(category) + " " + HexKey(id) + " No such CD entry in database.");
  }
  std::string out = Line("210 " + category + " " + HexKey(id) + " CD database entry follows (until terminating `.')");
  const std::string text = FormatXmcd(disc);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A last line without a newline is still sent, and pos then stands at the end of the text.
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // Year and genre lines came with level 5.
    if (level_ < 5 && (line.compare(0, 6, "DYEAR=") == 0 || line.compare(0, 7, "DGENRE=") == 0)) continue;
    // A line that begins with a dot gets a second one, so that it can't be taken for the end of
    // the entry: ".5" is sent as "..5".
    if (!line.empty() && line[0] == '.') line.insert(0, ".");
    std::u16string units;
    // The entry text is UTF-8; it passes through UTF-16 so that Encode can write it for the
    // client's level.
    Utf8ToUtf16(line, &units, nullptr);
    out += Line(Encode(units));
  }
  return out + Line(".");
}

std::string CddbResponder::Proto(const std::vector<std::string>& w) {
  if (w.size() == 1) {
    return Line("200 CDDB protocol level: current " + std::to_string(level_) + ", supported " + std::to_string(kMaxCddbLevel));
  }
  if (w.size() != 2) return Line("500 Command syntax error.");
  long long level = 0;
  if (!ParseDecimal(w[1], 1, kMaxCddbLevel, &level)) return Line("501 Illegal protocol level.");
  if (level == level_) return Line("502 Protocol level already " + std::to_string(level_) + ".");
  // The new level holds from the next line on, including how that line's quotes are read.
  level_ = static_cast<int>(level);
  return Line("201 OK, CDDB protocol level now: " + std::to_string(level_));
}

std::string CddbResponder::Sites() const {
  std::string out = Line("210 OK, site information follows (until terminating `.')");
  const std::string where = "N000.00 W000.00 VexoDb local service";
  // From level 3 on a line names its protocol and the path to use, with "-" for cddbp. The older
  // form has no place for these, so it lists the cddbp port alone. A port of 0 or less leaves its
  // line out.
  if (level_ >= 3) {
    if (info_->cddbpPort > 0) out += Line(info_->host + " cddbp " + std::to_string(info_->cddbpPort) + " - " + where);
    if (info_->httpPort > 0) out += Line(info_->host + " http " + std::to_string(info_->httpPort) + " /~cddb/cddb.cgi " + where);
  } else if (info_->cddbpPort > 0) {
    out += Line(info_->host + " " + std::to_string(info_->cddbpPort) + " " + where);
  }
  return out + Line(".");
}

std::string CddbResponder::Stat() const {
  // The user count comes from a callback that may be unset; the reply then says 0.
  const int users = info_->currentUsers ? info_->currentUsers() : 0;
  std::string out = Line("210 OK, status information follows (until terminating `.')");
  out += Line("Server status:");
  out += Line("    current proto: " + std::to_string(level_));
  out += Line("    max proto: " + std::to_string(kMaxCddbLevel));
  out += Line(std::string("    interface: ") + (http_ ? "http" : "cddbp"));
  out += Line("    gets: no");
  out += Line("    puts: no");
  out += Line("    updates: no");
  out += Line("    posting: no");
  out += Line(std::string("    quotes: ") + (level_ >= 2 ? "yes" : "no"));
  out += Line("    current users: " + std::to_string(users));
  out += Line("    max users: " + std::to_string(info_->maxUsers));
  out += Line("    strip ext: no");
  // This total counts the discs in the in-memory table, so the category counts below may add up to
  // more.
  out += Line("Database entries: " + std::to_string(catalog_->total()));
  out += Line("Database entries by category:");
  const auto& counts = catalog_->perCategory();
  for (size_t i = 0; i < CddbCategories().size(); ++i) {
    // Before the catalog is loaded counts is empty, and the categories show 0.
    long long n = i < counts.size() ? counts[i] : 0;
    // Index 6 must stay the place of "misc" in the category list, because CddbCategoryOf serves
    // the discs of the last slot under that name.
    if (i == 6 && counts.size() > CddbCategories().size()) n += counts.back();  // discs without a category
    out += Line("    " + CddbCategories()[i] + ": " + std::to_string(n));
  }
  return out + Line(".");
}

std::string CddbResponder::Help(const std::vector<std::string>& w) const {
  if (w.size() == 1) {
    std::string out = Line("210 OK, help information follows (until terminating `.')");
    for (const auto& h : kHelp) out += Line(h[1]);
    return out + Line(".");
  }
  // The first argument alone picks the text; a subcommand after it is accepted and ignored.
  for (const auto& h : kHelp) {
    if (Lower(w[1]) == h[0]) return Line("210 OK, help information follows (until terminating `.')") + Line(h[1]) + Line(".");
  }
  return Line("401 No help information available.");
}

}  // namespace vexodb_cli
