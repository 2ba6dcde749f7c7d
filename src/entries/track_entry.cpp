#include "entries/track_entry.h"

#include <new>

#include "entries/record_codec.h"
#include "foundation/coding.h"
#include "foundation/conversions.h"
#include "foundation/errors.h"

namespace vdb {
namespace {

const char kTrackMagic[4] = {'T', 'I', 'E', 'N'};

// Header offsets behind the common magic, length, version and flags.
const int kValue1Offset = 22;
const int kValue2Offset = 26;
const int kShortValueOffset = 30;
const int kCodeOffset = 32;
const int kValue3Offset = 36;
const int kCdIdOffset = 40;

}  // namespace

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

int CTrackEntry::SetFlags(int flags) {
  flags_ = flags;
  return VDB_OK;
}

int CTrackEntry::SetTitle(const char* text) { return AssignText(&title_, text); }
int CTrackEntry::SetArtist(const char* text) { return AssignText(&artist_, text); }
int CTrackEntry::SetText1(const char* text) { return AssignText(&text1_, text); }
int CTrackEntry::SetText2(const char* text) { return AssignText(&text2_, text); }
int CTrackEntry::SetText3(const char* text) { return AssignText(&text3_, text); }
int CTrackEntry::SetTitle(const unsigned short* text) { return AssignText(&title_, text); }
int CTrackEntry::SetArtist(const unsigned short* text) { return AssignText(&artist_, text); }
int CTrackEntry::SetText1(const unsigned short* text) { return AssignText(&text1_, text); }
int CTrackEntry::SetText2(const unsigned short* text) { return AssignText(&text2_, text); }
int CTrackEntry::SetText3(const unsigned short* text) { return AssignText(&text3_, text); }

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

bool CTrackEntry::CopyInto(CTrackEntry* target) const {
  try {
    target->title_ = title_;
    target->artist_ = artist_;
    target->text1_ = text1_;
    target->value1_ = value1_;
    target->value2_ = value2_;
    target->flags_ = flags_;
    target->shortValue_ = shortValue_;
    target->text2_ = text2_;
    target->code_ = code_;
    target->text3_ = text3_;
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
    Require(file->Tell(&position) != 0, VDB_ERR_READ);
    id_ = position;
    char header[kHeaderSize];
    Check(ReadRecordHeader(file, kTrackMagic, header, kHeaderSize));
    flags_ = static_cast<int>(DecodeFixed32(header + kRecordFlagsOffset));
    value1_ = static_cast<int>(DecodeFixed32(header + kValue1Offset));
    value2_ = static_cast<int>(DecodeFixed32(header + kValue2Offset));
    shortValue_ = static_cast<short>(DecodeFixed16(header + kShortValueOffset));
    code_ = static_cast<int>(DecodeFixed32(header + kCodeOffset));
    value3_ = static_cast<int>(DecodeFixed32(header + kValue3Offset));
    cdId_ = static_cast<int>(DecodeFixed32(header + kCdIdOffset));
    WideString* const texts[] = {&title_, &artist_, &text1_, &text2_, &text3_};
    return ReadRecordTexts(file, texts, 5, wide);
  });
}

int CTrackEntry::WriteRecordAs(IDataBase* owner, IDiskFile* file, bool wide) {
  if (owner == nullptr || file == nullptr) return VDB_ERR_ARGUMENT;
  return CatchToCode([&] {
    const WideString* const texts[] = {&title_, &artist_, &text1_, &text2_, &text3_};
    CRecordImage image(texts, 5, wide);
    char* record = image.Build(kTrackMagic, kHeaderSize);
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

CTrackEntry* LoadTrackEntry(IDataBase* owner, IDiskFile* file, int* result) {
  int code = VDB_OK;
  CTrackEntry* entry = nullptr;
  int flags = 0;
  if (owner == nullptr || file == nullptr) {
    code = VDB_ERR_ARGUMENT;
  } else if ((code = PeekRecordFlags(file, kTrackMagic, CTrackEntry::kHeaderSize, &flags)) == VDB_OK) {
    if ((flags & ENTRY_FLAG_WIDE) != 0) {
      entry = new (std::nothrow) CTrackEntryWide(owner);
    } else {
      entry = new (std::nothrow) CTrackEntryNarrow(owner);
    }
    if (entry == nullptr) {
      code = VDB_ERR_MEMORY;
    } else if ((code = entry->ReadRecord(owner, file)) != VDB_OK) {
      delete entry;
      entry = nullptr;
    }
  }
  if (result != nullptr) *result = code;
  return entry;
}

int NewTrackEntryFrom(IDataBase* owner, const ITrackEntry* source, int id, CTrackEntry** entry) {
  if (entry == nullptr) return VDB_ERR_ARGUMENT;
  *entry = nullptr;
  if (source == nullptr) return VDB_ERR_ARGUMENT;
  CTrackEntry* fresh = nullptr;
  int code = CatchToCode([&] {
    // text3 plays no part in the choice: a character it holds beyond the code page is lost.
    bool wide = NeedsWideRecord(source);
    if (wide) {
      fresh = new (std::nothrow) CTrackEntryWide(owner);
    } else {
      fresh = new (std::nothrow) CTrackEntryNarrow(owner);
    }
    Require(fresh != nullptr, VDB_ERR_MEMORY);
    typedef CTrackEntry E;
    Check(SetHostText<E>(fresh, &E::SetArtist, source->GetArtist(), wide));
    Check(SetHostText<E>(fresh, &E::SetTitle, source->GetTitle(), wide));
    Check(SetHostText<E>(fresh, &E::SetText1, source->GetText1(), wide));
    Check(fresh->SetValue1(source->GetValue1()));
    Check(fresh->SetValue2(source->GetValue2()));
    Check(fresh->SetFlags(FlavourFlags(source->GetFlags(), wide)));
    Check(fresh->SetShortValue(source->GetShortValue()));
    Check(SetHostText<E>(fresh, &E::SetText2, source->GetText2(), wide));
    Check(fresh->SetCode(source->GetCode()));
    Check(SetHostText<E>(fresh, &E::SetText3, source->GetText3(), wide));
    Check(fresh->SetId(id));
    Check(fresh->SetCdId(source->GetCdId()));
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
