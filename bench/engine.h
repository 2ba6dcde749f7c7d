// What the benchmark asks of a database engine. The runner times each call on its own; an
// engine does exactly the work of one operation inside it and counts what went wrong, with a
// note on the first failure, so that a library fault shows up in the report instead of being
// worked around.
#ifndef VEXODB_BENCH_ENGINE_H
#define VEXODB_BENCH_ENGINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "collection.h"

namespace vexodb_bench {

// Failures seen during one operation: how many, and what the first one was.
struct Faults {
  long count = 0;
  std::string first;
  void Add(const std::string& what) {
    if (count++ == 0) first = what;
  }
};

// The inputs of the read and delete operations, drawn from the seed beside the collection.
struct Queries {
  std::vector<int> ordinals;                // positions in title order, below the disc count
  std::vector<TextRef> presentTitles;       // titles of discs in the collection
  std::vector<TextRef> missingTitles;       // titles no disc has
  std::vector<uint32_t> hashKeys;           // hash keys of discs in the collection
  std::vector<unsigned short> initials;     // 'A' to 'Z'
  int rangeRounds = 0;                      // passes over the initials
  std::vector<int> deleteOrdinals;          // the k-th is below discs - k
};

class Engine {
 public:
  virtual ~Engine() {}
  virtual const char* Name() const = 0;

  // Each builds a database in directory from the collection and leaves it open.
  // Sorted: indexes kept in order while loading. Bulk: the fastest way to load and then index.
  virtual void LoadSorted(const std::string& directory, const Collection& c, Faults* f) = 0;
  virtual void LoadBulk(const std::string& directory, const Collection& c, Faults* f) = 0;
  // A second loading style, for an engine that offers "load-tx".
  virtual void LoadPerDisc(const std::string& directory, const Collection& c, Faults* f) = 0;

  // False for the variant operations ("load-tx", "findkey-norank") the engine has no form of;
  // the report then compares the engine's main operation with the other engine's variant.
  virtual bool Offers(const std::string& variant) const = 0;

  // Close and open the database (untimed helpers, and the timed reopen).
  virtual void Close(Faults* f) = 0;
  virtual void Open(const std::string& directory, Faults* f) = 0;
  void Reopen(const std::string& directory, Faults* f) {
    Close(f);
    Open(directory, f);
  }

  virtual int CountDiscs(Faults* f) = 0;
  virtual long CountTracks(Faults* f) = 0;

  // Every disc in title order with its tracks; returns the tracks seen.
  virtual long Scan(int discs, Faults* f) = 0;
  virtual void ReadOrdinals(const Collection& c, const Queries& q, Faults* f) = 0;
  // Exact titles with their ordinal in title order, as FindKey answers them.
  virtual void FindTitles(const Collection& c, const Queries& q, Faults* f) = 0;
  // The same lookups without the ordinal, for an engine that offers "findkey-norank".
  virtual void FindTitlesNoRank(const Collection& c, const Queries& q, Faults* f) = 0;
  // Untimed: a sample of the lookups checked against the entries they point at.
  virtual void VerifyLookups(const Collection& c, const Queries& q, Faults* f) = 0;
  virtual void FindHashKeys(const Queries& q, Faults* f) = 0;
  virtual void InitialRanges(const Queries& q, Faults* f) = 0;
  virtual void DeleteOrdinals(const Queries& q, Faults* f) = 0;

  // Untimed: leaves the database in the state Repair starts from. Then the timed rebuild,
  // which persists its result and leaves the database closed.
  virtual void PrepareRepair(const std::string& directory, Faults* f) = 0;
  virtual void Repair(const std::string& directory, Faults* f) = 0;
};

Engine* NewVexoDbEngine();
Engine* NewSqliteEngine();

}  // namespace vexodb_bench

#endif
