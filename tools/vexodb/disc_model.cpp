/*
 * Carries discs and tracks between the tool's plain structs and the library's entry interfaces. On
 * the way in, AddDisc wraps a disc in a HostDisc, which gives out its tracks as HostTrack copies;
 * on the way out, FromEntry copies the fields of an entry and fetches its tracks one by one. Texts
 * cross as zero-terminated 16-bit units. RecordSize and the category functions work on plain
 * values alone.
 */
#include "disc_model.h"

#include <cctype>
#include <new>

namespace vexodb_cli {
namespace {

// What the host entries share: the ten IEntry fields, answered from a copy of the tool's data
// with zero-terminated texts for the library.
template <class Interface, class Data>
class HostEntry : public Interface {
 public:
  // The texts are converted once here, so the pointers the getters return stay valid as long as
  // the entry itself.
  explicit HostEntry(const Data& data)
      : data_(data),
        title_(ToUnits(data.title)),
        artist_(ToUnits(data.artist)),
        text1_(ToUnits(data.text1)),
        text2_(ToUnits(data.text2)) {}

  const unsigned short* GetTitle() const override { return title_.data(); }
  const unsigned short* GetArtist() const override { return artist_.data(); }
  const unsigned short* GetText1() const override { return text1_.data(); }
  int GetValue1() const override { return data_.value1; }
  int GetValue2() const override { return data_.value2; }
  int GetFlags() const override { return data_.flags; }
  short GetShortValue() const override { return data_.shortValue; }
  const unsigned short* GetText2() const override { return text2_.data(); }
  int GetCode() const override { return data_.code; }
  int GetId() const override { return data_.id; }
  // Changes the entry's own copy; the struct it was built from keeps its old id.
  int SetId(int id) override {
    data_.id = id;
    return VDB_OK;
  }

 protected:
  Data data_;

 private:
  std::vector<unsigned short> title_, artist_, text1_, text2_;
};

// A track as the tool hands it to the library.
class HostTrack : public HostEntry<ITrackEntry, TrackData> {
 public:
  explicit HostTrack(const TrackData& data) : HostEntry(data), text3_(ToUnits(data.text3)) {}

  int GetValue3() const override { return data_.value3; }
  const unsigned short* GetText3() const override { return text3_.data(); }
  ICdEntry* GetCdEntry() const override { return nullptr; }
  int SetCdId(int cdId) override {
    data_.cdId = cdId;
    return VDB_OK;
  }
  int GetCdId() const override { return data_.cdId; }
  ITrackEntry* Clone() const override { return new (std::nothrow) HostTrack(*this); }

 private:
  std::vector<unsigned short> text3_;
};

// A disc as the tool hands it to the library. GetTrack gives out copies, as the interface asks.
class HostDisc : public HostEntry<ICdEntry, DiscData> {
 public:
  explicit HostDisc(const DiscData& data) : HostEntry(data) {}

  unsigned int GetHashKey() const override { return data_.hashKey; }
  ICdEntry* Clone() const override { return new (std::nothrow) HostDisc(*this); }
  int GetTrackCount() const override { return static_cast<int>(data_.tracks.size()); }
  ITrackEntry* GetTrack(int index) const override {
    if (index < 0 || index >= GetTrackCount()) return nullptr;
    // Each call makes a new object that the caller must delete, as FromEntry does. Ids set through
    // SetTrackId appear only in tracks fetched afterwards.
    return new (std::nothrow) HostTrack(data_.tracks[static_cast<size_t>(index)]);
  }
  int SetTrackId(int index, int id) override {
    if (index < 0 || index >= GetTrackCount()) return VDB_ERR_ARGUMENT;
    data_.tracks[static_cast<size_t>(index)].id = id;
    return VDB_OK;
  }
};

int TextSize(const std::u16string& text, bool wide) {
  int length = static_cast<int>(text.size());
  return wide ? 2 * length + 6 : length + 5;
}

}  // namespace

std::vector<unsigned short> ToUnits(const std::u16string& text) {
  std::vector<unsigned short> units(text.begin(), text.end());
  units.push_back(0);
  return units;
}

std::u16string FromUnits(const unsigned short* text) {
  std::u16string out;
  // A null text reads as empty. A zero inside a text ends it, so what follows one does not survive
  // ToUnits and back.
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

namespace {

// The fields that discs and tracks share.
template <class Data>
void ReadCommon(const IEntry& entry, Data* data) {
  data->title = FromUnits(entry.GetTitle());
  data->artist = FromUnits(entry.GetArtist());
  data->text1 = FromUnits(entry.GetText1());
  data->text2 = FromUnits(entry.GetText2());
  data->value1 = entry.GetValue1();
  data->value2 = entry.GetValue2();
  data->flags = entry.GetFlags();
  data->shortValue = entry.GetShortValue();
  data->code = entry.GetCode();
  data->id = entry.GetId();
}

}  // namespace

TrackData FromEntry(const ITrackEntry& entry) {
  TrackData t;
  ReadCommon(entry, &t);
  t.text3 = FromUnits(entry.GetText3());
  t.value3 = entry.GetValue3();
  t.cdId = entry.GetCdId();
  return t;
}

DiscData FromEntry(const ICdEntry& entry) {
  DiscData d;
  ReadCommon(entry, &d);
  d.hashKey = entry.GetHashKey();
  for (int i = 0; i < entry.GetTrackCount(); ++i) {
    ITrackEntry* track = entry.GetTrack(i);
    // Failing here keeps a disc with missing tracks from being returned as if it were whole.
    if (track == nullptr) throw std::bad_alloc();  // a copy the library could not make
    d.tracks.push_back(FromEntry(*track));
    delete track;
  }
  return d;
}

int AddDisc(ICdTable* table, const DiscData& disc, bool appended, int* id) {
  // The host lives on this stack frame, so the pointer handed to the table is good only during the
  // call. Ids set on it stay in this copy, and disc keeps its own.
  HostDisc host(disc);
  return appended ? table->AddAppended(&host, id) : table->AddSorted(&host, id);
}

int RecordSize(const DiscData& disc) {
  bool wide = (disc.flags & ENTRY_FLAG_WIDE) != 0;
  // Two tracks and narrow texts of 4, 4, 0 and 0 units give 42 + 8 + 9 + 9 + 5 + 5 = 78 bytes; in
  // the wide form it is 42 + 8 + 14 + 14 + 6 + 6 = 90.
  return 42 + 4 * static_cast<int>(disc.tracks.size()) + TextSize(disc.title, wide) + TextSize(disc.artist, wide) +
         TextSize(disc.text1, wide) + TextSize(disc.text2, wide);
}

int RecordSize(const TrackData& track) {
  bool wide = (track.flags & ENTRY_FLAG_WIDE) != 0;
  return 44 + TextSize(track.title, wide) + TextSize(track.artist, wide) + TextSize(track.text1, wide) +
         TextSize(track.text2, wide) + TextSize(track.text3, wide);
}

const std::vector<std::string>& Categories() {
  // A name's position is its code, which is stored in records, so reordering or inserting names
  // would change the meaning of stored discs.
  static const std::vector<std::string> names = {"blues", "classical", "country", "data",       "folk", "jazz",
                                                 "misc",  "newage",    "reggae",  "rock", "soundtrack"};
  return names;
}

int CategoryCode(const std::string& folder) {
  std::string lower;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char c : folder) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const auto& names = Categories();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == lower) return static_cast<int>(i);
  }
  return 255;
}

std::string CategoryName(int code) {
  const auto& names = Categories();
  // Codes outside the list all become other, which CategoryCode turns back into 255.
  if (code >= 0 && code < static_cast<int>(names.size())) return names[static_cast<size_t>(code)];
  return "other";
}

}  // namespace vexodb_cli
