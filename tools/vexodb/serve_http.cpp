/*
 * Turns the received bytes of one HTTP request into CDDB form fields, and formats responses. Feed
 * collects head and body in one buffer; when the blank line after the head is there, ParseHead
 * checks the head once and sets the body length. A GET gets its fields there from the query
 * string, a POST in Feed when its body is whole. Fail notes the status and reason for the caller's
 * error response.
 */
#include "serve_http.h"

#include "cddb_request.h"

namespace vexodb_cli {

const char* const kCddbCgiPath = "/~cddb/cddb.cgi";

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Lines are cut at the line feed, so the carriage return before it is stripped here, at the end
// only.
std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
  return text.substr(b, e - b);
}

}  // namespace

HttpRequestParser::State HttpRequestParser::Fail(int status, const char* reason) {
  status_ = status;
  reason_ = reason;
  return state_ = kFailed;
}

HttpRequestParser::State HttpRequestParser::Feed(const char* data, size_t size) {
  // A finished or failed request ignores further bytes, so its fields and status stay as they are.
  if (state_ != kIncomplete) return state_;
  // Checked before the append, so the buffer never grows past max_. While headEnd_ is 0 the head
  // is still open and gets 431, later the body gets 413.
  if (buffer_.size() + size > max_) return Fail(headEnd_ == 0 ? 431 : 413, headEnd_ == 0 ? "Request Header Fields Too Large" : "Payload Too Large");
  buffer_.append(data, size);
  if (headEnd_ == 0) {
    size_t end = buffer_.find("\r\n\r\n");
    size_t skip = 4;
    size_t bare = buffer_.find("\n\n");
    // Bare line feeds are accepted too. The earlier blank line wins, so one inside a body that
    // came along is not taken for the end of the head.
    if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
      end = bare;
      skip = 2;
    }
    if (end == std::string::npos) return kIncomplete;
    // At least 2 from here on, so 0 can stand for a head that is not whole yet.
    headEnd_ = end + skip;
    if (ParseHead() == kFailed) return kFailed;
  }
  if (buffer_.size() - headEnd_ < bodyLength_) return kIncomplete;
  if (post_) {
    std::string body = buffer_.substr(headEnd_, bodyLength_);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    if (!ParseForm(body, &fields_)) return Fail(400, "Bad Request");
  }
  return state_ = kComplete;
}

HttpRequestParser::State HttpRequestParser::ParseHead() {
  const std::string head = buffer_.substr(0, headEnd_);
  size_t lineEnd = head.find('\n');
  std::string requestLine = Trim(head.substr(0, lineEnd));
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : requestLine.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return Fail(400, "Bad Request");
  const std::string method = requestLine.substr(0, sp1);
  const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  if (version.compare(0, 5, "HTTP/") != 0) return Fail(400, "Bad Request");
  if (method != "GET" && method != "POST") return Fail(405, "Method Not Allowed");
  post_ = method == "POST";
  const size_t q = target.find('?');
  if (target.substr(0, q) != kCddbCgiPath) return Fail(404, "Not Found");

  bool haveLength = false;
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 1;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    std::string line = Trim(head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? head.size() : nl + 1;
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return Fail(400, "Bad Request");
    const std::string name = Lower(Trim(line.substr(0, colon)));
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "content-length") {
      long long n = 0;
      if (!ParseDecimal(value, 0, static_cast<long long>(max_), &n)) return Fail(413, "Payload Too Large");
      bodyLength_ = static_cast<size_t>(n);
      haveLength = true;
    } else if (name == "transfer-encoding") {
      // A body is measured by Content-Length alone, so one framed in another way is refused.
      return Fail(501, "Not Implemented");
    }
  }
  if (post_ && !haveLength) return Fail(411, "Length Required");
  if (!post_) {
    bodyLength_ = 0;
    if (!ParseForm(q == std::string::npos ? std::string() : target.substr(q + 1), &fields_)) return Fail(400, "Bad Request");
  }
  // Head and body may each fit but not together: with a limit of 16384, a head of 1000 and a body
  // of 16000 are refused before the body is waited for.
  if (headEnd_ + bodyLength_ > max_) return Fail(413, "Payload Too Large");
  return kIncomplete;
}

std::string HttpResponse(int status, const std::string& reason, const std::string& body, const char* charset) {
  return "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nServer: vexodb/1.0\r\nContent-Type: text/plain; charset=" +
         charset + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace vexodb_cli
