// CddbResponder: one client's conversation in the CDDB protocol, without the transport: it
// keeps the handshake and the protocol level and turns each command line into the reply
// (status line, and for the x1x codes the lines that follow up to "."). Replies are UTF-8 at
// level 6 and Latin-1 below ('?' for a character Latin-1 lacks). The service is read-only.
#ifndef VEXODB_TOOL_CDDB_RESPONDER_H
#define VEXODB_TOOL_CDDB_RESPONDER_H

#include <functional>
#include <string>

#include "cddb_catalog.h"

namespace vexodb_cli {

const int kMaxCddbLevel = 6;

// What the service says about itself in the banner, sites, stat and ver.
struct CddbServerInfo {
  std::string host = "localhost";  // as the sites list names it
  int cddbpPort = 0;
  int httpPort = 0;
  int maxUsers = 0;
  std::function<int()> currentUsers;
};

class CddbResponder {
 public:
  CddbResponder(CddbCatalog* catalog, const CddbServerInfo* info, bool http);

  // The sign-on line of a CDDBP connection.
  std::string Banner() const;
  // The reply to one command line (without its line end). Never throws for bad input.
  std::string Handle(const std::string& line);
  // True once the reply just given ends the conversation (quit, a failed handshake).
  bool closing() const { return closing_; }

  int level() const { return level_; }
  // Sets the level for an HTTP request's "proto" field; false (and the reply in *error) when
  // the level is not one of 1 to 6.
  bool SetLevel(const std::string& text, std::string* error);

  // Text in the wire encoding of the current level.
  std::string Encode(const std::u16string& text) const;

 private:
  std::string Dispatch(const std::string& line);
  std::string Hello(const std::vector<std::string>& w);
  std::string Query(const std::vector<std::string>& w);
  std::string Read(const std::vector<std::string>& w);
  std::string Proto(const std::vector<std::string>& w);
  std::string Sites() const;
  std::string Stat() const;
  std::string Help(const std::vector<std::string>& w) const;

  CddbCatalog* catalog_;
  const CddbServerInfo* info_;
  bool http_;
  bool shookHands_ = false;
  bool closing_ = false;
  int level_ = 1;
};

}  // namespace vexodb_cli

#endif
