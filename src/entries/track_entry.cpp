/*
 * Moves a track between memory and its on-disk record, and makes copies of tracks. Reading checks
 * a fixed header, takes the numbers from set offsets in it and leaves the bytes behind it to the
 * text reader; writing builds the image around the texts and then fills in the same offsets. Both
 * flavours run this shared code and pass in a wide switch. The loaders choose the class first and
 * then let DecodeRecord fill the entry, while NewTrackEntryFrom chooses it from the source's
 * texts.
 */
#include "entries/track_entry.h"

#include <new>

#include "entries/record_codec.h"
#include "foundation/coding.h"
#include "foundation/conversions.h"
#include "foundation/errors.h"

namespace vdb {
namespace {

// Four bytes with no terminating zero, so it must not be handed to anything that expects a C
// string.
const char kTrackMagic[4] = {'T', 'I', 'E', 'N'};

// Header offsets behind the common magic, length, version and flags.
const int kValue1Offset = 22;
const int kValue2Offset = 26;
// The one 2-byte field: 30 + 2 gives 32 for the code, where the others advance by 4.
const int kShortValueOffset = 30;
const int kCodeOffset = 32;
const int kValue3Offset = 36;
// The last header field: 40 + 4 = 44, which is kHeaderSize. A field added behind it would run into
// the texts.
const int kCdIdOffset = 40;

}  // namespace

// The flavour classes pass 0 (narrow) or 1 (wide) as flags, so bit 0 agrees with the class from
// the start. The code starts at 255, not 0, and keeps that until a record or a setter replaces it.
CTrackEntry::CTrackEntry(IDataBase* owner, int flags)
    : owner_(owner),
      value1_(0),
      value2_(0),
      flags_(flags),
      shortValue_(0),
      code_(255),
      value3_(0),
      cdId_(0),
      id_(0) {}

// Looks the disc up through the owner on each call. Disc id 0 means no disc; a missing owner, a
// missing table and an exception all give the same null, and the codes are dropped.
ICdEntry* CTrackEntry::GetCdEntry() const {
  if (cdId_ == 0 || owner_ == nullptr) return nullptr;
  try {
    int code = VDB_OK;
    ICdTable* cdTable = owner_->GetCdTable(&code);
    if (cdTable == nullptr) return nullptr;
    return cdTable->GetEntry(cdId_, &code);
  } catch (...) {
    return nullptr;
  }
}

int CTrackEntry::SetCdId(int cdId) {
  cdId_ = cdId;
  return VDB_OK;
}

int CTrackEntry::SetId(int id) {
  id_ = id;
  return VDB_OK;
}

// Stores the value as given and cannot change the entry's class. WriteRecordAs puts these flags in
// the header, and the loaders choose the flavour from them, so bit 0 has to match the class.
int CTrackEntry::SetFlags(int flags) {
  flags_ = flags;
  return VDB_OK;
}

int CTrackEntry::SetTitle(const char* text) { return SetEntryText(&texts_, kTitle, text); }
int CTrackEntry::SetArtist(const char* text) { return SetEntryText(&texts_, kArtist, text); }
int CTrackEntry::SetText1(const char* text) { return SetEntryText(&texts_, kText1, text); }
int CTrackEntry::SetText2(const char* text) { return SetEntryText(&texts_, kText2, text); }
int CTrackEntry::SetText3(const char* text) { return SetEntryText(&texts_, kText3, text); }
int CTrackEntry::SetTitle(const unsigned short* text) { return SetEntryText(&texts_, kTitle, text); }
int CTrackEntry::SetArtist(const unsigned short* text) { return SetEntryText(&texts_, kArtist, text); }
int CTrackEntry::SetText1(const unsigned short* text) { return SetEntryText(&texts_, kText1, text); }
int CTrackEntry::SetText2(const unsigned short* text) { return SetEntryText(&texts_, kText2, text); }
int CTrackEntry::SetText3(const unsigned short* text) { return SetEntryText(&texts_, kText3, text); }

int CTrackEntry::SetValue1(int value) {
  value1_ = value;
  return VDB_OK;
}

int CTrackEntry::SetValue2(int value) {
  value2_ = value;
  return VDB_OK;
}

int CTrackEntry::SetCode(int code) {
  code_ = code;
  return VDB_OK;
}

int CTrackEntry::SetShortValue(short value) {
  shortValue_ = value;
  return VDB_OK;
}

// Copies the texts first, since that step can fail: a false from it leaves the target's numbers
// untouched. value3 stays what the target had, which is 0 in a fresh clone.
bool CTrackEntry::CopyInto(CTrackEntry* target) const {
  try {
    if (!target->texts_.CopyFrom(texts_)) return false;
    target->value1_ = value1_;
    target->value2_ = value2_;
    target->flags_ = flags_;
    target->shortValue_ = shortValue_;
    target->code_ = code_;
    target->cdId_ = cdId_;
    target->id_ = id_;
    return true;
  } catch (...) {
    return false;
  }
}

int CTrackEntry::ReadRecordAs(IDataBase* owner, IDiskFile* file, bool wide) {
  if (owner == nullptr || file == nullptr) return VDB_ERR_ARGUMENT;
  return CatchToCode([&] {
    int position = 0;
    // Taken before the cursor reads anything, because the record's starting position becomes the
    // entry's id.
    Require(file->Tell(&position) != 0, VDB_ERR_READ);
    CRecordCursor cursor(file);
    const char* header = nullptr;
    Check(cursor.Take(kHeaderSize, &header));
    Check(CheckRecordHeader(header, kTrackMagic));
    // The caller's wide decides how the texts are read; the flags in the header are just stored.
    return DecodeRecord(&cursor, header, position, wide);
  });
}

// Every header field is decoded before the cursor moves on to the texts, so header is not needed
// after that. If the texts fail, the numbers have already been replaced.
int CTrackEntry::DecodeRecord(CRecordCursor* cursor, const char* header, int position, bool wide) {
  id_ = position;
  flags_ = static_cast<int>(DecodeFixed32(header + kRecordFlagsOffset));
  value1_ = static_cast<int>(DecodeFixed32(header + kValue1Offset));
  value2_ = static_cast<int>(DecodeFixed32(header + kValue2Offset));
  shortValue_ = static_cast<short>(DecodeFixed16(header + kShortValueOffset));
  code_ = static_cast<int>(DecodeFixed32(header + kCodeOffset));
  value3_ = static_cast<int>(DecodeFixed32(header + kValue3Offset));
  cdId_ = static_cast<int>(DecodeFixed32(header + kCdIdOffset));
  // Held in 64 bits so that a length below the header size turns negative instead of wrapping: 40
  // - 44 gives -4, while a length of 100 leaves 56 bytes for the texts.
  const int64_t length = DecodeFixed32(header + kRecordLengthOffset);
  return ReadEntryTexts<CEntryTexts<kTextCount>, kTextCount>(cursor, length - kHeaderSize, wide, &texts_);
}

int CTrackEntry::WriteRecordAs(IDataBase* owner, IDiskFile* file, bool wide) {
  if (owner == nullptr || file == nullptr) return VDB_ERR_ARGUMENT;
  return CatchToCode([&] {
    const unsigned short* texts[kTextCount];
    int lengths[kTextCount];
    for (int i = 0; i < kTextCount; ++i) {
      // The index follows the Text enum, which is therefore also the order in the record;
      // reordering the enum would change the format.
      texts[i] = texts_.Get(i);
      lengths[i] = texts_.Length(i);
    }
    CRecordImage image(texts, lengths, kTextCount, wide);
    char* record = image.Build(kTrackMagic, kHeaderSize);
    // The fields go in after Build, which supplies the buffer. The id is left out, as reading
    // derives it from the position.
    EncodeFixed32(record + kRecordFlagsOffset, static_cast<uint32_t>(flags_));
    EncodeFixed32(record + kValue1Offset, static_cast<uint32_t>(value1_));
    EncodeFixed32(record + kValue2Offset, static_cast<uint32_t>(value2_));
    EncodeFixed16(record + kShortValueOffset, static_cast<uint16_t>(shortValue_));
    EncodeFixed32(record + kCodeOffset, static_cast<uint32_t>(code_));
    EncodeFixed32(record + kValue3Offset, static_cast<uint32_t>(value3_));
    EncodeFixed32(record + kCdIdOffset, static_cast<uint32_t>(cdId_));
    return image.WriteTo(file);
  });
}

ITrackEntry* CTrackEntryNarrow::Clone() const {
  CTrackEntryNarrow* copy = new (std::nothrow) CTrackEntryNarrow(owner_);
  if (copy != nullptr && !CopyInto(copy)) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

int CTrackEntryNarrow::ReadRecord(IDataBase* owner, IDiskFile* file) { return ReadRecordAs(owner, file, false); }
int CTrackEntryNarrow::WriteRecord(IDataBase* owner, IDiskFile* file) { return WriteRecordAs(owner, file, false); }

ITrackEntry* CTrackEntryWide::Clone() const {
  CTrackEntryWide* copy = new (std::nothrow) CTrackEntryWide(owner_);
  if (copy != nullptr && !CopyInto(copy)) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

int CTrackEntryWide::ReadRecord(IDataBase* owner, IDiskFile* file) { return ReadRecordAs(owner, file, true); }
int CTrackEntryWide::WriteRecord(IDataBase* owner, IDiskFile* file) { return WriteRecordAs(owner, file, true); }

// The record loader's step that reads a track record's body into the entry it made.
struct CTrackDecoder {
  // DecodeRecord is protected, and CTrackEntry names this struct as a friend. It has to stay in
  // vdb, outside the unnamed namespace, for that declaration to match.
  int operator()(CTrackEntry* entry, CRecordCursor* cursor, const char* header, int position, bool wide) const {
    return entry->DecodeRecord(cursor, header, position, wide);
  }
};

CTrackEntry* LoadTrackEntry(IDataBase* owner, IDiskFile* file, int* result) {
  return LoadEntry<CTrackEntry>(
      owner, file, kTrackMagic, CTrackEntry::kHeaderSize, result,
      [owner](bool wide) -> CTrackEntry* {
        if (wide) return new (std::nothrow) CTrackEntryWide(owner);
        return new (std::nothrow) CTrackEntryNarrow(owner);
      },
      CTrackDecoder(), [](CTrackEntry* entry) { delete entry; });
}

CTrackEntry* LoadTrackEntryIn(IDataBase* owner, IDiskFile* file, int* result, void* slot) {
  return LoadEntry<CTrackEntry>(
      owner, file, kTrackMagic, CTrackEntry::kHeaderSize, result,
      [owner, slot](bool wide) -> CTrackEntry* {
        // Placement new does not allocate the entry itself, so slot must be non-null and large
        // enough for either flavour.
        if (wide) return new (slot) CTrackEntryWide(owner);
        return new (slot) CTrackEntryNarrow(owner);
      },
      CTrackDecoder(), [](CTrackEntry* entry) {
        // Ends the entry but leaves the slot's bytes to the caller. Unlike delete, a destructor
        // call needs the null check.
        if (entry != nullptr) entry->~CTrackEntry();
      });
}

int NewTrackEntryFrom(IDataBase* owner, const ITrackEntry* source, int id, CTrackEntry** entry, void* slot,
                      CTextMeasures<CTrackEntry::kTextCount>* measures) {
  if (entry == nullptr) return VDB_ERR_ARGUMENT;
  *entry = nullptr;
  if (source == nullptr) return VDB_ERR_ARGUMENT;
  // Declared outside the lambda so that the cleanup below can reach an entry that was made before
  // a later step failed.
  CTrackEntry* fresh = nullptr;
  int code = CatchToCode([&] {
    // text3 plays no part in the choice: a character it holds beyond the code page is lost.
    const unsigned short* host[CTrackEntry::kTextCount] = {source->GetTitle(), source->GetArtist(), source->GetText1(),
                                                           source->GetText2(), source->GetText3()};
    bool wide = false;
    CEntryTexts<CTrackEntry::kTextCount> texts;
    // Has to come before the entry is made, because it settles wide and with it the class.
    Check(TakeHostTexts<CEntryTexts<CTrackEntry::kTextCount>, CTrackEntry::kTextCount>(host, &texts, &wide, measures));
    if (slot != nullptr) {
      fresh = wide ? static_cast<CTrackEntry*>(new (slot) CTrackEntryWide(owner)) : new (slot) CTrackEntryNarrow(owner);
    } else if (wide) {
      fresh = new (std::nothrow) CTrackEntryWide(owner);
    } else {
      fresh = new (std::nothrow) CTrackEntryNarrow(owner);
    }
    Require(fresh != nullptr, VDB_ERR_MEMORY);
    fresh->texts_.Take(&texts);
    Check(fresh->SetValue1(source->GetValue1()));
    Check(fresh->SetValue2(source->GetValue2()));
    // Bit 0 is set anew for the chosen flavour: source flags of 6 become 7 in a wide entry, and 7
    // becomes 6 in a narrow one.
    Check(fresh->SetFlags(FlavourFlags(source->GetFlags(), wide)));
    Check(fresh->SetShortValue(source->GetShortValue()));
    Check(fresh->SetCode(source->GetCode()));
    Check(fresh->SetId(id));
    Check(fresh->SetCdId(source->GetCdId()));
    return 0;
  });
  // *entry is still null here, so a caller sees no half-built entry. One in a slot is destroyed in
  // place, since its memory belongs to the caller.
  if (code != VDB_OK) {
    if (slot == nullptr) {
      delete fresh;
    } else if (fresh != nullptr) {
      fresh->~CTrackEntry();
    }
    return code;
  }
  *entry = fresh;
  return VDB_OK;
}

}  // namespace vdb
