#include "entries/record_peek.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entries/record_codec.h"
#include "platform/posix_file.h"
#include "support/test_util.h"

namespace vdb {
namespace {

using vdb_test::Bytes;
using vdb_test::TempDir;

void Put32(Bytes* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void Put16(Bytes* out, uint16_t value) {
  out->push_back(static_cast<unsigned char>(value));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

// A text in its stored form: the count of units with the terminator, then the units.
Bytes Stored(const std::u16string& text, bool wide) {
  Bytes out;
  Put32(&out, static_cast<uint32_t>(text.size() + 1));
  for (char16_t unit : text) {
    if (wide) {
      Put16(&out, static_cast<uint16_t>(unit));
    } else {
      out.push_back(static_cast<unsigned char>(unit));
    }
  }
  if (wide) Put16(&out, 0); else out.push_back(0);
  return out;
}

// A record of either table: the header (with ids for a disc record), then the texts as given.
Bytes Record(const char* magic, bool wide, const std::vector<Bytes>& texts, int length = -1, uint16_t version = 1000) {
  const bool disc = std::strcmp(magic, "TIEN") != 0;
  const int headerSize = disc ? 42 : 44;
  Bytes out(magic, magic + 4);
  Put32(&out, 0);
  Put16(&out, version);
  out.resize(18, 0);
  Put32(&out, wide ? ENTRY_FLAG_WIDE : 0);
  out.resize(static_cast<size_t>(headerSize), 0);
  if (disc) {
    out[40] = 2;  // two track ids
    Put32(&out, 0x1111);
    Put32(&out, 0x2222);
  }
  for (const Bytes& text : texts) out.insert(out.end(), text.begin(), text.end());
  uint32_t size = length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<unsigned char>(size >> (8 * i));
  return out;
}

struct Shape {
  const char* magic;
  int headerSize;
  int idCountOffset;
};

std::u16string Units(const CStoredKey& text) {
  std::u16string units;
  for (int64_t i = 0; i < text.length; ++i) units.push_back(StoredUnitAt(text, i, static_cast<unsigned short*>(nullptr)));
  return units;
}
std::string Bytes8(const CStoredKey& text) {
  std::string bytes;
  for (int64_t i = 0; i < text.length; ++i) bytes.push_back(StoredUnitAt(text, i, static_cast<char*>(nullptr)));
  return bytes;
}
std::u16string Units(const WideString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.GetString()), static_cast<size_t>(text.GetLength()));
}

// Whatever a record holds, sound or damaged, the texts viewed in place are the texts the label
// operations read, and a record they refuse is refused: disc and track records, narrow and
// wide, lengths that lie, counts that run past the end, headers that are wrong or cut off; in a
// mapped file and in one read through its buffer.
TEST(RecordPeekTest, FindsWhatTheLabelReadsFindInEveryRecord) {
  const std::u16string fill(300, u'x');  // longer than the buffer's first fill
  std::vector<Bytes> sound = {Stored(u"Abc", false), Stored(u"Xy", false), Stored(u"", false), Stored(u"t2", false),
                              Stored(u"t3", false)};
  Bytes negative;
  Put32(&negative, 0xFFFFFFFFu);
  Bytes file(16, 0);  // no record at 0
  std::vector<int> ids;
  auto add = [&](const Bytes& record) {
    ids.push_back(static_cast<int>(file.size()));
    file.insert(file.end(), record.begin(), record.end());
  };
  for (const char* magic : {"CDEN", "TIEN"}) {
    add(Record(magic, false, sound));
    add(Record(magic, false, sound, 0));           // a length too short for the texts
    add(Record(magic, false, sound, 0x7FFFFFFF));  // and one past the end of the file
    add(Record(magic, true, {Stored(u"\u0416\u00e9b", true), Stored(u"Q", true), Stored(u"", true)}));
    add(Record(magic, true, {Stored(u"Plain", true), Stored(fill, true)}));  // wide, but its key is not
    add(Record(magic, false, {Stored(u"\u0080\u00e9\u0081", false), Stored(fill, false)}));
    add(Record(magic, false, {Stored(std::u16string(u"ab\0cd", 5), false), Stored(u"", false)}));
    add(Record(magic, false, {Stored(u"", false), Stored(u"", false)}));
    add(Record(magic, false, {negative, Stored(u"Xy", false)}));
    add(Record(magic, false, {Stored(u"Abc", false), negative}));
    add(Record(magic, false, sound, -1, 999));
    add(Record(magic, false, sound, -1, 1001));
  }
  add(Record("CDEX", false, sound));
  // The last records run past the end: the artist's units, the title's, then the header.
  Bytes artistCut = Record("CDEN", false, {Stored(u"Abc", false), Stored(u"Longer artist", false)});
  artistCut.resize(artistCut.size() - 3);
  Bytes titleCut = Record("TIEN", false, {Stored(u"Long title", false)});
  titleCut.resize(titleCut.size() - 4);
  for (const Bytes& cut : {artistCut, titleCut}) {
    Bytes copy = file;
    const int id = static_cast<int>(copy.size());
    copy.insert(copy.end(), cut.begin(), cut.end());
    std::vector<int> asked = ids;
    asked.push_back(id);
    asked.push_back(id + 1);
    asked.push_back(static_cast<int>(copy.size()) - 20);  // a header cut off
    asked.push_back(static_cast<int>(copy.size()));
    asked.push_back(0);
    asked.push_back(-1);
    for (bool mapped : {true, false}) {
      SCOPED_TRACE(mapped ? "mapped" : "buffered");
      TempDir dir;
      vdb_test::WriteFile(dir.File("data"), copy);
      PosixFile::AllowMapping(mapped);
      CDiskFile data;
      ASSERT_EQ(1, data.Open(dir.File("data").c_str(), OPEN_READWRITE));
      int agreed = 0;
      for (const Shape& shape : {Shape{"CDEN", 42, 40}, Shape{"TIEN", 44, -1}}) {
        for (int at : asked) {
          SCOPED_TRACE(std::string(shape.magic) + " record at " + std::to_string(at));
          WideString title, artist;
          int read = data.Seek(at) ? ReadRecordKeys(&data, shape.magic, shape.headerSize, shape.idCountOffset, &title, &artist)
                                   : static_cast<int>(VDB_ERR_READ);
          CStoredKey peekedTitle = {}, peekedArtist = {}, titleAlone = {};
          int peeked = PeekRecordKeys(&data, shape.magic, shape.headerSize, shape.idCountOffset, at, &peekedTitle, &peekedArtist);
          int peekedAlone = PeekRecordKeys(&data, shape.magic, shape.headerSize, shape.idCountOffset, at, &titleAlone, nullptr);
          ASSERT_NE(-1, peeked);
          EXPECT_EQ(read == VDB_OK ? 1 : 0, peeked);
          EXPECT_EQ(peeked, peekedAlone);
          if (peeked != 1 || read != VDB_OK) continue;
          ++agreed;
          EXPECT_EQ(Units(title), Units(peekedTitle));
          EXPECT_EQ(Units(artist), Units(peekedArtist));
          EXPECT_EQ(Units(title), Units(titleAlone));
          // A narrow index sees the label the narrow read gives.
          NarrowString label;
          bool wide = false;
          ASSERT_TRUE(data.Seek(at));
          ASSERT_EQ(VDB_OK, ReadNarrowRecordLabel(&data, shape.magic, shape.headerSize, shape.idCountOffset, 1, 1, &label, &wide));
          if (!wide) {
            EXPECT_EQ(std::string(label.GetString()), Bytes8(peekedTitle));
          } else {
            EXPECT_EQ(std::string(WideToNarrow(title).GetString()), Bytes8(peekedTitle));
          }
        }
      }
      EXPECT_EQ(18, agreed);  // nine readable records of each kind
      PosixFile::AllowMapping(true);
    }
  }
}

}  // namespace
}  // namespace vdb
