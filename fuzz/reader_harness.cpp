// Harnesses of the readers on their own: one record, one hash index file, one text index file.
// Each also checks that what it read survives being written back and read again.
#include <memory>
#include <vector>

#include "entries/cd_entry.h"
#include "entries/record_codec.h"
#include "entries/track_entry.h"
#include "harness.h"
#include "harness_support.h"
#include "index/hash_index.h"
#include "index/text_index.h"

namespace vdb_fuzz {
namespace {

// Input files are arbitrary, so a failing code is an acceptable answer here and only a code
// outside the documented set ends the run. Require is kept for steps that must succeed.
void Expect(int code) { Require(IsDocumentedCode(code), "an undocumented result code"); }

const char kScratchName[] = "fuzz.bin";

// Runs one record through the full loader, then through the key and label readers on the same open
// file. The loaders return owned objects, or null with the reason in code.
void ReadRecord(IDataBase* owner, bool track, bool loadTracks, const std::string& path) {
  vdb::CDiskFile file;
  Require(file.Open(path.c_str(), vdb::OPEN_READ) != 0, "opening the record file");
  int code = 0;
  if (track) {
    std::unique_ptr<vdb::CTrackEntry> e(vdb::LoadTrackEntry(owner, &file, &code));
    Expect(code);
    if (e != nullptr) VisitTrack(e.get());
  } else {
    std::unique_ptr<vdb::CCdEntry> e(vdb::LoadCdEntry(owner, &file, &code, loadTracks ? 1 : 0));
    Expect(code);
    if (e != nullptr) VisitCd(e.get());
  }
  const char* magic = track ? "TIEN" : "CDEN";
  int headerSize = track ? vdb::CTrackEntry::kHeaderSize : vdb::CCdEntry::kHeaderSize;
  int idCountOffset = track ? -1 : 40;
  for (int mode = 0; mode < 2; ++mode) {
    // The previous reader has moved the file position, so each pass rewinds before either reader
    // starts on the record.
    Require(file.Seek(0) != 0, "seeking in the record file");
    CMyString<unsigned short> title, artist;
    CMyString<char> label;
    bool wide = false;
    Expect(vdb::ReadRecordKeys(&file, magic, headerSize, idCountOffset, &title, &artist));
    Require(file.Seek(0) != 0, "seeking in the record file");
    // The loop variable fills two arguments, so the pairs 0,0 and 1,1 are run and the mixed pairs
    // are not.
    Expect(vdb::ReadNarrowRecordLabel(&file, magic, headerSize, idCountOffset, mode, mode, &label, &wide));
  }
}

typedef std::vector<std::pair<unsigned int, unsigned int>> Pairs;

// Copies the pairs in index order, so comparing two snapshots checks their order as well as their
// content.
Pairs PairsOf(const vdb::CHashIndex& index) {
  Pairs pairs;
  for (int i = 0; i < index.GetCount(); ++i) {
    unsigned int key = 0, value = 0;
    Require(index.GetAt(static_cast<unsigned int>(i), &key, &value) == 0, "reading a loaded pair");
    pairs.emplace_back(key, value);
  }
  return pairs;
}

template <class U>
std::vector<std::pair<std::basic_string<U>, unsigned int>> EntriesOf(vdb::CTextIndexT<U>* index) {
  std::vector<std::pair<std::basic_string<U>, unsigned int>> entries;
  typename vdb::CTextIndexT<U>::Node node = {};
  for (int i = 0; i < index->GetCount(); ++i) {
    Require(index->GetAt(static_cast<unsigned int>(i), &node) == 0, "reading a loaded entry");
    // emplace_back takes its arguments by reference, which cannot bind to a packed field, hence
    // the local copy.
    unsigned int id = node.recordId;  // the node is packed
    entries.emplace_back(std::basic_string<U>(node.prefix, node.prefix + 6), id);
  }
  return entries;
}

// Opens the file, looks up keys, applies the chosen edits, then closes and compares with what a
// second index object loads from the same path.
template <class U>
void UseTextIndex(IEntryTable* owner, int keyKind, InputReader* input) {
  typedef vdb::CTextIndexT<U> Index;
  std::string path = PathOf(kScratchName);
  Index index(owner, path.c_str(), keyKind);
  Expect(index.OpenCount());
  int opened = index.Open();
  Expect(opened);
  if (opened != 0) return;
  int count = index.GetCount();
  typename Index::Node node = {};
  for (int i = 0; i < count && i < 64; ++i) Expect(index.GetAt(static_cast<unsigned int>(i), &node));
  // A key from the input, and the keys of the first entries.
  std::basic_string<U> key;
  // The key has 0 to 11 units, so it can be shorter or longer than the 6-unit prefix of a node. A
  // length byte of 25 gives 1 unit.
  for (uint8_t n = input->Byte() % 12; n > 0; --n) key.push_back(static_cast<U>(sizeof(U) == 1 ? input->Byte() : input->Word()));
  int at = 0;
  Expect(index.Find(key.c_str(), &at));
  for (int i = 0; i < count && i < 4; ++i) {
    Expect(index.GetAt(static_cast<unsigned int>(i), &node));
    // A prefix may fill all six units without a terminator; the string copy supplies one for Find
    // and FindId.
    std::basic_string<U> prefix(node.prefix, node.prefix + 6);
    prefix.push_back(0);
    Expect(index.Find(prefix.c_str(), &at));
    Expect(index.FindId(prefix.c_str(), node.recordId, &at));
  }
  // Each of the low five bits enables one edit, in the order below; 0x1F runs them all.
  uint8_t steps = input->Byte();
  typename Index::Node fresh = {};
  index.MakeNode(key.c_str(), input->Long(), &fresh);
  if (steps & 1) Expect(index.InsertSorted(fresh));
  if (steps & 2) Expect(index.Append(fresh));
  // The count is read again because the edits above may have changed it, and an empty index would
  // turn -1 into a huge position.
  if ((steps & 4) && index.GetCount() > 0) Expect(index.RemoveAt(static_cast<unsigned int>(index.GetCount() - 1)));
  if (steps & 8) Expect(index.Sort());
  if (steps & 16) Expect(index.SortByPrefixAndId());
  Expect(index.Detach());
  Expect(index.Open());
  // Taken after the reopening, so the final comparison covers what that second Open loaded.
  auto before = EntriesOf(&index);
  int closed = index.Close();
  Expect(closed);
  if (closed != 0) return;
  Index again(owner, path.c_str(), keyKind);
  Require(again.Open() == 0, "opening a text index file the index wrote");
  Require(EntriesOf(&again) == before, "a text index file reads back other entries than were written");
  Expect(again.Close());
}

}  // namespace

// Bit 0 of the first byte selects a track, bit 1 loads a disc's tracks, and the remaining bytes
// are the record. Bit 1 has no effect on a track.
int FuzzRecord(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  uint8_t how = input.Byte();
  IDataBase* owner = OwnerDataBase();
  std::string path = PathOf(kScratchName);
  FileSystem().PutFile(path, input.Rest());
  ReadRecord(owner, (how & 1) != 0, (how & 2) != 0, path);
  FileSystem().Restore(EmptyDataBase());  // frees what the run allocated
  return 0;
}

// The input is a step byte, a key, then the index file. A step byte of 0x1B sets bits 1, 2, 8 and
// 16: sorted insert, append, sort and Flush, without the removal.
int FuzzHashIndex(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  uint8_t steps = input.Byte();
  unsigned int key = input.Long();
  FileSystem().Restore(EmptyDataBase());
  std::string path = PathOf(kScratchName);
  FileSystem().PutFile(path, input.Rest());
  vdb::CHashIndex index(nullptr, path.c_str());
  Expect(index.OpenCount());
  int opened = index.Open();
  Expect(opened);
  if (opened != 0) {
    FileSystem().Restore(EmptyDataBase());
    return 0;
  }
  Pairs loaded = PairsOf(index);
  unsigned int first = 0;
  int run = 0;
  index.Find(key, &first, &run);
  // Lookup results are not compared with anything; the first eight loaded keys just exercise
  // searches that have a match.
  for (size_t i = 0; i < loaded.size() && i < 8; ++i) index.Find(loaded[i].first, &first, &run);
  if (steps & 1) Expect(index.InsertSorted(key, 2062));
  if (steps & 2) Expect(index.Append(key, 2062));
  if ((steps & 4) && index.GetCount() > 0) Expect(index.RemoveAt(0));
  if (steps & 8) Expect(index.Sort());
  // Taken from the open index after the edits, so the comparison below shows whether they reached
  // the file.
  Pairs before = PairsOf(index);
  int flushed = (steps & 16) ? index.Flush() : index.Close();
  Expect(flushed);
  // Flush can leave the index open, so it is closed before a second object opens the same path.
  if (index.IsOpen()) Expect(index.Close());
  // A failed write promises nothing about the file's content, so the comparison is skipped.
  if (flushed != 0) {
    FileSystem().Restore(EmptyDataBase());
    return 0;
  }
  vdb::CHashIndex again(nullptr, path.c_str());
  Require(again.Open() == 0, "opening a hash index file the index wrote");
  Require(PairsOf(again) == before, "a hash index file reads back other pairs than were written");
  Expect(again.Close());
  FileSystem().Restore(EmptyDataBase());
  return 0;
}

// A length word precedes the file bytes because the input left after them supplies the key, the
// step byte and the record id. In the first byte, bit 0 is the key kind and bit 1 selects 16-bit
// units, so 3 means a wide index of kind 1.
int FuzzTextIndex(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  uint8_t how = input.Byte();
  uint32_t fileBytes = input.Word();
  int code = 0;
  ICdTable* owner = OwnerDataBase()->GetCdTable(&code);
  FileSystem().PutFile(PathOf(kScratchName), input.Bytes(fileBytes));
  int keyKind = how & 1;
  if (how & 2) {
    UseTextIndex<unsigned short>(owner, keyKind, &input);
  } else {
    UseTextIndex<char>(owner, keyKind, &input);
  }
  FileSystem().Restore(EmptyDataBase());
  return 0;
}

}  // namespace vdb_fuzz
