// IKeySource: what a text index's owner table offers beside its label callbacks: the title and
// the artist of a record as they lie in the data file, without making an entry or a string.
// A search that must tell many entries of one prefix apart compares and hashes the stored
// texts in place, at the cost of a memory access a record.
#ifndef VEXODB_INDEX_KEY_SOURCE_H
#define VEXODB_INDEX_KEY_SOURCE_H

#include <cstdint>

#include "platform/code_page.h"

namespace vdb {

// One text of a record in its stored form: bytes of the code page (narrow record) or 16-bit
// little-endian units (wide record), length units before the first zero.
struct CStoredKey {
  const char* units;
  int64_t length;
  bool wide;
  const char* record;  // where the record's first byte was viewed
  // The end of the bytes viewed with the text, which may go on past it (null: its own end).
  const char* end = nullptr;
};

class IKeySource {
 public:
  virtual ~IKeySource() {}
  // The key of the record id for an index of keyKind (1 title, 0 artist): 1 with *key set,
  // valid until the owner's data file is used again; 0 when the record cannot give its label
  // (the label callbacks answer 0 then too); -1 when its bytes cannot be had in place, so
  // that the caller asks the label callback instead.
  virtual int PeekKey(unsigned int id, int keyKind, CStoredKey* key) = 0;
  // The same with the other of the two texts, which the whole label puts behind the key and
  // two spaces. -1 where the owner offers only the key.
  virtual int PeekLabelTexts(unsigned int id, int keyKind, CStoredKey* key, CStoredKey* other) {
    (void)id;
    (void)keyKind;
    (void)key;
    (void)other;
    return -1;
  }
};

// Unit i of a stored text as an index of either width sees it: a narrow index takes the code
// page's byte for a wide record's unit, a wide index the unit for a narrow record's byte, as
// the label operations convert them.
inline unsigned short StoredUnitAt(const CStoredKey& text, int64_t i, unsigned short*) {
  if (!text.wide) return AnsiToUnit(static_cast<unsigned char>(text.units[i]));
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text.units + 2 * i);
  return static_cast<unsigned short>(at[0] | at[1] << 8);
}
inline char StoredUnitAt(const CStoredKey& text, int64_t i, char*) {
  if (!text.wide) return text.units[i];
  unsigned short unit = StoredUnitAt(text, i, static_cast<unsigned short*>(nullptr));
  return static_cast<char>(UnitToAnsi(unit));
}

}  // namespace vdb

#endif
