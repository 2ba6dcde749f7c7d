/*
 * Turns disc entries into "CDEN" records and back, and copies them together with the tracks they
 * hold. A load goes from LoadCdEntry to DecodeRecord, which takes header, track ids and texts from
 * one cursor in record order and then has the database's track table supply the tracks. A save in
 * WriteRecordAs builds the whole record in memory and writes it at once. Tracks read with a record
 * may share one block of slots, while added or cloned tracks have memory of their own, so the
 * cleanup code has to tell the two apart. NewCdEntryFrom builds an entry without tracks from a
 * host's disc.
 */
#include "entries/cd_entry.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <typeinfo>

#include "entries/record_codec.h"
#include "entries/track_entry.h"
#include "foundation/coding.h"
#include "foundation/conversions.h"
#include "foundation/errors.h"
#include "foundation/scratch_buffer.h"
#include "tables/track_table.h"

namespace vdb {
namespace {

// Four bytes without a terminator, so it must be compared and copied by length, not as a string.
const char kCdMagic[4] = {'C', 'D', 'E', 'N'};

// Header offsets behind the common magic, length and version.
const int kHashKeyOffset = 22;
const int kValue1Offset = 26;
const int kValue2Offset = 30;
const int kShortValueOffset = 34;
const int kCodeOffset = 36;
// The 2-byte count at 40 ends the header at 42, which is kHeaderSize. The track ids start there, 4
// bytes each: with 3 tracks they fill 42 to 53 and the first text starts at 54.
const int kTrackCountOffset = 40;

}  // namespace

CCdEntry::CCdEntry(int flags)
    : value1_(0),
      value2_(0),
      flags_(flags),
      shortValue_(0),
      code_(255),
      hashKey_(0),
      tracks_(16),
      id_(0),
      trackSlots_(nullptr),
      trackSlotCount_(0) {}

// Tracks in the slot block get their destructor called but no delete, because their memory belongs
// to the block. The block itself must go last, after the tracks inside it are destroyed.
CCdEntry::~CCdEntry() {
  for (int i = 0; i < tracks_.GetCount(); ++i) {
    ITrackEntry* track = *tracks_.GetAt(i);
    if (InTrackSlots(track)) {
      track->~ITrackEntry();
    } else {
      delete track;
    }
  }
  ::operator delete(trackSlots_);
}

// Compares addresses as integers, since ordering pointers into unrelated allocations has no
// defined result. The address just past the last slot counts as outside.
bool CCdEntry::InTrackSlots(const ITrackEntry* track) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(track);
  const uintptr_t start = reinterpret_cast<uintptr_t>(trackSlots_);
  return trackSlots_ != nullptr && at >= start && at - start < kTrackEntrySlot * static_cast<size_t>(trackSlotCount_);
}

int CCdEntry::SetId(int id) {
  id_ = id;
  return VDB_OK;
}

// Hands out a clone that the caller owns; changing it leaves the held track as it was. Null stands
// for a bad index as well as for a failed clone.
ITrackEntry* CCdEntry::GetTrack(int index) const {
  if (index < 0 || index >= tracks_.GetCount()) return nullptr;
  const ITrackEntry* track = *tracks_.GetAt(index);
  if (track == nullptr) return nullptr;
  try {
    return track->Clone();
  } catch (...) {
    return nullptr;
  }
}

int CCdEntry::GetTrackId(int index) const {
  if (index < 0 || index >= tracks_.GetCount()) return 0;
  const ITrackEntry* track = *tracks_.GetAt(index);
  return track != nullptr ? track->GetId() : 0;
}

// Changes the held track itself, which GetTrack cannot offer because it returns a copy.
int CCdEntry::SetTrackId(int index, int id) {
  if (index < 0 || index >= tracks_.GetCount()) return VDB_ERR_ARGUMENT;
  ITrackEntry* track = *tracks_.GetAt(index);
  if (track == nullptr) return VDB_ERR_INTERNAL;
  return CatchToCode([&] {
    track->SetId(id);
    return 0;
  });
}

// Bit 0 names the record flavour and is written as it stands, so it has to agree with the class:
// LoadCdEntry chooses narrow or wide from the stored flags.
int CCdEntry::SetFlags(int flags) {
  flags_ = flags;
  return VDB_OK;
}

// Keeps a clone, so the caller still owns the track it passed. A clone that throws and one that
// returns null both end as VDB_ERR_MEMORY.
int CCdEntry::AddTrack(const ITrackEntry* track) {
  if (track == nullptr) return VDB_ERR_ARGUMENT;
  ITrackEntry* copy = nullptr;
  try {
    copy = track->Clone();
  } catch (...) {
    copy = nullptr;
  }
  if (copy == nullptr) return VDB_ERR_MEMORY;
  if (!tracks_.Append(copy)) {
    delete copy;
    return VDB_ERR_MEMORY;
  }
  return VDB_OK;
}

// All four texts share one block that is rebuilt when one of them is set, so pointers obtained
// earlier from GetTitle and the other text getters must not be used after a set.
int CCdEntry::SetTitle(const char* text) { return SetEntryText(&texts_, kTitle, text); }
int CCdEntry::SetArtist(const char* text) { return SetEntryText(&texts_, kArtist, text); }
int CCdEntry::SetText1(const char* text) { return SetEntryText(&texts_, kText1, text); }
int CCdEntry::SetText2(const char* text) { return SetEntryText(&texts_, kText2, text); }
int CCdEntry::SetTitle(const unsigned short* text) { return SetEntryText(&texts_, kTitle, text); }
int CCdEntry::SetArtist(const unsigned short* text) { return SetEntryText(&texts_, kArtist, text); }
int CCdEntry::SetText1(const unsigned short* text) { return SetEntryText(&texts_, kText1, text); }
int CCdEntry::SetText2(const unsigned short* text) { return SetEntryText(&texts_, kText2, text); }

int CCdEntry::SetValue1(int value) {
  value1_ = value;
  return VDB_OK;
}

int CCdEntry::SetValue2(int value) {
  value2_ = value;
  return VDB_OK;
}

int CCdEntry::SetCode(int code) {
  code_ = code;
  return VDB_OK;
}

int CCdEntry::SetHashKey(unsigned int hashKey) {
  hashKey_ = hashKey;
  return VDB_OK;
}

int CCdEntry::SetShortValue(short value) {
  shortValue_ = value;
  return VDB_OK;
}

// Appends to the target's tracks, so the target must start without any. After false the target may
// be partly filled, and the Clone methods delete it. The slot block is not carried over, as the
// clones have their own memory.
bool CCdEntry::CopyInto(CCdEntry* target) const {
  try {
    if (!target->texts_.CopyFrom(texts_)) return false;
    target->value1_ = value1_;
    target->value2_ = value2_;
    target->flags_ = flags_;
    target->shortValue_ = shortValue_;
    target->code_ = code_;
    target->hashKey_ = hashKey_;
    target->id_ = id_;
    for (int i = 0; i < tracks_.GetCount(); ++i) {
      const ITrackEntry* track = *tracks_.GetAt(i);
      ITrackEntry* copy = track != nullptr ? track->Clone() : nullptr;
      if (copy == nullptr) return false;
      if (!target->tracks_.Append(copy)) {
        delete copy;
        return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The flavour comes from the class of the entry here, not from the record's flags. Tell has to run
// before the header is taken, because the record's start position becomes the entry's id.
int CCdEntry::ReadRecordAs(IDataBase* owner, IDiskFile* file, int loadTracks, bool wide) {
  if (owner == nullptr || file == nullptr) return VDB_ERR_ARGUMENT;
  return CatchToCode([&] {
    int position = 0;
    Require(file->Tell(&position) != 0, VDB_ERR_READ);
    CRecordCursor cursor(file);
    const char* header = nullptr;
    Check(cursor.Take(kHeaderSize, &header));
    Check(CheckRecordHeader(header, kCdMagic));
    return DecodeRecord(owner, &cursor, header, position, loadTracks, wide);
  });
}

int CCdEntry::DecodeRecord(IDataBase* owner, CRecordCursor* cursor, const char* header, int position, int loadTracks,
                           bool wide) {
  flags_ = static_cast<int>(DecodeFixed32(header + kRecordFlagsOffset));
  hashKey_ = DecodeFixed32(header + kHashKeyOffset);
  value1_ = static_cast<int>(DecodeFixed32(header + kValue1Offset));
  value2_ = static_cast<int>(DecodeFixed32(header + kValue2Offset));
  shortValue_ = static_cast<short>(DecodeFixed16(header + kShortValueOffset));
  code_ = static_cast<int>(DecodeFixed32(header + kCodeOffset));
  // A disc's id is the file position of its record; the loaded tracks receive the same number as
  // their disc id below.
  id_ = position;
  const int count = DecodeFixed16(header + kTrackCountOffset);
  const int64_t length = DecodeFixed32(header + kRecordLengthOffset);
  // The header stays valid only until the next part is taken.
  header = nullptr;

  // The ids are kept only when the tracks are loaded.
  CScratchBuffer<char, 4 * 64> ids;
  if (count > 0) {
    const char* raw = nullptr;
    int64_t left = cursor->BytesLeft();
    // Checks the room before taking or reserving anything, so a damaged count of 65535, asking for
    // 262140 bytes, fails with VDB_ERR_READ in a short file. A negative left means the cursor
    // cannot tell, and the file is asked instead.
    Require(left < 0 || left >= 4 * static_cast<int64_t>(count), VDB_ERR_READ);
    if (left < 0) Check(RequireBytesLeft(cursor->File(), 4 * static_cast<int64_t>(count)));
    // The ids are taken even when no tracks are wanted, because the cursor has to pass them to
    // reach the texts.
    Check(cursor->Take(4 * static_cast<unsigned int>(count), &raw));
    if (loadTracks) {
      Require(ids.Reserve(4 * static_cast<size_t>(count)), VDB_ERR_MEMORY);
      // The bytes behind raw may be gone once the texts are taken, and the ids are needed after
      // that.
      std::memcpy(ids.Get(), raw, 4 * static_cast<size_t>(count));
    }
  }
  int code = VDB_OK;
  // A failure here is held in code and reported only after the texts are decoded. The exact type
  // test below sends any other table, even one derived from CTrackTable, through the plain
  // GetEntry call.
  ITrackTable* trackTable = loadTracks ? owner->GetTrackTable(&code) : nullptr;
  // The library's own track table loads the tracks into one allocation that this entry keeps
  // (one per entry: a second read takes the usual way). Their records are asked for now, so
  // that they are on their way while the texts are decoded.
  CTrackTable* ownTable = trackTable != nullptr && typeid(*trackTable) == typeid(CTrackTable)
                              ? static_cast<CTrackTable*>(trackTable)
                              : nullptr;
  for (int i = 0; ownTable != nullptr && i < count; ++i) {
    ownTable->PrefetchRecord(static_cast<int>(DecodeFixed32(ids.Get() + 4 * i)));
  }
  // What remains of the record's stated length belongs to the texts: a length of 200 with 3 tracks
  // leaves 200 - 42 - 12 = 146 bytes.
  Check(ReadEntryTexts<CEntryTexts<kTextCount>, kTextCount>(cursor, length - kHeaderSize - 4 * static_cast<int64_t>(count),
                                                            wide, &texts_));
  // A fresh entry loaded this way reports 0 tracks whatever the record lists, and writing it back
  // would store a count of 0.
  if (!loadTracks) return 0;
  if (trackTable == nullptr) return code != VDB_OK ? code : VDB_ERR_INTERNAL;

  char* slots = nullptr;
  if (ownTable != nullptr && count > 0 && trackSlots_ == nullptr) {
    slots = static_cast<char*>(::operator new(kTrackEntrySlot * static_cast<size_t>(count), std::nothrow));
    Require(slots != nullptr, VDB_ERR_MEMORY);
    // The entry owns the block before any track is built in it, so a failure further down leaves
    // it to the destructor. Slots never filled do no harm, since the destructor visits just the
    // tracks in tracks_.
    trackSlots_ = slots;
    trackSlotCount_ = count;
  }
  for (int i = 0; i < count; ++i) {
    int trackId = static_cast<int>(DecodeFixed32(ids.Get() + 4 * i));
    ITrackEntry* track = slots != nullptr ? ownTable->GetEntryIn(trackId, &code, slots + kTrackEntrySlot * i)
                                          : trackTable->GetEntry(trackId, &code);
    // Tracks loaded so far stay in tracks_ and are released with the entry. VDB_ERR_INTERNAL
    // stands in when the table gave no code.
    if (track == nullptr) return code != VDB_OK ? code : VDB_ERR_INTERNAL;
    track->SetCdId(position);
    track->SetId(trackId);
    if (!tracks_.Append(track)) {
      // A track that was not appended is unknown to the destructor, so it must be ended here, by
      // the same rule the destructor uses.
      if (InTrackSlots(track)) {
        track->~ITrackEntry();
      } else {
        delete track;
      }
      return static_cast<int>(VDB_ERR_MEMORY);
    }
  }
  return 0;
}

// Stores the ids of the tracks, not the tracks themselves. Null tracks are ruled out first,
// because the encoding loop calls GetId on each one unchecked.
int CCdEntry::WriteRecordAs(IDataBase* owner, IDiskFile* file, bool wide) {
  if (owner == nullptr || file == nullptr) return VDB_ERR_ARGUMENT;
  // A record lists at most as many ids as its 16-bit count can say.
  int count = tracks_.GetCount();
  if (count > kMaxTracks) return VDB_ERR_ARGUMENT;
  for (int i = 0; i < count; ++i) {
    if (*tracks_.GetAt(i) == nullptr) return VDB_ERR_INTERNAL;
  }
  return CatchToCode([&] {
    const unsigned short* texts[kTextCount];
    int lengths[kTextCount];
    for (int i = 0; i < kTextCount; ++i) {
      texts[i] = texts_.Get(i);
      lengths[i] = texts_.Length(i);
    }
    CRecordImage image(texts, lengths, kTextCount, wide);
    // Build clears the buffer and fills in magic, length, version and texts, leaving the fields
    // below to be set here. It throws for a record too large or without memory, which CatchToCode
    // turns into the returned code.
    char* record = image.Build(kCdMagic, kHeaderSize + 4 * static_cast<int64_t>(count));
    EncodeFixed32(record + kRecordFlagsOffset, static_cast<uint32_t>(flags_));
    EncodeFixed32(record + kHashKeyOffset, hashKey_);
    EncodeFixed32(record + kValue1Offset, static_cast<uint32_t>(value1_));
    EncodeFixed32(record + kValue2Offset, static_cast<uint32_t>(value2_));
    EncodeFixed16(record + kShortValueOffset, static_cast<uint16_t>(shortValue_));
    EncodeFixed32(record + kCodeOffset, static_cast<uint32_t>(code_));
    EncodeFixed16(record + kTrackCountOffset, static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i) {
      EncodeFixed32(record + kHeaderSize + 4 * i, static_cast<uint32_t>((*tracks_.GetAt(i))->GetId()));
    }
    return image.WriteTo(file);
  });
}

// Null when memory runs out or a held track cannot be cloned; deleting the half-filled copy also
// releases the tracks it already received.
ICdEntry* CCdEntryNarrow::Clone() const {
  CCdEntryNarrow* copy = new (std::nothrow) CCdEntryNarrow();
  if (copy != nullptr && !CopyInto(copy)) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

int CCdEntryNarrow::ReadRecord(IDataBase* owner, IDiskFile* file, int loadTracks) {
  return ReadRecordAs(owner, file, loadTracks, false);
}

int CCdEntryNarrow::WriteRecord(IDataBase* owner, IDiskFile* file) { return WriteRecordAs(owner, file, false); }

ICdEntry* CCdEntryWide::Clone() const {
  CCdEntryWide* copy = new (std::nothrow) CCdEntryWide();
  if (copy != nullptr && !CopyInto(copy)) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

int CCdEntryWide::ReadRecord(IDataBase* owner, IDiskFile* file, int loadTracks) {
  return ReadRecordAs(owner, file, loadTracks, true);
}

// Wide texts take 2 bytes a unit: a title of 5 units needs 4 + 2 * 6 = 16 bytes here and 4 + 6 =
// 10 in a narrow record.
int CCdEntryWide::WriteRecord(IDataBase* owner, IDiskFile* file) { return WriteRecordAs(owner, file, true); }

// The class must be known before an entry can exist, so the header is read first and DecodeRecord
// continues with the same cursor instead of reading it again.
CCdEntry* LoadCdEntry(IDataBase* owner, IDiskFile* file, int* result, int loadTracks) {
  return LoadEntry<CCdEntry>(
      owner, file, kCdMagic, CCdEntry::kHeaderSize, result,
      [](bool wide) -> CCdEntry* {
        if (wide) return new (std::nothrow) CCdEntryWide();
        return new (std::nothrow) CCdEntryNarrow();
      },
      [&](CCdEntry* entry, CRecordCursor* cursor, const char* header, int position, bool wide) {
        return entry->DecodeRecord(owner, cursor, header, position, loadTracks, wide);
      },
      [](CCdEntry* entry) { delete entry; });
}

int NewCdEntryFrom(const ICdEntry* source, int id, CCdEntry** entry, CTextMeasures<CCdEntry::kTextCount>* measures) {
  if (entry == nullptr) return VDB_ERR_ARGUMENT;
  *entry = nullptr;
  if (source == nullptr) return VDB_ERR_ARGUMENT;
  // Declared outside the lambda so that an entry already created can still be deleted when a later
  // step throws.
  CCdEntry* fresh = nullptr;
  int code = CatchToCode([&] {
    const unsigned short* host[CCdEntry::kTextCount] = {source->GetTitle(), source->GetArtist(), source->GetText1(),
                                                        source->GetText2()};
    bool wide = false;
    CEntryTexts<CCdEntry::kTextCount> texts;
    // Runs before the entry is created, because the texts decide whether it is narrow or wide.
    Check(TakeHostTexts<CEntryTexts<CCdEntry::kTextCount>, CCdEntry::kTextCount>(host, &texts, &wide, measures));
    if (wide) {
      fresh = new (std::nothrow) CCdEntryWide();
    } else {
      fresh = new (std::nothrow) CCdEntryNarrow();
    }
    Require(fresh != nullptr, VDB_ERR_MEMORY);
    // Moves the texts over without a new allocation; the local texts are empty afterwards.
    fresh->texts_.Take(&texts);
    Check(fresh->SetValue1(source->GetValue1()));
    Check(fresh->SetValue2(source->GetValue2()));
    // The host's own flavour bit is replaced, so that the stored flags match the class chosen
    // above.
    Check(fresh->SetFlags(FlavourFlags(source->GetFlags(), wide)));
    Check(fresh->SetShortValue(source->GetShortValue()));
    Check(fresh->SetCode(source->GetCode()));
    Check(fresh->SetHashKey(source->GetHashKey()));
    Check(fresh->SetId(id));
    return 0;
  });
  if (code != VDB_OK) {
    delete fresh;
    return code;
  }
  *entry = fresh;
  return VDB_OK;
}

}  // namespace vdb
