// CddbServer: the CDDB service on one event loop. It accepts CDDBP connections (a conversation
// of command lines) and HTTP connections (one /~cddb/cddb.cgi request each) and answers them
// from one CddbCatalog, on the thread that calls Run, which is the only thread that touches
// the database. Every connection is bounded: line length, request size, idle time, and the
// number of connections at once; a peer that breaks any of them is answered or dropped,
// never waited for. SIGTERM and SIGINT end Run after closing every connection.
#ifndef VEXODB_TOOL_SERVE_SERVER_H
#define VEXODB_TOOL_SERVE_SERVER_H

#include <memory>
#include <string>

#include "cddb_catalog.h"

namespace vexodb_cli {

struct ServeOptions {
  std::string bind = "127.0.0.1";
  int cddbpPort = 8880;        // 0: any free port; -1: no CDDBP
  int httpPort = 8080;         // 0: any free port; -1: no HTTP
  int maxConnections = 256;    // both transports together
  int idleSeconds = 60;        // a connection that sends no whole command that long is closed
  size_t maxLine = 4096;       // bytes of one CDDBP command line
  size_t maxRequest = 16384;   // bytes of one HTTP request, head and body
};

class CddbServer {
 public:
  CddbServer(CddbCatalog* catalog, const ServeOptions& options);
  ~CddbServer();
  CddbServer(const CddbServer&) = delete;
  CddbServer& operator=(const CddbServer&) = delete;

  // Binds the listening sockets; throws CommandError when an address or port cannot be had.
  void Bind();
  int cddbpPort() const;
  int httpPort() const;

  // Serves until SIGTERM or SIGINT arrives.
  void Run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexodb_cli

#endif
