// serve-load (not listed in the overview): a load generator for 'vexodb serve', for
// scripts/bench-serve. It takes the tables of contents of discs from a dump archive, then lets
// N clients at once hold CDDBP conversations with the service, each sending a mix of exact
// queries (the real disc id) and inexact ones (an id no disc has, track starts a little off),
// and reports queries a second, latency percentiles and every unexpected reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "archive_reader.h"
#include "cli.h"
#include "format.h"
#include "session.h"
#include "xmcd.h"

namespace vexodb_cli {
namespace {

struct Toc {
  uint32_t id;
  std::vector<int> offsets;
  int seconds;
};

// Takes the first usable discs in archive order, not a random choice; the result is shorter than
// count, or empty, when the archive ends first.
std::vector<Toc> SampleTocs(const std::string& archive, size_t count) {
  std::vector<Toc> tocs;
  ArchiveReader reader(archive);
  ArchiveReader::Member m;
  // The count is tested first, so no member is read once there are enough.
  while (tocs.size() < count && reader.Next(&m, 1 << 20)) {
    XmcdDisc d;
    XmcdProblem p;
    // A query sends the track starts and the disc length, so a disc without either is of no use
    // here.
    if (m.tooLarge || !ParseXmcd(m.bytes, 255, &d, &p) || d.offsets.empty() || d.discSeconds < 0) continue;
    tocs.push_back({d.disc.hashKey, d.offsets, d.discSeconds});
  }
  return tocs;
}

// A blocking CDDBP conversation.
class Client {
 public:
  Client(const std::string& host, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The steps stop at the first failure and leave ok_ false. The host must be a numeric IPv4
    // address, since inet_pton looks up no names.
    ok_ = fd_ >= 0 && ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1 &&
          ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    // Keeps the kernel from holding back a small command, which would be measured as latency of
    // the service.
    if (ok_) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  // The status code of the reply to command (its list read and dropped); 0 on a broken wire.
  int Ask(const std::string& command) {
    // An empty command sends nothing and only reads a reply, which is how the banner is fetched.
    if (!command.empty() && !Send(command + "\r\n")) return 0;
    std::string status;
    if (!Line(&status) || status.size() < 3) return 0;
    // A second digit of 1, as in 210 and 211, announces a list that ends with a lone dot. It must
    // be read to its end, or its lines would be taken for the next reply.
    if (status[1] == '1') {
      for (std::string l; Line(&l) && l != ".";) {
      }
    }
    return std::atoi(status.substr(0, 3).c_str());
  }

 private:
  bool Send(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed
      // connection into an error instead of a SIGPIPE that ends the process.
      ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Line(std::string* line) {
    line->clear();
    for (;;) {
      // Bytes after the line feed stay in buffer_ for the next call, so recv runs only when all of
      // them are used up.
      if (pos_ == len_) {
        ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
        if (n <= 0) return false;
        len_ = static_cast<size_t>(n);
        pos_ = 0;
      }
      char c = buffer_[pos_++];
      if (c == '\n') break;
      if (c != '\r') line->push_back(c);
    }
    return true;
  }

  int fd_ = -1;
  bool ok_ = false;
  char buffer_[16384];
  size_t pos_ = 0, len_ = 0;
};

// Starts 150 and 20000 with a length of 300 seconds give "cddb query", the id, then "2 150 20000
// 300".
std::string Query(uint32_t id, const std::vector<int>& offsets, int seconds) {
  std::string q = "cddb query " + HexKey(id) + " " + std::to_string(offsets.size());
  for (int o : offsets) q += " " + std::to_string(o);
  return q + " " + std::to_string(seconds);
}

}  // namespace

int RunServeLoad(const std::vector<std::string>& argv) {
  auto args = ParseArgs("serve-load", argv, {{"clients", true}, {"queries", true}, {"sample", true}, {"seed", true}});
  if (!args) return 0;
  args->ExpectPositional(3, 3, "HOST, PORT and the ARCHIVE the database was imported from");
  const std::string host = args->positional()[0];
  const int port = static_cast<int>(ParseNumber("serve-load", "PORT", args->positional()[1], 1, 65535));
  const int clients = static_cast<int>(ParseNumber("serve-load", "--clients", args->Value("clients", "1"), 1, 10000));
  const long long perClient = ParseNumber("serve-load", "--queries", args->Value("queries", "2000"), 1, 100000000);
  const size_t sample = static_cast<size_t>(ParseNumber("serve-load", "--sample", args->Value("sample", "20000"), 1, 10000000));
  const uint32_t seed = static_cast<uint32_t>(ParseNumber("serve-load", "--seed", args->Value("seed", "1"), 0, 0xFFFFFFFFLL));
  const std::vector<Toc> tocs = SampleTocs(args->positional()[2], sample);
  if (tocs.empty()) throw CommandError("no usable table of contents in " + args->positional()[2]);

  // One vector for each client, made before the threads start and not resized while they run, so
  // each thread fills its own without a lock.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<long long> errors(0), exactDone(0), inexactDone(0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c]() {
      // Each client draws from its own generator, so the same seed gives each client the same
      // queries in every run, however the threads are scheduled.
      std::mt19937 rng(seed + static_cast<uint32_t>(c) * 7919u);
      Client client(host, port);
      // Banner, hello and protocol level must succeed in this order; otherwise all queries of this
      // client count as errors and leave no latencies.
      if (!client.ok() || client.Ask("") != 201 || client.Ask("cddb hello bench localhost serve-load 1") != 200 ||
          client.Ask("proto 6") != 201) {
        errors += perClient;
        return;
      }
      auto& mine = latencies[static_cast<size_t>(c)];
      mine.reserve(static_cast<size_t>(perClient));
      for (long long q = 0; q < perClient; ++q) {
        const Toc& t = tocs[rng() % tocs.size()];
        const bool exact = (rng() & 1) != 0;
        std::string command;
        if (exact) {
          command = Query(t.id, t.offsets, t.seconds);
        } else {
          // No disc id has 0 tracks in its low byte; every start moved by up to 100 frames.
          std::vector<int> moved = t.offsets;
          // The shift is -100 to 100, but a start never falls below 0 or to the one before it.
          // Starts 150 and 160 shifted by 90 and -50 become 240 and 241, as 110 would break the
          // rising order.
          for (size_t i = 0; i < moved.size(); ++i) moved[i] = std::max(i == 0 ? 0 : moved[i - 1] + 1, moved[i] + static_cast<int>(rng() % 201) - 100);
          command = Query(t.id & 0xFFFFFF00u, moved, t.seconds);
        }
        const auto before = std::chrono::steady_clock::now();
        const int code = client.Ask(command);
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        // An exact query may find one disc (200) or several (210); an inexact one must get the
        // list of close matches (211).
        const bool good = exact ? (code == 200 || code == 210) : code == 211;
        if (!good) ++errors;
        (exact ? exactDone : inexactDone)++;
        if (code == 0) {
          // The failed query is already counted above, so only those never sent are added: a break
          // at q = 10 of 2000 adds 1989.
          errors += perClient - q - 1;
          return;
        }
      }
      client.Ask("quit");
    });
  }
  // The latencies may be read only after the join, when no thread writes them any more.
  for (auto& t : threads) t.join();
  // This span includes connecting and the handshakes, so the queries a second come out a little
  // lower than for the queries alone.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Picks from the sorted values by position: p50 of 2000 is index 1000. The min keeps the index
  // inside the vector.
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("%d clients: %zu queries (%lld exact, %lld inexact) in %.2f s = %.0f queries/s; latency ms p50 %.3f p90 %.3f "
              "p99 %.3f max %.3f; %lld errors\n",
              clients, all.size(), exactDone.load(), inexactDone.load(), seconds, all.size() / seconds, pct(0.50), pct(0.90),
              pct(0.99), all.empty() ? 0.0 : all.back(), errors.load());
  // Any error makes the exit status 1, so a script can tell a bad run without reading the line.
  return errors.load() == 0 ? 0 : 1;
}

}  // namespace vexodb_cli
