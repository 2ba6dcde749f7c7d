#include "tables/track_table.h"

#include <cstddef>

#include "entries/track_entry.h"
#include "entries/record_codec.h"
#include "foundation/errors.h"

namespace vdb {

CTrackTable::CTrackTable(IDataBase* owner) : CTableBase<ITrackTable>(owner, kTrackTableLayout) {}

CTrackTable::~CTrackTable() {
  if (IsOpen()) Close();
}

int CTrackTable::ReadKeys(CMyString<unsigned short>* title, CMyString<unsigned short>* artist) {
  const TableLayout& layout = GetLayout();
  return ReadRecordKeys(dataFile_, layout.recordMagic, layout.recordHeaderSize, layout.recordIdCountOffset, title, artist);
}

int CTrackTable::ReadNarrowLabel(int mode, int keyOnly, CMyString<char>* label, bool* wide) {
  const TableLayout& layout = GetLayout();
  return ReadNarrowRecordLabel(dataFile_, layout.recordMagic, layout.recordHeaderSize, layout.recordIdCountOffset, mode,
                               keyOnly, label, wide);
}

IEntry* CTrackTable::LoadRecord(int* code) { return LoadTrackEntry(owner_, dataFile_, code); }

int CTrackTable::IndexRecord(IEntry* entry, int id) {
  int result = RebuildTextKey(false, entry->GetArtist(), id);
  return result != 0 ? result : RebuildTextKey(true, entry->GetTitle(), id);
}

int CTrackTable::SetSortMode(int mode) {
  if (mode != 0 && mode != 1) return VDB_ERR_ARGUMENT;
  sortMode_ = mode;
  return VDB_OK;
}

int CTrackTable::SaveIndexes(IProgress* progress) { return SaveAll(progress); }

int CTrackTable::SortIndexes(IProgress* progress) { return SortAll(progress); }

ITrackEntry* CTrackTable::GetEntryAt(int ordinal, int* result) {
  return LoadAtOrdinal<ITrackEntry>(ordinal, result, [&](int* code) { return LoadTrackEntry(owner_, dataFile_, code); });
}

ITrackEntry* CTrackTable::GetEntry(int id, int* result) {
  return LoadAtId<ITrackEntry>(id, result, [&](int* code) { return LoadTrackEntry(owner_, dataFile_, code); });
}

CTrackEntry* CTrackTable::GetEntryIn(int id, int* result, void* slot) {
  return LoadAtId<CTrackEntry>(id, result, [&](int* code) { return LoadTrackEntryIn(owner_, dataFile_, code, slot); });
}

int CTrackTable::AddSorted(const ITrackEntry* source, int* id) { return Add(source, id, true); }

int CTrackTable::AddAppended(const ITrackEntry* source, int* id) { return Add(source, id, false); }

int CTrackTable::Add(const ITrackEntry* source, int* id, bool sorted) {
  if (source == nullptr || id == nullptr) return VDB_ERR_ARGUMENT;
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  // The entry lives only for this add: in a slot here rather than in memory of its own.
  alignas(alignof(std::max_align_t)) char slot[kTrackEntrySlot];
  CTrackEntry* entry = nullptr;
  int result = CatchToCode([&]() -> int {
    int position = 0;
    Check(NextRecordId(&position));
    *id = position;
    CTextMeasures<CTrackEntry::kTextCount> measured;
    Check(NewTrackEntryFrom(owner_, source, position, &entry, slot, &measured));
    MarkChanged();
    Require(dataFile_->Seek(position), VDB_ERR_WRITE);
    int written = entry->WriteRecord(owner_, dataFile_);
    if (written != VDB_OK) {
      DropTail(position);
      return written;
    }
    const int a = CTrackEntry::kArtist, t = CTrackEntry::kTitle;
    int artist = InsertTextKey(false, entry->GetArtist(), position, sorted, measured.length[a], measured.high[a]);
    int title = artist == VDB_OK
                    ? InsertTextKey(true, entry->GetTitle(), position, sorted, measured.length[t], measured.high[t])
                    : VDB_OK;
    if (artist != VDB_OK || title != VDB_OK) {
      // Take the add back whole, so no record sits in the file without its index entries.
      if (artist == VDB_OK && RemoveTextId(false, entry->GetArtist(), position) != VDB_OK) MarkIndexesDamaged();
      DropTail(position);
      return artist != VDB_OK ? artist : title;
    }
    ++count_;
    return VDB_OK;
  });
  if (entry != nullptr) entry->~CTrackEntry();
  return result;
}

int CTrackTable::UndoAdd(int id) {
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  return CatchToCode([&]() -> int {
    int code = VDB_OK;
    Require(dataFile_->Seek(id), VDB_ERR_READ);
    CTrackEntry* entry = LoadTrackEntry(owner_, dataFile_, &code);
    if (entry == nullptr) {
      MarkIndexesDamaged();
      return code;
    }
    int artist = RemoveTextId(false, entry->GetArtist(), id);
    int title = RemoveTextId(true, entry->GetTitle(), id);
    delete entry;
    if (artist != VDB_OK || title != VDB_OK) MarkIndexesDamaged();
    --count_;
    DropTail(id);
    return artist != VDB_OK ? artist : title;
  });
}

int CTrackTable::PrepareDelete(const IEntry* entry, int id, KeyPlaces* places) {
  // A deleted track has no index entries left to remove.
  if (entry->GetFlags() & ENTRY_FLAG_DELETED) return VDB_ERR_NOT_FOUND;
  int title = FindTextKey(true, entry->GetTitle(), id, &places->title);
  return title != VDB_OK ? title : FindTextKey(false, entry->GetArtist(), id, &places->artist);
}

int CTrackTable::MarkDeleted(const IEntry* entry, int id) {
  return CatchToCode([&]() -> int {
    MarkChanged();
    return WriteFlags(id, entry->GetFlags() | ENTRY_FLAG_DELETED);
  });
}

int CTrackTable::RestoreFlags(const IEntry* entry, int id) { return WriteFlags(id, entry->GetFlags()); }

void CTrackTable::FinishDelete(const IEntry* entry, int id, const KeyPlaces& places, int gone) {
  int title = RemoveTextKey(true, entry->GetTitle(), id, places.title, gone);
  int artist = RemoveTextKey(false, entry->GetArtist(), id, places.artist, gone + 1);
  if (title != VDB_OK || artist != VDB_OK) MarkIndexesDamaged();
  --count_;
}

int CTrackTable::DeleteLoaded(const IEntry* entry, int id) {
  KeyPlaces places;
  Check(PrepareDelete(entry, id, &places));
  Check(MarkDeleted(entry, id));
  FinishDelete(entry, id, places, 0);
  return VDB_OK;
}

int CTrackTable::Delete(int id) {
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  CTrackEntry* entry = nullptr;
  int result = CatchToCode([&]() -> int {
    Require(dataFile_->Seek(id), VDB_ERR_READ);
    int code = VDB_OK;
    entry = LoadTrackEntry(owner_, dataFile_, &code);
    Check(code);
    return DeleteLoaded(entry, id);
  });
  delete entry;
  return result;
}

int CTrackTable::DeleteAt(int ordinal) {
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  CTrackEntry* entry = nullptr;
  int result = CatchToCode([&]() -> int {
    int code = VDB_OK;
    entry = static_cast<CTrackEntry*>(GetEntryAt(ordinal, &code));
    Check(code);
    int id = 0;
    Check(LookupOrdinal(ordinal, &id));
    return DeleteLoaded(entry, id);
  });
  delete entry;
  return result;
}

}  // namespace vdb
