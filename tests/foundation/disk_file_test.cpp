#include "foundation/disk_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "support/alloc_fault.h"
#include "support/test_util.h"

namespace vdb {
namespace {

using vdb_test::Bytes;

const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fault::Reset(); }
  void TearDown() override { fault::Reset(); }

  std::string Path(const char* name = "f.dat") const { return dir_.File(name); }
  void Seed(const Bytes& bytes = kHello) const { vdb_test::WriteFile(Path(), bytes); }
  Bytes OnDisk() const { return vdb_test::ReadFile(Path()); }

  // One run of MatchesAnInMemoryModel with the given random fill.
  void RunModel(unsigned int fill);

  // Opens the seeded file for reading and writing and appends text to it under a hold.
  void AppendHeld(CDiskFile* file, const std::string& text) const {
    Seed();
    ASSERT_TRUE(file->Open(Path().c_str(), OPEN_READWRITE));
    file->HoldAppends();
    ASSERT_TRUE(file->Seek(5));
    ASSERT_TRUE(file->Write(text.data(), static_cast<unsigned int>(text.size())));
  }

  static int SizeOf(CDiskFile* file) {
    int size = -1;
    EXPECT_TRUE(file->GetSize(&size));
    return size;
  }
  static int PositionOf(CDiskFile* file) {
    int position = -1;
    EXPECT_TRUE(file->Tell(&position));
    return position;
  }
  static Bytes ReadAt(CDiskFile* file, int position, unsigned int count) {
    Bytes out(count);
    EXPECT_TRUE(file->Seek(position));
    EXPECT_TRUE(file->Read(out.data(), count)) << "at " << position << " count " << count;
    return out;
  }

  vdb_test::TempDir dir_;
};

TEST_F(DiskFileTest, ModesOnMissingAndExistingFiles) {
  struct Case {
    int mode;
    bool exists;
    bool opens;
    int size;      // reported by GetSize once open
    long onDisk;   // file size afterwards, -1 for no file
  } cases[] = {
      {OPEN_READ, false, false, 0, -1},     {OPEN_CREATE, false, true, 0, 0},
      {OPEN_READWRITE, false, false, 0, -1}, {OPEN_READ, true, true, 5, 5},
      {OPEN_CREATE, true, true, 0, 0},       {OPEN_READWRITE, true, true, 5, 5},
      {3, false, false, 0, -1},              {3, true, false, 0, 5},
      {-1, true, false, 0, 5},
  };
  for (const Case& c : cases) {
    std::remove(Path().c_str());
    if (c.exists) Seed();
    {
      CDiskFile file;
      EXPECT_EQ(c.opens, file.Open(Path().c_str(), c.mode) != 0) << "mode " << c.mode << " exists " << c.exists;
      EXPECT_EQ(c.opens, file.IsOpen());
      if (c.opens) {
        EXPECT_EQ(c.size, SizeOf(&file)) << "mode " << c.mode;
      }
    }
    EXPECT_EQ(c.onDisk, vdb_test::FileSize(Path())) << "mode " << c.mode << " exists " << c.exists;
  }
  CDiskFile file;
  EXPECT_FALSE(file.Open(nullptr, OPEN_CREATE));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(DiskFileTest, NewFilesGetMode0644UnderTheUmask) {
  mode_t old = ::umask(022);
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_CREATE));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(0, ::stat(Path().c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777u);
}

// A held file cannot be opened again, by any mode, even from this process; and a refused
// OPEN_CREATE must not empty it.
TEST_F(DiskFileTest, SecondOpenerIsRefusedWhileTheFileIsHeld) {
  const int modes[] = {OPEN_READ, OPEN_CREATE, OPEN_READWRITE};
  for (int first : modes) {
    for (int second : modes) {
      Seed();
      CDiskFile holder;
      ASSERT_TRUE(holder.Open(Path().c_str(), first));
      if (first == OPEN_CREATE) {
        ASSERT_TRUE(holder.Write(kHello.data(), 5));
      }
      CDiskFile other;
      EXPECT_FALSE(other.Open(Path().c_str(), second)) << first << " then " << second;
      EXPECT_FALSE(other.IsOpen());
      EXPECT_EQ(kHello, OnDisk()) << first << " then " << second;
      EXPECT_EQ(5, SizeOf(&holder));
      EXPECT_TRUE(holder.Close());
      EXPECT_TRUE(other.Open(Path().c_str(), second)) << "free again after Close";
    }
  }
}

// HoldsOnly answers what an open, a read and a close would find: the bytes and nothing more,
// false where any of them would fail.
TEST_F(DiskFileTest, HoldsOnlyTellsAFileOfExactlyTheseBytes) {
  const char* hello = "hello";
  struct Case {
    const char* what;
    Bytes bytes;
    bool holds;
  };
  for (const Case& c : {Case{"the bytes", kHello, true}, Case{"one more", Of("hello!"), false},
                        Case{"one fewer", Of("hell"), false}, Case{"one other", Of("hellO"), false},
                        Case{"none", Bytes(), false}}) {
    SCOPED_TRACE(c.what);
    Seed(c.bytes);
    EXPECT_EQ(c.holds, CDiskFile::HoldsOnly(Path().c_str(), hello, 5));
    EXPECT_EQ(c.bytes, OnDisk());
  }
  Seed();
  EXPECT_FALSE(CDiskFile::HoldsOnly(Path("missing").c_str(), hello, 5));
  EXPECT_FALSE(CDiskFile::HoldsOnly(nullptr, hello, 5));
  for (fault::Op op : {fault::OP_OPEN, fault::OP_READ}) {
    fault::FailNth(op, 1);
    EXPECT_FALSE(CDiskFile::HoldsOnly(Path().c_str(), hello, 5));
    fault::Reset();
  }
  CDiskFile holder;
  ASSERT_TRUE(holder.Open(Path().c_str(), OPEN_READ));
  EXPECT_FALSE(CDiskFile::HoldsOnly(Path().c_str(), hello, 5));  // held: not opened
  holder.Close();
  EXPECT_TRUE(CDiskFile::HoldsOnly(Path().c_str(), hello, 5));
}

// Replace leaves exactly the bytes whatever the file held, makes a missing one, and after a
// failed write leaves nothing that could pass for what the file held.
TEST_F(DiskFileTest, ReplaceLeavesExactlyTheBytesOrNothing) {
  for (const Bytes& before : {Bytes(), Of("he"), Of("goodbye, world")}) {
    Seed(before);
    EXPECT_EQ(1, CDiskFile::Replace(Path().c_str(), "hello", 5));
    EXPECT_EQ(kHello, OnDisk());
  }
  EXPECT_EQ(1, CDiskFile::Replace(Path("new.dat").c_str(), "hello", 5));
  EXPECT_EQ(kHello, vdb_test::ReadFile(Path("new.dat")));
  EXPECT_EQ(-1, CDiskFile::Replace(Path("none/x.dat").c_str(), "hello", 5));
  EXPECT_EQ(-1, CDiskFile::Replace(nullptr, "hello", 5));
  struct Case {
    fault::Op op;
    long n;
    int result;
  };
  // The first write seam is the write, the second the cut of the longer file.
  for (const Case& c : {Case{fault::OP_OPEN, 1, -1}, Case{fault::OP_WRITE, 1, 0}, Case{fault::OP_SIZE, 1, 0},
                        Case{fault::OP_WRITE, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.n);
    Seed(Of("goodbye, world"));
    fault::FailNth(c.op, c.n);
    EXPECT_EQ(c.result, CDiskFile::Replace(Path().c_str(), "hello", 5));
    fault::Reset();
    EXPECT_EQ(c.result < 0 ? Of("goodbye, world") : Bytes(), OnDisk());
  }
  Seed(Of("goodbye, world"));
  fault::FullDiskAfter(3);
  EXPECT_EQ(0, CDiskFile::Replace(Path().c_str(), "hello", 5));
  fault::Reset();
  EXPECT_EQ(Bytes(), OnDisk());
  CDiskFile holder;
  ASSERT_TRUE(holder.Open(Path().c_str(), OPEN_READ));
  EXPECT_EQ(-1, CDiskFile::Replace(Path().c_str(), "hello", 5));  // held: not opened
  holder.Close();
  // A file larger than any position the library can reach is not opened, so not written.
  ASSERT_EQ(0, ::truncate(Path().c_str(), 0x80000000LL));  // sparse: takes no space
  EXPECT_EQ(-1, CDiskFile::Replace(Path().c_str(), "hello", 5));
  EXPECT_FALSE(CDiskFile::HoldsOnly(Path().c_str(), "hello", 5));
  struct stat st = {};
  ASSERT_EQ(0, ::stat(Path().c_str(), &st));
  EXPECT_EQ(0x80000000LL, static_cast<long long>(st.st_size));  // 64-bit on a 32-bit machine too
}

// A source that hands out its text in pieces of the given lengths, in turn, and runs dry
// after `pieces` of them.
class PieceSource final : public IByteSource {
 public:
  PieceSource(const std::string& text, std::vector<unsigned int> lengths, int pieces = 1000)
      : text_(text), lengths_(lengths), pieces_(pieces) {}
  const char* Next(unsigned int* count) override {
    if (given_ == pieces_ || at_ >= text_.size()) return nullptr;
    *count = std::min<unsigned int>(lengths_[static_cast<size_t>(given_) % lengths_.size()],
                                    static_cast<unsigned int>(text_.size() - at_));
    const char* piece = text_.data() + at_;
    at_ += *count;
    ++given_;
    return piece;
  }

 private:
  std::string text_;
  std::vector<unsigned int> lengths_;
  int pieces_;
  int given_ = 0;
  size_t at_ = 0;
};

// Written piece by piece, the file holds the source's bytes in order; the fault seams are
// those of one write (a full disk in a later piece, a failed write); a source that runs dry
// fails the write. A failed write leaves nothing.
TEST_F(DiskFileTest, ReplaceFromASourceWritesItsPiecesInOrder) {
  const std::string text = "a file written in pieces of several lengths";
  const unsigned int size = static_cast<unsigned int>(text.size());
  for (const std::vector<unsigned int>& lengths : std::vector<std::vector<unsigned int>>{{1}, {5, 2, 9}, {64}}) {
    Seed(Of("goodbye, world, and more bytes than the new file has, many more"));
    PieceSource source(text, lengths);
    EXPECT_EQ(1, CDiskFile::Replace(Path().c_str(), &source, size));
    EXPECT_EQ(Of(text), OnDisk());
  }
  struct Case {
    const char* what;
    std::function<void()> fault;
    int pieces;
  };
  for (const Case& c : {Case{"full disk", [] { fault::FullDiskAfter(20); }, 1000},
                        Case{"failed write", [] { fault::FailNth(fault::OP_WRITE, 1); }, 1000},
                        Case{"dry source", [] {}, 3}}) {
    SCOPED_TRACE(c.what);
    Seed(Of("goodbye, world"));
    PieceSource source(text, {7}, c.pieces);
    c.fault();
    EXPECT_EQ(0, CDiskFile::Replace(Path().c_str(), &source, size));
    fault::Reset();
    EXPECT_EQ(Bytes(), OnDisk());
  }
  EXPECT_EQ(0, CDiskFile::Replace(Path().c_str(), static_cast<IByteSource*>(nullptr), size));
  EXPECT_EQ(Bytes(), OnDisk());
}

TEST_F(DiskFileTest, OpenOnAnOpenObjectFailsAndKeepsTheFile) {
  Seed();
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READ));
  ASSERT_TRUE(file.Seek(2));
  EXPECT_FALSE(file.Open(Path("other.dat").c_str(), OPEN_CREATE));
  EXPECT_FALSE(vdb_test::FileExists(Path("other.dat")));
  EXPECT_FALSE(file.Open(Path().c_str(), OPEN_READ));
  EXPECT_EQ(2, PositionOf(&file));
  char rest[3];
  EXPECT_TRUE(file.Read(rest, 3));
  EXPECT_EQ("llo", std::string(rest, 3));
}

TEST_F(DiskFileTest, ClosedObjectRefusesEverything) {
  Seed();
  CDiskFile file;
  char byte = 0;
  int value = 7;
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(file.Close());
    EXPECT_FALSE(file.Seek(0));
    EXPECT_FALSE(file.Tell(&value));
    EXPECT_FALSE(file.GetSize(&value));
    EXPECT_FALSE(file.Read(&byte, 1));
    EXPECT_FALSE(file.Write(&byte, 1));
    EXPECT_EQ(7, value);
    ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READWRITE));
    EXPECT_TRUE(file.Close());
  }
  EXPECT_EQ(kHello, OnDisk());
}

TEST_F(DiskFileTest, ShortReadsAndNullBuffersFail) {
  Seed();
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READWRITE));
  char buffer[10];
  ASSERT_TRUE(file.Seek(1));
  EXPECT_FALSE(file.Read(buffer, 10));
  EXPECT_FALSE(file.Read(buffer, 5));
  EXPECT_TRUE(file.Read(buffer, 4));
  EXPECT_EQ("ello", std::string(buffer, 4));
  EXPECT_EQ(5, PositionOf(&file));
  EXPECT_FALSE(file.Read(buffer, 1));
  EXPECT_TRUE(file.Read(buffer, 0));
  EXPECT_FALSE(file.Read(nullptr, 1));
  EXPECT_FALSE(file.Write(nullptr, 1));
  EXPECT_FALSE(file.Seek(-1));
  EXPECT_EQ(5, PositionOf(&file));
}

TEST_F(DiskFileTest, SeekPastTheEndGrowsTheFileOnlyWhenWritten) {
  Seed();
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READWRITE));
  EXPECT_TRUE(file.Seek(100));
  EXPECT_EQ(100, PositionOf(&file));
  EXPECT_EQ(5, SizeOf(&file));
  char byte;
  EXPECT_FALSE(file.Read(&byte, 1));
  EXPECT_TRUE(file.Write("x", 1));
  EXPECT_EQ(101, SizeOf(&file));
  EXPECT_EQ(101, PositionOf(&file));
  Bytes expected = kHello;
  expected.resize(100, 0);
  expected.push_back('x');
  EXPECT_EQ(expected, ReadAt(&file, 0, 101));
  file.Close();
  EXPECT_EQ(expected, OnDisk());
}

TEST_F(DiskFileTest, WritesGoToTheFileAtOnceAndOverwriteInPlace) {
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_CREATE));
  ASSERT_TRUE(file.Write("abcdef", 6));
  EXPECT_EQ(Bytes({'a', 'b', 'c', 'd', 'e', 'f'}), OnDisk());
  ASSERT_TRUE(file.Seek(2));
  ASSERT_TRUE(file.Write("XY", 2));
  EXPECT_EQ(4, PositionOf(&file));
  EXPECT_EQ(6, SizeOf(&file));
  EXPECT_EQ(Bytes({'a', 'b', 'X', 'Y', 'e', 'f'}), OnDisk());
}

TEST_F(DiskFileTest, BackslashIsADirectorySeparator) {
  ASSERT_EQ(0, ::mkdir(dir_.File("sub").c_str(), 0755));
  std::string path = dir_.path() + "\\sub\\\\f.dat";
  CDiskFile file;
  ASSERT_TRUE(file.Open(path.c_str(), OPEN_CREATE));
  ASSERT_TRUE(file.Write("ab", 2));
  file.Close();
  EXPECT_EQ(Bytes({'a', 'b'}), vdb_test::ReadFile(dir_.File("sub/f.dat")));
  CDiskFile reader;
  EXPECT_TRUE(reader.Open((dir_.path() + "/sub\\f.dat").c_str(), OPEN_READ));
}

TEST_F(DiskFileTest, ModesRefuseTheAccessTheyDoNotGrant) {
  Seed();
  {
    CDiskFile file;
    ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READ));
    EXPECT_FALSE(file.Write("zz", 2));
    EXPECT_EQ(5, SizeOf(&file));
    EXPECT_EQ(kHello, ReadAt(&file, 0, 5));
  }
  EXPECT_EQ(kHello, OnDisk());
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_CREATE));
  ASSERT_TRUE(file.Write("abc", 3));
  ASSERT_TRUE(file.Seek(0));
  char buffer[3];
  EXPECT_FALSE(file.Read(buffer, 3));
}

TEST_F(DiskFileTest, ReadsAfterOverlappingWritesSeeTheNewBytes) {
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_CREATE));
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READWRITE));
  Bytes model(1000);
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<unsigned char>(i * 7);
  ASSERT_TRUE(file.Write(model.data(), 1000));
  EXPECT_EQ(Bytes(model.begin(), model.begin() + 10), ReadAt(&file, 0, 10));  // fills read-ahead
  ASSERT_TRUE(file.Seek(100));
  ASSERT_TRUE(file.Write("XYZ", 3));
  EXPECT_EQ(Bytes({model[98], model[99], 'X', 'Y', 'Z', model[103]}), ReadAt(&file, 98, 6));
  // Appending beyond what the read-ahead holds, then reading across that edge.
  ASSERT_TRUE(file.Seek(1000));
  ASSERT_TRUE(file.Write("tail", 4));
  EXPECT_EQ(Bytes({model[998], model[999], 't', 'a', 'i', 'l'}), ReadAt(&file, 998, 6));
}

// Random seeks, writes, reads and truncations checked against an in-memory copy, with reads
// small enough for the read-ahead and large enough to bypass it, and appends held at times; for
// several sizes of what a read at a new place fetches.
// With the file read through a map and, as where no map can be had, without one.
TEST_F(DiskFileTest, MatchesAnInMemoryModel) {
  for (bool mapped : {true, false}) {
    PosixFile::AllowMapping(mapped);
    for (unsigned int fill : {0u, 512u, 2048u, 1u << 20}) {
      SCOPED_TRACE("random fill " + std::to_string(fill) + (mapped ? ", mapped" : ", not mapped"));
      RunModel(fill);
    }
  }
  PosixFile::AllowMapping(true);
}

void DiskFileTest::RunModel(unsigned int fill) {
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_CREATE));
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READWRITE));
  file.SetRandomFill(fill);
  Bytes model;
  unsigned int seed = 12345;
  auto next = [&seed](unsigned int bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  const unsigned int sizes[] = {1, 3, 8, 100, 4000, 17000, 70000};
  bool holding = false;
  for (int step = 0; step < 2000; ++step) {
    unsigned int kind = next(11);
    unsigned int count = sizes[next(7)];
    int position = static_cast<int>(next(static_cast<unsigned int>(model.size()) + 200));
    if (next(3) == 0) position = PositionOf(&file) + static_cast<int>(next(6000));  // a walk forward
    if (next(4) == 0) position = static_cast<int>(model.size());                    // an append
    ASSERT_TRUE(file.Seek(position));
    if (kind == 10) {  // appends held, or released
      if (holding) {
        ASSERT_TRUE(file.ReleaseAppends());
      } else {
        file.HoldAppends();
      }
      holding = !holding;
      continue;
    }
    if (kind < 4) {
      Bytes data(count);
      for (auto& b : data) b = static_cast<unsigned char>(next(256));
      ASSERT_TRUE(file.Write(data.data(), count));
      if (model.size() < position + count) model.resize(position + count, 0);
      std::copy(data.begin(), data.end(), model.begin() + position);
    } else if (kind < 9) {
      Bytes got(count);
      bool fits = position + count <= model.size();
      const char* view = nullptr;
      int viewed = kind == 8 ? file.ReadView(count, &view) : -1;
      if (viewed == 1) {
        ASSERT_TRUE(fits) << "step " << step;
        std::copy(view, view + count, got.begin());
      } else if (viewed == 0) {
        ASSERT_FALSE(fits) << "step " << step;
      } else {
        ASSERT_EQ(fits, file.Read(got.data(), count) != 0) << "step " << step;
      }
      if (fits) {
        ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + position)) << "step " << step;
        ASSERT_EQ(position + static_cast<int>(count), PositionOf(&file));
      }
    } else if (static_cast<size_t>(position) <= model.size()) {
      ASSERT_TRUE(file.Truncate(position));
      model.resize(static_cast<size_t>(position));
    }
    ASSERT_EQ(static_cast<int>(model.size()), SizeOf(&file)) << "step " << step;
    if (model.size() > 400000) {
      ASSERT_TRUE(file.Truncate(1000));
      model.resize(1000);
    }
  }
  file.Close();
  EXPECT_EQ(model, OnDisk());
}

// Appends held for an operation stay off the disk until they are released, read back like
// written bytes and count in the size; any other write sends them first.
TEST_F(DiskFileTest, HeldAppendsReachTheFileWhenReleased) {
  CDiskFile file;
  AppendHeld(&file, " world");
  ASSERT_TRUE(file.Write("!", 1));
  EXPECT_EQ(12, SizeOf(&file));
  EXPECT_EQ(Of("world!"), ReadAt(&file, 6, 6));
  EXPECT_EQ(kHello, OnDisk());
  ASSERT_TRUE(file.ReleaseAppends());
  EXPECT_EQ(Of("hello world!"), OnDisk());

  file.HoldAppends();
  ASSERT_TRUE(file.Seek(12));
  ASSERT_TRUE(file.Write("?", 1));
  ASSERT_TRUE(file.Seek(0));
  ASSERT_TRUE(file.Write("J", 1));
  EXPECT_EQ(Of("Jello world!?"), OnDisk());
  ASSERT_TRUE(file.Seek(13));
  ASSERT_TRUE(file.Write("?", 1));
  EXPECT_EQ(Of("Jello world!??"), ReadAt(&file, 0, 14));  // a read reaching into them sends them
  EXPECT_EQ(Of("Jello world!??"), OnDisk());
  ASSERT_TRUE(file.Seek(14));
  ASSERT_TRUE(file.Write(".", 1));
  EXPECT_TRUE(file.Close());  // and so does Close
  EXPECT_EQ(Of("Jello world!??."), OnDisk());
}

// The room for held appends grows with them; where it cannot grow, the held bytes and then
// the append go to the file, in order.
TEST_F(DiskFileTest, HeldAppendsThatFindNoRoomGoToTheFileInOrder) {
  CDiskFile file;
  const std::string first(3000, 'a'), second(3000, 'b'), third(5000, 'c'), fourth(4000, 'd');
  AppendHeld(&file, first);
  vdb_test::FailAllocation(1);
  ASSERT_TRUE(file.Write(second.data(), static_cast<unsigned int>(second.size())));
  EXPECT_TRUE(vdb_test::AllocationFaultFired());
  vdb_test::StopAllocationFaults();
  EXPECT_EQ(Of("hello" + first + second), OnDisk());
  ASSERT_TRUE(file.Write(third.data(), static_cast<unsigned int>(third.size())));  // held again
  ASSERT_TRUE(file.Write(fourth.data(), static_cast<unsigned int>(fourth.size())));  // the room grows
  EXPECT_EQ(Of("hello" + first + second), OnDisk());
  EXPECT_EQ(Of(third + fourth), ReadAt(&file, 6005, 9000));
  ASSERT_TRUE(file.ReleaseAppends());
  EXPECT_EQ(Of("hello" + first + second + third + fourth), OnDisk());
  EXPECT_TRUE(file.Close());
}

// Held appends that the disk cannot take stay readable, so that the owner can read what it
// appended and cut it off again; the cut also removes the part that reached the disk.
TEST_F(DiskFileTest, HeldAppendsThatDoNotFitCanStillBeReadAndCutOff) {
  CDiskFile file;
  AppendHeld(&file, "0123456789");
  fault::FullDiskAfter(4);
  EXPECT_FALSE(file.ReleaseAppends());
  EXPECT_EQ(9, vdb_test::FileSize(Path()));
  EXPECT_EQ(15, SizeOf(&file));
  EXPECT_EQ(Of("56789"), ReadAt(&file, 10, 5));
  fault::Reset();
  ASSERT_TRUE(file.Truncate(8));
  EXPECT_EQ(8, SizeOf(&file));
  EXPECT_EQ(5, vdb_test::FileSize(Path()));
  EXPECT_EQ(Of("hello012"), ReadAt(&file, 0, 8));
  ASSERT_TRUE(file.Truncate(5));
  EXPECT_EQ(kHello, OnDisk());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(kHello, OnDisk());
}

// Each operation under the file-fault seam fails cleanly: no change, and the object goes on.
TEST_F(DiskFileTest, InjectedFaultsFailOneOperationCleanly) {
  struct Case {
    fault::Op op;
    std::function<bool(CDiskFile*)> run;
  } cases[] = {
      {fault::OP_READ, [](CDiskFile* f) { char b[2]; return f->Read(b, 2) != 0; }},
      {fault::OP_WRITE, [](CDiskFile* f) { return f->Write("zz", 2) != 0; }},
      {fault::OP_SEEK, [](CDiskFile* f) { return f->Seek(4) != 0; }},
      {fault::OP_SIZE, [](CDiskFile* f) { int s = -1; bool ok = f->GetSize(&s) != 0; return ok || s != -1; }},
  };
  for (const Case& c : cases) {
    Seed();
    CDiskFile file;
    ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READWRITE));
    ASSERT_TRUE(file.Seek(1));
    fault::FailNth(c.op, 1);
    EXPECT_FALSE(c.run(&file)) << c.op;
    EXPECT_EQ(1, PositionOf(&file)) << c.op;
    EXPECT_EQ(5, SizeOf(&file)) << c.op;
    EXPECT_EQ(kHello, OnDisk()) << c.op;
    EXPECT_TRUE(c.run(&file)) << c.op << " works again";
    fault::Reset();
  }
  Seed();

  fault::FailNth(fault::OP_OPEN, 1);
  CDiskFile file;
  EXPECT_FALSE(file.Open(Path("new.dat").c_str(), OPEN_CREATE));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(vdb_test::FileExists(Path("new.dat")));
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READ));

  // A failed Close still lets go of the file.
  fault::FailNth(fault::OP_CLOSE, 1);
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  CDiskFile other;
  EXPECT_TRUE(other.Open(Path().c_str(), OPEN_READWRITE));
  EXPECT_TRUE(other.Close());
}

TEST_F(DiskFileTest, FullDiskKeepsExactlyTheBytesThatFit) {
  struct Case {
    long long room;
    bool firstOk;
    long onDisk;
  } cases[] = {{0, false, 0}, {4, false, 4}, {9, false, 9}, {10, true, 10}};
  const std::string digits = "0123456789";
  for (const Case& c : cases) {
    fault::Reset();
    CDiskFile file;
    ASSERT_TRUE(file.Open(Path().c_str(), OPEN_CREATE));
    fault::FullDiskAfter(c.room);
    EXPECT_EQ(c.firstOk, file.Write(digits.data(), 10) != 0) << c.room;
    EXPECT_FALSE(file.Write("x", 1)) << c.room << ": the disk stays full";
    EXPECT_EQ(static_cast<int>(c.onDisk), SizeOf(&file)) << c.room;
    EXPECT_EQ(c.onDisk, vdb_test::FileSize(Path())) << c.room;
    EXPECT_EQ(Bytes(digits.begin(), digits.begin() + c.onDisk), OnDisk()) << c.room;
  }
}

TEST_F(DiskFileTest, PositionsBeyondTwoGibibytesFail) {
  Seed();
  CDiskFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_READWRITE));
  ASSERT_TRUE(file.Seek(0x7FFFFFF0));
  char block[32] = {0};
  EXPECT_FALSE(file.Write(block, 32));
  EXPECT_EQ(5, SizeOf(&file));
  EXPECT_EQ(5, vdb_test::FileSize(Path()));
  ASSERT_TRUE(file.Close());

  // A file larger than any position the library can reach does not open, but can be emptied.
  ASSERT_EQ(0, ::truncate(Path().c_str(), 0x80000000LL));  // sparse: takes no space
  EXPECT_FALSE(file.Open(Path().c_str(), OPEN_READWRITE));
  EXPECT_FALSE(file.Open(Path().c_str(), OPEN_READ));
  ASSERT_TRUE(file.Open(Path().c_str(), OPEN_CREATE));
  EXPECT_EQ(0, SizeOf(&file));
  EXPECT_EQ(0, vdb_test::FileSize(Path()));
}

}  // namespace
}  // namespace vdb
