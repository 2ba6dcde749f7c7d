// Reads the title and the artist of one record straight from the data file's bytes
// (CDiskFile::ReadView), without making an entry or a string: what a text index needs, per
// entry, to tell the entries of one prefix apart, and what the labels are made of.
//
// It accepts exactly the records the label operations accept (a "CDEN" or "TIEN" header of a
// known version; the texts found behind the header and the ids it lists, both lying in the
// file, whatever the record's length field says) and finds the same texts in them, so that a
// damaged record gives the same answers either way.
#ifndef VEXODB_ENTRIES_RECORD_PEEK_H
#define VEXODB_ENTRIES_RECORD_PEEK_H

#include "foundation/disk_file.h"
#include "index/key_source.h"

namespace vdb {

// The record at id: 1 with its title and, unless artist is null, its artist, valid until the
// file is used again; 0 when the record cannot give them (the label operations fail then
// too); -1 when the bytes cannot be had in place (read them the ordinary way). idCountOffset
// names the header's 16-bit count of the 4-byte ids in front of the texts, or is negative.
int PeekRecordKeys(CDiskFile* file, const char* magic, int headerSize, int idCountOffset, int id, CStoredKey* title,
                   CStoredKey* artist);

}  // namespace vdb

#endif
