#include "entries/cd_entry.h"

#include <memory>
#include <new>

#include "entries/record_codec.h"
#include "foundation/coding.h"
#include "foundation/conversions.h"
#include "foundation/errors.h"

namespace vdb {
namespace {

const char kCdMagic[4] = {'C', 'D', 'E', 'N'};

// Header offsets behind the common magic, length and version.
const int kHashKeyOffset = 22;
const int kValue1Offset = 26;
const int kValue2Offset = 30;
const int kShortValueOffset = 34;
const int kCodeOffset = 36;
const int kTrackCountOffset = 40;

}  // namespace

CCdEntry::CCdEntry(int flags)
    : value1_(0), value2_(0), flags_(flags), shortValue_(0), code_(255), hashKey_(0), tracks_(16), id_(0) {}

CCdEntry::~CCdEntry() {
  for (int i = 0; i < tracks_.GetCount(); ++i) delete *tracks_.GetAt(i);
}

int CCdEntry::SetId(int id) {
  id_ = id;
  return VDB_OK;
}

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

int CCdEntry::SetTrackId(int index, int id) {
  if (index < 0 || index >= tracks_.GetCount()) return VDB_ERR_ARGUMENT;
  ITrackEntry* track = *tracks_.GetAt(index);
  if (track == nullptr) return VDB_ERR_INTERNAL;
  return CatchToCode([&] {
    track->SetId(id);
    return 0;
  });
}

int CCdEntry::SetFlags(int flags) {
  flags_ = flags;
  return VDB_OK;
}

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

int CCdEntry::SetTitle(const char* text) { return AssignText(&title_, text); }
int CCdEntry::SetArtist(const char* text) { return AssignText(&artist_, text); }
int CCdEntry::SetText1(const char* text) { return AssignText(&text1_, text); }
int CCdEntry::SetText2(const char* text) { return AssignText(&text2_, text); }
int CCdEntry::SetTitle(const unsigned short* text) { return AssignText(&title_, text); }
int CCdEntry::SetArtist(const unsigned short* text) { return AssignText(&artist_, text); }
int CCdEntry::SetText1(const unsigned short* text) { return AssignText(&text1_, text); }
int CCdEntry::SetText2(const unsigned short* text) { return AssignText(&text2_, text); }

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

bool CCdEntry::CopyInto(CCdEntry* target) const {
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

int CCdEntry::ReadRecordAs(IDataBase* owner, IDiskFile* file, int loadTracks, bool wide) {
  if (owner == nullptr || file == nullptr) return VDB_ERR_ARGUMENT;
  return CatchToCode([&] {
    int position = 0;
    Require(file->Tell(&position) != 0, VDB_ERR_READ);
    char header[kHeaderSize];
    Check(ReadRecordHeader(file, kCdMagic, header, kHeaderSize));
    flags_ = static_cast<int>(DecodeFixed32(header + kRecordFlagsOffset));
    hashKey_ = DecodeFixed32(header + kHashKeyOffset);
    value1_ = static_cast<int>(DecodeFixed32(header + kValue1Offset));
    value2_ = static_cast<int>(DecodeFixed32(header + kValue2Offset));
    shortValue_ = static_cast<short>(DecodeFixed16(header + kShortValueOffset));
    code_ = static_cast<int>(DecodeFixed32(header + kCodeOffset));
    id_ = position;

    int count = DecodeFixed16(header + kTrackCountOffset);
    std::unique_ptr<char[]> ids;
    if (count > 0) {
      Check(RequireBytesLeft(file, 4 * static_cast<int64_t>(count)));
      ids.reset(new (std::nothrow) char[4 * static_cast<size_t>(count)]);
      Require(ids != nullptr, VDB_ERR_MEMORY);
      Require(file->Read(ids.get(), 4 * static_cast<unsigned int>(count)) != 0, VDB_ERR_READ);
    }

    WideString* const texts[] = {&title_, &artist_, &text1_, &text2_};
    Check(ReadRecordTexts(file, texts, 4, wide));
    if (!loadTracks) return 0;

    int code = VDB_OK;
    ITrackTable* trackTable = owner->GetTrackTable(&code);
    if (trackTable == nullptr) return code != VDB_OK ? code : VDB_ERR_INTERNAL;
    for (int i = 0; i < count; ++i) {
      int trackId = static_cast<int>(DecodeFixed32(ids.get() + 4 * i));
      ITrackEntry* track = trackTable->GetEntry(trackId, &code);
      if (track == nullptr) return code != VDB_OK ? code : VDB_ERR_INTERNAL;
      track->SetCdId(position);
      track->SetId(trackId);
      if (!tracks_.Append(track)) {
        delete track;
        return static_cast<int>(VDB_ERR_MEMORY);
      }
    }
    return 0;
  });
}

int CCdEntry::WriteRecordAs(IDataBase* owner, IDiskFile* file, bool wide) {
  if (owner == nullptr || file == nullptr) return VDB_ERR_ARGUMENT;
  // A record lists at most as many ids as its 16-bit count can say.
  int count = tracks_.GetCount();
  if (count > kMaxTracks) return VDB_ERR_ARGUMENT;
  for (int i = 0; i < count; ++i) {
    if (*tracks_.GetAt(i) == nullptr) return VDB_ERR_INTERNAL;
  }
  return CatchToCode([&] {
    const WideString* const texts[] = {&title_, &artist_, &text1_, &text2_};
    CRecordImage image(texts, 4, wide);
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

int CCdEntryWide::WriteRecord(IDataBase* owner, IDiskFile* file) { return WriteRecordAs(owner, file, true); }

CCdEntry* LoadCdEntry(IDataBase* owner, IDiskFile* file, int* result, int loadTracks) {
  int code = VDB_OK;
  CCdEntry* entry = nullptr;
  int flags = 0;
  if (owner == nullptr || file == nullptr) {
    code = VDB_ERR_ARGUMENT;
  } else if ((code = PeekRecordFlags(file, kCdMagic, CCdEntry::kHeaderSize, &flags)) == VDB_OK) {
    if ((flags & ENTRY_FLAG_WIDE) != 0) {
      entry = new (std::nothrow) CCdEntryWide();
    } else {
      entry = new (std::nothrow) CCdEntryNarrow();
    }
    if (entry == nullptr) {
      code = VDB_ERR_MEMORY;
    } else if ((code = entry->ReadRecord(owner, file, loadTracks)) != VDB_OK) {
      delete entry;
      entry = nullptr;
    }
  }
  if (result != nullptr) *result = code;
  return entry;
}

int NewCdEntryFrom(const ICdEntry* source, int id, CCdEntry** entry) {
  if (entry == nullptr) return VDB_ERR_ARGUMENT;
  *entry = nullptr;
  if (source == nullptr) return VDB_ERR_ARGUMENT;
  CCdEntry* fresh = nullptr;
  int code = CatchToCode([&] {
    bool wide = NeedsWideRecord(source);
    if (wide) {
      fresh = new (std::nothrow) CCdEntryWide();
    } else {
      fresh = new (std::nothrow) CCdEntryNarrow();
    }
    Require(fresh != nullptr, VDB_ERR_MEMORY);
    Check(SetHostText<CCdEntry>(fresh, &CCdEntry::SetArtist, source->GetArtist(), wide));
    Check(SetHostText<CCdEntry>(fresh, &CCdEntry::SetTitle, source->GetTitle(), wide));
    Check(SetHostText<CCdEntry>(fresh, &CCdEntry::SetText1, source->GetText1(), wide));
    Check(fresh->SetValue1(source->GetValue1()));
    Check(fresh->SetValue2(source->GetValue2()));
    Check(fresh->SetFlags(FlavourFlags(source->GetFlags(), wide)));
    Check(fresh->SetShortValue(source->GetShortValue()));
    Check(SetHostText<CCdEntry>(fresh, &CCdEntry::SetText2, source->GetText2(), wide));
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
