// The benchmark's SQLite side: the schema and statements a competent host would use for the
// same collection. One file "bench.sqlite" in the database directory, UTF-8 texts bound and
// read as UTF-16 (the host keeps 16-bit texts), synchronous=OFF and WAL journaling, prepared
// statements reused across calls.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "engine.h"

namespace vexodb_bench {

namespace {

// Runs the benchmark's operations as SQL on two tables, where a track's disc_id holds the id of
// its disc. A load or Open must come first, since Start makes the connection the other operations
// use. Statements are prepared when first needed and kept in members until Close finalizes them
// and closes the connection. Failed calls are counted in Faults, and a loop usually goes on with
// its next item. The values read are summed into sink_.
const char* const kCreateTables =
    "CREATE TABLE discs(id INTEGER PRIMARY KEY, title TEXT, artist TEXT, text1 TEXT, text2 TEXT,"
    " value1 INTEGER, value2 INTEGER, flags INTEGER, short_value INTEGER, code INTEGER, hash_key INTEGER);"
    "CREATE TABLE tracks(id INTEGER PRIMARY KEY, disc_id INTEGER, title TEXT, artist TEXT, text1 TEXT,"
    " text2 TEXT, text3 TEXT, value1 INTEGER, value2 INTEGER, value3 INTEGER, flags INTEGER,"
    " short_value INTEGER, code INTEGER);";

// Kept apart from the tables so that a load can run it before or after the rows go in.
const char* const kCreateIndexes =
    "CREATE INDEX discs_title ON discs(title);"
    "CREATE INDEX discs_artist ON discs(artist);"
    "CREATE INDEX discs_hash ON discs(hash_key);"
    "CREATE INDEX tracks_title ON tracks(title);"
    "CREATE INDEX tracks_artist ON tracks(artist);"
    "CREATE INDEX tracks_disc ON tracks(disc_id);";

// The order fixes the column numbers used below: id is 0, the four texts are 1 to 4 and value1 is
// 5, hence TouchRow(…, 1, 4, 5).
const char* const kDiscColumns = "id, title, artist, text1, text2, value1, value2, flags, short_value, code, hash_key";

// A prepared statement, reset after every use so that it can run again.
class Statement {
 public:
  Statement() {}
  ~Statement() { Finalize(); }
  // A copy would hold the same handle, and the two destructors would finalize it twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Drops an earlier statement first. After a failure s_ is null, so Ready stays false and the
  // next use tries to prepare again.
  bool Prepare(sqlite3* db, const std::string& sql, Faults* f) {
    Finalize();
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) {
      f->Add("prepare \"" + sql + "\": " + sqlite3_errmsg(db));
      s_ = nullptr;
      return false;
    }
    return true;
  }
  // Clearing the handle lets this run twice, as it does when the destructor follows Close.
  void Finalize() {
    if (s_ != nullptr) sqlite3_finalize(s_);
    s_ = nullptr;
  }
  bool Ready() const { return s_ != nullptr; }
  sqlite3_stmt* Get() const { return s_; }

  // The text must stay valid until the parameter is bound again or the statement finalized.
  void Text(int i, const unsigned short* t) { sqlite3_bind_text16(s_, i, t, -1, SQLITE_STATIC); }
  // SQLite makes its own copy here, for buffers that end before the parameter is bound again, such
  // as low and high in InitialRanges.
  void TextCopy(int i, const unsigned short* t) { sqlite3_bind_text16(s_, i, t, -1, SQLITE_TRANSIENT); }
  void Int(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  // Binds the values to the parameters from first on, texts and integers as they come.
  void Bind(int) {}
  // Each call binds one value and passes the rest on with the next number; the overload without
  // values ends the chain. Bind(1, title, 1990) becomes Text(1, title), Int(2, 1990), Bind(3).
  template <class... Rest>
  void Bind(int i, const unsigned short* t, Rest... rest) {
    Text(i, t);
    Bind(i + 1, rest...);
  }
  // Takes the values that are not text pointers, since the overload above is the more specialized
  // one for those. Widening to 64 bits keeps an unsigned hash key positive: 0xFFFFFFFF is stored
  // as 4294967295.
  template <class V, class... Rest>
  void Bind(int i, V v, Rest... rest) {
    Int(i, static_cast<int64_t>(v));
    Bind(i + 1, rest...);
  }
  // Leaves the statement on its row so that columns can be read; the caller must Reset it before
  // binding again.
  int Step() { return sqlite3_step(s_); }
  // Runs a statement that returns no rows, then resets it.
  bool Run(Faults* f, const char* what) {
    int rc = sqlite3_step(s_);
    // Reset comes before the check so that a failed statement can be bound again too. The message
    // is made from rc alone, so the reset does not change it.
    sqlite3_reset(s_);
    if (rc != SQLITE_DONE) {
      f->Add(std::string(what) + ": " + sqlite3_errstr(rc));
      return false;
    }
    return true;
  }
  // The first column of the first row as an integer (-1 when there is no row).
  int64_t Scalar(Faults* f, const char* what) {
    int rc = sqlite3_step(s_);
    int64_t v = -1;
    if (rc == SQLITE_ROW) {
      // The column has to be read before the reset below, which ends the row.
      v = sqlite3_column_int64(s_, 0);
    } else if (rc != SQLITE_DONE) {
      f->Add(std::string(what) + ": " + sqlite3_errstr(rc));
    }
    sqlite3_reset(s_);
    return v;
  }
  void Reset() { sqlite3_reset(s_); }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Reads the texts of the current row as the host wants them, 16-bit units.
unsigned long TouchRow(sqlite3_stmt* s, int firstText, int textCount, int intColumn) {
  unsigned long sum = 0;
  for (int i = firstText; i < firstText + textCount; ++i) {
    const unsigned short* t = static_cast<const unsigned short*>(sqlite3_column_text16(s, i));
    // An SQL NULL comes back as a null pointer and adds nothing to the sum.
    if (t == nullptr) continue;
    for (; *t != 0; ++t) sum += *t;
  }
  return sum + static_cast<unsigned long>(sqlite3_column_int(s, intColumn));
}

class SqliteEngine : public Engine {
 public:
  ~SqliteEngine() override {
    // A destructor has no caller to report to, so faults from this last Close are dropped.
    Faults ignored;
    Close(&ignored);
  }

  const char* Name() const override { return "sqlite"; }

  void LoadSorted(const std::string& directory, const Collection& c, Faults* f) override {
    if (!Start(directory, f)) return;
    Exec(kCreateTables, f);
    // With the indexes made before the first row, each insert has to update them all.
    Exec(kCreateIndexes, f);
    Exec("BEGIN", f);
    InsertDiscs(c, 0, c.discs.size(), f);
    Exec("COMMIT", f);
  }

  void LoadBulk(const std::string& directory, const Collection& c, Faults* f) override {
    if (!Start(directory, f)) return;
    Exec(kCreateTables, f);
    Exec("BEGIN", f);
    InsertDiscs(c, 0, c.discs.size(), f);
    // Builds each index in one go from the filled tables, still inside the transaction that
    // inserted the rows.
    Exec(kCreateIndexes, f);
    Exec("COMMIT", f);
  }

  // Autocommit per disc: each disc with its tracks is one transaction.
  void LoadPerDisc(const std::string& directory, const Collection& c, Faults* f) override {
    if (!Start(directory, f)) return;
    Exec(kCreateTables, f);
    Exec(kCreateIndexes, f);
    for (size_t i = 0; i < c.discs.size(); ++i) {
      Exec("BEGIN", f);
      // The range i to i + 1 is a single disc. The insert statements stay prepared from one round
      // to the next, so only the transaction is repeated.
      InsertDiscs(c, i, i + 1, f);
      Exec("COMMIT", f);
    }
  }

  bool Offers(const std::string&) const override { return true; }

  void Close(Faults* f) override {
    if (db_ == nullptr) return;
    // sqlite3_close refuses with SQLITE_BUSY while a statement is unfinalized, so a Statement
    // member added to the class must be added to this list as well.
    for (Statement* s : {&insertDisc_, &insertTrack_, &scanDiscs_, &discTracks_, &atOffset_, &titleExists_,
                         &titleRank_, &hashLookup_, &countBefore_, &countRange_, &deleteTracks_, &deleteDisc_}) {
      s->Finalize();
    }
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) f->Add(std::string("sqlite3_close: ") + sqlite3_errstr(rc));
    db_ = nullptr;
  }

  // Scan later finds the statement prepared here and does not look at its own SQL text, so the two
  // texts must stay the same.
  void Open(const std::string& directory, Faults* f) override {
    if (!Start(directory, f)) return;
    // The schema is read lazily; a host's first statement pays for it, so open prepares one.
    Prepare(&scanDiscs_, std::string("SELECT ") + kDiscColumns + " FROM discs ORDER BY title", f);
  }

  int CountDiscs(Faults* f) override { return static_cast<int>(QueryInt("SELECT COUNT(*) FROM discs", f)); }
  long CountTracks(Faults* f) override { return static_cast<long>(QueryInt("SELECT COUNT(*) FROM tracks", f)); }

  long Scan(int, Faults* f) override {
    if (!Prepare(&scanDiscs_, std::string("SELECT ") + kDiscColumns + " FROM discs ORDER BY title", f)) return 0;
    // Rows of one disc come out of the disc_id index in rowid order, which is track order.
    if (!Prepare(&discTracks_,
                 "SELECT id, title, artist, text1, text2, text3, value1, value2, value3, flags, short_value, code"
                 " FROM tracks WHERE disc_id = ?1",
                 f)) {
      return 0;
    }
    long tracks = 0;
    unsigned long sink = 0;
    // This statement stays on its row while the inner one runs through that disc's tracks.
    sqlite3_stmt* d = scanDiscs_.Get();
    int rc;
    while ((rc = sqlite3_step(d)) == SQLITE_ROW) {
      sink += TouchRow(d, 1, 4, 5);
      discTracks_.Int(1, sqlite3_column_int64(d, 0));
      sqlite3_stmt* t = discTracks_.Get();
      int trc;
      while ((trc = sqlite3_step(t)) == SQLITE_ROW) {
        // Tracks have five texts, in columns 1 to 5, so value1 is column 6 here.
        sink += TouchRow(t, 1, 5, 6);
        ++tracks;
      }
      if (trc != SQLITE_DONE) f->Add(std::string("tracks of a disc: ") + sqlite3_errstr(trc));
      // Needed before the next disc's id can be bound; a statement still in the middle of its rows
      // refuses new values.
      sqlite3_reset(t);
    }
    if (rc != SQLITE_DONE) f->Add(std::string("disc scan: ") + sqlite3_errstr(rc));
    scanDiscs_.Reset();
    sink_ += sink;
    return tracks;
  }

  // OFFSET is how SQLite reaches the p-th row of an order.
  void ReadOrdinals(const Collection&, const Queries& q, Faults* f) override {
    if (!Prepare(&atOffset_, std::string("SELECT ") + kDiscColumns + " FROM discs ORDER BY title LIMIT 1 OFFSET ?1", f)) {
      return;
    }
    unsigned long sink = 0;
    for (int p : q.ordinals) {
      // Offsets count from 0: p = 2 passes over two titles and reads the third. The rows passed
      // over are still walked, so the cost grows with p.
      atOffset_.Int(1, p);
      if (atOffset_.Step() == SQLITE_ROW) {
        sink += TouchRow(atOffset_.Get(), 1, 4, 5);
      } else {
        f->Add("no disc at offset " + std::to_string(p));
      }
      atOffset_.Reset();
    }
    sink_ += sink;
  }

  // FindKey answers the ordinal of the first disc with the title: existence through the title
  // index, then the rank as the number of smaller titles.
  void FindTitles(const Collection& c, const Queries& q, Faults* f) override { Find(c, q, true, f); }
  void FindTitlesNoRank(const Collection& c, const Queries& q, Faults* f) override { Find(c, q, false, f); }

  void VerifyLookups(const Collection& c, const Queries& q, Faults* f) override {
    if (!Prepare(&titleRank_, "SELECT COUNT(*) FROM discs WHERE title < ?1", f)) return;
    if (!Prepare(&atOffset_, std::string("SELECT ") + kDiscColumns + " FROM discs ORDER BY title LIMIT 1 OFFSET ?1", f)) {
      return;
    }
    // Checks at most 200 titles, using the rank as an offset. With titles A, B, B, C and key B,
    // one title is smaller, so the rank is 1 and offset 1 reads the first B.
    for (size_t i = 0; i < q.presentTitles.size() && i < 200; ++i) {
      const unsigned short* key = c.Text(q.presentTitles[i]);
      titleRank_.Text(1, key);
      int64_t rank = titleRank_.Scalar(f, "title rank");
      atOffset_.Int(1, rank);
      bool same = false;
      if (atOffset_.Step() == SQLITE_ROW) {
        const void* t = sqlite3_column_text16(atOffset_.Get(), 1);
        size_t bytes = static_cast<size_t>(sqlite3_column_bytes16(atOffset_.Get(), 1));
        // TextLength is doubled to compare with a size in bytes. Comparing the sizes first keeps
        // memcmp within both texts.
        same = t != nullptr && bytes == c.TextLength(q.presentTitles[i]) * 2 && std::memcmp(t, key, bytes) == 0;
      }
      atOffset_.Reset();
      if (!same) f->Add("rank of \"" + c.Utf8(q.presentTitles[i]) + "\" does not lead to it");
    }
  }

  void FindHashKeys(const Queries& q, Faults* f) override {
    if (!Prepare(&hashLookup_, "SELECT id FROM discs WHERE hash_key = ?1", f)) return;
    for (uint32_t key : q.hashKeys) {
      hashLookup_.Int(1, key);
      // Several discs can share a hash key, so all matches are read and only an empty result is a
      // fault.
      int n = 0;
      while (hashLookup_.Step() == SQLITE_ROW) ++n;
      hashLookup_.Reset();
      if (n < 1) f->Add("hash key " + std::to_string(key) + " not found");
    }
  }

  // GetInitialRange's answer: the rank of the letter's first title and how many begin with it.
  void InitialRanges(const Queries& q, Faults* f) override {
    if (!Prepare(&countBefore_, "SELECT COUNT(*) FROM discs WHERE title < ?1", f)) return;
    if (!Prepare(&countRange_, "SELECT COUNT(*) FROM discs WHERE title >= ?1 AND title < ?2", f)) return;
    long sink = 0;
    for (int round = 0; round < q.rangeRounds; ++round) {
      for (unsigned short unit : q.initials) {
        // Two one-letter texts enclose the titles with this initial: for 'A' the range runs from
        // "A" up to but not including "B". For 'Z' the upper end is the next unit, "[".
        unsigned short low[2] = {unit, 0};
        unsigned short high[2] = {static_cast<unsigned short>(unit + 1), 0};
        countBefore_.TextCopy(1, low);
        sink += countBefore_.Scalar(f, "count before");
        countRange_.TextCopy(1, low);
        countRange_.TextCopy(2, high);
        sink += countRange_.Scalar(f, "count in range");
      }
    }
    sink_ += static_cast<unsigned long>(sink);
  }

  // Each victim found by its offset in title order, deleted with its tracks; one transaction.
  void DeleteOrdinals(const Queries& q, Faults* f) override {
    if (!Prepare(&atOffset_, std::string("SELECT ") + kDiscColumns + " FROM discs ORDER BY title LIMIT 1 OFFSET ?1", f) ||
        !Prepare(&deleteTracks_, "DELETE FROM tracks WHERE disc_id = ?1", f) ||
        !Prepare(&deleteDisc_, "DELETE FROM discs WHERE id = ?1", f)) {
      return;
    }
    Exec("BEGIN", f);
    // Each position refers to the order left by the deletions before it, which the query sees
    // inside the same transaction. With 5 discs the first position may be 0 to 4, the second only
    // 0 to 3.
    for (int p : q.deleteOrdinals) {
      atOffset_.Int(1, p);
      int64_t id = -1;
      if (atOffset_.Step() == SQLITE_ROW) id = sqlite3_column_int64(atOffset_.Get(), 0);
      // Ends the read on discs before rows are deleted from it.
      atOffset_.Reset();
      if (id < 0) {
        f->Add("no disc at offset " + std::to_string(p));
        continue;
      }
      // The schema declares no foreign key, so deleting a disc would leave its tracks behind
      // without this statement.
      deleteTracks_.Int(1, id);
      deleteTracks_.Run(f, "delete tracks");
      deleteDisc_.Int(1, id);
      deleteDisc_.Run(f, "delete disc");
    }
    Exec("COMMIT", f);
  }

  // REINDEX works on the database as it stands, so nothing has to be prepared.
  void PrepareRepair(const std::string&, Faults*) override {}

  void Repair(const std::string&, Faults* f) override {
    // Rebuilds all indexes from the table rows. No transaction is open, so the statement commits
    // its own result before Close.
    Exec("REINDEX", f);
    Close(f);
  }

 private:
  // Expects db_ to be null, because opening overwrites the pointer; Reopen therefore calls Close
  // first.
  bool Start(const std::string& directory, Faults* f) {
    std::string path = directory + "/bench.sqlite";
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      f->Add("sqlite3_open " + path + ": " + sqlite3_errmsg(db_));
      // A failed open usually still returns a handle. It carries the error text, so it is closed
      // only after the message is built.
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    // This setting belongs to the connection, not the file, so it has to be made at every open.
    Exec("PRAGMA synchronous=OFF", f);
    Exec("PRAGMA journal_mode=WAL", f);
    return true;
  }

  void Exec(const char* sql, Faults* f) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      // Only the first 40 characters of the SQL go into the note, since the schema scripts are
      // long.
      f->Add(std::string(sql).substr(0, 40) + ": " + (message != nullptr ? message : "?"));
    }
    // SQLite allocates the message; sqlite3_free accepts the null left by a successful call.
    sqlite3_free(message);
  }

  // A prepared statement is kept whatever sql says, so methods sharing a member, as several share
  // atOffset_, must pass the same text.
  bool Prepare(Statement* s, const std::string& sql, Faults* f) { return s->Ready() || s->Prepare(db_, sql, f); }

  int64_t QueryInt(const char* sql, Faults* f) {
    // A local statement, finalized on return, so Close never has to know about it.
    Statement s;
    if (!s.Prepare(db_, sql, f)) return -1;
    return s.Scalar(f, sql);
  }

  // Inserts discs begin up to but not including end, with their tracks. The caller opens and
  // commits the transaction.
  void InsertDiscs(const Collection& c, size_t begin, size_t end, Faults* f) {
    if (!Prepare(&insertDisc_,
                 "INSERT INTO discs(title, artist, text1, text2, value1, value2, flags, short_value, code, hash_key)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                 f) ||
        !Prepare(&insertTrack_,
                 "INSERT INTO tracks(disc_id, title, artist, text1, text2, text3, value1, value2, value3, flags,"
                 " short_value, code) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                 f)) {
      return;
    }
    for (size_t i = begin; i < end; ++i) {
      const Disc& d = c.discs[i];
      // No id is bound, so SQLite assigns it. Tracks go in by ascending index and get ascending
      // ids, which is the order Scan relies on.
      insertDisc_.Bind(1, c.Text(d.title), c.Text(d.artist), c.Text(d.text1), c.Text(d.text2), d.value1, d.value2,
                       d.flags, d.shortValue, d.code, d.hashKey);
      // After a failed insert the last rowid would still be that of an earlier row, so the disc's
      // tracks are skipped too.
      if (!insertDisc_.Run(f, "insert disc")) continue;
      int64_t discId = sqlite3_last_insert_rowid(db_);
      for (uint32_t k = 0; k < d.trackCount; ++k) {
        const Track& t = c.tracks[d.firstTrack + k];
        insertTrack_.Bind(1, discId, c.Text(t.title), c.Text(t.artist), c.Text(t.text1), c.Text(t.text2),
                          c.Text(t.text3), t.value1, t.value2, t.value3, t.flags, t.shortValue, t.code);
        insertTrack_.Run(f, "insert track");
      }
    }
  }

  void Find(const Collection& c, const Queries& q, bool rank, Faults* f) {
    if (!Prepare(&titleExists_, "SELECT id FROM discs WHERE title = ?1 LIMIT 1", f)) return;
    if (!Prepare(&titleRank_, "SELECT COUNT(*) FROM discs WHERE title < ?1", f)) return;
    long sink = 0;
    for (TextRef t : q.presentTitles) {
      titleExists_.Text(1, c.Text(t));
      // Scalar gives -1 when no row matches, while assigned ids are positive. The rank is counted
      // only for a title that was found.
      if (titleExists_.Scalar(f, "title lookup") < 0) {
        f->Add("title \"" + c.Utf8(t) + "\" not found");
      } else if (rank) {
        titleRank_.Text(1, c.Text(t));
        sink += titleRank_.Scalar(f, "title rank");
      }
    }
    for (TextRef t : q.missingTitles) {
      titleExists_.Text(1, c.Text(t));
      if (titleExists_.Scalar(f, "title lookup") >= 0) f->Add("missing title \"" + c.Utf8(t) + "\" found");
    }
    sink_ += static_cast<unsigned long>(sink);
  }

  // Null while no database is open, which makes a second Close return at once.
  sqlite3* db_ = nullptr;
  Statement insertDisc_, insertTrack_, scanDiscs_, discTracks_, atOffset_, titleExists_, titleRank_, hashLookup_,
      countBefore_, countRange_, deleteTracks_, deleteDisc_;
  unsigned long sink_ = 0;
};

}  // namespace

Engine* NewSqliteEngine() { return new SqliteEngine(); }

}  // namespace vexodb_bench
