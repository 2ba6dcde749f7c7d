/*
 * Serves CDDBP and HTTP clients from one asio event loop. Bind opens the acceptors and must come
 * before Run, which starts an Accept chain on each open one and blocks until a signal calls Stop.
 * Each accepted socket becomes a Connection held in Impl::live until its Close. Received bytes go
 * to OnData, and a finished write goes on to Next or closes the connection. The handlers all run
 * inside Run, so the shared catalog and the live set need no lock.
 */
#include "serve_server.h"

#include <asio.hpp>

#include <csignal>
#include <set>

#include "cddb_responder.h"
#include "serve_http.h"
#include "session.h"

namespace vexodb_cli {

using asio::ip::tcp;

namespace {

// Commands answered in one go before the replies are written: a client that sends a flood of
// commands at once waits for its own replies instead of piling them up here.
const int kLinesPerRound = 16;
// How long a connection that is being dropped may take to receive its last reply.
const int kGoodbyeSeconds = 5;

}  // namespace

// One accepted socket with its idle timer; the transports below decide what is said on it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(CddbServer::Impl* server, tcp::socket socket);
  virtual ~Connection() {}
  virtual void Start() = 0;
  void Close();

 protected:
  // Writes data; then closes (close) or goes on with Next.
  void Send(std::string data, bool close);
  void Receive();
  void ArmIdle(int seconds);
  virtual void OnData(size_t n) = 0;
  // Called when a reply that does not close the connection has been written.
  virtual void Next() = 0;
  virtual void OnIdle() { Close(); }
  bool OverCapacity() const;

  CddbServer::Impl* server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  char buffer_[8192];
  // Owns the bytes of the running write, which asio does not copy, so it must not change until
  // that write completes.
  std::string out_;
  bool writing_ = false;
  bool closed_ = false;
  bool leaving_ = false;  // the last reply is on its way
};

struct CddbServer::Impl {
  Impl(CddbCatalog* c, const ServeOptions& o) : catalog(c), options(o), cddbp(io), http(io), signals(io, SIGINT, SIGTERM) {}

  void Accept(tcp::acceptor* acceptor, bool isHttp);
  void Stop();

  CddbCatalog* catalog;
  ServeOptions options;
  CddbServerInfo info;
  // Declared before the acceptors and signals, which are built on it and must be destroyed before
  // it.
  asio::io_context io;
  tcp::acceptor cddbp;
  tcp::acceptor http;
  asio::signal_set signals;
  // Keeps the connections alive and is also the count behind the connection limit.
  std::set<std::shared_ptr<Connection>> live;
  bool stopping = false;
};

Connection::Connection(CddbServer::Impl* server, tcp::socket socket)
    : server_(server), socket_(std::move(socket)), timer_(server->io) {}

bool Connection::OverCapacity() const {
  // The connection asking is already in live, hence the strict comparison: with a limit of 256 the
  // 256th is served and the 257th refused.
  return static_cast<int>(server_->live.size()) > server_->options.maxConnections;
}

void Connection::Close() {
  if (closed_) return;
  // Set first, so the handlers that the steps below cancel find it and do nothing more when they
  // call Close again.
  closed_ = true;
  asio::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  timer_.cancel();
  // Drops the owning reference; the object then lives on only through the handlers or callers that
  // still hold a pointer to it.
  server_->live.erase(shared_from_this());
}

void Connection::ArmIdle(int seconds) {
  // A new expiry cancels the wait before it, whose handler then gets an error and returns, so the
  // latest deadline is the one that counts.
  timer_.expires_after(std::chrono::seconds(seconds));
  auto self = shared_from_this();
  timer_.async_wait([self](const asio::error_code& ec) {
    if (ec || self->closed_) return;
    // A reply still unsent at the deadline means the peer is not reading. Another message would
    // not arrive either, and would overwrite out_ during the write.
    if (self->leaving_ || self->writing_) self->Close();
    else self->OnIdle();
  });
}

void Connection::Send(std::string data, bool close) {
  if (closed_) return;
  out_ = std::move(data);
  writing_ = true;
  if (close) {
    leaving_ = true;
    // Replaces the idle deadline, so a peer that does not take its last reply is cut off after
    // kGoodbyeSeconds.
    ArmIdle(kGoodbyeSeconds);
  }
  // The captured pointer keeps the connection, and with it out_, alive until the handler has run.
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(out_), [self, close](const asio::error_code& ec, size_t) {
    self->writing_ = false;
    if (ec || close) {
      self->Close();
      return;
    }
    self->Next();
  });
}

void Connection::Receive() {
  if (closed_) return;
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code& ec, size_t n) {
    if (ec) {
      self->Close();  // the peer went away, in the middle of a request or not
      return;
    }
    self->OnData(n);
  });
}

namespace {

// A CDDBP conversation: banner, then one reply for each command line.
class CddbpConnection : public Connection {
 public:
  CddbpConnection(CddbServer::Impl* server, tcp::socket socket)
      : Connection(server, std::move(socket)), responder_(server->catalog, &server->info, false) {}

  void Start() override {
    asio::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    if (OverCapacity()) {
      Send("433 No connections allowed: " + std::to_string(server_->options.maxConnections) + " users allowed, " +
               std::to_string(server_->live.size() - 1) + " currently active\r\n",
           true);
      return;
    }
    ArmIdle(server_->options.idleSeconds);
    Send(responder_.Banner(), false);
  }

 private:
  void OnData(size_t n) override {
    in_.append(buffer_, n);
    Next();
  }

  void OnIdle() override { Send("530 Server timeout, no command for " + std::to_string(server_->options.idleSeconds) + " s; closing connection.\r\n", true); }

  // Runs after each read and each finished write, so lines left in in_ are taken up before more is
  // read. If 40 commands arrive at once, they are answered in writes of 16, 16 and 8.
  void Next() override {
    std::string reply;
    bool close = false;
    for (int handled = 0; handled < kLinesPerRound && !close;) {
      size_t nl = in_.find('\n');
      if (nl == std::string::npos) {
        // No end in sight: drop what came so far and answer when the line finally ends.
        if (in_.size() > server_->options.maxLine) {
          // Remembers that the line is too long while its bytes are thrown away, so in_ stays
          // bounded however long the line gets.
          discarding_ = true;
          in_.clear();
        }
        break;
      }
      std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      ++handled;
      // A long line may also arrive whole in one read: 5000 bytes fit buffer_ and never pass
      // through the discarding above. Either way it gets one reply, and the next line is handled
      // as usual.
      if (discarding_ || line.size() > server_->options.maxLine) {
        discarding_ = false;
        reply += "500 Command line too long (at most " + std::to_string(server_->options.maxLine) + " bytes).\r\n";
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      reply += responder_.Handle(line);
      close = responder_.closing();
      // Only a handled command extends the time; single bytes, blank lines and overlong lines do
      // not.
      ArmIdle(server_->options.idleSeconds);
    }
    if (!reply.empty()) Send(std::move(reply), close);
    else Receive();
  }

  CddbResponder responder_;
  std::string in_;
  bool discarding_ = false;
};

// One HTTP request: the CDDB command of its form fields, answered in the response body.
class HttpConnection : public Connection {
 public:
  HttpConnection(CddbServer::Impl* server, tcp::socket socket)
      : Connection(server, std::move(socket)), parser_(server->options.maxRequest) {}

  void Start() override {
    if (OverCapacity()) {
      Send(HttpResponse(503, "Service Unavailable", "503 too many connections\n", "UTF-8"), true);
      return;
    }
    // Armed once and not again on later reads, so the whole request has to arrive within this
    // time.
    ArmIdle(server_->options.idleSeconds);
    Receive();
  }

 private:
  void OnData(size_t n) override {
    switch (parser_.Feed(buffer_, n)) {
      case HttpRequestParser::kIncomplete:
        Receive();
        return;
      case HttpRequestParser::kFailed:
        Send(HttpResponse(parser_.status(), parser_.reason(), std::to_string(parser_.status()) + " " + parser_.reason() + "\n",
                          "UTF-8"),
             true);
        return;
      case HttpRequestParser::kComplete:
        Send(Answer(), true);
        return;
    }
  }

  // Every Send of this class closes the connection, so there is nothing to go on with.
  void Next() override {}

  std::string Answer() {
    CddbResponder responder(server_->catalog, &server_->info, true);
    const auto& f = parser_.fields();
    std::string body;
    // The level is set first, because it also decides the charset of every reply below, errors
    // included.
    auto field = f.find("proto");
    if (field != f.end() && !responder.SetLevel(field->second, &body)) return Reply(responder, body);
    field = f.find("hello");
    if (field != f.end()) {
      body = responder.Handle("cddb hello " + field->second);
      // A refused hello ends the request with that reply, and the command is not run.
      if (body.compare(0, 3, "200") != 0) return Reply(responder, body);
    }
    field = f.find("cmd");
    if (field == f.end() || field->second.find_first_not_of(" \t") == std::string::npos) {
      return Reply(responder, "500 Command syntax error: no cmd.\r\n");
    }
    if (field->second.size() > server_->options.maxLine) {
      return Reply(responder, "500 Command line too long.\r\n");
    }
    return Reply(responder, responder.Handle(field->second));
  }

  static std::string Reply(const CddbResponder& r, const std::string& body) {
    // The HTTP status is 200 even when the CDDB command fails; the CDDB code stands in the body.
    return HttpResponse(200, "OK", body, r.level() >= 6 ? "UTF-8" : "ISO-8859-1");
  }

  HttpRequestParser parser_;
};

}  // namespace

void CddbServer::Impl::Accept(tcp::acceptor* acceptor, bool isHttp) {
  acceptor->async_accept([this, acceptor, isHttp](const asio::error_code& ec, tcp::socket socket) {
    // Closing the acceptor in Stop completes the pending accept with an error, which must not lead
    // to a retry.
    if (stopping) return;
    if (!ec) {
      std::shared_ptr<Connection> c;
      if (isHttp) c = std::make_shared<HttpConnection>(this, std::move(socket));
      else c = std::make_shared<CddbpConnection>(this, std::move(socket));
      // Inserted before Start, because Start checks the limit by the size of live.
      live.insert(c);
      c->Start();
      Accept(acceptor, isHttp);
      return;
    }
    // Out of descriptors or a passing network error: try again shortly instead of spinning.
    auto wait = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
    // The handler holds the timer itself, which would otherwise be destroyed on return and cancel
    // the wait.
    wait->async_wait([this, acceptor, isHttp, wait](const asio::error_code&) {
      if (!stopping) Accept(acceptor, isHttp);
    });
  });
}

void CddbServer::Impl::Stop() {
  stopping = true;
  asio::error_code ec;
  cddbp.close(ec);
  http.close(ec);
  // Close erases from live, so the loop walks a copy, which also keeps each connection alive
  // during the call.
  std::set<std::shared_ptr<Connection>> all = live;
  for (const auto& c : all) c->Close();
  io.stop();
}

CddbServer::CddbServer(CddbCatalog* catalog, const ServeOptions& options) : impl_(new Impl(catalog, options)) {
  impl_->info.maxUsers = options.maxConnections;
  Impl* impl = impl_.get();
  // Counts at the time of the call. The plain pointer stays valid because info is part of the same
  // Impl.
  impl_->info.currentUsers = [impl]() { return static_cast<int>(impl->live.size()); };
}

CddbServer::~CddbServer() {}

void CddbServer::Bind() {
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(impl_->options.bind, ec);
  if (ec) throw CommandError("--bind " + impl_->options.bind + ": not an IP address");
  impl_->info.host = address.is_unspecified() ? asio::ip::host_name() : impl_->options.bind;
  auto open = [&](tcp::acceptor& acceptor, int port, const char* what) {
    if (port < 0) return;
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    // The steps share ec: the first failure skips the rest and is the one reported.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      throw CommandError(std::string("cannot listen for ") + what + " on " + impl_->options.bind + ":" + std::to_string(port) +
                         ": " + ec.message());
    }
  };
  open(impl_->cddbp, impl_->options.cddbpPort, "CDDBP");
  open(impl_->http, impl_->options.httpPort, "HTTP");
  // Read back from the sockets, so a requested port 0 is replaced by the real one.
  impl_->info.cddbpPort = cddbpPort();
  impl_->info.httpPort = httpPort();
}

int CddbServer::cddbpPort() const { return impl_->cddbp.is_open() ? impl_->cddbp.local_endpoint().port() : -1; }
int CddbServer::httpPort() const { return impl_->http.is_open() ? impl_->http.local_endpoint().port() : -1; }

void CddbServer::Run() {
  // Writing to a peer that has gone then gives an error, which closes that connection, instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  Impl* impl = impl_.get();
  impl_->signals.async_wait([impl](const asio::error_code& ec, int) {
    if (!ec) impl->Stop();
  });
  if (impl_->cddbp.is_open()) impl_->Accept(&impl_->cddbp, false);
  if (impl_->http.is_open()) impl_->Accept(&impl_->http, true);
  impl_->io.run();
}

}  // namespace vexodb_cli
