// The lifecycle of a table: Create, Open, Close and Repair with its scan of the records.
#include "tables/table_base.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "entries/record_codec.h"
#include "foundation/coding.h"
#include "foundation/errors.h"

namespace vdb {

template <class Interface>
void CTableBase<Interface>::Abandon() {
  DestroyIndexes();
  if (dataFile_ != nullptr) {
    if (dataFile_->IsOpen()) dataFile_->Close();
    delete dataFile_;
    dataFile_ = nullptr;
  }
  count_ = 0;
  dirty_ = 0;
  marked_ = false;
  keepMarker_ = false;
  appendBlocked_ = false;
  createTried_ = 0;
}

template <class Interface>
int CTableBase<Interface>::Create(const char* directory) {
  if (IsOpen()) return VDB_ERR_ALREADY_OPEN;
  int result = CatchToCode([&]() -> int {
    count_ = 0;
    dirty_ = 0;
    BuildIndexSet(directory);
    Check(CreateIndexFiles(true));
    OpenDataFile(true);
    const int size = layout_.dataHeaderSize;
    char* header = new (std::nothrow) char[static_cast<size_t>(size)];
    Require(header != nullptr, VDB_ERR_MEMORY);
    std::memset(header, 0, static_cast<size_t>(size));
    std::memcpy(header, layout_.dataMagic, 4);
    EncodeFixed32(header + 4, static_cast<uint32_t>(size));
    EncodeFixed16(header + 8, 1000);
    bool written = dataFile_->Write(header, static_cast<unsigned int>(size));
    delete[] header;
    Require(written, VDB_ERR_CREATE);
    return VDB_OK;
  });
  if (result != VDB_OK) UndoCreate();
  return result;
}

// Opens the data file read+write as dataFile_ (created empty when create): throws -4, or -1
// (create) / -2 (open) when the file cannot be had.
template <class Interface>
void CTableBase<Interface>::OpenDataFile(bool create) {
  CMyString<char> path = PathOf(layout_.dataFileName);  // before anything that must be freed
  CDiskFile* file = new (std::nothrow) CDiskFile();
  Require(file != nullptr, VDB_ERR_MEMORY);
  if (create) NoteCreating(path.GetString());
  if (!(create ? file->CreateForUpdate(path.GetString()) : file->Open(path.GetString(), OPEN_READWRITE))) {
    delete file;
    throw create ? VDB_ERR_CREATE : VDB_ERR_OPEN;
  }
  file->SetRandomFill(layout_.readAhead);
  dataFile_ = file;
}

template <class Interface>
int CTableBase<Interface>::StartOpen(const char* directory) {
  dirty_ = 0;
  count_ = 0;
  BuildIndexSet(directory);
  CDynArray<int> values(IndexObjectCount());  // one allocation for the whole count list
  if (CatchToCode([&]() -> int { return ReadCountList(&values); }) == VDB_OK) {
    ApplyCounts(values);
  } else {
    Check(OpenCounts());
  }
  OpenDataFile(false);
  char* header = new (std::nothrow) char[static_cast<size_t>(layout_.dataHeaderSize)];
  Require(header != nullptr, VDB_ERR_MEMORY);
  int result = ReadDataHeader(header);
  if (result == VDB_OK) count_ = static_cast<int>(DecodeFixed32(header + layout_.countOffset));
  delete[] header;
  Check(result);
  return VDB_OK;
}

// A failed Open changes no file: everything it built is dropped without writing.
template <class Interface>
int CTableBase<Interface>::Open(const char* directory) {
  if (IsOpen()) return VDB_ERR_ALREADY_OPEN;
  int result = CatchToCode([&]() -> int {
    StartOpen(directory);
    Require(CountsMatch(), VDB_ERR_INCONSISTENT);
    return VDB_OK;
  });
  if (result != VDB_OK) Abandon();
  return result;
}

template <class Interface>
int CTableBase<Interface>::Close() {
  if (!IsOpen()) {
    Abandon();
    return VDB_OK;
  }
  int result = CatchToCode([this]() -> int { return WriteCountList(); });
  // A count list that was not written whole must not vouch for the index files: without one,
  // Open counts the entries of every index file itself.
  if (result != VDB_OK && !RemoveCountList()) MarkIndexesDamaged();
  int indexes = CloseIndexes();
  if (result == VDB_OK) result = indexes;
  if (dirty_ && !keepMarker_) {
    dirty_ = 0;
    int header = RewriteHeader();
    if (header != VDB_OK) result = header;
  }
  if (keepMarker_) RemoveCountList();
  if (!dataFile_->Close() && result == VDB_OK) result = VDB_ERR_CLOSE;
  Abandon();
  return result;
}

template <class Interface>
int CTableBase<Interface>::Repair(const char* directory, IProgress* progress) {
  if (directory == nullptr || progress == nullptr) return VDB_ERR_ARGUMENT;
  if (IsOpen()) return VDB_ERR_ALREADY_OPEN;
  if (Open(directory) == VDB_OK) {
    Close();
    return VDB_OK;
  }
  CProgressReporter reporter(progress);
  COrdinalStarts::Hold hold(&ordinalStarts_);  // the host may look up ordinals from a progress call
  int result = CatchToCode([&]() -> int {
    dirty_ = 0;
    count_ = 0;
    BuildIndexSet(directory);
    // Without a count list a half-finished rebuild cannot pass for a consistent table.
    RemoveCountList();
    Check(CreateIndexFiles(false));
    OpenDataFile(false);
    int fileSize = 0;
    Require(dataFile_->GetSize(&fileSize), VDB_ERR_READ);
    char* header = new (std::nothrow) char[static_cast<size_t>(layout_.dataHeaderSize)];
    Require(header != nullptr, VDB_ERR_MEMORY);
    int headerResult = ReadDataHeader(header);
    if (headerResult == VDB_OK) count_ = static_cast<int>(DecodeFixed32(header + layout_.countOffset));
    delete[] header;
    Check(headerResult);
    if (count_ == 0) return VDB_OK;
    // The entries found go to a spool in record order, and each index file is written from it
    // once the scan ends (table_rebuild.cpp): the very files that inserting the entries one by
    // one would give, in bounded memory.
    CRepairSpool spool;
    Require(spool.Start(IndexObjectCount()), VDB_ERR_MEMORY);
    DescribeRebuild(&spool);
    // Until the scan completes, the header must not vouch for the indexes being rebuilt.
    MarkChanged();
    spool_ = &spool;
    int live = 0;
    int scan = CatchToCode([&]() -> int { return ScanRecords(&reporter, fileSize, &live); });
    int finished = CatchToCode([&]() -> int { return FinishRebuiltIndexes(); });
    spool_ = nullptr;
    if (scan == VDB_OK) scan = finished;
    if (scan != VDB_OK) {
      keepMarker_ = true;
      return scan;
    }
    count_ = live;
    dirty_ = 1;
    return VDB_OK;
  });
  if (IsOpen()) {
    Close();
  } else {
    Abandon();
  }
  return result;
}

// Walks the records from the end of the header. A record cut short at the end of the file is
// an add that never completed: the scan ends there as complete and cuts it off.
template <class Interface>
int CTableBase<Interface>::ScanRecords(CProgressReporter* reporter, int fileSize, int* live) {
  const int headerSize = layout_.recordHeaderSize;
  char header[64];
  // The records are read once, front to back: what lies behind the scan need not stay mapped.
  const int kReleaseStep = 16 << 20;
  int released = 0;
  Require(dataFile_->Seek(layout_.dataHeaderSize), VDB_ERR_READ);
  for (;;) {
    int p = 0;
    Require(dataFile_->Tell(&p), VDB_ERR_READ);
    if (static_cast<unsigned int>(p) >= static_cast<unsigned int>(fileSize)) return VDB_OK;
    reporter->Report(p, fileSize);
    if (p - released >= kReleaseStep) {
      dataFile_->ReleaseViewsBefore(p);
      released = p;
    }
    if (fileSize - p < headerSize) {
      Require(dataFile_->Truncate(p), VDB_ERR_WRITE);
      return VDB_OK;
    }
    Require(dataFile_->Read(header, static_cast<unsigned int>(headerSize)), VDB_ERR_READ);
    Require(std::memcmp(header, layout_.recordMagic, 4) == 0 && DecodeFixed16(header + 8) >= 1000, VDB_ERR_READ);
    uint32_t recordSize = DecodeFixed32(header + kRecordLengthOffset);
    if (static_cast<int64_t>(p) + recordSize > fileSize) return CutOffTornTail(p, fileSize);
    Require(dataFile_->Seek(p), VDB_ERR_READ);
    int code = VDB_OK;
    IEntry* entry = LoadRecord(&code);
    if (entry == nullptr) return code;
    int behind = 0;
    int result = dataFile_->Tell(&behind) ? VDB_OK : VDB_ERR_READ;
    if (result == VDB_OK && (DecodeFixed32(header + kRecordFlagsOffset) & ENTRY_FLAG_DELETED) == 0) {
      ++*live;
      result = IndexRecord(entry, p);
    }
    delete entry;
    Check(result);
    Require(dataFile_->Seek(behind), VDB_ERR_READ);
  }
}

// A record at position whose length reaches past the end of the file is an add that never
// completed only when nothing behind it looks like a record: a damaged length in the middle
// must not cut off the records that follow it. Those stop the scan as damage instead.
template <class Interface>
int CTableBase<Interface>::CutOffTornTail(int position, int fileSize) {
  const size_t magicSize = 4;
  char chunk[4096];
  int from = position + 1;
  while (static_cast<int64_t>(from) + static_cast<int64_t>(magicSize) <= fileSize) {
    const int length = std::min<int>(static_cast<int>(sizeof chunk), fileSize - from);
    Require(dataFile_->Seek(from) && dataFile_->Read(chunk, static_cast<unsigned int>(length)), VDB_ERR_READ);
    for (int i = 0; i + static_cast<int>(magicSize) <= length; ++i) {
      if (std::memcmp(chunk + i, layout_.recordMagic, magicSize) == 0) return VDB_ERR_READ;
    }
    // A magic may straddle two chunks: the next one starts three bytes early.
    if (from + length >= fileSize) break;
    from += length - static_cast<int>(magicSize) + 1;
  }
  Require(dataFile_->Truncate(position), VDB_ERR_WRITE);
  return VDB_OK;
}

#define VEXODB_TABLE_LIFECYCLE_MEMBERS(I) \
  template void CTableBase<I>::Abandon(); \
  template int CTableBase<I>::Create(const char* directory); \
  template void CTableBase<I>::OpenDataFile(bool create); \
  template int CTableBase<I>::StartOpen(const char* directory); \
  template int CTableBase<I>::Open(const char* directory); \
  template int CTableBase<I>::Close(); \
  template int CTableBase<I>::Repair(const char* directory, IProgress* progress); \
  template int CTableBase<I>::ScanRecords(CProgressReporter* reporter, int fileSize, int* live); \
  template int CTableBase<I>::CutOffTornTail(int position, int fileSize);

VEXODB_TABLE_LIFECYCLE_MEMBERS(ICdTable)
VEXODB_TABLE_LIFECYCLE_MEMBERS(ITrackTable)

}  // namespace vdb
