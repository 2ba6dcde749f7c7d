// Entries as a host implements them: plain value holders behind ICdEntry and ITrackEntry,
// written without any library class, so tests hand the tables what a real host would.
// Header-only, so that the black-box host tests can use it too.
#ifndef VEXODB_TESTS_HOST_ENTRIES_H
#define VEXODB_TESTS_HOST_ENTRIES_H

#include <string>
#include <vector>

#include "IEntry.h"

namespace vdb_test {

// Units are unsigned short, as in the entry interfaces, so c_str() can be handed out without a
// cast.
typedef std::basic_string<unsigned short> Text;

// UTF-8 (BMP) to 16-bit units.
inline Text T(const char* utf8) {
  Text out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p != 0) {
    unsigned cp;
    if (*p < 0x80) {
      cp = *p++;
    } else if ((*p & 0xE0) == 0xC0) {
      // Five bits of the lead byte, then six of the next: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
      cp = (*p & 0x1Fu) << 6 | (p[1] & 0x3Fu);
      p += 2;
    } else {
      // Any other lead byte is read as the start of three: E4 B8 80 gives 0x4000 | 0xE00 | 0 =
      // 0x4E00.
      cp = (*p & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      p += 3;
    }
    out.push_back(static_cast<unsigned short>(cp));
  }
  return out;
}

// Null becomes an empty Text, so a getter that answers null compares equal to one that answers an
// empty string.
inline Text T(const unsigned short* text) { return text != nullptr ? Text(text) : Text(); }

// The text getters return pointers into this object's own strings, so a pointer holds only until
// that string changes or the entry is destroyed.
class HostTrack : public ITrackEntry {
 public:
  Text title, artist, text1, text2, text3;
  int value1 = 0, value2 = 0, flags = 0, code = 255, value3 = 0, cdId = 0, id = 0;
  short shortValue = 0;
  bool nullTexts = false;  // answer null from every text getter

  HostTrack() {}
  HostTrack(const char* t, const char* a) : title(T(t)), artist(T(a)) {}

  const unsigned short* GetTitle() const override { return Get(title); }
  const unsigned short* GetArtist() const override { return Get(artist); }
  const unsigned short* GetText1() const override { return Get(text1); }
  int GetValue1() const override { return value1; }
  int GetValue2() const override { return value2; }
  int GetFlags() const override { return flags; }
  short GetShortValue() const override { return shortValue; }
  const unsigned short* GetText2() const override { return Get(text2); }
  int GetCode() const override { return code; }
  int GetId() const override { return id; }
  int GetValue3() const override { return value3; }
  const unsigned short* GetText3() const override { return Get(text3); }
  // A track here knows its disc only by the number in cdId, never by a pointer.
  ICdEntry* GetCdEntry() const override { return nullptr; }
  int SetCdId(int value) override {
    cdId = value;
    return 0;
  }
  int GetCdId() const override { return cdId; }
  int SetId(int value) override {
    id = value;
    return 0;
  }
  // A full copy, ids and nullTexts included, allocated with new: the caller has to delete it.
  ITrackEntry* Clone() const override { return new HostTrack(*this); }

 private:
  const unsigned short* Get(const Text& text) const { return nullTexts ? nullptr : text.c_str(); }
};

class HostCd : public ICdEntry {
 public:
  Text title, artist, text1, text2;
  int value1 = 0, value2 = 0, flags = 0, code = 255, id = 0;
  unsigned int hashKey = 0;
  short shortValue = 0;
  std::vector<HostTrack> tracks;
  bool nullTexts = false;
  // Only the answered count changes. GetTrack and SetTrackId still check against the vector, so
  // with 5 here and two tracks, GetTrack(2) returns null.
  int reportedTracks = -1;  // when >= 0, GetTrackCount answers this instead

  HostCd() {}
  HostCd(const char* t, const char* a, unsigned int hash = 0) : title(T(t)), artist(T(a)), hashKey(hash) {}

  // Returns the disc itself so that calls can be chained. Adding a track may move the earlier ones
  // in the vector, so keep no pointers to them across it.
  HostCd& Track(const char* t, const char* a) {
    tracks.push_back(HostTrack(t, a));
    return *this;
  }

  const unsigned short* GetTitle() const override { return Get(title); }
  const unsigned short* GetArtist() const override { return Get(artist); }
  const unsigned short* GetText1() const override { return Get(text1); }
  int GetValue1() const override { return value1; }
  int GetValue2() const override { return value2; }
  int GetFlags() const override { return flags; }
  short GetShortValue() const override { return shortValue; }
  const unsigned short* GetText2() const override { return Get(text2); }
  int GetCode() const override { return code; }
  int GetId() const override { return id; }
  unsigned int GetHashKey() const override { return hashKey; }
  int SetId(int value) override {
    id = value;
    return 0;
  }
  ICdEntry* Clone() const override { return new HostCd(*this); }
  int GetTrackCount() const override { return reportedTracks >= 0 ? reportedTracks : static_cast<int>(tracks.size()); }
  ITrackEntry* GetTrack(int index) const override {
    if (index < 0 || index >= static_cast<int>(tracks.size())) return nullptr;
    // The caller gets its own copy to delete. Changes made to that copy do not reach this disc,
    // which is why ids are stored through SetTrackId.
    return tracks[static_cast<size_t>(index)].Clone();
  }
  int SetTrackId(int index, int value) override {
    // A bad index changes nothing and answers a nonzero code, where success is 0.
    if (index < 0 || index >= static_cast<int>(tracks.size())) return -7;
    tracks[static_cast<size_t>(index)].id = value;
    return 0;
  }

 private:
  const unsigned short* Get(const Text& text) const { return nullTexts ? nullptr : text.c_str(); }
};

}  // namespace vdb_test

#endif
