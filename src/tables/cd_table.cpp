#include "tables/cd_table.h"

#include <memory>
#include <vector>

#include "entries/cd_entry.h"
#include "entries/record_codec.h"
#include "foundation/errors.h"
#include "tables/track_table.h"

namespace vdb {

CCdTable::CCdTable(IDataBase* owner) : CTableBase<ICdTable>(owner, kCdTableLayout) {}

CCdTable::~CCdTable() {
  if (IsOpen()) Close();
}

int CCdTable::ReadKeys(CMyString<unsigned short>* title, CMyString<unsigned short>* artist) {
  const TableLayout& layout = GetLayout();
  return ReadRecordKeys(dataFile_, layout.recordMagic, layout.recordHeaderSize, layout.recordIdCountOffset, title, artist);
}

int CCdTable::ReadNarrowLabel(int mode, int keyOnly, CMyString<char>* label, bool* wide) {
  const TableLayout& layout = GetLayout();
  return ReadNarrowRecordLabel(dataFile_, layout.recordMagic, layout.recordHeaderSize, layout.recordIdCountOffset, mode,
                               keyOnly, label, wide);
}

IEntry* CCdTable::LoadRecord(int* code) { return LoadCdEntry(owner_, dataFile_, code, 0); }

int CCdTable::IndexRecord(IEntry* entry, int id) {
  int result = RebuildHashKey(static_cast<ICdEntry*>(entry)->GetHashKey(), id);
  if (result == VDB_OK) result = RebuildTextKey(true, entry->GetTitle(), id);
  if (result == VDB_OK) result = RebuildTextKey(false, entry->GetArtist(), id);
  return result;
}

int CCdTable::SetSortMode(int mode) {
  sortMode_ = mode;
  return VDB_OK;
}

int CCdTable::SaveIndexes(IProgress* progress) { return SaveAll(progress); }

int CCdTable::SortIndexes(IProgress* progress) { return SortAll(progress); }

int CCdTable::FindHashKey(unsigned int hashKey, int* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || !IsOpen()) return -1;
  int bucket = static_cast<int>((hashKey >> 8) & 0xFF);
  CHashIndex* index = hashIndexes_.Get(bucket);
  unsigned int first = 0;
  int found = UseHashIndex(index, [&]() -> int { return index->Find(hashKey, &first, count); });
  if (found != VDB_OK) {
    *count = 0;
    return -1;
  }
  int before = 0;
  for (int b = 0; b < bucket; ++b) before += hashIndexes_.CountOf(b);
  return before + static_cast<int>(first);
}

ICdEntry* CCdTable::GetEntryAt(int ordinal, int* result, int loadTracks) {
  return LoadAtOrdinal<ICdEntry>(ordinal, result, [&](int* code) { return LoadCdEntry(owner_, dataFile_, code, loadTracks); });
}

ICdEntry* CCdTable::GetEntry(int id, int* result) {
  return LoadAtId<ICdEntry>(id, result, [&](int* code) { return LoadCdEntry(owner_, dataFile_, code, 1); });
}

int CCdTable::AddSorted(const ICdEntry* source, int* id) { return Add(source, id, true); }

int CCdTable::AddAppended(const ICdEntry* source, int* id) { return Add(source, id, false); }

void CCdTable::UndoTracks(const CCdEntry* entry, ITrackTable* tracks) {
  CTrackTable* table = dynamic_cast<CTrackTable*>(tracks);
  for (int i = entry->GetTrackCount() - 1; i >= 0; --i) {
    int trackId = entry->GetTrackId(i);
    if (trackId == 0) continue;
    if (table != nullptr) {
      table->UndoAdd(trackId);
    } else {
      tracks->Delete(trackId);
    }
  }
}

int CCdTable::AddTracks(const ICdEntry* source, CCdEntry* entry, ITrackTable* tracks, bool sorted) {
  const int n = source->GetTrackCount();
  for (int i = 0; i < n; ++i) {
    // The host's copy; a host whose copy throws (out of memory) gets -4 like any other failure.
    ITrackEntry* copy = nullptr;
    int result = VDB_ERR_ARGUMENT;
    try {
      copy = source->GetTrack(i);
    } catch (...) {
      result = VDB_ERR_MEMORY;
    }
    int trackId = 0;
    if (copy != nullptr) {
      copy->SetCdId(entry->GetId());
      result = sorted ? tracks->AddSorted(copy, &trackId) : tracks->AddAppended(copy, &trackId);
      if (result == VDB_OK) {
        result = entry->AddTrack(copy);
        // Stored but not held: take this one back here, the held ones below.
        if (result != VDB_OK) {
          CTrackTable* table = dynamic_cast<CTrackTable*>(tracks);
          if (table != nullptr) table->UndoAdd(trackId); else tracks->Delete(trackId);
        }
      }
      if (result == VDB_OK) entry->SetTrackId(i, trackId);
      delete copy;
    }
    if (result != VDB_OK) {
      UndoTracks(entry, tracks);
      return result;
    }
  }
  return VDB_OK;
}

int CCdTable::Add(const ICdEntry* source, int* id, bool sorted) {
  if (source == nullptr || id == nullptr) return VDB_ERR_ARGUMENT;
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  CCdEntry* entry = nullptr;
  int result = CatchToCode([&]() -> int {
    int position = 0;
    Check(NextRecordId(&position));
    *id = position;
    // A record lists at most 65535 track ids: refuse more before anything is stored.
    Require(source->GetTrackCount() <= CCdEntry::kMaxTracks, VDB_ERR_ARGUMENT);
    CTextMeasures<CCdEntry::kTextCount> measured;
    Check(NewCdEntryFrom(source, position, &entry, &measured));
    int code = VDB_OK;
    ITrackTable* tracks = owner_ != nullptr ? owner_->GetTrackTable(&code) : nullptr;
    if (tracks == nullptr) return code != VDB_OK ? code : static_cast<int>(VDB_ERR_INTERNAL);
    MarkChanged();
    // The disc's track records reach the track file in one write, before the disc record.
    CTrackTable* trackTable = dynamic_cast<CTrackTable*>(tracks);
    CAppendHold hold(trackTable != nullptr ? trackTable->GetDataFile() : nullptr);
    Check(AddTracks(source, entry, tracks, sorted));
    if (!hold.Release()) {
      UndoTracks(entry, tracks);
      return VDB_ERR_WRITE;
    }
    int written = dataFile_->Seek(position) ? entry->WriteRecord(owner_, dataFile_) : static_cast<int>(VDB_ERR_WRITE);
    int hash = VDB_ERR_WRITE, title = VDB_ERR_WRITE, artist = VDB_ERR_WRITE;
    if (written == VDB_OK) hash = InsertHashKey(entry->GetHashKey(), position, sorted);
    const int t = CCdEntry::kTitle, a = CCdEntry::kArtist;
    if (hash == VDB_OK) {
      title = InsertTextKey(true, entry->GetTitle(), position, sorted, measured.length[t], measured.high[t]);
    }
    if (title == VDB_OK) {
      artist = InsertTextKey(false, entry->GetArtist(), position, sorted, measured.length[a], measured.high[a]);
    }
    if (artist == VDB_OK) {
      ++count_;
      return VDB_OK;
    }
    // Take the add back whole: index entries, the record, then the tracks.
    if (title == VDB_OK && RemoveTextId(true, entry->GetTitle(), position) != VDB_OK) MarkIndexesDamaged();
    if (hash == VDB_OK && RemoveHashKey(entry->GetHashKey(), position, false) != VDB_OK) MarkIndexesDamaged();
    DropTail(position);
    UndoTracks(entry, tracks);
    if (written != VDB_OK) return written;
    return hash != VDB_OK ? hash : (title != VDB_OK ? title : artist);
  });
  delete entry;
  return result;
}

// A disc's delete changes nothing until everything it will remove has been found: its tracks,
// their index entries and its own. Then the disc's deleted flag is written, the change that
// decides, and its tracks' flags after it. When a track's flag cannot be written, the flags
// already written are put back and the delete fails as if never tried; only when even that
// write is refused does the delete stand, reported as done, and the tracks whose flags could
// not be written stay live (in their indexes, counted) as tracks of no disc.
int CCdTable::DeleteAt(int ordinal) {
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  ICdEntry* entry = nullptr;
  std::vector<std::unique_ptr<ITrackEntry>> held;
  int result = CatchToCode([&]() -> int {
    int code = VDB_OK;
    entry = GetEntryAt(ordinal, &code, 1);
    Check(code);
    int id = 0;
    Check(LookupOrdinal(ordinal, &id));
    int code2 = VDB_OK;
    ITrackTable* tracks = owner_ != nullptr ? owner_->GetTrackTable(&code2) : nullptr;
    if (tracks == nullptr) return code2 != VDB_OK ? code2 : static_cast<int>(VDB_ERR_INTERNAL);
    CTrackTable* trackTable = dynamic_cast<CTrackTable*>(tracks);
    Require(trackTable != nullptr, VDB_ERR_INTERNAL);
    const int n = entry->GetTrackCount();
    held.reserve(static_cast<size_t>(n));
    std::vector<KeyPlaces> places(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      held.emplace_back(entry->GetTrack(i));
      Require(held.back() != nullptr, VDB_ERR_INTERNAL);
      Check(trackTable->PrepareDelete(held.back().get(), held.back()->GetId(), &places[i]));
    }
    // Each track's removal takes two entries from the track table's text indexes, which moves
    // the entries found for the tracks after it by as many places at most.
    auto finish = [&](int i) { trackTable->FinishDelete(held[i].get(), held[i]->GetId(), places[i], 2 * i); };
    Check(FindHashPair(entry->GetHashKey(), id));
    KeyPlaces own;
    Check(FindTextKey(true, entry->GetTitle(), id, &own.title));
    Check(FindTextKey(false, entry->GetArtist(), id, &own.artist));

    MarkChanged();
    Check(WriteFlags(id, entry->GetFlags() | ENTRY_FLAG_DELETED));
    int marked = 0;
    int failure = VDB_OK;
    for (; marked < n && failure == VDB_OK; ++marked) {
      failure = trackTable->MarkDeleted(held[marked].get(), held[marked]->GetId());
    }
    if (failure != VDB_OK) {
      --marked;  // the one that failed was not written
      bool restored = true;
      for (int i = marked - 1; i >= 0 && restored; --i) {
        restored = trackTable->RestoreFlags(held[i].get(), held[i]->GetId()) == VDB_OK;
      }
      if (restored && WriteFlags(id, entry->GetFlags()) == VDB_OK) return failure;
      // The disc stays deleted: its tracks follow as far as the disk lets them.
      for (int i = 0; i < n; ++i) {
        if (trackTable->MarkDeleted(held[i].get(), held[i]->GetId()) == VDB_OK) finish(i);
      }
    } else {
      for (int i = 0; i < n; ++i) finish(i);
    }
    // The delete stands: an index entry that cannot be removed is left for Repair.
    int hash = RemoveHashKey(entry->GetHashKey(), id, true);
    int title = RemoveTextKey(true, entry->GetTitle(), id, own.title, 0);
    int artist = RemoveTextKey(false, entry->GetArtist(), id, own.artist, 1);
    if (hash != VDB_OK || title != VDB_OK || artist != VDB_OK) MarkIndexesDamaged();
    --count_;
    return VDB_OK;
  });
  delete entry;
  return result;
}

}  // namespace vdb
