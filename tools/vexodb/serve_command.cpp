// serve: the database as a read-only CDDB service for rippers and players.
#include <sys/stat.h>

#include <cstdio>

#include "cddb_catalog.h"
#include "cli.h"
#include "serve_server.h"
#include "session.h"

namespace vexodb_cli {
namespace {

// The word off becomes -1, which the number range itself cannot yield, so it is never mistaken for
// port 0.
int ParsePort(const std::string& text, const char* what) {
  if (text == "off") return -1;
  return static_cast<int>(ParseNumber("serve", what, text, 0, 65535));
}

}  // namespace

int RunServe(const std::vector<std::string>& argv) {
  auto args = ParseArgs("serve", argv,
                        {{"bind", true}, {"cddbp-port", true}, {"http-port", true}, {"max-connections", true},
                         {"idle-timeout", true}, {"max-line", true}, {"max-request", true}, {"fuzz", true}});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  ServeOptions o;
  o.bind = args->Value("bind", o.bind);
  o.cddbpPort = ParsePort(args->Value("cddbp-port", "8880"), "--cddbp-port");
  o.httpPort = ParsePort(args->Value("http-port", "8080"), "--http-port");
  // Either port may be off alone; with both at -1, Bind would open nothing and Run would only wait
  // for a signal.
  if (o.cddbpPort < 0 && o.httpPort < 0) UsageError("serve", "both transports are off");
  o.maxConnections = static_cast<int>(ParseNumber("serve", "--max-connections", args->Value("max-connections", "256"), 1, 100000));
  o.idleSeconds = static_cast<int>(ParseNumber("serve", "--idle-timeout", args->Value("idle-timeout", "60"), 1, 86400));
  o.maxLine = static_cast<size_t>(ParseNumber("serve", "--max-line", args->Value("max-line", "4096"), 256, 1 << 20));
  o.maxRequest = static_cast<size_t>(ParseNumber("serve", "--max-request", args->Value("max-request", "16384"), 1024, 1 << 24));
  const int fuzz = static_cast<int>(ParseNumber("serve", "--fuzz", args->Value("fuzz", "225"), 0, 75 * 60));

  Session s;
  s.Open(args->positional()[0]);
  CddbCatalog catalog(s.discs(), s.tracks(), fuzz);
  struct stat st;
  // A failed stat passes 0 as the size of the track file instead of ending the command here.
  catalog.Load(::stat((args->positional()[0] + "/VETRKDB.DAT").c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0);
  CddbServer server(&catalog, o);
  // Binding comes before the line below, which prints the ports really bound: with --http-port 0
  // it shows the one the system picked.
  server.Bind();
  std::printf("serving %s (%lld discs):", args->positional()[0].c_str(), catalog.total());
  if (server.cddbpPort() >= 0) std::printf(" CDDBP on %s:%d", o.bind.c_str(), server.cddbpPort());
  if (server.httpPort() >= 0) std::printf("%s HTTP on %s:%d%s", server.cddbpPort() >= 0 ? "," : "", o.bind.c_str(), server.httpPort(), "/~cddb/cddb.cgi");
  std::printf("\n");
  // Without the flush, a stdout that is a pipe would hold the line back while Run blocks, and a
  // script waiting for it would not see it.
  std::fflush(stdout);
  server.Run();
  // The handlers use the catalog inside Run, so the database is closed only after Run has
  // returned.
  s.Close();
  std::printf("stopped; the database is closed\n");
  return 0;
}

}  // namespace vexodb_cli
