// The HTTP side of the CDDB service: a request is read whole (head, then a body of
// Content-Length bytes, both capped), checked, and turned into the CDDB form fields of
// /~cddb/cddb.cgi; anything else gets an HTTP error status. One request a connection.
#ifndef VEXODB_TOOL_SERVE_HTTP_H
#define VEXODB_TOOL_SERVE_HTTP_H

#include <map>
#include <string>

namespace vexodb_cli {

extern const char* const kCddbCgiPath;

class HttpRequestParser {
 public:
  enum State { kIncomplete, kComplete, kFailed };

  explicit HttpRequestParser(size_t maxBytes) : max_(maxBytes) {}

  // Feeds received bytes; the state says whether the request is whole or bad.
  State Feed(const char* data, size_t size);

  // After kComplete: the CDDB form fields. After kFailed: the HTTP status and reason.
  const std::map<std::string, std::string>& fields() const { return fields_; }
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }

 private:
  State Fail(int status, const char* reason);
  State ParseHead();

  size_t max_;
  std::string buffer_;
  size_t headEnd_ = 0;       // offset of the body, once the head is whole
  size_t bodyLength_ = 0;
  bool post_ = false;
  State state_ = kIncomplete;
  std::map<std::string, std::string> fields_;
  int status_ = 200;
  std::string reason_;
};

// A whole HTTP/1.0 response with a text/plain body.
std::string HttpResponse(int status, const std::string& reason, const std::string& body, const char* charset);

}  // namespace vexodb_cli

#endif
