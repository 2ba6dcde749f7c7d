// vexodb_index_bench: one index class at a time, without a table around it, to compare builds
// where the whole benchmark's figures vary more than the change is worth.
//
//   vexodb_index_bench hash N [DIRECTORY]           N random pairs into 256 hash index files,
//                                                    each written back at once, as an add does
//   vexodb_index_bench text N DISTINCT [DIRECTORY]  N sorted inserts into the 256 title indexes
//                                                    of one key kind, keys drawn from DISTINCT
//                                                    titles that share their first units widely
//
// Prints the time an operation takes in each fifth of the run (the indexes grow as it goes) and
// the total. The files go to a fresh folder made in DIRECTORY (default $TMPDIR or /tmp), which
// is removed at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index/hash_index.h"
#include "index/text_index.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Reports the time an operation took over each fifth of n operations.
class Fifths {
 public:
  explicit Fifths(long n) : n_(n), start_(Clock::now()), last_(start_) {}
  void Done(long i) {
    if (n_ < 5 || (i + 1) % (n_ / 5) != 0) return;
    Clock::time_point now = Clock::now();
    std::printf("%10ld: %8.0f ns\n", i + 1, std::chrono::duration<double, std::nano>(now - last_).count() / (n_ / 5));
    last_ = now;
  }
  void Total() const {
    std::printf("total %.2f s\n", std::chrono::duration<double>(Clock::now() - start_).count());
  }

 private:
  long n_;
  Clock::time_point start_;
  Clock::time_point last_;
};

std::string FileIn(const std::string& directory, const char* pattern, int bucket) {
  char name[32];
  std::snprintf(name, sizeof name, pattern, bucket);
  return directory + "/" + name;
}

int Hash(long n, const std::string& directory) {
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<vdb::CHashIndex>> indexes;
  for (int b = 0; b < 256; ++b) paths.push_back(FileIn(directory, "CH%02X.IDX", b));
  for (int b = 0; b < 256; ++b) {
    indexes.emplace_back(new vdb::CHashIndex(nullptr, paths[static_cast<size_t>(b)].c_str()));
    if (indexes.back()->Create() != 0 || indexes.back()->Open() != 0) return 1;
  }
  std::mt19937 random(1);
  Fifths fifths(n);
  for (long i = 0; i < n; ++i) {
    unsigned int key = static_cast<unsigned int>(random());
    vdb::CHashIndex* index = indexes[(key >> 8) & 0xFF].get();
    if (index->InsertSorted(key, static_cast<unsigned int>(i)) != 0 || index->Flush() != 0) return 1;
    fifths.Done(i);
  }
  fifths.Total();
  for (auto& index : indexes) {
    if (index->Close() != 0) return 1;
  }
  return 0;
}

int Text(long n, int distinct, const std::string& directory) {
  // Titles like the benchmark's collection: a third begin with one of a few common words.
  const char* const starts[] = {"The Bl", "The Be", "Love S", "Blue M", "Night ", "A Day ", "Song f", "My Hea", "Don't ", "I Want"};
  std::mt19937 random(1);
  std::vector<std::string> titles;
  for (int i = 0; i < distinct; ++i) {
    std::string title = i % 3 == 0 ? std::string(starts[random() % 10]) : std::string();
    const int letters = 3 + static_cast<int>(random() % 12);
    for (int k = 0; k < letters; ++k) title += static_cast<char>('a' + random() % 26);
    title[0] = static_cast<char>('A' + random() % 26);
    titles.push_back(title);
  }
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<vdb::CTextIndexT<char>>> indexes;
  for (int b = 0; b < 256; ++b) paths.push_back(FileIn(directory, "ST%02X.IDX", b));
  for (int b = 0; b < 256; ++b) {
    indexes.emplace_back(new vdb::CTextIndexT<char>(nullptr, paths[static_cast<size_t>(b)].c_str(), 1));
    if (indexes.back()->Create() != 0 || indexes.back()->Open() != 0) return 1;
  }
  Fifths fifths(n);
  for (long i = 0; i < n; ++i) {
    const std::string& title = titles[random() % titles.size()];
    vdb::TIndexNode<char> node;
    // Ids ascend as a data file's offsets do.
    vdb::CTextIndexT<char>::MakeNode(title.c_str(), static_cast<unsigned int>(100 + i * 80), &node);
    if (indexes[static_cast<unsigned char>(title[0])]->InsertSorted(node, title.c_str()) != 0) return 1;
    fifths.Done(i);
  }
  fifths.Total();
  for (auto& index : indexes) index->Detach();
  return 0;
}

// Removes the files either kind of run makes, then the folder.
void RemoveFolder(const std::string& directory) {
  for (const char* pattern : {"CH%02X.IDX", "ST%02X.IDX"}) {
    for (int b = 0; b < 256; ++b) unlink(FileIn(directory, pattern, b).c_str());
  }
  rmdir(directory.c_str());
}

int Usage() {
  std::fprintf(stderr,
               "usage: vexodb_index_bench hash N [DIRECTORY]\n"
               "       vexodb_index_bench text N DISTINCT [DIRECTORY]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string kind = argv[1];
  const long n = std::atol(argv[2]);
  const bool text = kind == "text";
  if ((kind != "hash" && !text) || n <= 0 || (text && argc < 4)) return Usage();
  const int distinct = text ? std::atoi(argv[3]) : 0;
  if (text && distinct <= 0) return Usage();
  const int dirArg = text ? 4 : 3;
  const char* base = argc > dirArg ? argv[dirArg] : std::getenv("TMPDIR");
  std::string directory = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vexodb-index-bench-XXXXXX";
  if (mkdtemp(&directory[0]) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const int result = text ? Text(n, distinct, directory) : Hash(n, directory);
  if (result != 0) std::fprintf(stderr, "an index operation failed in %s\n", directory.c_str());
  RemoveFolder(directory);
  return result;
}
